#include "platform/listmodel.h"

#include "platform/heap.h"
#include "platform/slices.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>

namespace vt {

const char *const ListModel::kRowsMimeType = "application/x-vandry-list-rows";

namespace {

const std::string kEmpty;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Reads a non-negative decimal number (digits with an optional fraction).
bool readNumber(std::string_view s, double &out) {
    if (s.empty()) return false;
    std::size_t dot = s.find('.');
    std::string_view whole = s.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    if (whole.empty() && frac.empty()) return false;
    double v = 0;
    for (char ch : whole) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + (ch - '0');
    }
    double scale = 0.1;
    for (char ch : frac) {
        if (ch < '0' || ch > '9') return false;
        v += (ch - '0') * scale;
        scale /= 10;
    }
    out = v;
    return true;
}

} // namespace

// ---- RowStore -----------------------------------------------------------------

void RowStore::moveGapTo(std::size_t i) {
    // An empty gap moves for free (and moving rows onto themselves would
    // empty them).
    if (gapLen_ == 0) {
        gapStart_ = i;
        return;
    }
    if (i < gapStart_) {
        std::move_backward(buf_.begin() + static_cast<std::ptrdiff_t>(i),
                           buf_.begin() + static_cast<std::ptrdiff_t>(gapStart_),
                           buf_.begin() + static_cast<std::ptrdiff_t>(gapStart_ + gapLen_));
    } else if (i > gapStart_) {
        std::move(buf_.begin() + static_cast<std::ptrdiff_t>(gapStart_ + gapLen_),
                  buf_.begin() + static_cast<std::ptrdiff_t>(i + gapLen_),
                  buf_.begin() + static_cast<std::ptrdiff_t>(gapStart_));
    }
    gapStart_ = i;
}

void RowStore::insert(std::size_t i, ListRow row) {
    if (gapLen_ == 0 && i == buf_.size() && buf_.size() < buf_.capacity()) {
        // Appending into the room reserved: no gap to keep.
        buf_.push_back(std::move(row));
        gapStart_ = buf_.size();
        return;
    }
    if (gapLen_ == 0) {
        // Grow: a new buffer with the gap at i, twice the rows' room.
        const std::size_t n = size();
        const std::size_t gap = std::max<std::size_t>(16, n);
        std::vector<ListRow> grown(n + gap);
        for (std::size_t k = 0; k < i; ++k) grown[k] = std::move(buf_[k]);
        for (std::size_t k = i; k < n; ++k) grown[k + gap] = std::move(buf_[k]);
        buf_ = std::move(grown);
        gapStart_ = i;
        gapLen_ = gap;
    } else {
        moveGapTo(i);
    }
    buf_[gapStart_] = std::move(row);
    ++gapStart_;
    --gapLen_;
}

void RowStore::reserve(std::size_t n) {
    const std::size_t count = size();
    if (n <= buf_.size() || n <= buf_.capacity()) return;
    // Room only, not rows: the pages of a big list's buffer are then first
    // touched as its rows come, not all at once here.
    moveGapTo(count);
    buf_.resize(count);
    buf_.reserve(n);
    gapStart_ = count;
    gapLen_ = 0;
}

void RowStore::erase(std::size_t i) {
    moveGapTo(i);
    buf_[gapStart_ + gapLen_] = ListRow{}; // frees the row's cells now
    ++gapLen_;
}

void RowStore::clear() {
    std::vector<ListRow>().swap(buf_);
    gapStart_ = gapLen_ = 0;
}

std::vector<ListRow> RowStore::release() {
    std::vector<ListRow> out = std::move(buf_);
    clear();
    return out;
}

std::vector<ListRow> RowStore::take() {
    moveGapTo(size());
    buf_.resize(size());
    std::vector<ListRow> out = std::move(buf_);
    clear();
    return out;
}

void RowStore::assign(std::vector<ListRow> rows) {
    buf_ = std::move(rows);
    gapStart_ = buf_.size();
    gapLen_ = 0;
}

namespace {

// Below this many rows freeing at once costs less than a hand-over.
constexpr std::size_t kDisposeAtOnceBelow = 4096;
// Time spent freeing per event-loop turn.
constexpr auto kDisposeSlice = std::chrono::milliseconds(1);

// Row sets waiting to be freed, oldest first, and how far the first one has
// been freed. The event loop frees them a slice at a time (RunInSlices), so
// that input and painting go on in between, and freeing stays on the thread
// that allocated (another thread freeing the same heap would slow down every
// allocation made meanwhile). Rows of a list used on any other thread are
// freed where they are.
struct RowGraveyard {
    std::deque<std::vector<ListRow>> sets;
    std::size_t done = 0; // rows of sets.front() already freed
    bool queued = false;

    // Frees rows until `until` has passed; true when everything is freed.
    bool freeSome(std::chrono::steady_clock::time_point until) {
        if (sets.empty()) return true;
        while (!sets.empty()) {
            std::vector<ListRow> &rows = sets.front();
            for (; done < rows.size(); ++done) {
                rows[done] = ListRow{};
                if ((done & 63) == 63 && std::chrono::steady_clock::now() >= until) {
                    ++done;
                    return false;
                }
            }
            sets.pop_front();
            done = 0;
        }
        // Everything is freed: the memory goes back to the system in one
        // trim beside the event loop. (A trim after every slice would hand
        // back the same pages piecemeal, each piece a call that makes every
        // core drop its mappings, and hold the heap while the slices free.)
        TrimHeapSoon();
        return true;
    }

    void queueSlices() {
        if (queued) return;
        queued = true;
        RunInSlices(kDisposeSlice, [this](SliceDeadline until) {
            if (!freeSome(until)) return false;
            queued = false;
            return true;
        });
    }
};

RowGraveyard &graveyard() {
    static RowGraveyard g;
    return g;
}

} // namespace

void DisposeRows(std::vector<ListRow> rows) {
    if (rows.size() < kDisposeAtOnceBelow || !OnEventLoopThread()) return; // freed here, on leaving
    graveyard().sets.push_back(std::move(rows));
    graveyard().queueSlices();
}

void WaitForDisposedRows() {
    if (OnEventLoopThread()) graveyard().freeSome(std::chrono::steady_clock::time_point::max());
}

std::vector<int> ColumnWidthsFor(std::string_view text, int columnCount, int listWidth) {
    if (columnCount <= 0) return {};
    listWidth = std::max(listWidth, 0);
    std::vector<int> widths(static_cast<std::size_t>(columnCount), 0);
    std::vector<double> shares(static_cast<std::size_t>(columnCount), 0);

    std::vector<std::string_view> entries;
    for (std::size_t pos = 0;;) {
        const std::size_t comma = text.find(',', pos);
        entries.push_back(trim(text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos)));
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    for (int c = 0; c < columnCount; ++c) {
        const std::string_view entry = static_cast<std::size_t>(c) < entries.size()
                                           ? entries[static_cast<std::size_t>(c)]
                                           : std::string_view();
        double v = 0;
        const auto i = static_cast<std::size_t>(c);
        if (!entry.empty() && entry.back() == '%' && readNumber(entry.substr(0, entry.size() - 1), v)) {
            widths[i] = static_cast<int>(std::floor(listWidth * std::min(v, 1000.0) / 100.0));
        } else if (!entry.empty() && entry.back() == '*') {
            std::string_view n = entry.substr(0, entry.size() - 1);
            shares[i] = n.empty() ? 1.0 : (readNumber(n, v) ? std::min(v, 1e6) : 1.0);
        } else if (readNumber(entry, v)) {
            widths[i] = static_cast<int>(std::min(v, 1e6));
        } else {
            shares[i] = 1.0; // missing or unreadable: an equal share
        }
    }

    long fixed = 0;
    double totalShares = 0;
    for (int c = 0; c < columnCount; ++c) {
        fixed += widths[static_cast<std::size_t>(c)];
        totalShares += shares[static_cast<std::size_t>(c)];
    }
    if (totalShares > 0) {
        const long rest = std::max(0L, listWidth - fixed);
        // Cumulative rounding: the shares add up to exactly what is left.
        double cumulative = 0;
        long given = 0;
        for (int c = 0; c < columnCount; ++c) {
            const auto i = static_cast<std::size_t>(c);
            if (shares[i] <= 0) continue;
            cumulative += shares[i];
            const long upTo = static_cast<long>(std::floor(rest * cumulative / totalShares + 1e-9));
            widths[i] = static_cast<int>(upTo - given);
            given = upTo;
        }
    }
    return widths;
}

QString CellDisplayText(std::string_view cell) {
    QString s = QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()));
    for (QChar &ch : s)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F) ch = QLatin1Char(' ');
    return s;
}

ListModel::ListModel(QObject *parent) : QAbstractTableModel(parent) {}

void ListModel::requestFlush() {
    if (flushQueued_) return;
    flushQueued_ = true;
    QTimer::singleShot(0, this, &ListModel::flush);
}

void ListModel::markReset() {
    resetPending_ = true;
    requestFlush();
}

void ListModel::markCellDirty(int r) {
    if (resetPending_ || r >= publishedRows_) {
        requestFlush();
        return;
    }
    if (dirtyLo_ < 0 || r < dirtyLo_) dirtyLo_ = r;
    if (r > dirtyHi_) dirtyHi_ = r;
    requestFlush();
}

void ListModel::setColumns(int n) {
    n = std::max(n, 1);
    if (n == columns_) return;
    columns_ = n;
    markReset();
}

namespace {

// Whether the row reads its whole set and nothing else: no cells of its
// own, no alias, no set width.
bool readsSetAlone(const ListRow &row) {
    return row.own.empty() && row.aliasTo == ListRow::kNoAlias && row.setWidth == ListRow::kWholeSet;
}

// Cell `c` as the row's set gives it: empty beyond the set, and from the
// row's set width on.
const std::string &setCellOf(const ListRow &row, std::size_t c) {
    if (row.setWidth != ListRow::kWholeSet && c >= row.setWidth) return kEmpty;
    return c < row.cells.size() ? row.cells[c] : kEmpty;
}

const std::string &cellOf(const ListRow &row, std::size_t c) {
    if (c == row.aliasTo) c = row.aliasFrom;
    for (const auto &[column, text] : row.own)
        if (column == c) return text;
    return setCellOf(row, c);
}

// Empties the cells of a set the row alone holds from the row's set width
// on, so that the row reads its whole set again.
void dropSetWidth(ListRow &row) {
    if (row.setWidth == ListRow::kWholeSet) return;
    for (std::size_t c = row.setWidth; c < row.cells.size(); ++c)
        if (!row.cells[c].empty()) row.cells.writable(c).clear();
    row.setWidth = ListRow::kWholeSet;
}

// Writes cell `c` of a row: in its set when the row alone holds that,
// else as a cell of the row's own (dropped again when it says what the
// shared set says).
void writeOwnOrSet(ListRow &row, std::size_t c, std::string text);

// Gives the aliased cell its text, so that it no longer follows its source.
void dropAlias(ListRow &row) {
    if (row.aliasTo == ListRow::kNoAlias) return;
    const std::size_t to = row.aliasTo;
    std::string text = cellOf(row, to);
    row.aliasTo = ListRow::kNoAlias;
    writeOwnOrSet(row, to, std::move(text));
}

void writeCell(ListRow &row, std::size_t c, std::string text) {
    if (c == row.aliasTo)
        row.aliasTo = ListRow::kNoAlias; // written over: it follows nothing now
    else if (c == row.aliasFrom)
        dropAlias(row); // the copy keeps the text it had
    writeOwnOrSet(row, c, std::move(text));
}

void writeOwnOrSet(ListRow &row, std::size_t c, std::string text) {
    for (auto it = row.own.begin(); it != row.own.end(); ++it) {
        if (it->first != c) continue;
        if (row.cells.shared() || c >= row.cells.size() || setCellOf(row, c) != text)
            it->second = std::move(text);
        else
            row.own.erase(it);
        return;
    }
    if (!row.cells.shared()) {
        dropSetWidth(row);
        row.cells.writable(c) = std::move(text);
        return;
    }
    if (text == setCellOf(row, c)) return;
    row.own.emplace_back(static_cast<std::uint32_t>(c), std::move(text));
}

// Puts a row's own cells into its set, so that the set says everything
// and a copy can share it: in place when the row alone holds the set, else
// in a set of its own. What the row reads stays the same.
void foldOwnCells(ListRow &row) {
    dropAlias(row);
    if (row.own.empty() && row.setWidth == ListRow::kWholeSet) return;
    if (row.cells.shared()) {
        const std::size_t read = std::min<std::size_t>(
            row.cells.size(), row.setWidth == ListRow::kWholeSet ? row.cells.size() : row.setWidth);
        std::size_t n = read;
        for (const auto &own : row.own) n = std::max<std::size_t>(n, own.first + 1);
        std::vector<std::string> cells(n);
        for (std::size_t c = 0; c < read; ++c) cells[c] = row.cells[c];
        for (auto &[column, text] : row.own) cells[column] = std::move(text);
        row.cells = CellSet(std::move(cells));
        row.setWidth = ListRow::kWholeSet;
    } else {
        dropSetWidth(row);
        for (auto &[column, text] : row.own) row.cells.writable(column) = std::move(text);
    }
    std::vector<std::pair<std::uint32_t, std::string>>().swap(row.own);
}

} // namespace

void ListModel::appendRow(std::vector<std::string> cells) {
    ListRow row;
    row.cells = CellSet(std::move(cells));
    rows_.push_back(std::move(row));
    requestFlush();
}

void ListModel::appendRowCopy(const ListModel &from, int r) {
    if (r < 0 || r >= from.count()) return;
    // Folding the source's own cells changes only how its row is kept,
    // not what it reads, so the source stays the same list.
    ListRow &source = const_cast<ListRow &>(from.rows_[static_cast<std::size_t>(r)]);
    foldOwnCells(source);
    ListRow row;
    row.cells = source.cells;
    rows_.push_back(std::move(row));
    requestFlush();
}

void ListModel::appendRowCells(CellSet cells) {
    ListRow row;
    row.cells = std::move(cells);
    rows_.push_back(std::move(row));
    requestFlush();
}

CellSet ListModel::rowCells(int r) const {
    const ListRow &row = rows_[static_cast<std::size_t>(r)];
    if (readsSetAlone(row)) return row.cells;
    // A row reading through cells of its own, or only the first cells of its
    // set: its texts, copied.
    std::size_t n = row.cells.size();
    for (const auto &cell : row.own) n = std::max<std::size_t>(n, cell.first + 1);
    if (row.aliasTo != ListRow::kNoAlias) n = std::max<std::size_t>(n, row.aliasTo + 1u);
    std::vector<std::string> texts(n);
    for (std::size_t c = 0; c < n; ++c) texts[c] = cellOf(row, c);
    return CellSet(std::move(texts));
}

void ListModel::appendRowOver(const ListModel &from, int r, std::size_t width,
                              std::vector<std::pair<std::uint32_t, std::string>> cells) {
    if (r < 0 || r >= from.count()) return;
    const ListRow &source = from.rows_[static_cast<std::size_t>(r)];
    ListRow row;
    if (!readsSetAlone(source) || width >= ListRow::kWholeSet) {
        // A source reading through cells of its own, or a width too big to
        // record: its texts, copied.
        std::size_t n = width;
        for (const auto &cell : cells) n = std::max<std::size_t>(n, cell.first + 1);
        std::vector<std::string> texts(n);
        for (std::size_t c = 0; c < width; ++c) texts[c] = cellOf(source, c);
        for (auto &[column, text] : cells) texts[column] = std::move(text);
        row.cells = CellSet(std::move(texts));
    } else {
        row.cells = source.cells;
        // The source's cells from the width on read empty here.
        if (row.cells.size() > width) row.setWidth = static_cast<std::uint8_t>(width);
        row.own = std::move(cells);
    }
    rows_.push_back(std::move(row));
    requestFlush();
}

void ListModel::copyCell(int r, int from, int to) {
    if (r < 0 || r >= count() || from < 0 || to < 0 || from == to) return;
    ListRow &row = rows_[static_cast<std::size_t>(r)];
    const std::string &source = cellOf(row, static_cast<std::size_t>(from));
    if (cellOf(row, static_cast<std::size_t>(to)) == source) return; // nothing to tell the views
    if (row.cells.shared() && row.aliasTo == ListRow::kNoAlias && to < ListRow::kNoAlias &&
        from < ListRow::kNoAlias) {
        // A row sharing its texts (a view's row) refers to the source cell
        // instead of copying its text (the filter's Preview := Name).
        const auto own = std::find_if(row.own.begin(), row.own.end(), [to](const auto &o) {
            return o.first == static_cast<std::uint32_t>(to);
        });
        if (own != row.own.end()) row.own.erase(own);
        row.aliasTo = static_cast<std::uint8_t>(to);
        row.aliasFrom = static_cast<std::uint8_t>(from);
    } else {
        writeCell(row, static_cast<std::size_t>(to), std::string(source));
    }
    if (to < columns_) markCellDirty(r);
}

void ListModel::insertRow(int at, std::vector<std::string> cells) {
    at = std::clamp(at, 0, count());
    ListRow row;
    row.cells = CellSet(std::move(cells));
    rows_.insert(static_cast<std::size_t>(at), std::move(row));
    if (currentRow_ >= at) ++currentRow_;
    if (at < count() - 1)
        markReset();
    else
        requestFlush();
}

void ListModel::removeRow(int r) {
    if (r < 0 || r >= count()) return;
    if (rows_[static_cast<std::size_t>(r)].selected) --selectedCount_;
    rows_.erase(static_cast<std::size_t>(r));
    if (currentRow_ > r || currentRow_ >= count()) --currentRow_;
    markReset();
}

void ListModel::clear() {
    if (rows_.empty()) return;
    DisposeRows(rows_.release());
    selectedCount_ = 0;
    currentRow_ = -1;
    markReset();
}

void ListModel::moveRows(std::vector<int> rows, int dest) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= count(); }),
               rows.end());
    if (rows.empty()) return;
    dest = std::clamp(dest, 0, count());

    std::vector<ListRow> all = rows_.take();
    const int n = static_cast<int>(all.size());
    std::vector<ListRow> moving;
    moving.reserve(rows.size());
    std::vector<ListRow> rest;
    rest.reserve(all.size() - rows.size());
    int insertAt = 0;
    std::size_t k = 0;
    int currentInMoving = -1, currentInRest = -1;
    for (int r = 0; r < n; ++r) {
        if (r == dest) insertAt = static_cast<int>(rest.size());
        if (k < rows.size() && rows[k] == r) {
            if (r == currentRow_) currentInMoving = static_cast<int>(moving.size());
            moving.push_back(std::move(all[static_cast<std::size_t>(r)]));
            ++k;
        } else {
            if (r == currentRow_) currentInRest = static_cast<int>(rest.size());
            rest.push_back(std::move(all[static_cast<std::size_t>(r)]));
        }
    }
    if (dest == n) insertAt = static_cast<int>(rest.size());
    if (currentInMoving >= 0)
        currentRow_ = insertAt + currentInMoving;
    else if (currentInRest >= 0)
        currentRow_ =
            currentInRest < insertAt ? currentInRest : currentInRest + static_cast<int>(moving.size());
    rest.insert(rest.begin() + insertAt, std::make_move_iterator(moving.begin()),
                std::make_move_iterator(moving.end()));
    rows_.assign(std::move(rest));
    markReset();
}

const std::string &ListModel::cell(int r, int c) const {
    if (r < 0 || r >= count() || c < 0) return kEmpty;
    return cellOf(rows_[static_cast<std::size_t>(r)], static_cast<std::size_t>(c));
}

void ListModel::setCell(int r, int c, std::string text) {
    if (r < 0 || r >= count() || c < 0) return;
    writeCell(rows_[static_cast<std::size_t>(r)], static_cast<std::size_t>(c), std::move(text));
    if (c < columns_) markCellDirty(r);
}

bool ListModel::editable(int r, int c) const {
    if (r < 0 || r >= count() || c < 0 || c >= 64) return false;
    return (rows_[static_cast<std::size_t>(r)].editable >> c) & 1u;
}

void ListModel::setEditable(int r, int c, bool on) {
    if (r < 0 || r >= count() || c < 0 || c >= 64) return;
    auto &mask = rows_[static_cast<std::size_t>(r)].editable;
    const std::uint64_t bit = std::uint64_t(1) << c;
    mask = on ? (mask | bit) : (mask & ~bit);
}

int ListModel::alignment(int r, int c) const {
    if (r < 0 || r >= count() || c < 0 || c >= 32) return kAlignDefault;
    return static_cast<int>((rows_[static_cast<std::size_t>(r)].alignment >> (2 * c)) & 3u);
}

void ListModel::setAlignment(int r, int c, int align) {
    if (r < 0 || r >= count() || c < 0 || c >= 32) return;
    if (align < kAlignDefault || align > kAlignRight) align = kAlignDefault;
    auto &bits = rows_[static_cast<std::size_t>(r)].alignment;
    const std::uint64_t old = bits;
    bits = (bits & ~(std::uint64_t(3) << (2 * c))) | (std::uint64_t(align) << (2 * c));
    if (bits != old && c < columns_) markCellDirty(r);
}

bool ListModel::setSelected(int r, bool on) {
    if (!noteViewSelection(r, on)) return false;
    selectionDirty_ = true;
    requestFlush();
    return true;
}

bool ListModel::noteViewSelection(int r, bool on) {
    if (r < 0 || r >= count()) return false;
    ListRow &row = rows_[static_cast<std::size_t>(r)];
    if (row.selected == on) return false;
    row.selected = on;
    selectedCount_ += on ? 1 : -1;
    return true;
}

int ListModel::firstSelected() const {
    if (selectedCount_ == 0) return -1;
    for (int r = 0; r < count(); ++r)
        if (rows_[static_cast<std::size_t>(r)].selected) return r;
    return -1;
}

void ListModel::setHeading(int c, std::string text) {
    if (c < 0) return;
    if (headings_.size() <= static_cast<std::size_t>(c)) headings_.resize(static_cast<std::size_t>(c) + 1);
    headings_[static_cast<std::size_t>(c)] = std::move(text);
    headingsDirty_ = true;
    requestFlush();
}

void ListModel::setHeadings(std::vector<std::string> texts) {
    headings_ = std::move(texts);
    headingsDirty_ = true;
    requestFlush();
}

void ListModel::flush() {
    flushQueued_ = false;
    const bool reset = resetPending_ || columns_ != publishedColumns_;
    const bool selection = selectionDirty_;
    selectionDirty_ = false;
    if (reset) {
        emit aboutToReset();
        beginResetModel();
        publishedRows_ = publishing_ ? count() : 0;
        publishedColumns_ = columns_;
        resetPending_ = false;
        dirtyLo_ = dirtyHi_ = -1;
        headingsDirty_ = false;
        endResetModel();
    } else {
        if (dirtyLo_ >= 0) {
            const int lo = dirtyLo_, hi = std::min(dirtyHi_, publishedRows_ - 1);
            dirtyLo_ = dirtyHi_ = -1;
            if (lo <= hi) emit dataChanged(index(lo, 0), index(hi, publishedColumns_ - 1));
        }
        if (publishing_ && count() > publishedRows_) {
            beginInsertRows(QModelIndex(), publishedRows_, count() - 1);
            publishedRows_ = count();
            endInsertRows();
        }
        if (headingsDirty_) {
            headingsDirty_ = false;
            emit headerDataChanged(Qt::Horizontal, 0, publishedColumns_ - 1);
        }
    }
    emit flushed(reset, selection);
}

void ListModel::setPublishing(bool on) {
    if (publishing_ == on) return;
    publishing_ = on;
    if (on && count() > publishedRows_) flush();
}

int ListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : publishedRows_; }

int ListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : publishedColumns_;
}

QVariant ListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const std::string &text = cell(index.row(), index.column());
    switch (role) {
    case Qt::DisplayRole: return CellDisplayText(text);
    case Qt::EditRole: return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    case Qt::TextAlignmentRole:
        switch (alignment(index.row(), index.column())) {
        case kAlignCenter: return QVariant::fromValue(Qt::AlignHCenter | Qt::AlignVCenter);
        case kAlignRight: return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        default: return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        }
    default: return {};
    }
}

bool ListModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= count()) return false;
    if (!editable(index.row(), index.column()) || value.typeId() != QMetaType::QString) return false;
    const QString text = value.toString();
    const std::string &old = cell(index.row(), index.column());
    // An editor closed without a change must leave the bytes as they were:
    // its text is only the lossy decoding of the cell.
    if (text == QString::fromUtf8(old.data(), static_cast<qsizetype>(old.size()))) return true;
    const QByteArray bytes = text.toUtf8();
    setCell(index.row(), index.column(),
            std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    emit cellEdited(index.row(), index.column());
    return true;
}

QVariant ListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0) return {};
    if (static_cast<std::size_t>(section) >= headings_.size()) return QString();
    return CellDisplayText(headings_[static_cast<std::size_t>(section)]);
}

Qt::ItemFlags ListModel::flags(const QModelIndex &index) const {
    Qt::ItemFlags f = dragReorder_ ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    if (!index.isValid()) return f;
    f |= Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (dragReorder_) f |= Qt::ItemIsDragEnabled;
    if (index.row() < count() && editable(index.row(), index.column())) f |= Qt::ItemIsEditable;
    return f;
}

Qt::DropActions ListModel::supportedDropActions() const {
    return dragReorder_ ? Qt::MoveAction : Qt::IgnoreAction;
}

Qt::DropActions ListModel::supportedDragActions() const {
    return dragReorder_ ? Qt::MoveAction : Qt::IgnoreAction;
}

QStringList ListModel::mimeTypes() const { return {QString::fromLatin1(kRowsMimeType)}; }

QMimeData *ListModel::mimeData(const QModelIndexList &indexes) const {
    std::vector<int> rows;
    for (const QModelIndex &i : indexes)
        if (i.isValid() && i.row() < count()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty()) return nullptr;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint64(reinterpret_cast<quintptr>(this)) << qint32(rows.size());
    for (int r : rows) out << qint32(r);
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(kRowsMimeType), bytes);
    return mime;
}

namespace {

// The rows of an internal drag when it comes from `model`, else nothing.
std::vector<int> draggedRows(const QMimeData *data, const ListModel *model) {
    if (!data || !data->hasFormat(QString::fromLatin1(ListModel::kRowsMimeType))) return {};
    QByteArray bytes = data->data(QString::fromLatin1(ListModel::kRowsMimeType));
    QDataStream in(&bytes, QIODevice::ReadOnly);
    quint64 source = 0;
    qint32 n = 0;
    in >> source >> n;
    if (source != quint64(reinterpret_cast<quintptr>(model)) || n <= 0) return {};
    std::vector<int> rows;
    for (qint32 k = 0; k < n && in.status() == QDataStream::Ok; ++k) {
        qint32 r = 0;
        in >> r;
        rows.push_back(r);
    }
    return in.status() == QDataStream::Ok ? rows : std::vector<int>{};
}

} // namespace

bool ListModel::canDropMimeData(const QMimeData *data, Qt::DropAction action, int, int,
                                const QModelIndex &) const {
    return dragReorder_ && action == Qt::MoveAction && !draggedRows(data, this).empty();
}

bool ListModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                             const QModelIndex &parent) {
    if (!canDropMimeData(data, action, row, 0, parent)) return false;
    int dest = row >= 0 ? row : (parent.isValid() ? parent.row() : count());
    moveRows(draggedRows(data, this), std::min(dest, count()));
    emit rowsReordered();
    return true;
}

bool ListModel::removeRows(int, int, const QModelIndex &) { return false; }

} // namespace vt

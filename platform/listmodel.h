#pragma once
// Row storage of a multi-column list and the Qt table model over it.
//
// A row is a vector of byte-exact cells (NUL and invalid UTF-8 kept as they
// are). A row may hold more cells than the list lays out columns: the extra
// cells stay with the row, move with it and read back, but are never shown.
//
// Views are told about changes in batches. Appending rows, writing cells and
// selecting rows only mark the model dirty; the views hear about it once per
// event-loop turn (or when flush() is called), so appending 100,000 rows is
// one insert notification, not 100,000. Until then the views keep seeing the
// row count they were last told (rowCount() is the published count), which
// keeps Qt's own bookkeeping consistent.
#include "platform/cellset.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt {

// A row's cells are a CellSet (platform/cellset.h): a row copied into
// another list shares them with its source.
struct ListRow {
    CellSet cells;
    // Cells this row wrote while its set was shared, by column: they stand
    // in for the set's cells of those columns, for this row alone.
    std::vector<std::pair<std::uint32_t, std::string>> own;
    std::uint64_t editable = 0; // bit c: cell c can be edited in place (c < 64)
    // Alignment of cell c (c < 32) in bits 2c and 2c+1: ListModel::kAlign*.
    std::uint64_t alignment = 0;
    bool selected = false;
    // Cell `aliasTo` reads as cell `aliasFrom` (kNoAlias: none): a cell
    // copied within a row whose set is shared, kept without a copy of its
    // text until either cell is written.
    static constexpr std::uint8_t kNoAlias = 0xFF;
    std::uint8_t aliasTo = kNoAlias;
    std::uint8_t aliasFrom = 0;
    // The row reads its set's cells below `setWidth` only (kWholeSet: all):
    // a row laid over another list's row (ListModel::appendRowOver) reads
    // the rest as empty, but for cells of its own, without a cell of its
    // own for each.
    static constexpr std::uint8_t kWholeSet = 0xFF;
    std::uint8_t setWidth = kWholeSet;
};

// The rows of a list in a gap buffer: reading a row by index is direct, and
// inserting or removing costs only the distance from the previous insertion
// or removal. So appending is cheap, and so is the usual way of removing the
// selected rows (walking the list from the top and removing as it goes),
// which would cost the whole list per row in a plain vector.
class RowStore {
public:
    std::size_t size() const { return buf_.size() - gapLen_; }
    bool empty() const { return size() == 0; }
    ListRow &operator[](std::size_t i) { return buf_[i < gapStart_ ? i : i + gapLen_]; }
    const ListRow &operator[](std::size_t i) const { return buf_[i < gapStart_ ? i : i + gapLen_]; }
    void insert(std::size_t i, ListRow row);
    void push_back(ListRow row) { insert(size(), std::move(row)); }
    // Room for `n` rows in all, so that appending up to there never moves
    // the rows again.
    void reserve(std::size_t n);
    void erase(std::size_t i);
    void clear();
    // Every row, in no particular order (the gap's empty rows among them),
    // leaving the store empty: a cheap way to hand the rows to someone who
    // only frees them.
    std::vector<ListRow> release();
    // All rows in order, leaving the store empty.
    std::vector<ListRow> take();
    void assign(std::vector<ListRow> rows);

private:
    void moveGapTo(std::size_t i);
    std::vector<ListRow> buf_;
    std::size_t gapStart_ = 0, gapLen_ = 0;
};

// Pixel widths of `columnCount` columns laid out over `listWidth` pixels by a
// column-width text: comma-separated entries, one per column; "N" is N pixels,
// "N%" N percent of the list width, "*" (or "N*", N shares) a share of what
// the other columns leave; 0 hides a column. A missing or unreadable entry
// counts as "*"; entries beyond the column count are ignored.
std::vector<int> ColumnWidthsFor(std::string_view text, int columnCount, int listWidth);

// A cell's text as a view shows it: decoded lossily from UTF-8, with control
// characters shown as blanks so that a row always stays one line.
QString CellDisplayText(std::string_view cell);

// Frees rows. A big set of rows (a list of many thousands being emptied) is
// freed by the event loop a few milliseconds at a time, so emptying a list
// never stalls it; a small set, or rows let go on another thread, are freed
// at once. Once the last waiting set is freed, the heap is asked to hand the
// memory back to the system (TrimHeapSoon, platform/heap.h).
void DisposeRows(std::vector<ListRow> rows);
// Frees at once every row still waiting.
void WaitForDisposedRows();

class ListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ListModel(QObject *parent = nullptr);

    // Columns laid out; cells beyond them are kept but not shown.
    int columns() const { return columns_; }
    void setColumns(int n);

    int count() const { return static_cast<int>(rows_.size()); }
    const ListRow &row(int r) const { return rows_[static_cast<std::size_t>(r)]; }

    void appendRow(std::vector<std::string> cells);
    // Appends a copy of row `r` of `from` (every cell, the hidden ones
    // included; not its selection, editable cells or alignment). The copy
    // shares the source's texts; a cell either row writes later becomes
    // that row's own, so neither ever sees the other's writes.
    void appendRowCopy(const ListModel &from, int r);
    // Appends a row that reads as row `r` of `from` in its first `width`
    // cells, but for `cells` (column, text; each column once), which stand
    // over them; cells from `width` on read empty. The texts of the source
    // are shared, as for appendRowCopy, and `cells` become the row's own
    // cells (a width past any column a row can record copies the texts).
    void appendRowOver(const ListModel &from, int r, std::size_t width,
                       std::vector<std::pair<std::uint32_t, std::string>> cells);
    // Appends a row of the cells `cells`, shared with whoever holds them.
    void appendRowCells(CellSet cells);
    // Row `r`'s cells as they read, shared where they can be.
    CellSet rowCells(int r) const;
    // Cell `to` of row `r` becomes a copy of its cell `from`.
    void copyCell(int r, int from, int to);
    // Room for `n` rows in all (a list about to be filled with that many).
    void reserve(int n) { rows_.reserve(static_cast<std::size_t>(std::max(n, 0))); }
    void insertRow(int at, std::vector<std::string> cells);
    void removeRow(int r);
    void clear();
    // Moves the rows `rows` (any order, duplicates ignored) as one block, in
    // their present order, to stand before the row now at `dest` (count() for
    // the end). Every cell of a row moves with it, hidden ones included.
    void moveRows(std::vector<int> rows, int dest);
    // The model's own row-move overload stays reachable beside the one above.
    using QAbstractItemModel::moveRows;

    // The cell's bytes; empty for a cell the row has never had.
    const std::string &cell(int r, int c) const;
    void setCell(int r, int c, std::string text);

    bool editable(int r, int c) const;
    void setEditable(int r, int c, bool on);

    // Alignment of a cell's text, kept with its row (cells 0 to 31).
    static constexpr int kAlignDefault = 0;
    static constexpr int kAlignLeft = 1;
    static constexpr int kAlignCenter = 2;
    static constexpr int kAlignRight = 3;
    int alignment(int r, int c) const;
    // Any value but kAlignLeft, kAlignCenter and kAlignRight sets the default.
    void setAlignment(int r, int c, int align);

    bool selected(int r) const { return rows_[static_cast<std::size_t>(r)].selected; }
    // Selection set by code: the views follow at the next flush. Returns true
    // when the flag changed.
    bool setSelected(int r, bool on);
    // Selection made in a view: recorded without telling the views again.
    bool noteViewSelection(int r, bool on);
    int selectedCount() const { return selectedCount_; }
    int firstSelected() const;

    // The row the views' keyboard focus is on (-1: none). It follows its row
    // through insertions, removals and moves.
    int currentRow() const { return currentRow_; }
    void setCurrentRow(int r) { currentRow_ = (r >= 0 && r < count()) ? r : -1; }

    const std::vector<std::string> &headings() const { return headings_; }
    void setHeading(int c, std::string text);
    void setHeadings(std::vector<std::string> texts);

    // Tells the views about everything that changed since the last flush.
    void flush();
    bool dirty() const { return flushQueued_; }
    // Whether new rows are told to the views. A list nobody sees (the
    // master list, a list on a hidden page or hidden while a job runs) keeps
    // them to itself: a view makes an item per row it is told of, and one
    // told of a million rows turn by turn copies its items over and over as
    // they grow. Turned on, the rows not told yet are told at once (one
    // insert); while off, a reset tells the views of no rows.
    void setPublishing(bool on);
    // Asks for a flush at the next event-loop turn.
    void requestFlush();

    // QAbstractItemModel
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    // Rows leave the list only through removeRow/clear: a view finishing a
    // drag-move must not delete the rows it has just seen moved.
    bool removeRows(int row, int count, const QModelIndex &parent) override;

    void setDragReorder(bool on) { dragReorder_ = on; }
    bool dragReorder() const { return dragReorder_; }

    // Mime type of an internal row drag.
    static const char *const kRowsMimeType;

signals:
    // Just before a flush resets the views.
    void aboutToReset();
    // After a flush. `reset`: the views were reset (their selection and
    // column sizes must be set again); `selection`: code changed the
    // selection since the last flush.
    void flushed(bool reset, bool selection);
    // A cell was edited in place by the user.
    void cellEdited(int row, int column);
    // Rows were moved by a drop on a view.
    void rowsReordered();

private:
    void markReset();
    void markCellDirty(int r);

    RowStore rows_;
    std::vector<std::string> headings_;
    int columns_ = 1;
    int selectedCount_ = 0;
    int currentRow_ = -1;

    // What the views were last told.
    int publishedRows_ = 0;
    int publishedColumns_ = 1;
    bool resetPending_ = false;
    bool headingsDirty_ = false;
    bool selectionDirty_ = false;
    int dirtyLo_ = -1, dirtyHi_ = -1; // cells changed in published rows
    bool flushQueued_ = false;
    bool publishing_ = true;
    bool dragReorder_ = false;
};

} // namespace vt

// Multi-column lists: row storage, column widths, batched view updates and
// the Listbox control.
#include "platform/listbox.h"
#include "platform/listmodel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace std::string_literals;

namespace vt {
namespace {

const std::string kFolderMarker("\0---Folder---", 13);

std::vector<std::string> rowOf(int n, int cells = 7) {
    std::vector<std::string> r;
    for (int c = 0; c < cells; ++c) r.push_back("r" + std::to_string(n) + "c" + std::to_string(c));
    return r;
}

TEST(ColumnWidths, TextAndListWidthGivePixelWidths) {
    struct Case {
        const char *text;
        int columns;
        int width;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // default file list layout: two star columns share the list, the
        // seventh entry lies beyond the six columns
        {"0,*,*,0,0,0,0", 6, 720, {0, 360, 360, 0, 0, 0}},
        {"0,*,*,0,0,0,0", 6, 721, {0, 360, 361, 0, 0, 0}},
        {"0,*,*,100,100,130,0", 6, 720, {0, 195, 195, 100, 100, 130}},
        // pixels, percentages and a star taking what is left
        {"50,50%,80,0,*,120,0,0", 8, 720, {50, 360, 80, 0, 110, 120, 0, 0}},
        {"0,50%,80,0,*,120,0,0", 8, 720, {0, 360, 80, 0, 160, 120, 0, 0}},
        {"0,70%,30%,0,0,0,0", 7, 350, {0, 245, 105, 0, 0, 0, 0}},
        // fixed columns wider than the list leave nothing for the stars
        {"300,300,*", 3, 500, {300, 300, 0}},
        // weighted stars, blanks around entries, missing entries share
        {"2*, *", 3, 400, {200, 100, 100}},
        {"", 2, 100, {50, 50}},
        {"abc,10", 2, 100, {90, 10}},
        {"*,*,*,*,*,*,*", 6, 255, {42, 43, 42, 43, 42, 43}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ColumnWidthsFor(c.text, c.columns, c.width), c.expected) << c.text << " @ " << c.width;
}

TEST(ListModel, CellsAreStoredByteExact) {
    ListModel m;
    m.setColumns(6);
    const std::string invalid("\xff\xfe"
                              "a\xc3"
                              "\0b",
                              6);
    m.appendRow({"1", "name", "", "/p", kFolderMarker, "2024-01-01 00:00:00", "guess"});
    m.appendRow({"2", invalid});
    EXPECT_EQ(m.cell(0, 4), kFolderMarker);
    EXPECT_EQ(m.cell(0, 4).size(), 13u);
    EXPECT_EQ(m.cell(0, 6), "guess");
    EXPECT_EQ(m.cell(1, 1), invalid);
    EXPECT_EQ(m.cell(1, 5), ""); // never written
    EXPECT_EQ(m.cell(7, 0), ""); // no such row
    m.setCell(1, 9, invalid);    // far beyond the columns: the row grows
    EXPECT_EQ(m.cell(1, 9), invalid);

    // The views see a lossy single-line text, never the raw bytes.
    m.flush();
    EXPECT_EQ(m.data(m.index(0, 4), Qt::DisplayRole).toString(), " ---Folder---");
    EXPECT_EQ(m.columnCount(), 6);
}

TEST(ListModel, UnchangedEditKeepsBytesAndRealEditStoresUtf8) {
    ListModel m;
    m.setColumns(3);
    const std::string invalid("bad\xff name", 9);
    m.appendRow({"1", invalid, "x"});
    m.setEditable(0, 1, true);
    m.flush();
    const QModelIndex i = m.index(0, 1);
    EXPECT_TRUE(m.flags(i) & Qt::ItemIsEditable);
    EXPECT_FALSE(m.flags(m.index(0, 2)) & Qt::ItemIsEditable);

    // An editor that is closed without a change hands back the lossy text.
    EXPECT_TRUE(m.setData(i, m.data(i, Qt::EditRole), Qt::EditRole));
    EXPECT_EQ(m.cell(0, 1), invalid);

    int edited = 0;
    QObject::connect(&m, &ListModel::cellEdited, [&] { ++edited; });
    EXPECT_TRUE(m.setData(i, QStringLiteral("新しい名前"), Qt::EditRole));
    EXPECT_EQ(m.cell(0, 1), "新しい名前");
    EXPECT_EQ(edited, 1);
    // Not editable, and a view clearing cells after a drag: refused.
    EXPECT_FALSE(m.setData(m.index(0, 2), QStringLiteral("y"), Qt::EditRole));
    EXPECT_FALSE(m.setData(i, QVariant(), Qt::EditRole));
    EXPECT_EQ(m.cell(0, 1), "新しい名前");
}

TEST(ListModel, HiddenCellsSurviveColumnChangesAndMoves) {
    ListModel m;
    m.setColumns(6);
    for (int r = 0; r < 5; ++r) m.appendRow(rowOf(r));
    m.setSelected(1, true);
    m.setSelected(3, true);

    m.setColumns(2);
    m.setColumns(6);
    m.flush();
    EXPECT_EQ(m.cell(4, 6), "r4c6");

    // Rows 1 and 3 moved, as one block, before row 0; the focus row (2)
    // goes with its row.
    m.setCurrentRow(2);
    m.moveRows({3, 1}, 0);
    EXPECT_EQ(m.currentRow(), 3);
    const std::vector<std::string> order = {"r1c0", "r3c0", "r0c0", "r2c0", "r4c0"};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(m.cell(r, 0), order[r]);
        EXPECT_EQ(m.cell(r, 6), order[r].substr(0, 2) + "c6") << "row " << r;
    }
    EXPECT_TRUE(m.selected(0));
    EXPECT_TRUE(m.selected(1));
    EXPECT_FALSE(m.selected(2));

    // To the end, and a move onto its own place changes nothing.
    m.moveRows({0}, m.count());
    EXPECT_EQ(m.cell(4, 6), "r1c6");
    m.moveRows({2}, 2);
    EXPECT_EQ(m.cell(2, 0), "r2c0");
}

TEST(ListModel, CellAlignmentStaysWithItsRow) {
    ListModel m;
    m.setColumns(3);
    for (int r = 0; r < 4; ++r) m.appendRow(rowOf(r, 3));
    m.setAlignment(1, 2, ListModel::kAlignRight);
    m.setAlignment(2, 2, ListModel::kAlignCenter);
    m.setAlignment(2, 0, ListModel::kAlignLeft);
    m.setAlignment(3, 1, 7); // not an alignment: the default
    EXPECT_EQ(m.alignment(1, 2), ListModel::kAlignRight);
    EXPECT_EQ(m.alignment(1, 1), ListModel::kAlignDefault);
    EXPECT_EQ(m.alignment(3, 1), ListModel::kAlignDefault);
    EXPECT_EQ(m.alignment(9, 0), ListModel::kAlignDefault);
    m.flush();
    EXPECT_EQ(m.data(m.index(1, 2), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);

    // Moved before row 0, then row 0 (once row 3) removed: each alignment
    // goes with its cells.
    m.moveRows({1, 2}, 0);
    m.removeRow(2);
    const std::vector<std::tuple<std::string, int, int>> expected = {
        {"r1c0", ListModel::kAlignDefault, ListModel::kAlignRight},
        {"r2c0", ListModel::kAlignLeft, ListModel::kAlignCenter},
        {"r3c0", ListModel::kAlignDefault, ListModel::kAlignDefault},
    };
    ASSERT_EQ(m.count(), 3);
    for (int r = 0; r < 3; ++r) {
        const auto &[first, align0, align2] = expected[static_cast<std::size_t>(r)];
        EXPECT_EQ(m.cell(r, 0), first);
        EXPECT_EQ(m.alignment(r, 0), align0) << "row " << r;
        EXPECT_EQ(m.alignment(r, 2), align2) << "row " << r;
    }
    // A row added later starts with default alignment.
    m.appendRow(rowOf(5, 3));
    EXPECT_EQ(m.alignment(3, 2), ListModel::kAlignDefault);
}

TEST(ListModel, DragReorderThroughMimeDataMovesWholeRows) {
    ListModel m;
    m.setColumns(6);
    m.setDragReorder(true);
    for (int r = 0; r < 4; ++r) m.appendRow(rowOf(r));
    m.setCell(0, 6, kFolderMarker);
    m.flush();

    std::unique_ptr<QMimeData> mime(m.mimeData({m.index(0, 1), m.index(0, 2), m.index(2, 1)}));
    ASSERT_TRUE(mime);
    // Dropped between rows 3 and the end.
    ASSERT_TRUE(m.dropMimeData(mime.get(), Qt::MoveAction, 4, 0, QModelIndex()));
    EXPECT_EQ(m.cell(0, 0), "r1c0");
    EXPECT_EQ(m.cell(1, 0), "r3c0");
    EXPECT_EQ(m.cell(2, 0), "r0c0");
    EXPECT_EQ(m.cell(2, 6), kFolderMarker);
    EXPECT_EQ(m.cell(3, 6), "r2c6");

    // The view removing the "moved" rows afterwards is refused; a drag from
    // another list, or with reordering off, is not taken.
    m.flush();
    EXPECT_FALSE(m.removeRows(0, 2, QModelIndex()));
    EXPECT_EQ(m.count(), 4);
    ListModel other;
    other.setDragReorder(true);
    other.appendRow(rowOf(9));
    std::unique_ptr<QMimeData> foreign(other.mimeData({other.index(0, 0)}));
    EXPECT_FALSE(m.dropMimeData(foreign.get(), Qt::MoveAction, 0, 0, QModelIndex()));
    m.setDragReorder(false);
    EXPECT_FALSE(m.dropMimeData(mime.get(), Qt::MoveAction, 0, 0, QModelIndex()));
}

TEST(ListModel, RowsStayInOrderThroughMixedInsertsAndRemovals) {
    ListModel m;
    std::vector<std::string> expected;
    unsigned seed = 12345;
    auto next = [&](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 3000; ++step) {
        const std::string tag = "row" + std::to_string(step);
        switch (next(4)) {
        case 0:
        case 1:
            m.appendRow({tag, "", "", "", "", "", tag + ".hidden"});
            expected.push_back(tag);
            break;
        case 2: {
            const unsigned at = next(static_cast<unsigned>(expected.size()) + 1);
            m.insertRow(static_cast<int>(at), {tag, "", "", "", "", "", tag + ".hidden"});
            expected.insert(expected.begin() + at, tag);
            break;
        }
        default:
            if (expected.empty()) break;
            const unsigned at = next(static_cast<unsigned>(expected.size()));
            m.removeRow(static_cast<int>(at));
            expected.erase(expected.begin() + at);
        }
    }
    ASSERT_EQ(m.count(), static_cast<int>(expected.size()));
    for (int r = 0; r < m.count(); ++r) {
        ASSERT_EQ(m.cell(r, 0), expected[static_cast<std::size_t>(r)]) << r;
        ASSERT_EQ(m.cell(r, 6), expected[static_cast<std::size_t>(r)] + ".hidden") << r;
    }
    // Removing every other row from the top, as the delete key does.
    for (int i = 0; i < m.count(); ++i) m.removeRow(i);
    for (int r = 0; r < m.count(); ++r)
        ASSERT_EQ(m.cell(r, 0), expected[static_cast<std::size_t>(2 * r + 1)]);
}

TEST(ListModel, ViewsAreToldOncePerBatch) {
    ListModel m;
    m.setColumns(7);
    m.flush();
    int inserted = 0, reset = 0;
    std::vector<std::pair<int, int>> changed;
    QObject::connect(&m, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&m, &QAbstractItemModel::modelReset, [&] { ++reset; });
    QObject::connect(&m, &QAbstractItemModel::dataChanged, [&](const QModelIndex &a, const QModelIndex &b) {
        changed.emplace_back(a.row(), b.row());
    });

    for (int r = 0; r < 10000; ++r) m.appendRow(rowOf(r));
    EXPECT_EQ(m.rowCount(), 0); // not told yet
    QCoreApplication::processEvents();
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(m.rowCount(), 10000);

    // Cell writes are one change over the rows written.
    for (int r = 10; r < 500; ++r) m.setCell(r, 2, "x");
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], std::make_pair(10, 499));

    // Removing rows one by one is one reset.
    for (int r = 0; r < 1000; ++r) m.removeRow(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(reset, 1);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(m.rowCount(), 9000);
    EXPECT_EQ(m.cell(0, 0), "r1000c0");
}

// A copied row is the source's cells, yet each list's cells stay its own:
// writing, copying within a row, clearing or freeing one list never shows in
// the other. Short and long texts, NUL bytes and hidden cells alike.
TEST(ListModel, CopiedRowsAreIndependentOfTheirSource) {
    ListModel master, view;
    master.setColumns(6);
    view.setColumns(6);
    const std::string longName = "a name well beyond the length kept inside a cell.jpeg";
    const std::string data("\xC3\xBF\xC3\x98\xC3\xBF\xC3\xA0\x00\x10"
                           "JFIF\x00",
                           11);
    master.appendRow(
        {"1", "short.jpg", "", "/photos/short.jpg", kFolderMarker, "2024-01-01 00:00:00", "g", "id:1"});
    master.appendRow(
        {"2", longName, "", "/photos/" + longName, data, "2024-01-02 00:00:00", longName + ".jpg"});
    for (int r = 0; r < master.count(); ++r) {
        view.appendRowCopy(master, r);
        view.copyCell(r, 1, 2);
    }
    ASSERT_EQ(view.count(), 2);
    EXPECT_EQ(view.cell(0, 2), "short.jpg");
    EXPECT_EQ(view.cell(0, 4), kFolderMarker);
    EXPECT_EQ(view.cell(0, 7), "id:1"); // a hidden cell comes along
    EXPECT_EQ(view.cell(1, 1), longName);
    EXPECT_EQ(view.cell(1, 2), longName);
    EXPECT_EQ(view.cell(1, 4), data);
    EXPECT_EQ(master.cell(1, 2), ""); // the source keeps its own Preview

    view.setCell(1, 2, "renamed");
    view.setCell(1, 1, "edited");
    master.setCell(0, 3, "/elsewhere");
    EXPECT_EQ(view.cell(1, 2), "renamed");
    EXPECT_EQ(master.cell(1, 1), longName);
    EXPECT_EQ(view.cell(0, 3), "/photos/short.jpg");

    master.clear();
    WaitForDisposedRows();
    EXPECT_EQ(view.cell(1, 3), "/photos/" + longName);
    EXPECT_EQ(view.cell(1, 6), longName + ".jpg");
}

// A copy shares its source's texts (a view showing every master row holds
// no second copy of them), yet every write stays with the row that made it,
// whichever list writes first, whether the other row still exists, and
// through copies of copies (the provisional commit copies the view back into
// the master). Writing a text equal to the shared one makes no copy.
TEST(ListModel, CopiesShareTextsUntilEitherRowWrites) {
    ListModel master, view, again;
    master.setColumns(6);
    view.setColumns(6);
    const std::string path = "/photos/a path long enough to live outside the cell itself.jpeg";
    master.appendRow(
        {"1", "a.jpeg", "", path, kFolderMarker, "2024-01-01 00:00:00", "a.jpg", "stamp", "a.jpeg"});
    master.appendRow(rowOf(2, 9));
    for (int r = 0; r < master.count(); ++r) view.appendRowCopy(master, r);
    for (int c = 0; c < 9; ++c) EXPECT_EQ(&view.cell(0, c), &master.cell(0, c)) << "cell " << c;

    view.setCell(0, 0, "1"); // the same text: still shared
    EXPECT_EQ(&view.cell(0, 0), &master.cell(0, 0));
    view.copyCell(0, 1, 2);        // Preview := Name, the view's alone
    view.setCell(0, 12, "beyond"); // past the shared cells
    master.setCell(0, 1, "master.jpeg");
    EXPECT_EQ(view.cell(0, 2), "a.jpeg");
    EXPECT_EQ(view.cell(0, 1), "a.jpeg");
    EXPECT_EQ(view.cell(0, 12), "beyond");
    EXPECT_EQ(master.cell(0, 1), "master.jpeg");
    EXPECT_EQ(master.cell(0, 2), "");
    EXPECT_EQ(master.cell(0, 12), "");
    EXPECT_EQ(&view.cell(0, 3), &master.cell(0, 3)); // untouched cells stay shared

    // A copied cell keeps the text it was given when its source is written
    // afterwards, and the source keeps its own when the copy is.
    view.appendRowCopy(master, 1);
    view.copyCell(2, 1, 2);
    view.setCell(2, 1, "edited name");
    EXPECT_EQ(view.cell(2, 2), "r2c1");
    view.copyCell(2, 1, 6);
    view.setCell(2, 6, "guess");
    EXPECT_EQ(view.cell(2, 1), "edited name");
    EXPECT_EQ(view.cell(2, 6), "guess");
    view.copyCell(2, 6, 3);
    again.appendRowCopy(view, 2);
    view.setCell(2, 6, "guess again");
    EXPECT_EQ(view.cell(2, 3), "guess");
    EXPECT_EQ(again.cell(0, 3), "guess");
    EXPECT_EQ(again.cell(0, 6), "guess");
    EXPECT_EQ(again.cell(0, 1), "edited name");
    again.removeRow(0);
    view.removeRow(2);
    EXPECT_EQ(master.cell(1, 3), "r2c3");

    // A copy of a row that wrote cells of its own reads what that row reads,
    // and the row itself reads the same as before.
    view.copyCell(0, 2, 1);
    view.setCell(0, 2, "renamed.jpeg");
    again.appendRowCopy(view, 0);
    for (int c = 0; c < 13; ++c) EXPECT_EQ(again.cell(0, c), view.cell(0, c)) << "cell " << c;
    EXPECT_EQ(view.cell(0, 2), "renamed.jpeg");
    EXPECT_EQ(&again.cell(0, 3), &view.cell(0, 3));
    again.setCell(0, 2, "again.jpeg");
    view.setCell(0, 3, "/moved");
    EXPECT_EQ(view.cell(0, 2), "renamed.jpeg");
    EXPECT_EQ(again.cell(0, 3), path);
    EXPECT_EQ(master.cell(0, 3), path);

    // Rows removed from one list leave the others whole; a row left alone
    // with its texts writes them in place.
    master.removeRow(0);
    view.removeRow(0);
    EXPECT_EQ(again.cell(0, 3), path);
    EXPECT_EQ(again.cell(0, 8), "a.jpeg");
    again.setCell(0, 8, "listed");
    EXPECT_EQ(again.cell(0, 8), "listed");
    EXPECT_EQ(view.cell(0, 1), "r2c1");
    view.removeRow(0);
    master.setCell(0, 1, "own");
    EXPECT_EQ(master.cell(0, 1), "own");
    EXPECT_EQ(master.cell(0, 8), "r2c8");
}

// A row laid over another list's row reads the source's first cells but
// for those written over them, and nothing past them, whatever the source
// reads through (a plain row, one with cells of its own, an aliased cell);
// the texts of a plain source are shared, and neither row sees the other's
// writes or removal.
TEST(ListModel, RowOverASourceReadsItsCellsButThoseWrittenOver) {
    const std::string path = "/photos/a path long enough to live outside the cell itself.jpeg";
    ListModel master, holder, over;
    master.setColumns(6);
    over.setColumns(8);
    master.appendRow({"1", "a.jpeg", "12KB", path, "data", "2024-01-01 00:00:00", "digest", "1:2", "state"});
    master.appendRow(rowOf(2, 9));
    master.appendRow(rowOf(3, 9));
    holder.appendRowCopy(master, 1);
    holder.appendRowCopy(master, 2);
    master.setCell(1, 3, "/own path"); // shared: the master row's own cell
    master.copyCell(2, 3, 5);          // shared: an aliased cell
    for (int r = 0; r < master.count(); ++r) over.appendRowOver(master, r, 6, {{0, "count"}, {6, "ref"}});
    ASSERT_EQ(over.count(), 3);
    for (int r = 0; r < master.count(); ++r) {
        for (int c = 0; c < 12; ++c) {
            const std::string want = c == 0 ? "count" : c == 6 ? "ref" : c < 6 ? master.cell(r, c) : "";
            EXPECT_EQ(over.cell(r, c), want) << "row " << r << " cell " << c;
        }
    }
    EXPECT_EQ(over.cell(1, 3), "/own path");
    EXPECT_EQ(over.cell(2, 5), "r3c3");
    EXPECT_EQ(&over.cell(0, 3), &master.cell(0, 3));

    master.setCell(0, 3, "/moved");
    over.setCell(0, 1, "renamed");
    EXPECT_EQ(over.cell(0, 3), path);
    EXPECT_EQ(master.cell(0, 1), "a.jpeg");
    master.clear();
    WaitForDisposedRows();
    EXPECT_EQ(over.cell(0, 3), path);
    EXPECT_EQ(over.cell(0, 7), "");
    EXPECT_EQ(over.cell(2, 5), "r3c3");
}

// A row's cells handed out read as the row reads (its own and aliased cells
// included), stay as they were whatever the row becomes, and a row made of
// them shares their texts until either side writes.
TEST(ListModel, RowCellsHandedOutStayAsTheyWere) {
    const std::string path = "/photos/a path long enough to live outside the cell itself.jpeg";
    ListModel master, holder, taker;
    master.appendRow({"1", "a.jpeg", path, "state"});
    master.appendRow(rowOf(2, 4));
    holder.appendRowCopy(master, 1);
    master.setCell(1, 3, "own"); // shared: the master row's own cell
    master.copyCell(1, 0, 5);    // an aliased cell beyond the row's set
    const CellSet first = master.rowCells(0), second = master.rowCells(1);
    ASSERT_EQ(second.size(), 6u);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(second[static_cast<std::size_t>(c)], master.cell(1, c)) << c;

    taker.appendRowCells(first);
    EXPECT_EQ(&taker.cell(0, 2), &master.cell(0, 2));
    master.setCell(0, 2, "/moved");
    taker.setCell(0, 1, "renamed");
    EXPECT_EQ(first[2], path);
    EXPECT_EQ(taker.cell(0, 2), path);
    EXPECT_EQ(master.cell(0, 1), "a.jpeg");
    EXPECT_EQ(first[1], "a.jpeg");
    master.clear();
    WaitForDisposedRows();
    EXPECT_EQ(taker.cell(0, 2), path);
}

// Emptying a big list takes effect at once; its rows are freed later, a
// slice per event-loop turn, and the list is usable meanwhile.
TEST(ListModel, ClearingABigListEmptiesItAtOnce) {
    ListModel m;
    m.setColumns(7);
    for (int r = 0; r < 20000; ++r) m.appendRow(rowOf(r));
    m.flush();
    m.clear();
    EXPECT_EQ(m.count(), 0);
    EXPECT_EQ(m.cell(0, 0), "");
    m.appendRow(rowOf(7));
    for (int r = 0; r < 20000; ++r)
        m.appendRow(rowOf(r)); // a second big set, cleared before the first is freed
    m.clear();
    m.appendRow(rowOf(9));
    // Rows copied in meanwhile get exactly their source's cells, however
    // many, whatever waits to be freed.
    ListModel source;
    source.appendRow(rowOf(1, 2));
    source.appendRow(rowOf(2, 9));
    for (int r = 0; r < 6000; ++r) m.appendRowCopy(source, r % 2);
    for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
    WaitForDisposedRows();
    ASSERT_EQ(m.count(), 6001);
    EXPECT_EQ(m.cell(0, 0), "r9c0");
    EXPECT_EQ(m.cell(1, 1), "r1c1");
    EXPECT_EQ(m.cell(1, 2), ""); // no leftover of the row that had that array
    EXPECT_EQ(m.cell(2, 8), "r2c8");
    EXPECT_EQ(m.cell(6000, 8), "r2c8");
    m.flush();
    EXPECT_EQ(m.rowCount(), 6001);
}

} // namespace
} // namespace vt

// ---------------------------------------------------------------------------
// The Listbox control

namespace vt {
namespace {

// A list shown offscreen at the size the main file list has.
struct ShownList {
    Listbox list;
    ShownList() {
        list.SetRect(20, 194, 720, 213);
        list.widget()->show();
        QCoreApplication::processEvents();
    }
    QTableView *view() { return static_cast<QTableView *>(list.widget()); }
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void click(int row, int column, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        settle();
        const QPoint p = view()->visualRect(list.model().index(row, column)).center();
        const QPoint g = view()->viewport()->mapToGlobal(p);
        QMouseEvent press(QEvent::MouseButtonPress, p, g, Qt::LeftButton, Qt::LeftButton, mods);
        QApplication::sendEvent(view()->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton, mods);
        QApplication::sendEvent(view()->viewport(), &release);
    }
    void key(int key, Qt::KeyboardModifiers mods, const QString &text) {
        QKeyEvent ev(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(view(), &ev);
    }
};

TEST(Listbox, RecordSetsLayoutHeadingsAndSelectionType) {
    // The master list's record, abridged: names in the record's own spelling.
    const PropertyRecord record = {
        {"Border", true},
        {"ColumnCount", std::int32_t(6)},
        {"ColumnWidths", "*,*,*,*,*,*,*"s},
        {"HasHeading", true},
        {"InitialValue", " \tファイル名\t変更後ファイル名\tパス\tデータ\t変更日\t"s},
        {"ScrollbarHorizontal", true},
        {"DefaultRowHeight", std::int32_t(-1)},
        {"EnableDragReorder", true},
        {"SelectionType", std::int32_t(1)},
        {"ColumnsResizable", true},
    };
    Listbox list;
    list.applyRecord(record);
    EXPECT_EQ(list.ColumnCount(), 6);
    EXPECT_EQ(list.ColumnWidths(), "*,*,*,*,*,*,*");
    EXPECT_TRUE(list.ScrollBarHorizontal());
    EXPECT_TRUE(list.EnableDragReorder());
    EXPECT_EQ(list.SelectionType(), Listbox::kSelectMultiple);
    // With a heading, the initial value's first row is the heading row.
    EXPECT_EQ(list.ListCount(), 0);
    EXPECT_EQ(list.Heading(1), "ファイル名");
    EXPECT_EQ(list.Heading(5), "変更日");
    EXPECT_EQ(list.Heading(6), "");

    // Without a heading every row of the initial value is a row.
    Listbox plain;
    plain.applyRecord(
        {{"HasHeading", false}, {"ColumnCount", std::int32_t(2)}, {"InitialValue", "a\tb\rc\td\r"s}});
    ASSERT_EQ(plain.ListCount(), 2);
    EXPECT_EQ(plain.Cell(1, 0), "c");
    EXPECT_EQ(plain.Cell(1, 1), "d");
}

// A list that cannot be seen keeps new rows from its view (a view keeps an
// item per row), and tells them all in one insert once it is shown; a
// removal while hidden leaves the view with no rows, the list with the rest.
TEST(Listbox, AHiddenListTellsItsViewOfItsRowsOnlyOnceShown) {
    ShownList shown;
    Listbox &list = shown.list;
    list.SetColumnCount(2);
    shown.settle();
    int inserted = 0;
    QObject::connect(&list.model(), &QAbstractItemModel::rowsInserted, [&] { ++inserted; });

    list.SetVisible(false);
    for (int r = 0; r < 3000; ++r) list.AddRow({"r" + std::to_string(r), "x"});
    shown.settle();
    EXPECT_EQ(list.ListCount(), 3000);
    EXPECT_EQ(list.model().rowCount(), 0);
    list.RemoveRow(0);
    shown.settle();
    EXPECT_EQ(list.ListCount(), 2999);
    EXPECT_EQ(list.model().rowCount(), 0);
    EXPECT_EQ(inserted, 0);

    list.SetVisible(true);
    EXPECT_EQ(inserted, 1); // at once, before anything is drawn
    EXPECT_EQ(list.model().rowCount(), 2999);
    EXPECT_EQ(shown.view()->model()->index(0, 0).data().toString(), QStringLiteral("r1"));
    list.AddRow({"last", "x"});
    shown.settle();
    EXPECT_EQ(list.model().rowCount(), 3000);
    EXPECT_EQ(inserted, 2);
}

TEST(Listbox, HeadingsFromOneTabText) {
    Listbox list;
    list.SetColumnCount(6);
    const std::string row = " \tFile Name\tPreview File Name\tPath\tData\t変更日\t";
    list.SetHeading(-1, row);
    EXPECT_EQ(list.Heading(0), " ");
    EXPECT_EQ(list.Heading(4), "Data");
    EXPECT_EQ(list.Heading(6), ""); // over the unshown seventh cell
    EXPECT_EQ(list.Heading(-1), row);
    list.SetHeading(2, "Preview");
    list.refreshRows();
    EXPECT_EQ(list.model().headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Preview");
}

TEST(Listbox, SeventhCellSurvivesLayoutsAndReorder) {
    ShownList s;
    Listbox &list = s.list;
    list.SetColumnCount(6);
    list.SetEnableDragReorder(true);
    for (int r = 0; r < 4; ++r) list.AddRow(rowOf(r));
    list.SetCell(2, 4, kFolderMarker);
    EXPECT_EQ(list.LastIndex(), 3);

    // Every layout of the column-layout selector, and back to the default.
    for (const char *layout :
         {"0,*,*,100,100,130,0", "0,*,*,150,150,0,0", "0,*,*,200,0,140,0", "0,*,*,0,200,140,0",
          "0,*,*,300,0,0,0", "0,*,*,0,300,0,0", "0,*,*,0,0,140,0", "0,*,*,0,0,0,0"}) {
        list.SetColumnWidths(layout);
        s.settle();
        const int width = s.view()->viewport()->width();
        EXPECT_EQ(list.columnPixelWidths(), ColumnWidthsFor(layout, 6, width)) << layout;
    }
    EXPECT_TRUE(s.view()->horizontalHeader()->isSectionHidden(0));
    for (int r = 0; r < 4; ++r) EXPECT_EQ(list.Cell(r, 6), "r" + std::to_string(r) + "c6");

    // A user's drag of rows 0 and 2 to the end, as the view hands it over.
    std::unique_ptr<QMimeData> mime(
        list.model().mimeData({list.model().index(0, 1), list.model().index(2, 1)}));
    ASSERT_TRUE(list.model().dropMimeData(mime.get(), Qt::MoveAction, -1, -1, QModelIndex()));
    s.settle();
    EXPECT_EQ(list.Cell(2, 0), "r0c0");
    EXPECT_EQ(list.Cell(3, 4), kFolderMarker);
    EXPECT_EQ(list.Cell(3, 6), "r2c6");
    EXPECT_EQ(list.ListCount(), 4);
    EXPECT_EQ(s.view()->model()->rowCount(), 4);
}

TEST(Listbox, SelectionFollowsRowsAndRaisesChange) {
    ShownList s;
    Listbox &list = s.list;
    list.SetSelectionType(Listbox::kSelectMultiple);
    list.SetColumnCount(3);
    for (int r = 0; r < 6; ++r) list.AddRow(rowOf(r, 3));
    int changes = 0;
    list.Change.bind([&](Listbox &) { ++changes; });

    EXPECT_EQ(list.ListIndex(), -1);
    list.SetSelected(1, true);
    list.SetSelected(1, true); // no change, no event
    list.SetSelected(3, true);
    list.SetSelected(4, true);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(list.ListIndex(), 1);
    EXPECT_EQ(list.SelCount(), 3);

    // The delete key's loop: removing selected rows while walking the list.
    for (int i = 0; i < list.ListCount();) {
        if (list.Selected(i))
            list.RemoveRow(i);
        else
            ++i;
    }
    EXPECT_EQ(list.ListCount(), 3);
    EXPECT_EQ(list.Cell(1, 0), "r2c0");
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(changes, 6);

    // The view follows the rows' selection at the next turn.
    list.SetSelected(2, true);
    s.settle();
    const QModelIndexList shown = s.view()->selectionModel()->selectedRows();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].row(), 2);

    // A user's click selects through the view and raises Change.
    changes = 0;
    s.click(0, 1);
    EXPECT_TRUE(list.Selected(0));
    EXPECT_FALSE(list.Selected(2));
    EXPECT_EQ(changes, 1);

    // Single selection: selecting one row drops the others; ListIndex -1
    // clears.
    list.SetSelectionType(Listbox::kSelectSingle);
    list.SetSelected(1, true);
    EXPECT_FALSE(list.Selected(0));
    EXPECT_EQ(list.ListIndex(), 1);
    list.SetListIndex(-1);
    EXPECT_EQ(list.SelCount(), 0);
    list.SetSelected(0, true);
    list.DeleteAllRows();
    EXPECT_EQ(list.SelCount(), 0);
    EXPECT_EQ(list.LastIndex(), -1);
}

TEST(Listbox, RemovingRowsKeepsScrollPositionFocusRowAndColumnWidths) {
    ShownList s;
    Listbox &list = s.list;
    list.SetColumnCount(2);
    list.SetColumnsResizable(true);
    list.SetColumnWidths("0,*");
    for (int r = 0; r < 1000; ++r) list.AddRow(rowOf(r, 2));
    s.settle();
    s.view()->scrollTo(list.model().index(600, 1), QAbstractItemView::PositionAtTop);
    s.view()->setCurrentIndex(list.model().index(600, 1));
    s.view()->horizontalHeader()->resizeSection(1, 77); // as a user's drag would
    const int before = s.view()->verticalScrollBar()->value();
    ASSERT_GT(before, 0);
    list.RemoveRow(0);
    s.settle();
    EXPECT_EQ(s.view()->verticalScrollBar()->value(), before);
    EXPECT_EQ(s.view()->currentIndex().row(), 599); // the same row, one up
    EXPECT_EQ(s.view()->currentIndex().column(), 1);
    EXPECT_EQ(list.columnPixelWidths(), (std::vector<int>{0, 77}));
}

TEST(Listbox, CellClickGivesCellAndCanKeepTheSelection) {
    ShownList s;
    Listbox &list = s.list;
    list.SetColumnCount(3);
    for (int r = 0; r < 3; ++r) list.AddRow(rowOf(r, 3));
    int row = -1, column = -1, x = -1, y = -1;
    bool consume = true;
    list.CellClick.bind([&](Listbox &, int r, int c, int cx, int cy) {
        row = r, column = c, x = cx, y = cy;
        return consume;
    });
    s.click(2, 1);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 1);
    const QRect cell = s.view()->visualRect(list.model().index(2, 1));
    EXPECT_EQ(x, cell.center().x() - cell.left());
    EXPECT_GE(y, 0);
    EXPECT_LT(y, cell.height());
    EXPECT_FALSE(list.Selected(2)); // handled: no selection
    consume = false;
    s.click(2, 1);
    EXPECT_TRUE(list.Selected(2));
}

TEST(Listbox, KeyTextsForKeys) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        std::string expected;
    };
    const Case cases[] = {
        {Qt::Key_Backspace, Qt::NoModifier, QString(QChar(8)), "\x08"},
        {Qt::Key_Delete, Qt::NoModifier, QString(QChar(127)), "\x08"},
        {Qt::Key_A, Qt::ControlModifier, QString(QChar(1)), "a"},
        {Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(1)), "A"},
        {Qt::Key_A, Qt::NoModifier, "a", "a"},
        {Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
        {Qt::Key_Up, Qt::NoModifier, "", "\x1e"},
        {Qt::Key_Down, Qt::NoModifier, "", "\x1f"},
        {Qt::Key_unknown, Qt::NoModifier, QStringLiteral("あ"), "あ"},
        {Qt::Key_Shift, Qt::ShiftModifier, "", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(ListKeyText(c.key, c.mods, c.text), c.expected) << c.key;
}

TEST(Listbox, KeyDownSeesKeyAndCommandModifier) {
    ShownList s;
    Listbox &list = s.list;
    list.SetSelectionType(Listbox::kSelectMultiple);
    for (int r = 0; r < 3; ++r) list.AddRow(rowOf(r, 2));
    std::vector<std::pair<std::string, bool>> seen;
    list.KeyDown.bind([&](Listbox &l, const std::string &key) {
        seen.emplace_back(key, Listbox::CommandKeyDown());
        if (key == "\x08") {
            for (int i = 0; i < l.ListCount();) {
                if (l.Selected(i))
                    l.RemoveRow(i);
                else
                    ++i;
            }
            return true;
        }
        return false;
    });
    s.key(Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
    s.key(Qt::Key_A, Qt::NoModifier, "a");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair("a"s, true));
    EXPECT_EQ(seen[1], std::make_pair("a"s, false));
    // Not consumed: the list's own Ctrl+A selected every row.
    EXPECT_EQ(list.SelCount(), 3);
    // Ctrl+A reaches the list before a menu shortcut would take it; Ctrl+Q
    // stays the menu's.
    for (auto [key, taken] : {std::pair{Qt::Key_A, true}, std::pair{Qt::Key_Q, false}}) {
        QKeyEvent over(QEvent::ShortcutOverride, key, Qt::ControlModifier, QString());
        over.ignore();
        QApplication::sendEvent(s.view(), &over);
        EXPECT_EQ(over.isAccepted(), taken) << key;
    }

    list.SetListIndex(0);
    list.SetSelected(2, true);
    s.key(Qt::Key_Delete, Qt::NoModifier, QString(QChar(127)));
    EXPECT_EQ(seen.back(), std::make_pair("\x08"s, false));
    ASSERT_EQ(list.ListCount(), 1);
    EXPECT_EQ(list.Cell(0, 0), "r1c0");
}

TEST(Listbox, PaintEventsTintRowsAndColourText) {
    ShownList s;
    Listbox &list = s.list;
    list.SetColumnCount(3);
    list.SetColumnWidths("0,*,*");
    for (int r = 0; r < 4; ++r) list.AddRow({std::to_string(r), "name", r == 1 ? "other" : "name"});
    std::vector<std::tuple<int, int, int, int>> textCalls;
    list.CellBackgroundPaint.bind([](Listbox &, Graphics &g, int row, int) {
        if (row % 2 == 1) {
            g.SetForeColor({237, 243, 254});
            g.FillRect(0, 0, g.Width(), g.Height());
        }
        return false;
    });
    list.CellTextPaint.bind([&](Listbox &l, Graphics &g, int row, int column, int x, int y) {
        textCalls.emplace_back(row, column, x, y);
        if (column == 2)
            g.SetForeColor(l.Cell(row, 1) != l.Cell(row, 2) ? Color{0, 0, 255} : Color{85, 85, 85});
        return false;
    });
    s.settle();
    const QImage image = s.view()->viewport()->grab().toImage();
    auto cellRect = [&](int r, int c) { return s.view()->visualRect(list.model().index(r, c)); };

    // Odd rows tinted at a corner pixel (no text there), even rows not.
    const QRect odd = cellRect(1, 1), even = cellRect(2, 1);
    EXPECT_EQ(image.pixelColor(odd.right() - 1, odd.bottom() - 1), QColor(237, 243, 254));
    EXPECT_NE(image.pixelColor(even.right() - 1, even.bottom() - 1), QColor(237, 243, 254));

    // The changed preview is drawn blue, the unchanged one not.
    auto hasBlue = [&](const QRect &r) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.blue() > 200 && c.red() < 90 && c.green() < 90) return true;
            }
        return false;
    };
    EXPECT_TRUE(hasBlue(cellRect(1, 2)));
    EXPECT_FALSE(hasBlue(cellRect(2, 2)));
    ASSERT_FALSE(textCalls.empty());
    const auto &[row, column, x, y] = textCalls.front();
    EXPECT_GE(x, 0);
    EXPECT_GT(y, 0);
    (void)row, (void)column;
}

TEST(Listbox, CellTextIsDrawnWhereItsAlignmentPutsIt) {
    ShownList s;
    Listbox &list = s.list;
    list.SetColumnCount(2);
    list.SetColumnWidths("*,*");
    const int aligns[] = {Listbox::kAlignDefault, Listbox::kAlignLeft, Listbox::kAlignCenter,
                          Listbox::kAlignRight};
    for (int a : aligns) {
        list.AddRow({"MMMM", ""});
        list.SetCellAlignment(list.LastIndex(), 0, a);
    }
    EXPECT_EQ(list.CellAlignment(3, 0), Listbox::kAlignRight);
    std::vector<int> textX(4, -1);
    list.CellTextPaint.bind([&](Listbox &, Graphics &, int row, int column, int x, int) {
        if (column == 0) textX[static_cast<std::size_t>(row)] = x;
        return false;
    });
    s.settle();
    const QImage image = s.view()->viewport()->grab().toImage();

    // Leftmost and rightmost dark pixel of the text in a cell.
    auto inkSpan = [&](int row) {
        const QRect r = s.view()->visualRect(list.model().index(row, 0));
        int lo = -1, hi = -1;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (image.pixelColor(x, y).lightness() < 128) {
                    if (lo < 0 || x < lo) lo = x;
                    hi = std::max(hi, x);
                }
        return std::tuple{r, lo - r.left(), hi - r.left()};
    };
    for (int row = 0; row < 4; ++row) {
        const auto [rect, lo, hi] = inkSpan(row);
        ASSERT_GE(lo, 0) << "no text drawn in row " << row;
        const int w = rect.width();
        switch (aligns[row]) {
        case Listbox::kAlignCenter: EXPECT_NEAR((lo + hi) / 2, w / 2, 4); break;
        case Listbox::kAlignRight:
            EXPECT_GE(hi, w - 10);
            EXPECT_GT(lo, w / 2);
            break;
        default: EXPECT_LE(lo, 10) << "row " << row; break;
        }
        // The paint event is told where the text goes.
        EXPECT_NEAR(textX[static_cast<std::size_t>(row)], lo, 4) << "row " << row;
    }
}

TEST(Listbox, FileDropsAreTakenOnlyWhenAccepted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.txt"), b = dir.filePath("b");
    QFile(a).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir("b");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)});

    ShownList s;
    std::vector<std::string> dropped;
    s.list.DropObject.bind([&](Listbox &, DragItem &items, int) {
        do {
            if (items.FolderItemAvailable()) dropped.push_back(items.FolderItem()->AbsolutePath());
        } while (items.NextItem());
    });
    auto drop = [&] {
        QWidget *vp = s.view()->viewport();
        QDragEnterEvent enter(QPoint(30, 30), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent ev(QPointF(30, 30), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &ev);
        return true;
    };
    // Not accepted: left to the window below, even with drag reorder on.
    s.list.SetEnableDragReorder(true);
    EXPECT_FALSE(drop());
    EXPECT_TRUE(dropped.empty());

    s.list.AcceptFileDrop("all");
    s.list.SetEnableDragReorder(false); // must not stop the list taking drops
    EXPECT_TRUE(s.view()->viewport()->acceptDrops());
    EXPECT_TRUE(drop());
    const std::vector<std::string> expected = {b.toStdString(), a.toStdString()};
    EXPECT_EQ(dropped, expected);
}

TEST(Listbox, ContextualMenuIsBuiltAndItsChoiceReported) {
    Listbox list;
    list.AddRow("x");
    std::string chosen;
    list.ConstructContextualMenu.bind([](Listbox &, MenuItem &base, int, int) {
        base.Append(std::make_shared<MenuItem>("選択項目を開く"));
        return true;
    });
    list.ContextualMenuAction.bind([&](Listbox &, MenuItem &item) {
        chosen = item.Text();
        return true;
    });
    Listbox::setScriptedContextualChoice([](const MenuItem &menu) { return menu.Count() - 1; });
    list.contextualClick(5, 5, QPoint());
    Listbox::setScriptedContextualChoice({});
    EXPECT_EQ(chosen, "選択項目を開く");
}

} // namespace
} // namespace vt

// Multi-column lists: row storage, column widths, batched view updates and
// the Listbox control.
#include "platform/listmodel.h"

#include <QCoreApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <memory>
#include <string>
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
    const std::string invalid("\xff\xfe" "a\xc3" "\0b", 6);
    m.appendRow({"1", "name", "", "/p", kFolderMarker, "2024-01-01 00:00:00", "guess"});
    m.appendRow({"2", invalid});
    EXPECT_EQ(m.cell(0, 4), kFolderMarker);
    EXPECT_EQ(m.cell(0, 4).size(), 13u);
    EXPECT_EQ(m.cell(0, 6), "guess");
    EXPECT_EQ(m.cell(1, 1), invalid);
    EXPECT_EQ(m.cell(1, 5), "");  // never written
    EXPECT_EQ(m.cell(7, 0), "");  // no such row
    m.setCell(1, 9, invalid);     // far beyond the columns: the row grows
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

    // Rows 1 and 3 moved, as one block, before row 0.
    m.moveRows({3, 1}, 0);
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

TEST(ListModel, ViewsAreToldOncePerBatch) {
    ListModel m;
    m.setColumns(7);
    m.flush();
    int inserted = 0, reset = 0;
    std::vector<std::pair<int, int>> changed;
    QObject::connect(&m, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&m, &QAbstractItemModel::modelReset, [&] { ++reset; });
    QObject::connect(&m, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &a, const QModelIndex &b) { changed.emplace_back(a.row(), b.row()); });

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

} // namespace
} // namespace vt

#pragma once
// Listbox: the multi-column list control.
//
// Rows live in a ListModel (platform/listmodel.h): byte-exact cells, any
// number per row; the list lays out ColumnCount columns and keeps every
// further cell with its row, unseen. Views hear about changes in batches, so
// filling a list in a loop costs one refresh per event-loop turn.
//
// The selection is part of the rows (it moves with them when rows are
// removed or dragged); Selected(i) and ListIndex read it at once, and the view
// follows at the next refresh.
#include <QWidget> // before control.h: its inline widget() needs the full type

#include "platform/control.h"
#include "platform/dragitem.h"
#include "platform/graphics.h"
#include "platform/listmodel.h"
#include "platform/menu.h"

#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt {

class ListView;

// The text a list's KeyDown event carries for a key press: the character
// typed; Backspace and Delete as Chr(8), Return and Enter as Chr(13), Tab
// Chr(9), Escape Chr(27), the arrows Chr(28) to Chr(31) (left, right, up,
// down), Home Chr(1), End Chr(4), Page Up Chr(11), Page Down Chr(12). A letter
// typed with Ctrl (the command modifier) is the letter itself ("a" for
// Ctrl+A, "A" with Shift too). Empty for a key that types nothing (a
// modifier alone): no KeyDown event is raised for it.
std::string ListKeyText(int key, Qt::KeyboardModifiers modifiers, const QString &text);

// The Edit menu's Select All on a focused list does what Ctrl+A does there:
// the list's KeyDown with the command modifier, else the view's own select
// all. False, and nothing done, when the widget is not a list.
bool ListSelectAll(QWidget *focus);

class Listbox : public Control {
public:
    // Selection types.
    static constexpr int kSelectSingle = 0;
    static constexpr int kSelectMultiple = 1;
    // Cell types.
    static constexpr int kTypeDefault = 0;
    static constexpr int kTypeNormal = 1;
    static constexpr int kTypeEditable = 3;
    // Cell alignments.
    static constexpr int kAlignDefault = ListModel::kAlignDefault;
    static constexpr int kAlignLeft = ListModel::kAlignLeft;
    static constexpr int kAlignCenter = ListModel::kAlignCenter;
    static constexpr int kAlignRight = ListModel::kAlignRight;

    Listbox();
    ~Listbox() override;

    const PropertyClass &propertyClass() const override;

    // ---- Design-time properties ----
    int ColumnCount() const { return m_model->columns(); }
    void SetColumnCount(int n);
    const std::string &ColumnWidths() const { return m_columnWidths; }
    void SetColumnWidths(std::string text);
    bool HasHeading() const { return m_hasHeading; }
    void SetHasHeading(bool on);
    // Rows separated by CR (or LF), cells by tab. With a heading, the first
    // row is the heading row. Replaces the rows.
    const std::string &InitialValue() const { return m_initialValue; }
    void SetInitialValue(std::string text);
    int SelectionType() const { return m_selectionType; }
    void SetSelectionType(int type);
    bool EnableDragReorder() const { return m_model->dragReorder(); }
    void SetEnableDragReorder(bool on);
    int DefaultRowHeight() const { return m_defaultRowHeight; }
    void SetDefaultRowHeight(int px);
    bool ScrollBarHorizontal() const { return m_scrollH; }
    void SetScrollBarHorizontal(bool on);
    bool ScrollBarVertical() const { return m_scrollV; }
    void SetScrollBarVertical(bool on);
    bool AutoHideScrollbars() const { return m_autoHide; }
    void SetAutoHideScrollbars(bool on);
    bool Border() const { return m_border; }
    void SetBorder(bool on);
    int GridLinesHorizontal() const { return m_gridH; }
    void SetGridLinesHorizontal(int v);
    int GridLinesVertical() const { return m_gridV; }
    void SetGridLinesVertical(int v);
    bool ColumnsResizable() const { return m_columnsResizable; }
    void SetColumnsResizable(bool on);
    // Kept for the design records; the list does not act on them.
    bool EnableDrag = false;
    int HeadingIndex = -1;
    bool UseFocusRing = true;
    bool Hierarchical = false;
    bool RequiresSelection = false;
    int ScrollWidth = -1; // _ScrollWidth
    int ScrollOffset = 0; // _ScrollOffset

    // Drops of files and folders: the list accepts a drop that carries an
    // item of a named type ("all": any file or folder) and raises DropObject.
    void AcceptFileDrop(const std::string &type);
    const std::vector<std::string> &acceptedFileTypes() const { return m_acceptedTypes; }

    // ---- Rows and cells ----
    int ListCount() const { return m_model->count(); }
    // Index of the row last added or inserted; -1 before any.
    int LastIndex() const { return m_lastIndex; }
    void AddRow(std::vector<std::string> cells = {});
    void AddRow(std::string_view first) { AddRow(std::vector<std::string>{std::string(first)}); }
    void AddRow(std::initializer_list<std::string> cells) { AddRow(std::vector<std::string>(cells)); }
    // Adds a copy of row `row` of `from`, every cell included (the texts
    // are shared, not copied; the new row's cells have the default type).
    void AddRowCopy(const Listbox &from, int row);
    // Adds a row that reads as row `row` of `from` in its first `width`
    // cells (the texts shared, not copied), but for `cells` (column, text;
    // each column once), which stand over them; cells from `width` on read
    // empty.
    void AddRowOver(const Listbox &from, int row, int width,
                    std::vector<std::pair<std::uint32_t, std::string>> cells);
    // Adds a row of the cells `cells`, shared with whoever holds them.
    void AddRowCells(CellSet cells);
    // Row `row`'s cells as they read, shared (an empty set beyond the rows):
    // they stay as they are whatever becomes of the row.
    CellSet RowCells(int row) const;
    void InsertRow(int row, std::vector<std::string> cells);
    void RemoveRow(int row);
    void DeleteAllRows();
    // Makes room for `rows` rows in all, ahead of adding them one by one.
    void ReserveRows(int rows) { m_model->reserve(rows); }

    // The cell's bytes, exactly as written; empty for a cell never written.
    // The reference stays valid until the list next changes.
    const std::string &Cell(int row, int column) const { return m_model->cell(row, column); }
    // Writes a cell; a cell beyond the columns is kept with its row, unseen.
    void SetCell(int row, int column, std::string text) { m_model->setCell(row, column, std::move(text)); }
    // Cell `to` of the row becomes the same text as its cell `from`.
    void CopyCell(int row, int from, int to) { m_model->copyCell(row, from, to); }
    // Cell 0 of the row.
    const std::string &List(int row) const { return m_model->cell(row, 0); }
    int CellType(int row, int column) const;
    void SetCellType(int row, int column, int type);
    // How the cell's text sits in its cell (kAlign*; the default is left).
    // Kept with the row, like its cells; columns 0 to 31.
    int CellAlignment(int row, int column) const { return m_model->alignment(row, column); }
    void SetCellAlignment(int row, int column, int align) { m_model->setAlignment(row, column, align); }

    // Heading(-1) reads all headings joined by tabs; SetHeading(-1, text)
    // sets them from one tab-separated text, field n on column n.
    std::string Heading(int column) const;
    void SetHeading(int column, std::string text);

    // ---- Selection ----
    bool Selected(int row) const;
    // Raises Change when the selection changes.
    void SetSelected(int row, bool on);
    int SelCount() const { return m_model->selectedCount(); }
    // First selected row, or -1.
    int ListIndex() const { return m_model->firstSelected(); }
    // Selects only `row` (-1: none).
    void SetListIndex(int row);

    // ---- Events ----
    EventSlot<void(Listbox &)> Open;
    EventSlot<void(Listbox &)> Change;
    EventSlot<void(Listbox &)> DoubleClick;
    // (graphics of the cell, row, column): True = painted, skip the list's own.
    EventSlot<bool(Listbox &, Graphics &, int, int)> CellBackgroundPaint;
    // (graphics of the cell, row, column, text x as the cell's alignment
    // places the text, text baseline y): True =
    // the handler drew the text; False = the list draws it, in the
    // ForeColor the handler set, if any.
    EventSlot<bool(Listbox &, Graphics &, int, int, int, int)> CellTextPaint;
    // (row, column, x, y within the cell): True = skip selecting/editing.
    EventSlot<bool(Listbox &, int, int, int, int)> CellClick;
    // (key text, see ListKeyText): True = consumed.
    EventSlot<bool(Listbox &, const std::string &)> KeyDown;
    // (the menu to fill, x, y in the list): True = show the menu.
    EventSlot<bool(Listbox &, MenuItem &, int, int)> ConstructContextualMenu;
    // (the chosen item): True = handled.
    EventSlot<bool(Listbox &, MenuItem &)> ContextualMenuAction;
    // (the dropped items, the drop action).
    EventSlot<void(Listbox &, DragItem &, int)> DropObject;

    // A contextual click at (x, y) in the list: raises ConstructContextualMenu
    // and, when it asks for it, shows the menu at `globalPos` and raises
    // ContextualMenuAction with the chosen item.
    void contextualClick(int x, int y, const QPoint &globalPos);
    // Test seam: when set, the menu is not shown; the function picks the
    // index of the chosen item among the menu's children (-1: dismissed).
    static void setScriptedContextualChoice(std::function<int(const MenuItem &)> choose);

    // True while a key delivered to a list carries the command modifier
    // (Ctrl); outside a key event, whether Ctrl is held right now.
    static bool CommandKeyDown();

    void raiseOpen() override;

    // ---- Platform side ----
    ListModel &model() { return *m_model; }
    // Sends the pending changes to the view now (the event loop does it too).
    void refreshRows();
    // Current pixel widths of the laid-out columns.
    std::vector<int> columnPixelWidths() const;

protected:
    void setProperty(const PropertyDecl &decl, const PropertyValue &value) override;
    void refreshWidget() override;

private:
    friend class ListView;
    friend class ListDelegate;
    void fireChange();
    bool fireKeyDown(const std::string &key, bool command);
    bool fireCellClick(int row, int column, int x, int y);
    void fireDoubleClick();
    void fireDrop(DragItem &items, int action);
    bool paintBackground(Graphics &g, int row, int column);
    bool paintText(Graphics &g, int row, int column, int x, int y);
    void applyColumnWidths();
    void applyScrollBars();
    void applyRowHeight();
    void syncViewSelection();
    void onFlushed(bool reset, bool selection);

    ListModel *m_model = nullptr;
    ListView *m_view = nullptr;
    std::string m_columnWidths;
    std::string m_initialValue;
    std::vector<std::string> m_acceptedTypes;
    int m_selectionType = kSelectSingle;
    int m_defaultRowHeight = -1;
    int m_lastIndex = -1;
    int m_gridH = 0, m_gridV = 0;
    bool m_hasHeading = true;
    bool m_scrollH = false, m_scrollV = true, m_autoHide = true;
    bool m_border = true;
    bool m_columnsResizable = false;
    bool m_syncing = false;           // the view's selection is being set from the rows
    int m_savedScroll = -1;           // vertical scroll position across a reset
    int m_savedColumn = 0;            // focus column across a reset
    std::vector<int> m_savedSections; // column widths across a reset (0: hidden)
};

} // namespace vt

// The file list's handlers on the main window: registration, the list view,
// the filter controls and the run buttons.
//
// The list's own controls (pop-up rows, column layouts, enabling) are here;
// the walk, the filter and the run come with the file list itself and do
// nothing yet.
#include "filelist/listlook.h"
#include "shell/labels.h"
#include "shell/window1.h"

namespace vt {


// ---- Toolbar --------------------------------------------------------------

void Window1::PushButton4_Action(PushButton &) { MP_FileAdd(); }

// Each open moves the pop-up down by one and adds its three rows from the name module.
void Window1::PopupMenu2_Open(PopupMenu &sender) {
    sender.SetTop(sender.Top() + 1);
    sender.AddRow(NameModule::c_Name_Popupmenu2_FilesAndFolders());
    sender.AddRow(NameModule::c_Name_Popupmenu2_Files());
    sender.AddRow(NameModule::c_Name_Popupmenu2_Folders());
}

// Each open moves the label down by 4.
void Window1::StaticText6_Open(Label &sender) { sender.SetTop(sender.Top() + 4); }

// PopupMenu17 is enabled exactly while this box is checked.
void Window1::CheckBox1_Action(CheckBox &sender) { PopupMenu17()->SetEnabled(sender.Value()); }

// ---- Main list page -------------------------------------------------------

void Window1::PushButton2_Action(PushButton &) { MP_initialize(); }
void Window1::PushButton3_Action(PushButton &) {}
void Window1::PushButton1_Action(PushButton &) {}

// Enables PushButton27 only while at least one row is selected; the scan stops at the first
// selected row.
void Window1::ListBox1_Change(Listbox &sender) {
    bool any = false;
    for (int i = 0; i < sender.ListCount() && !any; ++i) any = sender.Selected(i);
    PushButton27()->SetEnabled(any);
}

// Row tinting is left to PaintOddRowTint, which takes the row index.
bool Window1::ListBox1_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) { return PaintOddRowTint(g, row); }
bool Window1::ListBox1_KeyDown(Listbox &, const std::string &) { return false; }
bool Window1::ListBox1_CellClick(Listbox &, int, int, int, int) { return false; }
bool Window1::ListBox1_ConstructContextualMenu(Listbox &, MenuItem &, int, int) { return false; }
bool Window1::ListBox1_ContextualMenuAction(Listbox &, MenuItem &) { return false; }
void Window1::ListBox1_DoubleClick(Listbox &) {}
// Lets the list take dropped files of any type.
void Window1::ListBox1_Open(Listbox &) { AcceptFileDrop("all"); }
bool Window1::ListBox1_CellTextPaint(Listbox &, Graphics &, int, int, int, int) { return false; }

// Three rows are added and the first is selected.
void Window1::PopupMenu6_Open(PopupMenu &sender) {
    sender.AddRow("パス");
    sender.AddRow("内容");
    sender.AddRow("変更日");
    sender.SetListIndex(0);
}

// The rows are in the same order as the widths table in PopupMenu8_Change, so a row's index picks
// its layout; "-" is a separator at index 1.
void Window1::PopupMenu8_Open(PopupMenu &sender) {
    for (const char *r : {"デフォルト", "-", "パス/内容/変更日", "パス/内容", "パス/変更日", "内容/変更日", "パス",
                          "内容", "変更日"})
        sender.AddRow(r);
    sender.SetListIndex(0);
}

void Window1::PopupMenu8_Change(PopupMenu &sender) {
    // One width string for each row of PopupMenu8_Open, over seven columns. The separator's
    // nullptr leaves the layout unchanged. Row 2, for example, sets columns 4 to 6 to 100, 100 and
    // 130.
    static const char *const widths[] = {"0,*,*,0,0,0,0",       nullptr,
                                         "0,*,*,100,100,130,0", "0,*,*,150,150,0,0",
                                         "0,*,*,200,0,140,0",   "0,*,*,0,200,140,0",
                                         "0,*,*,300,0,0,0",     "0,*,*,0,300,0,0",
                                         "0,*,*,0,0,140,0"};
    const int row = sender.ListIndex();
    // Rejects a missing selection (-1), an index past the table and the separator.
    if (row >= 0 && row < static_cast<int>(std::size(widths)) && widths[row])
        ListBox1()->SetColumnWidths(widths[row]);
}

void Window1::PushButton7_Action(PushButton &) {}
void Window1::PushButton27_Action(PushButton &) {}

// ---- Hidden master list -----------------------------------------------------

void Window1::ListBox2_Change(Listbox &) {}
bool Window1::ListBox2_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) { return PaintOddRowTint(g, row); }
bool Window1::ListBox2_KeyDown(Listbox &, const std::string &) { return false; }

// ---- Methods that come with the file list ---------------------------------

void Window1::MP_Check(const FolderItemPtr &) {}
std::string Window1::MP_AddKakuchoshi(const std::string &name, const std::string &extension) {
    // "a" with "txt" gives "a.txt", and an empty extension returns the name unchanged.
    return extension.empty() ? name : name + "." + extension;
}
void Window1::MP_FolderItem(const FolderItemPtr &, std::int32_t) {}
void Window1::MP_FolderItemCount(const FolderItemPtr &, std::int32_t &) {}
void Window1::MP_FileAdd() {}
// Shows the label's text from the name module followed by ListBox1's current row count.
void Window1::MP_Count() { StaticText2()->SetText(NameModule::c_Name_StaticText2() + std::to_string(ListBox1()->ListCount())); }

} // namespace vt

// The comparison pages' handlers on the main window.
//
// The list builder, the comparison and the file actions come with the
// comparison itself and do nothing yet.
#include "filelist/listlook.h"
#include "shell/window1.h"

namespace vt {

void Window1::Listbox3_DropObject(Listbox &, DragItem &, int) {}
void Window1::Listbox3_Open(Listbox &sender) { sender.AcceptFileDrop("all"); }
bool Window1::Listbox3_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) { return PaintOddRowTint(g, row); }
void Window1::Listbox4_DropObject(Listbox &, DragItem &, int) {}
void Window1::Listbox4_Open(Listbox &sender) { sender.AcceptFileDrop("all"); }
bool Window1::Listbox4_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) { return PaintOddRowTint(g, row); }
void Window1::PushButton10_Action(PushButton &) {}
void Window1::PushButton11_Action(PushButton &) {}
void Window1::PushButton12_Action(PushButton &) {}
bool Window1::ListBox5_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) { return PaintOddRowTint(g, row); }
bool Window1::ListBox5_CellClick(Listbox &, int, int, int, int) { return false; }
bool Window1::ListBox6_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) { return PaintOddRowTint(g, row); }

bool Window1::ListBox6_CellClick(Listbox &sender, int row, int, int, int) {
    StaticText39()->SetText(sender.Cell(row, 3));
    return false;
}

void Window1::ListBox6_Change(Listbox &sender) {
    if (sender.ListIndex() < 0)
        StaticText39()->SetText("");
}

void Window1::PushButton13_Action(PushButton &) {
    Listbox3()->DeleteAllRows();
    StaticText42()->SetText("");
}

void Window1::PushButton14_Action(PushButton &) {
    Listbox4()->DeleteAllRows();
    StaticText43()->SetText("");
}

void Window1::PushButton15_Action(PushButton &) {
    PagePanel2()->SetValue(1);
    ListBox5()->DeleteAllRows();
    ListBox6()->DeleteAllRows();
}

void Window1::PushButton16_Action(PushButton &) {
    Listbox3()->DeleteAllRows();
    Listbox4()->DeleteAllRows();
    ListBox5()->DeleteAllRows();
    ListBox6()->DeleteAllRows();
    StaticText42()->SetText("");
    StaticText43()->SetText("");
}

void Window1::PushButton18_Action(PushButton &) {}
void Window1::PushButton19_Action(PushButton &) {}
void Window1::PushButton20_Action(PushButton &) {}
void Window1::PushButton21_Action(PushButton &) {}
void Window1::Checkbox20_Action(CheckBox &sender) { Popupmenu14()->SetEnabled(sender.Value()); }

void Window1::MyThread4_Run(MyThread &) {
    MP_WindowProtect(true);
    JobGuard guard([this] { MP_WindowProtect(false); });
}

void Window1::MP_FolderItem2(const FolderItemPtr &, ProgressBar *, Listbox *, std::int32_t) {}
void Window1::MP_Check2(const FolderItemPtr &, Listbox *) {}
std::string Window1::MP_SizePrint(std::uint64_t) { return {}; }
std::string Window1::MP_MD5(const FolderItemPtr &) { return {}; }

} // namespace vt

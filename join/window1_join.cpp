// The join page's handlers on the main window.
//
// Filling the join list, the join and its destination come with the joining
// itself and do nothing yet.
#include "filelist/listlook.h"
#include "join/filejointthread.h"
#include "shell/window1.h"

namespace vt {

bool Window1::ListBox7_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) { return PaintOddRowTint(g, row); }
void Window1::ListBox7_DropObject(Listbox &, DragItem &, int) {}
void Window1::ListBox7_Open(Listbox &sender) { sender.AcceptFileDrop("all"); }
bool Window1::ListBox7_KeyDown(Listbox &, const std::string &) { return false; }
void Window1::PushButton22_Action(PushButton &) {}

void Window1::PushButton23_Action(PushButton &) {
    ListBox7()->DeleteAllRows();
    EditField14()->SetText("");
    StaticText48()->SetText("");
}

void Window1::PushButton25_Action(PushButton &) {
    if (ListBox7()->ListCount() > 0)
        EditField14()->SetText(ListBox7()->Cell(0, 1));
}

void Window1::PushButton26_Action(PushButton &) {}
void Window1::PushButton24_Action(PushButton &) {}

} // namespace vt

// The run of an action on the main window: rename, move, copy and permanent
// delete, with the move and copy destinations.
//
// The run driver comes with the action pipeline itself and does nothing yet.
#include "shell/window1.h"

namespace vt {

// ---- Move and copy pages --------------------------------------------------

void Window1::PushButton8_Action(PushButton &) {}
void Window1::PushButton9_Action(PushButton &) {}

void Window1::PopupMenu15_Open(PopupMenu &sender) {
    sender.AddRow("指定した場所に移動");
    sender.AddRow("ディレクトリ移動");
    sender.SetListIndex(0);
}

void Window1::PopupMenu15_Change(PopupMenu &sender) {
    const bool chosenPlace = sender.ListIndex() == 0;
    PushButton8()->SetVisible(chosenPlace);
    StaticText29()->SetVisible(chosenPlace);
    PopupMenu16()->SetVisible(!chosenPlace);
}

void Window1::PopupMenu16_Open(PopupMenu &sender) {
    sender.AddRow("一つ上のディレクトリに移動");
    sender.AddRow("ルートディレクトリに移動");
    sender.SetListIndex(0);
}

void Window1::MP_Action(bool) {}
void Window1::MP_Delete(const FolderItemPtr &, bool) {}

} // namespace vt

// The action menu, its pages and the preview dispatch; the options of the
// text-edit and move/copy pages.
//
// The previews of the text edits and the run driver come with the action
// pipeline itself and do nothing yet.
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

namespace vt {


namespace {
// A menu row text: the labels write a literal ampersand doubled.
std::string rowText(const std::string &label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        out.push_back(label[i]);
        if (label[i] == '&' && i + 1 < label.size() && label[i + 1] == '&') ++i;
    }
    return out;
}
} // namespace

void Window1::PopupMenu1_Open(PopupMenu &sender) {
    sender.AddRow(rowText(NameModule::c_Name_Popupmenu1_None()));
    sender.AddSeparator();
    sender.AddRow(rowText(NameModule::c_Name_Popupmenu1_Replace()));
    sender.AddRow(rowText(NameModule::c_Name_Popupmenu1_Insert()));
    sender.AddRow(rowText(NameModule::c_Name_Popupmenu1_Delete()));
    sender.AddRow(rowText(NameModule::c_Name_Popupmenu1_UpLoCase()));
    sender.AddRow(rowText(NameModule::c_Name_Popupmenu1_SequenceNumber()));
    sender.AddRow(rowText(NameModule::c_Name_Popupmenu1_CangeExtension()));
    sender.AddRow(rowText(NameModule::c_Name_Popupmenu1_GuessExtension()));
    sender.AddSeparator();
    sender.AddRow(rowText(NameModule::c_Name_Popupmenu1_FileMove()));
    sender.AddRow(rowText(NameModule::c_Name_Popupmenu1_FileCopy()));
    sender.AddRow(rowText(NameModule::c_Name_Popupmenu1_FileDelete()));
    sender.AddSeparator();
    sender.AddRow(rowText(NameModule::c_Name_Popupmenu1_Hikaku()));
    sender.AddSeparator();
    sender.AddRow(rowText(NameModule::c_Name_Popupmenu1_FileBinding()));
}

void Window1::PopupMenu1_Change(PopupMenu &sender) {
    const int row = sender.ListIndex();
    // Upper panel: the options page of the action (separators keep the page).
    static const int pages[] = {0, -1, 1, 2, 3, 4, 5, 6, 7, -1, 8, 9, 10, -1, 11, -1, 12};
    if (row >= 0 && row < static_cast<int>(std::size(pages)) && pages[row] >= 0)
        PagePanel1()->SetValue(pages[row]);
    if (row < 14) {
        PagePanel2()->SetValue(0);
        PushButton4()->SetVisible(true);
        PopupMenu2()->SetVisible(true);
        MP_Filtering();
        MP_SelectAction();
    } else if (row == 14 || row == 16) {
        PagePanel2()->SetValue(row == 14 ? 1 : 3);
        PushButton4()->SetVisible(false);
        PopupMenu2()->SetVisible(false);
    }
}

void Window1::MP_SelectAction() {
    Listbox &list = *ListBox1();
    const int n = list.ListCount();
    if (n == 0)
        return;
    switch (ActionIndex()) {
    case 0:
        for (int i = 0; i < n; ++i) {
            list.CopyCell(i, 1, 2);
            YieldNow();
        }
        break;
    case 2: MP_MojiOkikae(); break;
    case 3: MP_MojiTuika(); break;
    case 4: MP_MojiSakujo(); break;
    case 5: MP_OmojiKomoji(); break;
    case 6: MP_Renban(); break;
    case 7: MP_KakuchoshiChange(); break;
    case 8: MP_KakuchoshiSuisoku(); break;
    default: break;
    }
}

} // namespace vt

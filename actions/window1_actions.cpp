// The action menu, its pages and the preview dispatch; the options of the
// text-edit and move/copy pages.
//
// The previews of the text edits and the run driver come with the action
// pipeline itself and do nothing yet.
#include "platform/thread.h"
#include "shell/labels.h"
#include "shell/window1.h"

namespace vt {


namespace {
// A menu row text: the labels write a literal ampersand doubled.
std::string rowText(const std::string &label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        out.push_back(label[i]);
        // Collapses a doubled ampersand to one and keeps a lone one: "A&&B" pushes 'A', '&', skips
        // the second '&', then 'B', giving "A&B".
        if (label[i] == '&' && i + 1 < label.size() && label[i + 1] == '&') ++i;
    }
    return out;
}
} // namespace

void Window1::PopupMenu1_Open(PopupMenu &sender) {
    // The order of rows fixes the indices PopupMenu1_Change reads. 0 is none, 1 a separator, 2 to
    // 8 the text edits, 9 a separator, 10 to 12 move, copy and delete, 13 a separator, 14
    // comparison, 15 a separator and 16 binding. Adding a row shifts the pages table and the 14
    // and 16 checks.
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
    // A separator maps to -1 and leaves the upper page as it was. For example, row 10 (move) shows
    // page 8.
    if (row >= 0 && row < static_cast<int>(std::size(pages)) && pages[row] >= 0)
        PagePanel1()->SetValue(pages[row]);
    // Every row below 14, separators and -1 included, shows lower page 0 and refilters and redoes
    // the preview. Row 15 changes nothing below.
    if (row < 14) {
        PagePanel2()->SetValue(0);
        PushButton4()->SetVisible(true);
        PopupMenu2()->SetVisible(true);
        MP_Filtering();
        MP_SelectAction();
    } else if (row == 14 || row == 16) {
        // Rows 14 and 16 take lower pages 1 and 3 and hide the button and menu that rows below 14
        // show.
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
    // Index 0 copies each row's cell 1 into cell 2, yielding after each row. Index 1 and any index
    // above 8 do nothing.
    switch (ActionIndex()) {
    case 0:
        for (int i = 0; i < n; ++i) {
            list.SetCell(i, 2, list.Cell(i, 1));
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

// ---- Insert and delete pages ----------------------------------------------

void Window1::PopupMenu3_Open(PopupMenu &sender) {
    sender.AddRow("先頭に文字列を追加");
    sender.AddRow("末尾に文字列を追加");
    sender.AddRow("指定位置に文字列を追加");
}

void Window1::PopupMenu3_Change(PopupMenu &sender) {
    // Each change resets the position field to "0", and only the third row, index 2, shows the
    // position controls.
    EditField4()->SetText("0");
    const bool position = sender.ListIndex() == 2;
    PopupMenu4()->SetVisible(position);
    EditField4()->SetVisible(position);
    StaticText5()->SetVisible(position);
}

void Window1::PopupMenu4_Open(PopupMenu &sender) {
    sender.AddRow("先頭から");
    sender.AddRow("末尾から");
}

void Window1::PopupMenu7_Open(PopupMenu &sender) {
    sender.AddRow("先頭の文字列を削除");
    sender.AddRow("末尾の文字列を削除");
    sender.AddRow("指定範囲の文字列を削除");
}

void Window1::PopupMenu7_Change(PopupMenu &sender) {
    // Both fields go back to "0" on each change. StaticText11's wording follows whether the range
    // row, index 2, is chosen.
    EditField5()->SetText("0");
    EditField6()->SetText("0");
    const bool range = sender.ListIndex() == 2;
    EditField6()->SetVisible(range);
    StaticText13()->SetVisible(range);
    RadioButton4()->SetVisible(range);
    RadioButton5()->SetVisible(range);
    StaticText11()->SetText(range ? "文字目から" : "文字を削除する");
}

// ---- Move and copy pages --------------------------------------------------

void Window1::PushButton8_Action(PushButton &) {}
void Window1::PushButton9_Action(PushButton &) {}

void Window1::PopupMenu15_Open(PopupMenu &sender) {
    sender.AddRow("指定した場所に移動");
    sender.AddRow("ディレクトリ移動");
    // Starts on the first row, for which PopupMenu15_Change shows PushButton8 and StaticText29 and
    // hides PopupMenu16.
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
    // Starts on the first row, moving one folder up.
    sender.SetListIndex(0);
}

// ---- Methods that come with the action pipeline ---------------------------

void Window1::MP_Action(bool) {}
std::string Window1::MP_KensakuOkikae(const std::string &source, const std::string &, const std::string &, bool,
                                      bool) {
    return source;
}
void Window1::MP_KakuchoshiBunri(const std::string &name, std::vector<std::string> &parts) {
    // `parts` always ends with two entries: the whole name, then an empty string.
    parts.assign({name, std::string()});
}
void Window1::MP_MojiTuika() {}
void Window1::MP_MojiSakujo() {}
void Window1::MP_MojiOkikae() {}
void Window1::MP_Delete(const FolderItemPtr &, bool) {}

} // namespace vt

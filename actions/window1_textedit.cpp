// The name text edits on the main window: the name split, search and replace,
// inserting and deleting text, with the controls of their pages.
//
// The previews come with the action pipeline itself and do nothing yet.
#include "shell/window1.h"

namespace vt {

// ---- Insert and delete pages ----------------------------------------------

void Window1::PopupMenu3_Open(PopupMenu &sender) {
    sender.AddRow("先頭に文字列を追加");
    sender.AddRow("末尾に文字列を追加");
    sender.AddRow("指定位置に文字列を追加");
}

void Window1::PopupMenu3_Change(PopupMenu &sender) {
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
    EditField5()->SetText("0");
    EditField6()->SetText("0");
    const bool range = sender.ListIndex() == 2;
    EditField6()->SetVisible(range);
    StaticText13()->SetVisible(range);
    RadioButton4()->SetVisible(range);
    RadioButton5()->SetVisible(range);
    StaticText11()->SetText(range ? "文字目から" : "文字を削除する");
}

// ---- Methods ----------------------------------------------------------------

std::string Window1::MP_KensakuOkikae(const std::string &source, const std::string &, const std::string &, bool,
                                      bool) {
    return source;
}
void Window1::MP_KakuchoshiBunri(const std::string &name, std::vector<std::string> &parts) {
    parts.assign({name, std::string()});
}
void Window1::MP_MojiTuika() {}
void Window1::MP_MojiSakujo() {}
void Window1::MP_MojiOkikae() {}

} // namespace vt

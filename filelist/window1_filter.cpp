// The list filter on the main window: its controls, the filter itself and
// the regular-expression match and replace it shares with the search and
// replace preview.
//
// The filter comes with the file list itself and does nothing yet.
#include "shell/window1.h"

namespace vt {

void Window1::PushButton6_Action(PushButton &) {
    MP_Filtering();
    MP_SelectAction();
}

void Window1::PopupMenu5_Change(PopupMenu &sender) {
    const int row = sender.ListIndex();
    if (row == 2) {
        EditField7()->SetText("");
        Checkbox6()->SetValue(false);
        Checkbox7()->SetValue(false);
        EditField7()->SetVisible(true);
        Checkbox6()->SetVisible(true);
        Checkbox7()->SetVisible(true);
        Checkbox16()->SetVisible(true);
    } else if (row >= 0 && row <= 5) {
        EditField7()->SetText("");
        EditField7()->SetVisible(false);
        Checkbox6()->SetVisible(false);
        Checkbox7()->SetVisible(false);
        Checkbox16()->SetVisible(false);
    } else if (row >= 6) {
        Checkbox16()->SetVisible(true);
    }
    MP_Filtering();
    MP_SelectAction();
}

void Window1::PopupMenu5_Open(PopupMenu &sender) {
    static const char *const rows[] = {
        "なし", "-", "文字列", "-", "ファイル", "フォルダ", "-", "画像ファイル", "JPG/JPEG", "PNG", "GIF",
        "TIF/TIFF", "PSD", "EPS", "BMP", "-", "動画ファイル", "MP4", "MPG", "AVI", "WMV", "FLV", "MOV", "3GP",
        "DIVX", "-", "音楽ファイル", "MP3", "M4A/M4B/M4P", "WAV", "AIF", "WMA", "-", "圧縮ファイル", "ZIP", "RAR",
        "LZH", "SIT/SITX", "DMG", "-", "文書関連ファイル", "PDF", "TXT", "HTM/HTML", "-", "オフィス関連ファイル",
        "XLS/XLSX", "DOC/DOCX", "PPT/PPTX", "-", "AI", "IDD/INDD", "QXD/QXP", "-", "EPS(Illustrator)",
        "EPS(Photoshop)"};
    for (const char *r : rows) sender.AddRow(r);
}

void Window1::StaticText9_Open(Label &sender) { sender.SetTop(sender.Top() + 3); }

void Window1::Checkbox16_Action(CheckBox &) {
    MP_Filtering();
    MP_SelectAction();
}
void Window1::MP_Filtering() {}
std::string Window1::MP_RegEX(const std::string &, const std::string &, const std::string &, bool) { return {}; }
bool Window1::MP_RegEX_Match(const std::string &, const std::string &, bool) { return false; }

} // namespace vt

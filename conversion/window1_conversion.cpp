// The options of the case, serial-number and extension pages.
//
// The previews come with the conversions themselves and do nothing yet.
#include "platform/text.h"
#include "shell/window1.h"

namespace vt {

namespace {
// Fills an extension preset menu: row 0 is the no-extension entry, each "-" row is a separator,
// and row 0 starts selected.
void addExtensionPresets(PopupMenu &menu) {
    for (const char *r : {"なし", "-", "jpg", "png", "gif", "tif", "psd", "eps", "bmp", "-", "mp4", "mpg", "avi",
                          "wmv", "flv", "mov", "3gp", "divx", "-", "mp3", "m4a", "wav", "aif", "wma", "-", "zip",
                          "rar", "lzh", "sit", "dmg", "-", "pdf", "txt", "html", "-", "xls", "doc", "ppt", "-", "ai",
                          "indd", "qxd"})
        menu.AddRow(r);
    menu.SetListIndex(0);
}

// A preset row above 0 puts its extension into the field ("" for a separator).
void takePreset(const PopupMenu &menu, TextField &field) {
    if (menu.ListIndex() > 0) {
        const std::string text = menu.Text();
        field.SetText(text == "-" ? std::string() : text);
    }
}
} // namespace

void Window1::UpDownArrows1_Up(UpDownArrows &) {
    EditField9()->SetText(Str(static_cast<std::int64_t>(Val(EditField9()->Text())) + 1));
}

// A value of 1 or less is left as it is, so stepping down stops at 1.
void Window1::UpDownArrows1_Down(UpDownArrows &) {
    const auto v = static_cast<std::int64_t>(Val(EditField9()->Text()));
    if (v > 1)
        EditField9()->SetText(Str(v - 1));
}

// Offers three serial-number modes: a fresh serial, the serial before the original name, or the
// serial after it. The first mode starts selected.
void Window1::PopupMenu10_Open(PopupMenu &sender) {
    sender.AddRow("新規に連番作成");
    sender.AddRow("連番 + 元の名前");
    sender.AddRow("元の名前 + 連番");
    sender.SetListIndex(0);
}

// PopupMenu11 feeds EditField12 and PopupMenu12 feeds EditField13, both from the same preset rows.
void Window1::PopupMenu11_Change(PopupMenu &sender) { takePreset(sender, *EditField12()); }
void Window1::PopupMenu11_Open(PopupMenu &sender) { addExtensionPresets(sender); }

// Offers three extension actions: add, change or remove. Row 0, add, starts selected.
void Window1::PopupMenu13_Open(PopupMenu &sender) {
    sender.AddRow("拡張子を付ける");
    sender.AddRow("拡張子を変更");
    sender.AddRow("拡張子を削除");
    sender.SetListIndex(0);
}

// Row 2, removing the extension, hides the extension label, field, preset menu and checkbox, since
// no new extension is needed. Any other row shows them again.
void Window1::PopupMenu13_Change(PopupMenu &sender) {
    const bool keep = sender.ListIndex() != 2;
    StaticText24()->SetVisible(keep);
    EditField13()->SetVisible(keep);
    PopupMenu12()->SetVisible(keep);
    Checkbox14()->SetVisible(keep);
}

void Window1::PopupMenu12_Change(PopupMenu &sender) { takePreset(sender, *EditField13()); }
void Window1::PopupMenu12_Open(PopupMenu &sender) { addExtensionPresets(sender); }

void Window1::MP_Renban() {}
void Window1::MP_KakuchoshiChange() {}
void Window1::MP_OmojiKomoji() {}
void Window1::MP_KakuchoshiSuisoku() {}

} // namespace vt

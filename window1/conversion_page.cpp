// The case and width, serial-number, extension and guessed-extension
// previews, with the option controls of their pages.
//
// A preview reads every row's name (the Name cell) and writes the new name
// into its Preview cell; it touches no file and checks nothing: the run
// validates each new name before it renames.
#include "conversion/kana_width.h"
#include "conversion/ketazoroe.h"
#include "filelist/listcells.h"
#include "platform/text.h"
#include "window1/listrows.h"
#include "window1/window1.h"

#include <algorithm>

namespace vt {

namespace {
void addExtensionPresets(PopupMenu &menu) {
    menu.AddRows({"なし", "-",   "jpg", "png", "gif", "tif", "psd",  "eps",  "bmp", "-",   "mp4",
                  "mpg",  "avi", "wmv", "flv", "mov", "3gp", "divx", "-",    "mp3", "m4a", "wav",
                  "aif",  "wma", "-",   "zip", "rar", "lzh", "sit",  "dmg",  "-",   "pdf", "txt",
                  "html", "-",   "xls", "doc", "ppt", "-",   "ai",   "indd", "qxd"});
    menu.SetListIndex(0);
}

// A preset row above 0 puts its extension into the field ("" for a separator).
void takePreset(const PopupMenu &menu, TextField &field) {
    if (menu.ListIndex() > 0) {
        const std::string text = menu.Text();
        field.SetText(text == "-" ? std::string() : text);
    }
}

// An extension typed without its dot, as the name builders append it.
std::string dotted(const std::string &typed) { return typed.empty() ? std::string() : "." + typed; }

// A start value in 64 bits, kept far enough from the ends that adding
// row count x step (each within 32 bits) cannot overflow.
std::int64_t startValue(double v) {
    constexpr double limit = 1e18;
    if (!(v == v)) return 0; // NaN
    return static_cast<std::int64_t>(std::clamp(v, -limit, limit));
}
} // namespace

// The step arrows work on the field's value as a floating value, so any text
// converts without overflow; Down never takes the step below 1.
void Window1::UpDownArrows1_Up(UpDownArrows &) {
    EditField9()->SetText(Str(Val(EditField9()->Text()) + 1.0));
}

void Window1::UpDownArrows1_Down(UpDownArrows &) {
    const double v = Val(EditField9()->Text());
    if (v > 1) EditField9()->SetText(Str(v - 1.0));
}

void Window1::PopupMenu10_Open(PopupMenu &sender) {
    sender.AddRows({"新規に連番作成", "連番 + 元の名前", "元の名前 + 連番"});
    sender.SetListIndex(0);
}

void Window1::PopupMenu11_Change(PopupMenu &sender) { takePreset(sender, *EditField12()); }
void Window1::PopupMenu11_Open(PopupMenu &sender) { addExtensionPresets(sender); }

void Window1::PopupMenu13_Open(PopupMenu &sender) {
    sender.AddRows({"拡張子を付ける", "拡張子を変更", "拡張子を削除"});
    sender.SetListIndex(0);
}

void Window1::PopupMenu13_Change(PopupMenu &sender) {
    const bool keep = sender.ListIndex() != 2;
    StaticText24()->SetVisible(keep);
    EditField13()->SetVisible(keep);
    PopupMenu12()->SetVisible(keep);
    Checkbox14()->SetVisible(keep);
}

void Window1::PopupMenu12_Change(PopupMenu &sender) { takePreset(sender, *EditField13()); }
void Window1::PopupMenu12_Open(PopupMenu &sender) { addExtensionPresets(sender); }

// Letter case or character width of every name, of its base only while the
// extension is protected.
void Window1::MP_OmojiKomoji() {
    Listbox &list = *ListBox1();
    const bool protect = Checkbox10()->Value();

    using Conversion = std::string (*)(std::string_view);
    const std::pair<RadioButton *, Conversion> choices[] = {
        {RadioButton1(), &Uppercase},
        {RadioButton2(), &Lowercase},
        {RadioButton3(), &Titlecase},
        {RadioButton6(), &KanaHen::MG_HanKanaToZenKana},
        {RadioButton7(), &KanaHen::MG_ZenKanaToHanKana},
        {RadioButton8(), &ZenHan::MG_HankakuToZenkaku},
        {RadioButton9(), &ZenHan::MG_ZenkakuToHankaku},
    };
    Conversion convert = nullptr;
    for (const auto &[button, conversion] : choices)
        if (button->Value()) {
            convert = conversion;
            break;
        }
    if (!convert) return;

    std::vector<std::string> split(2);
    ForEachRowYielding(list, [&](int row) {
        const std::string &name = list.Cell(row, kNameCell);
        std::string preview;
        if (protect) {
            MP_KakuchoshiBunri(name, split);
            preview = convert(split[0]) + split[1];
        } else {
            preview = convert(name);
        }
        list.SetCell(row, kPreviewCell, std::move(preview));
    });
}

// Serial numbers: row r gets start - 1 + (r + 1) x step, placed instead of,
// before or after the name's base. With aligning on every number of the pass
// gets the same width, so the new names sort in list order: the width of
// row count x step, or that of the longest number written when the start makes
// the numbers longer (a start of 98 gives 098, 099, 100).
void Window1::MP_Renban() {
    Listbox &list = *ListBox1();
    const int n = list.ListCount();
    if (n <= 0) return;

    std::int64_t step = CLong(Val(EditField9()->Text()));
    if (step < 1) step = 1;
    const std::string chosenExtension = dotted(EditField12()->Text());
    std::int64_t number = startValue(Val(EditField8()->Text()) - 1.0);
    // The numbers only grow, so the longest text is the first one (below
    // zero) or the last one.
    std::int64_t widthReference = static_cast<std::int64_t>(n) * step;
    for (const std::int64_t written : {number + step, number + static_cast<std::int64_t>(n) * step})
        if (Str(written).size() > Str(widthReference).size()) widthReference = written;

    const bool align = CheckBox12()->Value();
    const std::string prefix = EditField10()->Text();
    const std::string suffix = EditField11()->Text();
    const bool protect = Checkbox11()->Value();
    const int mode = PopupMenu10()->ListIndex();

    std::vector<std::string> split(2);
    ForEachRowYielding(list, [&](int row) {
        number += step;
        const std::string serial =
            prefix + (align ? GModule::MG_Ketazoroe(number, widthReference) : Str(number)) + suffix;
        MP_KakuchoshiBunri(list.Cell(row, kNameCell), split);
        const std::string &extension = protect && !split[1].empty() ? split[1] : chosenExtension;
        std::string preview;
        switch (mode) {
        case 1: preview = serial + split[0] + extension; break;
        case 2: preview = split[0] + serial + extension; break;
        default: preview = serial + extension; break;
        }
        list.SetCell(row, kPreviewCell, std::move(preview));
    });
}

// Adds, changes or deletes the extension of every name. While the original
// extension is protected, a name that has one keeps it when adding or
// changing.
void Window1::MP_KakuchoshiChange() {
    Listbox &list = *ListBox1();
    const std::string added = dotted(EditField13()->Text());
    const int mode = PopupMenu13()->ListIndex();
    const bool protect = Checkbox14()->Value();

    std::vector<std::string> split(2);
    ForEachRowYielding(list, [&](int row) {
        const std::string &name = list.Cell(row, kNameCell);
        MP_KakuchoshiBunri(name, split);
        const bool hasExtension = !split[1].empty();
        std::string preview;
        if (mode == 2)
            preview = split[0];
        else if (protect && hasExtension)
            preview = name;
        else if (mode == 1)
            preview = split[0] + added;
        else
            preview = name + added;
        list.SetCell(row, kPreviewCell, std::move(preview));
    });
}

// The name with the extension guessed from the file's first bytes when it was
// listed (the Guessed Name cell). With the original extension protected, a
// name that has one keeps it.
void Window1::MP_KakuchoshiSuisoku() {
    Listbox &list = *ListBox1();
    const bool protect = Checkbox15()->Value();

    std::vector<std::string> split(2);
    ForEachRowYielding(list, [&](int row) {
        bool keep = list.Cell(row, kGuessedNameCell).empty(); // a row without a guessed name stays as it is
        if (!keep && protect) {
            MP_KakuchoshiBunri(list.Cell(row, kNameCell), split);
            keep = !split[1].empty();
        }
        list.CopyCell(row, keep ? kNameCell : kGuessedNameCell, kPreviewCell);
    });
}

} // namespace vt

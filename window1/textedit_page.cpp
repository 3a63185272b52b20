// The name text edits on the main window: the name split, search and replace,
// inserting and deleting text, with the controls of their pages.
//
// Each preview reads its page's options when it runs and writes only the new
// name (the Preview cell) of the rows of ListBox1, from their names (the Name
// cell). The new names are not checked here: the run checks every name
// before it renames.
#include "actions/nameedit.h"
#include "actions/namesplit.h"
#include "filelist/listcells.h"
#include "filelist/yen_regex.h"
#include "platform/dialogs.h"
#include "platform/encoding.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "window1/listrows.h"
#include "window1/window1.h"

#include <optional>

namespace vt {

namespace {

// The number a mode field spells, as the pages' "999" fields hold it.
std::int32_t fieldNumber(const TextField &field) { return CLong(Val(field.Text())); }

// The engine's message when a regular-expression search and replace with
// these patterns cannot run, nothing when it can. The search pattern is
// written with the yen sign for the backslash. A replacement pattern is read
// only where a match is replaced, so it is tried on a match of an empty
// alternative added to the pattern (when the pattern allows that wrapping).
std::optional<std::string> regexProblem(const std::string &search, const std::string &replacement,
                                        bool caseSensitive) {
    const std::string pattern = YenToBackslash(search);
    try {
        RegEx re;
        re.SetCaseSensitive(caseSensitive);
        re.SetSearchPattern(pattern);
        re.Compile();
    } catch (const RegExException &e) {
        return std::string(e.what());
    }
    RegEx probe;
    probe.SetCaseSensitive(caseSensitive);
    probe.SetSearchPattern("(?:" + pattern + ")|");
    probe.SetReplacementPattern(replacement);
    try {
        probe.Compile();
    } catch (const RegExException &) {
        return std::nullopt; // not wrappable (a leading verb, say): the replace reports its own errors
    }
    try {
        (void)probe.Replace("");
    } catch (const RegExException &e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

} // namespace

// ---- Insert and delete pages ----------------------------------------------

void Window1::PopupMenu3_Open(PopupMenu &sender) {
    sender.AddRows({"先頭に文字列を追加", "末尾に文字列を追加", "指定位置に文字列を追加"});
}

void Window1::PopupMenu3_Change(PopupMenu &sender) {
    EditField4()->SetText("0");
    const bool position = sender.ListIndex() == 2;
    PopupMenu4()->SetVisible(position);
    EditField4()->SetVisible(position);
    StaticText5()->SetVisible(position);
}

void Window1::PopupMenu4_Open(PopupMenu &sender) { sender.AddRows({"先頭から", "末尾から"}); }

void Window1::PopupMenu7_Open(PopupMenu &sender) {
    sender.AddRows({"先頭の文字列を削除", "末尾の文字列を削除", "指定範囲の文字列を削除"});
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

std::string Window1::MP_KensakuOkikae(const std::string &source, const std::string &search,
                                      const std::string &replacement, bool caseSensitive,
                                      bool regularExpression) {
    if (regularExpression) return MP_RegEX(source, search, replacement, caseSensitive);
    if (!caseSensitive) return ReplaceAll(source, search, replacement);
    return ReplaceAllB(source, search, replacement);
}

void Window1::MP_KakuchoshiBunri(const std::string &name, std::vector<std::string> &parts) {
    if (parts.size() < 2) parts.resize(2);
    NameSplit split = MG_KakuchoshiBunri(name);
    parts[0] = std::move(split.base);
    parts[1] = std::move(split.extension);
}

void Window1::MP_MojiOkikae() {
    Listbox &list = *ListBox1();
    if (list.ListCount() == 0) return;
    // The names went through the same conversion when they were listed.
    const std::string search = ShiftJISRoundTrip(EditField1()->Text());
    const std::string replacement = ShiftJISRoundTrip(EditField2()->Text());
    const bool protect = Checkbox13()->Value();
    const bool caseSensitive = Checkbox4()->Value();
    const bool regularExpression = Checkbox5()->Value();

    // An unusable pattern is reported once, and every row keeps its name:
    // replacing each name by an empty text (or by its bare extension) would
    // offer a run that hides or clashes every file.
    if (regularExpression) {
        if (const auto problem = regexProblem(search, replacement, caseSensitive)) {
            MsgBox(*problem);
            ForEachRowYielding(list, [&list](int row) { list.CopyCell(row, kNameCell, kPreviewCell); });
            return;
        }
    }

    // One compile for the whole list. A pattern that fails only on some
    // names (a replacement referring to a group the match lacks, the
    // engine's match limit) leaves those names as they are and shows its
    // message once for the pass.
    const RegExRun pass;
    std::vector<std::string> split(2);
    ForEachRowYielding(list, [&](int row) {
        // A copy: a failing pattern shows its message, and events then run.
        const std::string name = list.Cell(row, kNameCell);
        std::string newName;
        if (protect) {
            MP_KakuchoshiBunri(name, split);
            newName =
                MP_KensakuOkikae(split[0], search, replacement, caseSensitive, regularExpression) + split[1];
        } else {
            newName = MP_KensakuOkikae(name, search, replacement, caseSensitive, regularExpression);
        }
        list.SetCell(row, kPreviewCell, std::move(newName));
    });
}

void Window1::MP_MojiTuika() {
    Listbox &list = *ListBox1();
    const int mode = PopupMenu3()->ListIndex();
    if (mode < 0 || mode > 2) return;
    const int direction = PopupMenu4()->ListIndex();
    // At a position counted neither from the head nor from the tail: every
    // row keeps its preview.
    if (mode == 2 && direction != 0 && direction != 1) return;
    // The options cannot change during the pass (the page is locked while a
    // worker runs it, and no event runs inside it on the event loop): read once.
    const std::string text = EditField3()->Text();
    const bool protect = Checkbox3()->Value();
    const std::int32_t position = fieldNumber(*EditField4());
    ForEachRowYielding(list, [&](int row) {
        list.SetCell(row, kPreviewCell,
                     MG_MojiTuika(list.Cell(row, kNameCell), text, static_cast<InsertMode>(mode),
                                  direction == 1, position, protect));
    });
}

void Window1::MP_MojiSakujo() {
    Listbox &list = *ListBox1();
    const int mode = PopupMenu7()->ListIndex();
    if (mode < 0 || mode > 2) return;
    // Read once, as in the insert preview.
    const bool fromHead = RadioButton4()->Value();
    const bool protect = Checkbox8()->Value();
    const std::int32_t count = fieldNumber(*EditField5());
    const std::int32_t rangeLength = mode == 2 ? fieldNumber(*EditField6()) : 0;
    ForEachRowYielding(list, [&](int row) {
        list.SetCell(row, kPreviewCell,
                     MG_MojiSakujo(list.Cell(row, kNameCell), static_cast<DeleteMode>(mode), count,
                                   rangeLength, fromHead, protect));
    });
}

} // namespace vt

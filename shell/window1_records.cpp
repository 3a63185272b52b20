/*
 * Builds the design tables of the main window and the About window. Each compact Row names a
 * control, its class, its place, its geometry, its tab order, its text and the values that differ
 * from its kind. kindRecord expands a Row into the full property record of its class, with default
 * values and in the class's order, and build applies the overrides on top. A bad override or an
 * unknown class throws std::logic_error. The finished tables are built once into function-local
 * statics and looked up by name without regard to case.
 */
#include "shell/window1_records.h"

#include <cctype>
#include <stdexcept>

namespace vt {

namespace {

using namespace std::string_literals;
using Overrides = std::vector<PropertyEntry>;

// Colour values for the records: black and white for text and field defaults, grey for the About
// window's labels.
constexpr Color kBlack{0, 0, 0};
constexpr Color kWhite{255, 255, 255};
constexpr Color kGrey{102, 102, 102};

// An ASCII case fold done byte by byte, so strings of different lengths never match. Each byte is
// cast to unsigned char because std::tolower needs a value an unsigned char can hold.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Where a control lies: its record's InitialParent and TabPanelIndex, and the
// panel page that shows it.
struct Where {
    const char *parent;
    std::int32_t tabPanelIndex;
    const char *panel;
    int page;
};
// Marks a control that sits directly on the window: no parent or panel name, TabPanelIndex 0 and
// page -1.
constexpr Where kOnWindow{"", 0, "", -1};
// Page numbers start at zero but TabPanelIndex starts at one. P1(4) gives {"PagePanel1", 5,
// "PagePanel1", 4}: the record says panel 5, while the member itself holds page 4.
constexpr Where P1(int page) { return {"PagePanel1", page + 1, "PagePanel1", page}; }
constexpr Where P2(int page) { return {"PagePanel2", page + 1, "PagePanel2", page}; }
// Inside another control: keeps the TabPanelIndex of the container's page.
constexpr Where Inside(const char *control, Where of) {
    // Only the parent changes. Inside("StaticText15", P2(0)) gives parent StaticText15 with
    // TabPanelIndex 1 on page 0 of PagePanel2, so a control nested in another still belongs to
    // that container's page.
    return {control, of.tabPanelIndex, of.panel, of.page};
}

// Position, size and the four lock flags, written "LTRB" with '-' for a free side.
struct Geo {
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    // head reads exactly four characters from this string, so every value must be four characters
    // long; "L--B", for example, locks the left and bottom sides only.
    const char *locks = "----";
};

// A row holds only what varies between controls; anything its class's record does not contain
// cannot be set through over, because build throws on names it does not find.
struct Row {
    const char *name;
    const char *cls;
    Where where;
    Geo geo;
    std::int32_t tab;    // TabIndex (unused by progress bars and workers)
    int size;            // text size set in code, 0 = none
    std::string text;    // Caption or Text, by class
    Overrides over;      // values that differ from the kind's
    std::vector<const char *> events;
};

// Concatenates the parts in order. Duplicate names are kept, so when build applies them the later
// part wins; join({kHidden, kDigits3}) hides a field and also gives it a three-digit mask.
Overrides join(std::initializer_list<Overrides> parts) {
    Overrides out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The per-list values of the list tables.
Overrides listValues(std::int32_t columns, std::string widths, std::string headings,
                     std::int32_t selection, bool drag, bool focusRing) {
    // The drag flag drives four settings at once: horizontal scroll bar, drag, drag reordering and
    // resizable columns. ListBox1's call therefore sets six columns, selection type 1, drag on and
    // focus ring off.
    return {{"ColumnCount", columns},       {"ColumnWidths", std::move(widths)},
            {"UseFocusRing", focusRing},    {"InitialValue", std::move(headings)},
            {"ScrollbarHorizontal", drag},  {"EnableDrag", drag},
            {"EnableDragReorder", drag},    {"SelectionType", selection},
            {"ColumnsResizable", drag}};
}

// The eleven entries every control record starts with. Index always takes kNoIndex, since no
// control in these tables is part of an array.
void head(PropertyRecord &r, const char *name, const Where &w, const Geo &g) {
    r.push_back({"Name", std::string(name)});
    r.push_back({"Index", kNoIndex});
    r.push_back({"Left", g.left});
    r.push_back({"Top", g.top});
    r.push_back({"Width", g.width});
    r.push_back({"Height", g.height});
    // A lock is on only when its letter stands in its own position; any other character there, '-'
    // included, leaves that side free.
    r.push_back({"LockLeft", g.locks[0] == 'L'});
    r.push_back({"LockTop", g.locks[1] == 'T'});
    r.push_back({"LockRight", g.locks[2] == 'R'});
    r.push_back({"LockBottom", g.locks[3] == 'B'});
    // The page number as the record stores it, one above Where::page; 0 for controls on the window
    // or inside a window-level container.
    r.push_back({"TabPanelIndex", w.tabPanelIndex});
}

// The same four font entries for every class that shows text. The font and bold/italic values are
// changed per row through overrides, as the About labels do.
void font(PropertyRecord &r) {
    r.push_back({"TextFont", "System"s});
    r.push_back({"Bold", false});
    r.push_back({"Italic", false});
    r.push_back({"Underline", false});
}

// Empty data-source and data-field entries, added only for the classes whose layout asks for them.
void dataBinding(PropertyRecord &r) {
    r.push_back({"DataSource", ""s});
    r.push_back({"DataField", ""s});
}

// The record of one control with the common values of its kind, in the
// class's property order.
PropertyRecord kindRecord(const Row &row) {
    // Copied into strings so that the class can be compared with == and the parent can be stored
    // as a string value. For controls on the window the parent is "".
    const std::string cls = row.cls;
    const std::string parent = row.where.parent;
    PropertyRecord r;
    head(r, row.name, row.where, row.geo);
    // A page panel starts with a single panel showing page 0; the two panels in the table set
    // their own PanelCount through overrides.
    if (cls == "PagePanel") {
        r.insert(r.end(), {{"TabIndex", row.tab}, {"PanelCount", 1}, {"Value", 0},
                           {"Visible", true}, {"HelpTag", ""s}, {"AutoDeactivate", true},
                           {"Enabled", true}, {"InitialParent", parent}});
    } else if (cls == "Label") {
        // Labels have no TabStop entry but still take a TabIndex. The row's text becomes Text
        // here, while buttons and check boxes store it as Caption.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"Text", row.text}, {"TextAlign", 0},
                           {"TextColor", kBlack}, {"Multiline", false}, {"Enabled", true},
                           {"Visible", true}, {"Selectable", false}, {"Transparent", false},
                           {"HelpTag", ""s}, {"AutoDeactivate", true}});
        font(r);
        dataBinding(r);
        r.push_back({"InitialParent", parent});
    } else if (cls == "PushButton") {
        // Default and Cancel start false; rows that need Cancel set it through an override.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"Caption", row.text},
                           {"Default", false}, {"Cancel", false}, {"Enabled", true},
                           {"Visible", true}, {"HelpTag", ""s}, {"AutoDeactivate", true},
                           {"ButtonStyle", 0}});
        font(r);
        r.push_back({"InitialParent", parent});
    } else if (cls == "CheckBox") {
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"Caption", row.text},
                           {"Enabled", true}, {"Visible", true}, {"HelpTag", ""s},
                           {"AutoDeactivate", true}});
        font(r);
        // State and Value start unchecked; kChecked overrides both together so that they agree.
        r.insert(r.end(), {{"State", 0}, {"Value", false}});
        dataBinding(r);
        r.push_back({"InitialParent", parent});
    } else if (cls == "RadioButton") {
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"Caption", row.text},
                           {"Enabled", true}, {"Visible", true}, {"HelpTag", ""s},
                           {"AutoDeactivate", true}});
        font(r);
        // Radio buttons have no State entry, only Value, so a selected one overrides Value alone,
        // as RadioButton1 does.
        r.insert(r.end(), {{"Value", false}, {"InitialParent", parent}});
    } else if (cls == "PopupMenu") {
        // The row's text is not used here; the menu's rows come from an InitialValue override, as
        // Popupmenu14 and PopupMenu17 show.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"Enabled", true},
                           {"InitialValue", ""s}, {"ListIndex", 0}, {"Visible", true},
                           {"HelpTag", ""s}, {"AutoDeactivate", true}});
        font(r);
        dataBinding(r);
        r.push_back({"InitialParent", parent});
    } else if (cls == "TextField") {
        // Fields start editable, with no mask and LimitText 0; kDigits3 replaces the mask, the
        // limit and the alignment.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"Border", true},
                           {"Password", false}, {"UseFocusRing", true}, {"TextColor", kBlack},
                           {"BackColor", kWhite}, {"Enabled", true}, {"Format", ""s},
                           {"Visible", true}, {"HelpTag", ""s}, {"AutoDeactivate", true}});
        font(r);
        // The row's text is the field's starting Text, such as "0" or "1" for the number fields.
        r.insert(r.end(), {{"CueText", ""s}, {"Text", row.text}, {"Mask", ""s},
                           {"ReadOnly", false}, {"LimitText", 0}, {"AcceptTabs", false},
                           {"Alignment", 0}, {"AutomaticallyCheckSpelling", false}});
        dataBinding(r);
        r.push_back({"InitialParent", parent});
    } else if (cls == "Listbox") {
        // Every list starts with one column, a heading row and no horizontal scroll bar;
        // listValues replaces nine of these. The -1 entries are defaults kept as they are.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"Visible", true},
                           {"HelpTag", ""s}, {"AutoDeactivate", true}, {"Enabled", true},
                           {"Border", true}, {"ColumnCount", 1}, {"ColumnWidths", ""s},
                           {"HasHeading", true}, {"UseFocusRing", false}, {"InitialValue", ""s},
                           {"HeadingIndex", -1}, {"ScrollbarHorizontal", false},
                           {"ScrollBarVertical", true}, {"GridLinesHorizontal", 0},
                           {"GridLinesVertical", 0}, {"DefaultRowHeight", -1},
                           {"_ScrollWidth", -1}, {"_ScrollOffset", 0}});
        font(r);
        r.insert(r.end(), {{"Hierarchical", false}, {"EnableDrag", false},
                           {"EnableDragReorder", false}, {"RequiresSelection", false},
                           {"SelectionType", 0}, {"ColumnsResizable", false},
                           {"AutoHideScrollbars", true}});
        dataBinding(r);
        r.push_back({"InitialParent", parent});
    } else if (cls == "ProgressBar") {
        // Progress bars start hidden with Maximum 0, and their record has no TabIndex, so the
        // row's tab value is never read for them.
        r.insert(r.end(), {{"Visible", false}, {"HelpTag", ""s}, {"AutoDeactivate", true},
                           {"Enabled", true}, {"Value", 0}, {"Maximum", 0},
                           {"InitialParent", parent}});
    } else if (cls == "Separator") {
        // Separators and arrows put InitialParent before Visible, unlike most other kinds; the
        // order follows each class's own property order.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"InitialParent", parent},
                           {"Visible", true}, {"HelpTag", ""s}, {"AutoDeactivate", true},
                           {"Enabled", true}});
    } else if (cls == "UpDownArrows") {
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"InitialParent", parent},
                           {"Visible", true}, {"HelpTag", ""s}, {"AutoDeactivate", true},
                           {"Enabled", true}, {"AcceptFocus", false}});
    } else if (cls == "Canvas") {
        // Canvases take no font, text or data-binding entries; the only canvas in these tables is
        // the About window's Canvas1.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"Visible", true},
                           {"HelpTag", ""s}, {"AutoDeactivate", true}, {"Enabled", true},
                           {"UseFocusRing", true}, {"AcceptFocus", false}, {"AcceptTabs", false},
                           {"DoubleBuffer", false}, {"EraseBackground", true},
                           {"InitialParent", parent}});
    } else {
        // An unknown class would otherwise get a record of head entries only; throwing makes a row
        // with a mistyped or new class fail the first time the table is built.
        throw std::logic_error("no design record layout for class " + cls);
    }
    return r;
}

// Reached only for the two worker classes, so the second record is the FileJointThread one. Each
// worker record has its own flag instead of the geometry and parent entries a control has.
PropertyRecord workerRecord(const std::string &cls) {
    if (cls == "MyThread") return {{"Priority", 5}, {"StackSize", 0}, {"p_SelectCheck", false}};
    return {{"Priority", 5}, {"StackSize", 0}, {"p_Stop", false}};
}

// Workers have no place on screen: build skips kindRecord and the row's Where and Geo for them.
bool isWorker(const std::string &cls) { return cls == "MyThread" || cls == "FileJointThread"; }

// The seven classes whose members get setsTextUnit; page panels, progress bars, separators, arrows
// and canvases do not.
bool showsText(const std::string &cls) {
    return cls == "Label" || cls == "PushButton" || cls == "CheckBox" || cls == "RadioButton" ||
           cls == "PopupMenu" || cls == "TextField" || cls == "Listbox";
}

// Returns the first entry with that name regardless of case, or null; build then uses the pointer
// to replace the entry's value where it stands.
PropertyEntry *findEntry(PropertyRecord &r, std::string_view name) {
    for (auto &e : r)
        if (equalsNoCase(e.name, name)) return &e;
    return nullptr;
}

// Turns one row into a member: fills in name, class, text size, events and step, then builds the
// record.
MemberDesign build(const Row &row, int step) {
    MemberDesign m;
    m.name = row.name;
    m.className = row.cls;
    m.textSize = row.size;
    m.setsTextUnit = showsText(m.className);
    // The creation step comes from the caller; buildWindow1Members gives every thirty rows one
    // step.
    m.createStep = step;
    for (const char *e : row.events) m.events.emplace_back(e);
    // Returns before the overrides and Where fields, so a worker's container, panel and page keep
    // the MemberDesign defaults and any over on its row would be ignored.
    if (isWorker(m.className)) {
        m.record = workerRecord(m.className);
        return m;
    }
    // The container is the Where's parent, such as "PagePanel2" or "StaticText15", and is "" for
    // controls placed on the window.
    m.container = row.where.parent;
    m.panel = row.where.panel;
    m.page = row.where.page;
    m.record = kindRecord(row);
    // Each override must name an entry already in the kind's record and hold the same variant
    // alternative. {"PanelCount", 4} fits the int 1 it replaces, and string values carry the s
    // suffix as the defaults do. Anything else throws and names the control.
    for (const auto &o : row.over) {
        PropertyEntry *e = findEntry(m.record, o.name);
        if (!e || e->value.index() != o.value.index())
            throw std::logic_error(std::string("bad design value ") + o.name + " for " + row.name);
        // The value is replaced where it stands, so the record keeps its class order whatever
        // order the overrides come in.
        e->value = o.value;
    }
    return m;
}

// The main window's members, in creation order (thirty per creation step).
std::vector<Row> window1Rows() {
    // Column headings separated by tabs for the list tables; a list's column count is given
    // separately through listValues.
    const std::string listHeading = " \tファイル名\t変更後ファイル名\tパス\tデータ\t変更日\t";
    const std::string compareHeading = " \tファイル名\tサイズ\tパス\tデータ\t変更日";
    const std::string resultHeading = "一致数 \tファイル名\tサイズ\tパス\tデータ\t変更日\t";
    const std::string filesHeading = "\tファイル名\tサイズ\tパス\tデータ\t変更日\t";
    const std::string protect = "拡張子を保護";
    // Values that differ from the kind's on many rows.
    const Overrides kChecked = {{"State", 1}, {"Value", true}};
    const Overrides kHidden = {{"Visible", false}};
    const Overrides kRight = {{"TextAlign", 2}};
    const Overrides kDigits3 = {{"Mask", "999"s}, {"LimitText", 3}, {"Alignment", 1}};

    // Gives 51 menu rows, "*" then "1" to "50", joined by carriage returns like the other
    // multi-row values in this table.
    std::string depthRows = "*";
    for (int i = 1; i <= 50; ++i) depthRows += "\r" + std::to_string(i);

    // Rows in creation order. The step markers fall every thirty rows, matching the division by 30
    // in buildWindow1Members, so inserting or removing a row shifts every later member's step.
    return {
        // ---- step 0
        {"PagePanel2", "PagePanel", kOnWindow, {10, 143, 742, 372, "LTRB"}, 24, 0, "",
         {{"PanelCount", 4}}, {}},
        {"StaticText2", "Label", P2(0), {20, 462, 135, 20, "L--B"}, 0, 0, "", {}, {}},
        {"PushButton2", "PushButton", P2(0), {377, 461, 100, 20, "--RB"}, 1, 0, "リスト消去", {},
         {"Action"}},
        {"PushButton3", "PushButton", P2(0), {489, 461, 120, 20, "--RB"}, 2, 0, "選択のみ実行",
         {{"HelpTag", "リストの選択した項目のみ処理実行します\r実行後は元に戻せません"s}},
         {"Action"}},
        {"PushButton1", "PushButton", P2(0), {620, 461, 120, 20, "--RB"}, 3, 0, "処理実行",
         {{"HelpTag", "変更内容を実際のファイルやフォルダに適用します\r実行後は元に戻せません"s}},
         {"Action"}},
        {"ListBox1", "Listbox", P2(0), {20, 194, 720, 213, "LTRB"}, 4, 11, "",
         listValues(6, "0,*,*,0,0,0,0", listHeading, 1, true, false),
         {"Change", "CellBackgroundPaint", "KeyDown", "CellClick", "ConstructContextualMenu",
          "ContextualMenuAction", "DoubleClick", "Open", "CellTextPaint"}},
        {"PushButton6", "PushButton", P2(0), {640, 147, 100, 20, "-TR-"}, 6, 0, "プレビュー",
         {{"HelpTag", "実際の処理を行わずに効果を確認できます"s}}, {"Action"}},
        {"PopupMenu5", "PopupMenu", P2(0), {125, 146, 144, 20, "LT--"}, 7, 12, "", {},
         {"Change", "Open"}},
        {"StaticText9", "Label", P2(0), {20, 147, 96, 20, "LT--"}, 8, 12, "リストフィルタ :", kRight,
         {"Open"}},
        {"EditField7", "TextField", P2(0), {281, 146, 233, 22, "LTR-"}, 9, 11, "", kHidden, {}},
        {"StaticText15", "Label", P2(0), {141, 418, 598, 14, "L-RB"}, 10, 10, "", {}, {}},
        {"ProgressBar1", "ProgressBar", Inside("StaticText15", P2(0)), {545, 418, 194, 14, "L-RB"},
         0, 0, "", {}, {}},
        {"PopupMenu6", "PopupMenu", P2(0), {59, 416, 70, 20, "L--B"}, 11, 10, "", {}, {"Open"}},
        {"Separator3", "Separator", P2(0), {20, 439, 720, 13, "L-RB"}, 12, 0, "", {}, {}},
        {"StaticText16", "Label", P2(0), {20, 418, 36, 20, "L--B"}, 13, 11, "詳細 :", {}, {}},
        {"PopupMenu8", "PopupMenu", P2(0), {23, 169, 18, 20, "LT--"}, 14, 10, "", {},
         {"Open", "Change"}},
        {"PushButton7", "PushButton", P2(0), {528, 147, 100, 20, "-TR-"}, 15, 0, "一時確定",
         {{"HelpTag", "リストの内容を一時的に確定します（実際のファイルやフォルダの処理は行いません）\r"
                      "リスト上でアクションやリストフィルタを繰り返し適用する場合に使用します"s}},
         {"Action"}},
        {"Checkbox7", "CheckBox", P2(0), {432, 172, 82, 18, "LT--"}, 17, 11, "正規表現", kHidden, {}},
        {"Checkbox6", "CheckBox", P2(0), {281, 172, 141, 18, "LT--"}, 16, 11, "大文字小文字を区別",
         kHidden, {}},
        {"Checkbox16", "CheckBox", P2(0), {123, 172, 141, 18, "LT--"}, 18, 11, "除外", kHidden,
         {"Action"}},
        {"CheckBox17", "CheckBox", P2(0), {528, 172, 212, 18, "-TR-"}, 11, 11, "選択のみプレビュー",
         kHidden, {}},
        {"Listbox3", "Listbox", P2(1), {20, 169, 350, 279, "LTRB"}, 0, 11, "",
         listValues(7, "0,70%,30%,0,0,0,0", compareHeading, 0, false, true),
         {"DropObject", "Open", "CellBackgroundPaint"}},
        {"StaticText34", "Label", P2(1), {20, 148, 60, 20, "LT--"}, 1, 0, "比較元", {}, {}},
        {"Listbox4", "Listbox", P2(1), {389, 169, 350, 279, "-TRB"}, 2, 11, "",
         listValues(7, "0,70%,30%,0,0,0,0", compareHeading, 0, false, true),
         {"DropObject", "Open", "CellBackgroundPaint"}},
        {"StaticText35", "Label", P2(1), {389, 148, 60, 20, "-TR-"}, 3, 0, "比較先", {}, {}},
        {"PushButton10", "PushButton", P2(1), {290, 144, 80, 18, "-TR-"}, 4, 10, "リスト追加...", {},
         {"Action"}},
        {"PushButton11", "PushButton", P2(1), {659, 144, 80, 18, "-TR-"}, 5, 10, "リスト追加...", {},
         {"Action"}},
        {"PushButton12", "PushButton", P2(1), {620, 461, 120, 20, "--RB"}, 6, 0, "比較実行", {},
         {"Action"}},
        {"ListBox5", "Listbox", P2(2), {20, 169, 720, 138, "LTRB"}, 25, 11, "",
         listValues(8, "50,50%,80,0,*,120,0,0", resultHeading, 1, true, false),
         {"CellBackgroundPaint", "CellClick"}},
        {"StaticText36", "Label", P2(2), {20, 143, 120, 20, "LT--"}, 26, 0, "比較結果", {}, {}},

        // ---- step 1
        {"ListBox6", "Listbox", P2(2), {20, 338, 720, 89, "L-RB"}, 27, 11, "",
         listValues(8, "0,50%,80,0,*,120,0,0", filesHeading, 1, true, false),
         {"CellBackgroundPaint", "CellClick", "Change"}},
        {"StaticText37", "Label", P2(2), {20, 316, 120, 20, "L--B"}, 28, 0, "同一ファイル", {}, {}},
        {"ProgressBar2", "ProgressBar", P2(1), {20, 464, 220, 14, "L-RB"}, 0, 0, "", {}, {}},
        {"PushButton13", "PushButton", P2(1), {196, 144, 80, 18, "-TR-"}, 7, 10, "リスト消去",
         {{"Cancel", true}}, {"Action"}},
        {"PushButton14", "PushButton", P2(1), {567, 144, 80, 18, "-TR-"}, 8, 10, "リスト消去",
         {{"Cancel", true}}, {"Action"}},
        {"PushButton15", "PushButton", P2(2), {660, 461, 80, 20, "--RB"}, 29, 0, "戻る", {},
         {"Action"}},
        {"PushButton16", "PushButton", P2(1), {488, 461, 120, 20, "--RB"}, 9, 0, "リスト消去", {},
         {"Action"}},
        {"ProgressBar3", "ProgressBar", P2(2), {20, 464, 220, 14, "L-RB"}, 0, 0, "", {}, {}},
        {"PushButton18", "PushButton", P2(2), {528, 461, 80, 20, "--RB"}, 30, 0, "削除", {},
         {"Action"}},
        {"PushButton19", "PushButton", P2(2), {436, 461, 80, 20, "--RB"}, 31, 0, "移動", {},
         {"Action"}},
        {"PushButton20", "PushButton", P2(2), {344, 461, 80, 20, "--RB"}, 32, 0, "開く", {},
         {"Action"}},
        {"PushButton21", "PushButton", P2(2), {252, 461, 80, 20, "--RB"}, 33, 0, "取り出す", {},
         {"Action"}},
        {"StaticText39", "Label", P2(2), {20, 432, 719, 20, "L-RB"}, 34, 10, "", {}, {}},
        {"StaticText40", "Label", P2(2), {653, 143, 86, 20, "-TR-"}, 35, 0, "", kRight, {}},
        {"StaticText41", "Label", P2(2), {653, 316, 86, 20, "--RB"}, 36, 0, "", kRight, {}},
        {"StaticText42", "Label", P2(1), {88, 148, 90, 20, "-TR-"}, 10, 0, "", kRight, {}},
        {"StaticText43", "Label", P2(1), {457, 148, 90, 20, "-TR-"}, 11, 0, "", kRight, {}},
        {"CheckBox21", "CheckBox", P2(1), {252, 461, 224, 20, "--RB"}, 12, 12,
         "結果に比較元のファイルを含める", kChecked, {}},
        {"CheckBox22", "CheckBox", P2(2), {161, 313, 220, 20, "L--B"}, 37, 12, "重複をなくす",
         kChecked, {}},
        {"ListBox7", "Listbox", P2(3), {20, 176, 720, 270, "LTRB"}, 0, 11, "",
         listValues(8, "0,50%,80,0,*,120,0,0", filesHeading, 1, true, false),
         {"CellBackgroundPaint", "DropObject", "Open", "KeyDown"}},
        {"PushButton22", "PushButton", P2(3), {619, 461, 120, 20, "--RB"}, 28, 0, "結合する",
         {{"Cancel", true}}, {"Action"}},
        {"ProgressBar4", "ProgressBar", P2(3), {20, 466, 220, 14, "L-RB"}, 0, 0, "", {}, {}},
        {"StaticText45", "Label", P2(3), {619, 150, 120, 20, "-TR-"}, 29, 0, "", kRight, {}},
        {"PushButton23", "PushButton", P2(3), {386, 461, 120, 20, "--RB"}, 30, 0, "リスト消去",
         {{"Cancel", true}}, {"Action"}},
        {"EditField14", "TextField", P2(3), {280, 146, 328, 22, "LTR-"}, 31, 11, "", {}, {}},
        {"StaticText47", "Label", P2(3), {20, 150, 116, 20, "LT--"}, 32, 0, "結合ファイル名 :", {}, {}},
        {"StaticText48", "Label", P2(3), {148, 464, 226, 20, "--RB"}, 33, 0, "", kRight, {}},
        {"PushButton25", "PushButton", P2(3), {148, 147, 120, 20, "LT--"}, 34, 11,
         "リストの先頭名に", {}, {"Action"}},
        {"PushButton26", "PushButton", P2(3), {518, 461, 90, 20, "--RB"}, 35, 0, "取り出す", {},
         {"Action"}},
        {"PushButton27", "PushButton", P2(0), {234, 461, 110, 20, "--RB"}, 19, 0, "ファイル取出",
         {{"Enabled", false}}, {"Action"}},

        // ---- step 2
        {"Separator2", "Separator", kOnWindow, {20, 37, 720, 13, "LTR-"}, 21, 0, "", {}, {}},
        {"CheckBox1", "CheckBox", kOnWindow, {285, 12, 102, 20, "LT--"}, 3, 12, "サブフォルダ",
         kChecked, {"Action"}},
        {"MyThread1", "MyThread", kOnWindow, {}, 0, 0, "", {}, {"Run"}},
        {"PopupMenu1", "PopupMenu", kOnWindow, {551, 10, 189, 20, "LTR-"}, 8, 12, "", {},
         {"Change", "Open"}},
        {"PagePanel1", "PagePanel", kOnWindow, {10, 49, 742, 82, "LTR-"}, 9, 0, "",
         {{"PanelCount", 13}}, {}},
        {"EditField1", "TextField", P1(1), {80, 72, 434, 22, "LTR-"}, 0, 11, "", {}, {}},
        {"StaticText3", "Label", P1(1), {23, 74, 52, 20, "LT--"}, 1, 11, "検　索 :", {}, {}},
        {"StaticText4", "Label", P1(1), {23, 106, 52, 20, "LT--"}, 2, 11, "置　換 :", {}, {}},
        {"EditField2", "TextField", P1(1), {80, 104, 434, 22, "LTR-"}, 3, 11, "", {}, {}},
        {"Checkbox4", "CheckBox", P1(1), {526, 73, 153, 20, "-TR-"}, 4, 11, "大文字小文字を区別", {},
         {}},
        {"Checkbox5", "CheckBox", P1(1), {526, 105, 83, 20, "-TR-"}, 5, 11, "正規表現", {}, {}},
        {"EditField3", "TextField", P1(2), {358, 73, 382, 22, "LTR-"}, 7, 11, "", {}, {}},
        {"PopupMenu3", "PopupMenu", P1(2), {20, 74, 256, 20, "LT--"}, 8, 11, "", {},
         {"Open", "Change"}},
        {"PopupMenu4", "PopupMenu", P1(2), {143, 104, 133, 20, "LT--"}, 9, 11, "", kHidden,
         {"Open"}},
        {"EditField4", "TextField", P1(2), {289, 104, 50, 22, "LT--"}, 10, 11, "0",
         join({kHidden, kDigits3}), {}},
        {"StaticText5", "Label", P1(2), {349, 107, 100, 20, "LT--"}, 11, 11, "文字目に追加する",
         kHidden, {}},
        {"StaticText7", "Label", P1(1), {20, 53, 719, 18, "LTR-"}, 6, 11,
         "ファイルやフォルダ名の指定した文字列を検索し置き換えます", {}, {}},
        {"StaticText8", "Label", P1(2), {20, 53, 719, 18, "LTR-"}, 12, 11,
         "ファイルやフォルダ名の指定した位置に文字列追加します", {}, {}},
        {"StaticText10", "Label", P1(2), {289, 76, 62, 20, "LT--"}, 13, 11, "追加文字 :", kRight, {}},
        {"StaticText12", "Label", P1(3), {20, 53, 719, 18, "LTR-"}, 14, 11,
         "ファイルやフォルダ名の指定した位置の文字列を削除します", {}, {}},
        {"PopupMenu7", "PopupMenu", P1(3), {20, 74, 256, 20, "LT--"}, 15, 11, "", {},
         {"Open", "Change"}},
        {"EditField5", "TextField", P1(3), {300, 75, 50, 22, "LT--"}, 17, 11, "0", kDigits3, {}},
        {"StaticText11", "Label", P1(3), {360, 78, 100, 20, "LT--"}, 18, 11, "文字を削除する", {}, {}},
        {"StaticText13", "Label", P1(3), {525, 78, 214, 20, "LT--"}, 19, 11, "文字の範囲を削除する",
         kHidden, {}},
        {"EditField6", "TextField", P1(3), {465, 75, 50, 22, "LT--"}, 20, 11, "0",
         join({kHidden, kDigits3}), {}},
        {"StaticText14", "Label", P1(4), {20, 53, 719, 18, "LTR-"}, 21, 11,
         "ファイルやフォルダ名を大文字・小文字・全角カナ・半角カナ・全角英数・半角英数（記号含）に変換します",
         {}, {}},
        {"RadioButton1", "RadioButton", P1(4), {20, 77, 120, 20, "LT--"}, 22, 12, "全て大文字に",
         {{"Value", true}}, {}},
        {"RadioButton2", "RadioButton", P1(4), {174, 77, 120, 20, "LT--"}, 23, 12, "全て小文字に", {},
         {}},
        {"RadioButton3", "RadioButton", P1(4), {527, 105, 200, 20, "LT--"}, 24, 12,
         "各単語の先頭のみ大文字に", {}, {}},
        {"Checkbox8", "CheckBox", P1(3), {20, 105, 116, 20, "LT--"}, 21, 11, protect, kChecked, {}},

        // ---- step 3
        {"RadioButton4", "RadioButton", P1(3), {300, 105, 120, 20, "LT--"}, 22, 11, "先頭から数える",
         {{"Visible", false}, {"Value", true}}, {}},
        {"RadioButton5", "RadioButton", P1(3), {426, 105, 120, 20, "LT--"}, 23, 11, "末尾から数える",
         kHidden, {}},
        {"Checkbox10", "CheckBox", P1(4), {20, 105, 116, 20, "LT--"}, 27, 11, protect, kChecked, {}},
        {"Checkbox3", "CheckBox", P1(2), {20, 105, 116, 20, "LT--"}, 14, 11, protect, kChecked, {}},
        {"EditField8", "TextField", P1(5), {244, 74, 40, 22, "LT--"}, 0, 11, "1",
         {{"Mask", "9999999999"s}}, {}},
        {"EditField9", "TextField", P1(5), {244, 104, 40, 22, "LT--"}, 1, 11, "1",
         {{"Mask", "9999"s}}, {}},
        {"StaticText17", "Label", P1(5), {173, 77, 65, 20, "LT--"}, 2, 11, "開始番号 :", kRight, {}},
        {"StaticText18", "Label", P1(5), {20, 53, 719, 18, "LTR-"}, 3, 11,
         "ファイルやフォルダ名に連番を付けます", {}, {}},
        {"StaticText19", "Label", P1(5), {179, 107, 59, 20, "LT--"}, 4, 11, "増分 :", kRight, {}},
        {"Checkbox11", "CheckBox", P1(5), {20, 105, 116, 20, "LT--"}, 27, 11, protect, kChecked, {}},
        {"UpDownArrows1", "UpDownArrows", P1(5), {293, 104, 13, 23, "LT--"}, 29, 0, "", {},
         {"Up", "Down"}},
        {"StaticText21", "Label", P1(5), {467, 77, 78, 20, "LT--"}, 31, 11, "先頭文字列 :", kRight, {}},
        {"EditField10", "TextField", P1(5), {551, 74, 189, 22, "LTR-"}, 32, 11, "", {}, {}},
        {"StaticText22", "Label", P1(5), {467, 107, 78, 20, "LT--"}, 33, 11, "末尾文字列 :", kRight, {}},
        {"EditField11", "TextField", P1(5), {551, 104, 189, 22, "LTR-"}, 34, 11, "", {}, {}},
        {"PopupMenu10", "PopupMenu", P1(5), {20, 74, 147, 20, "LT--"}, 35, 11, "", {}, {"Open"}},
        {"PopupMenu11", "PopupMenu", P1(5), {434, 105, 20, 20, "LT--"}, 36, 10, "", {},
         {"Change", "Open"}},
        {"StaticText23", "Label", P1(5), {318, 107, 49, 20, "LT--"}, 37, 11, "拡張子 :", kRight, {}},
        {"EditField12", "TextField", P1(5), {379, 104, 48, 22, "LT--"}, 38, 11, "", {}, {}},
        {"CheckBox12", "CheckBox", P1(5), {326, 75, 118, 20, "LT--"}, 39, 11, "桁揃えする", kChecked,
         {}},
        {"Checkbox13", "CheckBox", P1(1), {620, 105, 120, 20, "-TR-"}, 7, 11, protect, kChecked, {}},
        {"PopupMenu13", "PopupMenu", P1(6), {20, 74, 147, 20, "LT--"}, 0, 11, "", {},
         {"Open", "Change"}},
        {"StaticText26", "Label", P1(6), {20, 53, 719, 18, "LTR-"}, 32, 11, "拡張子の追加やを変更を行います",
         {}, {}},
        {"Checkbox14", "CheckBox", P1(6), {20, 105, 147, 20, "LT--"}, 33, 11, "元の拡張子を保護",
         kChecked, {}},
        {"PopupMenu12", "PopupMenu", P1(6), {294, 75, 20, 20, "LT--"}, 34, 10, "", {},
         {"Change", "Open"}},
        {"StaticText24", "Label", P1(6), {179, 77, 49, 20, "LT--"}, 35, 11, "拡張子 :", kRight, {}},
        {"EditField13", "TextField", P1(6), {240, 74, 48, 22, "LT--"}, 36, 11, "", {}, {}},
        {"StaticText25", "Label", P1(7), {20, 53, 719, 18, "LTR-"}, 0, 11,
         "ファイル内容を調べて最適な拡張子を付けます", {}, {}},
        {"Checkbox15", "CheckBox", P1(7), {20, 75, 159, 20, "LT--"}, 27, 11, "元の拡張子を保護", {},
         {}},
        {"StaticText27", "Label", P1(8), {20, 53, 719, 18, "LTR-"}, 0, 11,
         "ファイルやフォルダを移動します", {}, {}},

        // ---- step 4
        {"PushButton8", "PushButton", P1(8), {20, 103, 116, 20, "LT--"}, 2, 11, "移動先選択...", {},
         {"Action"}},
        {"StaticText29", "Label", P1(8), {148, 105, 591, 20, "LTR-"}, 3, 11, "移動先 :",
         {{"Multiline", true}}, {}},
        {"StaticText28", "Label", P1(9), {20, 53, 719, 18, "LTR-"}, 0, 11,
         "ファイルやフォルダを複製（コピー）します", {}, {}},
        {"PushButton9", "PushButton", P1(9), {20, 73, 116, 20, "LT--"}, 1, 11, "複製先選択...", {},
         {"Action"}},
        {"StaticText30", "Label", P1(9), {148, 79, 591, 46, "LTR-"}, 2, 11, "複製先 :",
         {{"Multiline", true}}, {}},
        {"StaticText31", "Label", P1(10), {20, 53, 719, 18, "LTR-"}, 0, 11,
         "ファイルやフォルダを削除します", {}, {}},
        {"RadioButton6", "RadioButton", P1(4), {349, 77, 150, 20, "LT--"}, 28, 12,
         "半角カナを全角カナに", {}, {}},
        {"RadioButton7", "RadioButton", P1(4), {527, 77, 150, 20, "LT--"}, 29, 12,
         "全角カナを半角カナに", {}, {}},
        {"StaticText32", "Label", P1(11), {20, 53, 719, 18, "LTR-"}, 0, 11,
         "ファイルを比較して同一ファイルを調べます", {}, {}},
        {"Checkbox19", "CheckBox", P1(11), {161, 89, 150, 20, "LT--"}, 2, 12, "ファイルサイズ", {}, {}},
        {"StaticText33", "Label", P1(11), {20, 73, 96, 20, "LT--"}, 3, 11, "比較方法", {}, {}},
        {"Checkbox20", "CheckBox", P1(11), {323, 89, 141, 20, "LT--"}, 4, 12, "バイナリ（データ）", {},
         {"Action"}},
        {"Popupmenu14", "PopupMenu", P1(11), {476, 89, 191, 20, "LT--"}, 5, 12, "",
         {{"Enabled", false}, {"InitialValue", "速度重視（高速）\r精度重視（低速）"s}}, {}},
        {"Checkbox18", "CheckBox", P1(11), {34, 89, 115, 20, "LT--"}, 1, 12, "ファイル名", {}, {}},
        {"RadioButton8", "RadioButton", P1(4), {174, 105, 170, 20, "LT--"}, 30, 12,
         "半角英数を全角英数に", {}, {}},
        {"RadioButton9", "RadioButton", P1(4), {349, 105, 170, 20, "LT--"}, 31, 12,
         "全角英数を半角英数に", {}, {}},
        {"StaticText38", "Label", P1(0), {20, 53, 719, 18, "LTR-"}, 0, 11,
         "「アクション選択」から実行したいアクションを選んでください", {}, {}},
        {"StaticText44", "Label", P1(12), {20, 53, 719, 18, "LTR-"}, 0, 11,
         "ファイルを結合します（登録ファイルリストの上から順番に結合します）", {}, {}},
        {"StaticText46", "Label", P1(12), {148, 79, 591, 46, "LTR-"}, 1, 11, "結合先 :",
         {{"Multiline", true}}, {}},
        {"PushButton24", "PushButton", P1(12), {20, 73, 116, 20, "LT--"}, 2, 11, "結合先選択...", {},
         {"Action"}},
        {"PopupMenu15", "PopupMenu", P1(8), {20, 73, 249, 20, "LT--"}, 4, 12, "", {},
         {"Open", "Change"}},
        {"PopupMenu16", "PopupMenu", P1(8), {285, 73, 229, 20, "LT--"}, 5, 12, "", {}, {"Open"}},
        {"PushButton4", "PushButton", kOnWindow, {20, 10, 100, 21, "LT--"}, 10, 0, "リスト登録...", {},
         {"Action"}},
        {"CheckBox2", "CheckBox", kOnWindow, {825, 137, 116, 20, "-TR-"}, 11, 11, "拡張子推測",
         kHidden, {}},
        {"PopupMenu2", "PopupMenu", kOnWindow, {128, 10, 150, 20, "LT--"}, 15, 12, "", {}, {"Open"}},
        {"PushButton5", "PushButton", kOnWindow, {825, 37, 100, 20, "-TR-"}, 17, 0, "フィルタ実行",
         {{"Enabled", false}, {"Visible", false}}, {}},
        {"Separator1", "Separator", kOnWindow, {20, 131, 720, 13, "LTR-"}, 18, 0, "", {}, {}},
        {"StaticText6", "Label", kOnWindow, {447, 12, 100, 18, "LT--"}, 22, 12, "アクション選択 :",
         kRight, {"Open"}},
        {"ListBox2", "Listbox", kOnWindow, {779, 253, 255, 247, "-TR-"}, 25, 11, "",
         join({kHidden, listValues(6, "*,*,*,*,*,*,*", listHeading, 1, true, false)}),
         {"Change", "CellBackgroundPaint", "KeyDown"}},
        {"StaticText1", "Label", kOnWindow, {20, 542, 420, 24, "L-RB"}, 26, 10, "",
         {{"Multiline", true}}, {}},

        // ---- step 5
        {"Checkbox9", "CheckBox", kOnWindow, {825, 105, 116, 20, "LT--"}, 27, 11, protect, kHidden,
         {}},
        {"MyThread2", "MyThread", kOnWindow, {}, 0, 0, "", {}, {"Run"}},
        {"MyThread3", "MyThread", kOnWindow, {}, 0, 0, "", {}, {"Run"}},
        {"MyThread4", "MyThread", kOnWindow, {}, 0, 0, "", {}, {"Run"}},
        {"PushButton17", "PushButton", kOnWindow, {620, 554, 120, 20, "--RB"}, 28, 0, "キャンセル",
         {{"Cancel", true}}, {"Action"}},
        {"MyThread5", "MyThread", kOnWindow, {}, 0, 0, "", {}, {"Run"}},
        {"FileJointThread1", "FileJointThread", kOnWindow, {}, 0, 0, "", {},
         {"BindingComplete", "BindingProgress", "BindingStart"}},
        {"PopupMenu17", "PopupMenu", kOnWindow, {386, 10, 56, 20, "LT--"}, 29, 12, "",
         {{"InitialValue", depthRows}, {"HelpTag", "Limit of the directory"s}}, {}},
    };
}

// Builds every row once, in table order; Window1Members keeps the result for the life of the
// program.
std::vector<MemberDesign> buildWindow1Members() {
    const std::vector<Row> rows = window1Rows();
    std::vector<MemberDesign> members;
    members.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Row 29 (StaticText36) is in step 0 and row 30 (ListBox6) starts step 1.
        MemberDesign m = build(rows[i], static_cast<int>(i / 30));
        // The two comparison input lists carry no scroll offset in their records.
        if (m.name == "Listbox3" || m.name == "Listbox4")
            std::erase_if(m.record, [](const PropertyEntry &e) {
                // The entry is removed after the overrides were applied, so these two records end
                // up one entry shorter than the other lists' records.
                return std::string_view(e.name) == "_ScrollOffset";
            });
        members.push_back(std::move(m));
    }
    return members;
}

// The full record of a window, in fixed order. Maximum size is always 32000 by 32000 and the back
// colour always white; HasBackColor decides whether that colour is used.
PropertyRecord windowRecord(std::int32_t width, std::int32_t height, std::int32_t minWidth,
                            std::int32_t minHeight, std::int32_t frame, bool hasBackColor,
                            std::string title, bool liveResize, bool maximizeButton) {
    return {{"Placement", 0},
            {"Width", width},
            {"Height", height},
            {"MinWidth", minWidth},
            {"MinHeight", minHeight},
            {"MaxWidth", 32000},
            {"MaxHeight", 32000},
            {"Frame", frame},
            {"Composite", false},
            {"HasBackColor", hasBackColor},
            {"BackColor", kWhite},
            {"Title", std::move(title)},
            {"Visible", true},
            {"FullScreen", false},
            {"MenuBarVisible", true},
            {"CloseButton", true},
            {"Resizeable", true},
            {"LiveResize", liveResize},
            {"MaximizeButton", maximizeButton},
            {"MinimizeButton", true},
            {"MacProcID", 0}};
}

// The About window's members: one canvas, three labels inside it, and a contextual menu.
std::vector<MemberDesign> buildAboutMembers() {
    // Right-aligned grey text; each label joins this with its own font and style overrides.
    const Overrides grey = {{"TextAlign", 2}, {"TextColor", kGrey}};
    const std::vector<Row> rows = {
        {"Canvas1", "Canvas", kOnWindow, {0, 0, 400, 155, "LT--"}, 0, 0, "", {}, {}},
        {"StaticText1", "Label", Inside("Canvas1", kOnWindow), {308, 57, 72, 15, "LT--"}, 0, 12,
         "Ver. 1.1 ",
         join({grey, {{"TextFont", "Helvetica"s}, {"Bold", true}, {"Italic", true}}}), {}},
        {"StaticText2", "Label", Inside("Canvas1", kOnWindow), {216, 74, 166, 12, "LT--"}, 1, 9,
         "Copyright (C) Vandry Tools",
         join({grey, {{"TextFont", "Osaka"s}, {"Italic", true}}}), {}},
        {"StaticText4", "Label", Inside("Canvas1", kOnWindow), {264, 86, 118, 11, "LT--"}, 2, 9,
         "All rights reserved.",
         join({grey, {{"TextFont", "Osaka"s}, {"Italic", true}}}), {}},
    };
    std::vector<MemberDesign> members;
    // All About members are built in step 0.
    for (const Row &row : rows) members.push_back(build(row, 0));

    // Built by hand because kindRecord has no layout for this class and would throw; the record
    // has four entries, no geometry, and the menu has no container or page set.
    MemberDesign menu;
    menu.name = "ContextualMenu1";
    menu.className = "ContextualMenu";
    menu.record = {{"Name", "ContextualMenu1"s},
                   {"Index", kNoIndex},
                   {"UseMacCMM", false},
                   {"TabPanelIndex", 0}};
    menu.events = {"Action"};
    members.push_back(std::move(menu));
    return members;
}

} // namespace

// Built on the first call and kept: the main window is 760 by 500, can shrink to 760 by 350,
// resizes live, and has no maximize button.
const PropertyRecord &Window1Record() {
    static const PropertyRecord record =
        windowRecord(760, 500, 760, 350, 0, false, "Vandry Tools", true, false);
    return record;
}

// Building runs on the first call, so a bad row throws there; later calls return the same vector.
const std::vector<MemberDesign> &Window1Members() {
    static const std::vector<MemberDesign> members = buildWindow1Members();
    return members;
}

// Returns a pointer into the static table, valid for the rest of the program, or null when no
// member matches; names match regardless of case, so "listbox1" finds ListBox1.
const MemberDesign *FindWindow1Member(std::string_view name) {
    for (const auto &m : Window1Members())
        if (equalsNoCase(m.name, name)) return &m;
    return nullptr;
}

// 400 by 155, can shrink to 64 by 64, uses its back colour, has no live resize and has a maximize
// button.
const PropertyRecord &AboutWindowRecord() {
    static const PropertyRecord record =
        windowRecord(400, 155, 64, 64, 2, true, "Quenlis", false, true);
    return record;
}

// Built once on the first call, like the main window's table.
const std::vector<MemberDesign> &AboutWindowMembers() {
    static const std::vector<MemberDesign> members = buildAboutMembers();
    return members;
}

// Case-insensitive like findEntry, and returns the first match or null. The pointer stays valid as
// long as the record does, which for the static records above is the rest of the program.
const PropertyValue *FindDesignValue(const PropertyRecord &record, std::string_view name) {
    for (const auto &e : record)
        if (equalsNoCase(e.name, name)) return &e.value;
    return nullptr;
}

} // namespace vt

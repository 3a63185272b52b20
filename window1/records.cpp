/*
 * Builds the design records of the main window and the about window from tables of rows, one row
 * per control or worker. Each row becomes a MemberDesign whose property record starts from its
 * class's default entries and then takes the row's overrides. The Where and Geo helpers fill a
 * record's placement entries. build checks that every override names an existing entry holding the
 * same value type, and throws otherwise. The tables are built on the first call to the accessors
 * at the end and kept for the program's life; every lookup by name ignores case.
 */
#include "window1/records.h"

#include <cctype>
#include <stdexcept>

namespace vt {

namespace {

using namespace std::string_literals;
using Overrides = std::vector<PropertyEntry>;

// Colours as red, green and blue components: black and white for the text and field defaults, grey
// for the about window's labels.
constexpr Color kBlack{0, 0, 0};
constexpr Color kWhite{255, 255, 255};
constexpr Color kGrey{102, 102, 102};

// True only when both strings have the same length and each byte pair matches after std::tolower;
// bytes pass through unsigned char so values above 127 never reach tolower as negatives.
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
    // Copied into the record's InitialParent; empty for a control placed on the window itself.
    const char *parent;
    // Written as the record's TabPanelIndex: one more than the zero-based page, and 0 on the
    // window.
    std::int32_t tabPanelIndex;
    // The panel name and zero-based page are copied into the MemberDesign; -1 marks a control on
    // no page.
    const char *panel;
    int page;
};
// A control directly on the window: no parent, no panel, TabPanelIndex 0 and page -1.
constexpr Where kOnWindow{"", 0, "", -1};
// A page of PagePanel1 counted from 0: P1(3) gives parent and panel PagePanel1, page 3 and
// TabPanelIndex 4.
constexpr Where P1(int page) { return {"PagePanel1", page + 1, "PagePanel1", page}; }
// The same for PagePanel2: P2(0) is page 0 with TabPanelIndex 1.
constexpr Where P2(int page) { return {"PagePanel2", page + 1, "PagePanel2", page}; }
// Inside another control: keeps the TabPanelIndex of the container's page.
constexpr Where Inside(const char *control, Where of) {
    // Inside("StaticText15", P2(0)) gives parent StaticText15 but panel PagePanel2, page 0 and
    // TabPanelIndex 1.
    return {control, of.tabPanelIndex, of.panel, of.page};
}

// Position, size and the four lock flags, written "LTRB" with '-' for a free side.
struct Geo {
    // In window pixels; the default is a zero rectangle at the origin, which worker rows keep.
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    // head reads exactly four characters, so every string needs at least four. "L--B" locks left
    // and bottom only; any character other than the expected letter at a position, such as '-',
    // leaves that side free.
    const char *locks = "----";
};

// One row of a design table. Rows name their fields; a field left out keeps
// the default below.
struct Row {
    // Rows are written with designated initializers, so the fields a row gives must follow this
    // declaration order. name and cls point at literals.
    const char *name;
    const char *cls;
    // Never read for worker rows: build returns before it.
    Where where;
    Geo geo = {};                          // none for workers
    std::int32_t tab = 0;                  // TabIndex (unused by progress bars and workers)
    int size = 0;                          // text size set in code, 0 = none
    std::string text = {};                 // Caption or Text, by class
    // Applied in order after the kind's defaults, so a later entry of the same name wins; a worker
    // row's overrides are never applied.
    Overrides over = {};                   // values that differ from the kind's
    std::vector<const char *> events = {}; // handled events, in binding order
};

// Concatenates override lists in the order given, keeping duplicates. Since build applies them in
// order, the last value of a repeated name is the one kept.
Overrides join(std::initializer_list<Overrides> parts) {
    Overrides out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The per-list values of the list tables.
Overrides listValues(std::int32_t columns, std::string widths, std::string headings,
                     std::int32_t selection, bool drag, bool focusRing) {
    // Each name here must exist in the Listbox kind record with the same value type, or build
    // throws. The single drag flag switches the horizontal scroll bar, dragging, drag reorder and
    // resizable columns together.
    return {{"ColumnCount", columns},       {"ColumnWidths", std::move(widths)},
            {"UseFocusRing", focusRing},    {"InitialValue", std::move(headings)},
            {"ScrollbarHorizontal", drag},  {"EnableDrag", drag},
            {"EnableDragReorder", drag},    {"SelectionType", selection},
            {"ColumnsResizable", drag}};
}

// The eleven entries that open every control record, in this order: the name, an Index of
// kNoIndex, the rectangle, the four locks and the page's TabPanelIndex.
void head(PropertyRecord &r, const char *name, const Where &w, const Geo &g) {
    r.push_back({"Name", std::string(name)});
    r.push_back({"Index", kNoIndex});
    r.push_back({"Left", g.left});
    r.push_back({"Top", g.top});
    r.push_back({"Width", g.width});
    r.push_back({"Height", g.height});
    // Each flag is true only for its own letter in its own position, so "LT--" sets LockLeft and
    // LockTop and nothing else.
    r.push_back({"LockLeft", g.locks[0] == 'L'});
    r.push_back({"LockTop", g.locks[1] == 'T'});
    r.push_back({"LockRight", g.locks[2] == 'R'});
    r.push_back({"LockBottom", g.locks[3] == 'B'});
    // TabPanelIndex comes from the Where; the row's tab goes separately into TabIndex, in
    // kindRecord.
    r.push_back({"TabPanelIndex", w.tabPanelIndex});
}

// Font entries for the kinds that show text, all plain; the size is kept apart in MemberDesign's
// textSize, and the about window's labels override face, Bold and Italic.
void font(PropertyRecord &r) {
    r.push_back({"TextFont", "System"s});
    r.push_back({"Bold", false});
    r.push_back({"Italic", false});
    r.push_back({"Underline", false});
}

// Two empty data-binding entries carried by labels, check boxes, popups, text fields and lists;
// push buttons and radio buttons have none.
void dataBinding(PropertyRecord &r) {
    r.push_back({"DataSource", ""s});
    r.push_back({"DataField", ""s});
}

// The record of one control with the common values of its kind, in the
// class's property order.
PropertyRecord kindRecord(const Row &row) {
    // Copied into std::string so the class tests below compare text rather than pointers, and so
    // the parent enters the record as a string value.
    const std::string cls = row.cls;
    const std::string parent = row.where.parent;
    PropertyRecord r;
    head(r, row.name, row.where, row.geo);
    // Each branch appends its class's entries after head in that class's order, with TabIndex from
    // the row where the class has one. InitialParent comes last, except for separators and up-down
    // arrows, where it is third.
    if (cls == "PagePanel") {
        // PanelCount defaults to 1; the two panel rows override it with their page counts, 4 and
        // 13.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"PanelCount", 1}, {"Value", 0},
                           {"Visible", true}, {"HelpTag", ""s}, {"AutoDeactivate", true},
                           {"Enabled", true}, {"InitialParent", parent}});
    } else if (cls == "Label") {
        // The row's text becomes the label's Text; kRight rows override TextAlign, an entry only
        // this kind has.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"Text", row.text}, {"TextAlign", 0},
                           {"TextColor", kBlack}, {"Multiline", false}, {"Enabled", true},
                           {"Visible", true}, {"Selectable", false}, {"Transparent", false},
                           {"HelpTag", ""s}, {"AutoDeactivate", true}});
        font(r);
        dataBinding(r);
        r.push_back({"InitialParent", parent});
    } else if (cls == "PushButton") {
        // A push button's row text is its Caption; rows marked as cancel override Cancel.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"Caption", row.text},
                           {"Default", false}, {"Cancel", false}, {"Enabled", true},
                           {"Visible", true}, {"HelpTag", ""s}, {"AutoDeactivate", true},
                           {"ButtonStyle", 0}});
        font(r);
        r.push_back({"InitialParent", parent});
    } else if (cls == "CheckBox") {
        // State and Value follow the font entries. kChecked overrides both, which only works on
        // this kind, since radio buttons have Value but no State.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"Caption", row.text},
                           {"Enabled", true}, {"Visible", true}, {"HelpTag", ""s},
                           {"AutoDeactivate", true}});
        font(r);
        r.insert(r.end(), {{"State", 0}, {"Value", false}});
        dataBinding(r);
        r.push_back({"InitialParent", parent});
    } else if (cls == "RadioButton") {
        // Radio buttons carry Value but neither State nor data-binding entries.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"Caption", row.text},
                           {"Enabled", true}, {"Visible", true}, {"HelpTag", ""s},
                           {"AutoDeactivate", true}});
        font(r);
        r.insert(r.end(), {{"Value", false}, {"InitialParent", parent}});
    } else if (cls == "PopupMenu") {
        // A popup's items start empty; rows that need items override InitialValue, and ListIndex
        // starts at the first item.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"Enabled", true},
                           {"InitialValue", ""s}, {"ListIndex", 0}, {"Visible", true},
                           {"HelpTag", ""s}, {"AutoDeactivate", true}});
        font(r);
        dataBinding(r);
        r.push_back({"InitialParent", parent});
    } else if (cls == "TextField") {
        // The row's text becomes the field's initial Text, placed after the font entries. kDigits3
        // overrides Mask, LimitText and Alignment, which are all entries of this kind.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"Border", true},
                           {"Password", false}, {"UseFocusRing", true}, {"TextColor", kBlack},
                           {"BackColor", kWhite}, {"Enabled", true}, {"Format", ""s},
                           {"Visible", true}, {"HelpTag", ""s}, {"AutoDeactivate", true}});
        font(r);
        r.insert(r.end(), {{"CueText", ""s}, {"Text", row.text}, {"Mask", ""s},
                           {"ReadOnly", false}, {"LimitText", 0}, {"AcceptTabs", false},
                           {"Alignment", 0}, {"AutomaticallyCheckSpelling", false}});
        dataBinding(r);
        r.push_back({"InitialParent", parent});
    } else if (cls == "Listbox") {
        // ColumnCount, ColumnWidths, UseFocusRing, InitialValue and the drag flags are only
        // defaults here; every list row in the tables overrides them through listValues.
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
        // Progress bars start hidden and with Maximum 0. They have no TabIndex entry, so a row's
        // tab is never read for them.
        r.insert(r.end(), {{"Visible", false}, {"HelpTag", ""s}, {"AutoDeactivate", true},
                           {"Enabled", true}, {"Value", 0}, {"Maximum", 0},
                           {"InitialParent", parent}});
    } else if (cls == "Separator") {
        // Separators and up-down arrows take TabIndex and TabStop, then InitialParent, then the
        // shared visibility entries.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"InitialParent", parent},
                           {"Visible", true}, {"HelpTag", ""s}, {"AutoDeactivate", true},
                           {"Enabled", true}});
    } else if (cls == "UpDownArrows") {
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"InitialParent", parent},
                           {"Visible", true}, {"HelpTag", ""s}, {"AutoDeactivate", true},
                           {"Enabled", true}, {"AcceptFocus", false}});
    } else if (cls == "Canvas") {
        // A canvas is a plain drawing surface that takes no focus and erases its background; the
        // about window's canvas is its only use.
        r.insert(r.end(), {{"TabIndex", row.tab}, {"TabStop", true}, {"Visible", true},
                           {"HelpTag", ""s}, {"AutoDeactivate", true}, {"Enabled", true},
                           {"UseFocusRing", true}, {"AcceptFocus", false}, {"AcceptTabs", false},
                           {"DoubleBuffer", false}, {"EraseBackground", true},
                           {"InitialParent", parent}});
    } else {
        // Any class without a branch throws. Because the tables are built at first use, the throw
        // surfaces from the first accessor call.
        throw std::logic_error("no design record layout for class " + cls);
    }
    return r;
}

// Workers get a fixed record with no placement entries: a MyThread gets p_SelectCheck, and the
// other worker kind gets p_Stop.
PropertyRecord workerRecord(const std::string &cls) {
    if (cls == "MyThread") return {{"Priority", 5}, {"StackSize", 0}, {"p_SelectCheck", false}};
    return {{"Priority", 5}, {"StackSize", 0}, {"p_Stop", false}};
}

// Rows of these two classes skip the control record, the Where and the overrides.
bool isWorker(const std::string &cls) { return cls == "MyThread" || cls == "FileJointThread"; }

// Decides setsTextUnit; panel, separator, arrow, canvas, progress bar and worker rows get false.
bool showsText(const std::string &cls) {
    return cls == "Label" || cls == "PushButton" || cls == "CheckBox" || cls == "RadioButton" ||
           cls == "PopupMenu" || cls == "TextField" || cls == "Listbox";
}

// Returns the first entry whose name matches ignoring case, or null when none does.
PropertyEntry *findEntry(PropertyRecord &r, std::string_view name) {
    for (auto &e : r)
        if (equalsNoCase(e.name, name)) return &e;
    return nullptr;
}

// Turns a row into a member: name, class, text size, creation step and events are copied for every
// row, then a control gets its placement and record.
MemberDesign build(const Row &row, int step) {
    MemberDesign m;
    m.name = row.name;
    m.className = row.cls;
    m.textSize = row.size;
    m.setsTextUnit = showsText(m.className);
    // The step comes from the caller: the main window's row index divided by 30, and 0 for every
    // about window row.
    m.createStep = step;
    for (const char *e : row.events) m.events.emplace_back(e);
    // A worker returns here, so its container, panel and page keep MemberDesign's defaults.
    if (isWorker(m.className)) {
        m.record = workerRecord(m.className);
        return m;
    }
    m.container = row.where.parent;
    m.panel = row.where.panel;
    m.page = row.where.page;
    // Built from the row's Where and Geo, so every control record opens with its placement
    // entries.
    m.record = kindRecord(row);
    // Each override must name an entry of the kind record, matched ignoring case, that holds the
    // same variant alternative. For example, ColumnCount given as a bool, or TextAlign on a push
    // button, throws with the override's name and the row's name.
    for (const auto &o : row.over) {
        PropertyEntry *e = findEntry(m.record, o.name);
        if (!e || e->value.index() != o.value.index())
            throw std::logic_error(std::string("bad design value ") + o.name + " for " + row.name);
        // Only the value changes; the entry keeps the kind record's position and spelling.
        e->value = o.value;
    }
    return m;
}

// The main window's members, in creation order (thirty per creation step).
std::vector<Row> window1Rows() {
    // Headings are tab-separated, one per column, and go to listValues as the list's InitialValue.
    const std::string listHeading = " \tファイル名\t変更後ファイル名\tパス\tデータ\t変更日\t";
    const std::string compareHeading = " \tファイル名\tサイズ\tパス\tデータ\t変更日";
    const std::string resultHeading = "一致数 \tファイル名\tサイズ\tパス\tデータ\t変更日\t";
    const std::string filesHeading = "\tファイル名\tサイズ\tパス\tデータ\t変更日\t";
    const std::string protect = "拡張子を保護";
    // Values that differ from the kind's on many rows.
    const Overrides kChecked = {{"State", 1}, {"Value", true}};
    const Overrides kHidden = {{"Visible", false}};
    // TextAlign 2; exists only in Label records.
    const Overrides kRight = {{"TextAlign", 2}};
    // Text field entries: a three-digit mask, at most three characters, alignment 1.
    const Overrides kDigits3 = {{"Mask", "999"s}, {"LimitText", 3}, {"Alignment", 1}};

    // Popup items are separated by carriage returns: "*" first, then 1 to 50, 51 items in all.
    // Item i therefore shows the number i, and item 0 shows the star.
    std::string depthRows = "*";
    for (int i = 1; i <= 50; ++i) depthRows += "\r" + std::to_string(i);

    // Row order is creation order and fixes each row's step, so inserting or removing a row moves
    // later rows across step boundaries. The step markers below only show where each thirty rows
    // end. Text overrides carry the s suffix so they hold std::string, as the kind records' text
    // entries do.
    return {
        // ---- step 0
        {.name = "PagePanel2", .cls = "PagePanel", .where = kOnWindow, .geo = {10, 143, 742, 372, "LTRB"},
         .tab = 24, .over = {{"PanelCount", 4}}},
        {.name = "StaticText2", .cls = "Label", .where = P2(0), .geo = {20, 462, 135, 20, "L--B"}},
        {.name = "PushButton2", .cls = "PushButton", .where = P2(0), .geo = {377, 461, 100, 20, "--RB"},
         .tab = 1, .text = "リスト消去", .events = {"Action"}},
        {.name = "PushButton3", .cls = "PushButton", .where = P2(0), .geo = {489, 461, 120, 20, "--RB"},
         .tab = 2, .text = "選択のみ実行", .over = {{"HelpTag", "リストの選択した項目のみ処理実行します\r実行後は元に戻せません"s}},
         .events = {"Action"}},
        {.name = "PushButton1", .cls = "PushButton", .where = P2(0), .geo = {620, 461, 120, 20, "--RB"},
         .tab = 3, .text = "処理実行", .over = {{"HelpTag", "変更内容を実際のファイルやフォルダに適用します\r実行後は元に戻せません"s}},
         .events = {"Action"}},
        {.name = "ListBox1", .cls = "Listbox", .where = P2(0), .geo = {20, 194, 720, 213, "LTRB"}, .tab = 4,
         .size = 11, .over = listValues(6, "0,*,*,0,0,0,0", listHeading, 1, true, false),
         .events = {"Change", "CellBackgroundPaint", "KeyDown", "CellClick", "ConstructContextualMenu",
                    "ContextualMenuAction", "DoubleClick", "Open", "CellTextPaint"}},
        {.name = "PushButton6", .cls = "PushButton", .where = P2(0), .geo = {640, 147, 100, 20, "-TR-"},
         .tab = 6, .text = "プレビュー", .over = {{"HelpTag", "実際の処理を行わずに効果を確認できます"s}}, .events = {"Action"}},
        {.name = "PopupMenu5", .cls = "PopupMenu", .where = P2(0), .geo = {125, 146, 144, 20, "LT--"},
         .tab = 7, .size = 12, .events = {"Change", "Open"}},
        {.name = "StaticText9", .cls = "Label", .where = P2(0), .geo = {20, 147, 96, 20, "LT--"}, .tab = 8,
         .size = 12, .text = "リストフィルタ :", .over = kRight, .events = {"Open"}},
        {.name = "EditField7", .cls = "TextField", .where = P2(0), .geo = {281, 146, 233, 22, "LTR-"},
         .tab = 9, .size = 11, .over = kHidden},
        {.name = "StaticText15", .cls = "Label", .where = P2(0), .geo = {141, 418, 598, 14, "L-RB"},
         .tab = 10, .size = 10},
        {.name = "ProgressBar1", .cls = "ProgressBar", .where = Inside("StaticText15", P2(0)),
         .geo = {545, 418, 194, 14, "L-RB"}},
        {.name = "PopupMenu6", .cls = "PopupMenu", .where = P2(0), .geo = {59, 416, 70, 20, "L--B"},
         .tab = 11, .size = 10, .events = {"Open"}},
        {.name = "Separator3", .cls = "Separator", .where = P2(0), .geo = {20, 439, 720, 13, "L-RB"},
         .tab = 12},
        {.name = "StaticText16", .cls = "Label", .where = P2(0), .geo = {20, 418, 36, 20, "L--B"}, .tab = 13,
         .size = 11, .text = "詳細 :"},
        {.name = "PopupMenu8", .cls = "PopupMenu", .where = P2(0), .geo = {23, 169, 18, 20, "LT--"},
         .tab = 14, .size = 10, .events = {"Open", "Change"}},
        {.name = "PushButton7", .cls = "PushButton", .where = P2(0), .geo = {528, 147, 100, 20, "-TR-"},
         .tab = 15, .text = "一時確定",
         .over = {{"HelpTag", "リストの内容を一時的に確定します（実際のファイルやフォルダの処理は行いません）\r"
                              "リスト上でアクションやリストフィルタを繰り返し適用する場合に使用します"s}},
         .events = {"Action"}},
        {.name = "Checkbox7", .cls = "CheckBox", .where = P2(0), .geo = {432, 172, 82, 18, "LT--"}, .tab = 17,
         .size = 11, .text = "正規表現", .over = kHidden},
        {.name = "Checkbox6", .cls = "CheckBox", .where = P2(0), .geo = {281, 172, 141, 18, "LT--"},
         .tab = 16, .size = 11, .text = "大文字小文字を区別", .over = kHidden},
        {.name = "Checkbox16", .cls = "CheckBox", .where = P2(0), .geo = {123, 172, 141, 18, "LT--"},
         .tab = 18, .size = 11, .text = "除外", .over = kHidden, .events = {"Action"}},
        {.name = "CheckBox17", .cls = "CheckBox", .where = P2(0), .geo = {528, 172, 212, 18, "-TR-"},
         .tab = 11, .size = 11, .text = "選択のみプレビュー", .over = kHidden},
        {.name = "Listbox3", .cls = "Listbox", .where = P2(1), .geo = {20, 169, 350, 279, "LTRB"}, .size = 11,
         .over = listValues(7, "0,70%,30%,0,0,0,0", compareHeading, 0, false, true),
         .events = {"DropObject", "Open", "CellBackgroundPaint"}},
        {.name = "StaticText34", .cls = "Label", .where = P2(1), .geo = {20, 148, 60, 20, "LT--"}, .tab = 1,
         .text = "比較元"},
        {.name = "Listbox4", .cls = "Listbox", .where = P2(1), .geo = {389, 169, 350, 279, "-TRB"}, .tab = 2,
         .size = 11, .over = listValues(7, "0,70%,30%,0,0,0,0", compareHeading, 0, false, true),
         .events = {"DropObject", "Open", "CellBackgroundPaint"}},
        {.name = "StaticText35", .cls = "Label", .where = P2(1), .geo = {389, 148, 60, 20, "-TR-"}, .tab = 3,
         .text = "比較先"},
        {.name = "PushButton10", .cls = "PushButton", .where = P2(1), .geo = {290, 144, 80, 18, "-TR-"},
         .tab = 4, .size = 10, .text = "リスト追加...", .events = {"Action"}},
        {.name = "PushButton11", .cls = "PushButton", .where = P2(1), .geo = {659, 144, 80, 18, "-TR-"},
         .tab = 5, .size = 10, .text = "リスト追加...", .events = {"Action"}},
        {.name = "PushButton12", .cls = "PushButton", .where = P2(1), .geo = {620, 461, 120, 20, "--RB"},
         .tab = 6, .text = "比較実行", .events = {"Action"}},
        {.name = "ListBox5", .cls = "Listbox", .where = P2(2), .geo = {20, 169, 720, 138, "LTRB"}, .tab = 25,
         .size = 11, .over = listValues(8, "50,50%,80,0,*,120,0,0", resultHeading, 1, true, false),
         .events = {"CellBackgroundPaint", "CellClick"}},
        {.name = "StaticText36", .cls = "Label", .where = P2(2), .geo = {20, 143, 120, 20, "LT--"}, .tab = 26,
         .text = "比較結果"},

        // ---- step 1
        {.name = "ListBox6", .cls = "Listbox", .where = P2(2), .geo = {20, 338, 720, 89, "L-RB"}, .tab = 27,
         .size = 11, .over = listValues(8, "0,50%,80,0,*,120,0,0", filesHeading, 1, true, false),
         .events = {"CellBackgroundPaint", "CellClick", "Change"}},
        {.name = "StaticText37", .cls = "Label", .where = P2(2), .geo = {20, 316, 120, 20, "L--B"}, .tab = 28,
         .text = "同一ファイル"},
        {.name = "ProgressBar2", .cls = "ProgressBar", .where = P2(1), .geo = {20, 464, 220, 14, "L-RB"}},
        {.name = "PushButton13", .cls = "PushButton", .where = P2(1), .geo = {196, 144, 80, 18, "-TR-"},
         .tab = 7, .size = 10, .text = "リスト消去", .over = {{"Cancel", true}}, .events = {"Action"}},
        {.name = "PushButton14", .cls = "PushButton", .where = P2(1), .geo = {567, 144, 80, 18, "-TR-"},
         .tab = 8, .size = 10, .text = "リスト消去", .over = {{"Cancel", true}}, .events = {"Action"}},
        {.name = "PushButton15", .cls = "PushButton", .where = P2(2), .geo = {660, 461, 80, 20, "--RB"},
         .tab = 29, .text = "戻る", .events = {"Action"}},
        {.name = "PushButton16", .cls = "PushButton", .where = P2(1), .geo = {488, 461, 120, 20, "--RB"},
         .tab = 9, .text = "リスト消去", .events = {"Action"}},
        {.name = "ProgressBar3", .cls = "ProgressBar", .where = P2(2), .geo = {20, 464, 220, 14, "L-RB"}},
        {.name = "PushButton18", .cls = "PushButton", .where = P2(2), .geo = {528, 461, 80, 20, "--RB"},
         .tab = 30, .text = "削除", .events = {"Action"}},
        {.name = "PushButton19", .cls = "PushButton", .where = P2(2), .geo = {436, 461, 80, 20, "--RB"},
         .tab = 31, .text = "移動", .events = {"Action"}},
        {.name = "PushButton20", .cls = "PushButton", .where = P2(2), .geo = {344, 461, 80, 20, "--RB"},
         .tab = 32, .text = "開く", .events = {"Action"}},
        {.name = "PushButton21", .cls = "PushButton", .where = P2(2), .geo = {252, 461, 80, 20, "--RB"},
         .tab = 33, .text = "取り出す", .events = {"Action"}},
        {.name = "StaticText39", .cls = "Label", .where = P2(2), .geo = {20, 432, 719, 20, "L-RB"}, .tab = 34,
         .size = 10},
        {.name = "StaticText40", .cls = "Label", .where = P2(2), .geo = {653, 143, 86, 20, "-TR-"}, .tab = 35,
         .over = kRight},
        {.name = "StaticText41", .cls = "Label", .where = P2(2), .geo = {653, 316, 86, 20, "--RB"}, .tab = 36,
         .over = kRight},
        {.name = "StaticText42", .cls = "Label", .where = P2(1), .geo = {88, 148, 90, 20, "-TR-"}, .tab = 10,
         .over = kRight},
        {.name = "StaticText43", .cls = "Label", .where = P2(1), .geo = {457, 148, 90, 20, "-TR-"}, .tab = 11,
         .over = kRight},
        {.name = "CheckBox21", .cls = "CheckBox", .where = P2(1), .geo = {252, 461, 224, 20, "--RB"},
         .tab = 12, .size = 12, .text = "結果に比較元のファイルを含める", .over = kChecked},
        {.name = "CheckBox22", .cls = "CheckBox", .where = P2(2), .geo = {161, 313, 220, 20, "L--B"},
         .tab = 37, .size = 12, .text = "重複をなくす", .over = kChecked},
        {.name = "ListBox7", .cls = "Listbox", .where = P2(3), .geo = {20, 176, 720, 270, "LTRB"}, .size = 11,
         .over = listValues(8, "0,50%,80,0,*,120,0,0", filesHeading, 1, true, false),
         .events = {"CellBackgroundPaint", "DropObject", "Open", "KeyDown"}},
        {.name = "PushButton22", .cls = "PushButton", .where = P2(3), .geo = {619, 461, 120, 20, "--RB"},
         .tab = 28, .text = "結合する", .over = {{"Cancel", true}}, .events = {"Action"}},
        {.name = "ProgressBar4", .cls = "ProgressBar", .where = P2(3), .geo = {20, 466, 220, 14, "L-RB"}},
        {.name = "StaticText45", .cls = "Label", .where = P2(3), .geo = {619, 150, 120, 20, "-TR-"},
         .tab = 29, .over = kRight},
        {.name = "PushButton23", .cls = "PushButton", .where = P2(3), .geo = {386, 461, 120, 20, "--RB"},
         .tab = 30, .text = "リスト消去", .over = {{"Cancel", true}}, .events = {"Action"}},
        {.name = "EditField14", .cls = "TextField", .where = P2(3), .geo = {280, 146, 328, 22, "LTR-"},
         .tab = 31, .size = 11},
        {.name = "StaticText47", .cls = "Label", .where = P2(3), .geo = {20, 150, 116, 20, "LT--"}, .tab = 32,
         .text = "結合ファイル名 :"},
        {.name = "StaticText48", .cls = "Label", .where = P2(3), .geo = {148, 464, 226, 20, "--RB"},
         .tab = 33, .over = kRight},
        {.name = "PushButton25", .cls = "PushButton", .where = P2(3), .geo = {148, 147, 120, 20, "LT--"},
         .tab = 34, .size = 11, .text = "リストの先頭名に", .events = {"Action"}},
        {.name = "PushButton26", .cls = "PushButton", .where = P2(3), .geo = {518, 461, 90, 20, "--RB"},
         .tab = 35, .text = "取り出す", .events = {"Action"}},
        {.name = "PushButton27", .cls = "PushButton", .where = P2(0), .geo = {234, 461, 110, 20, "--RB"},
         .tab = 19, .text = "ファイル取出", .over = {{"Enabled", false}}, .events = {"Action"}},

        // ---- step 2
        {.name = "Separator2", .cls = "Separator", .where = kOnWindow, .geo = {20, 37, 720, 13, "LTR-"},
         .tab = 21},
        {.name = "CheckBox1", .cls = "CheckBox", .where = kOnWindow, .geo = {285, 12, 102, 20, "LT--"},
         .tab = 3, .size = 12, .text = "サブフォルダ", .over = kChecked, .events = {"Action"}},
        {.name = "MyThread1", .cls = "MyThread", .where = kOnWindow, .events = {"Run"}},
        {.name = "PopupMenu1", .cls = "PopupMenu", .where = kOnWindow, .geo = {551, 10, 189, 20, "LTR-"},
         .tab = 8, .size = 12, .events = {"Change", "Open"}},
        {.name = "PagePanel1", .cls = "PagePanel", .where = kOnWindow, .geo = {10, 49, 742, 82, "LTR-"},
         .tab = 9, .over = {{"PanelCount", 13}}},
        {.name = "EditField1", .cls = "TextField", .where = P1(1), .geo = {80, 72, 434, 22, "LTR-"},
         .size = 11},
        {.name = "StaticText3", .cls = "Label", .where = P1(1), .geo = {23, 74, 52, 20, "LT--"}, .tab = 1,
         .size = 11, .text = "検　索 :"},
        {.name = "StaticText4", .cls = "Label", .where = P1(1), .geo = {23, 106, 52, 20, "LT--"}, .tab = 2,
         .size = 11, .text = "置　換 :"},
        {.name = "EditField2", .cls = "TextField", .where = P1(1), .geo = {80, 104, 434, 22, "LTR-"},
         .tab = 3, .size = 11},
        {.name = "Checkbox4", .cls = "CheckBox", .where = P1(1), .geo = {526, 73, 153, 20, "-TR-"}, .tab = 4,
         .size = 11, .text = "大文字小文字を区別"},
        {.name = "Checkbox5", .cls = "CheckBox", .where = P1(1), .geo = {526, 105, 83, 20, "-TR-"}, .tab = 5,
         .size = 11, .text = "正規表現"},
        {.name = "EditField3", .cls = "TextField", .where = P1(2), .geo = {358, 73, 382, 22, "LTR-"},
         .tab = 7, .size = 11},
        {.name = "PopupMenu3", .cls = "PopupMenu", .where = P1(2), .geo = {20, 74, 256, 20, "LT--"}, .tab = 8,
         .size = 11, .events = {"Open", "Change"}},
        {.name = "PopupMenu4", .cls = "PopupMenu", .where = P1(2), .geo = {143, 104, 133, 20, "LT--"},
         .tab = 9, .size = 11, .over = kHidden, .events = {"Open"}},
        {.name = "EditField4", .cls = "TextField", .where = P1(2), .geo = {289, 104, 50, 22, "LT--"},
         .tab = 10, .size = 11, .text = "0", .over = join({kHidden, kDigits3})},
        {.name = "StaticText5", .cls = "Label", .where = P1(2), .geo = {349, 107, 100, 20, "LT--"}, .tab = 11,
         .size = 11, .text = "文字目に追加する", .over = kHidden},
        {.name = "StaticText7", .cls = "Label", .where = P1(1), .geo = {20, 53, 719, 18, "LTR-"}, .tab = 6,
         .size = 11, .text = "ファイルやフォルダ名の指定した文字列を検索し置き換えます"},
        {.name = "StaticText8", .cls = "Label", .where = P1(2), .geo = {20, 53, 719, 18, "LTR-"}, .tab = 12,
         .size = 11, .text = "ファイルやフォルダ名の指定した位置に文字列追加します"},
        {.name = "StaticText10", .cls = "Label", .where = P1(2), .geo = {289, 76, 62, 20, "LT--"}, .tab = 13,
         .size = 11, .text = "追加文字 :", .over = kRight},
        {.name = "StaticText12", .cls = "Label", .where = P1(3), .geo = {20, 53, 719, 18, "LTR-"}, .tab = 14,
         .size = 11, .text = "ファイルやフォルダ名の指定した位置の文字列を削除します"},
        {.name = "PopupMenu7", .cls = "PopupMenu", .where = P1(3), .geo = {20, 74, 256, 20, "LT--"},
         .tab = 15, .size = 11, .events = {"Open", "Change"}},
        {.name = "EditField5", .cls = "TextField", .where = P1(3), .geo = {300, 75, 50, 22, "LT--"},
         .tab = 17, .size = 11, .text = "0", .over = kDigits3},
        {.name = "StaticText11", .cls = "Label", .where = P1(3), .geo = {360, 78, 100, 20, "LT--"}, .tab = 18,
         .size = 11, .text = "文字を削除する"},
        {.name = "StaticText13", .cls = "Label", .where = P1(3), .geo = {525, 78, 214, 20, "LT--"}, .tab = 19,
         .size = 11, .text = "文字の範囲を削除する", .over = kHidden},
        {.name = "EditField6", .cls = "TextField", .where = P1(3), .geo = {465, 75, 50, 22, "LT--"},
         .tab = 20, .size = 11, .text = "0", .over = join({kHidden, kDigits3})},
        {.name = "StaticText14", .cls = "Label", .where = P1(4), .geo = {20, 53, 719, 18, "LTR-"}, .tab = 21,
         .size = 11, .text = "ファイルやフォルダ名を大文字・小文字・全角カナ・半角カナ・全角英数・半角英数（記号含）に変換します"},
        {.name = "RadioButton1", .cls = "RadioButton", .where = P1(4), .geo = {20, 77, 120, 20, "LT--"},
         .tab = 22, .size = 12, .text = "全て大文字に", .over = {{"Value", true}}},
        {.name = "RadioButton2", .cls = "RadioButton", .where = P1(4), .geo = {174, 77, 120, 20, "LT--"},
         .tab = 23, .size = 12, .text = "全て小文字に"},
        {.name = "RadioButton3", .cls = "RadioButton", .where = P1(4), .geo = {527, 105, 200, 20, "LT--"},
         .tab = 24, .size = 12, .text = "各単語の先頭のみ大文字に"},
        {.name = "Checkbox8", .cls = "CheckBox", .where = P1(3), .geo = {20, 105, 116, 20, "LT--"}, .tab = 21,
         .size = 11, .text = protect, .over = kChecked},

        // ---- step 3
        {.name = "RadioButton4", .cls = "RadioButton", .where = P1(3), .geo = {300, 105, 120, 20, "LT--"},
         .tab = 22, .size = 11, .text = "先頭から数える", .over = {{"Visible", false}, {"Value", true}}},
        {.name = "RadioButton5", .cls = "RadioButton", .where = P1(3), .geo = {426, 105, 120, 20, "LT--"},
         .tab = 23, .size = 11, .text = "末尾から数える", .over = kHidden},
        {.name = "Checkbox10", .cls = "CheckBox", .where = P1(4), .geo = {20, 105, 116, 20, "LT--"},
         .tab = 27, .size = 11, .text = protect, .over = kChecked},
        {.name = "Checkbox3", .cls = "CheckBox", .where = P1(2), .geo = {20, 105, 116, 20, "LT--"}, .tab = 14,
         .size = 11, .text = protect, .over = kChecked},
        {.name = "EditField8", .cls = "TextField", .where = P1(5), .geo = {244, 74, 40, 22, "LT--"},
         .size = 11, .text = "1", .over = {{"Mask", "9999999999"s}}},
        {.name = "EditField9", .cls = "TextField", .where = P1(5), .geo = {244, 104, 40, 22, "LT--"},
         .tab = 1, .size = 11, .text = "1", .over = {{"Mask", "9999"s}}},
        {.name = "StaticText17", .cls = "Label", .where = P1(5), .geo = {173, 77, 65, 20, "LT--"}, .tab = 2,
         .size = 11, .text = "開始番号 :", .over = kRight},
        {.name = "StaticText18", .cls = "Label", .where = P1(5), .geo = {20, 53, 719, 18, "LTR-"}, .tab = 3,
         .size = 11, .text = "ファイルやフォルダ名に連番を付けます"},
        {.name = "StaticText19", .cls = "Label", .where = P1(5), .geo = {179, 107, 59, 20, "LT--"}, .tab = 4,
         .size = 11, .text = "増分 :", .over = kRight},
        {.name = "Checkbox11", .cls = "CheckBox", .where = P1(5), .geo = {20, 105, 116, 20, "LT--"},
         .tab = 27, .size = 11, .text = protect, .over = kChecked},
        {.name = "UpDownArrows1", .cls = "UpDownArrows", .where = P1(5), .geo = {293, 104, 13, 23, "LT--"},
         .tab = 29, .events = {"Up", "Down"}},
        {.name = "StaticText21", .cls = "Label", .where = P1(5), .geo = {467, 77, 78, 20, "LT--"}, .tab = 31,
         .size = 11, .text = "先頭文字列 :", .over = kRight},
        {.name = "EditField10", .cls = "TextField", .where = P1(5), .geo = {551, 74, 189, 22, "LTR-"},
         .tab = 32, .size = 11},
        {.name = "StaticText22", .cls = "Label", .where = P1(5), .geo = {467, 107, 78, 20, "LT--"}, .tab = 33,
         .size = 11, .text = "末尾文字列 :", .over = kRight},
        {.name = "EditField11", .cls = "TextField", .where = P1(5), .geo = {551, 104, 189, 22, "LTR-"},
         .tab = 34, .size = 11},
        {.name = "PopupMenu10", .cls = "PopupMenu", .where = P1(5), .geo = {20, 74, 147, 20, "LT--"},
         .tab = 35, .size = 11, .events = {"Open"}},
        {.name = "PopupMenu11", .cls = "PopupMenu", .where = P1(5), .geo = {434, 105, 20, 20, "LT--"},
         .tab = 36, .size = 10, .events = {"Change", "Open"}},
        {.name = "StaticText23", .cls = "Label", .where = P1(5), .geo = {318, 107, 49, 20, "LT--"}, .tab = 37,
         .size = 11, .text = "拡張子 :", .over = kRight},
        {.name = "EditField12", .cls = "TextField", .where = P1(5), .geo = {379, 104, 48, 22, "LT--"},
         .tab = 38, .size = 11},
        {.name = "CheckBox12", .cls = "CheckBox", .where = P1(5), .geo = {326, 75, 118, 20, "LT--"},
         .tab = 39, .size = 11, .text = "桁揃えする", .over = kChecked},
        {.name = "Checkbox13", .cls = "CheckBox", .where = P1(1), .geo = {620, 105, 120, 20, "-TR-"},
         .tab = 7, .size = 11, .text = protect, .over = kChecked},
        {.name = "PopupMenu13", .cls = "PopupMenu", .where = P1(6), .geo = {20, 74, 147, 20, "LT--"},
         .size = 11, .events = {"Open", "Change"}},
        {.name = "StaticText26", .cls = "Label", .where = P1(6), .geo = {20, 53, 719, 18, "LTR-"}, .tab = 32,
         .size = 11, .text = "拡張子の追加やを変更を行います"},
        {.name = "Checkbox14", .cls = "CheckBox", .where = P1(6), .geo = {20, 105, 147, 20, "LT--"},
         .tab = 33, .size = 11, .text = "元の拡張子を保護", .over = kChecked},
        {.name = "PopupMenu12", .cls = "PopupMenu", .where = P1(6), .geo = {294, 75, 20, 20, "LT--"},
         .tab = 34, .size = 10, .events = {"Change", "Open"}},
        {.name = "StaticText24", .cls = "Label", .where = P1(6), .geo = {179, 77, 49, 20, "LT--"}, .tab = 35,
         .size = 11, .text = "拡張子 :", .over = kRight},
        {.name = "EditField13", .cls = "TextField", .where = P1(6), .geo = {240, 74, 48, 22, "LT--"},
         .tab = 36, .size = 11},
        {.name = "StaticText25", .cls = "Label", .where = P1(7), .geo = {20, 53, 719, 18, "LTR-"}, .size = 11,
         .text = "ファイル内容を調べて最適な拡張子を付けます"},
        {.name = "Checkbox15", .cls = "CheckBox", .where = P1(7), .geo = {20, 75, 159, 20, "LT--"}, .tab = 27,
         .size = 11, .text = "元の拡張子を保護"},
        {.name = "StaticText27", .cls = "Label", .where = P1(8), .geo = {20, 53, 719, 18, "LTR-"}, .size = 11,
         .text = "ファイルやフォルダを移動します"},

        // ---- step 4
        {.name = "PushButton8", .cls = "PushButton", .where = P1(8), .geo = {20, 103, 116, 20, "LT--"},
         .tab = 2, .size = 11, .text = "移動先選択...", .events = {"Action"}},
        {.name = "StaticText29", .cls = "Label", .where = P1(8), .geo = {148, 105, 591, 20, "LTR-"}, .tab = 3,
         .size = 11, .text = "移動先 :", .over = {{"Multiline", true}}},
        {.name = "StaticText28", .cls = "Label", .where = P1(9), .geo = {20, 53, 719, 18, "LTR-"}, .size = 11,
         .text = "ファイルやフォルダを複製（コピー）します"},
        {.name = "PushButton9", .cls = "PushButton", .where = P1(9), .geo = {20, 73, 116, 20, "LT--"},
         .tab = 1, .size = 11, .text = "複製先選択...", .events = {"Action"}},
        {.name = "StaticText30", .cls = "Label", .where = P1(9), .geo = {148, 79, 591, 46, "LTR-"}, .tab = 2,
         .size = 11, .text = "複製先 :", .over = {{"Multiline", true}}},
        {.name = "StaticText31", .cls = "Label", .where = P1(10), .geo = {20, 53, 719, 18, "LTR-"},
         .size = 11, .text = "ファイルやフォルダを削除します"},
        {.name = "RadioButton6", .cls = "RadioButton", .where = P1(4), .geo = {349, 77, 150, 20, "LT--"},
         .tab = 28, .size = 12, .text = "半角カナを全角カナに"},
        {.name = "RadioButton7", .cls = "RadioButton", .where = P1(4), .geo = {527, 77, 150, 20, "LT--"},
         .tab = 29, .size = 12, .text = "全角カナを半角カナに"},
        {.name = "StaticText32", .cls = "Label", .where = P1(11), .geo = {20, 53, 719, 18, "LTR-"},
         .size = 11, .text = "ファイルを比較して同一ファイルを調べます"},
        {.name = "Checkbox19", .cls = "CheckBox", .where = P1(11), .geo = {161, 89, 150, 20, "LT--"},
         .tab = 2, .size = 12, .text = "ファイルサイズ"},
        {.name = "StaticText33", .cls = "Label", .where = P1(11), .geo = {20, 73, 96, 20, "LT--"}, .tab = 3,
         .size = 11, .text = "比較方法"},
        {.name = "Checkbox20", .cls = "CheckBox", .where = P1(11), .geo = {323, 89, 141, 20, "LT--"},
         .tab = 4, .size = 12, .text = "バイナリ（データ）", .events = {"Action"}},
        {.name = "Popupmenu14", .cls = "PopupMenu", .where = P1(11), .geo = {476, 89, 191, 20, "LT--"},
         .tab = 5, .size = 12, .over = {{"Enabled", false}, {"InitialValue", "速度重視（高速）\r精度重視（低速）"s}}},
        {.name = "Checkbox18", .cls = "CheckBox", .where = P1(11), .geo = {34, 89, 115, 20, "LT--"}, .tab = 1,
         .size = 12, .text = "ファイル名"},
        {.name = "RadioButton8", .cls = "RadioButton", .where = P1(4), .geo = {174, 105, 170, 20, "LT--"},
         .tab = 30, .size = 12, .text = "半角英数を全角英数に"},
        {.name = "RadioButton9", .cls = "RadioButton", .where = P1(4), .geo = {349, 105, 170, 20, "LT--"},
         .tab = 31, .size = 12, .text = "全角英数を半角英数に"},
        {.name = "StaticText38", .cls = "Label", .where = P1(0), .geo = {20, 53, 719, 18, "LTR-"}, .size = 11,
         .text = "「アクション選択」から実行したいアクションを選んでください"},
        {.name = "StaticText44", .cls = "Label", .where = P1(12), .geo = {20, 53, 719, 18, "LTR-"},
         .size = 11, .text = "ファイルを結合します（登録ファイルリストの上から順番に結合します）"},
        {.name = "StaticText46", .cls = "Label", .where = P1(12), .geo = {148, 79, 591, 46, "LTR-"}, .tab = 1,
         .size = 11, .text = "結合先 :", .over = {{"Multiline", true}}},
        {.name = "PushButton24", .cls = "PushButton", .where = P1(12), .geo = {20, 73, 116, 20, "LT--"},
         .tab = 2, .size = 11, .text = "結合先選択...", .events = {"Action"}},
        {.name = "PopupMenu15", .cls = "PopupMenu", .where = P1(8), .geo = {20, 73, 249, 20, "LT--"},
         .tab = 4, .size = 12, .events = {"Open", "Change"}},
        {.name = "PopupMenu16", .cls = "PopupMenu", .where = P1(8), .geo = {285, 73, 229, 20, "LT--"},
         .tab = 5, .size = 12, .events = {"Open"}},
        {.name = "PushButton4", .cls = "PushButton", .where = kOnWindow, .geo = {20, 10, 100, 21, "LT--"},
         .tab = 10, .text = "リスト登録...", .events = {"Action"}},
        {.name = "CheckBox2", .cls = "CheckBox", .where = kOnWindow, .geo = {825, 137, 116, 20, "-TR-"},
         .tab = 11, .size = 11, .text = "拡張子推測", .over = kHidden},
        {.name = "PopupMenu2", .cls = "PopupMenu", .where = kOnWindow, .geo = {128, 10, 150, 20, "LT--"},
         .tab = 15, .size = 12, .events = {"Open"}},
        {.name = "PushButton5", .cls = "PushButton", .where = kOnWindow, .geo = {825, 37, 100, 20, "-TR-"},
         .tab = 17, .text = "フィルタ実行", .over = {{"Enabled", false}, {"Visible", false}}},
        {.name = "Separator1", .cls = "Separator", .where = kOnWindow, .geo = {20, 131, 720, 13, "LTR-"},
         .tab = 18},
        {.name = "StaticText6", .cls = "Label", .where = kOnWindow, .geo = {447, 12, 100, 18, "LT--"},
         .tab = 22, .size = 12, .text = "アクション選択 :", .over = kRight, .events = {"Open"}},
        {.name = "ListBox2", .cls = "Listbox", .where = kOnWindow, .geo = {779, 253, 255, 247, "-TR-"},
         .tab = 25, .size = 11,
         .over = join({kHidden, listValues(6, "*,*,*,*,*,*,*", listHeading, 1, true, false)}),
         .events = {"Change", "CellBackgroundPaint", "KeyDown"}},
        {.name = "StaticText1", .cls = "Label", .where = kOnWindow, .geo = {20, 542, 420, 24, "L-RB"},
         .tab = 26, .size = 10, .over = {{"Multiline", true}}},

        // ---- step 5
        {.name = "Checkbox9", .cls = "CheckBox", .where = kOnWindow, .geo = {825, 105, 116, 20, "LT--"},
         .tab = 27, .size = 11, .text = protect, .over = kHidden},
        {.name = "MyThread2", .cls = "MyThread", .where = kOnWindow, .events = {"Run"}},
        {.name = "MyThread3", .cls = "MyThread", .where = kOnWindow, .events = {"Run"}},
        {.name = "MyThread4", .cls = "MyThread", .where = kOnWindow, .events = {"Run"}},
        {.name = "PushButton17", .cls = "PushButton", .where = kOnWindow, .geo = {620, 554, 120, 20, "--RB"},
         .tab = 28, .text = "キャンセル", .over = {{"Cancel", true}}, .events = {"Action"}},
        {.name = "MyThread5", .cls = "MyThread", .where = kOnWindow, .events = {"Run"}},
        {.name = "FileJointThread1", .cls = "FileJointThread", .where = kOnWindow,
         .events = {"BindingComplete", "BindingProgress", "BindingStart"}},
        {.name = "PopupMenu17", .cls = "PopupMenu", .where = kOnWindow, .geo = {386, 10, 56, 20, "LT--"},
         .tab = 29, .size = 12,
         .over = {{"InitialValue", depthRows}, {"HelpTag", "Limit of the directory"s}}},
    };
}

// Builds every row of the table and then trims the two comparison input lists' records.
std::vector<MemberDesign> buildWindow1Members() {
    // Built once per call and dropped afterwards; only the resulting members are kept.
    const std::vector<Row> rows = window1Rows();
    std::vector<MemberDesign> members;
    members.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Thirty rows a step: rows 0 to 29 get step 0, row 45 gets 45 / 30 = 1, and rows from 150
        // onward get step 5.
        MemberDesign m = build(rows[i], static_cast<int>(i / 30));
        // The two comparison input lists carry no scroll offset in their records.
        if (m.name == "Listbox3" || m.name == "Listbox4")
            std::erase_if(m.record, [](const PropertyEntry &e) {
                return std::string_view(e.name) == "_ScrollOffset";
            });
        members.push_back(std::move(m));
    }
    return members;
}

// One window record in a fixed entry order. MaxWidth and MaxHeight are always 32000, and BackColor
// is always white, whether or not hasBackColor turns it on.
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

std::vector<MemberDesign> buildAboutMembers() {
    // Right-aligned grey text, joined below with each label's own font overrides; all of these
    // entries exist in Label records, so the check in build passes.
    const Overrides grey = {{"TextAlign", 2}, {"TextColor", kGrey}};
    // Positions are in the 400 by 155 about window, which the canvas fills exactly.
    const std::vector<Row> rows = {
        {.name = "Canvas1", .cls = "Canvas", .where = kOnWindow, .geo = {0, 0, 400, 155, "LT--"}},
        {.name = "StaticText1", .cls = "Label", .where = Inside("Canvas1", kOnWindow),
         .geo = {308, 57, 72, 15, "LT--"}, .size = 12, .text = "Ver. 1.1 ",
         .over = join({grey, {{"TextFont", "Helvetica"s}, {"Bold", true}, {"Italic", true}}})},
        {.name = "StaticText2", .cls = "Label", .where = Inside("Canvas1", kOnWindow),
         .geo = {216, 74, 166, 12, "LT--"}, .tab = 1, .size = 9, .text = "Copyright (C) Vandry Tools",
         .over = join({grey, {{"TextFont", "Osaka"s}, {"Italic", true}}})},
        {.name = "StaticText4", .cls = "Label", .where = Inside("Canvas1", kOnWindow),
         .geo = {264, 86, 118, 11, "LT--"}, .tab = 2, .size = 9, .text = "All rights reserved.",
         .over = join({grey, {{"TextFont", "Osaka"s}, {"Italic", true}}})},
    };
    std::vector<MemberDesign> members;
    // Every about window row is created at step 0; the three labels sit inside Canvas1 and keep
    // its TabPanelIndex 0 and page -1.
    for (const Row &row : rows) members.push_back(build(row, 0));

    // The contextual menu is made by hand rather than by build. Its class has no kind record, so
    // build would throw, and its record holds only these four entries.
    MemberDesign menu;
    menu.name = "ContextualMenu1";
    menu.className = "ContextualMenu";
    menu.record = {{"Name", "ContextualMenu1"s},
                   {"Index", kNoIndex},
                   {"UseMacCMM", false},
                   {"TabPanelIndex", 0}};
    // Its one handled event; the other fields keep MemberDesign's defaults.
    menu.events = {"Action"};
    members.push_back(std::move(menu));
    return members;
}

} // namespace

// Built on the first call and kept for the program's life. The main window is 760 by 500 and never
// narrower than 760 or shorter than 350, with frame 0, live resize and no maximize button.
const PropertyRecord &Window1Record() {
    static const PropertyRecord record =
        windowRecord(760, 500, 760, 350, 0, false, "Vandry Tools", true, false);
    return record;
}

// Built on the first call. A build that throws leaves the static uninitialised, so the next call
// tries again.
const std::vector<MemberDesign> &Window1Members() {
    static const std::vector<MemberDesign> members = buildWindow1Members();
    return members;
}

// Linear search in creation order, ignoring case; the first member of that name wins, and null
// means none. The pointer stays valid for the program's life, since the vector is never changed
// after it is built.
const MemberDesign *FindWindow1Member(std::string_view name) {
    for (const auto &m : Window1Members())
        if (equalsNoCase(m.name, name)) return &m;
    return nullptr;
}

// Frame 2 with its own back colour, a maximize button and no live resize; the minimum size is 64
// by 64.
const PropertyRecord &AboutWindowRecord() {
    static const PropertyRecord record =
        windowRecord(400, 155, 64, 64, 2, true, "Quenlis", false, true);
    return record;
}

// Built once on the first call, as the main window's members are.
const std::vector<MemberDesign> &AboutWindowMembers() {
    static const std::vector<MemberDesign> members = buildAboutMembers();
    return members;
}

// Looks up an entry by name ignoring case, the first match winning. The pointer lives as long as
// the record; for the accessors' records, that is the whole program.
const PropertyValue *FindDesignValue(const PropertyRecord &record, std::string_view name) {
    for (const auto &e : record)
        if (equalsNoCase(e.name, name)) return &e.value;
    return nullptr;
}

} // namespace vt

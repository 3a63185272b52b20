/*
 * Checks the static design tables of the main window and its About window against fixed counts and
 * layouts, without building any widgets. Window1Members() yields the members in creation order.
 * Each member carries a class name, a container, panel and page, a creation step, text sizing, its
 * bound events and a PropertyRecord of named, typed values. Helpers find members and values by
 * name and reduce a record to a "name:type" layout string, which is compared with the class's
 * standard record. The member and handler lists in members.inc are expanded here as X-macros and
 * must match the table entry for entry.
 */
#include "platform/properties.h"
#include "window1/members.inc"
#include "window1/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

using namespace vt;

namespace {

// Lower-cases byte by byte. The cast to unsigned char keeps std::tolower defined for bytes above
// 127, such as those in UTF-8 names.
std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only the two thread classes count as workers. They have no geometry fields and no container, so
// the tests check them apart from visible controls.
bool isWorker(const MemberDesign &m) { return m.className == "MyThread" || m.className == "FileJointThread"; }

// Throws when the name is absent. std::get also throws when the stored alternative is not T.
// Either way gtest reports the exception as a failure instead of comparing a default value.
template <class T> T value(const PropertyRecord &r, const char *name) {
    const PropertyValue *v = FindDesignValue(r, name);
    if (!v) throw std::runtime_error(std::string("missing ") + name);
    return std::get<T>(*v);
}

// Throws rather than returning null, so a renamed member fails the test instead of being
// dereferenced.
const MemberDesign &member(const char *name) {
    const MemberDesign *m = FindWindow1Member(name);
    if (!m) throw std::runtime_error(std::string("no member ") + name);
    return *m;
}

std::string layoutOf(const PropertyRecord &r, std::size_t from) {
    // Maps a value's variant index to one letter. The layouts therefore assume the alternatives
    // are ordered string, integer, bool, colour, so that "Name:s", "Index:i", "Visible:b" and
    // "BackColor:c" come out as expected.
    static const char kType[] = {'s', 'i', 'b', 'c'};
    std::string out;
    // The from argument skips a leading slice, for example the 11 fields common to all controls.
    for (std::size_t i = from; i < r.size(); ++i) {
        if (!out.empty()) out += ' ';
        // Each entry becomes name, colon and type letter, e.g. a string Name becomes "Name:s".
        out += std::string(r[i].name) + ':' + kType[r[i].value.index()];
    }
    return out;
}

// The class's standard record (platform/properties.h), which the main
// window's records follow.
std::string expectedLayout(const MemberDesign &m) {
    // A class without a standard record throws, so a new class in the table cannot pass unchecked.
    const PropertyRecord *standard = StandardRecord(m.className);
    if (!standard) throw std::runtime_error("no standard record for " + m.className);
    std::string layout = layoutOf(*standard, 0);
    // These two lists are the only members whose records drop the scroll offset. The entry, with
    // its leading space, is removed from the expected layout. If the standard layout ever lacked
    // it, find would give npos and erase would throw std::out_of_range.
    if (m.name == "Listbox3" || m.name == "Listbox4") {
        const std::string gone = " _ScrollOffset:i";
        layout.erase(layout.find(gone), gone.size());
    }
    return layout;
}

} // namespace

TEST(Window1Members, ContainersHoldTheirCounts) {
    const auto &members = Window1Members();
    // The total is the sum of the counts below: 16 on the window, 6 workers, 59 on PagePanel2 and
    // 77 on PagePanel1.
    ASSERT_EQ(members.size(), 158u);
    int onWindow = 0, workers = 0;
    // Counts members per panel name, then per page. operator[] starts each count at zero.
    std::map<std::string, std::map<int, int>> pages;
    for (const auto &m : members) {
        if (isWorker(m)) {
            ++workers;
            // Workers are checked first because they never sit in a container.
            EXPECT_TRUE(m.container.empty()) << m.name;
        } else if (m.panel.empty()) {
            ++onWindow;
        } else {
            ++pages[m.panel][m.page];
        }
    }
    EXPECT_EQ(onWindow, 16);
    EXPECT_EQ(workers, 6);
    const std::vector<int> lower = {21, 14, 14, 10};
    const std::vector<int> upper = {1, 8, 8, 9, 9, 16, 6, 2, 5, 3, 1, 6, 3};
    // The sizes are asserted before the loops, because operator[] in the loops would insert zero
    // counts for absent pages.
    ASSERT_EQ(pages["PagePanel2"].size(), lower.size());
    ASSERT_EQ(pages["PagePanel1"].size(), upper.size());
    for (int p = 0; p < static_cast<int>(lower.size()); ++p)
        EXPECT_EQ(pages["PagePanel2"][p], lower[p]) << "PagePanel2 page " << p;
    for (int p = 0; p < static_cast<int>(upper.size()); ++p)
        EXPECT_EQ(pages["PagePanel1"][p], upper[p]) << "PagePanel1 page " << p;
}

TEST(Window1Members, ClassFollowsTheNamePrefixAndNamesAreUniqueIgnoringCase) {
    const std::map<std::string, std::string> byPrefix = {{"pagepanel", "PagePanel"},
                                                         {"statictext", "Label"},
                                                         {"pushbutton", "PushButton"},
                                                         {"checkbox", "CheckBox"},
                                                         {"popupmenu", "PopupMenu"},
                                                         {"editfield", "TextField"},
                                                         {"radiobutton", "RadioButton"},
                                                         {"listbox", "Listbox"},
                                                         {"progressbar", "ProgressBar"},
                                                         {"separator", "Separator"},
                                                         {"updownarrows", "UpDownArrows"},
                                                         {"mythread", "MyThread"},
                                                         {"filejointthread", "FileJointThread"}};
    std::set<std::string> seen;
    std::map<std::string, int> perClass;
    for (const auto &m : Window1Members()) {
        std::string prefix = lower(m.name);
        while (!prefix.empty() && std::isdigit(static_cast<unsigned char>(prefix.back()))) prefix.pop_back();
        // An unknown prefix aborts the test here, before at() below could throw.
        ASSERT_TRUE(byPrefix.count(prefix)) << m.name;
        EXPECT_EQ(m.className, byPrefix.at(prefix)) << m.name;
        // Uniqueness is checked on the lower-cased name because the table mixes spellings such as
        // "CheckBox12" and "Checkbox13".
        EXPECT_TRUE(seen.insert(lower(m.name)).second) << "duplicate " << m.name;
        // Lookup ignores case and returns the address of the table's own element, not a copy.
        EXPECT_EQ(FindWindow1Member(lower(m.name)), &m);
        ++perClass[m.className];
    }
    const std::map<std::string, int> expected = {
        {"Label", 47},      {"PushButton", 27},  {"CheckBox", 22},      {"PopupMenu", 16},  {"TextField", 14},
        {"RadioButton", 9}, {"Listbox", 7},      {"MyThread", 5},       {"ProgressBar", 4}, {"Separator", 3},
        {"PagePanel", 2},   {"UpDownArrows", 1}, {"FileJointThread", 1}};
    // The per-class counts add up to the 158 members.
    EXPECT_EQ(perClass, expected);
    EXPECT_EQ(FindWindow1Member("NoSuchControl"), nullptr);
}

TEST(Window1Members, CreationStepsSplitTheOrder) {
    const auto &members = Window1Members();
    const char *first[] = {"PagePanel2",   "ListBox6",    "Separator2",
                           "RadioButton4", "PushButton8", "Checkbox9"};
    const char *last[] = {"StaticText36", "PushButton27", "Checkbox8",
                          "StaticText27", "StaticText1",  "PopupMenu17"};
    for (int step = 0; step < 6; ++step) {
        // Each creation step covers 30 members. The last step is cut short: step 5 begins at 150
        // and ends at min(180, 158) - 1 = 157, so it holds 8 members.
        const std::size_t begin = step * 30, end = std::min<std::size_t>(begin + 30, 158) - 1;
        EXPECT_EQ(members[begin].name, first[step]);
        EXPECT_EQ(members[end].name, last[step]);
        for (std::size_t i = begin; i <= end; ++i) EXPECT_EQ(members[i].createStep, step);
    }
}

TEST(Window1Members, ControlRecordsFollowTheClassLayout) {
    std::set<std::string> created;
    for (const auto &m : Window1Members()) {
        const PropertyRecord &r = m.record;
        if (isWorker(m)) {
            // Thread records carry no Name field, only priority, stack size and one class-specific
            // flag.
            const std::string flag = m.className == "MyThread" ? "p_SelectCheck" : "p_Stop";
            EXPECT_EQ(layoutOf(r, 0), "Priority:i StackSize:i " + flag + ":b") << m.name;
            EXPECT_EQ(value<std::int32_t>(r, "Priority"), 5);
            EXPECT_EQ(value<std::int32_t>(r, "StackSize"), 0);
            EXPECT_FALSE(value<bool>(r, flag.c_str()));
            created.insert(m.name);
            continue;
        }
        // At least 11 entries are required before slicing begin() + 11, which would otherwise run
        // past the end.
        ASSERT_GE(r.size(), 11u) << m.name;
        EXPECT_EQ(layoutOf(PropertyRecord(r.begin(), r.begin() + 11), 0),
                  "Name:s Index:i Left:i Top:i Width:i Height:i LockLeft:b LockTop:b LockRight:b "
                  "LockBottom:b TabPanelIndex:i")
            << m.name;
        EXPECT_EQ(value<std::string>(r, "Name"), m.name);
        // Controls in the main window are never indexed.
        EXPECT_EQ(value<std::int32_t>(r, "Index"), kNoIndex) << m.name;
        // After the 11 common fields, the record must match the class's standard layout, adjusted
        // for the two lists.
        EXPECT_EQ(layoutOf(r, 11), expectedLayout(m)) << m.name;

        // The container: named in InitialParent, created earlier, and the page
        // number matches TabPanelIndex.
        const std::string parent = value<std::string>(r, "InitialParent");
        EXPECT_EQ(parent, m.container) << m.name;
        if (!parent.empty()) {
            // created holds only members met earlier in table order, so each container must be
            // created before what it holds.
            EXPECT_TRUE(created.count(parent)) << m.name << " in " << parent;
        }
        // TabPanelIndex counts pages from one: page 0 is stored as 1.
        EXPECT_EQ(value<std::int32_t>(r, "TabPanelIndex"), m.page + 1) << m.name;
        // In every class except these two, InitialParent is the last field.
        if (m.className != "Separator" && m.className != "UpDownArrows") {
            EXPECT_STREQ(r.back().name, "InitialParent") << m.name;
        }
        created.insert(m.name);
    }
    // A label can act as a container, as this progress bar shows.
    EXPECT_EQ(member("ProgressBar1").container, "StaticText15");
    EXPECT_EQ(member("ProgressBar1").page, 0);
}

TEST(Window1Members, CheckBoxValueAgreesWithState) {
    const std::set<std::string> checked = {"Checkbox10", "Checkbox11", "CheckBox12", "Checkbox13",
                                           "Checkbox14", "CheckBox21", "CheckBox22", "CheckBox1",
                                           "Checkbox3",  "Checkbox8"};
    for (const auto &m : Window1Members()) {
        if (m.className != "CheckBox") continue;
        const bool on = value<bool>(m.record, "Value");
        // State mirrors Value: 1 when checked, 0 otherwise.
        EXPECT_EQ(value<std::int32_t>(m.record, "State"), on ? 1 : 0) << m.name;
        // The checked set mixes both spellings of the prefix exactly as the names stand.
        EXPECT_EQ(on, checked.count(m.name) == 1) << m.name;
    }
}

TEST(Window1Members, TextSizesAndUnits) {
    int sized = 0, unitOnly = 0, unsizedLabels = 0, unsizedButtons = 0;
    for (const auto &m : Window1Members()) {
        // A text size appears only together with a text unit. Members that do not set the unit
        // keep size 0.
        if (!m.setsTextUnit) {
            EXPECT_EQ(m.textSize, 0) << m.name;
            continue;
        }
        if (m.textSize) {
            EXPECT_TRUE(m.textSize >= 10 && m.textSize <= 12) << m.name;
            ++sized;
        } else {
            ++unitOnly;
            unsizedLabels += m.className == "Label";
            unsizedButtons += m.className == "PushButton";
        }
    }
    // 111 sized plus 31 unit-only makes 142 members that set a unit. The 12 labels and 19 buttons
    // account for all 31 unit-only members.
    EXPECT_EQ(sized, 111);
    EXPECT_EQ(unitOnly, 31);
    EXPECT_EQ(unsizedLabels, 12);
    EXPECT_EQ(unsizedButtons, 19);
}

TEST(Window1Members, HandlerBindings) {
    std::map<std::string, int> perEvent;
    int bindings = 0, bound = 0;
    for (const auto &m : Window1Members()) {
        // bound counts members with at least one event. bindings counts every event, so one member
        // can add several.
        bound += !m.events.empty();
        for (const auto &e : m.events) {
            ++perEvent[e];
            ++bindings;
        }
    }
    // The per-event counts below sum to these 91 bindings.
    EXPECT_EQ(bindings, 91);
    EXPECT_EQ(bound, 59);
    const std::map<std::string, int> expected = {{"Action", 29},
                                                 {"Open", 20},
                                                 {"Change", 12},
                                                 {"CellBackgroundPaint", 7},
                                                 {"Run", 5},
                                                 {"KeyDown", 3},
                                                 {"CellClick", 3},
                                                 {"DropObject", 3},
                                                 {"ConstructContextualMenu", 1},
                                                 {"ContextualMenuAction", 1},
                                                 {"DoubleClick", 1},
                                                 {"CellTextPaint", 1},
                                                 {"Up", 1},
                                                 {"Down", 1},
                                                 {"BindingStart", 1},
                                                 {"BindingProgress", 1},
                                                 {"BindingComplete", 1}};
    EXPECT_EQ(perEvent, expected);
    // Binding order within a member is the order of the window's handler methods.
    EXPECT_EQ(member("ListBox7").events,
              (std::vector<std::string>{"CellBackgroundPaint", "DropObject", "Open", "KeyDown"}));
    EXPECT_EQ(member("PopupMenu12").events, (std::vector<std::string>{"Change", "Open"}));
}

// The window's member and handler lists are written by hand next to the
// table: a member the table creates must have its accessor, and a handler
// the table binds its method, under the same name and class, in table order.
TEST(Window1Members, MemberAndHandlerListsFollowTheTable) {
    using Row = std::vector<std::string>;
    std::vector<Row> memberList, handlerList, tableMembers, tableHandlers;
#define VT_MEMBER_ROW(Cls, Name) memberList.push_back({#Cls, #Name});
    VT_WINDOW1_MEMBERS(VT_MEMBER_ROW)
#undef VT_MEMBER_ROW
#define VT_HANDLER_ROW(Cls, Name, Ev) handlerList.push_back({#Cls, #Name, #Ev});
    VT_WINDOW1_HANDLERS(VT_HANDLER_ROW)
#undef VT_HANDLER_ROW
    for (const auto &m : Window1Members()) {
        // The table side is built the same way, so the comparison catches order, class and name
        // differences alike.
        tableMembers.push_back({m.className, m.name});
        for (const auto &e : m.events) tableHandlers.push_back({m.className, m.name, e});
    }
    EXPECT_EQ(memberList, tableMembers);
    EXPECT_EQ(handlerList, tableHandlers);
}

TEST(Window1Members, SpotValues) {
    // Lists: the comparison inputs carry no scroll offset; the others do.
    for (const char *name : {"ListBox1", "ListBox2", "ListBox5", "ListBox6", "ListBox7"})
        EXPECT_NE(FindDesignValue(member(name).record, "_ScrollOffset"), nullptr) << name;
    for (const char *name : {"Listbox3", "Listbox4"})
        EXPECT_EQ(FindDesignValue(member(name).record, "_ScrollOffset"), nullptr) << name;

    // The string compared below is tab-separated, including leading and trailing tabs.
    const auto &list2 = member("ListBox2").record;
    EXPECT_FALSE(value<bool>(list2, "Visible"));
    EXPECT_EQ(value<std::string>(list2, "InitialValue"),
              " \tファイル名\t変更後ファイル名\tパス\tデータ\t変更日\t");
    // substr counts bytes: the three characters take three UTF-8 bytes each, plus the space,
    // making 10.
    EXPECT_EQ(value<std::string>(member("ListBox5").record, "InitialValue").substr(0, 10), "一致数 ");

    const std::string depth = value<std::string>(member("PopupMenu17").record, "InitialValue");
    // 50 carriage returns separate 51 entries: "*" followed by 1 to 50, as the head and tail
    // checks confirm.
    EXPECT_EQ(std::count(depth.begin(), depth.end(), '\r'), 50);
    EXPECT_EQ(depth.substr(0, 4), "*\r1\r");
    EXPECT_EQ(depth.substr(depth.size() - 3), "\r50");
    EXPECT_FALSE(value<bool>(member("Popupmenu14").record, "Enabled"));

    // Cancel flags: the Cancel button and four list buttons, nothing else.
    std::set<std::string> cancel;
    // Only push buttons carry a Cancel field, so other classes are not asked for it.
    for (const auto &m : Window1Members())
        if (m.className == "PushButton" && value<bool>(m.record, "Cancel")) cancel.insert(m.name);
    EXPECT_EQ(cancel, (std::set<std::string>{"PushButton13", "PushButton14", "PushButton17", "PushButton22",
                                             "PushButton23"}));

    EXPECT_EQ(value<std::string>(member("StaticText3").record, "Text"), "検\u3000索 :");
    EXPECT_EQ(value<std::string>(member("PushButton3").record, "HelpTag"),
              "リストの選択した項目のみ処理実行します\r実行後は元に戻せません");
    EXPECT_EQ(value<std::int32_t>(member("EditField4").record, "LimitText"), 3);
    EXPECT_TRUE(value<bool>(member("RadioButton4").record, "Value"));
    EXPECT_EQ(value<std::int32_t>(member("PagePanel1").record, "PanelCount"), 13);
    EXPECT_EQ(value<std::int32_t>(member("PagePanel2").record, "PanelCount"), 4);
}

// Both windows share one 21-field record layout, in this exact order.
TEST(WindowRecords, MainAndAboutWindow) {
    const std::string order =
        "Placement:i Width:i Height:i MinWidth:i MinHeight:i MaxWidth:i MaxHeight:i Frame:i "
        "Composite:b HasBackColor:b BackColor:c Title:s Visible:b FullScreen:b MenuBarVisible:b "
        "CloseButton:b Resizeable:b LiveResize:b MaximizeButton:b MinimizeButton:b MacProcID:i";
    EXPECT_EQ(layoutOf(Window1Record(), 0), order);
    EXPECT_EQ(layoutOf(AboutWindowRecord(), 0), order);
    EXPECT_EQ(value<std::string>(Window1Record(), "Title"), "Vandry Tools");
    EXPECT_EQ(value<std::int32_t>(Window1Record(), "MinHeight"), 350);
    EXPECT_EQ(value<std::string>(AboutWindowRecord(), "Title"), "Quenlis");
    EXPECT_EQ(value<std::int32_t>(AboutWindowRecord(), "Frame"), 2);

    const auto &about = AboutWindowMembers();
    std::vector<std::string> names;
    for (const auto &m : about) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Canvas1", "StaticText1", "StaticText2", "StaticText4",
                                               "ContextualMenu1"}));
    // About-window controls share the 11 common fields, and the rest must follow the class's
    // standard record.
    EXPECT_EQ(layoutOf(about[0].record, 11), layoutOf(*StandardRecord("Canvas"), 0));
    // Members 1 to 3 are the labels, all placed inside Canvas1.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(layoutOf(about[i].record, 11), layoutOf(*StandardRecord("Label"), 0));
        EXPECT_EQ(value<std::string>(about[i].record, "InitialParent"), "Canvas1");
        EXPECT_EQ(value<Color>(about[i].record, "TextColor"), (Color{102, 102, 102}));
        EXPECT_EQ(value<std::int32_t>(about[i].record, "TextAlign"), 2);
    }
    EXPECT_EQ(value<std::string>(about[1].record, "Text"), "Ver. 1.1 ");
    EXPECT_EQ(about[1].textSize, 12);
    EXPECT_EQ(about[2].textSize, 9);
    // The contextual menu has no geometry, only four fields.
    EXPECT_EQ(layoutOf(about[4].record, 0), "Name:s Index:i UseMacCMM:b TabPanelIndex:i");
    EXPECT_EQ(about[4].events, std::vector<std::string>{"Action"});
}

// Widget layer: design records, windows and their members, lock-flag
// resizing, page panels, pop-up menus and the Escape/Return keys.
#include "platform/controls.h"
#include "platform/menu.h"
#include "platform/properties.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "window1/records.h"

#include "support/waitfor.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vt {
namespace {

// A control record's common head.
PropertyRecord head(const std::string &name, int l, int t, int w, int h, int page = 0) {
    return {{"Name", name},
            {"Index", kNoIndex},
            {"Left", l},
            {"Top", t},
            {"Width", w},
            {"Height", h},
            {"LockLeft", true},
            {"LockTop", true},
            {"LockRight", false},
            {"LockBottom", false},
            {"TabPanelIndex", page}};
}

PropertyRecord operator+(PropertyRecord a, const PropertyRecord &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A window built by a test: `build` creates and configures the members.
class TestWindow : public Window {
public:
    std::function<void(TestWindow &)> build;
    std::vector<std::string> log;

protected:
    void Layout() override {
        applyRecord({{"Width", 400},
                     {"Height", 300},
                     {"MinWidth", 200},
                     {"MinHeight", 100},
                     {"Title", "T"},
                     {"Visible", false},
                     {"MacProcID", 0}});
    }
    void CreateControls() override {
        if (build) build(*this);
    }
    void Event_Open() override { log.push_back("window Open"); }
    void Event_DropObject(DragItem &d, int) override {
        do {
            log.push_back(d.FolderItemAvailable() ? d.FolderItem()->AbsolutePath() : "-");
        } while (d.NextItem());
    }
};

// --- Records -----------------------------------------------------------------

TEST(Records, NamesMatchWithoutCaseAndValuesMustCarryTheDeclaredType) {
    // The three names the design records spell differently from the declarations.
    EXPECT_STREQ(WindowProperties().find("MacProcID")->name, "MacProcId");
    EXPECT_STREQ(LabelProperties().find("Multiline")->name, "MultiLine");
    EXPECT_STREQ(ListboxProperties().find("ScrollbarHorizontal")->name, "ScrollBarHorizontal");
    // Inherited through the chain: TextField -> TextEdit -> RectControl -> Control.
    EXPECT_STREQ(TextFieldProperties().find("tabpanelindex")->name, "TabPanelIndex");
    EXPECT_TRUE(TextFieldProperties().is("TextEdit"));
    EXPECT_EQ(ContextualMenuProperties().find("Left"), nullptr);

    Label l;
    l.applyRecord({{"Multiline", true}, {"TEXT", "x"}});
    EXPECT_TRUE(l.MultiLine());
    EXPECT_EQ(l.Text(), "x");

    // An undeclared name or a value of another type stops the record there.
    EXPECT_THROW(l.applyRecord({{"Text", "y"}, {"Caption", "z"}}),
                 RecordError); // Caption is no label property
    EXPECT_EQ(l.Text(), "y");
    EXPECT_THROW(l.applyRecord({{"Visible", 1}}), RecordError);
    EXPECT_THROW(l.applyRecord({{"Text", true}}), RecordError);
    EXPECT_TRUE(l.Visible());
}

TEST(Records, EntriesTakeEffectInOrderAndOmittedPropertiesKeepTheirValue) {
    PopupMenu p;
    p.applyRecord({{"InitialValue", "a\rb\rc"}, {"ListIndex", 1}});
    EXPECT_EQ(p.ListIndex(), 1);
    EXPECT_EQ(p.Text(), "b");
    // The other way round the index has no row to choose yet, and the rows
    // then replace whatever was chosen.
    PopupMenu q;
    q.applyRecord({{"ListIndex", 1}, {"InitialValue", "a\rb"}});
    EXPECT_EQ(q.ListIndex(), -1);
    EXPECT_EQ(q.ListCount(), 2);

    Label l;
    l.SetText("before");
    l.SetTextColor({1, 2, 3});
    l.applyRecord(head("L", 5, 6, 70, 20) + PropertyRecord{{"TextAlign", 3}, {"Visible", false}});
    EXPECT_EQ(l.Text(), "before");
    EXPECT_EQ(l.TextColor(), (Color{1, 2, 3}));
    EXPECT_EQ(l.TextAlign(), 3);
    EXPECT_FALSE(l.Visible());
    EXPECT_EQ(l.Name(), "L");
    EXPECT_EQ(l.Index(), kNoIndex);
    EXPECT_EQ(l.Left() + l.Top() + l.Width() + l.Height(), 5 + 6 + 70 + 20);

    // Check box: State comes first, then Value; both say the same.
    CheckBox c;
    c.applyRecord({{"State", 1}, {"Value", true}});
    EXPECT_TRUE(c.Value());
    EXPECT_EQ(c.State(), 1);
}

// Each control class has one standard record, the list the windows' records
// follow: its properties in record order with their types, each declared by
// the class, and every property the class declares of its own among them.
TEST(Records, EachControlClassHasOneStandardRecord) {
    // Property order and type (s string, i integer, b Boolean, c colour) of each
    // class's record after the common head.
    const std::map<std::string, std::string> layouts = {
        {"PagePanel", "TabIndex:i PanelCount:i Value:i Visible:b HelpTag:s AutoDeactivate:b Enabled:b "
                      "InitialParent:s"},
        {"Label", "TabIndex:i Text:s TextAlign:i TextColor:c Multiline:b Enabled:b Visible:b "
                  "Selectable:b Transparent:b HelpTag:s AutoDeactivate:b TextFont:s Bold:b Italic:b "
                  "Underline:b DataSource:s DataField:s InitialParent:s"},
        {"PushButton", "TabIndex:i TabStop:b Caption:s Default:b Cancel:b Enabled:b Visible:b "
                       "HelpTag:s AutoDeactivate:b ButtonStyle:i TextFont:s Bold:b Italic:b "
                       "Underline:b InitialParent:s"},
        {"CheckBox", "TabIndex:i TabStop:b Caption:s Enabled:b Visible:b HelpTag:s AutoDeactivate:b "
                     "TextFont:s Bold:b Italic:b Underline:b State:i Value:b DataSource:s DataField:s "
                     "InitialParent:s"},
        {"RadioButton", "TabIndex:i TabStop:b Caption:s Enabled:b Visible:b HelpTag:s "
                        "AutoDeactivate:b TextFont:s Bold:b Italic:b Underline:b Value:b "
                        "InitialParent:s"},
        {"PopupMenu", "TabIndex:i TabStop:b Enabled:b InitialValue:s ListIndex:i Visible:b HelpTag:s "
                      "AutoDeactivate:b TextFont:s Bold:b Italic:b Underline:b DataSource:s "
                      "DataField:s InitialParent:s"},
        {"TextField", "TabIndex:i TabStop:b Border:b Password:b UseFocusRing:b TextColor:c "
                      "BackColor:c Enabled:b Format:s Visible:b HelpTag:s AutoDeactivate:b "
                      "TextFont:s Bold:b Italic:b Underline:b CueText:s Text:s Mask:s ReadOnly:b "
                      "LimitText:i AcceptTabs:b Alignment:i AutomaticallyCheckSpelling:b "
                      "DataSource:s DataField:s InitialParent:s"},
        {"Listbox", "TabIndex:i TabStop:b Visible:b HelpTag:s AutoDeactivate:b Enabled:b Border:b "
                    "ColumnCount:i ColumnWidths:s HasHeading:b UseFocusRing:b InitialValue:s "
                    "HeadingIndex:i ScrollbarHorizontal:b ScrollBarVertical:b GridLinesHorizontal:i "
                    "GridLinesVertical:i DefaultRowHeight:i _ScrollWidth:i _ScrollOffset:i "
                    "TextFont:s Bold:b Italic:b Underline:b Hierarchical:b EnableDrag:b "
                    "EnableDragReorder:b RequiresSelection:b SelectionType:i ColumnsResizable:b "
                    "AutoHideScrollbars:b DataSource:s DataField:s InitialParent:s"},
        {"ProgressBar", "Visible:b HelpTag:s AutoDeactivate:b Enabled:b Value:i Maximum:i "
                        "InitialParent:s"},
        {"Separator", "TabIndex:i TabStop:b InitialParent:s Visible:b HelpTag:s AutoDeactivate:b "
                      "Enabled:b"},
        {"UpDownArrows", "TabIndex:i TabStop:b InitialParent:s Visible:b HelpTag:s AutoDeactivate:b "
                         "Enabled:b AcceptFocus:b"},
        {"Canvas", "TabIndex:i TabStop:b Visible:b HelpTag:s AutoDeactivate:b Enabled:b "
                   "UseFocusRing:b AcceptFocus:b AcceptTabs:b DoubleBuffer:b EraseBackground:b "
                   "InitialParent:s"},
    };
    static const char kType[] = {'s', 'i', 'b', 'c'};
    for (const auto &[cls, layout] : layouts) {
        SCOPED_TRACE(cls);
        const PropertyRecord *standard = StandardRecord(cls);
        ASSERT_NE(standard, nullptr);
        std::string got;
        for (const PropertyEntry &e : *standard)
            got += (got.empty() ? "" : " ") + std::string(e.name) + ':' + kType[e.value.index()];
        EXPECT_EQ(got, layout);

        const PropertyClass *declared = FindPropertyClass(cls);
        ASSERT_NE(declared, nullptr);
        EXPECT_EQ(CheckRecord(*declared, head("x", 0, 0, 1, 1) + *standard), "");
        for (const PropertyDecl &d : declared->properties) {
            bool listed = false;
            for (const PropertyEntry &e : *standard) listed = listed || declared->find(e.name) == &d;
            EXPECT_TRUE(listed) << d.name;
        }
    }
    EXPECT_EQ(StandardRecord("ContextualMenu"), nullptr);
}

// Every design record of the program names properties its class declares,
// with the declared type. Workers carry the program's own job properties.
TEST(Records, EveryDesignRecordMatchesItsClass) {
    const PropertyDecl myThreadOwn[] = {{"p_SelectCheck", PropertyType::Boolean}};
    const PropertyDecl jointOwn[] = {{"p_Stop", PropertyType::Boolean}};
    const PropertyClass myThread{"MyThread", &ThreadProperties(), myThreadOwn};
    const PropertyClass joint{"FileJointThread", &ThreadProperties(), jointOwn};
    auto classOf = [&](const std::string &name) -> const PropertyClass * {
        if (name == "MyThread") return &myThread;
        if (name == "FileJointThread") return &joint;
        return FindPropertyClass(name);
    };

    EXPECT_EQ(CheckRecord(WindowProperties(), Window1Record()), "");
    EXPECT_EQ(CheckRecord(WindowProperties(), AboutWindowRecord()), "");
    for (const auto *members : {&Window1Members(), &AboutWindowMembers()}) {
        for (const MemberDesign &m : *members) {
            const PropertyClass *cls = classOf(m.className);
            ASSERT_NE(cls, nullptr) << m.name << ": no class " << m.className;
            EXPECT_EQ(CheckRecord(*cls, m.record), "") << m.name;
        }
    }
}

// --- Windows and members ------------------------------------------------------

TEST(Window, ConstructionOrderMembersByNameAndNoEventBeforeAllMembersExist) {
    TestWindow w;
    int changes = 0, actions = 0;
    w.build = [&](TestWindow &win) {
        auto *panel = win.add<PagePanel>("PagePanel1");
        panel->applyRecord(head("PagePanel1", 0, 0, 400, 300) +
                           PropertyRecord{{"PanelCount", 3}, {"Value", 2}});
        panel->Open.bind([&](PagePanel &) { win.log.push_back("PagePanel1 Open"); });

        auto *pop = win.add<PopupMenu>("PopupMenu1");
        pop->applyRecord(
            head("PopupMenu1", 10, 10, 100, 20, 3) +
            PropertyRecord{{"InitialValue", "a\r-\rb"}, {"ListIndex", 2}, {"InitialParent", "PagePanel1"}});
        pop->Change.bind([&](PopupMenu &) { ++changes; });
        pop->Open.bind([&](PopupMenu &p) {
            win.log.push_back("PopupMenu1 Open");
            p.SetListIndex(0); // handlers are live from the Open events on
        });

        auto *box = win.add<CheckBox>("Checkbox1");
        box->Action.bind([&](CheckBox &) { ++actions; });
        // A handler bound before its record would be reached by the record:
        // the window binds after, so a record alone never reaches one.
        EXPECT_FALSE(win.membersComplete());
        box->applyRecord(head("Checkbox1", 10, 40, 100, 20) + PropertyRecord{{"State", 1}, {"Value", true}});
        pop->SetListIndex(0);
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(actions, 0);
        win.log.push_back("created");
    };
    w.construct();
    EXPECT_EQ(w.log,
              (std::vector<std::string>{"created", "PagePanel1 Open", "PopupMenu1 Open", "window Open"}));
    EXPECT_TRUE(w.membersComplete());
    EXPECT_EQ(changes, 0); // ListIndex was 0 already when Open set it

    // Lookup by name with a verifying cast.
    PopupMenu *pop = w.member<PopupMenu>("PopupMenu1");
    EXPECT_EQ(pop->Page(), 2);
    EXPECT_EQ(pop->Panel(), w.member<PagePanel>("PagePanel1"));
    EXPECT_EQ(w.member<Control>("PopupMenu1"), pop);
    EXPECT_TRUE(pop->isA("RectControl"));
    EXPECT_STREQ(pop->className(), "PopupMenu");
    EXPECT_THROW(w.member<Label>("PopupMenu1"), MemberError);
    EXPECT_THROW(w.member<Label>("NoSuchMember"), MemberError);
    EXPECT_EQ(w.ControlByName("popupmenu1"), nullptr);     // registered names are exact
    EXPECT_THROW(w.add<Label>("POPUPMENU1"), MemberError); // but unique without case

    pop->SetListIndex(2);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(w.Width(), 400);
    EXPECT_EQ(w.Height(), 300);
    EXPECT_EQ(w.Title(), "T");
}

TEST(Window, ControlsFollowTheirLockFlagsOnResize) {
    struct Case {
        bool l, t, r, b;
        int x, y, w, h; // rect before
        int dW, dH;
        int ex, ey, ew, eh; // rect after
    };
    const Case cases[] = {
        {true, true, false, false, 10, 20, 50, 30, 100, 40, 10, 20, 50, 30},   // stays
        {false, false, false, false, 10, 20, 50, 30, 100, 40, 10, 20, 50, 30}, // no lock: stays
        {true, true, true, false, 10, 20, 50, 30, 100, 40, 10, 20, 150, 30},   // stretches across
        {false, true, true, false, 10, 20, 50, 30, 100, 40, 110, 20, 50, 30},  // moves right
        {true, false, false, true, 10, 20, 50, 30, 100, 40, 10, 60, 50, 30},   // moves down
        {true, true, true, true, 10, 20, 50, 30, 100, 40, 10, 20, 150, 70},    // stretches both ways
        {true, true, true, true, 10, 20, 50, 30, -20, -10, 10, 20, 30, 20},    // shrinks
        {false, false, true, true, 10, 20, 50, 30, -20, -10, -10, 10, 50, 30}, // moves back
    };
    for (const Case &c : cases) {
        TestWindow w;
        w.build = [&](TestWindow &win) {
            auto *b = win.add<PushButton>("B");
            b->applyRecord({{"Left", c.x},
                            {"Top", c.y},
                            {"Width", c.w},
                            {"Height", c.h},
                            {"LockLeft", c.l},
                            {"LockTop", c.t},
                            {"LockRight", c.r},
                            {"LockBottom", c.b}});
        };
        w.construct();
        w.SetWidth(w.Width() + c.dW);
        w.SetHeight(w.Height() + c.dH);
        const Control *b = w.member<Control>("B");
        EXPECT_EQ((std::vector<int>{b->Left(), b->Top(), b->Width(), b->Height()}),
                  (std::vector<int>{c.ex, c.ey, c.ew, c.eh}))
            << "locks " << c.l << c.t << c.r << c.b << " d " << c.dW << "," << c.dH;
        EXPECT_EQ(b->widget()->geometry(), QRect(c.ex, c.ey, std::max(0, c.ew), std::max(0, c.eh)));
    }

    // A control moved in code follows from where it now is.
    TestWindow w;
    w.build = [](TestWindow &win) {
        win.add<PushButton>("Cancel")->applyRecord(head("Cancel", 600, 10, 80, 20) +
                                                   PropertyRecord{{"LockLeft", false}, {"LockRight", true}});
    };
    w.construct();
    w.Show();
    auto *b = w.member<PushButton>("Cancel");
    b->SetLeft(300);
    w.SetWidth(w.Width() + 50);
    EXPECT_EQ(b->Left(), 350);
    // And resizing through Qt (the user dragging the frame) does the same.
    w.frame()->resize(w.frame()->width() - 20, w.frame()->height());
    QApplication::processEvents();
    EXPECT_EQ(w.Width(), 430);
    EXPECT_EQ(b->Left(), 330);
}

TEST(Window, PagePanelsShowOnePageAndDisableWithoutLosingOwnStates) {
    TestWindow w;
    w.build = [](TestWindow &win) {
        win.add<PagePanel>("P")->applyRecord(head("P", 0, 0, 400, 300) +
                                             PropertyRecord{{"PanelCount", 2}, {"Value", 0}});
        win.add<Label>("OnPage0")->applyRecord(head("OnPage0", 10, 10, 100, 20, 1) +
                                               PropertyRecord{{"InitialParent", "P"}});
        win.add<Label>("Holder")->applyRecord(head("Holder", 10, 40, 200, 40, 2) +
                                              PropertyRecord{{"InitialParent", "P"}});
        // Inside another control: keeps the page of its container.
        win.add<ProgressBar>("Inner")->applyRecord(head("Inner", 20, 50, 100, 10, 2) +
                                                   PropertyRecord{{"InitialParent", "Holder"}});
        win.add<PushButton>("Off")->applyRecord(head("Off", 10, 100, 80, 20, 2) +
                                                PropertyRecord{{"Enabled", false}, {"InitialParent", "P"}});
    };
    w.construct();
    auto *p = w.member<PagePanel>("P");
    auto *page0 = w.member<Label>("OnPage0");
    auto *inner = w.member<ProgressBar>("Inner");
    auto *off = w.member<PushButton>("Off");
    EXPECT_EQ(inner->Container(), w.member<Label>("Holder"));
    EXPECT_EQ(inner->Page(), 1);
    EXPECT_EQ(inner->Panel(), p);

    EXPECT_TRUE(page0->InView());
    EXPECT_FALSE(inner->InView());
    EXPECT_TRUE(inner->Visible()); // on a hidden page, its own flag stays
    p->SetValue(1);
    EXPECT_FALSE(page0->InView());
    EXPECT_TRUE(page0->Visible());
    EXPECT_TRUE(inner->InView());
    EXPECT_FALSE(page0->widget()->isVisibleTo(w.content()));
    EXPECT_TRUE(inner->widget()->isVisibleTo(w.content()));

    p->SetEnabled(false);
    EXPECT_FALSE(inner->Operable());
    EXPECT_TRUE(inner->Enabled());
    EXPECT_FALSE(inner->widget()->isEnabled());
    off->Push(); // inoperable anyway
    p->SetEnabled(true);
    EXPECT_TRUE(inner->Operable());
    EXPECT_TRUE(inner->widget()->isEnabled());
    EXPECT_FALSE(off->Operable()); // its own flag was False all along
    EXPECT_FALSE(off->widget()->isEnabled());

    // Hiding the container hides what lies in it, without touching its flag.
    w.member<Label>("Holder")->SetVisible(false);
    EXPECT_FALSE(inner->InView());
    EXPECT_TRUE(inner->Visible());
}

TEST(PopupMenu, SeparatorsCountAsRowsAndChangeFiresOnRealChangesOnly) {
    PopupMenu p;
    int changes = 0;
    p.Change.bind([&](PopupMenu &) { ++changes; });
    p.SetInitialValue("Rename\r-\rMove\r\rCopy");
    ASSERT_EQ(p.ListCount(), 5);
    EXPECT_EQ(p.List(1), "-");
    EXPECT_EQ(p.List(3), ""); // an empty row is a row too
    EXPECT_EQ(p.List(4), "Copy");
    EXPECT_EQ(p.List(9), "");
    EXPECT_EQ(p.ListIndex(), -1);

    p.SetListIndex(2);
    EXPECT_EQ(p.Text(), "Move");
    p.SetListIndex(2);  // no change
    p.SetListIndex(7);  // no such row: ignored
    p.SetListIndex(-2); // ignored
    EXPECT_EQ(changes, 1);
    p.SetListIndex(1); // code may choose a separator row; it reads "-"
    EXPECT_EQ(p.Text(), "-");
    EXPECT_EQ(changes, 2);

    // The user's choice in the widget is a change too; the separator row
    // cannot be chosen there.
    auto *combo = static_cast<QComboBox *>(p.widget());
    combo->setCurrentIndex(4);
    EXPECT_EQ(p.ListIndex(), 4);
    EXPECT_EQ(changes, 3);
    auto *model = combo->model();
    EXPECT_EQ(model->flags(model->index(1, 0)) & Qt::ItemIsSelectable, Qt::NoItemFlags);

    p.AddSeparator();
    EXPECT_EQ(p.ListCount(), 6);
    EXPECT_EQ(p.ListIndex(), 4);
    p.RemoveRow(0);
    EXPECT_EQ(p.ListIndex(), 3); // follows its row
    EXPECT_EQ(p.Text(), "Copy");
    EXPECT_EQ(changes, 3);
    p.DeleteAllRows();
    EXPECT_EQ(p.ListIndex(), -1);
    EXPECT_EQ(changes, 4);
}

TEST(Controls, TextFieldMaskLimitAndBoxes) {
    TextField f;
    f.applyRecord(
        {{"Mask", "###"}, {"LimitText", 2}, {"Alignment", 3}, {"ReadOnly", false}, {"CueText", "n"}});
    auto *edit = static_cast<QLineEdit *>(f.widget());
    EXPECT_EQ(edit->maxLength(), 2);
    edit->setText("");
    edit->insert("1a2345");
    EXPECT_EQ(f.Text(), ""); // not digits only: refused as a whole by the widget
    QKeyEvent k1(QEvent::KeyPress, Qt::Key_4, Qt::NoModifier, "4");
    QKeyEvent ka(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    for (QKeyEvent *e : {&k1, &ka, &k1, &k1}) QApplication::sendEvent(edit, e);
    EXPECT_EQ(f.Text(), "44");
    EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // Code may set any text.
    f.SetText("\xff"
              "x");
    EXPECT_EQ(f.Text(), "\xff"
                        "x");

    ProgressBar bar;
    bar.applyRecord({{"Value", 0}, {"Maximum", 0}});
    EXPECT_TRUE(bar.indeterminate());
    auto *qbar = static_cast<QProgressBar *>(bar.widget());
    EXPECT_EQ(qbar->maximum(), 0);
    bar.SetMaximum(10);
    bar.SetValue(4);
    EXPECT_EQ(qbar->maximum(), 10);
    EXPECT_EQ(qbar->value(), 4);
}

// A bar moved by a job shows every value at once and is painted when the
// event loop has its turn, with the last value, rather than for the values
// the job sets within its time slice.
TEST(Controls, ABarMovedByAJobIsPaintedAtTheEventLoopsTurn) {
    ProgressBar bar;
    bar.SetMaximum(100);
    auto *qbar = static_cast<QProgressBar *>(bar.widget());
    qbar->resize(300, 20);
    qbar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(qbar));
    struct Paints : QObject {
        std::vector<int> values;
        QProgressBar *bar = nullptr;
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Paint) values.push_back(bar->value());
            return false;
        }
    } paints;
    paints.bar = qbar;
    qbar->installEventFilter(&paints);

    std::vector<int> shown;
    std::size_t paintedInJob = 1, paintsAtEnd = 0;
    Thread job;
    job.setRunHandler([&](Thread &) { // no yield: the loop never gives the event loop a turn
        const std::size_t before = paints.values.size();
        for (int v = 1; v <= 100; ++v) {
            bar.SetValue(v);
            shown.push_back(qbar->value());
        }
        paintsAtEnd = paints.values.size();
        paintedInJob = paintsAtEnd - before;
    });
    job.Run();
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(shown.size(), 100u);
    EXPECT_EQ(shown.back(), 100);
    EXPECT_EQ(paintedInJob, 0u);
    ASSERT_TRUE(vt::testing::WaitFor([&] { return paints.values.size() > paintsAtEnd; }));
    EXPECT_EQ(paints.values.back(), 100);
    EXPECT_TRUE(qbar->updatesEnabled());

    // Off a job the bar keeps its value as set.
    bar.SetValue(7);
    EXPECT_EQ(qbar->value(), 7);
}

TEST(Controls, RadioButtonsFormOneGroupPerContainer) {
    TestWindow w;
    w.build = [](TestWindow &win) {
        win.add<PagePanel>("P")->applyRecord({{"PanelCount", 2}});
        for (const char *n : {"A", "B"})
            win.add<RadioButton>(n)->applyRecord({{"TabPanelIndex", 1}, {"InitialParent", "P"}});
        win.add<RadioButton>("Other")->applyRecord({{"TabPanelIndex", 2}, {"InitialParent", "P"}});
        win.add<RadioButton>("OnWindow");
    };
    w.construct();
    auto *a = w.member<RadioButton>("A");
    auto *b = w.member<RadioButton>("B");
    auto *other = w.member<RadioButton>("Other");
    auto *onWindow = w.member<RadioButton>("OnWindow");
    a->SetValue(true);
    other->SetValue(true);
    onWindow->SetValue(true);
    b->SetValue(true);
    EXPECT_FALSE(a->Value());
    EXPECT_TRUE(b->Value());
    EXPECT_TRUE(other->Value());
    EXPECT_TRUE(onWindow->Value());
}

// --- Keys ------------------------------------------------------------------------

TEST(Window, EscapePressesOnlyAnInViewOperableCancelButtonInsideTheContent) {
    TestWindow w;
    int cancels = 0, runs = 0, others = 0;
    w.build = [&](TestWindow &win) {
        auto *run = win.add<PushButton>("Run");
        run->applyRecord(head("Run", 10, 10, 80, 20) + PropertyRecord{{"Default", true}});
        run->Action.bind([&](PushButton &) { ++runs; });
        // The Cancel button waits parked beyond the content's right edge.
        auto *cancel = win.add<PushButton>("Cancel");
        cancel->applyRecord(head("Cancel", 1000, 10, 80, 20) + PropertyRecord{{"Cancel", true}});
        cancel->Action.bind([&](PushButton &) { ++cancels; });
        auto *other = win.add<PushButton>("OtherCancel");
        other->applyRecord(head("OtherCancel", 10, 200, 80, 20) +
                           PropertyRecord{{"Cancel", true}, {"Visible", false}});
        other->Action.bind([&](PushButton &) { ++others; });
    };
    w.construct();
    w.RestrictEscapeTo("Cancel");
    auto *cancel = w.member<PushButton>("Cancel");
    auto *other = w.member<PushButton>("OtherCancel");

    auto escape = [&] {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w.frame(), &e);
    };
    escape();
    EXPECT_EQ(cancels, 0); // parked: cannot be pressed
    other->SetVisible(true);
    escape();
    EXPECT_EQ(others, 0); // not the button Escape is restricted to

    // Locked: the Cancel button is placed over the Run button.
    cancel->SetLeft(10);
    escape();
    EXPECT_EQ(cancels, 1);
    cancel->SetEnabled(false);
    escape();
    cancel->SetEnabled(true);
    cancel->SetVisible(false);
    escape();
    EXPECT_EQ(cancels, 1);
    cancel->SetVisible(true);
    cancel->SetTop(295); // partly outside the content
    escape();
    EXPECT_EQ(cancels, 1);

    // Without the restriction another visible Cancel button answers.
    w.RestrictEscapeTo("");
    escape();
    EXPECT_EQ(others, 1);

    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w.frame(), &ret);
    EXPECT_EQ(runs, 1);
}

// Shows the window and makes it the active one, so that focus and keys work
// as they do for the user.
void activate(Window &w) {
    w.Show();
    QApplication::setActiveWindow(w.frame());
    QApplication::processEvents();
}

void key(QWidget *to, int k, const QString &text = {}) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
    QApplication::sendEvent(to, &release);
}

// The controls Tab visits from `from`, in order, until it comes back.
std::vector<std::string> tabWalk(Window &w, Control *from) {
    from->widget()->setFocus(Qt::OtherFocusReason);
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        QWidget *f = QApplication::focusWidget();
        const Control *at = nullptr;
        for (Control *c : w.controls())
            if (c->widget() && (c->widget() == f || c->widget()->isAncestorOf(f))) at = c;
        names.push_back(at ? at->Name() : "?");
        if (i > 0 && at == from) break;
        key(f ? f : w.frame(), Qt::Key_Tab);
    }
    return names;
}

TEST(Window, OnlyReachableControlsTakeFocusAndTabFollowsTabIndex) {
    TestWindow w;
    int presses = 0;
    w.build = [&](TestWindow &win) {
        auto button = [&](const char *name, int left, int top, int tab, PropertyRecord more = {}) {
            auto *b = win.add<PushButton>(name);
            b->applyRecord(head(name, left, top, 60, 20) + PropertyRecord{{"TabIndex", tab}} + more);
            b->Action.bind([&](PushButton &) { ++presses; });
            return b;
        };
        // Creation order differs from TabIndex order; the panel's page sits at
        // the panel's own TabIndex.
        button("C", 10, 10, 3);
        button("A", 80, 10, 1);
        win.add<PagePanel>("P")->applyRecord(head("P", 0, 40, 400, 100) +
                                             PropertyRecord{{"TabIndex", 2}, {"PanelCount", 2}});
        button("P1", 10, 50, 1, {{"InitialParent", "P"}, {"TabPanelIndex", 1}});
        button("P0", 80, 50, 0, {{"InitialParent", "P"}, {"TabPanelIndex", 1}});
        button("OtherPage", 150, 50, 0, {{"InitialParent", "P"}, {"TabPanelIndex", 2}});
        button("B", 150, 10, 1); // same TabIndex as A, created later
        // Out of reach: hidden, disabled, parked below the content, half out.
        button("Hidden", 10, 200, 0, {{"Visible", false}});
        button("Disabled", 80, 200, 0, {{"Enabled", false}});
        button("Parked", 10, 350, 0, {{"Cancel", true}});
        button("HalfOut", 370, 200, 0);
    };
    w.construct();
    activate(w);
    auto *a = w.member<PushButton>("A");
    EXPECT_EQ(tabWalk(w, a), (std::vector<std::string>{"A", "B", "P0", "P1", "C", "A"}));

    // None of the unreachable ones takes focus, so Space never presses them.
    for (const char *n : {"Hidden", "Disabled", "Parked", "HalfOut", "OtherPage"}) {
        auto *b = w.member<PushButton>(n);
        EXPECT_FALSE(b->Reachable()) << n;
        b->widget()->setFocus(Qt::OtherFocusReason);
        EXPECT_FALSE(b->widget()->hasFocus()) << n;
        key(b->widget(), Qt::Key_Space, QStringLiteral(" "));
    }
    EXPECT_EQ(presses, 0);

    // Brought into the content, the parked button is reachable; parked again,
    // it gives its focus up.
    auto *parked = w.member<PushButton>("Parked");
    parked->SetTop(250);
    parked->widget()->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(parked->widget()->hasFocus());
    parked->SetTop(350);
    EXPECT_FALSE(parked->widget()->hasFocus());
    // A page switch or a disabled panel takes its controls out of the chain.
    w.member<PagePanel>("P")->SetValue(1);
    EXPECT_EQ(tabWalk(w, a), (std::vector<std::string>{"A", "B", "OtherPage", "C", "A"}));
    w.member<PagePanel>("P")->SetEnabled(false);
    EXPECT_EQ(tabWalk(w, a), (std::vector<std::string>{"A", "B", "C", "A"}));
}

// --- Drops and menus ----------------------------------------------------------------

TEST(Window, DropsArriveAsFolderItemsInDropOrderForAcceptedTypes) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vt_widgets_drop";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "sub");
    const std::string odd = (dir / "b\xff%.txt").string(); // not UTF-8, and a percent sign
    std::fclose(std::fopen(odd.c_str(), "w"));

    QMimeData data;
    const QByteArray oddUri =
        "file://" + QByteArray(odd.data(), static_cast<qsizetype>(odd.size())).toPercentEncoding("/");
    data.setData("text/uri-list", "file://" + QByteArray((dir / "sub").c_str()) +
                                      "\r\nhttp://example.invalid/x\r\n" + oddUri + "\r\n");
    TestWindow w;
    w.construct();
    EXPECT_FALSE(DropAcceptable(data, w.acceptedFileTypes())); // nothing accepted yet
    w.AcceptFileDrop("all");
    ASSERT_TRUE(DropAcceptable(data, w.acceptedFileTypes()));

    w.Show();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.content(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.content(), &drop);
    EXPECT_EQ(w.log, (std::vector<std::string>{"window Open", (dir / "sub").string(), odd}));
    std::filesystem::remove_all(dir);
}

TEST(Menus, HandlersByItemNameAndShortcuts) {
    MenuBar bar;
    auto help = std::make_shared<MenuItem>("Help");
    help->SetName("HelpMenu");
    bar.Append(help);
    auto about = std::make_shared<AppleMenuItem>();
    about->SetName("ExtraAbout");
    about->SetText("About");
    bar.Child("HelpMenu")->Append(about);
    EXPECT_EQ(bar.Find("ExtraAbout"), about.get());
    EXPECT_TRUE(about->isA("MenuItem"));

    int calls = 0;
    BindMenuHandler("ExtraAbout", [&] {
        ++calls;
        return true;
    });
    EXPECT_TRUE(InvokeMenuItem(*about));
    EXPECT_EQ(calls, 1);
    BindMenuHandler("ExtraAbout", {});
    EXPECT_FALSE(InvokeMenuItem(*about));
    EXPECT_EQ(calls, 1);

    EXPECT_EQ(MenuItem::QtShortcut("Cmd+Q"), "Ctrl+Q");
    EXPECT_EQ(MenuItem::QtShortcut(""), "");
}

TEST(Menus, ContextualMenuRaisesActionWithTheChosenRow) {
    ContextualMenu m;
    m.applyRecord(
        {{"Name", "ContextualMenu1"}, {"Index", kNoIndex}, {"UseMacCMM", false}, {"TabPanelIndex", 0}});
    std::vector<std::string> chosen;
    m.Action.bind([&](ContextualMenu &, const std::string &t) { chosen.push_back(t); });
    m.AddRow("one");
    m.AddRow("two");
    ContextualMenu::setScriptedChoice(
        [](const std::vector<std::string> &rows) { return rows.size() == 2 ? 1 : -1; });
    m.Open();
    m.DeleteAllRows();
    m.Open(); // dismissed
    ContextualMenu::setScriptedChoice({});
    EXPECT_EQ(chosen, (std::vector<std::string>{"two"}));
}

} // namespace
} // namespace vt

namespace vt {
namespace {

// A small window like the About window: a canvas filling it, a label over it;
// a plain press closes it, a contextual press pops up a menu.
class PictureWindow : public Window {
public:
    std::vector<std::string> log;
    static int built;

protected:
    void Layout() override {
        applyRecord({{"Width", 200}, {"Height", 100}, {"Frame", 2}, {"Visible", true}});
    }
    void CreateControls() override {
        ++built;
        QImage picture(200, 100, QImage::Format_RGB32);
        picture.fill(Qt::red);
        auto *canvas = add<Canvas>("Canvas1");
        canvas->SetBackdrop(picture);
        canvas->applyRecord(head("Canvas1", 0, 0, 200, 100));
        add<Label>("StaticText1")
            ->applyRecord(head("StaticText1", 100, 40, 80, 15) +
                          PropertyRecord{{"Text", "<b>Ver</b>"}, {"InitialParent", "Canvas1"}});
        add<ContextualMenu>("ContextualMenu1")->Action.bind(this, &PictureWindow::ContextualMenu1_Action);
    }
    bool Event_MouseDown(int x, int y) override {
        log.push_back((IsContextualClick() ? "contextual " : "press ") + std::to_string(x) + "," +
                      std::to_string(y));
        if (IsContextualClick()) {
            auto *m = member<ContextualMenu>("ContextualMenu1");
            m->DeleteAllRows();
            m->AddRow("web");
            m->Open();
        } else {
            Close();
        }
        return false;
    }
    void ContextualMenu1_Action(ContextualMenu &, const std::string &text) { log.push_back("chose " + text); }
};
int PictureWindow::built = 0;

void press(QWidget *w, QPoint at, Qt::MouseButton button) {
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST(Window, ImplicitWindowTakesClicksThroughItsCanvasAndIsRebuiltAfterClosing) {
    PictureWindow::built = 0;
    ContextualMenu::setScriptedChoice([](const std::vector<std::string> &) { return 0; });
    PictureWindow &w = Window::Implicit<PictureWindow>();
    EXPECT_EQ(&Window::Implicit<PictureWindow>(), &w);
    EXPECT_EQ(PictureWindow::built, 1);
    EXPECT_TRUE(w.frame()->isVisible());
    EXPECT_EQ(w.member<Label>("StaticText1")->widget()->property("text").toString(), "<b>Ver</b>");

    // The label lets presses through to the canvas, the canvas to the window.
    QWidget *under = w.content()->childAt(110, 45);
    EXPECT_EQ(under, w.member<Canvas>("Canvas1")->widget());
    press(under, QPoint(10, 5), Qt::RightButton);
    EXPECT_EQ(w.log, (std::vector<std::string>{"contextual 10,5", "chose web"}));
    EXPECT_FALSE(IsContextualClick());
    EXPECT_FALSE(w.isClosed());

    // ShowModal returns once a plain press has closed the window.
    QTimer::singleShot(0,
                       [&] { press(w.member<Canvas>("Canvas1")->widget(), QPoint(3, 4), Qt::LeftButton); });
    w.ShowModal();
    EXPECT_TRUE(w.isClosed());
    EXPECT_EQ(w.log.back(), "press 3,4");
    ContextualMenu::setScriptedChoice({});

    EXPECT_EQ(Window::ImplicitIfOpen<PictureWindow>(), nullptr);
    PictureWindow &again = Window::Implicit<PictureWindow>();
    EXPECT_EQ(PictureWindow::built, 2);
    EXPECT_TRUE(again.log.empty());
    Window::DestroyImplicitWindows();
}

} // namespace
} // namespace vt

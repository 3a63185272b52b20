// The main window as the shell builds it: members, start state, busy lock,
// drops and the Escape key.
#include "actions/actionrows.h"
#include "filelist/listcells.h"
#include "platform/dragitem.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <map>

using namespace vt;

namespace {

using Window1Test = test_support::WindowTest;

// Returns the class for the first prefix the name starts with; rfind at position 0 acts as a
// starts-with test. Both spellings of several prefixes are listed. An unmatched name gives "?",
// which fails the class comparison.
std::string classOfPrefix(const std::string &name) {
    static const std::pair<const char *, const char *> prefixes[] = {
        {"PagePanel", "PagePanel"},     {"StaticText", "Label"},
        {"PushButton", "PushButton"},   {"CheckBox", "CheckBox"},
        {"Checkbox", "CheckBox"},       {"PopupMenu", "PopupMenu"},
        {"Popupmenu", "PopupMenu"},     {"EditField", "TextField"},
        {"RadioButton", "RadioButton"}, {"ListBox", "Listbox"},
        {"Listbox", "Listbox"},         {"ProgressBar", "ProgressBar"},
        {"Separator", "Separator"},     {"UpDownArrows", "UpDownArrows"},
        {"MyThread", "MyThread"},       {"FileJointThread", "FileJointThread"}};
    for (const auto &[p, c] : prefixes)
        if (name.rfind(p, 0) == 0) return c;
    return "?";
}

} // namespace

// Builds the window through the fixture and checks each designed member against the live object
// the window created for it.
TEST_F(Window1Test, EveryMemberExistsWithTheClassItsNameSays) {
    ASSERT_EQ(w->members().size(), 158u);
    std::map<std::string, int> perContainer;
    for (const MemberDesign &d : Window1Members()) {
        Object *o = w->ControlByName(d.name);
        ASSERT_NE(o, nullptr) << d.name;
        EXPECT_EQ(o->className(), classOfPrefix(d.name)) << d.name;
        // Only Control objects have a panel and page. Worker threads are skipped, so the container
        // counts match the records test.
        if (auto *c = dynamic_cast<Control *>(o))
            perContainer[c->Panel() ? c->Panel()->Name() + "/" + std::to_string(c->Page()) : "window"]++;
    }
    EXPECT_EQ(perContainer["window"], 16);
    const int p2[] = {21, 14, 14, 10};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(perContainer["PagePanel2/" + std::to_string(i)], p2[i]) << i;
    const int p1[] = {1, 8, 8, 9, 9, 16, 6, 2, 5, 3, 1, 6, 3};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(perContainer["PagePanel1/" + std::to_string(i)], p1[i]) << i;
    // The properties start cleared.
    EXPECT_EQ(w->p_MaxCount, 0);
    EXPECT_FALSE(w->p_MoveFolder);
    // Every flag starts false, as does the pending cancel request.
    EXPECT_FALSE(w->p_Stop || w->p_ProtectCheck || w->p_ReadDropFileCheck);
}

TEST_F(Window1Test, OpensWithTheEnglishLabelsAndRowZeroEverywhere) {
    EXPECT_EQ(w->PushButton1()->Caption(), "Run");
    EXPECT_EQ(w->PushButton2()->Caption(), "Clear");
    EXPECT_EQ(w->PushButton3()->Caption(), "Run Selected Files");
    EXPECT_EQ(w->PushButton4()->Caption(), "Add List...");
    // The caption is compared exactly as the label catalogue spells it.
    EXPECT_EQ(w->PushButton6()->Caption(), "Previw");
    EXPECT_EQ(w->CheckBox1()->Caption(), "SubFolder");
    EXPECT_EQ(w->Checkbox3()->Caption(), "Extension protection");
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : ");
    EXPECT_EQ(w->StaticText6()->Text(), "Select Action :");
    EXPECT_EQ(w->PopupMenu17()->HelpTag(), "階層制限");
    const char *headings[] = {" ", "File Name", "Preview File Name", "Path", "Data", "変更日"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(w->ListBox1()->Heading(i), headings[i]);
        EXPECT_EQ(w->ListBox2()->Heading(i), headings[i]);
    }
    // Pop-ups filled by their Open handlers, row 0 chosen by the window.
    EXPECT_EQ(w->PopupMenu1()->ListCount(), 17);
    EXPECT_EQ(w->PopupMenu1()->List(2), "Search & Replace");
    EXPECT_EQ(w->PopupMenu1()->List(15), "-");
    EXPECT_EQ(w->PopupMenu5()->ListCount(), 56);
    EXPECT_EQ(w->PopupMenu11()->ListCount(), 42);
    // Each of these pop-ups must start on row 0 after opening.
    for (PopupMenu *p : {w->PopupMenu1(), w->PopupMenu2(), w->PopupMenu3(), w->PopupMenu4(), w->PopupMenu5(),
                         w->PopupMenu7()})
        EXPECT_EQ(p->ListIndex(), 0) << p->Name();
    // Moves made at open.
    EXPECT_EQ(w->PopupMenu2()->Top(), 11);
    EXPECT_EQ(w->StaticText6()->Top(), 16);
    EXPECT_EQ(w->StaticText9()->Top(), 150);
    // Both panels on page 0; the parked controls stay out of sight.
    EXPECT_EQ(w->PagePanel1()->Value(), 0);
    EXPECT_EQ(w->PagePanel2()->Value(), 0);
    EXPECT_FALSE(w->ListBox2()->Visible());
    // The Cancel button is parked outside the content area rather than simply hidden.
    EXPECT_FALSE(w->insideContent(*w->PushButton17()));
    EXPECT_FALSE(w->CheckBox2()->Visible());
    // The position fields of the insert page are hidden until asked for.
    EXPECT_FALSE(w->EditField4()->Visible());
}

TEST_F(Window1Test, JapaneseCatalogueGivesTheDesignCaptions) {
    // The language is set before construct(), so this separate window picks up the catalogue while
    // the fixture's window keeps its English labels.
    SetLabelLanguageForTesting("ja");
    Window1 ja;
    ja.construct();
    EXPECT_EQ(ja.PushButton1()->Caption(), "処理実行");
    EXPECT_EQ(ja.PushButton2()->Caption(), "リスト消去");
    EXPECT_EQ(ja.StaticText2()->Text(), "項目数 : ");
}

TEST_F(Window1Test, ActionMenuSwitchesThePages) {
    struct Case {
        int row, page1, page2;
        bool toolbarShown;
    };
    // Each case gives the action row, the expected pages of both panels and whether the toolbar
    // shows. For example, row 14 selects page 11 and page 1 and hides the toolbar. Row 13 follows
    // 16 to check the way back, and row 0 ends where the window started.
    const Case cases[] = {{2, 1, 0, true},    {8, 7, 0, true},    {12, 10, 0, true}, {14, 11, 1, false},
                          {15, 11, 1, false}, {16, 12, 3, false}, {13, 12, 0, true}, {0, 0, 0, true}};
    for (const Case &c : cases) {
        w->PopupMenu1()->SetListIndex(c.row);
        EXPECT_EQ(w->PagePanel1()->Value(), c.page1) << c.row;
        EXPECT_EQ(w->PagePanel2()->Value(), c.page2) << c.row;
        EXPECT_EQ(w->PushButton4()->Visible(), c.toolbarShown) << c.row;
        EXPECT_EQ(w->PopupMenu2()->Visible(), c.toolbarShown) << c.row;
    }
}

TEST_F(Window1Test, BusyLockDisablesHidesAndParksTheCancelButton) {
    // Resizing first fixes the Run button's place, which the Cancel button must then take.
    w->contentResized(900, 600); // the Cancel button lands on the Run button's current place
    // A cancel request is set before locking, to show that locking keeps it.
    w->p_Stop = true;
    w->MP_WindowProtect(true);
    EXPECT_TRUE(w->p_ProtectCheck);
    for (Control *c : {static_cast<Control *>(w->PushButton4()), static_cast<Control *>(w->PopupMenu1()),
                       static_cast<Control *>(w->PopupMenu2()), static_cast<Control *>(w->CheckBox1()),
                       static_cast<Control *>(w->PagePanel1()), static_cast<Control *>(w->PagePanel2())})
        EXPECT_FALSE(c->Enabled()) << c->Name();
    // The button itself may be enabled, but a disabled panel makes it inoperable.
    EXPECT_FALSE(w->PushButton2()->Operable()); // on a disabled panel
    for (Control *c : {static_cast<Control *>(w->ListBox1()), static_cast<Control *>(w->Listbox3()),
                       static_cast<Control *>(w->Listbox4()), static_cast<Control *>(w->ListBox5()),
                       static_cast<Control *>(w->ListBox7())})
        EXPECT_FALSE(c->Visible()) << c->Name();
    EXPECT_EQ(w->PushButton17()->Left(), w->PushButton1()->Left());
    EXPECT_EQ(w->PushButton17()->Top(), w->PushButton1()->Top());
    EXPECT_TRUE(w->PushButton17()->Visible());
    EXPECT_TRUE(w->p_Stop); // locking leaves a pending request alone

    // Unlocking also clears p_Stop and parks the Cancel button 50 pixels beyond the window's width
    // and height.
    w->MP_WindowProtect(false);
    EXPECT_FALSE(w->p_ProtectCheck);
    EXPECT_FALSE(w->p_Stop);
    EXPECT_TRUE(w->PagePanel2()->Enabled());
    EXPECT_TRUE(w->PushButton2()->Operable());
    EXPECT_TRUE(w->ListBox1()->Visible() && w->ListBox7()->Visible());
    EXPECT_FALSE(w->PushButton17()->Visible());
    EXPECT_EQ(w->PushButton17()->Left(), w->Width() + 50);
    EXPECT_EQ(w->PushButton17()->Top(), w->Height() + 50);
    w->contentResized(1200, 800); // it keeps its distance and never comes into view
    EXPECT_FALSE(w->insideContent(*w->PushButton17()));
}

TEST_F(Window1Test, EscapePressesCancelOnlyWhileLocked) {
    // pressEscape reports whether it pressed Cancel. Unlocked, it does nothing and leaves p_Stop
    // false.
    EXPECT_FALSE(w->pressEscape());
    EXPECT_FALSE(w->p_Stop);
    w->MP_WindowProtect(true);
    EXPECT_TRUE(w->pressEscape());
    EXPECT_TRUE(w->p_Stop);
    w->MP_WindowProtect(false);
    EXPECT_FALSE(w->pressEscape());
    EXPECT_FALSE(w->p_Stop);
}

TEST_F(Window1Test, DroppedFoldersAreWalkedOneAfterAnotherInDropOrder) {
    QTemporaryDir tmp;
    std::vector<FolderItemPtr> items;
    // Folders are created and dropped in the order b, a, c, so a sorted walk would fail the order
    // check.
    for (const char *n : {"b", "a", "c"}) {
        QDir(tmp.path()).mkdir(n);
        items.push_back(FolderItem::FromPath(tmp.path().toStdString() + "/" + n));
    }
    DragItem drop(items);
    w->deliverDrop(items);
    EXPECT_TRUE(w->ProgressBar1()->Visible());
    std::vector<std::string> walked;
    // Steps the scheduler until idle. Each new non-empty StaticText1 text seen while unlocked is
    // recorded once, giving one path per finished folder.
    while (!Scheduler::idle()) {
        Scheduler::step();
        if (!w->p_ProtectCheck && !w->StaticText1()->Text().empty() &&
            (walked.empty() || walked.back() != w->StaticText1()->Text()))
            walked.push_back(w->StaticText1()->Text());
    }
    ASSERT_EQ(walked.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(walked[i], items[i]->AbsolutePath());
    EXPECT_FALSE(w->p_ReadDropFileCheck);
    EXPECT_FALSE(w->p_ProtectCheck);
}

TEST_F(Window1Test, DropsAreRefusedWhileLockedAndOnTheCompareAndJoinRows) {
    QTemporaryDir tmp;
    std::vector<FolderItemPtr> items{FolderItem::FromPath(tmp.path().toStdString())};
    w->ProgressBar1()->SetVisible(false);
    w->p_ProtectCheck = true;
    w->deliverDrop(items);
    w->p_ProtectCheck = false;
    // Both refused rows are tried in turn, with the same drop.
    for (int row : {kCompareAction, kJoinAction}) {
        w->PopupMenu1()->SetListIndex(row);
        w->deliverDrop(items);
    }
    // No drop was queued: the scheduler stays idle and the progress bar stays hidden.
    EXPECT_TRUE(Scheduler::idle());
    EXPECT_FALSE(w->ProgressBar1()->Visible());
    w->PopupMenu1()->SetListIndex(kDeleteAction); // "File Delete" still takes drops
    w->deliverDrop(items);
    EXPECT_FALSE(Scheduler::idle());
}

TEST_F(Window1Test, ResetClearsTheMainPageOnly) {
    w->ListBox1()->AddRow({"1", "a"});
    w->ListBox7()->AddRow({"1", "a"});
    w->p_MaxCount = 5;
    w->p_Stop = true;
    w->p_MoveFolder = FolderItem::FromPath("/tmp");
    w->MP_initialize();
    EXPECT_EQ(w->ListBox1()->ListCount(), 0);
    // Only the main page's list is cleared; ListBox7 keeps its row.
    EXPECT_EQ(w->ListBox7()->ListCount(), 1);
    EXPECT_EQ(w->StaticText2()->Text(), "");
    EXPECT_EQ(w->StaticText29()->Text(), "移動先 : ");
    EXPECT_EQ(w->StaticText30()->Text(), "複製先 : ");
    EXPECT_EQ(w->StaticText46()->Text(), "結合先 :");
    EXPECT_EQ(w->p_MaxCount, 0);
    EXPECT_FALSE(w->p_Stop);
    EXPECT_FALSE(w->p_MoveFolder);
}

TEST_F(Window1Test, AFailingJobStillUnlocksAndReportsOnce) {
    std::vector<std::string> reported;
    Scheduler::setErrorHandler([&](const std::string &m) { reported.push_back(m); });
    w->MyThread2()->setRunHandler([this](Thread &) {
        w->MP_WindowProtect(true);
        // The guard runs its callback when the scope unwinds on the throw, so the window unlocks
        // even though the job fails.
        JobGuard guard([this] { w->MP_WindowProtect(false); });
        throw std::runtime_error("disk gone");
    });
    w->MyThread2()->Run();
    // Waits with a ceiling so a stuck job fails the test rather than hanging it.
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_FALSE(w->p_ProtectCheck);
    // The error handler must be called exactly once, with the thrown message.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("disk gone"), std::string::npos);
}

TEST_F(Window1Test, KeysNeverReachTheParkedCancelButtonAndAStaleCancelStopsNoWalk) {
    w->Show();
    QApplication::setActiveWindow(w->frame());
    QApplication::processEvents();
    auto send = [](int k, const QString &text = {}) {
        QWidget *to = QApplication::focusWidget();
        ASSERT_NE(to, nullptr);
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
        QApplication::sendEvent(to, &press);
        QApplication::sendEvent(to, &release);
    };
    // Tab from "Add List..." around the whole window: every stop is a control
    // the user can see and use, in TabIndex order, and never the Cancel button.
    w->PushButton4()->widget()->setFocus(Qt::OtherFocusReason);
    std::vector<Control *> visited;
    // Tabs at most 200 times. A stop is the control whose widget has focus or contains the focus
    // widget, and the walk ends when focus returns to PushButton4.
    for (int i = 0; i < 200; ++i) {
        Control *at = nullptr;
        for (Control *c : w->controls())
            if (c->widget() == QApplication::focusWidget() ||
                c->widget()->isAncestorOf(QApplication::focusWidget()))
                at = c;
        ASSERT_NE(at, nullptr);
        if (i > 0 && at == w->PushButton4()) break;
        visited.push_back(at);
        send(Qt::Key_Tab);
    }
    std::vector<Control *> expected;
    // The expected order is tabOrder filtered to reachable, tab-focusable controls, then rotated
    // to start at PushButton4 to match where the walk began.
    for (Control *c : w->tabOrder())
        if (c->Reachable() && (c->widget()->focusPolicy() & Qt::TabFocus)) expected.push_back(c);
    std::rotate(expected.begin(), std::find(expected.begin(), expected.end(), w->PushButton4()),
                expected.end());
    EXPECT_EQ(visited, expected);
    EXPECT_GT(visited.size(), 5u);
    // On the toolbar the order is the records' TabIndex, not creation order.
    EXPECT_EQ(expected[1], w->PopupMenu2());

    w->PushButton4()->widget()->setFocus(Qt::OtherFocusReason);
    send(Qt::Key_Tab);
    send(Qt::Key_Tab);
    // Space and Return go to whatever holds focus after two tabs. Since the parked Cancel button
    // is never a stop, p_Stop must stay false.
    send(Qt::Key_Space, QStringLiteral(" "));
    send(Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_FALSE(w->p_Stop);
    for (Control *c : w->controls()) {
        // Controls the user cannot reach must refuse focus outright.
        if (!c->Reachable() && c->widget()) {
            EXPECT_EQ(c->widget()->focusPolicy(), Qt::NoFocus) << c->Name();
        }
    }
}

TEST_F(Window1Test, EveryJobStartsWithoutACancelRequest) {
    QTemporaryDir tmp;
    // Each temporary QFile creates an empty file and closes it when destroyed.
    for (const char *n : {"a.txt", "b.txt", "c.txt"}) QFile(tmp.filePath(n)).open(QIODevice::WriteOnly);
    // A request left over from before the job (the flag is a plain property).
    w->p_Stop = true;
    w->deliverDrop({FolderItem::FromPath(tmp.path().toStdString())});
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    // Four rows: the dropped folder plus its three files.
    EXPECT_EQ(w->ListBox2()->ListCount(), 4); // the folder and all three files
    EXPECT_EQ(w->ListBox1()->ListCount(), 4);
}

namespace {
using EmptyPreviewTest = test_support::ActionRunTest;
} // namespace

// Under move, copy and delete a row's empty preview asks for no new name:
// the item is acted on under its own name, and a provisional commit keeps
// the name. A rename action still refuses the empty name, and its
// provisional commit takes the empty preview as the row's name.
TEST_F(EmptyPreviewTest, MoveCopyAndDeleteTakeNoEmptyPreviewAsANewName) {
    const struct {
        int action;
        const char *name;
    } cases[] = {
        {kMoveAction, "move"}, {kCopyAction, "copy"}, {kDeleteAction, "delete"}, {kInsertAction, "insert"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works in its own folder, so files from one case never meet the next.
        const std::string dir = std::string(c.name);
        file(dir + "/a.txt", "a");
        folder(dir + "/dest");
        // The window is reset between cases so no rows or folders carry over.
        w->MP_initialize();
        action(c.action);
        w->p_MoveFolder = Item(dir + "/dest");
        w->p_CopyFolder = Item(dir + "/dest");
        row(dir + "/a.txt");
        // The preview cell is emptied after the row is added, which is the condition under test.
        w->ListBox1()->SetCell(0, kPreviewCell, "");

        const std::vector<std::string> shown = run();
        ASSERT_EQ(shown.size(), 1u);
        // Of these cases, only the insert action renames.
        const bool renames = c.action == kInsertAction;
        if (renames) {
            EXPECT_NE(shown[0].find("the name is empty"), std::string::npos) << shown[0];
            EXPECT_EQ(read(dir + "/a.txt"), "a");
        } else {
            EXPECT_EQ(shown[0], "完了しました");
            EXPECT_EQ(exists(dir + "/a.txt"), c.action == kCopyAction);
            // Copy keeps the source and delete removes it; move leaves it only in the destination.
            EXPECT_EQ(read(dir + "/dest/a.txt"), c.action == kDeleteAction ? "<missing>" : "a");
        }

        ScopedDialogService scoped(dialogs);
        // The queued answer confirms the alert raised by the provisional commit button.
        dialogs.alertAnswers.push_back(AlertAnswer::Action);
        w->PushButton7_Action(*w->PushButton7());
        // A renaming action takes the empty preview as the row's name, in both lists. The others
        // keep the original name.
        EXPECT_EQ(w->ListBox1()->Cell(0, kNameCell), renames ? "" : "a.txt");
        EXPECT_EQ(w->ListBox2()->Cell(0, kNameCell), renames ? "" : "a.txt");
    }
}

// The visible file list: keys, clicks, painting, opening items, the run
// buttons and the provisional commit.
#include "window_fixture.h"

#include "filelist/listcells.h"
#include "platform/dialogs.h"
#include "platform/graphics.h"
#include "platform/menu.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "window1/listrows.h"

#include <QApplication>

#include <array>
#include <chrono>
#include <functional>

#include <QDesktopServices>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QUrl>

using namespace vt;
using namespace vt::test_support;

namespace {

class ViewTest : public TreeWindowTest {
protected:
    // Rows straight into both lists: name, preview, path.
    void AddRows(const std::vector<std::array<std::string, 3>> &rows) {
        for (const auto &r : rows) {
            for (Listbox *l : {w->ListBox1(), w->ListBox2()})
                l->AddRow(FileListRow{
                    Str(l->ListCount() + 1),
                    r[0],
                    r[1],
                    r[2],
                    "data:" + r[0],
                    "2024-01-02 03:04:05",
                    "guess:" + r[0],
                    {}}.cells());
        }
    }
    void Select(std::initializer_list<int> rows) {
        for (int r : rows) w->ListBox1()->SetSelected(r, true);
    }
};

// Checks the delete-key handler against both an empty view and a view with several selected rows.
TEST_F(ViewTest, DeleteKeyRemovesEverySelectedRowFromTheViewOnly) {
    // Even with no rows the key is reported as handled (true), and the count label is still
    // rewritten to zero.
    EXPECT_TRUE(w->ListBox1_KeyDown(*w->ListBox1(), "\x08"));
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : 0") << "an empty list still refreshes the count";

    // Column 1 holds the name, so after rows 0, 1 and 3 of these five are deleted the view keeps
    // only c and e.
    AddRows({{"a", "a", "/a"}, {"b", "b", "/b"}, {"c", "c", "/c"}, {"d", "d", "/d"}, {"e", "e", "/e"}});
    Select({0, 1, 3});
    EXPECT_TRUE(w->ListBox1_KeyDown(*w->ListBox1(), "\x08"));
    EXPECT_EQ(Column(*w->ListBox1(), 1), (std::vector<std::string>{"c", "e"}));
    // The master list still has all five rows, because the key removes rows from the view and
    // never from the master list.
    EXPECT_EQ(w->ListBox2()->ListCount(), 5);
    // The count label follows the view's two remaining rows, not the master's five.
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : 2");
}

// Select-all is expected only with a modifier held: plain letters, in either case, must pass
// through untouched.
TEST_F(ViewTest, SelectAllNeedsTheCommandKey) {
    AddRows({{"a", "a", "/a"}, {"b", "b", "/b"}, {"c", "c", "/c"}});
    // With no modifier the handler returns false (not handled) and leaves the selection empty for
    // each of these keys.
    for (const char *key : {"a", "A", "x"}) {
        EXPECT_FALSE(w->ListBox1_KeyDown(*w->ListBox1(), key)) << key;
        EXPECT_EQ(w->ListBox1()->SelCount(), 0) << key;
    }
    // Qt reports the Command key on macOS as ControlModifier. The event text here is not the
    // letter itself, so the selection must come from the key code and modifiers.
    QKeyEvent ctrlShiftA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier,
                         QString(QChar(1)));
    // Sent through Qt rather than calling the handler, so the widget's own key path reaches the
    // handler.
    QApplication::sendEvent(w->ListBox1()->widget(), &ctrlShiftA);
    EXPECT_EQ(w->ListBox1()->SelCount(), 3);
}

// PushButton27 (take out) is enabled exactly while at least one view row is selected, and goes
// back to disabled when the last selection is cleared.
TEST_F(ViewTest, TakeOutButtonFollowsTheSelection) {
    AddRows({{"a", "a", "/a"}, {"b", "b", "/b"}});
    EXPECT_FALSE(w->PushButton27()->Enabled());
    w->ListBox1()->SetSelected(1, true);
    EXPECT_TRUE(w->PushButton27()->Enabled());
    w->ListBox1()->SetSelected(1, false);
    EXPECT_FALSE(w->PushButton27()->Enabled());
}

// Clicking a row fills StaticText15 with the cell that PopupMenu6's current index chooses.
TEST_F(ViewTest, CellClickShowsTheChosenDetailCell) {
    MakeDir(root + "/sub");
    // Built with an explicit length of 5 so the embedded zero byte stays in the content that the
    // detail shows.
    WriteFile(root + "/f", std::string("\x01\x00raw", 5));
    // Checking the folder and then the file puts sub at row 0 and f at row 1 of the view.
    w->MP_Check(Item("sub"));
    w->MP_Check(Item("f"));
    const Listbox &view = *w->ListBox1();
    struct Case {
        int detail, row;
        std::string expected;
    };
    // Detail 0 shows the full path; detail 1 shows the data, which is the folder marker for a
    // folder and the raw bytes for a file; detail 2 shows cell 5 of the clicked row.
    const Case cases[] = {
        {0, 0, root + "/sub"},
        {1, 0, std::string(kFolderMarker)},
        {1, 1, std::string("\x01\x00raw", 5)},
        {2, 1, view.Cell(1, 5)},
    };
    for (const Case &c : cases) {
        w->PopupMenu6()->SetListIndex(c.detail);
        // The click handler returns false, leaving the click unhandled; the label changes as a
        // side effect.
        EXPECT_FALSE(w->ListBox1_CellClick(*w->ListBox1(), c.row, 1, 0, 0));
        EXPECT_EQ(w->StaticText15()->Text(), c.expected) << c.detail << "," << c.row;
    }
    // Choosing another detail changes nothing until the next click.
    w->PopupMenu6()->SetListIndex(0);
    // The label still holds detail 2 for row 1 from the last click in the loop.
    EXPECT_EQ(w->StaticText15()->Text(), view.Cell(1, 5));
}

// Painting the preview column sets a fore colour: blue when the preview differs from the name at
// all, grey when it is the same.
TEST_F(ViewTest, PreviewTextIsBlueWhenTheNameChangesAtAll) {
    // Row 0's preview differs from its name only in letter case, which already counts as a change.
    AddRows({{"Photo.jpg", "photo.jpg", "/x"}, {"same", "same", "/y"}});
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    struct Case {
        int row, column;
        bool set;
        Color colour;
    };
    // Column 2 is the preview. Row 0 gives blue (0,0,255), row 1 gives grey (85,85,85), and column
    // 1 gets no fore colour set at all.
    const Case cases[] = {{0, 2, true, {0, 0, 255}}, {1, 2, true, {85, 85, 85}}, {0, 1, false, {}}};
    for (const Case &c : cases) {
        // Each case gets a fresh painter and Graphics, so foreColorSet starts false and reflects
        // only that one paint call.
        QPainter painter(&image);
        Graphics g(painter, QRect(0, 0, 40, 20));
        EXPECT_FALSE(w->ListBox1_CellTextPaint(*w->ListBox1(), g, c.row, c.column, 0, 0));
        EXPECT_EQ(g.foreColorSet(), c.set);
        if (c.set) {
            EXPECT_EQ(g.ForeColor(), c.colour) << c.row;
        }
    }
}

TEST_F(ViewTest, OpenAndTakeOutLaunchSelectedItemsAndTheirFolders) {
    MakeDir(root + "/d");
    WriteFile(root + "/d/one", "1");
    WriteFile(root + "/d/two", "2");
    // Row gone has no file, row unselected is never selected, and row nowhere sits in a folder
    // that does not exist.
    AddRows({{"one", "one", root + "/d/one"},
             {"gone", "gone", root + "/d/gone"},
             {"two", "two", root + "/d/two"},
             {"unselected", "x", root + "/d"},
             {"nowhere", "x", root + "/missing/x"}});
    Select({0, 1, 2, 4});
    // UrlCatcher collects the paths of file URLs that QDesktopServices is asked to open, so
    // nothing is really launched.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");

    MenuItem base;
    // The built menu has one command, whose caption is checked exactly as the code gives it.
    EXPECT_TRUE(w->ListBox1_ConstructContextualMenu(*w->ListBox1(), base, 0, 0));
    ASSERT_EQ(base.Count(), 1);
    EXPECT_EQ(base.Item(0)->Text(), "選択項目を開く");
    EXPECT_TRUE(w->ListBox1_ContextualMenuAction(*w->ListBox1(), *base.Item(0)));
    // Opening is scheduled rather than done inline, so the test waits for the scheduler to go idle
    // before checking.
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    // Only selected items that exist are opened, in row order: gone and nowhere are skipped.
    EXPECT_EQ(catcher.paths, (std::vector<std::string>{root + "/d/one", root + "/d/two"}));

    catcher.paths.clear();
    w->ListBox1_DoubleClick(*w->ListBox1());
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    // A double click opens the same two existing items.
    EXPECT_EQ(catcher.paths.size(), 2u);

    // Take out: the folder of each selected row, the missing item's too, but
    // not a folder that does not exist.
    catcher.paths.clear();
    w->PushButton27_Action(*w->PushButton27());
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    // The selected rows one, gone and two all have root/d as their folder, so it is opened three
    // times; the missing folder of nowhere is skipped.
    EXPECT_EQ(catcher.paths, std::vector<std::string>(3, root + "/d"));
    // Removing the handler keeps later tests from routing file URLs to a catcher that is about to
    // be destroyed.
    QDesktopServices::unsetUrlHandler("file");
}

// Opening many selected rows at once (a double click, the contextual
// command, the take-out button) asks first, saying what follows: each
// opened item starts its application, while take-out has the file manager
// show each one in its folder. A few open at once, as before.
TEST_F(ViewTest, OpeningMoreThanTwentyRowsAtOnceAsksFirst) {
    MakeDir(root + "/d");
    std::vector<std::array<std::string, 3>> rows;
    for (int i = 0; i < 25; ++i) {
        const std::string name = "f" + std::to_string(i);
        WriteFile(root + "/d/" + name, name);
        rows.push_back({name, name, root + "/d/" + name});
    }
    AddRows(rows);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);
    // Selects rows 0 to n-1 and clears every other row, so each step starts from an exact count.
    auto selectFirst = [this](int n) {
        for (int r = 0; r < w->ListBox1()->ListCount(); ++r) w->ListBox1()->SetSelected(r, r < n);
    };
    MenuItem base;
    // Built once so that base.Item(0) is the open command used by the second way of opening.
    w->ListBox1_ConstructContextualMenu(*w->ListBox1(), base, 0, 0);
    // The question carries the selected count, here 21, one above the limit of twenty.
    const std::string launched = "Open 21 items? Each one starts its application.";
    const std::string shown = "Show 21 items in the file manager? It shows each one in its folder.";
    const struct {
        std::function<void()> open;
        std::string question, action;
    } opens[] = {
        {[&] { w->ListBox1_DoubleClick(*w->ListBox1()); }, launched, "Open"},
        {[&] { w->ListBox1_ContextualMenuAction(*w->ListBox1(), *base.Item(0)); }, launched, "Open"},
        {[&] { w->PushButton27_Action(*w->PushButton27()); }, shown, "Show"},
    };
    for (const auto &o : opens) {
        SCOPED_TRACE(o.question);
        // Twenty: opened without a word.
        selectFirst(20);
        dialogs.requests.clear();
        catcher.paths.clear();
        // At exactly twenty rows there is no alert, and all twenty paths are opened.
        o.open();
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        EXPECT_TRUE(dialogs.requests.empty());
        EXPECT_EQ(catcher.paths.size(), 20u);

        // Twenty-one: asked; cancelled, nothing opens.
        selectFirst(21);
        dialogs.requests.clear();
        catcher.paths.clear();
        // No answer is queued, so the alert is cancelled. No wait is needed because nothing should
        // have been scheduled.
        o.open();
        ASSERT_EQ(dialogs.requests.size(), 1u);
        EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogs::Kind::Alert);
        EXPECT_EQ(dialogs.requests[0].alert.message, o.question);
        EXPECT_EQ(dialogs.requests[0].alert.actionCaption, o.action);
        EXPECT_EQ(dialogs.requests[0].alert.cancelCaption, "Cancel");
        EXPECT_TRUE(catcher.paths.empty());

        // Agreed: every one opens.
        dialogs.requests.clear();
        // The queued Action answer agrees to the alert, after which all 21 rows open.
        dialogs.alertAnswers.push_back(AlertAnswer::Action);
        o.open();
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        EXPECT_EQ(dialogs.requests.size(), 1u);
        EXPECT_EQ(catcher.paths.size(), 21u);
    }
    // In Japanese.
    SetLabelLanguageForTesting("ja");
    // Selecting 25 rows gives the Japanese wording, with the count 25 placed at the front of the
    // message.
    selectFirst(25);
    dialogs.requests.clear();
    catcher.paths.clear();
    w->ListBox1_DoubleClick(*w->ListBox1());
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].alert.message,
              "25 個の項目を開きます。それぞれのアプリケーションが起動します。よろしいですか？");
    EXPECT_EQ(dialogs.requests[0].alert.actionCaption, "開く");
    EXPECT_EQ(dialogs.requests[0].alert.cancelCaption, "キャンセル");
    dialogs.requests.clear();
    // Take-out asks with its own message and action caption, distinct from the open wording.
    w->PushButton27_Action(*w->PushButton27());
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(
        dialogs.requests[0].alert.message,
        "25 "
        "個の項目をファイルマネージャで表示します。それぞれをそのフォルダの中で表示します。よろしいですか？");
    EXPECT_EQ(dialogs.requests[0].alert.actionCaption, "表示");
    // Neither Japanese alert had an answer queued, so both were cancelled and no path was opened.
    EXPECT_TRUE(catcher.paths.empty());
    QDesktopServices::unsetUrlHandler("file");
}

TEST_F(ViewTest, RunButtonsAskFirstAndStartTheRunWorker) {
    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);
    // With PopupMenu1 at index 0 (the action None), neither run button asks or starts anything.
    w->PushButton1_Action(*w->PushButton1());
    w->PushButton3_Action(*w->PushButton3());
    EXPECT_TRUE(dialogs.requests.empty()) << "the action None runs nothing";

    // Index 1 chooses a real action, so each run button now has to confirm first.
    w->PopupMenu1()->SetListIndex(1);
    dialogs.requests.clear();
    w->PushButton1_Action(*w->PushButton1()); // cancelled
    ASSERT_EQ(dialogs.requests.size(), 1u);
    const AlertSpec &a = dialogs.requests[0].alert;
    EXPECT_EQ(a.message, "この処理は元に戻せませんが、よろしいですか？");
    EXPECT_EQ(a.explanation, "よければ「実行する」ボタンを押してください");
    EXPECT_EQ(a.actionCaption, "実行する");
    EXPECT_EQ(a.cancelCaption, "キャンセル");
    // Cancelling the alert leaves the run thread idle.
    EXPECT_EQ(w->MyThread2()->state(), Thread::State::Idle);

    // PushButton1 runs over every row and PushButton3 only over the selection. p_SelectCheck
    // records which one was used.
    for (bool selected : {false, true}) {
        dialogs.alertAnswers.push_back(AlertAnswer::Action);
        if (selected)
            w->PushButton3_Action(*w->PushButton3());
        else
            w->PushButton1_Action(*w->PushButton1());
        // The thread has already left Idle by the time the button handler returns.
        EXPECT_NE(w->MyThread2()->state(), Thread::State::Idle);
        EXPECT_EQ(w->MyThread2()->p_SelectCheck, selected);
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        // p_ProtectCheck is cleared once the run finishes and the scheduler goes idle.
        EXPECT_FALSE(w->p_ProtectCheck);
    }
}

TEST_F(ViewTest, CommitMakesTheViewInItsOrderTheMasterList) {
    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);
    // Row c has an empty preview, which the commit carries over as an empty name.
    AddRows({{"a", "A1", "/a"}, {"b", "B1", "/b"}, {"c", "", "/c"}});
    // After this the view holds a and c while the master list still holds all three rows.
    w->ListBox1()->RemoveRow(1); // as the filter or the delete key would leave it
    // Column 2 is the preview cell.
    w->ListBox1()->SetCell(0, 2, "edited");

    w->PushButton7_Action(*w->PushButton7()); // cancelled
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].alert.explanation, "よければ「確定する」ボタンを押してください");
    EXPECT_EQ(dialogs.requests[0].alert.actionCaption, "確定する");
    EXPECT_EQ(dialogs.requests[0].alert.message, "この処理は元に戻せませんが、よろしいですか？");
    // Cancelling the commit leaves both the master list and the view's names unchanged.
    EXPECT_EQ(w->ListBox2()->ListCount(), 3);
    EXPECT_EQ(w->ListBox1()->Cell(0, 1), "a");

    dialogs.alertAnswers.push_back(AlertAnswer::Action);
    w->PushButton7_Action(*w->PushButton7());
    const Listbox &view = *w->ListBox1();
    const Listbox &master = *w->ListBox2();
    // The commit turns each preview into the name: a becomes edited, and c becomes empty.
    EXPECT_EQ(Column(view, 1), (std::vector<std::string>{"edited", ""}));
    ASSERT_EQ(master.ListCount(), 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 7; ++c) EXPECT_EQ(master.Cell(r, c), view.Cell(r, c)) << r << "," << c;
    // The row that came from c keeps its number 3 even though it is now the second row.
    EXPECT_EQ(master.Cell(1, 0), "3") << "numbers are copied, not renumbered";
    EXPECT_EQ(master.Cell(1, 3), "/c");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"リストの内容を確定しました"});

    // An empty view empties the master list, without the message.
    w->ListBox1()->DeleteAllRows();
    dialogs.alertAnswers.push_back(AlertAnswer::Action);
    w->PushButton7_Action(*w->PushButton7());
    // Committing an empty view leaves the master list empty as well.
    EXPECT_EQ(master.ListCount(), 0);
    // No second confirmation message appears for an empty commit.
    EXPECT_EQ(dialogs.messages().size(), 1u);
}

// A commit pressed while a job waits (the preview of an action just chosen,
// say) runs after it, under the busy lock, so it takes the previews that job
// leaves.
TEST_F(ViewTest, ACommitBehindAJobTakesThePreviewsThatJobLeaves) {
    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);
    AddRows({{"a", "a", "/a"}, {"b", "b", "/b"}});
    // The blocker polls this flag, yielding each time, so the test controls when the job ends.
    bool release = false;
    Thread blocker;
    // The job waits for release and then writes a new preview into row 0, so the later commit has
    // a changed preview to take.
    blocker.setRunHandler([&](Thread &) {
        while (!release) YieldNow();
        w->ListBox1()->SetCell(0, kPreviewCell, "new a");
    });
    // Starting the blocker makes a job wait while the commit button is pressed.
    blocker.Run();
    dialogs.alertAnswers.push_back(AlertAnswer::Action);
    w->PushButton7_Action(*w->PushButton7());
    // Right after the button the master list holds the names a and b.
    EXPECT_EQ(Column(*w->ListBox2(), kNameCell), (std::vector<std::string>{"a", "b"})) << "committed at once";
    release = true;
    // Waits for the blocker and for whatever the commit queued behind it.
    waitForJobs();
    // Once the job has run, both lists show its preview new a as row 0's name.
    EXPECT_EQ(Column(*w->ListBox2(), kNameCell), (std::vector<std::string>{"new a", "b"}));
    EXPECT_EQ(Column(*w->ListBox1(), kNameCell), (std::vector<std::string>{"new a", "b"}));
    // The busy lock is released after the queued commit.
    EXPECT_FALSE(w->p_ProtectCheck);
    // Only one confirmation message appears for the whole commit.
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"リストの内容を確定しました"});
}

// A pass over a list's rows covers the rows there were when it began and ends
// early when rows go meanwhile (here inside the visit, as an event run during
// a yield would): it never visits a row past the end.
TEST(ListRows, APassEndsAtTheRowsItBeganWithOrAtTheEndOfAShrunkList) {
    struct Case {
        const char *what;
        int atRow, added, removed;
        std::vector<int> visited;
    };
    // atRow is the row whose visit changes the list. Rows added during a pass are not visited,
    // while removing rows ends the pass at the shortened end.
    const Case cases[] = {
        {"unchanged", 0, 0, 0, {0, 1, 2, 3}},
        {"rows added", 1, 2, 0, {0, 1, 2, 3}},
        {"rows removed", 1, 0, 2, {0, 1}},
        {"every row removed", 0, 0, 4, {0}},
    };
    for (const Case &c : cases) {
        Listbox list;
        for (const char *name : {"a", "b", "c", "d"}) list.AddRow({"", name});
        std::vector<int> visited;
        // The visitor is given each row index in order, from 0 upward.
        ForEachRowYielding(list, [&](int row) {
            // A row index past the list's current end would fail the test here.
            ASSERT_LT(row, list.ListCount()) << c.what;
            visited.push_back(row);
            if (row != c.atRow) return;
            for (int k = 0; k < c.added; ++k) list.AddRow({"", "late"});
            // For example, in the case rows removed the list drops from 4 to 2 rows at row 1, so
            // only rows 0 and 1 are visited. In the case every row removed only row 0 is visited.
            for (int k = 0; k < c.removed; ++k) list.RemoveRow(list.LastIndex());
        });
        EXPECT_EQ(visited, c.visited) << c.what;
    }
}

} // namespace

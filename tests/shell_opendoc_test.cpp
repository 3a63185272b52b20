// Start-up with the main window, open-document requests and quitting while
// a job runs.
#include "actions/actionrows.h"
#include "filelist/listcells.h"
#include "platform/dialogs.h"
#include "platform/localized.h"
#include "platform/menu.h"
#include "platform/scope.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "shell/app.h"
#include "shell/opendoc_bus.h"
#include "shell/site.h"
#include "support/waitfor.h"
#include "window1/menubar1.h"
#include "window1/window1.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vt {
namespace {

namespace fs = std::filesystem;

using vt::testing::WaitFor;

// Collects column 1 of every row, top to bottom. The expectations below show that this column
// holds the item's name only, e.g. "two.txt" for the absolute path base + "/sub/two.txt". The
// tests compare these lists to check both which paths were listed and their order.
std::vector<std::string> names(const Listbox &list) {
    std::vector<std::string> out;
    for (int r = 0; r < list.ListCount(); ++r) out.push_back(list.Cell(r, 1));
    return out;
}

class StartedApp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The temporary path is made canonical so that full paths built from base, such as those
        // expected in the messages later on, are spelled with no symlinks or dot segments.
        base = fs::canonical(tmp.path().toStdString()).string();
        App::_Startup();
    }
    void TearDown() override { App::_Exit(); }

    // The path is relative to base. Parent folders are not created here, so tests call
    // create_directory before writing a file into a subfolder.
    void makeFile(const std::string &rel, const std::string &bytes = "x") {
        std::ofstream(base + "/" + rel, std::ios::binary) << bytes;
    }

    QTemporaryDir tmp;
    std::string base;
};

TEST_F(StartedApp, StartupLeavesTheWindowOpenWithTheSharedBarAndTheHelpCommands) {
    ASSERT_NE(TheApp(), nullptr);
    EXPECT_EQ(TheApp()->menuBar(), &TheMenuBar1());
    ASSERT_NE(FileTypes1::pAll, nullptr);
    EXPECT_EQ(FileTypes1::pAll->Name, "all");

    Window1 *w = Window::ImplicitIfOpen<Window1>();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isOpen());
    EXPECT_EQ(w->menuBar(), &TheMenuBar1());

    std::vector<std::string> opened;
    // The hook records the address instead of opening it. It is cleared straight after the
    // invocation so that later code gets the default opener again.
    SetUrlOpenerForTesting([&](const std::string &a) { opened.push_back(a); });
    EXPECT_TRUE(InvokeMenuItem(*TheMenuBar1().Find("ExtraVandryToolsSite")));
    SetUrlOpenerForTesting({});
    EXPECT_EQ(opened, std::vector<std::string>{WebSiteAddress()});
}

TEST_F(StartedApp, EachPathBecomesOneRowInOrder) {
    makeFile("b.txt");
    fs::create_directory(base + "/sub");
    makeFile("sub/inner.txt");
    makeFile("a.txt");
    Window1 &w = TheWindow1();

    // The four paths cover a relative name, an absolute folder, a name with a "./" segment and a
    // name that does not exist. The missing one yields no row, and the other three keep the order
    // of the request, not alphabetical order: b, sub, a.
    TheApp()->OpenDocuments({"b.txt", base + "/sub", "./a.txt", "missing.txt"}, base);
    // Listing happens in a job, so the count is polled rather than read at once.
    ASSERT_TRUE(WaitFor([&] { return w.ListBox2()->ListCount() == 3; }));
    const std::vector<std::string> expected{"b.txt", "sub", "a.txt"}; // the folder's contents are not walked
    EXPECT_EQ(names(*w.ListBox1()), expected);
    EXPECT_EQ(names(*w.ListBox2()), expected);
}

TEST_F(StartedApp, RequestsWaitUntilTheWindowIsUnlocked) {
    makeFile("one.txt");
    makeFile("two.txt");
    Window1 &w = TheWindow1();
    // While this flag is set, requests are held rather than listed.
    w.p_ProtectCheck = true;
    TheApp()->OpenDocuments({"one.txt", "two.txt", "missing.txt"}, base);
    vt::testing::TurnEventLoop(std::chrono::milliseconds(150));
    // Three paths were handed over but only two are counted, so the missing name is dropped before
    // it is queued.
    EXPECT_EQ(TheApp()->pendingOpenDocuments(), 2u);

    w.p_ProtectCheck = false;
    EXPECT_TRUE(WaitFor([] { return TheApp()->pendingOpenDocuments() == 0; }));
    // The queue emptying and the rows appearing are separate steps, so the test also waits for the
    // scheduler to become idle before it counts rows.
    EXPECT_TRUE(WaitFor([&] { return Scheduler::idle() && w.ListBox2()->ListCount() == 2; }));
}

TEST_F(StartedApp, BusRequestWhileLockedIsListedAtTheUnlockAndReportsWhatIsMissing) {
    makeFile("one.txt");
    fs::create_directory(base + "/sub");
    makeFile("sub/two.txt");
    Window1 &w = TheWindow1();
    w.p_ProtectCheck = true;

    OpenDocumentService service;
    const QByteArrayList refused =
        service.Open({"one.txt", "missing.txt", QByteArray::fromStdString(base + "/sub/two.txt")},
                     QByteArray::fromStdString(base));
    // Open answers at once, even while the window is locked. It refuses only the missing name,
    // spelled as it was given, and accepts the rest for later.
    EXPECT_EQ(refused, QByteArrayList{"missing.txt"});
    vt::testing::TurnEventLoop(std::chrono::milliseconds(150));
    // Nothing is listed while the lock holds, even after the event loop has had time to run.
    EXPECT_EQ(w.ListBox2()->ListCount(), 0);

    w.p_ProtectCheck = false;
    ASSERT_TRUE(WaitFor([&] { return w.ListBox2()->ListCount() == 2; }));
    EXPECT_EQ(names(*w.ListBox1()), (std::vector<std::string>{"one.txt", "two.txt"}));
}

TEST_F(StartedApp, ARelativePathNeedsAnAbsoluteWorkingFolder) {
    makeFile("one.txt");
    // An empty working folder and a relative one are both rejected. In each case the relative path
    // is refused, and the check at the end confirms that nothing was queued.
    for (const char *cwd : {"", "relative/folder"}) {
        SCOPED_TRACE(cwd);
        OpenDocumentService service;
        EXPECT_EQ(service.Open({"one.txt"}, cwd), QByteArrayList{"one.txt"});
    }
    EXPECT_EQ(TheApp()->pendingOpenDocuments(), 0u);
}

// A row an open-document request adds gets the chosen action's preview, the
// same as a dropped row, and the run acts on it.
TEST_F(StartedApp, OpenedRowsGetTheChosenActionsPreviewAndAreRun) {
    // Each pass uses one action, and its name labels the trace and the folder the pass works in.
    const struct {
        int action;
        const char *name;
    } actions[] = {{kInsertAction, "insert"},
                   {kMoveAction, "move"},
                   {kCopyAction, "copy"},
                   {kDeleteAction, "delete"},
                   {kNoAction, "none"}};
    Window1 &w = TheWindow1();
    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);
    for (const auto &a : actions) {
        SCOPED_TRACE(a.name);
        const std::string dir = base + "/" + a.name;
        // Each action has its own folder tree under base, so files moved or renamed in one pass
        // cannot affect another.
        for (const char *sub : {"/dropped", "/opened", "/dest"}) fs::create_directories(dir + sub);
        std::ofstream(dir + "/dropped/d.txt") << "dropped";
        std::ofstream(dir + "/opened/o.txt") << "opened";
        // Each pass then expects exactly two rows, the dropped one and the opened one.
        w.MP_initialize();
        w.PopupMenu1()->SetListIndex(a.action);
        w.PopupMenu3()->SetListIndex(0); // insert at the start
        w.EditField3()->SetText("x_");
        w.p_MoveFolder = FolderItem::FromPath(dir + "/dest");
        w.p_CopyFolder = FolderItem::FromPath(dir + "/dest");

        // The drop is finished before the open request is made, so the dropped item is row 0 and
        // the opened item is row 1.
        w.deliverDrop({FolderItem::FromPath(dir + "/dropped/d.txt")});
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        TheApp()->OpenDocuments({"opened/o.txt"}, dir);
        // Listed and previewed by a job of their own: wait for it to end.
        ASSERT_TRUE(
            WaitFor([&] { return w.ListBox1()->ListCount() == 2 && Scheduler::idle() && !w.busy(); }));

        const Listbox &view = *w.ListBox1();
        const std::string dropped = view.Cell(0, kPreviewCell);
        const std::string opened = view.Cell(1, kPreviewCell);
        // Only the insert action changes the preview. With prefix "x_" at position 0, "d.txt"
        // previews as "x_d.txt"; every other action shows the name unchanged.
        const std::string expectedDropped = a.action == kInsertAction ? "x_d.txt" : "d.txt";
        const std::string expectedOpened = a.action == kInsertAction ? "x_o.txt" : "o.txt";
        EXPECT_EQ(dropped, expectedDropped);
        EXPECT_EQ(opened, expectedOpened);
        // With no action there is nothing to run, so this pass checks only the preview.
        if (a.action == kNoAction) continue;

        dialogs.requests.clear();
        // This answer confirms the alert that the run shows before acting.
        dialogs.alertAnswers.push_back(AlertAnswer::Action);
        w.PushButton1()->Push();
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        ASSERT_FALSE(dialogs.messages().empty());
        // The run ends with this completion message. The later test shows that it keeps this
        // wording even while the labels are set to English.
        EXPECT_EQ(dialogs.messages().back(), "完了しました");
        // Expected results: move leaves the item only in dest; copy leaves it in both places;
        // delete leaves it nowhere; insert renames it in place, so the old name is gone and "x_" +
        // name exists.
        const bool gone = a.action == kMoveAction || a.action == kDeleteAction;
        const bool inDest = a.action == kMoveAction || a.action == kCopyAction;
        for (const auto &[folder, name] :
             {std::pair{"/dropped/", std::string("d.txt")}, {"/opened/", "o.txt"}}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(fs::exists(dir + folder + name), !gone && a.action != kInsertAction);
            EXPECT_EQ(fs::exists(dir + "/dest/" + name), inDest);
            if (a.action == kInsertAction) {
                EXPECT_TRUE(fs::exists(dir + folder + "x_" + name));
            }
        }
    }
}

// Paths handed over while a run waits for its confirmation are listed once
// the run has ended. Those the run itself renamed (the item, or a folder on
// its path) are gone by then: a message names them, in the user's language,
// rather than dropping them without a word; the rest are listed.
TEST_F(StartedApp, HandedOverItemsTheRunRenamedAreNamedNotDropped) {
    // Hands the paths over from inside the confirmation alert, which means while the run is
    // waiting. Only then does it return the scripted answer.
    struct HandOverOnConfirm : ScriptedDialogs {
        std::vector<std::string> paths;
        std::string cwd;
        AlertAnswer alert(const AlertSpec &spec) override {
            TheApp()->OpenDocuments(paths, cwd);
            return ScriptedDialogs::alert(spec);
        }
    };
    // Two of the three handed-over items go missing: a.txt is renamed to x_a.txt, and
    // sub/inner.txt goes because its folder becomes x_sub. That is where the "(2)" in each heading
    // comes from; b.txt is still there and gets listed.
    const struct {
        const char *language, *heading, *reason;
    } cases[] = {
        {"en",
         "Items handed over to be listed were not listed, as they are no longer there: the work that ran "
         "while "
         "they waited may have renamed, moved or deleted them (2):",
         "it no longer exists"},
        {"ja",
         "開くよう渡された項目が見つからなくなったため、登録していません。待っている間に実行した処理が名前を"
         "変更、"
         "移動または削除した可能性があります（2 件）：",
         "見つかりません"},
    };
    Window1 &w = TheWindow1();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        const std::string dir = base + "/" + c.language;
        fs::create_directories(dir + "/sub");
        std::ofstream(dir + "/a.txt") << "a";
        std::ofstream(dir + "/sub/inner.txt") << "i";
        std::ofstream(dir + "/b.txt") << "b";
        w.MP_initialize();
        w.PopupMenu1()->SetListIndex(kInsertAction);
        w.PopupMenu3()->SetListIndex(0); // insert at the start
        w.EditField3()->SetText("x_");
        // a.txt and sub are listed before the run, so the run renames both of them.
        TheApp()->OpenDocuments({"a.txt", "sub"}, dir);
        ASSERT_TRUE(
            WaitFor([&] { return w.ListBox1()->ListCount() == 2 && Scheduler::idle() && !w.busy(); }));

        HandOverOnConfirm dialogs;
        dialogs.paths = {"a.txt", "sub/inner.txt", "b.txt"};
        dialogs.cwd = dir;
        dialogs.alertAnswers.push_back(AlertAnswer::Action);
        ScopedDialogService scoped(dialogs);
        // The language is set only for the run and is reset to empty afterwards, so the next case
        // and later tests start from the default.
        SetLabelLanguageForTesting(c.language);
        w.PushButton1()->Push();
        ASSERT_TRUE(
            WaitFor([&] { return TheApp()->pendingOpenDocuments() == 0 && Scheduler::idle() && !w.busy(); }));
        SetLabelLanguageForTesting("");

        ASSERT_TRUE(fs::exists(dir + "/x_a.txt"));
        ASSERT_TRUE(fs::exists(dir + "/x_sub/inner.txt"));
        // The earlier rows keep their names, and b.txt is added after them.
        EXPECT_EQ(names(*w.ListBox1()), (std::vector<std::string>{"a.txt", "sub", "b.txt"}));
        const std::vector<std::string> shown = dialogs.messages();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0], "完了しました");
        // The message is the heading followed by one line per missing item, each giving the full
        // path, " : " and the reason, in the order the items were handed over.
        EXPECT_EQ(shown[1], std::string(c.heading) + "\n" + dir + "/a.txt : " + c.reason + "\n" + dir +
                                "/sub/inner.txt : " + c.reason);
    }
}

// Names that every process reads as its own, sent over the bus, would be
// read here as this program's: they are refused, the rest is listed.
TEST_F(StartedApp, BusRequestsNamingAProcesssOwnEntriesAreRefused) {
    makeFile("one.txt");
    OpenDocumentService service;
    const QByteArrayList refused = service.Open({"/proc/self/cwd", "/dev/stdin", "/dev/fd/0", "one.txt"},
                                                QByteArray::fromStdString(base));
    // The three process-relative names are refused in the order they were sent, while one.txt is
    // still accepted.
    EXPECT_EQ(refused, (QByteArrayList{"/proc/self/cwd", "/dev/stdin", "/dev/fd/0"}));
    // The row is listed by a job once the request is handed over.
    ASSERT_TRUE(WaitFor([] { return TheApp()->pendingOpenDocuments() == 0 && Scheduler::idle(); }));
    EXPECT_EQ(names(*TheWindow1().ListBox2()), std::vector<std::string>{"one.txt"});
}

TEST_F(StartedApp, EndingWhileAJobRunsUnwindsItAndDestroysTheWindow) {
    bool started = false, unwound = false;
    // With this setting, each YieldNow gives control back, so Scheduler::step can return to the
    // test while the job loops.
    Scheduler::setSwitchOnEveryYield(true);
    MyThread *worker = TheWindow1().MyThread1();
    worker->setRunHandler([&](Thread &) {
        // The guard runs only when the handler's stack unwinds. unwound therefore shows that _Exit
        // ended the endless loop by unwinding it, not by abandoning it.
        const auto guard = OnScopeExit([&unwound] { unwound = true; });
        started = true;
        for (;;) YieldNow();
    });
    worker->Run();
    // The test steps at most five times until the handler has started, so it cannot spin forever.
    for (int i = 0; i < 5 && !started; ++i) Scheduler::step();
    ASSERT_TRUE(started);
    // This is called while the job is still inside its endless loop.
    App::_Exit();
    Scheduler::setSwitchOnEveryYield(false);
    EXPECT_TRUE(unwound);
    EXPECT_EQ(TheApp(), nullptr);
    EXPECT_EQ(Window::ImplicitIfOpen<Window1>(), nullptr);
    EXPECT_TRUE(Scheduler::idle());
}

} // namespace
} // namespace vt

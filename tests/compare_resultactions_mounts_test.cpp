// The result page's file actions against one file seen through two mounts,
// against a disk that hangs, and the question before revealing many files.
//
// A FUSE view (bindfs, or the tests' own disk numbering its inodes itself)
// shows a file under another device and inode number: compared with itself
// it looks like its own copy. Deleting or moving "the duplicate" then takes
// the only copy; the page keeps it and says why, and still deletes real
// copies across such a mount. The same actions on one disk, killed for
// real and against files changed or not what they seem, are in
// compare_resultactions_test.cpp.
#include "compare/engine.h"
#include "compare/resultactions.h"
#include "platform/dialogs.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/reveal.h"
#include "platform/scope.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "support/hangdisk.h"
#include "support/waitfor.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace vt;
namespace fs = std::filesystem;

namespace {

using test_support::ReadFile;
using test_support::WriteFile;

bool InCi() { return std::getenv("CI") != nullptr; }

// A bindfs view of a folder, unmounted when it goes.
class BindView {
public:
    BindView(const std::string &folder, const std::string &view) : view_(view) {
        fs::create_directories(view);
        const std::string cmd = "bindfs '" + folder + "' '" + view + "' 2>/dev/null";
        ok_ = std::system(cmd.c_str()) == 0;
    }
    ~BindView() { Unmount(); }
    void Unmount() {
        if (!ok_) return;
        const std::string cmd = "fusermount3 -u -z '" + view_ + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            // A lazy unmount that fails leaves nothing the test relies on.
        }
        ok_ = false;
    }
    bool ok() const { return ok_; }

private:
    std::string view_;
    bool ok_ = false;
};

enum class Mode { Contents, Name };

class CompareMountsTest : public test_support::TreeWindowTest {
protected:
    void TearDown() override {
        view.reset();
        TreeWindowTest::TearDown();
    }

    // Mounts a bindfs view of `s` at `view`; false (the test skips, or fails
    // in CI) when bindfs cannot mount.
    bool MountView() {
        fs::create_directories(p("s"));
        view = std::make_unique<BindView>(p("s"), p("view"));
        return view->ok();
    }

    // Lists the paths (absolute) as sources and targets, compares them and
    // unpacks the first result row; the source is part of its group.
    void CompareAndUnpack(const std::string &source, const std::string &target, Mode m,
                          bool includeSource = true) {
        w->PushButton16_Action(*w->PushButton16());
        dropOnCompareList(w->Listbox3(), {FolderItem::FromPath(source)});
        dropOnCompareList(w->Listbox4(), {FolderItem::FromPath(target)});
        w->Checkbox18()->SetValue(m == Mode::Name);
        w->Checkbox19()->SetValue(false);
        w->Checkbox20()->SetValue(m == Mode::Contents);
        w->CheckBox21()->SetValue(includeSource);
        w->PushButton12_Action(*w->PushButton12());
        waitForJobs();
        ASSERT_GE(w->ListBox5()->ListCount(), 1);
        w->ListBox5_CellClick(*w->ListBox5(), 0, 1, 0, 0);
    }

    void Select(const std::vector<std::string> &paths) {
        w->ListBox6()->SetListIndex(-1);
        for (const std::string &path : paths) {
            bool found = false;
            for (int i = 0; i < w->ListBox6()->ListCount(); ++i)
                if (w->ListBox6()->Cell(i, compare::kPath) == path) {
                    w->ListBox6()->SetSelected(i, true);
                    found = true;
                }
            ASSERT_TRUE(found) << path;
        }
    }

    // Presses Delete (or Move into `folder`), confirms, and gives back the
    // message shown at the end.
    std::string Act(const std::string &folder = {}) {
        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        if (folder.empty()) {
            w->PushButton18_Action(*w->PushButton18());
        } else {
            dialogs.folderAnswers = {folder};
            w->PushButton19_Action(*w->PushButton19());
        }
        waitForJobs(std::chrono::milliseconds(30000));
        const std::vector<std::string> m = dialogs.messages();
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? std::string() : m.back();
    }

    std::unique_ptr<BindView> view;
    ScriptedDialogs dialogs;
    ScopedDialogService scope{dialogs};
};

#define NEED(mounted)                              \
    do {                                           \
        if (!(mounted)) {                          \
            if (InCi()) FAIL() << "no FUSE mount"; \
            GTEST_SKIP() << "no FUSE mount";       \
        }                                          \
    } while (0)

// The view on either side, compared by contents or by name; deleting either
// member of the group, or moving it away, keeps the only copy and says why.
TEST_F(CompareMountsTest, TheOnlyCopySeenThroughABindfsViewIsNeverDeletedOrMovedAway) {
    NEED(MountView());
    WriteFile(p("s/small.txt"), "the only copy");
    fs::create_directory(p("dest"));
    const std::string real = p("s/small.txt"), seen = p("view/small.txt");
    struct Case {
        bool viewIsSource;
        Mode mode;
        bool deleteTheView;
    };
    for (const Case c : {Case{false, Mode::Contents, true}, Case{false, Mode::Contents, false},
                         Case{true, Mode::Contents, true}, Case{true, Mode::Contents, false},
                         Case{false, Mode::Name, true}, Case{true, Mode::Name, false}}) {
        SCOPED_TRACE(std::string(c.viewIsSource ? "view as source" : "view as target") +
                     (c.mode == Mode::Name ? ", by name" : ", by contents") +
                     (c.deleteTheView ? ", the view's row" : ", the real row"));
        if (c.viewIsSource)
            CompareAndUnpack(p("view"), p("s"), c.mode);
        else
            CompareAndUnpack(p("s"), p("view"), c.mode);
        ASSERT_EQ(w->ListBox6()->ListCount(), 2);
        const std::string chosen = c.deleteTheView ? seen : real, other = c.deleteTheView ? real : seen;
        Select({chosen});
        const std::string said = Act();
        EXPECT_EQ(ReadFile(real), "the only copy");
        EXPECT_NE(said.find("0 of 1 selected files deleted, 1 not deleted."), std::string::npos) << said;
        EXPECT_NE(
            said.find(chosen + " : kept: it and \"" + other + "\" may be one file seen through two mounts"),
            std::string::npos)
            << said;

        const std::string moved = Act(p("dest"));
        EXPECT_EQ(ReadFile(real), "the only copy");
        EXPECT_TRUE(fs::is_empty(p("dest")));
        EXPECT_NE(moved.find("0 of 1 selected files moved, 1 not moved."), std::string::npos) << moved;
        EXPECT_NE(moved.find("may be one file seen through two mounts"), std::string::npos) << moved;
    }

    // Said in Japanese too.
    CompareAndUnpack(p("s"), p("view"), Mode::Contents);
    Select({seen});
    SetLabelLanguageForTesting("ja");
    const std::string said = Act();
    SetLabelLanguageForTesting("");
    EXPECT_EQ(ReadFile(real), "the only copy");
    EXPECT_NE(
        said.find("「" + real + "」と同じひとつのファイルを二つのマウントから見ているだけかもしれないため"),
        std::string::npos)
        << said;
}

// Real copies across the mount are two files and still go: one made
// separately, and one whose modification time was set to the original's
// (only the change time tells them apart).
TEST_F(CompareMountsTest, RealCopiesAcrossAFuseViewAreStillDeleted) {
    NEED(MountView());
    WriteFile(p("s/orig"), "one content");
    // File times come from a clock that moves in ticks: copies made within
    // the original's tick would share its change time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fs::create_directories(p("s/copies"));
    WriteFile(p("s/copies/made"), "one content");
    WriteFile(p("s/copies/touched"), "one content");
    struct stat orig {};
    ASSERT_EQ(::stat(p("s/orig").c_str(), &orig), 0);
    const timespec times[2] = {orig.st_atim, orig.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p("s/copies/touched").c_str(), times, 0), 0);

    CompareAndUnpack(p("s/orig"), p("view/copies"), Mode::Contents);
    ASSERT_EQ(w->ListBox6()->ListCount(), 3);
    Select({p("view/copies/made"), p("view/copies/touched")});
    const std::string said = Act();
    EXPECT_EQ(said, "2 of 2 selected files deleted, 0 not deleted.");
    EXPECT_FALSE(fs::exists(p("s/copies/made")));
    EXPECT_FALSE(fs::exists(p("s/copies/touched")));
    EXPECT_EQ(ReadFile(p("s/orig")), "one content");

    // Moved into its own folder seen through the view, a file would land
    // on itself: refused, and the file stays whole.
    WriteFile(p("other"), "one content");
    CompareAndUnpack(p("other"), p("s/orig"), Mode::Contents);
    Select({p("s/orig")});
    const std::string moved = Act(p("view"));
    EXPECT_NE(moved.find("0 of 1 selected files moved, 1 not moved."), std::string::npos) << moved;
    EXPECT_NE(moved.find(p("s/orig") + " : an item of that name is already there"), std::string::npos)
        << moved;
    EXPECT_EQ(ReadFile(p("s/orig")), "one content");

    // By name, a real copy across the mount goes too.
    WriteFile(p("s/copies/orig"), "another content");
    CompareAndUnpack(p("s/orig"), p("view/copies"), Mode::Name);
    Select({p("view/copies/orig")});
    EXPECT_EQ(Act(), "1 of 1 selected files deleted, 0 not deleted.");
    EXPECT_FALSE(fs::exists(p("s/copies/orig")));
}

// A FUSE disk that numbers its inodes itself: the file and its view have
// neither device nor inode in common, and the file is still kept.
TEST_F(CompareMountsTest, AViewWithItsOwnInodeNumbersKeepsTheOnlyCopy) {
    vt::testing::HangDisk disk({"--own-ino"});
    NEED(disk.ok());
    WriteFile(disk.backing() + "/only", "the only copy");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat((disk.backing() + "/only").c_str(), &a), 0);
    ASSERT_EQ(::stat((disk.root() + "/only").c_str(), &b), 0);
    ASSERT_NE(a.st_ino, b.st_ino);
    for (bool viewFirst : {false, true}) {
        SCOPED_TRACE(viewFirst ? "view as source" : "view as target");
        const std::string real = disk.backing() + "/only", seen = disk.root() + "/only";
        CompareAndUnpack(viewFirst ? seen : real, viewFirst ? real : seen, Mode::Contents);
        ASSERT_EQ(w->ListBox6()->ListCount(), 2);
        for (const std::string &chosen : {seen, real}) {
            Select({chosen});
            const std::string said = Act();
            EXPECT_EQ(ReadFile(real), "the only copy");
            EXPECT_NE(said.find("may be one file seen through two mounts"), std::string::npos) << said;
        }
    }
}

// While the disk hangs in the delete's or the move's calls, the window goes
// on turning (a zero timer keeps firing) and the file is still there; once
// the disk answers, the action ends with the right result.
TEST_F(CompareMountsTest, AHungDiskNeverFreezesTheResultPage) {
    struct Case {
        const char *hang;
        bool move;
    };
    for (const Case c :
         {Case{"unlink", false}, Case{"getattr", false}, Case{"rename", true}, Case{"getattr", true}}) {
        SCOPED_TRACE(std::string(c.hang) + (c.move ? ", move" : ", delete"));
        vt::testing::HangDisk disk;
        NEED(disk.ok());
        fs::create_directory(disk.backing() + "/s");
        fs::create_directory(disk.backing() + "/t");
        WriteFile(disk.backing() + "/s/a", "same bytes");
        WriteFile(disk.backing() + "/t/a", "same bytes");
        fs::create_directory(disk.backing() + "/dest");
        CompareAndUnpack(disk.root() + "/s", disk.root() + "/t", Mode::Contents);
        ASSERT_EQ(w->ListBox6()->ListCount(), 2);
        Select({disk.root() + "/t/a"});

        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        dialogs.folderAnswers = {disk.root() + "/dest"};
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(0);
        // Should the window freeze, the disk is let go after a while so the
        // test ends (and fails) instead of hanging.
        std::atomic<bool> over{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 600 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            disk.Set("");
        });
        if (c.move) {
            // The folder chooser and its check run before the disk hangs.
            w->PushButton19_Action(*w->PushButton19());
            disk.Set(c.hang);
        } else {
            disk.Set(c.hang);
            w->PushButton18_Action(*w->PushButton18());
        }
        // At least a second of the hang, and many turns of the event loop.
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + std::chrono::seconds(20);
        while ((ticks < 200 || std::chrono::steady_clock::now() < start + std::chrono::seconds(1)) &&
               std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const bool stillRunning = !Scheduler::idle();
        EXPECT_GE(ticks, 200);
        EXPECT_TRUE(stillRunning);
        EXPECT_TRUE(fs::exists(disk.backing() + "/t/a"));
        disk.Set("");
        over = true;
        watchdog.join();
        waitForJobs(std::chrono::milliseconds(30000));
        timer.stop();
        const std::vector<std::string> m = dialogs.messages();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_FALSE(fs::exists(disk.backing() + "/t/a"));
        EXPECT_EQ(ReadFile(disk.backing() + "/s/a"), "same bytes");
        if (c.move) {
            EXPECT_EQ(m[0], "1 of 1 selected files moved, 0 not moved.");
            EXPECT_EQ(ReadFile(disk.backing() + "/dest/a"), "same bytes");
        } else {
            EXPECT_EQ(m[0], "1 of 1 selected files deleted, 0 not deleted.");
        }
    }
}

// Cancel while the disk does not answer ends the delete or the move at once,
// the disk still hung: the file is reported not done because the disk did
// not answer, and the call given up changes nothing once the disk answers.
TEST_F(CompareMountsTest, CancelEndsAnActionWhoseDiskHangs) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "delete");
        vt::testing::HangDisk disk;
        NEED(disk.ok());
        fs::create_directory(disk.backing() + "/s");
        fs::create_directory(disk.backing() + "/t");
        fs::create_directory(disk.backing() + "/dest");
        WriteFile(disk.backing() + "/s/a", "same bytes");
        WriteFile(disk.backing() + "/t/a", "same bytes");
        CompareAndUnpack(disk.root() + "/s", disk.root() + "/t", Mode::Contents);
        ASSERT_EQ(w->ListBox6()->ListCount(), 2);
        Select({disk.root() + "/t/a"});
        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        dialogs.folderAnswers = {disk.root() + "/dest"};
        // Should Cancel wait for the disk, the disk is let go after a while
        // so the test ends (and fails) instead of hanging.
        std::atomic<bool> over{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 600 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            disk.Set("");
        });
        const auto release = OnScopeExit([&] {
            disk.Set("");
            over = true;
            if (watchdog.joinable()) watchdog.join();
        });
        disk.Set("getattr");
        if (move) {
            w->PushButton19_Action(*w->PushButton19());
        } else {
            w->PushButton18_Action(*w->PushButton18());
        }
        // The job waits on the disk for a while, then Cancel.
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(Scheduler::idle());
        w->PushButton17_Action(*w->PushButton17());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Scheduler::idle() && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(Scheduler::idle()) << "Cancel waited for the disk";
        EXPECT_FALSE(over.load());
        const std::vector<std::string> m = dialogs.messages();
        ASSERT_EQ(m.size(), 1u) << (m.empty() ? std::string() : m.back());
        EXPECT_NE(m[0].find("did not answer"), std::string::npos) << m[0];
        disk.Set("");
        for (int i = 0; i < 30000 && GivenUpBlockingCalls() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(GivenUpBlockingCalls(), 0u);
        EXPECT_EQ(ReadFile(disk.backing() + "/t/a"), "same bytes");
        EXPECT_EQ(ReadFile(disk.backing() + "/s/a"), "same bytes");
        EXPECT_FALSE(fs::exists(disk.backing() + "/dest/a"));
    }
}

// Reveal asks before more than 20 files, with the question Open asks.
TEST_F(CompareMountsTest, RevealingManyFilesAsksFirst) {
    fs::create_directory(p("g"));
    for (int i = 0; i < 25; ++i) WriteFile(p("g/f" + std::to_string(100 + i)), "same");
    WriteFile(p("one"), "same");
    CompareAndUnpack(p("one"), p("g"), Mode::Contents, false);
    ASSERT_EQ(w->ListBox6()->ListCount(), 25);
    std::vector<std::string> shown;
    SetRevealServicesForTesting({[&](const std::string &uri) {
                                     shown.push_back(uri);
                                     return true;
                                 },
                                 [](const std::string &) { return true; }});
    auto reveal = [&](int rows, AlertAnswer answer) {
        w->ListBox6()->SetListIndex(-1);
        for (int r = 0; r < rows; ++r) w->ListBox6()->SetSelected(r, true);
        dialogs.requests.clear();
        dialogs.alertAnswers = {answer};
        shown.clear();
        w->PushButton21_Action(*w->PushButton21());
        waitForJobs();
    };
    reveal(20, AlertAnswer::Action);
    EXPECT_TRUE(dialogs.requests.empty());
    EXPECT_EQ(shown.size(), 20u);

    reveal(21, AlertAnswer::Cancel);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].alert.message, "Open 21 items? Each one starts its application.");
    EXPECT_TRUE(shown.empty());

    reveal(21, AlertAnswer::Action);
    EXPECT_EQ(dialogs.requests.size(), 1u);
    ASSERT_EQ(shown.size(), 21u);
    EXPECT_EQ(shown[0], FileUriFromPath(w->ListBox6()->Cell(0, compare::kPath)));
    SetRevealServicesForTesting({});
}

// The delete's unlink of the first file hangs, and Cancel: a second without
// an answer later the delete ends at that file, which is not done, says its
// disk did not answer and that it may still be deleted; the files after it
// are not reached. The call given up owns what it uses: once the disk
// answers it deletes that one file and nothing more.
std::atomic<bool> g_unlinkStarted{false};
void NoteUnlink(fsfault::Op op, std::string_view) {
    if (op == fsfault::Op::Unlink) g_unlinkStarted = true;
}

TEST(CompareGivenUpCall, EndsTheActionAndSaysWhatItMayStillDo) {
    vt::testing::HangDisk disk;
    if (!disk.ok()) {
        if (InCi()) FAIL() << "no FUSE disk";
        GTEST_SKIP() << "no FUSE disk";
    }
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(disk.root() + "/f" + std::to_string(i));
        WriteFile(paths.back(), "bytes");
    }
    std::vector<std::vector<std::string>> rows;
    for (const std::string &path : paths) {
        const auto row = compare::ReadCompareRow(*FolderItem::FromPath(path));
        ASSERT_TRUE(row);
        std::vector<std::string> cells(compare::kFileRowCellCount);
        cells[compare::kPath] = row->path;
        cells[compare::kFileRowIdentity] = row->identity;
        cells[compare::kFileRowState] = row->state;
        rows.push_back(cells);
    }
    SetLabelLanguageForTesting("en");
    bool stop = false;
    compare::ActionHooks hooks;
    hooks.stopRequested = [&] { return stop; };
    compare::ActionReport report;
    const compare::RowAccess access{3, [&rows](int r, int c) -> const std::string & { return rows[r][c]; },
                                    [](int) { return true; }};
    Thread worker;
    worker.setRunHandler([&](Thread &) { report = compare::DeleteSelected(access, nullptr, hooks, "en"); });
    disk.Set("unlink");
    g_unlinkStarted = false;
    fsfault::SetCallHook(NoteUnlink);
    worker.Run();
    const bool hung = vt::testing::WaitFor([] { return g_unlinkStarted.load(); });
    fsfault::SetCallHook(nullptr);
    ASSERT_TRUE(hung);
    stop = true;
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling)); // the disk still hangs
    rows.clear(); // nothing the given-up call uses is the caller's
    EXPECT_EQ(GivenUpBlockingCalls(), 1u);
    EXPECT_EQ(report.done, 0);
    EXPECT_EQ(report.notDone, 1);
    EXPECT_EQ(report.notReached, 2);
    EXPECT_TRUE(report.cancelled);
    EXPECT_NE(report.message.find(
                  paths[0] + " : the disk did not answer; it may still be deleted when its disk answers"),
              std::string::npos)
        << report.message;
    disk.Set("");
    EXPECT_TRUE(vt::testing::WaitFor([] { return GivenUpBlockingCalls() == 0; }));
    SetLabelLanguageForTesting("");
    EXPECT_FALSE(fs::exists(disk.backing() + "/f0")); // what it said it may still do
    EXPECT_TRUE(fs::exists(disk.backing() + "/f1"));
    EXPECT_TRUE(fs::exists(disk.backing() + "/f2"));
}

} // namespace

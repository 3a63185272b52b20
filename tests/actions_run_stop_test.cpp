// How a run stops: a stop asked for before anything changes or at any step
// of the run (Cancel, Escape in the window), inside one row's folder tree,
// or while a row's disk does not answer. Every time the closing text counts
// every row once, the counts agree with the files on disk, and what was not
// done says so. What a run does is in actions_run_test.cpp; what it never
// does to a file, whatever happens, in actions_run_adversarial_test.cpp.
#include "actions/rundriver.h"
#include "filelist/listeditem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "support/hangdisk.h"
#include "support/rundriverfixture.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace vt;
using namespace vt::rundriver;
namespace fs = std::filesystem;

namespace {

using test_support::Cells;
using test_support::MountedTmpfs;
using test_support::RunDriverTest;

TEST_F(RunDriverTest, StopsBeforeAnythingChanges) {
    Write("a", "a");
    Write("b", "b");
    List("a", "a2");
    List("b", "b2");
    {
        // A stop asked for before the renames.
        RunOptions options;
        options.action = kDeleteAction;
        RunHooks hooks;
        hooks.stopRequested = [] { return true; };
        const RunResult r = rundriver::Run(Rows(), options, hooks);
        EXPECT_EQ(States(r), (std::vector<RowState>{RowState::Cancelled, RowState::Cancelled}));
        EXPECT_EQ(r.message, "The run was cancelled: 0 rows done, 0 failed, 2 not done (cancelled)\n" +
                                 p("a") + " : not done: the run was cancelled\n" + p("b") +
                                 " : not done: the run was cancelled");
    }
    {
        // A copy with no destination.
        RunOptions options;
        options.action = kCopyAction;
        const RunResult r = rundriver::Run(Rows(), options);
        EXPECT_TRUE(r.stoppedAtDestination);
        EXPECT_EQ(r.message, "複製先フォルダが存在しません");
    }
    EXPECT_EQ(Read("a"), "a");
    EXPECT_EQ(Read("b"), "b");
    EXPECT_FALSE(std::filesystem::exists(p("a2")));
    EXPECT_TRUE(rundriver::Run(RunRows{}, RunOptions{}).message.empty());
}

// A destination folder that is there but is no longer the folder chosen
// (its disk numbers it anew, as a remounted network disk may) is never
// called missing: the run stops before anything changes and says what is
// so, in the user's language.
TEST_F(RunDriverTest, ADestinationNumberedAnewIsNotCalledMissing) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string dest = disk.root() + "/dest";
    fs::create_directory(dest);
    Write("a", "a");
    List("a", "a");
    for (const char *language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        SetLabelLanguageForTesting(language);
        disk.Set("");
        RunOptions options;
        options.action = kCopyAction;
        options.copyFolder = FolderItem::FromPath(dest);
        ASSERT_TRUE(options.copyFolder->Pin());
        disk.Set("lie-ino");
        const RunResult r = rundriver::Run(Rows(), options);
        disk.Set("");
        EXPECT_TRUE(r.stoppedAtDestination);
        EXPECT_EQ(r.message,
                  std::string(language) == "en"
                      ? "\"" + dest +
                            "\" is not the folder that was chosen: it was replaced, or its disk has "
                            "numbered it anew since. Nothing was done; choose the folder again."
                      : "「" + dest +
                            "」は選んだフォルダではありません：置き換えられたか、その後そのディスクが"
                            "番号を付け直しました。何も処理していません。フォルダを選び直してください。");
        EXPECT_FALSE(fs::exists(dest + "/a"));
    }
}

// A stop asked for while the files go leaves every row either done (its file
// gone) or not done (its file whole), and the closing text says which, in
// the language of the interface.
TEST_F(RunDriverTest, ACancelledDeleteListsTheRowsNotDone) {
    for (const char *language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        SetLabelLanguageForTesting(language);
        cells.clear();
        picked.clear();
        // More rows than one hand-over takes (a delete hands over two batches at once).
        constexpr int kFiles = 5000;
        std::filesystem::create_directory(p("many"));
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "many/f" + std::to_string(10000 + i);
            Write(name, "x");
            List(name, name);
        }
        RunOptions options;
        options.action = kDeleteAction;
        int passed = 0;
        RunHooks hooks;
        hooks.rowStarted = [&](int k) { passed = k; };
        hooks.stopRequested = [&] { return passed > 0; };
        const RunResult r = rundriver::Run(Rows(), options, hooks);

        int done = 0;
        for (int i = 0; i < kFiles; ++i) {
            const RowState state = r.rows[static_cast<std::size_t>(i)].state;
            const bool gone = !std::filesystem::exists(p("many/f" + std::to_string(10000 + i)));
            if (i < passed) {
                ASSERT_EQ(state, RowState::Done) << i;
                ASSERT_TRUE(gone) << i;
                ++done;
            } else {
                ASSERT_EQ(state, RowState::Cancelled) << i;
                ASSERT_FALSE(gone) << i;
            }
        }
        ASSERT_GT(done, 0);
        ASSERT_LT(done, kFiles);
        const std::string firstNotDone = p("many/f" + std::to_string(10000 + done));
        const std::string en = "The run was cancelled: " + std::to_string(done) + " rows done, 0 failed, " +
                               std::to_string(kFiles - done) + " not done (cancelled)\n" + firstNotDone +
                               " : not done: the run was cancelled\n";
        const std::string ja = "実行を中止しました：完了 " + std::to_string(done) +
                               " 件、失敗 0 件、未処理（中止） " + std::to_string(kFiles - done) + " 件\n" +
                               firstNotDone + " : 未処理：実行を中止したため処理していません\n";
        const std::string &expected = std::string(language) == "en" ? en : ja;
        EXPECT_EQ(r.message.substr(0, expected.size()), expected);
        std::filesystem::remove_all(p("many"));
    }
}

// Runs the driver as a job of a worker, as the window does, so that the
// last step goes through the off-thread helpers and a stop can land between
// the rows of a batch.
RunResult RunOnWorker(const RunRows &rows, const RunOptions &options, const RunHooks &hooks) {
    RunResult out;
    Thread worker;
    worker.setRunHandler([&](Thread &) { out = rundriver::Run(rows, options, hooks); });
    Scheduler::setSwitchOnEveryYield(true);
    worker.Run();
    EXPECT_TRUE(Scheduler::waitIdle(std::chrono::seconds(120)));
    Scheduler::setSwitchOnEveryYield(false);
    return out;
}

// The three counts of a cancelled run's closing text.
struct Counts {
    int done = -1, failed = -1, notDone = -1;
};
Counts CountsOf(const std::string &message) {
    Counts c;
    std::smatch m;
    if (std::regex_search(message, m,
                          std::regex("^The run was cancelled: ([0-9]+) rows done, ([0-9]+) failed, "
                                     "([0-9]+) not done \\(cancelled\\)")) ||
        std::regex_search(
            message, m,
            std::regex("^実行を中止しました：完了 ([0-9]+) 件、失敗 ([0-9]+) 件、未処理（中止） "
                       "([0-9]+) 件"))) {
        c.done = std::stoi(m[1]);
        c.failed = std::stoi(m[2]);
        c.notDone = std::stoi(m[3]);
    }
    return c;
}

// A stop asked for at the Nth time the run asks, for every N: while the
// rows are looked at, after the plan, between the renames of chains, cycles
// and swaps, between the rows of the last step. Every time the closing text
// counts every row once, each count agrees with the files on disk (every
// file has its own bytes, found wherever it is), and a row renamed for a
// move, copy or delete and not carried says so and where it is now.
class StopAtEveryCall : public RunDriverTest {
protected:
    // The rows: a chain, a cycle of three, a swap, a plain rename and an
    // unchanged name.
    const std::vector<std::pair<std::string, std::string>> kRows = {
        {"a", "b"}, {"b", "c"}, {"x", "y"},  {"y", "z"}, {"z", "x"},
        {"p", "q"}, {"q", "p"}, {"m", "m2"}, {"u", "u"}, {"v", "v"}};

    void MakeFiles() {
        std::filesystem::remove_all(p("src"));
        std::filesystem::remove_all(p("dest"));
        std::filesystem::create_directory(p("src"));
        std::filesystem::create_directory(p("dest"));
        cells.clear();
        picked.clear();
        for (const auto &[from, to] : kRows) Write("src/" + from, "content of " + from);
        for (const auto &[from, to] : kRows) List("src/" + from, to);
    }

    // Where each file's bytes are now, relative to the root.
    std::map<std::string, std::set<std::string>> Places() const {
        std::map<std::string, std::set<std::string>> at;
        for (const char *folder : {"src", "dest"})
            for (const auto &e : std::filesystem::directory_iterator(p(folder)))
                at[Read(std::string(folder) + "/" + e.path().filename().string())].insert(
                    std::string(folder) + "/" + e.path().filename().string());
        return at;
    }

    // Checks one run's outcome against the disk; true when it was cancelled.
    bool Check(const RunResult &r, int action) {
        for (int i = 0; i < 30000 && GivenUpOffThreadCalls() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto at = Places();
        int done = 0, failed = 0, notDone = 0;
        for (std::size_t i = 0; i < kRows.size(); ++i) {
            const auto &[from, to] = kRows[i];
            SCOPED_TRACE(from + " -> " + to);
            const RowResult &row = r.rows[i];
            const auto found =
                at.count("content of " + from) ? at.at("content of " + from) : std::set<std::string>{};
            const std::string renamedTo = "renamed to \"" + p("src/" + to) + "\" but not ";
            const bool renamedOnly = row.reason.rfind(renamedTo, 0) == 0;
            using S = std::set<std::string>;
            switch (row.state) {
            case RowState::Done:
            case RowState::Unchanged:
                ++done;
                if (action == kDeleteAction)
                    EXPECT_EQ(found, S{});
                else if (action == kMoveAction)
                    EXPECT_EQ(found, S{"dest/" + to});
                else if (action == kCopyAction)
                    EXPECT_EQ(found, (S{"src/" + to, "dest/" + to}));
                else
                    EXPECT_EQ(found, S{"src/" + to});
                break;
            case RowState::Cancelled:
                ++notDone;
                // A row given up 50 ms after the stop (a busy machine) may
                // have ended afterwards.
                if (row.reason.find("the disk did not answer") != std::string::npos) break;
                EXPECT_EQ(found, renamedOnly ? S{"src/" + to} : S{"src/" + from});
                if (renamedOnly) {
                    EXPECT_NE(action, kReplaceAction);
                    EXPECT_NE(r.message.find(p("src/" + from) + " : " + row.reason), std::string::npos)
                        << r.message;
                }
                break;
            default:
                ++failed;
                ADD_FAILURE() << "unexpected state " << static_cast<int>(row.state) << " " << row.reason;
            }
        }
        if (r.message == "完了しました") {
            EXPECT_EQ(done, static_cast<int>(kRows.size()));
            return false;
        }
        const Counts c = CountsOf(r.message);
        EXPECT_EQ(c.done, done) << r.message;
        EXPECT_EQ(c.failed, failed) << r.message;
        EXPECT_EQ(c.notDone, notDone) << r.message;
        EXPECT_EQ(c.done + c.failed + c.notDone, static_cast<int>(kRows.size())) << r.message;
        return true;
    }
};

TEST_F(StopAtEveryCall, TheCountsAddUpToEveryRowAndAgreeWithTheDisk) {
    const std::vector<std::pair<int, const char *>> actions = {
        {kReplaceAction, "rename"}, {kMoveAction, "move"}, {kCopyAction, "copy"}, {kDeleteAction, "delete"}};
    for (const auto &[action, what] : actions) {
        int renamedNotCarried = 0;
        // Where the stop lands depends on how often the waits asked for it, which
        // a busy machine changes from run to run: the sweep is made again (up to
        // three times) until a stop landed between a row's rename and its step.
        for (int sweep = 0; sweep < 3 && (sweep == 0 || (action != kReplaceAction && renamedNotCarried == 0));
             ++sweep)
            for (int stopAt = 1; stopAt < 400; ++stopAt) {
                SCOPED_TRACE(std::string(what) + ", stop at call " + std::to_string(stopAt));
                MakeFiles();
                RunOptions options;
                options.action = action;
                options.moveMode = MoveMode::IntoChosen;
                options.moveFolder = FolderItem::FromPath(p("dest"));
                options.copyFolder = FolderItem::FromPath(p("dest"));
                options.moveFolder->Pin();
                options.copyFolder->Pin();
                int calls = 0;
                RunHooks hooks;
                hooks.stopRequested = [&] { return ++calls >= stopAt; };
                const RunResult r = RunOnWorker(Rows(), options, hooks);
                for (const RowResult &row : r.rows)
                    renamedNotCarried += row.reason.find("but not") != std::string::npos ? 1 : 0;
                if (!Check(r, action)) break;
                if (HasFailure()) return;
            }
        // The stops did land where rows were renamed and not yet carried.
        if (action != kReplaceAction) {
            EXPECT_GT(renamedNotCarried, 0) << what;
        }
    }
}

// The same in Japanese, for a move stopped after its renames.
TEST_F(StopAtEveryCall, ARowRenamedAndNotMovedSaysSoInJapanese) {
    SetLabelLanguageForTesting("ja");
    MakeFiles();
    RunOptions options;
    options.action = kMoveAction;
    options.moveMode = MoveMode::IntoChosen;
    options.moveFolder = FolderItem::FromPath(p("dest"));
    options.moveFolder->Pin();
    RunHooks hooks;
    // Stopped once the renames are done: the progress bar has passed their
    // share (8 of the 18 steps of 10 rows with 8 renames).
    bool stop = false;
    hooks.progress = [&](int percent) { stop = stop || percent >= 40; };
    hooks.stopRequested = [&] { return stop; };
    const RunResult r = RunOnWorker(Rows(), options, hooks);
    const Counts c = CountsOf(r.message);
    EXPECT_EQ(c.done + c.failed + c.notDone, static_cast<int>(kRows.size())) << r.message;
    EXPECT_NE(
        r.message.find(p("src/a") + " : 名前を「" + p("src/b") + "」に変更しましたが、移動していません"),
        std::string::npos)
        << r.message;
    EXPECT_EQ(Read("src/b"), "content of a");
}

// A folder tree deleted with rows inside it, stopped at every call: a row
// is done when its item is gone, not done when it is still there.
TEST_F(StopAtEveryCall, AFolderTreeDeleteCountsItsInnerRows) {
    for (int stopAt = 1; stopAt < 400; ++stopAt) {
        SCOPED_TRACE("stop at call " + std::to_string(stopAt));
        std::filesystem::remove_all(p("T"));
        std::filesystem::create_directories(p("T/sub/deeper"));
        cells.clear();
        picked.clear();
        const std::vector<std::string> items = {"T/a", "T/sub/b", "T/sub/deeper/c", "T/z"};
        for (const std::string &i : items) Write(i, i);
        List("T/sub", "sub");
        cells.back()[kListedItemCell] = [&] {
            ItemStamp s = *FolderItem::FromPath(p("T/sub"))->Stamp();
            s.folder = true;
            return EncodeItemStamp(s);
        }();
        for (const std::string &i : items) List(i, std::filesystem::path(i).filename().string());
        RunOptions options;
        options.action = kDeleteAction;
        int calls = 0;
        RunHooks hooks;
        hooks.stopRequested = [&] { return ++calls >= stopAt; };
        const RunResult r = RunOnWorker(Rows(), options, hooks);
        int done = 0, notDone = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const bool there = std::filesystem::exists(cells[i][kPathCell]);
            SCOPED_TRACE(cells[i][kPathCell]);
            if (r.rows[i].state == RowState::Done) {
                ++done;
                EXPECT_FALSE(there);
            } else {
                EXPECT_EQ(r.rows[i].state, RowState::Cancelled);
                ++notDone;
                EXPECT_TRUE(there);
            }
        }
        if (r.message == "完了しました") break;
        const Counts c = CountsOf(r.message);
        EXPECT_EQ(c.done, done) << r.message;
        EXPECT_EQ(c.notDone, notDone) << r.message;
        EXPECT_EQ(c.failed, 0) << r.message;
        if (HasFailure()) return;
    }
}

// A disk that does not answer: Cancel gives the row in progress up without
// waiting for it, counts it as not done because the disk did not answer,
// and nothing more is done once the disk answers again.
TEST_F(RunDriverTest, ACancelGivesUpARowWhoseDiskHangs) {
    for (const int action :
         {static_cast<int>(kDeleteAction), static_cast<int>(kCopyAction), static_cast<int>(kMoveAction)}) {
        SCOPED_TRACE(action == kDeleteAction ? "delete" : action == kCopyAction ? "copy" : "move");
        // The copy speaks Japanese.
        SetLabelLanguageForTesting(action == kCopyAction ? "ja" : "en");
        vt::testing::HangDisk disk;
        VT_NEED_DISK(disk.ok());
        // A delete on the disk that hangs on unlink; a copy onto it that
        // hangs on write.
        const bool del = action == kDeleteAction;
        const std::string src = del ? disk.root() + "/src" : p("src");
        const std::string dest = disk.root() + "/dest";
        const std::string destBacking = disk.backing() + "/dest";
        std::filesystem::create_directory(src);
        std::filesystem::create_directory(dest);
        cells.clear();
        picked.clear();
        constexpr int kFiles = 6;
        for (int i = 0; i < kFiles; ++i) {
            const std::string path = src + "/f" + std::to_string(i);
            std::ofstream(path) << "bytes of " << i;
            Cells c;
            c[kNameCell] = c[kListedNameCell] = c[kPreviewCell] = "f" + std::to_string(i);
            c[kPathCell] = path;
            c[kListedItemCell] = EncodeItemStamp(*FolderItem::FromPath(path)->Stamp());
            cells.push_back(c);
            picked.push_back(true);
        }
        RunOptions options;
        options.action = action;
        options.copyFolder = FolderItem::FromPath(dest);
        options.copyFolder->Pin();
        if (action == kMoveAction) {
            options.moveMode = MoveMode::IntoChosen;
            options.moveFolder = options.copyFolder;
        }
        disk.Set(del ? "unlink" : "write");
        bool stop = false;
        int asked = 0;
        RunHooks hooks;
        hooks.stopRequested = [&] {
            // Cancel once the run has waited a while for the hung row.
            if (++asked > 200) stop = true;
            return stop;
        };
        const RunResult r = RunOnWorker(Rows(), options, hooks);
        // The run ended while the disk is still hung.
        EXPECT_GE(GivenUpOffThreadCalls(), 1u);
        ASSERT_EQ(r.rows.size(), static_cast<std::size_t>(kFiles));
        const RowResult &hung = r.rows[0];
        EXPECT_EQ(hung.state, RowState::Cancelled);
        const std::string didNotAnswer = action == kCopyAction
                                             ? "未処理：ディスクが応答しないまま、実行を中止しました"
                                             : "not done: the disk did not answer";
        EXPECT_EQ(hung.reason.rfind(didNotAnswer, 0), 0u) << hung.reason;
        EXPECT_NE(r.message.find(src + "/f0 : " + didNotAnswer), std::string::npos) << r.message;
        // It says what the call in flight may still do.
        // A move's copy is not there yet: it may appear, and the original
        // may still go.
        const std::string mayStill = del ? "it may still be deleted when its disk answers"
                                     : action == kCopyAction
                                         ? "「" + dest + "/f0」に完全な複製ができることがあります"
                                         : "; when its disk answers, a complete copy may still appear at \"" +
                                               dest + "/f0\", and the original may still be removed";
        EXPECT_NE(hung.reason.find(mayStill), std::string::npos) << hung.reason;
        const Counts c = CountsOf(r.message);
        EXPECT_EQ(c.done, 0) << r.message;
        EXPECT_EQ(c.notDone, kFiles) << r.message;
        disk.Set("");
        // The call given up ends on its own once the disk answers; nothing
        // after it is done.
        for (int i = 0; i < 30000 && GivenUpOffThreadCalls() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(GivenUpOffThreadCalls(), 0u);
        // The copy given up heard the stop: nothing of it is left.
        if (!del) {
            std::vector<std::string> left;
            for (const auto &e : std::filesystem::directory_iterator(destBacking))
                left.push_back(e.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{});
        }
        for (int i = 1; i < kFiles; ++i) {
            if (del) {
                EXPECT_TRUE(std::filesystem::exists(disk.backing() + "/src/f" + std::to_string(i))) << i;
            } else {
                EXPECT_FALSE(std::filesystem::exists(destBacking + "/f" + std::to_string(i))) << i;
            }
        }
        if (!del) std::filesystem::remove_all(p("src"));
    }
}

// ---- Cancel inside one row's folder tree ----------------------------------------

// The files the file layer makes and removes (the seam's call hook only
// counts; no call fails).
std::atomic<int> g_made{0}, g_removed{0};
void CountMadeAndRemoved(fsfault::Op op, std::string_view) {
    if (op == fsfault::Op::Create) g_made.fetch_add(1);
    if (op == fsfault::Op::Unlink) g_removed.fetch_add(1);
}

// A folder of many files listed as one row, then a file listed after it:
// the run's stop flag, set by a second thread once some of the folder's
// files are made or removed, ends the row part-way. Nothing hidden stays at
// the destination, the later row is not done, and what the closing text
// tells matches the disk.
TEST_F(RunDriverTest, CancelIsHeardInsideAFolderTree) {
    constexpr int kFiles = 20000;
    const auto filesIn = [](const std::string &folder) {
        int n = 0;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(folder, ec))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    };
    std::filesystem::create_directory(p("other"));
    const MountedTmpfs tmpfs(p("other"), "64m");
    const bool otherFs = tmpfs.mounted();
    for (const int action : {kCopyAction, kMoveAction, kDeleteAction}) {
        if (action == kMoveAction && !otherFs) continue;
        SCOPED_TRACE(action);
        cells.clear();
        picked.clear();
        std::filesystem::remove_all(p("big"));
        std::filesystem::remove_all(p("dest"));
        std::filesystem::create_directory(p("big"));
        std::filesystem::create_directory(p("dest"));
        for (int i = 0; i < kFiles; ++i) Write("big/f" + std::to_string(i), "x");
        Write("later", "later");
        List("big", "big");
        const std::vector<std::string> inner = {"big/f1", "big/f7777", "big/f13000", "big/f19999"};
        for (const std::string &name : inner) List(name, name);
        List("later", "later");
        const std::string dest = action == kMoveAction ? p("other") : p("dest");
        RunOptions options;
        options.action = action;
        options.moveMode = MoveMode::IntoChosen;
        options.copyFolder = options.moveFolder = FolderItem::FromPath(dest);
        ASSERT_TRUE(options.copyFolder->Pin());

        g_made = 0;
        g_removed = 0;
        std::atomic<bool> stop{false};
        RunHooks hooks;
        hooks.stopFlag = &stop;
        fsfault::SetCallHook(CountMadeAndRemoved);
        std::atomic<bool> over{false};
        std::thread stopper([&] {
            std::atomic<int> &counter = action == kDeleteAction ? g_removed : g_made;
            while (!over.load() && counter.load() < 500)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            stop.store(true);
        });
        const RunResult r = rundriver::Run(Rows(), options, hooks);
        over.store(true);
        stopper.join();
        fsfault::SetCallHook(nullptr);

        // A row inside the folder is done when its file went with the part
        // of the folder that was deleted, and not done otherwise.
        ASSERT_EQ(r.rows.size(), inner.size() + 2);
        int innerDone = 0;
        EXPECT_EQ(r.rows[0].state, RowState::Cancelled);
        for (std::size_t k = 0; k < inner.size(); ++k) {
            const bool gone = !std::filesystem::exists(p(inner[k]));
            EXPECT_EQ(r.rows[k + 1].state, gone ? RowState::Done : RowState::Cancelled) << inner[k];
            EXPECT_TRUE(action == kDeleteAction || !gone) << inner[k];
            innerDone += gone ? 1 : 0;
        }
        EXPECT_EQ(r.rows.back().state, RowState::Cancelled);
        EXPECT_EQ(Read("later"), "later");
        EXPECT_NE(r.message.find("The run was cancelled: " + std::to_string(innerDone) +
                                 " rows done, 0 failed, " + std::to_string(inner.size() + 2 - innerDone) +
                                 " not done"),
                  std::string::npos)
            << r.message;
        EXPECT_NE(r.message.find(p("later") + " : not done: the run was cancelled"), std::string::npos)
            << r.message;
        const std::string &why = r.rows[0].reason;
        EXPECT_NE(r.message.find(why), std::string::npos);
        if (action == kDeleteAction) {
            const int left = filesIn(p("big"));
            EXPECT_GT(left, 0);
            EXPECT_LT(left, kFiles - 499);
            EXPECT_NE(why.find("cancelled: " + std::to_string(kFiles - left) + " items inside"),
                      std::string::npos)
                << why << " (" << left << " left)";
        } else {
            EXPECT_LT(g_made.load(), kFiles); // stopped part-way
            EXPECT_NE(why.find(action == kCopyAction ? "was not copied" : "was not moved"), std::string::npos)
                << why;
            EXPECT_EQ(filesIn(p("big")), kFiles);
            for (const auto &e : std::filesystem::directory_iterator(dest))
                ADD_FAILURE() << "left at the destination: " << e.path();
        }
    }
}

} // namespace

// ---- Escape in the window ------------------------------------------------------

namespace {
using RunTest = test_support::ActionRunTest;
} // namespace

// Cancel pressed while one row's folder tree is being copied is heard inside
// that folder: the copy ends part-way, its hidden temporary goes at once,
// and the row is reported not done.
TEST_F(RunTest, EscapeStopsTheCopyOfOneBigFolderPartWay) {
    constexpr int kFiles = 20000;
    folder("dest");
    folder("big");
    for (int i = 0; i < kFiles; ++i) file("big/f" + std::to_string(i), "x");
    action(kCopyAction);
    w->p_CopyFolder = FolderItem::FromPath(p("dest"));
    ASSERT_TRUE(w->p_CopyFolder->Pin());
    row("big", {}, true);
    const auto copiedSoFar = [this] {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(p("dest"), ec)) {
            int n = 0;
            for ([[maybe_unused]] const auto &inner : std::filesystem::directory_iterator(e.path(), ec)) ++n;
            return n;
        }
        return 0;
    };
    ScopedDialogService scoped(dialogs);
    dialogs.requests.clear();
    w->MyThread2()->p_SelectCheck = false;
    w->MyThread2()->Run();
    while (!w->p_ProtectCheck && Scheduler::step()) {}
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (copiedSoFar() < 500 && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        Scheduler::step();
    }
    ASSERT_TRUE(w->p_ProtectCheck);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w->frame(), &escape);
    waitForJobs();
    ASSERT_EQ(dialogs.messages().size(), 1u);
    const std::string said = dialogs.messages()[0];
    EXPECT_NE(said.find("The run was cancelled: 0 rows done, 0 failed, 1 not done"), std::string::npos)
        << said;
    EXPECT_NE(said.find(p("big") + " : cancelled: \"" + p("big") + "\" was not copied"), std::string::npos)
        << said;
    EXPECT_TRUE(std::filesystem::is_empty(p("dest")));
    EXPECT_FALSE(w->p_Stop);
}

// Cancel (here its key, Escape) pressed while a run goes on stops it between
// rows: a row is either done or untouched, and the closing message says how
// many were done and lists those not done. Renames stop only where no name
// is half-passed on.
TEST_F(RunTest, EscapeCancelsARunBetweenRowsAndTheMessageListsTheRowsNotDone) {
    constexpr int kFiles = 5000; // more than one hand-over of the last step (two batches of a delete)
    for (const int act : {static_cast<int>(kDeleteAction), static_cast<int>(kReplaceAction)}) {
        SCOPED_TRACE(act == kDeleteAction ? "delete" : "rename");
        const bool rename = act == kReplaceAction;
        folder("many");
        action(act);
        w->ListBox1()->DeleteAllRows();
        auto name = [](int i) { return "f" + std::to_string(10000 + i); };
        for (int i = 0; i < kFiles; ++i) {
            file("many/" + name(i), "x");
            row("many/" + name(i), rename ? "x_" + name(i) : std::string());
        }
        Scheduler::setSwitchOnEveryYield(true);
        ScopedDialogService scoped(dialogs);
        dialogs.requests.clear();
        w->MyThread2()->p_SelectCheck = false;
        w->MyThread2()->Run();
        // Some way into the run: rows passed, or a hundred renames made.
        while (!w->p_ProtectCheck && Scheduler::step()) {}
        while ((rename ? !exists("many/x_" + name(100)) : w->p_TotalCount == 0) && Scheduler::step()) {}
        EXPECT_TRUE(w->p_ProtectCheck);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w->frame(), &escape);
        EXPECT_TRUE(w->p_Stop);
        waitForJobs();
        Scheduler::setSwitchOnEveryYield(false);

        // A row the run gave up (its helper had not ended it 50 ms after the
        // Cancel, on a busy machine) may still end afterwards.
        for (int i = 0; i < 30000 && GivenUpOffThreadCalls() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int done = 0;
        std::string firstNotDone;
        for (int i = 0; i < kFiles; ++i) {
            const bool old = exists("many/" + name(i));
            const bool renamed = exists("many/x_" + name(i));
            ASSERT_FALSE(old && renamed) << i;
            if (old && firstNotDone.empty()) firstNotDone = p("many/" + name(i));
            if (!old) ++done;
        }
        EXPECT_GT(done, 0);
        EXPECT_LT(done, kFiles);
        ASSERT_EQ(dialogs.messages().size(), 1u);
        const std::string said = dialogs.messages()[0];
        const std::string heading = "The run was cancelled: " + std::to_string(done) +
                                    " rows done, 0 failed, " + std::to_string(kFiles - done) +
                                    " not done (cancelled)\n";
        if (said.find("the disk did not answer") == std::string::npos) {
            EXPECT_EQ(said.substr(0, heading.size()), heading);
            EXPECT_NE(said.find(firstNotDone + " : not done: the run was cancelled"), std::string::npos)
                << said;
        } else {
            // Counted not done, and done on disk a moment later.
            const std::string also = "The run was cancelled: " + std::to_string(done - 1) +
                                     " rows done, 0 failed, " + std::to_string(kFiles - done + 1) +
                                     " not done (cancelled)\n";
            EXPECT_TRUE(said.rfind(heading, 0) == 0 || said.rfind(also, 0) == 0) << said.substr(0, 200);
        }
        EXPECT_FALSE(w->p_ProtectCheck);
        EXPECT_FALSE(w->p_Stop);
        std::filesystem::remove_all(p("many"));
    }
}

// Escape pressed at every point of a run of each kind: while the rows are
// looked at, between the renames of chains, cycles and swaps, between the
// rows of a move, copy or delete whose previews rename first. The closing
// message counts every row once, each count agrees with the files on disk
// (each file has bytes of its own, found wherever they are), and a row
// renamed and not yet moved, copied or deleted is listed as such.
TEST_F(RunTest, EscapeAnywhereGivesCountsThatAddUpAndAgreeWithTheDisk) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a", "b"}, {"b", "c"}, {"x", "y"},  {"y", "z"}, {"z", "x"},
        {"p", "q"}, {"q", "p"}, {"m", "m2"}, {"u", "u"}, {"v", "v"}};
    const int n = static_cast<int>(rows.size());
    struct Kind {
        int action;
        const char *name;
    };
    for (const Kind kind : {Kind{kReplaceAction, "rename"}, Kind{kMoveAction, "move"},
                            Kind{kCopyAction, "copy"}, Kind{kDeleteAction, "delete"}}) {
        int cancelled = 0, renamedOnly = 0;
        for (int steps = 0; steps < 400; ++steps) {
            SCOPED_TRACE(std::string(kind.name) + ", Escape after " + std::to_string(steps) + " turns");
            std::filesystem::remove_all(p("src"));
            std::filesystem::remove_all(p("dest"));
            folder("src");
            folder("dest");
            action(kind.action);
            w->ListBox1()->DeleteAllRows();
            for (const auto &[from, to] : rows) file("src/" + from, "content of " + from);
            for (const auto &[from, to] : rows) row("src/" + from, to);
            w->p_MoveFolder = w->p_CopyFolder = Item("dest");
            w->p_MoveFolder->Pin();
            w->PopupMenu15()->SetListIndex(0);

            Scheduler::setSwitchOnEveryYield(true);
            ScopedDialogService scoped(dialogs);
            dialogs.requests.clear();
            w->MyThread2()->p_SelectCheck = false;
            w->MyThread2()->Run();
            while (!w->p_ProtectCheck && Scheduler::step()) {}
            for (int i = 0; i < steps && w->p_ProtectCheck; ++i) Scheduler::step();
            const bool ranToItsEnd = !w->p_ProtectCheck;
            if (!ranToItsEnd) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(w->frame(), &escape);
            }
            waitForJobs();
            Scheduler::setSwitchOnEveryYield(false);
            ASSERT_EQ(dialogs.messages().size(), 1u);
            const std::string said = dialogs.messages()[0];
            // A row the run gave up (its helper had not ended it 50 ms after
            // the Cancel, on a busy machine) may still end afterwards: wait
            // for it, and let it count either way.
            for (int i = 0; i < 30000 && GivenUpOffThreadCalls() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            int givenUp = 0;
            for (std::size_t at = said.find("the disk did not answer"); at != std::string::npos;
                 at = said.find("the disk did not answer", at + 1))
                ++givenUp;

            // What the disk says.
            std::map<std::string, std::set<std::string>> at; // bytes -> where
            for (const char *f : {"src", "dest"})
                for (const std::string &name : names(f))
                    at[read(std::string(f) + "/" + name)].insert(std::string(f) + "/" + name);
            int done = 0, renamedNotCarried = 0;
            for (const auto &[from, to] : rows) {
                const std::set<std::string> &found = at["content of " + from];
                using S = std::set<std::string>;
                const S renamedPlace{"src/" + to}, ownPlace{"src/" + from};
                bool isDone = false;
                switch (kind.action) {
                case kReplaceAction: isDone = found == renamedPlace; break;
                case kMoveAction: isDone = found == S{"dest/" + to}; break;
                case kCopyAction: isDone = found == (S{"src/" + to, "dest/" + to}); break;
                default: isDone = found.empty();
                }
                const bool renamed = !isDone && from != to && found == renamedPlace;
                EXPECT_TRUE(isDone || renamed || found == ownPlace)
                    << from << " " << ::testing::PrintToString(found);
                done += isDone ? 1 : 0;
                renamedNotCarried += renamed ? 1 : 0;
                if (renamed) {
                    EXPECT_NE(
                        said.find(p("src/" + from) + " : renamed to \"" + p("src/" + to) + "\" but not "),
                        std::string::npos)
                        << said;
                }
            }
            if (ranToItsEnd || said == "完了しました") {
                EXPECT_EQ(said, "完了しました");
                EXPECT_EQ(done, n);
                if (ranToItsEnd) break;
                continue;
            }
            ++cancelled;
            renamedOnly += renamedNotCarried;
            const std::string heading = "The run was cancelled: " + std::to_string(done) +
                                        " rows done, 0 failed, " + std::to_string(n - done) +
                                        " not done (cancelled)\n";
            if (givenUp == 0) {
                EXPECT_EQ(said.substr(0, heading.size()), heading) << said;
            } else {
                const std::regex counts(
                    "^The run was cancelled: ([0-9]+) rows done, 0 failed, ([0-9]+) not done");
                std::smatch m;
                ASSERT_TRUE(std::regex_search(said, m, counts)) << said;
                EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]), n) << said;
                EXPECT_LE(std::stoi(m[1]), done) << said;
                EXPECT_GE(std::stoi(m[1]) + givenUp, done) << said;
            }
            if (HasFailure()) return;
        }
        EXPECT_GT(cancelled, 3) << kind.name;
        if (kind.action != kReplaceAction) {
            EXPECT_GT(renamedOnly, 0) << kind.name;
        }
    }
}

// Escape while a delete or a copy waits for a disk that does not answer
// (its unlink or its write hangs): the job ends while the disk still hangs,
// the row in progress is not done because the disk did not answer, the
// others are not done because the run was cancelled, and once the disk
// answers again nothing more happens to the files.
TEST_F(RunTest, EscapeEndsADeleteOrCopyWhoseDiskHangs) {
    for (const int act : {static_cast<int>(kDeleteAction), static_cast<int>(kCopyAction)}) {
        const bool del = act == kDeleteAction;
        SCOPED_TRACE(del ? "delete" : "copy");
        vt::testing::HangDisk disk;
        VT_NEED_DISK(disk.ok());
        const std::string src = del ? disk.root() + "/src" : p("src");
        std::filesystem::create_directories(src);
        std::filesystem::create_directories(disk.root() + "/dest");
        action(act);
        w->ListBox1()->DeleteAllRows();
        constexpr int kFiles = 6;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i);
            test_support::WriteFile(src + "/" + name, "bytes of " + name);
            Listbox &list = *w->ListBox1();
            list.AddRow(test_support::FileListRow{Str(list.ListCount() + 1), name, name, src + "/" + name,
                                                  "x", "", name,
                                                  *FolderItem::FromPath(src + "/" + name)->Stamp()}
                            .cells());
        }
        w->p_CopyFolder = FolderItem::FromPath(disk.root() + "/dest");
        w->p_CopyFolder->Pin();
        disk.Set(del ? "unlink" : "write");

        ScopedDialogService scoped(dialogs);
        dialogs.requests.clear();
        w->MyThread2()->p_SelectCheck = false;
        w->MyThread2()->Run();
        // Let the run reach the first row and wait for it a while.
        for (int i = 0; i < 200 && Scheduler::step(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(w->p_ProtectCheck);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w->frame(), &escape);
        waitForJobs(); // the disk still hangs
        EXPECT_FALSE(w->p_ProtectCheck);
        EXPECT_EQ(GivenUpOffThreadCalls(), 1u);
        ASSERT_EQ(dialogs.messages().size(), 1u);
        const std::string said = dialogs.messages()[0];
        EXPECT_EQ(said.rfind("The run was cancelled: 0 rows done, 0 failed, 6 not done (cancelled)\n", 0), 0u)
            << said;
        EXPECT_NE(said.find(src + "/f0 : not done: the disk did not answer"), std::string::npos) << said;
        EXPECT_NE(said.find(src + "/f5 : not done: the run was cancelled"), std::string::npos) << said;

        disk.Set("");
        for (int i = 0; i < 30000 && GivenUpOffThreadCalls() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(GivenUpOffThreadCalls(), 0u);
        for (int i = 1; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i);
            if (del) {
                EXPECT_TRUE(std::filesystem::exists(disk.backing() + "/src/" + name)) << name;
            } else {
                EXPECT_FALSE(std::filesystem::exists(disk.backing() + "/dest/" + name)) << name;
            }
        }
        std::filesystem::remove_all(p("src"));
    }
}

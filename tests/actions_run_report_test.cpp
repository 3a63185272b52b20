// Cancel while a row's step is already under way on its helper: the step is
// held inside one of its file calls until the Cancel has been heard, then
// let go, so that it may finish or stop at its next safe point. Whatever it
// did, the closing report tells each row as the disk holds it.
#include "actions/rundriver.h"
#include "filelist/listeditem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/thread.h"

#include "support/rundriverfixture.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace vt;
using namespace vt::rundriver;
using test_support::MountedTmpfs;
using test_support::RunDriverTest;
using test_support::RunOnWorker;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Contains(const std::string &text, std::string_view part) { return text.find(part) != std::string::npos; }

// The Cancel the hook raises, as the window's button sets it, and the file
// call it holds until the run has heard it.
std::atomic<bool> g_cancel{false};
std::atomic<int> g_calls{0}, g_holdAt{-1};
std::atomic<bool> g_held{false};
std::string g_rowName; // only calls on this row's items count (set before the run)

// Raises the Cancel and holds the call until its own stop is set (the
// worker heard the Cancel), as a step under way on a slow disk is; a call
// that has no stop of its own (none at all on the main stack) goes on at
// once.
void CancelAndWaitTillHeard() {
    g_cancel = true;
    if (const std::atomic<bool> *heard = CallStopFlag())
        while (!heard->load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// A file call held asleep, as on a disk that does not answer (its thread
// wakes for nothing meanwhile), until the test opens the gate.
class Gate {
public:
    void Close() {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    void Open() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    bool IsOpen() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = true;
};
Gate g_gate;

// The run's yield: the disk answers (the gate opens) as soon as the run has
// given its call up, and the call has ended before the run goes on.
void OpenTheGateOnceGivenUp() {
    if (GivenUpOffThreadCalls() > 0 && !g_gate.IsOpen()) {
        g_gate.Open();
        while (GivenUpOffThreadCalls() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    YieldNow();
}

void HoldUntilCancelHeard(fsfault::Op, std::string_view name) {
    if (g_held.load() || !Contains(std::string(name), g_rowName)) return;
    if (g_calls.fetch_add(1) + 1 != g_holdAt.load()) return;
    g_held = true;
    CancelAndWaitTillHeard();
}

// The first call of kind g_holdOp on g_rowName's item, held asleep (its
// disk silent) before it acts, once the Cancel was heard.
fsfault::Op g_holdOp = fsfault::Op::Unlink;
void HoldAsleep(fsfault::Op op, std::string_view name) {
    if (op != g_holdOp || g_held.load() || !Contains(std::string(name), g_rowName)) return;
    g_held = true;
    CancelAndWaitTillHeard();
    g_gate.Wait();
}

class CancelRaceTest : public RunDriverTest {
protected:
    void TearDown() override {
        g_gate.Open();
        EXPECT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
        fsfault::SetCallHook(nullptr);
        RunDriverTest::TearDown();
    }

    // Bytes of one file of its own.
    static std::string BytesOf(const std::string &name) {
        std::string bytes(64 * 1024, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(name[i % name.size()] + i / 512);
        return bytes;
    }
    bool Whole(const std::string &path, const std::string &name, bool folder) const {
        if (!folder) return fs::is_regular_file(path) && ReadAll(path) == BytesOf(name);
        return fs::is_directory(path) && ReadAll(path + "/t0") == BytesOf(name + "0") &&
               ReadAll(path + "/t1") == BytesOf(name + "1");
    }

    // Files of their own bytes in a fresh folder src, listed in that order,
    // each given the new name `prefix` + its name (none: it keeps it).
    void MakeRows(const std::vector<std::string> &names, const std::string &prefix) {
        fs::remove_all(p("src"));
        fs::create_directory(p("src"));
        cells.clear();
        picked.clear();
        for (const std::string &name : names) {
            Write("src/" + name, BytesOf(name));
            List("src/" + name, prefix + name);
        }
    }

    // The run's options for `action` into the folder `dest`.
    RunOptions Into(int action, const std::string &dest) const {
        RunOptions options;
        options.action = action;
        options.moveMode = MoveMode::IntoChosen;
        options.copyFolder = options.moveFolder = FolderItem::FromPath(dest);
        EXPECT_TRUE(options.copyFolder->Pin());
        return options;
    }

    // Runs `action` into `dest` as the window does, the first call `op` on
    // `rowName`'s item held asleep once the Cancel was heard: the run gives
    // it up, and its disk answers as soon as it has (its yield opens the
    // gate), before the run writes its report.
    RunResult RunGivenUpThenAnswered(int action, const std::string &dest, fsfault::Op op,
                                     const std::string &rowName) {
        g_gate.Close();
        g_holdOp = op;
        RunHooks hooks = Arm(HoldAsleep, rowName);
        hooks.yield = OpenTheGateOnceGivenUp;
        RunResult r = RunOnWorker(Rows(), Into(action, dest), hooks);
        g_gate.Open();
        EXPECT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
        EXPECT_TRUE(g_held.load());
        return r;
    }

    // The Cancel as the window gives it, and `hook` armed on the calls of
    // `rowName`'s item, holding the call `holdAt` of them.
    static RunHooks Arm(fsfault::CallHook hook, const std::string &rowName, int holdAt = 1) {
        g_cancel = false;
        g_held = false;
        g_calls = 0;
        g_holdAt = holdAt;
        g_rowName = rowName;
        fsfault::SetCallHook(hook);
        RunHooks hooks;
        hooks.stopFlag = &g_cancel;
        hooks.stopRequested = [] { return g_cancel.load(); };
        return hooks;
    }
};

// A move of folders and files onto another file system, each row given a new
// name first. For each row in turn, Cancel comes while that row's step is
// inside each of its file calls in turn (its copy, its publication, the
// removal of its original): every row said done stands whole at the
// destination and nowhere else, every row not done stands where its reason
// says, and the counts agree with the rows.
TEST_F(CancelRaceTest, AStepUnderWayWhenCancelIsHeardIsReportedAsTheDiskHoldsIt) {
    fs::create_directory(p("other"));
    const MountedTmpfs other(p("other"), "64m");
    if (!other.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << other.skipReason();
    const std::vector<std::string> names = {"folder0", "folder1", "file0", "file1", "file2"};
    const auto isFolder = [](const std::string &name) { return name.rfind("folder", 0) == 0; };
    for (const std::string &row : {std::string("folder1"), std::string("file1"), std::string("file2")}) {
        bool passed = false; // the held call came after the row's last call
        for (int holdAt = 1; holdAt < 200 && !passed; ++holdAt) {
            SCOPED_TRACE(row + ", Cancel while its file call " + std::to_string(holdAt) + " is held");
            fs::remove_all(p("src"));
            for (const auto &e : fs::directory_iterator(p("other"))) fs::remove_all(e.path());
            fs::create_directory(p("src"));
            cells.clear();
            picked.clear();
            for (const std::string &name : names) {
                if (isFolder(name)) {
                    fs::create_directory(p("src/" + name));
                    Write("src/" + name + "/t0", BytesOf(name + "0"));
                    Write("src/" + name + "/t1", BytesOf(name + "1"));
                } else {
                    Write("src/" + name, BytesOf(name));
                }
                List("src/" + name, "new-" + name);
            }
            const RunResult r = RunOnWorker(Rows(), Into(kMoveAction, p("other")),
                                            Arm(HoldUntilCancelHeard, "new-" + row, holdAt));
            fsfault::SetCallHook(nullptr);
            passed = !g_held.load();
            ASSERT_EQ(r.rows.size(), names.size());

            int done = 0, notDone = 0;
            for (std::size_t i = 0; i < names.size(); ++i) {
                const std::string &name = names[i];
                const RowResult &row = r.rows[i];
                SCOPED_TRACE(name + ": " + row.reason);
                const std::string old = p("src/" + name), renamed = p("src/new-" + name),
                                  moved = p("other/new-" + name);
                const bool folder = isFolder(name);
                if (row.state == RowState::Done) {
                    ++done;
                    EXPECT_TRUE(Whole(moved, name, folder));
                    EXPECT_FALSE(fs::exists(old) || fs::exists(renamed));
                    continue;
                }
                ASSERT_EQ(row.state, RowState::Cancelled);
                ++notDone;
                EXPECT_FALSE(Contains(row.reason, "did not answer")); // the disk answered at once
                if (Contains(row.reason, "completely")) { // stopped while its original was removed
                    EXPECT_TRUE(Whole(moved, name, folder));
                    EXPECT_TRUE(fs::exists(renamed));
                } else if (Contains(row.reason, "renamed to")) {
                    EXPECT_TRUE(Contains(row.reason, "\"" + renamed + "\"")) << row.reason;
                    EXPECT_TRUE(Whole(renamed, name, folder));
                    EXPECT_FALSE(fs::exists(moved) || fs::exists(old));
                } else {
                    EXPECT_TRUE(Whole(old, name, folder));
                    EXPECT_FALSE(fs::exists(moved) || fs::exists(renamed));
                }
            }
            if (r.message != "完了しました") {
                EXPECT_TRUE(Contains(r.message, "The run was cancelled: " + std::to_string(done) +
                                                    " rows done, 0 failed, " + std::to_string(notDone) +
                                                    " not done"))
                    << r.message;
            }
            for (const auto &e : fs::directory_iterator(p("other")))
                EXPECT_NE(e.path().filename().string().rfind(".vt-", 0), 0u) << e.path();
            if (HasFailure()) {
                ADD_FAILURE() << r.message;
                return;
            }
        }
        EXPECT_TRUE(passed);
    }
}

// A row's move whose disk goes a second without an answer after the Cancel
// is given up; when its disk answers before the run has written its report,
// the report tells what the move did: done, not "may still".
TEST_F(CancelRaceTest, AStepGivenUpThatEndsBeforeTheReportIsToldAsItEnded) {
    fs::create_directory(p("other"));
    const MountedTmpfs other(p("other"), "64m");
    if (!other.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << other.skipReason();
    MakeRows({"one", "two", "three"}, "new-");
    // Held at the removal of its original, its copy standing whole.
    const RunResult r = RunGivenUpThenAnswered(kMoveAction, p("other"), fsfault::Op::Unlink, "new-two");
    ASSERT_EQ(States(r), (std::vector<RowState>{RowState::Done, RowState::Done, RowState::Cancelled}));
    for (const char *name : {"one", "two"}) {
        EXPECT_TRUE(Whole(p("other/new-") + name, name, false)) << name;
        EXPECT_FALSE(fs::exists(p("src/new-") + name) || fs::exists(p("src/") + name)) << name;
    }
    EXPECT_TRUE(Whole(p("src/new-three"), "three", false));
    EXPECT_EQ(r.message, "The run was cancelled: 2 rows done, 0 failed, 1 not done (cancelled)\n" +
                             p("src/three") + " : renamed to \"" + p("src/new-three") +
                             "\" but not moved: the run was cancelled");
}

// Likewise a rename given up on its silent disk that acts once its disk
// answers, before the report is written: told done (the rename stands), or
// for a move renamed and not moved, never "may still be renamed".
TEST_F(CancelRaceTest, ARenameGivenUpThatEndsBeforeTheReportIsToldAsItEnded) {
    for (const int action : {kReplaceAction, kMoveAction}) {
        SCOPED_TRACE(action);
        fs::remove_all(p("dest"));
        fs::create_directory(p("dest"));
        MakeRows({"alpha", "beta", "gamma"}, "new-");
        const RunResult r = RunGivenUpThenAnswered(action, p("dest"), fsfault::Op::Rename, "new-beta");
        EXPECT_TRUE(Whole(p("src/new-beta"), "beta", false));
        const RowResult &beta = r.rows.at(1);
        if (action == kReplaceAction)
            EXPECT_EQ(beta.state, RowState::Done) << beta.reason;
        else
            EXPECT_EQ(beta.reason,
                      "renamed to \"" + p("src/new-beta") + "\" but not moved: the run was cancelled");
        EXPECT_TRUE(Contains(r.message, p("src/gamma") + " : not done: the run was cancelled")) << r.message;
        EXPECT_FALSE(Contains(r.message, "may still")) << r.message;
    }
}

// A rename still under way when the report is written (its disk answers
// only once the run is over) is told as one that may still happen, never as
// not done: it does happen.
TEST_F(CancelRaceTest, ARenameStillUnderWayAtTheReportIsToldAsOneThatMayStillHappen) {
    MakeRows({"alpha", "beta", "gamma"}, "new-");
    g_gate.Close();
    g_holdOp = fsfault::Op::Rename;
    RunOptions options;
    options.action = kReplaceAction;
    const RunResult r = RunOnWorker(Rows(), options, Arm(HoldAsleep, "new-beta"));
    ASSERT_TRUE(g_held.load());
    const RowResult beta = r.rows.at(1);
    g_gate.Open();
    EXPECT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
    EXPECT_TRUE(Whole(p("src/new-beta"), "beta", false)); // the disk did it after all
    EXPECT_EQ(beta.state, RowState::Cancelled);
    EXPECT_TRUE(Contains(beta.reason, "it may still be renamed to \"new-beta\"")) << beta.reason;
}

// ---- Rows whose items went from under the run ------------------------------

// The part of a closing text after `heading`, or nothing without one.
std::string After(const std::string &text, const std::string &heading) {
    const std::size_t at = text.find(heading);
    return at == std::string::npos ? std::string("(none)") : text.substr(at + heading.size());
}

const char *const kGoneHeading =
    "The items of 1 rows not done or failed are no longer where they were listed, "
    "nor under their new names:";

// What the hook removes (or renames) behind the run's back once the run
// first touches g_rowName's item, raising the Cancel: no row after that one
// is begun.
std::vector<std::string> g_vanish;
std::vector<std::pair<std::string, std::string>> g_renameBehind; // and renames so
void RemoveBehindTheRun(fsfault::Op, std::string_view name) {
    if (g_held.load() || !Contains(std::string(name), g_rowName)) return;
    g_held = true;
    std::error_code ec;
    for (const auto &[from, to] : g_renameBehind) fs::rename(from, to, ec);
    for (const std::string &path : g_vanish) fs::remove_all(path, ec);
    CancelAndWaitTillHeard();
}

// A row not done whose item another hand removed while the run went on is
// named as gone, wherever the run had put it (here under its new name);
// the rows whose items stand where the report says are not.
TEST_F(CancelRaceTest, ARowNotDoneWhoseItemWentFromUnderTheRunIsNamed) {
    for (const int action : {kCopyAction, kMoveAction, kDeleteAction}) {
        SCOPED_TRACE(action);
        fs::remove_all(p("dest"));
        fs::create_directory(p("dest"));
        MakeRows({"first", "second", "vanishing"}, "");
        cells[2][kPreviewCell] = "vanishing-renamed";
        g_vanish = {p("src/vanishing"), p("src/vanishing-renamed")};
        const RunResult r = RunOnWorker(Rows(), Into(action, p("dest")), Arm(RemoveBehindTheRun, "second"));
        fsfault::SetCallHook(nullptr);
        ASSERT_TRUE(g_held.load());
        ASSERT_EQ(r.rows.size(), 3u);
        EXPECT_EQ(r.rows[0].state, RowState::Done);
        EXPECT_EQ(r.rows[2].state, RowState::Cancelled);
        EXPECT_TRUE(Contains(r.message, "The run was cancelled: ")) << r.message;
        EXPECT_EQ(After(r.message, kGoneHeading), "\n" + p("src/vanishing")) << r.message;
    }
}

// A Cancel before the renames, while another hand gives one row's file its
// new name and removes another's: the file at its new name is no file gone,
// the removed one is.
TEST_F(CancelRaceTest, ARowWhoseItemStandsAtItsNewNameIsNotCalledGone) {
    MakeRows({"kept", "moved-aside", "removed"}, "");
    for (test_support::Cells &c : cells)
        c[kPreviewCell] = fs::path(c[kPathCell]).filename().string() + "-new";
    g_vanish = {p("src/removed")};
    RunOptions options;
    options.action = kReplaceAction;
    g_renameBehind = {{p("src/moved-aside"), p("src/moved-aside-new")}};
    const RunResult r = RunOnWorker(Rows(), options, Arm(RemoveBehindTheRun, "moved-aside-new"));
    g_renameBehind.clear();
    ASSERT_TRUE(g_held.load());
    ASSERT_EQ(States(r), (std::vector<RowState>(3, RowState::Cancelled)));
    ASSERT_TRUE(Whole(p("src/moved-aside-new"), "moved-aside", false));
    EXPECT_EQ(After(r.message, kGoneHeading), "\n" + p("src/removed")) << r.message;
}

// Without a Cancel too: a failed row whose item is gone is named, in the
// language of the interface, and a failed row whose item stands is not.
TEST_F(CancelRaceTest, AFailedRowWhoseItemIsGoneIsNamedInBothLanguages) {
    for (const char *language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        SetLabelLanguageForTesting(language);
        fs::remove_all(p("src"));
        fs::create_directory(p("src"));
        cells.clear();
        picked.clear();
        for (const char *name : {"taken", "stays", "vanishing", "plain"})
            Write(std::string("src/") + name, name);
        // Two rows asking for a name another file holds fail; one of their
        // files goes before the run looks at the disk.
        List("src/stays", "taken");
        List("src/vanishing", "taken");
        List("src/plain", "plain2");
        fs::remove(p("src/vanishing"));
        RunOptions options;
        options.action = kReplaceAction;
        const RunResult r = RunOnWorker(Rows(), options, {});
        ASSERT_EQ(States(r), (std::vector<RowState>{RowState::Failed, RowState::Failed, RowState::Done}));
        const std::string heading =
            std::string(language) == "en"
                ? kGoneHeading
                : "未処理または失敗した 1 件の行の項目が、登録した場所にも新しい名前にも見つかりません：";
        EXPECT_EQ(After(r.message, heading), "\n" + p("src/vanishing")) << r.message;
        EXPECT_EQ(ReadAll(p("src/taken")), "taken");
        EXPECT_EQ(ReadAll(p("src/stays")), "stays");
    }
}

// A look the disk never answers (held in the file layer, asleep) is given
// up: the run ends and reports while it still hangs, naming nothing.
std::atomic<bool> g_lookHeld{false};
void HangTheLookAfterTheCancel(fsfault::Op op, std::string_view name) {
    RemoveBehindTheRun(op, name);
    if (!g_cancel.load() || !Contains(std::string(name), "vanishing")) return;
    g_lookHeld = true;
    g_gate.Wait();
}

TEST_F(CancelRaceTest, ALookForGoneRowsThatHangsDoesNotHoldTheReport) {
    fs::create_directory(p("dest"));
    MakeRows({"first", "second", "vanishing"}, "");
    g_vanish = {};
    g_lookHeld = false;
    g_gate.Close();
    const RunResult r =
        RunOnWorker(Rows(), Into(kCopyAction, p("dest")), Arm(HangTheLookAfterTheCancel, "second"));
    const bool heldToTheEnd = g_lookHeld.load() && !g_gate.IsOpen();
    g_gate.Open();
    EXPECT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
    EXPECT_TRUE(heldToTheEnd); // the look was made, and the run ended while it hung
    EXPECT_TRUE(Contains(r.message, "The run was cancelled: 1 rows done")) << r.message;
    EXPECT_EQ(After(r.message, kGoneHeading), "(none)") << r.message;
}

// ---- A delete of thousands of rows, carried in two batches at once ----------

class ManyRowsDeleteTest : public CancelRaceTest {
protected:
    // `perFolder` files of one byte in each of `folders` folders of src,
    // named "d<folder>-row<file>", listed in that order; a listed folder's
    // row comes before its files or after them, as `folderRows` says (0:
    // the folders are not listed, 1 before, 2 after).
    void MakeManyRows(int folders, int perFolder, int folderRows = 0) {
        fs::remove_all(p("src"));
        fs::create_directory(p("src"));
        cells.clear();
        picked.clear();
        for (int d = 0; d < folders; ++d) {
            const std::string folder = "d" + std::to_string(d);
            fs::create_directory(p("src/" + folder));
            if (folderRows == 1) List("src/" + folder, folder);
            for (int f = 0; f < perFolder; ++f) {
                const std::string name = folder + "-row" + std::to_string(f);
                Write("src/" + folder + "/" + name, "x");
                List("src/" + folder + "/" + name, name);
            }
            if (folderRows == 2) List("src/" + folder, folder);
        }
    }

    static RunOptions Delete() {
        RunOptions options;
        options.action = kDeleteAction;
        return options;
    }

    // Every row said done is gone from the disk and every other row stands;
    // the closing text counts them so.
    void ExpectReportMatchesDisk(const RunResult &r) {
        ASSERT_EQ(r.rows.size(), cells.size());
        int done = 0, notDone = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const RowResult &row = r.rows[i];
            const bool there = fs::exists(cells[i][kPathCell]);
            if (row.state == RowState::Done) {
                ++done;
                EXPECT_FALSE(there) << cells[i][kPathCell];
            } else {
                ++notDone;
                EXPECT_EQ(row.state, RowState::Cancelled) << cells[i][kPathCell] << ": " << row.reason;
                EXPECT_TRUE(there) << cells[i][kPathCell] << ": " << row.reason;
            }
        }
        if (notDone == 0)
            EXPECT_EQ(r.message, "完了しました");
        else
            EXPECT_TRUE(Contains(r.message, "The run was cancelled: " + std::to_string(done) +
                                                " rows done, 0 failed, " + std::to_string(notDone) +
                                                " not done"))
                << r.message.substr(0, 300);
    }
};

// Cancel while one of the two batches is inside a file call (early, in the
// first pair of batches, in the second, near the end, never): the report
// tells each row as the disk holds it.
TEST_F(ManyRowsDeleteTest, ACancelAnywhereIsReportedAsTheDiskHoldsIt) {
    for (const int holdAt : {1, 1500, 4500, 9000, 11900, 1 << 30}) {
        SCOPED_TRACE(holdAt);
        MakeManyRows(12, 500);
        const RunResult r = RunOnWorker(Rows(), Delete(), Arm(HoldUntilCancelHeard, "-row", holdAt));
        fsfault::SetCallHook(nullptr);
        ExpectReportMatchesDisk(r);
        if (HasFailure()) return;
    }
}

// A listed folder and the files in it, before or after it, among thousands
// of rows: each file is deleted before its folder or goes with it, never
// failing as "not found" because its folder went meanwhile.
TEST_F(ManyRowsDeleteTest, AFolderListedWithItsFilesIsDeletedWholeWhicheverComesFirst) {
    for (const int folderRows : {1, 2}) {
        SCOPED_TRACE(folderRows);
        MakeManyRows(3, 1500, folderRows);
        ExpectReportMatchesDisk(RunOnWorker(Rows(), Delete(), {}));
        EXPECT_TRUE(fs::is_empty(p("src")));
    }
}

// The deletes of the first row of each of the first two batches (rows 0
// and 2048, 500 a folder), held asleep as on a disk that does not answer:
// the Cancel comes once both are held. Each notes how many calls had been
// given up when it heard the Cancel.
std::atomic<int> g_asleep{0};
std::atomic<int> g_givenUpWhenHeard[2];
void HoldBothBatchesAsleep(fsfault::Op op, std::string_view name) {
    if (op != fsfault::Op::Unlink || (name != "d0-row0" && name != "d4-row48")) return;
    if (g_asleep.fetch_add(1) == 1) g_cancel = true;
    while (g_asleep.load() < 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
    CancelAndWaitTillHeard();
    g_givenUpWhenHeard[name == "d0-row0" ? 0 : 1] = static_cast<int>(GivenUpOffThreadCalls());
    g_gate.Wait();
}

// Both batches under way when the Cancel comes, each held in a delete its
// disk does not answer: both hear the Cancel at once and are given up
// together, not one a second after the other, and when the disk answers
// before the report is written, both rows are told as they ended.
TEST_F(ManyRowsDeleteTest, TwoBatchesGivenUpAreBothToldAsTheyEnded) {
    MakeManyRows(10, 500);
    g_gate.Close();
    g_asleep = 0;
    g_givenUpWhenHeard[0] = g_givenUpWhenHeard[1] = -1;
    RunHooks hooks = Arm(HoldBothBatchesAsleep, "");
    hooks.yield = OpenTheGateOnceGivenUp;
    const RunResult r = RunOnWorker(Rows(), Delete(), hooks);
    g_gate.Open();
    EXPECT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
    ASSERT_EQ(g_asleep.load(), 2);
    EXPECT_EQ(g_givenUpWhenHeard[0].load(), 0);
    EXPECT_EQ(g_givenUpWhenHeard[1].load(), 0);
    ExpectReportMatchesDisk(r);
    EXPECT_EQ(r.rows.at(0).state, RowState::Done) << r.rows.at(0).reason;
    EXPECT_EQ(r.rows.at(2048).state, RowState::Done) << r.rows.at(2048).reason;
    EXPECT_FALSE(Contains(r.message, "may still")) << r.message.substr(0, 300);
}

} // namespace

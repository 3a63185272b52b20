// The run driver on its own, without a window: rows in, per-row outcomes and
// the closing text out, files checked on disk.
#include "actions/rundriver.h"
#include "filelist/listeditem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/thread.h"

#include "support/hangdisk.h"
#include "support/killharness.h"

#include <gtest/gtest.h>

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
using vt::testing::KillHarness;

namespace {

using Cells = std::array<std::string, kFileListRowCells>;

class RunDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLabelLanguageForTesting("en");
        root = tmp.path().toStdString();
    }
    void TearDown() override { SetLabelLanguageForTesting(""); }

    std::string p(const std::string &name) const { return root + "/" + name; }
    void Write(const std::string &name, const std::string &bytes) {
        std::ofstream(p(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string &name) const {
        std::ifstream in(p(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A row listing the file `name` as it is now, to be given `preview`.
    void List(const std::string &name, const std::string &preview, bool selected = true) {
        Cells c;
        c[kNameCell] = c[kListedNameCell] = name;
        c[kPreviewCell] = preview;
        c[kPathCell] = p(name);
        if (const auto stamp = FolderItem::FromPath(p(name))->Stamp())
            c[kListedItemCell] = EncodeItemStamp(*stamp);
        cells.push_back(c);
        picked.push_back(selected);
    }
    RunRows Rows() const {
        RunRows rows;
        rows.count = static_cast<int>(cells.size());
        rows.cell = [this](int row, FileListCell cell) -> const std::string & {
            return cells[static_cast<std::size_t>(row)][cell];
        };
        rows.selected = [this](int row) { return picked[static_cast<std::size_t>(row)]; };
        return rows;
    }
    static std::vector<RowState> States(const RunResult &r) {
        std::vector<RowState> out;
        for (const RowResult &row : r.rows) out.push_back(row.state);
        return out;
    }

    QTemporaryDir tmp;
    std::string root;
    std::vector<Cells> cells;
    std::vector<bool> picked;
};

TEST_F(RunDriverTest, RenamesSwapsAndRefusesRowByRowWithProgress) {
    for (const char *n : {"a", "b", "c", "d", "e", "f", "g", "h"}) Write(n, n);
    List("a", "a2"); // plain rename
    List("b", "c");  // swap with the next row
    List("c", "b");
    List("d", "e");  // onto an item the run leaves in place: refused
    List("f", "f");  // unchanged
    List("g", "g2"); // the item was replaced since it was listed
    List("h", "h2", false);
    std::filesystem::remove(p("g"));
    Write("g", "another g");

    RunOptions options;
    options.action = kReplaceAction;
    options.selectedOnly = true;
    std::vector<int> shown;
    int passed = 0;
    RunHooks hooks;
    hooks.progress = [&](int v) { shown.push_back(v); };
    hooks.rowStarted = [&](int k) { passed = k; };
    const RunResult r = rundriver::Run(Rows(), options, hooks);

    EXPECT_EQ(States(r),
              (std::vector<RowState>{RowState::Done, RowState::Done, RowState::Done, RowState::Failed,
                                     RowState::Unchanged, RowState::Failed, RowState::Skipped}));
    EXPECT_EQ(Read("a2"), "a");
    EXPECT_EQ(Read("b"), "c");
    EXPECT_EQ(Read("c"), "b");
    EXPECT_EQ(Read("d"), "d");
    EXPECT_EQ(Read("e"), "e");
    EXPECT_EQ(Read("g"), "another g");
    EXPECT_EQ(Read("h"), "h");
    EXPECT_FALSE(r.stoppedAtDestination);
    EXPECT_NE(r.message.find(p("d")), std::string::npos);
    EXPECT_NE(r.message.find(p("g")), std::string::npos);
    EXPECT_NE(r.message.find(r.rows[3].reason), std::string::npos);
    EXPECT_EQ(r.message.find(p("a")), std::string::npos);
    EXPECT_EQ(passed, 7);
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()); // told only on a change
    EXPECT_EQ(shown.back(), 100);
}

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

// A stop asked for while the files go leaves every row either done (its file
// gone) or not done (its file whole), and the closing text says which, in
// the language of the interface.
TEST_F(RunDriverTest, ACancelledDeleteListsTheRowsNotDone) {
    for (const char *language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        SetLabelLanguageForTesting(language);
        cells.clear();
        picked.clear();
        // More rows than one hand-over takes.
        constexpr int kFiles = 2500;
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

// A folder whose delete fails part way has still taken some of the rows
// listed inside it: those are done, not "not found"; the item that stayed
// says why, and an item gone for another reason is still not found.
TEST_F(RunDriverTest, APartialFolderDeleteReportsTheInnerRowsItRemovedAsDone) {
    std::filesystem::create_directories(p("F/sub"));
    Write("F/a", "a");
    Write("F/sub/b", "b");
    Write("F/stuck", "s");
    Write("gone", "g");
    List("F", "F");
    List("F/a", "F/a");
    List("F/sub/b", "F/sub/b");
    List("F/stuck", "F/stuck");
    List("gone", "gone");
    std::filesystem::remove(p("gone"));
    fsfault::Scoped refuse(fsfault::Op::Unlink, EACCES, 0, -1, "stuck");
    RunOptions options;
    options.action = kDeleteAction;
    const RunResult r = rundriver::Run(Rows(), options);
    EXPECT_EQ(States(r), (std::vector<RowState>{RowState::Failed, RowState::Done, RowState::Done,
                                                RowState::Failed, RowState::Failed}));
    EXPECT_TRUE(std::filesystem::exists(p("F/stuck")));
    EXPECT_FALSE(std::filesystem::exists(p("F/a")));
    EXPECT_FALSE(std::filesystem::exists(p("F/sub")));
    EXPECT_EQ(r.message.find(p("F/a") + " :"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find(p("F/sub/b") + " :"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(p("F/stuck") + " : cannot delete"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(p("gone") + " : not found"), std::string::npos) << r.message;
}

// Where a file system cannot exchange two names, a swap parks one item under
// a temporary name "vt-swap-<pid>-<n>-<its own name>", cut to the longest
// name a folder takes at a character boundary. Whatever stops the run there
// (a rename that fails, the process killed), every item is under its old
// name, its new name or such a name holding its own.
class SwapUnderTemporaryNames : public RunDriverTest {
protected:
    // Names swapped in pairs and in a cycle of three; one long name of
    // three-byte characters.
    void MakeFiles() {
        pairs = {{"photo 01.jpg", "photo 02.jpg"}, {"a", "b"}, {longA, longB}};
        for (const auto &[x, y] : pairs) {
            Write(x, "content of " + x);
            Write(y, "content of " + y);
            List(x, y);
            List(y, x);
        }
        for (const char *n : {"c1", "c2", "c3"}) Write(n, std::string("content of ") + n);
        List("c1", "c2");
        List("c2", "c3");
        List("c3", "c1");
    }
    // Checks every item: its own name, its new name, or a temporary name
    // made from its own. Returns the temporary names met.
    std::vector<std::string> CheckEveryItem(const std::string &pid) {
        std::map<std::string, std::string> owner; // content -> own name
        std::map<std::string, std::string> wanted;
        for (const Cells &c : cells) {
            owner["content of " + c[kListedNameCell]] = c[kListedNameCell];
            wanted["content of " + c[kListedNameCell]] = c[kPreviewCell];
        }
        const std::regex temporary("vt-swap-" + pid + "-[0-9]+-(.+)");
        std::vector<std::string> temps;
        std::size_t items = 0;
        for (const auto &e : std::filesystem::directory_iterator(root)) {
            const std::string name = e.path().filename().string();
            const std::string bytes = Read(name);
            EXPECT_TRUE(owner.count(bytes)) << name;
            if (!owner.count(bytes)) continue;
            ++items;
            if (name == owner[bytes] || name == wanted[bytes]) continue;
            std::smatch m;
            EXPECT_TRUE(std::regex_match(name, m, temporary)) << name;
            EXPECT_LE(name.size(), 255u);
            if (m.size() == 2) {
                const std::string part = m[1].str();
                EXPECT_EQ(owner[bytes].compare(0, part.size(), part), 0) << name;
                // Never half a character.
                EXPECT_NE(static_cast<unsigned char>(owner[bytes][part.size() - 1]) & 0xC0, 0xC0) << name;
                EXPECT_TRUE(part.size() == owner[bytes].size() ||
                            (static_cast<unsigned char>(owner[bytes][part.size()]) & 0xC0) != 0x80)
                    << name;
            }
            temps.push_back(name);
        }
        EXPECT_EQ(items, owner.size());
        return temps;
    }

    const std::string longA = std::string("A") + [] {
        std::string s;
        for (int i = 0; i < 84; ++i) s += "あ";
        return s;
    }();
    const std::string longB = std::string("B") + longA.substr(1);
    std::vector<std::pair<std::string, std::string>> pairs;
};

TEST_F(SwapUnderTemporaryNames, AnItemLeftUnderItsTemporaryNameKeepsItsOwnNameInIt) {
    MakeFiles();
    fsfault::Scoped noExchange(fsfault::Op::Exchange, EINVAL);
    // Parking goes through; no item can leave its temporary name again.
    fsfault::Scoped stuck(fsfault::Op::Rename, EIO, 1, -1, "vt-swap-");
    RunOptions options;
    options.action = kReplaceAction;
    const RunResult r = rundriver::Run(Rows(), options);
    const std::vector<std::string> temps = CheckEveryItem(std::to_string(::getpid()));
    ASSERT_FALSE(temps.empty());
    for (const std::string &t : temps) EXPECT_NE(r.message.find(t), std::string::npos) << r.message;
}

TEST_F(SwapUnderTemporaryNames, AKillInTheMiddleOfSwapsLeavesEveryItemUnderANameThatSaysWhatItIs) {
    KillHarness kill;
    std::size_t killedParked = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        for (const auto &e : std::filesystem::directory_iterator(root)) std::filesystem::remove_all(e.path());
        cells.clear();
        picked.clear();
        MakeFiles();
        // The child runs the swaps. In the first rounds it is killed at the
        // `round`th step of the run during which an item is parked; in the
        // later ones after a delay from its start.
        const auto job = [&] {
            fsfault::Inject(fsfault::Op::Exchange, EINVAL);
            RunOptions options;
            options.action = kReplaceAction;
            RunHooks hooks;
            hooks.yield = [&] {
                if (round >= 16) return;
                bool parked = false;
                for (const auto &e : std::filesystem::directory_iterator(root))
                    parked = parked || e.path().filename().string().rfind("vt-swap-", 0) == 0;
                if (parked) KillHarness::Step();
            };
            rundriver::Run(Rows(), options, hooks);
            return true;
        };
        const KillHarness::Outcome out =
            kill.Run(job, round < 16 ? KillHarness::AtStep(round + 1)
                                     : KillHarness::After(std::chrono::microseconds(50 * (round - 16))));
        ASSERT_GT(out.pid, 0);
        const pid_t child = out.pid;
        killedParked += CheckEveryItem(std::to_string(child)).empty() ? 0 : 1;
    }
    // Some kills did find an item parked.
    EXPECT_GT(killedParked, 0u);
}

// Runs the driver as a job of a worker, as the window does, so that the
// last step goes through the blocking helpers and a stop can land between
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
        for (int i = 0; i < 30000 && GivenUpBlockingCalls() > 0; ++i)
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
    int renames = 0;
    hooks.progress = [&](int) { ++renames; };
    // Stopped once the renames have begun: the plan is asked after the
    // rows are looked at, the renames after that.
    int calls = 0;
    hooks.stopRequested = [&] { return ++calls > static_cast<int>(kRows.size()) + 3; };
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
    for (const int action : {static_cast<int>(kDeleteAction), static_cast<int>(kCopyAction)}) {
        SCOPED_TRACE(action == kDeleteAction ? "delete" : "copy");
        // The copy speaks Japanese.
        SetLabelLanguageForTesting(action == kDeleteAction ? "en" : "ja");
        vt::testing::HangDisk disk;
        if (!disk.ok()) {
            if (std::getenv("CI")) FAIL() << "no FUSE disk";
            GTEST_SKIP() << "no FUSE disk";
        }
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
        EXPECT_GE(GivenUpBlockingCalls(), 1u);
        ASSERT_EQ(r.rows.size(), static_cast<std::size_t>(kFiles));
        const RowResult &hung = r.rows[0];
        EXPECT_EQ(hung.state, RowState::Cancelled);
        const std::string didNotAnswer = del ? "not done: the disk did not answer"
                                             : "未処理：ディスクが応答しないまま、実行を中止しました";
        EXPECT_EQ(hung.reason.rfind(didNotAnswer, 0), 0u) << hung.reason;
        EXPECT_NE(r.message.find(src + "/f0 : " + didNotAnswer), std::string::npos) << r.message;
        const Counts c = CountsOf(r.message);
        EXPECT_EQ(c.done, 0) << r.message;
        EXPECT_EQ(c.notDone, kFiles) << r.message;
        disk.Set("");
        // The call given up ends on its own once the disk answers; nothing
        // after it is done.
        for (int i = 0; i < 30000 && GivenUpBlockingCalls() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(GivenUpBlockingCalls(), 0u);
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

// A tmpfs mounted on `folder` while it lives (another file system than the
// test's folder); mounted() false when the process may not mount one.
class MountedTmpfs {
public:
    MountedTmpfs(const std::string &folder, const char *size) : folder_(folder) {
        const std::string options = std::string("size=") + size;
        mounted_ = ::geteuid() == 0 && ::mount("vt-test", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~MountedTmpfs() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

// A destination that cannot take an attribute: the copy's row is not a clean
// success (the copy stands and the text says what it lacks), and the move's
// row fails with its original kept whole.
TEST_F(RunDriverTest, AnAttributeTheDestinationRefusesIsReportedAndAMoveKeepsItsOriginal) {
    std::filesystem::create_directory(p("dest"));
    std::filesystem::create_directory(p("other"));
    // A move within one file system renames and keeps everything: the move
    // goes to another one.
    const MountedTmpfs tmpfs(p("other"), "8m");
    const bool otherFs = tmpfs.mounted();
    Write("noted", "n");
    ASSERT_EQ(::setxattr(p("noted").c_str(), "user.note", "kept", 4, 0), 0);
    const fsfault::Scoped refuse(fsfault::Op::SetXattr, EOPNOTSUPP, 0, -1, "user.note");
    for (const int action : {kCopyAction, kMoveAction}) {
        if (action == kMoveAction && !otherFs) continue;
        SCOPED_TRACE(action);
        cells.clear();
        picked.clear();
        List("noted", "noted");
        const std::string dest = action == kCopyAction ? p("dest") : p("other");
        RunOptions options;
        options.action = action;
        options.moveMode = MoveMode::IntoChosen;
        options.copyFolder = options.moveFolder = FolderItem::FromPath(dest);
        ASSERT_TRUE(options.copyFolder->Pin());
        const RunResult r = rundriver::Run(Rows(), options);
        EXPECT_EQ(States(r), std::vector<RowState>{RowState::Failed});
        EXPECT_NE(r.message.find("user.note"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(action == kCopyAction ? "was copied to" : "the original is kept"),
                  std::string::npos)
            << r.message;
        EXPECT_EQ(Read("noted"), "n");
        char value[8] = {};
        EXPECT_EQ(::getxattr(p("noted").c_str(), "user.note", value, sizeof value), 4);
        // The copy stands; the move left nothing at its destination.
        std::size_t inDest = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dest)) ++inDest;
        EXPECT_EQ(inDest, action == kCopyAction ? 1u : 0u);
        if (action == kCopyAction) {
            EXPECT_EQ(Read("dest/noted"), "n");
        }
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

// On a disk that refuses RENAME_NOREPLACE, as NFS does, folders are renamed,
// moved within it and copied onto it all the same, each once its new name is
// seen to be free; a taken name (a file, a folder with something in it, an
// empty folder) refuses its row and what stands there stays as it was.
class NoRenameFlagsDisk : public RunDriverTest {
protected:
    void SetUp() override {
        RunDriverTest::SetUp();
        if (!disk.ok()) {
            if (std::getenv("CI") != nullptr) FAIL() << "no FUSE disk in CI";
            GTEST_SKIP() << "FUSE is not available here";
        }
        root = disk.root() + "/w";
        std::filesystem::create_directory(root);
        disk.Set("no-rename-flags");
    }
    void MakeFolder(const std::string &name, const std::string &inside = {}) {
        std::filesystem::create_directories(p(name));
        if (!inside.empty()) Write(name + "/" + inside, inside);
    }
    RunResult RunAction(int action, const std::string &destination = {}) {
        RunOptions options;
        options.action = action;
        if (action == kMoveAction) {
            options.moveMode = MoveMode::IntoChosen;
            options.moveFolder = FolderItem::FromPath(p(destination));
            options.moveFolder->Pin();
        } else if (action == kCopyAction) {
            options.copyFolder = FolderItem::FromPath(p(destination));
            options.copyFolder->Pin();
        }
        RunResult r = rundriver::Run(Rows(), options, RunHooks{});
        cells.clear();
        picked.clear();
        return r;
    }
    vt::testing::HangDisk disk;
};

TEST_F(NoRenameFlagsDisk, FoldersAreRenamedMovedAndCopiedAndNothingIsReplaced) {
    using S = std::vector<RowState>;
    // Renames in the folder.
    for (const char *n : {"d1", "d2", "d3", "d4"}) MakeFolder(n, std::string("in-") + n);
    Write("file", "mine");
    MakeFolder("full", "x");
    MakeFolder("empty");
    List("d1", "renamed");
    List("d2", "file");
    List("d3", "full");
    List("d4", "empty");
    RunResult r = RunAction(kReplaceAction);
    EXPECT_EQ(States(r), (S{RowState::Done, RowState::Failed, RowState::Failed, RowState::Failed}))
        << r.message;
    EXPECT_EQ(Read("renamed/in-d1"), "in-d1");
    EXPECT_EQ(Read("d2/in-d2"), "in-d2");
    EXPECT_EQ(Read("d3/in-d3"), "in-d3");
    EXPECT_EQ(Read("d4/in-d4"), "in-d4");
    EXPECT_EQ(Read("file"), "mine");
    EXPECT_EQ(Read("full/x"), "x");
    EXPECT_TRUE(std::filesystem::is_empty(p("empty")));

    // Moves and copies into a folder of the same disk holding the taken names.
    MakeFolder("dest");
    Write("dest/file", "theirs");
    MakeFolder("dest/full", "y");
    MakeFolder("dest/empty");
    for (const char *n : {"full", "empty", "file"}) std::filesystem::rename(p(n), p(std::string("old-") + n));
    MakeFolder("full", "mine");
    MakeFolder("empty", "mine");
    std::filesystem::rename(p("d2"), p("file"));
    for (int action : {kCopyAction, kMoveAction}) {
        SCOPED_TRACE(action == kCopyAction ? "copy" : "move");
        for (const char *n : {"renamed", "full", "empty", "file"}) List(n, n);
        r = RunAction(action, "dest");
        EXPECT_EQ(States(r), (S{RowState::Done, RowState::Failed, RowState::Failed, RowState::Failed}))
            << r.message;
        EXPECT_EQ(Read("dest/renamed/in-d1"), "in-d1");
        EXPECT_EQ(Read("dest/file"), "theirs");
        EXPECT_EQ(Read("dest/full/y"), "y");
        EXPECT_TRUE(std::filesystem::is_empty(p("dest/empty")));
        EXPECT_EQ(Read("full/mine"), "mine");
        EXPECT_EQ(Read("empty/mine"), "mine");
        EXPECT_EQ(Read("file/in-d2"), "in-d2");
        if (action == kCopyAction) {
            EXPECT_EQ(Read("renamed/in-d1"), "in-d1") << "a copy leaves the original";
            std::filesystem::remove_all(p("dest/renamed"));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(p("renamed"))) << "a move takes the original";
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(p("dest"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "file", "full", "renamed"})) << "no temporary stays";
}

} // namespace

// The run driver on its own, without a window: rows in, per-row outcomes and
// the closing text out, files checked on disk.
#include "actions/rundriver.h"
#include "filelist/listeditem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "support/hangdisk.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#include <csignal>
#include <map>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vt;
using namespace vt::rundriver;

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
    std::size_t killedParked = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        for (const auto &e : std::filesystem::directory_iterator(root)) std::filesystem::remove_all(e.path());
        cells.clear();
        picked.clear();
        MakeFiles();
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child runs the swaps. In the first rounds it waits to be
            // killed at the `round`th step of the run during which an item
            // is parked; in the later ones it is killed whenever the
            // parent's timer runs out.
            ::close(ready[0]);
            fsfault::Inject(fsfault::Op::Exchange, EINVAL);
            int parkedSteps = 0;
            RunOptions options;
            options.action = kReplaceAction;
            RunHooks hooks;
            hooks.yield = [&] {
                if (round >= 16) return;
                bool parked = false;
                for (const auto &e : std::filesystem::directory_iterator(root))
                    parked = parked || e.path().filename().string().rfind("vt-swap-", 0) == 0;
                if (parked && ++parkedSteps == round + 1) {
                    (void)!::write(ready[1], "k", 1);
                    for (;;) ::pause();
                }
            };
            (void)!::write(ready[1], "s", 1);
            rundriver::Run(Rows(), options, hooks);
            (void)!::write(ready[1], "e", 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        if (round < 16) {
            (void)!::read(ready[0], &c, 1); // stopped at its rename, or ended
        } else {
            ::usleep(static_cast<useconds_t>(50 * (round - 16)));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);
        killedParked += CheckEveryItem(std::to_string(child)).empty() ? 0 : 1;
    }
    // Some kills did find an item parked.
    EXPECT_GT(killedParked, 0u);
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

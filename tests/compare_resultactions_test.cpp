// The result page's delete and move, on real files: a file goes only while
// a copy of its content stays, whatever happens.
//   - Without a window, killed for real: whenever the process dies, every
//     content of the group still has a whole copy on disk, and a delete left
//     to its end keeps exactly one of each; a move into a folder replaced
//     since it was chosen moves nothing.
//   - Files that are not what they seem: one file reached under two paths, a
//     file replaced after the comparison, a name already taken at the
//     destination, a move to another file system that fails half-way.
//   - Files changed after the comparison: a duplicate goes only while it and
//     a copy that stays are still what was compared, byte for byte where
//     contents were compared; what a name or size comparison's user confirmed
//     is carried out; Cancel stops a big delete or move with a true count;
//     many files are opened only after a question.
// The same actions across mounts and on a disk that hangs are in
// compare_resultactions_mounts_test.cpp; the page's buttons in
// compare_window_test.cpp.
#include "compare/engine.h"
#include "compare/resultactions.h"
#include "filelist/walk.h"
#include "platform/dialogs.h"
#include "platform/dragitem.h"
#include "platform/folderitem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/sweeper.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "support/killharness.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

using namespace vt;
namespace fs = std::filesystem;
using vt::testing::KillHarness;

namespace {

using test_support::Pattern;
using test_support::ReadFile;
using test_support::WriteFile;

class ResultActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path().toStdString();
        SetLabelLanguageForTesting("en");
    }
    void TearDown() override { SetLabelLanguageForTesting(""); }

    static std::vector<compare::CompareRow> List(const std::vector<std::string> &paths) {
        std::vector<compare::CompareRow> rows;
        for (const std::string &p : paths) {
            auto row = compare::ReadCompareRow(*FolderItem::FromPath(p));
            EXPECT_TRUE(row) << p;
            if (row) rows.push_back(*row);
        }
        return rows;
    }

    static compare::RowTable Table(const std::vector<compare::CompareRow> &rows) {
        return {static_cast<int>(rows.size()), [&rows](int r, int c) -> const std::string & {
                    static const std::string none;
                    const compare::CompareRow &x = rows[static_cast<std::size_t>(r)];
                    const std::string *cells[] = {&x.size, &x.name,   &x.sizeText, &x.path,  &x.data,
                                                  &x.date, &x.digest, &x.identity, &x.state, &x.whole};
                    return c >= 0 && c < compare::kCellCount ? *cells[c] : none;
                }};
    }

    // Compares the sources with the targets by sampled digest, the source
    // included in its group, and lists the first result row's files.
    void CompareAndList(const std::vector<std::string> &sources, const std::vector<std::string> &targets) {
        sourceRows = List(sources);
        targetRows = List(targets);
        compare::CompareHooks hooks;
        hooks.stopRequested = [] { return false; };
        hooks.progress = [](int) {};
        hooks.includeSource = [] { return true; };
        std::optional<compare::ResultRef> first;
        int count = 0;
        hooks.found = [&](int, const compare::ResultRef &ref, int n) {
            if (!first) {
                first = ref;
                count = n;
            }
        };
        groups = {};
        compare::RunComparison(Table(sourceRows), Table(targetRows), compare::Combination::F, hooks, groups);
        ASSERT_TRUE(first);
        fileRows.clear();
        compare::GroupListing listing(groups, compare::RefText(*first), count, true);
        std::vector<std::string> cells;
        while (listing.Next(cells)) fileRows.push_back(cells);
    }

    compare::RowAccess AllSelected() const {
        return {static_cast<int>(fileRows.size()),
                [this](int r, int c) -> const std::string & {
                    return fileRows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
                },
                [](int) { return true; }};
    }

    QTemporaryDir tmp;
    std::string root;
    std::vector<compare::CompareRow> sourceRows, targetRows;
    compare::ResultGroups groups;
    std::vector<std::vector<std::string>> fileRows;
};

// Two contents whose samples agree, many files of each, all in one group and
// all selected. The delete is run in a child process killed with SIGKILL at
// many points of its work (at once, or at so many of its steps): afterwards every file left holds one of the two contents
// whole, and each content is still there. Left to its end, the delete keeps
// one file of each content and says why.
TEST_F(ResultActionsTest, KilledAtAnyMomentADeleteLeavesACopyOfEachContent) {
    constexpr int kEach = 120;
    constexpr std::size_t kLength = 40000;
    const std::string a = Pattern(kLength, 11);
    std::string b = a;
    b[5000] ^= 0x21; // outside the samples
    const int killAfterSteps[] = {0,   1,   2,   3,   7,   30,  100, 118, 119,
                                  120, 121, 122, 180, 236, 237, 238, 239, -1};
    KillHarness kill;
    int interrupted = 0;
    for (int delay : killAfterSteps) {
        SCOPED_TRACE(delay);
        const std::string dir = root + "/g" + std::to_string(delay + 1);
        fs::create_directory(dir);
        std::vector<std::string> targets;
        for (int i = 0; i < 2 * kEach; ++i) {
            const std::string path = dir + "/f" + std::to_string(1000 + i);
            WriteFile(path, i % 2 ? b : a);
            targets.push_back(path);
        }
        CompareAndList({targets[0]}, targets);
        ASSERT_EQ(fileRows.size(), static_cast<std::size_t>(2 * kEach));

        if (delay < 0) {
            const compare::ActionReport r = compare::DeleteSelected(AllSelected(), &groups, {});
            EXPECT_EQ(r.done, 2 * kEach - 2);
            EXPECT_EQ(r.notDone, 2);
            EXPECT_NE(r.message.find(std::to_string(2 * kEach - 2) + " of " + std::to_string(2 * kEach) +
                                     " selected files deleted, 2 not deleted."),
                      std::string::npos)
                << r.message;
            EXPECT_NE(r.message.find("kept: its bytes are not the same as those of"), std::string::npos)
                << r.message;
        } else {
            const KillHarness::Outcome out = kill.Run(
                [&] {
                    compare::ActionHooks hooks;
                    hooks.yield = [] { KillHarness::Step(); };
                    compare::DeleteSelected(AllSelected(), &groups, hooks);
                    return true;
                },
                delay == 0 ? KillHarness::After(std::chrono::microseconds(0)) : KillHarness::AtStep(delay));
            ASSERT_GT(out.pid, 0);
            EXPECT_FALSE(out.hung);
        }
        std::map<std::string, int> left;
        int files = 0;
        for (const auto &e : fs::directory_iterator(dir)) {
            ++files;
            const std::string bytes = ReadFile(e.path().string());
            ASSERT_TRUE(bytes == a || bytes == b) << e.path();
            ++left[bytes == a ? "a" : "b"];
        }
        EXPECT_GE(left["a"], 1);
        EXPECT_GE(left["b"], 1);
        if (delay < 0) {
            EXPECT_EQ(files, 2);
        }
        if (files > 2 && files < 2 * kEach) ++interrupted;
    }
    RecordProperty("interrupted", interrupted);
}

} // namespace

// The folder chosen for a move is pinned: when its path has come to lead to
// another folder, nothing is moved there and each file says why.
TEST_F(ResultActionsTest, AMoveIntoAFolderReplacedSinceItWasChosenMovesNothing) {
    for (const char *name : {"s", "t", "dest"}) fs::create_directory(root + "/" + name);
    WriteFile(root + "/s/a", "same");
    WriteFile(root + "/t/a", "same");
    CompareAndList({root + "/s/a"}, {root + "/t/a"});
    ASSERT_EQ(fileRows.size(), 2u);
    const FolderItemPtr dest = FolderItem::FromPath(root + "/dest");
    ASSERT_TRUE(dest->Pin());
    fs::rename(root + "/dest", root + "/old");
    fs::create_directory(root + "/dest");

    const compare::ActionReport report =
        compare::MoveSelected(AllSelected(), &groups, dest, compare::ActionHooks{});
    EXPECT_EQ(report.done, 0);
    EXPECT_EQ(report.notDone, 2);
    EXPECT_TRUE(fs::is_empty(root + "/dest"));
    EXPECT_TRUE(fs::is_empty(root + "/old"));
    EXPECT_EQ(ReadFile(root + "/s/a"), "same");
    EXPECT_EQ(ReadFile(root + "/t/a"), "same");
    EXPECT_NE(report.message.find(root + "/t/a"), std::string::npos) << report.message;
}

// A compared file that bears the name of a copy's hidden leftover is never
// swept as one by a move into its folder, selected or not; a true leftover
// beside it still goes.
TEST_F(ResultActionsTest, AMoveNeverSweepsAComparedFileNamedLikeALeftover) {
    for (const char *name : {"s", "dest"}) fs::create_directory(root + "/" + name);
    const std::string dead = std::to_string(vt::testing::DeadPid());
    const std::string listed = root + "/dest/.vt-part-" + dead + "-1-report.pdf";
    const std::string stale = root + "/dest/.vt-part-" + dead + "-2-stale";
    WriteFile(root + "/s/report.pdf", "the report");
    WriteFile(listed, "the report");
    WriteFile(stale, "half a copy");
    CompareAndList({root + "/s/report.pdf"}, {listed});
    ASSERT_EQ(fileRows.size(), 2u);
    const FolderItemPtr dest = FolderItem::FromPath(root + "/dest");
    ASSERT_TRUE(dest->Pin());
    compare::RowAccess rows = AllSelected();
    rows.selected = [this, listed](int r) {
        return fileRows[static_cast<std::size_t>(r)][compare::kPath] != listed;
    };

    const compare::ActionReport report = compare::MoveSelected(rows, &groups, dest, compare::ActionHooks{});
    EXPECT_EQ(report.done, 1) << report.message;
    EXPECT_EQ(ReadFile(root + "/dest/report.pdf"), "the report");
    EXPECT_EQ(ReadFile(listed), "the report");
    EXPECT_FALSE(fs::exists(stale));
}

// Before a duplicate goes it is set aside under a hidden name in its own
// folder. The delete is killed at every call of the file layer in turn:
// whenever it dies, the duplicate is under its own name, set aside, or
// deleted with its copy standing; the next action in that folder puts a
// file set aside back under its own name, and nothing stays hidden.
TEST_F(ResultActionsTest, AFileSetAsideWhenTheActionIsKilledIsPutBackByTheNext) {
    KillHarness kill;
    const auto job = [this] {
        compare::DeleteSelected(AllSelected(), &groups, {});
        return true;
    };
    int calls = 0, aside = 0;
    for (int n = 0; n == 0 || n <= calls; ++n) {
        SCOPED_TRACE(n);
        const std::string dir = root + "/k" + std::to_string(n);
        for (const char *side : {"/s", "/t"}) fs::create_directories(dir + side);
        WriteFile(dir + "/s/x.bin", Pattern(3000, 5));
        WriteFile(dir + "/t/x.bin", Pattern(3000, 5));
        CompareAndList({dir + "/s/x.bin"}, {dir + "/t/x.bin"});
        ASSERT_EQ(fileRows.size(), 2u);
        // Only the target's row.
        fileRows.erase(fileRows.begin());
        const KillHarness::Outcome out =
            kill.Run(job, n == 0 ? KillHarness::ToEnd() : KillHarness::AtCall(n));
        ASSERT_GT(out.pid, 0);
        ASSERT_FALSE(out.hung);
        if (n == 0) {
            calls = out.calls;
            ASSERT_GT(calls, 2);
            EXPECT_TRUE(fs::is_empty(dir + "/t"));
            continue;
        }
        EXPECT_EQ(ReadFile(dir + "/s/x.bin"), Pattern(3000, 5));
        std::vector<std::string> left;
        for (const fs::directory_entry &e : fs::directory_iterator(dir + "/t")) {
            left.push_back(e.path().filename().string());
            EXPECT_EQ(ReadFile(e.path().string()), Pattern(3000, 5));
        }
        ASSERT_LE(left.size(), 1u);
        if (left.empty() || left[0] == "x.bin") continue;
        ++aside;
        EXPECT_EQ(left[0].rfind(".vt-aside-" + std::to_string(out.pid) + "-", 0), 0u) << left[0];
        // The next action there puts it back first.
        const compare::ActionReport r = compare::DeleteSelected(AllSelected(), &groups, {});
        EXPECT_EQ(r.done + r.notDone, 1);
        std::vector<std::string> now;
        for (const fs::directory_entry &e : fs::directory_iterator(dir + "/t"))
            now.push_back(e.path().filename().string());
        EXPECT_TRUE(now.empty() || now == std::vector<std::string>{"x.bin"}) << r.message;
    }
    EXPECT_GE(aside, 1) << "never killed while the file was set aside";
}

// The sweep of a copy into a folder puts a file set aside by a process that
// is gone back under its own name, and never removes one: a name taken
// meanwhile, or cut to fit, leaves it where it is, and a later action of
// the result page names it.
TEST_F(ResultActionsTest, FilesSetAsideAreNeverSweptAway) {
    for (const char *name : {"s", "dest"}) fs::create_directory(root + "/" + name);
    const std::string dead = std::to_string(vt::testing::DeadPid());
    const std::string back = root + "/dest/.vt-aside-" + dead + "-1-photo.jpg";
    const std::string taken = root + "/dest/.vt-aside-" + dead + "-2-taken.txt";
    const std::string cut = root + "/dest/.vt-aside-" + dead + "-3+" + std::string(200, 'n');
    WriteFile(back, "the photo");
    WriteFile(taken, "set aside");
    WriteFile(root + "/dest/taken.txt", "another file");
    WriteFile(cut, "cut");
    WriteFile(root + "/s/new.txt", "new");
    ASSERT_TRUE(FolderItem::FromPath(root + "/s/new.txt")->CopyFileTo(*FolderItem::FromPath(root + "/dest")));
    EXPECT_EQ(ReadFile(root + "/dest/photo.jpg"), "the photo");
    EXPECT_FALSE(fs::exists(back));
    EXPECT_EQ(ReadFile(taken), "set aside");
    EXPECT_EQ(ReadFile(root + "/dest/taken.txt"), "another file");
    EXPECT_EQ(ReadFile(cut), "cut");

    // The result page's action names them.
    WriteFile(root + "/s/taken.txt", "another file");
    CompareAndList({root + "/s/taken.txt"}, {root + "/dest/taken.txt"});
    compare::RowAccess none = AllSelected();
    none.selected = [this](int r) {
        return fileRows[static_cast<std::size_t>(r)][compare::kPath] != root + "/s/taken.txt";
    };
    const compare::ActionReport r =
        compare::MoveSelected(none, &groups, FolderItem::FromPath(root + "/s"), {});
    EXPECT_NE(r.message.find("\"" + taken +
                             "\" was set aside by a run that ended, and could not be put back as "
                             "\"taken.txt\""),
              std::string::npos)
        << r.message;
    EXPECT_NE(r.message.find("\"" + cut + "\" was set aside by a run that ended; its name was too long"),
              std::string::npos)
        << r.message;
    EXPECT_EQ(ReadFile(taken), "set aside");
    EXPECT_EQ(ReadFile(cut), "cut");
}

// A file set aside when its action is killed comes back under its whole
// name when any walk meets it (a rename run's list, a new comparison's),
// however long the name: the delete is killed at every call in turn, with a
// name too long to be carried whole in the hidden one, and a walk of the
// folder lists the file under its own name again, nothing hidden left.
TEST_F(ResultActionsTest, AWalkPutsBackAFileSetAsideByAKilledActionUnderItsWholeName) {
    KillHarness kill;
    const auto job = [this] {
        compare::DeleteSelected(AllSelected(), &groups, {});
        return true;
    };
    std::string name;
    while (name.size() < 246) name += "こ";
    name += ".jpg";
    int calls = 0, aside = 0;
    for (int n = 0; n == 0 || n <= calls; ++n) {
        SCOPED_TRACE(n);
        const std::string dir = root + "/w" + std::to_string(n);
        for (const char *side : {"/s", "/t"}) fs::create_directories(dir + side);
        WriteFile(dir + "/s/" + name, Pattern(3000, 9));
        WriteFile(dir + "/t/" + name, Pattern(3000, 9));
        CompareAndList({dir + "/s/" + name}, {dir + "/t/" + name});
        ASSERT_EQ(fileRows.size(), 2u);
        fileRows.erase(fileRows.begin());
        const KillHarness::Outcome out =
            kill.Run(job, n == 0 ? KillHarness::ToEnd() : KillHarness::AtCall(n));
        ASSERT_GT(out.pid, 0);
        if (n == 0) {
            calls = out.calls;
            continue;
        }
        bool hidden = false;
        for (const fs::directory_entry &e : fs::directory_iterator(dir + "/t"))
            hidden = hidden || e.path().filename().string().rfind(".vt-aside-", 0) == 0;
        if (!hidden) continue;
        ++aside;
        std::vector<std::string> listed;
        walk::WalkHooks hooks;
        hooks.item = [&](const FolderItemPtr &item, bool) { listed.push_back(item->Name()); };
        hooks.subfolders = [] { return true; };
        walk::Walk(FolderItem::FromPath(dir + "/t"), 0, hooks);
        EXPECT_EQ(listed, (std::vector<std::string>{"t", name}));
        std::vector<std::string> now;
        for (const fs::directory_entry &e : fs::directory_iterator(dir + "/t"))
            now.push_back(e.path().filename().string());
        EXPECT_EQ(now, std::vector<std::string>{name});
        EXPECT_EQ(ReadFile(dir + "/t/" + name), Pattern(3000, 9));
    }
    EXPECT_GE(aside, 1) << "never killed while the file was set aside";
}

// Should the program quit while a file is set aside (the call watching the
// copy that stays waits on a disk that stopped answering), the quit puts
// the file back under its own name; one its call has claimed is left to it.
TEST_F(ResultActionsTest, TheQuitPutsBackAFileStillSetAside) {
    const std::string own = root + "/photo.jpg";
    WriteFile(own, "the photo");
    const std::string hidden = sweeper::AsideName("photo.jpg");
    ASSERT_EQ(::rename(own.c_str(), (root + "/" + hidden).c_str()), 0);
    {
        sweeper::PendingAside pending(root + "/" + hidden, "photo.jpg");
        EXPECT_TRUE(sweeper::PutBackPendingAsides().empty());
        EXPECT_EQ(ReadFile(own), "the photo");
        EXPECT_FALSE(fs::exists(root + "/" + hidden));
        EXPECT_FALSE(pending.Claim()); // the call leaves it alone
    }
    const std::string again = sweeper::AsideName("photo.jpg");
    ASSERT_EQ(::rename(own.c_str(), (root + "/" + again).c_str()), 0);
    sweeper::PendingAside claimed(root + "/" + again, "photo.jpg");
    ASSERT_TRUE(claimed.Claim());
    EXPECT_TRUE(sweeper::PutBackPendingAsides().empty());
    EXPECT_EQ(ReadFile(root + "/" + again), "the photo");
}

// ---- Through the result page: files that are not what they seem ---------------

namespace {

using test_support::Pattern;
using test_support::ReadFile;
using test_support::WriteFile;

class CompareAdversarialTest : public test_support::TreeWindowTest {
protected:
    std::string P(const std::string &relative) const { return p(relative); }

    void Drop(Listbox *list, const std::string &path) {
        dropOnCompareList(list, {FolderItem::FromPath(path)});
    }

    // Compares the two folders by content and unpacks the first result row.
    void CompareAndUnpack(const std::string &sources, const std::string &targets) {
        w->PushButton16_Action(*w->PushButton16());
        Drop(w->Listbox3(), sources);
        Drop(w->Listbox4(), targets);
        w->Checkbox20()->SetValue(true);
        w->PushButton12_Action(*w->PushButton12());
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        ASSERT_GE(w->ListBox5()->ListCount(), 1);
        w->ListBox5_CellClick(*w->ListBox5(), 0, 1, 0, 0);
    }

    void SelectAll() {
        for (int i = 0; i < w->ListBox6()->ListCount(); ++i) w->ListBox6()->SetSelected(i, true);
    }

    // A big delete or move is a job: both wait for its end.
    void Delete() {
        dialogs.alertAnswers = {AlertAnswer::Action};
        w->PushButton18_Action(*w->PushButton18());
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    }
    void Move(const std::string &folder) {
        dialogs.alertAnswers = {AlertAnswer::Action};
        dialogs.folderAnswers = {folder};
        w->PushButton19_Action(*w->PushButton19());
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    }

    ScriptedDialogs dialogs;
    ScopedDialogService scope{dialogs};
};

// One file, listed so that it matches only itself: deleting every row shown
// must never delete it, whether its own source record is in the group, the
// repeats are hidden, or it is reached through a link or a second name.
TEST_F(CompareAdversarialTest, DeleteNeverRemovesAFileThatOnlyMatchedItself) {
    fs::create_directories(P("s/sub"));
    fs::create_directory(P("h"));
    fs::create_directory_symlink(P("s"), P("lnk"));
    struct Setup {
        const char *what;
        std::string targets; // the source list always holds s/sub
    };
    const Setup setups[] = {
        {"same folder in both lists", P("s/sub")},
        {"path through a link", P("lnk/sub")},
        {"hard link", P("h")},
    };
    for (const Setup &setup : setups)
        for (bool includeSource : {false, true})
            for (bool once : {false, true}) {
                SCOPED_TRACE(std::string(setup.what) + (includeSource ? " with source" : "") +
                             (once ? " once" : ""));
                fs::remove(P("h/only"));
                WriteFile(P("s/sub/only"), "the only copy");
                fs::create_hard_link(P("s/sub/only"), P("h/only"));
                w->CheckBox21()->SetValue(includeSource);
                w->CheckBox22()->SetValue(once);
                CompareAndUnpack(P("s/sub"), setup.targets);
                ASSERT_GE(w->ListBox6()->ListCount(), 1);
                SelectAll();
                dialogs.requests.clear();
                Delete();
                EXPECT_EQ(ReadFile(P("s/sub/only")), "the only copy");
                EXPECT_EQ(ReadFile(P("h/only")), "the only copy");
                ASSERT_EQ(dialogs.messages().size(), 1u);
                EXPECT_NE(dialogs.messages()[0].find("same file as"), std::string::npos)
                    << dialogs.messages()[0];
            }
}

// A true copy beside a file that matched itself and a copy written to after
// the comparison: only the untouched copy goes.
TEST_F(CompareAdversarialTest, DeleteRemovesTheRealCopyOnly) {
    fs::create_directory(P("d"));
    for (const char *name : {"d/a", "d/b", "d/c"}) WriteFile(P(name), "same bytes");
    w->CheckBox21()->SetValue(false);
    w->CheckBox22()->SetValue(false);
    CompareAndUnpack(P("d"), P("d"));
    // Source d/a: its group holds d/a itself, d/b and d/c.
    ASSERT_EQ(w->ListBox6()->ListCount(), 3);
    ASSERT_EQ(w->ListBox6()->Cell(0, compare::kPath), P("d/a"));
    std::ofstream(P("d/c"), std::ios::binary | std::ios::app) << " and more";
    SelectAll();
    Delete();
    EXPECT_EQ(ReadFile(P("d/a")), "same bytes");
    EXPECT_FALSE(fs::exists(P("d/b")));
    EXPECT_EQ(ReadFile(P("d/c")), "same bytes and more");
    ASSERT_EQ(dialogs.messages().size(), 1u);
    const std::string report = dialogs.messages()[0];
    EXPECT_NE(report.find("(2):"), std::string::npos) << report;
    EXPECT_NE(report.find(P("d/c") + " : it has changed"), std::string::npos) << report;
}

// Moves to another file system: the bytes arrive whole and the original goes
// only then; a name already taken is never replaced; a file replaced after
// the comparison is not moved; a copy that fails half-way leaves the original
// whole and nothing at the destination.
TEST_F(CompareAdversarialTest, MoveToAnotherFileSystemLosesNothing) {
    QTemporaryDir other(QStringLiteral("/dev/shm/vt-compare-XXXXXX"));
    struct stat a {
    }, b{};
    if (!other.isValid() || ::stat(root.c_str(), &a) != 0 ||
        ::stat(other.path().toLocal8Bit().constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const std::string dest = other.path().toStdString();

    const std::string big = Pattern(3 * 1024 * 1024 + 7, 1);
    fs::create_directory(P("s"));
    fs::create_directory(P("t"));
    WriteFile(P("s/f"), big);
    WriteFile(P("t/f"), big);
    WriteFile(P("t/g"), big);
    WriteFile(P("t/h"), big);
    WriteFile(P("t/r"), big);
    WriteFile(dest + "/g", "already there");
    w->CheckBox21()->SetValue(false);
    CompareAndUnpack(P("s"), P("t"));
    ASSERT_EQ(w->ListBox6()->ListCount(), 4); // t/f, t/g, t/h, t/r

    WriteFile(P("new"), "replaced after the comparison");
    fs::rename(P("new"), P("t/r"));
    {
        // t/f moves (four chunks of a megabyte), t/g finds its name taken,
        // t/h's copy fails after its first chunk, t/r is no longer the
        // compared file.
        fsfault::Scoped diskFull(fsfault::Op::CopyWrite, ENOSPC, 5, 1);
        SelectAll();
        Move(dest);
    }
    EXPECT_FALSE(fs::exists(P("t/f")));
    EXPECT_EQ(ReadFile(dest + "/f"), big);
    EXPECT_EQ(ReadFile(P("t/g")), big);
    EXPECT_EQ(ReadFile(dest + "/g"), "already there");
    EXPECT_EQ(ReadFile(P("t/h")), big);
    EXPECT_FALSE(fs::exists(dest + "/h"));
    EXPECT_EQ(ReadFile(P("t/r")), "replaced after the comparison");
    EXPECT_FALSE(fs::exists(dest + "/r"));
    EXPECT_EQ(ReadFile(P("s/f")), big);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dest)) ++entries;
    EXPECT_EQ(entries, 2u); // f and g: no partial or temporary copy left
    ASSERT_EQ(dialogs.messages().size(), 1u);
    const std::string report = dialogs.messages()[0];
    EXPECT_NE(report.find("(3):"), std::string::npos) << report;
    for (const char *name : {"t/g", "t/h", "t/r"})
        EXPECT_NE(report.find(P(name) + " : "), std::string::npos) << name;
}

// Files of different lengths are never identical, whatever their samples
// say: 1,000 and 2,000 zero bytes have the same sampled digest.
TEST_F(CompareAdversarialTest, DifferentLengthsAreNeverIdentical) {
    fs::create_directory(P("s"));
    fs::create_directory(P("t"));
    WriteFile(P("s/zeros"), std::string(1000, '\0'));
    WriteFile(P("t/zeros"), std::string(2000, '\0'));
    WriteFile(P("t/other"), std::string(1000, '\0'));
    Drop(w->Listbox3(), P("s"));
    Drop(w->Listbox4(), P("t"));
    ASSERT_EQ(w->Listbox3()->Cell(0, compare::kDigest), w->Listbox4()->Cell(1, compare::kDigest));
    w->CheckBox21()->SetValue(false);
    w->Checkbox20()->SetValue(true);
    for (bool byName : {false, true}) {
        SCOPED_TRACE(byName ? "name and sampled digest" : "sampled digest");
        w->Checkbox18()->SetValue(byName);
        w->PushButton12_Action(*w->PushButton12());
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        if (byName) {
            EXPECT_EQ(w->ListBox5()->ListCount(), 0);
        } else {
            ASSERT_EQ(w->ListBox5()->ListCount(), 1);
            w->ListBox5_CellClick(*w->ListBox5(), 0, 1, 0, 0);
            EXPECT_EQ(w->ListBox6()->ListCount(), 1);
            EXPECT_EQ(w->ListBox6()->Cell(0, compare::kPath), P("t/other"));
        }
    }
}

// Deleting every row of a group keeps the last copy of its content and says
// which and why; the source counts as a copy when it is not shown.
TEST_F(CompareAdversarialTest, DeleteNeverRemovesTheLastCopy) {
    for (bool includeSource : {true, false}) {
        SCOPED_TRACE(includeSource ? "source shown" : "source not shown");
        fs::remove_all(P("s"));
        fs::remove_all(P("t"));
        fs::create_directory(P("s"));
        fs::create_directory(P("t"));
        for (const char *name : {"s/a", "t/b", "t/c"}) WriteFile(P(name), "one content");
        w->CheckBox21()->SetValue(includeSource);
        CompareAndUnpack(P("s"), P("t"));
        ASSERT_EQ(w->ListBox6()->ListCount(), includeSource ? 3 : 2);
        SelectAll();
        dialogs.requests.clear();
        SetLabelLanguageForTesting("ja");
        Delete();
        SetLabelLanguageForTesting("en");
        if (includeSource) {
            EXPECT_FALSE(fs::exists(P("s/a")));
            EXPECT_FALSE(fs::exists(P("t/b")));
            EXPECT_EQ(ReadFile(P("t/c")), "one content");
            ASSERT_EQ(dialogs.messages().size(), 1u);
            EXPECT_EQ(dialogs.messages()[0],
                      "選択した 3 件のうち 2 件を削除しました。1 件は削除していません。\n"
                      "処理できなかった項目があります（1 件）\n" +
                          P("t/c") + " : 同じ内容のファイルがほかに残らなくなるため、削除せずに残しました");
        } else {
            EXPECT_EQ(ReadFile(P("s/a")), "one content");
            EXPECT_FALSE(fs::exists(P("t/b")));
            EXPECT_FALSE(fs::exists(P("t/c")));
            EXPECT_EQ(
                dialogs.messages(),
                std::vector<std::string>{"選択した 2 件のうち 2 件を削除しました。0 件は削除していません。"});
        }
    }

    // A copy that changed since the comparison is no copy: the other is kept.
    fs::remove_all(P("t"));
    fs::create_directory(P("t"));
    WriteFile(P("s/a"), "one content");
    WriteFile(P("t/b"), "one content");
    w->CheckBox21()->SetValue(false);
    CompareAndUnpack(P("s"), P("t"));
    WriteFile(P("s/a"), "now something else");
    SelectAll();
    dialogs.requests.clear();
    Delete();
    EXPECT_EQ(ReadFile(P("t/b")), "one content");
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_NE(dialogs.messages()[0].find(P("t/b") + " : kept: the other copy \"" + P("s/a") +
                                         "\" is no longer as it was compared"),
              std::string::npos)
        << dialogs.messages()[0];
}

// The whole-file mode reads a file only when the other list has a file of
// its length: with every open refused, each attempted read shows its error.
TEST_F(CompareAdversarialTest, WholeFileModeReadsOnlyFilesWhoseLengthIsOnTheOtherSide) {
    fs::create_directory(P("s"));
    fs::create_directory(P("t"));
    for (int i = 1; i <= 5; ++i) {
        WriteFile(P("s/" + std::to_string(i)), std::string(static_cast<std::size_t>(i), 's'));
        WriteFile(P("t/" + std::to_string(i)), std::string(static_cast<std::size_t>(10 + i), 't'));
    }
    Drop(w->Listbox3(), P("s"));
    Drop(w->Listbox4(), P("t"));
    w->Checkbox20()->SetValue(true);
    w->Popupmenu14()->SetListIndex(1);
    auto compare = [&] {
        dialogs.requests.clear();
        fsfault::Scoped noOpen(fsfault::Op::Open, EACCES, 0, -1, root);
        w->PushButton12_Action(*w->PushButton12());
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    };
    compare();
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_EQ(w->ListBox5()->ListCount(), 0);

    // One length in common: exactly those two files are tried.
    WriteFile(P("t/same"), std::string(3, 'x'));
    Drop(w->Listbox4(), P("t/same"));
    compare();
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>(2, "MP_MD5 Error"));
    EXPECT_EQ(w->ListBox5()->ListCount(), 0);
}

} // namespace

// ---- Through the result page: files changed after the comparison ---------------

namespace {

using test_support::Pattern;
using test_support::ReadFile;
using test_support::UrlCatcher;
using test_support::WriteFile;

enum class Mode { Sampled, Whole, Name, Size };

const char *ModeName(Mode m) {
    switch (m) {
    case Mode::Sampled: return "sampled digest";
    case Mode::Whole: return "whole-file digest";
    case Mode::Name: return "name";
    case Mode::Size: return "size";
    }
    return "";
}

// Writes `bytes` over the start of the file without truncating it (the
// length stays when they are as long), optionally putting its modification
// time back, as a careless tool or a sync program does.
void RewriteInPlace(const std::string &path, const std::string &bytes, bool keepModificationTime) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    if (keepModificationTime) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
}

// Another file with the same bytes put in the file's place.
void Replace(const std::string &path) {
    const std::string bytes = ReadFile(path);
    WriteFile(path + ".new", bytes);
    fs::rename(path + ".new", path);
}

// File times come from a clock that moves in ticks: a change made within
// the tick of the listing could carry its times.
void NextTick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

class CompareProofTest : public test_support::TreeWindowTest {
protected:
    std::string P(const std::string &relative) const { return p(relative); }

    void SetMode(Mode m) {
        w->Checkbox18()->SetValue(m == Mode::Name);
        w->Checkbox19()->SetValue(m == Mode::Size);
        w->Checkbox20()->SetValue(m == Mode::Sampled || m == Mode::Whole);
        w->Popupmenu14()->SetListIndex(m == Mode::Whole ? 1 : 0);
    }

    // Lists the two paths, compares them in the mode and unpacks the first
    // result row.
    void CompareAndUnpack(const std::string &sources, const std::string &targets, Mode m) {
        w->PushButton16_Action(*w->PushButton16());
        dropOnCompareList(w->Listbox3(), {FolderItem::FromPath(P(sources))});
        dropOnCompareList(w->Listbox4(), {FolderItem::FromPath(P(targets))});
        SetMode(m);
        w->PushButton12_Action(*w->PushButton12());
        waitForJobs();
        ASSERT_GE(w->ListBox5()->ListCount(), 1);
        w->ListBox5_CellClick(*w->ListBox5(), 0, 1, 0, 0);
    }

    std::vector<std::string> Shown() const { return test_support::Column(*w->ListBox6(), compare::kPath); }

    void Select(const std::vector<std::string> &relatives) {
        w->ListBox6()->SetListIndex(-1);
        for (const std::string &r : relatives) {
            bool found = false;
            for (int i = 0; i < w->ListBox6()->ListCount(); ++i)
                if (w->ListBox6()->Cell(i, compare::kPath) == P(r)) {
                    w->ListBox6()->SetSelected(i, true);
                    found = true;
                }
            ASSERT_TRUE(found) << r;
        }
    }

    // Presses Delete, confirms and waits; the message shown at the end.
    std::string Delete() {
        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        w->PushButton18_Action(*w->PushButton18());
        waitForJobs();
        const std::vector<std::string> m = dialogs.messages();
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? std::string() : m.back();
    }

    std::string Move(const std::string &folder) {
        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        dialogs.folderAnswers = {folder};
        w->PushButton19_Action(*w->PushButton19());
        waitForJobs();
        const std::vector<std::string> m = dialogs.messages();
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? std::string() : m.back();
    }

    ScriptedDialogs dialogs;
    ScopedDialogService scope{dialogs};
};

// One content in s/a and t/b, both shown. Whatever changes after the
// comparison (a rewrite in place of the same length, its modification time
// put back or not, or another file put in the place of one of them), the
// selected file is kept when it or the file that would stay is no longer
// what was compared, and the message names the file and why.
TEST_F(CompareProofTest, AChangeAfterTheComparisonKeepsTheFile) {
    struct Case {
        const char *what;
        const char *changed;  // "s/a" or "t/b"
        bool replace;         // another file put in its place, else rewritten in place
        const char *selected; // the one file selected for the delete
        const char *reason;   // the reason shown after the selected path
    };
    const Case cases[] = {
        {"source rewritten: its only old copy stays", "s/a", false, "t/b", "other"},
        {"kept member rewritten", "t/b", false, "s/a", "other"},
        {"the file itself rewritten", "t/b", false, "t/b", "it has changed since the comparison"},
        {"the file itself replaced", "t/b", true, "t/b", "it is no longer the file that was compared"},
        {"the copy that would stay replaced", "s/a", true, "t/b", "other"},
    };
    const std::string original = Pattern(5000, 7);
    std::string rewritten = original;
    rewritten.replace(1000, 10, "0123456789"); // the same length, other bytes
    for (Mode mode : {Mode::Sampled, Mode::Whole})
        for (const Case &c : cases)
            for (bool keepTime : {false, true}) {
                if (c.replace && keepTime) continue;
                SCOPED_TRACE(std::string(ModeName(mode)) + ": " + c.what +
                             (keepTime ? ", time put back" : ""));
                fs::remove_all(P("s"));
                fs::remove_all(P("t"));
                fs::create_directory(P("s"));
                fs::create_directory(P("t"));
                WriteFile(P("s/a"), original);
                WriteFile(P("t/b"), original);
                w->CheckBox21()->SetValue(true);
                CompareAndUnpack("s", "t", mode);
                ASSERT_EQ(Shown(), (std::vector<std::string>{P("s/a"), P("t/b")}));
                NextTick();
                if (c.replace)
                    Replace(P(c.changed));
                else
                    RewriteInPlace(P(c.changed), rewritten, keepTime);
                const std::string changedNow = ReadFile(P(c.changed));
                Select({c.selected});
                const std::string said = Delete();

                ASSERT_TRUE(fs::exists(P(c.selected)));
                EXPECT_EQ(ReadFile(P(c.changed)), changedNow);
                const char *unchanged = std::string(c.changed) == "s/a" ? "t/b" : "s/a";
                EXPECT_EQ(ReadFile(P(unchanged)), original);
                std::string reason = c.reason;
                if (reason == "other")
                    reason = "kept: the other copy \"" + P(c.changed) + "\" is no longer as it was compared";
                EXPECT_EQ(said, "0 of 1 selected files deleted, 1 not deleted.\n"
                                "Some items could not be processed (1):\n" +
                                    P(c.selected) + " : " + reason);
            }
}

// What the user reads, in Japanese, when the source was rewritten and its
// only old copy was to be deleted.
TEST_F(CompareProofTest, TheReasonInJapanese) {
    fs::create_directory(P("s"));
    fs::create_directory(P("t"));
    WriteFile(P("s/a"), "old old old");
    WriteFile(P("t/b"), "old old old");
    w->CheckBox21()->SetValue(false);
    CompareAndUnpack("s", "t", Mode::Sampled);
    ASSERT_EQ(Shown(), std::vector<std::string>{P("t/b")});
    NextTick();
    RewriteInPlace(P("s/a"), "new new new", true);
    Select({"t/b"});
    SetLabelLanguageForTesting("ja");
    const std::string said = Delete();
    SetLabelLanguageForTesting("en");
    EXPECT_EQ(ReadFile(P("t/b")), "old old old");
    EXPECT_EQ(said, "選択した 1 件のうち 0 件を削除しました。1 件は削除していません。\n"
                    "処理できなかった項目があります（1 件）\n" +
                        P("t/b") + " : 残す側のコピー「" + P("s/a") +
                        "」が比較したときのままではないため、削除せずに残しました");
}

// Files whose samples agree but whose bytes do not (the sampled-digest mode
// matches them): each is deleted only beside a member holding its very
// bytes, read again from both; big files are read on the off-thread helper
// while the window takes its turns.
TEST_F(CompareProofTest, BytesAreComparedAgainBeforeADelete) {
    for (std::size_t length : {std::size_t{100000}, std::size_t{3} * 1024 * 1024 + 5}) {
        SCOPED_TRACE(length);
        fs::remove_all(P("s"));
        fs::remove_all(P("t"));
        fs::create_directory(P("s"));
        fs::create_directory(P("t"));
        const std::string a = Pattern(length, 3);
        std::string b = a;
        b[10000] ^= 0x55; // between the head and middle samples
        WriteFile(P("s/a"), a);
        WriteFile(P("t/b"), b);
        WriteFile(P("t/c"), b);
        w->CheckBox21()->SetValue(false);
        CompareAndUnpack("s", "t", Mode::Sampled);
        ASSERT_EQ(Shown(), (std::vector<std::string>{P("t/b"), P("t/c")}));

        // t/b differs from the source but t/c holds its bytes: it goes.
        Select({"t/b"});
        EXPECT_EQ(Delete(), "1 of 1 selected files deleted, 0 not deleted.");
        EXPECT_FALSE(fs::exists(P("t/b")));
        EXPECT_FALSE(w->p_ProtectCheck);

        // Now t/c is the last file of its bytes: kept, and said why.
        Select({"t/c"});
        EXPECT_EQ(Delete(), "0 of 1 selected files deleted, 1 not deleted.\n"
                            "Some items could not be processed (1):\n" +
                                P("t/c") + " : kept: its bytes are not the same as those of \"" + P("s/a") +
                                "\"");
        EXPECT_EQ(ReadFile(P("t/c")), b);
        EXPECT_EQ(ReadFile(P("s/a")), a);
    }
}

// Compared by name or size alone, nothing says the files hold one content:
// the keep-one rule does not apply and the user's confirmed delete is
// carried out on every selected file that is still the file listed.
TEST_F(CompareProofTest, NameAndSizeModesDeleteAsConfirmed) {
    for (Mode mode : {Mode::Name, Mode::Size}) {
        SCOPED_TRACE(ModeName(mode));
        fs::remove_all(P("s"));
        fs::remove_all(P("t"));
        fs::create_directory(P("s"));
        fs::create_directory(P("t"));
        const bool byName = mode == Mode::Name;
        WriteFile(P("s/x"), "first");
        WriteFile(P(byName ? "t/x" : "t/y"), byName ? "another content" : "other");
        WriteFile(P(byName ? "t/y" : "t/x"), byName ? "not a match" : "third");
        w->CheckBox21()->SetValue(true);
        CompareAndUnpack("s", "t", mode);
        ASSERT_EQ(Shown().size(), byName ? 2u : 3u);
        if (!byName) {
            // A file written to since the comparison is still kept.
            NextTick();
            RewriteInPlace(P("t/y"), "OTHER", true);
        }
        for (int i = 0; i < w->ListBox6()->ListCount(); ++i) w->ListBox6()->SetSelected(i, true);
        const std::string said = Delete();
        EXPECT_EQ(said.find("no other copy"), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(P("s/x")));
        EXPECT_FALSE(fs::exists(P("t/x")));
        if (byName) {
            EXPECT_EQ(said, "2 of 2 selected files deleted, 0 not deleted.");
            EXPECT_EQ(ReadFile(P("t/y")), "not a match");
        } else {
            EXPECT_EQ(ReadFile(P("t/y")), "OTHER");
            EXPECT_EQ(said, "2 of 3 selected files deleted, 1 not deleted.\n"
                            "Some items could not be processed (1):\n" +
                                P("t/y") + " : it has changed since the comparison");
        }
    }
}

// A move takes only files that are still the files compared.
TEST_F(CompareProofTest, MoveTakesOnlyUnchangedFiles) {
    fs::create_directory(P("s"));
    fs::create_directory(P("t"));
    fs::create_directory(P("dest"));
    for (const char *name : {"s/a", "t/b", "t/c", "t/d"}) WriteFile(P(name), "one content");
    w->CheckBox21()->SetValue(false);
    CompareAndUnpack("s", "t", Mode::Whole);
    ASSERT_EQ(Shown(), (std::vector<std::string>{P("t/b"), P("t/c"), P("t/d")}));
    NextTick();
    RewriteInPlace(P("t/c"), "ONE CONTENT", true);
    Replace(P("t/d"));
    Select({"t/b", "t/c", "t/d"});
    EXPECT_EQ(Move(P("dest")), "1 of 3 selected files moved, 2 not moved.\n"
                               "Some items could not be processed (2):\n" +
                                   P("t/c") + " : it has changed since the comparison\n" + P("t/d") +
                                   " : it is no longer the file that was compared");
    EXPECT_EQ(ReadFile(P("dest/b")), "one content");
    EXPECT_EQ(ReadFile(P("t/c")), "ONE CONTENT");
    EXPECT_EQ(ReadFile(P("t/d")), "one content");
    EXPECT_FALSE(fs::exists(P("dest/c")));
    EXPECT_FALSE(fs::exists(P("dest/d")));
}

// Cancel (or Escape) during a big delete or move stops it between two files; the
// message counts truly what went and what did not, the files not reached
// among them.
TEST_F(CompareProofTest, CancelStopsABigDeleteOrMoveWithATrueCount) {
    constexpr int kFiles = 400;
    for (bool deleting : {true, false}) {
        SCOPED_TRACE(deleting ? "delete" : "move");
        fs::remove_all(P("g"));
        fs::remove_all(P("dest"));
        fs::create_directory(P("g"));
        fs::create_directory(P("dest"));
        for (int i = 0; i < kFiles; ++i) WriteFile(P("g/f" + std::to_string(1000 + i)), "same");
        WriteFile(P("keep"), "same");
        w->CheckBox21()->SetValue(false);
        CompareAndUnpack("keep", "g", Mode::Sampled);
        ASSERT_EQ(w->ListBox6()->ListCount(), kFiles);
        for (int r = 0; r < kFiles; ++r) w->ListBox6()->SetSelected(r, true);
        auto countIn = [&](const std::string &folder) {
            int n = 0;
            for ([[maybe_unused]] const auto &e : fs::directory_iterator(P(folder))) ++n;
            return n;
        };

        Scheduler::setSwitchOnEveryYield(true);
        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        dialogs.folderAnswers = {P("dest")};
        SetLabelLanguageForTesting(deleting ? "en" : "ja");
        if (deleting)
            w->PushButton18_Action(*w->PushButton18());
        else
            w->PushButton19_Action(*w->PushButton19());
        // Some files gone, then Cancel: each file's calls go to the off-thread
        // helpers, so the event loop turns too.
        auto doneSoFar = [&] { return deleting ? kFiles - countIn("g") : countIn("dest"); };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (doneSoFar() < 5 && std::chrono::steady_clock::now() < until) {
            Scheduler::step();
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(w->p_ProtectCheck);
        if (deleting) {
            w->PushButton17_Action(*w->PushButton17());
        } else {
            // Escape presses Cancel.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(w->frame(), &escape);
        }
        waitForJobs();
        Scheduler::setSwitchOnEveryYield(false);
        SetLabelLanguageForTesting("en");
        EXPECT_FALSE(w->p_ProtectCheck);

        const int done = deleting ? kFiles - countIn("g") : countIn("dest");
        EXPECT_GT(done, 0);
        EXPECT_LT(done, kFiles);
        EXPECT_EQ(countIn("g"), kFiles - done);
        const std::vector<std::string> said = dialogs.messages();
        ASSERT_EQ(said.size(), 1u);
        const std::string notDone = std::to_string(kFiles - done);
        // One set of counts, and the word the runs use for a stop.
        if (deleting)
            EXPECT_EQ(said[0], "Stopped.\n" + std::to_string(done) + " of " + std::to_string(kFiles) +
                                   " selected files deleted, " + notDone + " not deleted (" + notDone +
                                   " of them not reached before the stop).");
        else
            EXPECT_EQ(said[0], "中止しました。\n選択した " + std::to_string(kFiles) + " 件のうち " +
                                   std::to_string(done) + " 件を移動しました。" + notDone +
                                   " 件は移動していません（うち " + notDone +
                                   " 件は中止したため処理していません）。");
        EXPECT_EQ(ReadFile(P("keep")), "same");
    }
}

// Opening more than twenty files asks first; up to twenty, as before.
TEST_F(CompareProofTest, OpeningManyFilesAsksFirst) {
    fs::create_directory(P("g"));
    for (int i = 0; i < 25; ++i) WriteFile(P("g/f" + std::to_string(100 + i)), "same");
    WriteFile(P("one"), "same");
    w->CheckBox21()->SetValue(false);
    CompareAndUnpack("one", "g", Mode::Size);
    ASSERT_EQ(w->ListBox6()->ListCount(), 25);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    auto open = [&](int rows, AlertAnswer answer, const char *language) {
        w->ListBox6()->SetListIndex(-1);
        for (int r = 0; r < rows; ++r) w->ListBox6()->SetSelected(r, true);
        dialogs.requests.clear();
        dialogs.alertAnswers = {answer};
        catcher.paths.clear();
        SetLabelLanguageForTesting(language);
        w->PushButton20_Action(*w->PushButton20());
        SetLabelLanguageForTesting("en");
        waitForJobs();
    };
    open(25, AlertAnswer::Cancel, "en");
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].alert.message, "Open 25 items? Each one starts its application.");
    EXPECT_TRUE(catcher.paths.empty());

    open(21, AlertAnswer::Action, "ja");
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].alert.message,
              "21 個の項目を開きます。それぞれのアプリケーションが起動します。よろしいですか？");
    EXPECT_EQ(catcher.paths.size(), 21u);

    open(20, AlertAnswer::Action, "en");
    EXPECT_TRUE(dialogs.requests.empty());
    EXPECT_EQ(catcher.paths.size(), 20u);
    QDesktopServices::unsetUrlHandler("file");
}

} // namespace

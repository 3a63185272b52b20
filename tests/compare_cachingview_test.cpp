// The result page's delete and move against views that answer from a cache.
//
// rclone's mount goes on answering the look and the open of a name from its
// cache after the file was renamed behind its back; only a read fails. A
// proof that sets the local file aside and looks at its view again is
// fooled, and the only copy goes. The tests' own disk does the same on
// demand ("cache-after-rename", "lazy-open"), refuses renames while it
// deletes ("no-rename"), and shows times shifted or 0; a real rclone mount
// and an exFAT stick through FUSE check the same on real disks. Each case
// ends with the disk as it is behind every cache (the backing folder, or
// after a remount).
#include "compare/engine.h"
#include "compare/resultactions.h"
#include "platform/folderitem.h"
#include "platform/fserror.h"
#include "platform/labels.h"
#include "platform/scope.h"
#include "platform/thread.h"

#include "compare_mounts_fixture.h"
#include "support/hangdisk.h"
#include "support/netdisk.h"
#include "support/scratch.h"
#include "support/stickdisk.h"
#include "support/waitfor.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <filesystem>
#include <string>
#include <vector>

using namespace vt;
namespace fs = std::filesystem;

namespace {

using compare_mounts::CompareMountsTest;
using compare_mounts::Mode;
using test_support::ReadFile;
using test_support::WriteFile;

enum class Action { DeleteLocal, DeleteView, MoveLocal, MoveView, DeleteBoth };

const char *Name(Action a) {
    switch (a) {
    case Action::DeleteLocal: return "delete the local row";
    case Action::DeleteView: return "delete the view's row";
    case Action::MoveLocal: return "move the local row";
    case Action::MoveView: return "move the view's row";
    case Action::DeleteBoth: return "delete both rows";
    }
    return "?";
}

const char *Name(Mode m) {
    switch (m) {
    case Mode::Contents: return "by contents";
    case Mode::Name: return "by name";
    case Mode::NameSize: return "by name and size";
    case Mode::NameSizeWhole: return "by name, size and whole contents";
    }
    return "?";
}

std::vector<std::string> Names(const std::string &folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

class CachingViewTest : public CompareMountsTest {
protected:
    // Compares the local folder with its view, acts on the rows `action`
    // names and gives back the message.
    std::string CompareAndAct(const std::string &local, const std::string &view, Mode mode, Action action) {
        CompareAndUnpack(local, view, mode);
        if (w->ListBox6()->ListCount() != 2) return "not listed as a group of two";
        const std::string localFile = local + "/only.bin", viewFile = view + "/only.bin";
        const bool onView = action == Action::DeleteView || action == Action::MoveView;
        if (action == Action::DeleteBoth)
            Select({localFile, viewFile});
        else
            Select({onView ? viewFile : localFile});
        const bool move = action == Action::MoveLocal || action == Action::MoveView;
        return Act(move ? p("dest") : std::string());
    }
};

// A view that answers looks and opens from its cache after a rename behind
// its back, whatever times it shows: the only copy stays for every action
// and comparison mode, and the row says it is one file reached by two
// paths. Nothing is left under a hidden name.
TEST_F(CachingViewTest, TheOnlyCopyStaysWhateverTheCacheAnswers) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string bytes = test_support::Pattern(40000, 11);
    const std::string local = disk.backing() + "/s", view = disk.root() + "/s";
    fs::create_directory(local);
    fs::create_directory(p("dest"));
    for (const char *words : {"cache-after-rename lazy-open", "cache-after-rename lazy-open time-shift-3600",
                              "cache-after-rename lazy-open time-zero"})
        for (const Mode mode : {Mode::Contents, Mode::NameSize, Mode::Name})
            for (const Action action : {Action::DeleteLocal, Action::DeleteView, Action::MoveLocal,
                                        Action::MoveView, Action::DeleteBoth}) {
                SCOPED_TRACE(std::string(words) + ", " + Name(mode) + ", " + Name(action));
                disk.Set(words);
                WriteFile(local + "/only.bin", bytes);
                const std::string said = CompareAndAct(local, view, mode, action);
                EXPECT_EQ(ReadFile(local + "/only.bin"), bytes);
                EXPECT_EQ(Names(local), std::vector<std::string>{"only.bin"});
                EXPECT_TRUE(fs::is_empty(p("dest")));
                EXPECT_NE(said.find("are one file reached by two paths"), std::string::npos) << said;
                EXPECT_EQ(said.find(" deleted, 0 not deleted."), std::string::npos) << said;
                EXPECT_EQ(said.find(" moved, 0 not moved."), std::string::npos) << said;
                for (const fs::directory_entry &e : fs::directory_iterator(p("dest"))) fs::remove(e.path());
            }
}

// A view that refuses renames but deletes: nothing can set either side
// aside, so the file is kept whatever the times say, and the row says why
// and what to do, in either language.
TEST_F(CachingViewTest, ARefusedSetAsideKeepsTheFileWhateverTheTimes) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string local = disk.backing() + "/s", view = disk.root() + "/s";
    fs::create_directory(local);
    fs::create_directory(p("dest"));
    for (const char *words : {"no-rename time-shift-3600", "no-rename time-zero", "no-rename"})
        for (const Mode mode : {Mode::Contents, Mode::NameSize})
            for (const Action action :
                 {Action::DeleteLocal, Action::DeleteView, Action::MoveLocal, Action::MoveView}) {
                SCOPED_TRACE(std::string(words) + ", " + Name(mode) + ", " + Name(action));
                disk.Set(words);
                WriteFile(local + "/only.bin", "the only copy");
                const bool ja = action == Action::MoveView;
                SetLabelLanguageForTesting(ja ? "ja" : "");
                const std::string said = CompareAndAct(local, view, mode, action);
                const std::string epermJa = ErrnoText(EPERM);
                SetLabelLanguageForTesting("");
                EXPECT_EQ(ReadFile(local + "/only.bin"), "the only copy");
                EXPECT_TRUE(fs::is_empty(p("dest")));
                const bool fileOnView = action == Action::DeleteView || action == Action::MoveView;
                const std::string row = (fileOnView ? view : local) + "/only.bin",
                                  other = (fileOnView ? local : view) + "/only.bin";
                const std::string why =
                    ja ? "「" + other +
                             "」が別のファイルであることを確かめるために脇へ移せなかったため、残しました（" +
                             epermJa + "）。二つが別のファイルであれば、自分で削除してください"
                    : fileOnView ? "kept: it could not be set aside to show that \"" + other +
                                       "\" is another file (Operation not permitted); if they are two files, "
                                       "delete it yourself"
                                 : "kept: \"" + other +
                                       "\" could not be set aside to show that it is another file (Operation "
                                       "not permitted); if they are two files, delete it yourself";
                EXPECT_NE(said.find("\n" + row + " : " + why), std::string::npos) << said;
            }
}

// Real copies, one on a local disk and one on the caching view, or on two
// local disks, still go: deleted or moved, either side, by contents or by
// name and size, whatever times the view shows.
TEST_F(CachingViewTest, RealCopiesBesideACachingViewStillGo) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string bytes = test_support::Pattern(30000, 5);
    fs::create_directory(disk.backing() + "/s");
    fs::create_directory(p("dest"));
    fs::create_directory(p("c"));
    // A second local disk: a small memory disk of the test's own, where it
    // may mount one.
    std::string other = p("other");
    fs::create_directory(other);
    if (std::system(("mount -t tmpfs -o size=4m tmpfs '" + other + "' 2>/dev/null").c_str()) != 0)
        other.clear();
    const auto unmount = OnScopeExit([&] {
        if (!other.empty() && std::system(("umount -l '" + other + "'").c_str()) != 0) {
            // (A lazy unmount that fails leaves a memory disk to the reboot.)
        }
    });
    struct Pair {
        std::string keeper, copy; // folders
    };
    std::vector<Pair> pairs = {{disk.root() + "/s", p("c")}, {p("c"), disk.root() + "/s"}};
    if (!other.empty()) pairs.push_back({p("c"), other});
    for (const Pair &pair : pairs)
        for (const Mode mode : {Mode::Contents, Mode::NameSize})
            for (const bool move : {false, true}) {
                SCOPED_TRACE(pair.keeper + " stays, " + pair.copy + " goes, " + Name(mode) +
                             (move ? ", moved" : ", deleted"));
                disk.Set("cache-after-rename lazy-open time-shift-3600");
                WriteFile(disk.backing() + "/s/only.bin", bytes);
                WriteFile(p("c/only.bin"), bytes);
                if (!other.empty()) WriteFile(other + "/only.bin", bytes);
                CompareAndUnpack(pair.keeper, pair.copy, mode);
                ASSERT_GE(w->ListBox6()->ListCount(), 2);
                Select({pair.copy + "/only.bin"});
                const std::string said = Act(move ? p("dest") : std::string());
                EXPECT_EQ(said, move ? "1 of 1 selected files moved, 0 not moved."
                                     : "1 of 1 selected files deleted, 0 not deleted.");
                EXPECT_EQ(ReadFile(pair.keeper + "/only.bin"), bytes);
                EXPECT_FALSE(fs::exists(pair.copy + "/only.bin"));
                EXPECT_EQ(fs::exists(p("dest/only.bin")), move);
                fs::remove(p("dest/only.bin"));
            }
    if (other.empty()) GTEST_SKIP() << "no second local disk (mounting a memory disk needs root)";
}

// An exFAT stick through FUSE folds names the program's own lower-casing
// does not ("ΟΔΟΣ" lower-cased ends in "ς"): the folder listed again in
// capitals is the same folder, and by name and size its file is never
// deleted or moved away as its own copy. Checked after a remount.
TEST_F(CachingViewTest, AFolderListedAgainInGreekCapitalsOnAStickKeepsItsFile) {
    vt::testing::StickDisk stick(vt::testing::StickDisk::Kind::ExFat);
    if (!stick.ok()) GTEST_SKIP() << stick.why();
    const std::string lower = stick.root() + "/οδοσ", upper = stick.root() + "/ΟΔΟΣ";
    fs::create_directory(lower);
    WriteFile(lower + "/only.bin", "the only copy");
    ASSERT_TRUE(fs::exists(upper + "/only.bin"));
    fs::create_directory(p("dest"));
    for (const Action action : {Action::DeleteView, Action::MoveView, Action::DeleteLocal}) {
        SCOPED_TRACE(Name(action));
        const std::string said = CompareAndAct(lower, upper, Mode::NameSize, action);
        EXPECT_NE(said.find("are both on disks that may answer from a cache"), std::string::npos) << said;
        EXPECT_TRUE(fs::is_empty(p("dest")));
        ASSERT_TRUE(stick.Remount());
        EXPECT_EQ(ReadFile(lower + "/only.bin"), "the only copy");
        EXPECT_EQ(Names(lower), std::vector<std::string>{"only.bin"});
    }
}

// Cancel while the disk of the file being set aside does not answer: the
// message says the file may still be deleted, or stay set aside, naming the
// hidden name it may have, in either language.
TEST_F(CachingViewTest, ACancelOnAHungSetAsideNamesTheHiddenName) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move, in Japanese" : "delete");
        vt::testing::HangDisk disk;
        VT_NEED_DISK(disk.ok());
        fs::create_directories(p("s"));
        fs::create_directories(p("dest"));
        fs::create_directory(disk.backing() + "/t");
        WriteFile(p("s/a"), "same bytes");
        WriteFile(disk.backing() + "/t/a", "same bytes");
        CompareAndUnpack(p("s"), disk.root() + "/t", Mode::NameSize);
        ASSERT_EQ(w->ListBox6()->ListCount(), 2);
        Select({disk.root() + "/t/a"});
        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        dialogs.folderAnswers = {p("dest")};
        const auto release = OnScopeExit([&] { disk.Set(""); });
        disk.Set("rename");
        SetLabelLanguageForTesting(move ? "ja" : "");
        if (move)
            w->PushButton19_Action(*w->PushButton19());
        else
            w->PushButton18_Action(*w->PushButton18());
        ASSERT_TRUE(vt::testing::WaitFor([&] { return w->PushButton17()->Visible(); }));
        for (int i = 0; i < 50; ++i) vt::testing::TurnEventLoop();
        w->PushButton17_Action(*w->PushButton17());
        ASSERT_TRUE(vt::testing::WaitFor([] { return Scheduler::idle(); }));
        SetLabelLanguageForTesting("");
        const std::vector<std::string> m = dialogs.messages();
        ASSERT_EQ(m.size(), 1u);
        const std::string hidden = disk.root() + "/t/.vt-aside-" + std::to_string(::getpid()) + "-";
        const std::string said = move ? "ディスクが応答しませんでした。「" + hidden
                                      : "the disk did not answer; it may still be deleted when its disk "
                                        "answers, or stay set aside as "
                                        "\"" +
                                            hidden;
        EXPECT_NE(m[0].find(said), std::string::npos) << m[0];
        if (move) {
            EXPECT_NE(m[0].find("として脇へ移したままになることがあります"), std::string::npos) << m[0];
        }
        disk.Set("");
        ASSERT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
        EXPECT_EQ(ReadFile(p("s/a")), "same bytes");
    }
}

// A new comparison's list (its count, then its walk) meets a file set aside
// by a run that ended: the file is put back under its own name and listed.
TEST_F(CompareMountsTest, ANewComparisonListsAFileSetAsideByARunThatEnded) {
    fs::create_directories(p("s"));
    const std::string dead = std::to_string(vt::testing::DeadPid());
    WriteFile(p("s/.vt-aside-" + dead + "-1-photo.jpg"), "the photo");
    WriteFile(p("s/other.txt"), "other");
    w->PushButton16_Action(*w->PushButton16());
    dropOnCompareList(w->Listbox3(), {FolderItem::FromPath(p("s"))});
    waitForJobs();
    EXPECT_EQ(ReadFile(p("s/photo.jpg")), "the photo");
    std::vector<std::string> listed;
    for (int i = 0; i < w->Listbox3()->ListCount(); ++i)
        listed.push_back(w->Listbox3()->Cell(i, compare::kPath));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{p("s/other.txt"), p("s/photo.jpg")}));
}

// A real rclone mount of a local folder, its cache off and full: the only
// copy stays for every action, by contents and by name and size; checked in
// the folder behind the mount, after a remount. A real copy on a local disk
// goes where the file layer can rename on the mount, and otherwise stays
// with the reason.
TEST_F(CachingViewTest, TheOnlyCopyStaysThroughARealRcloneMount) {
    fs::create_directory(p("dest"));
    const std::string bytes = test_support::Pattern(40000, 23);
    for (const auto kind : {vt::testing::NetDisk::Kind::RcloneOff, vt::testing::NetDisk::Kind::RcloneFull}) {
        vt::testing::NetDisk disk(kind);
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        SCOPED_TRACE(disk.name());
        const std::string local = disk.behind() + "/s", view = disk.root() + "/s";
        fs::create_directory(local);
        for (const Mode mode : {Mode::Contents, Mode::NameSize})
            for (const Action action :
                 {Action::DeleteLocal, Action::DeleteView, Action::MoveLocal, Action::DeleteBoth}) {
                SCOPED_TRACE(std::string(Name(mode)) + ", " + Name(action));
                WriteFile(local + "/only.bin", bytes);
                const std::string said = CompareAndAct(local, view, mode, action);
                EXPECT_EQ(said.find(" deleted, 0 not deleted."), std::string::npos) << said;
                EXPECT_EQ(said.find(" moved, 0 not moved."), std::string::npos) << said;
                ASSERT_TRUE(disk.Remount());
                EXPECT_EQ(ReadFile(local + "/only.bin"), bytes);
                EXPECT_EQ(Names(local), std::vector<std::string>{"only.bin"});
                EXPECT_TRUE(fs::is_empty(p("dest")));
            }

        // A real copy on the local disk beside the mount.
        fs::create_directories(p("c"));
        WriteFile(p("c/only.bin"), bytes);
        WriteFile(disk.root() + "/probe", "p");
        const bool renames = FolderItem::FromPath(disk.root() + "/probe")->Rename("probe2");
        fs::remove(disk.root() + (renames ? "/probe2" : "/probe"));
        CompareAndUnpack(view, p("c"), Mode::Contents);
        Select({p("c/only.bin")});
        const std::string said = Act();
        if (renames) {
            EXPECT_EQ(said, "1 of 1 selected files deleted, 0 not deleted.");
            EXPECT_FALSE(fs::exists(p("c/only.bin")));
        } else {
            EXPECT_NE(said.find("could not be set aside to show that it is another file"), std::string::npos)
                << said;
            EXPECT_EQ(ReadFile(p("c/only.bin")), bytes);
        }
        ASSERT_TRUE(disk.Remount());
        EXPECT_EQ(ReadFile(local + "/only.bin"), bytes);
        fs::remove_all(p("c"));
    }
}

} // namespace

// The join through views that cache what they show (a real `rclone mount`
// of a local folder) and on FUSE disks: no untrue "changed" from a cache's
// refresh, never into one of its own inputs reached through a view, and
// never two joins of this program into one output at once, from two
// processes too. Files are checked byte for byte behind the view, after a
// remount where one is made. (A part a broken-off join left on a view is in
// join_safety_test.cpp, AKilledAppendOnAViewDiskIsLeftWhereItLies.)
#include "join/filejointthread.h"
#include "platform/dialogs.h"
#include "platform/joinfile.h"
#include "platform/labels.h"
#include "support/hangdisk.h"
#include "support/joinworker.h"
#include "support/netdisk.h"
#include "support/waitfor.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

using namespace vt;
namespace fs = std::filesystem;
using test_support::Pattern;
using test_support::WriteFile;
using vt::testing::HangDisk;
using vt::testing::NetDisk;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class JoinViewTest : public test_support::JoinWorkerTest {
protected:
    JoinViewTest() { pinDestination = true; }
};

// Parts just written through a view that caches whole files: the view shows
// them with the times of its cache first and, once they are stored, with
// the times the disk behind gave them. That refresh during the join is no
// change of theirs: the bytes read again are those that went in.
TEST_F(JoinViewTest, PartsWrittenThroughACachingViewJoinWithoutAnUntrueChange) {
    NetDisk disk(NetDisk::Kind::RcloneFull);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    fs::create_directory(P("dest"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string a = Pattern(6 * kMiB + 11, 1 + round), b = Pattern(700000, 5 + round);
        const std::string p1 = disk.root() + "/p1-" + std::to_string(round),
                          p2 = disk.root() + "/p2-" + std::to_string(round);
        WriteFile(p1, a);
        WriteFile(p2, b);
        Run(P("dest"), "joined", {FolderItem::FromPath(p1), FolderItem::FromPath(p2)});
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{});
        EXPECT_EQ(status, FileJointThread::kCompleted);
        EXPECT_TRUE(ReadFile(P("dest/joined")) == a + b);
        fs::remove(P("dest/joined"));
    }
}

// The same on the tests' FUSE disk, whose word shows each file read with
// its times a second later: the bytes decide. (An input whose bytes do
// change while it is read is told: join_safety_test.cpp,
// AnInputChangedWhileItIsReadIsTakenBack.)
TEST_F(JoinViewTest, TimesThatMoveAfterAReadAreNoChangeOfTheBytes) {
    HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string a = Pattern(3 * kMiB + 5, 31), b = Pattern(400000, 32);
    WriteFile(disk.backing() + "/p1", a);
    WriteFile(disk.backing() + "/p2", b);
    fs::create_directory(P("dest"));
    disk.Set("times-after-read");
    Run(P("dest"), "joined",
        {FolderItem::FromPath(disk.root() + "/p1"), FolderItem::FromPath(disk.root() + "/p2")});
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{});
    EXPECT_EQ(status, FileJointThread::kCompleted);
    EXPECT_TRUE(ReadFile(P("dest/joined")) == a + b);
    disk.Set("");
}

// A join into one of its own inputs, the output or the input reached
// through a view that shows other inode numbers than the disk behind it
// (and, with a cache, answers from it): refused before anything is
// written, never "結合完了". The file is checked behind the view, and again
// after a remount.
TEST_F(JoinViewTest, AJoinIntoItsOwnInputThroughAViewIsRefused) {
    for (const NetDisk::Kind kind : {NetDisk::Kind::RcloneOff, NetDisk::Kind::RcloneFull}) {
        NetDisk disk(kind);
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        WriteFile(disk.behind() + "/a.bin", "AAAA;");
        WriteFile(disk.behind() + "/b.bin", "BBBB;");
        ASSERT_TRUE(disk.Remount());
        struct Case {
            const char *what;
            std::string folder;              // where the output a.bin is joined
            std::vector<std::string> inputs; // a.bin and b.bin, the other way
        };
        const Case cases[] = {
            {"output behind, inputs through the view",
             disk.behind(),
             {disk.root() + "/a.bin", disk.root() + "/b.bin"}},
            {"output through the view, inputs behind",
             disk.root(),
             {disk.behind() + "/a.bin", disk.behind() + "/b.bin"}},
            {"only the output's input through the view",
             disk.behind(),
             {disk.behind() + "/b.bin", disk.root() + "/a.bin"}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(disk.name()) + ": " + c.what);
            std::vector<FolderItemPtr> inputs;
            for (const std::string &in : c.inputs) inputs.push_back(FolderItem::FromPath(in));
            Run(c.folder, "a.bin", inputs);
            EXPECT_EQ(status, FileJointThread::kFailed);
            ASSERT_EQ(dialogs.messages().size(), 1u) << ::testing::PrintToString(dialogs.messages());
            EXPECT_EQ(dialogs.messages()[0].rfind(FileJointThread::kOutputIsInput, 0), 0u)
                << dialogs.messages()[0];
            EXPECT_NE(dialogs.messages()[0].find("it may be the same file reached by another path"),
                      std::string::npos);
            EXPECT_EQ(ReadFile(disk.behind() + "/a.bin"), "AAAA;");
        }
        ASSERT_TRUE(disk.Remount());
        EXPECT_EQ(ReadFile(disk.behind() + "/a.bin"), "AAAA;");
        EXPECT_EQ(ReadFile(disk.root() + "/a.bin"), "AAAA;");
    }
}

// Appending through a caching view to a file that is none of the inputs
// goes on as on any disk: its record is made and named there, and the bytes
// reach the disk behind.
TEST_F(JoinViewTest, AnAppendThroughACachingViewGoesOn) {
    NetDisk disk(NetDisk::Kind::RcloneFull);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    WriteFile(disk.behind() + "/out", "OLD;");
    ASSERT_TRUE(disk.Remount());
    const std::string input = Pattern(2 * kMiB, 21);
    WriteFile(P("in"), input);
    WriteFile(P("head"), "OLD:");
    Run(disk.root(), "out", {Item("head"), Item("in")});
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{});
    EXPECT_EQ(status, FileJointThread::kCompleted);
    ASSERT_TRUE(disk.Remount());
    EXPECT_TRUE(ReadFile(disk.behind() + "/out") == "OLD;OLD:" + input);
    EXPECT_EQ(fs::directory_iterator(disk.behind())->path().filename(), "out");
}

// A real copy of the output's start on another disk is no view of it: both
// local, their identities tell them apart, and the join goes on.
TEST_F(JoinViewTest, ACopyOfTheOutputsStartOnALocalDiskIsJoined) {
    fs::create_directory(P("dest"));
    WriteFile(P("dest/a.bin"), "AAAA;");
    WriteFile(P("copy"), "AAAA;");
    Run(P("dest"), "a.bin", {Item("copy")});
    EXPECT_EQ(status, FileJointThread::kCompleted);
    EXPECT_EQ(ReadFile(P("dest/a.bin")), "AAAA;AAAA;");
}

// ---- Two processes --------------------------------------------------------------

// The second process: joins the file VT_JOIN_CHILD_INPUT into
// VT_JOIN_CHILD_FOLDER/VT_JOIN_CHILD_NAME and writes how it ended to
// VT_JOIN_CHILD_STATUS. Run only by the test below, as a start of its own.
TEST_F(JoinViewTest, DISABLED_ChildJoin) {
    const char *folder = std::getenv("VT_JOIN_CHILD_FOLDER"), *name = std::getenv("VT_JOIN_CHILD_NAME"),
               *input = std::getenv("VT_JOIN_CHILD_INPUT"), *said = std::getenv("VT_JOIN_CHILD_STATUS");
    if (!folder || !name || !input || !said)
        GTEST_SKIP() << "run by TwoProcessesNeverJoinIntoOneOutputAtOnce";
    Run(folder, name, {FolderItem::FromPath(input)});
    std::ofstream(said) << status << "\n" << ::testing::PrintToString(dialogs.messages());
}

pid_t StartChild(const std::vector<std::string> &env) {
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=JoinViewTest.DISABLED_ChildJoin"};
    std::vector<std::string> envs = env;
    for (char **e = environ; *e; ++e) envs.push_back(*e);
    std::vector<char *> argv, envp;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// Two starts of the program join into one output on a FUSE disk answering
// every call after 1 ms: the second is refused by name while the first
// writes, and the output holds the first one's input whole after the old
// bytes, nothing of the second's. (The first is held inside its input's
// reads, its record made, until the second has been refused.)
TEST_F(JoinViewTest, TwoProcessesNeverJoinIntoOneOutputAtOnce) {
    HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string first = Pattern(24 * kMiB, 11), second = Pattern(24 * kMiB, 12);
    WriteFile(disk.backing() + "/first", first);
    WriteFile(disk.backing() + "/out", "OLD");
    WriteFile(P("second"), second);
    disk.Set("slow-1 read");
    const std::string said = P("child-status");
    const pid_t child =
        StartChild({"VT_JOIN_CHILD_FOLDER=" + disk.root(), "VT_JOIN_CHILD_NAME=out",
                    "VT_JOIN_CHILD_INPUT=" + disk.root() + "/first", "VT_JOIN_CHILD_STATUS=" + said});
    ASSERT_GT(child, 0);
    // The first join made its record and waits inside its input's first read.
    const bool recorded = vt::testing::WaitFor([&] {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(disk.backing(), ec))
            if (e.path().extension() == ".undo") return true;
        return false;
    });
    if (!recorded) {
        disk.Set("");
        ::waitpid(child, nullptr, 0);
        FAIL() << "the first join made no record";
    }
    Run(disk.root(), "out", {Item("second")});
    EXPECT_EQ(status, FileJointThread::kFailed);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Nothing was joined into \"" + disk.root() +
                                                           "/out\": another join of this program is writing "
                                                           "into it. Join again once it has ended."});
    disk.Set("slow-1");
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    EXPECT_EQ(ReadFile(said).rfind(FileJointThread::kCompleted, 0), 0u) << ReadFile(said);
    EXPECT_TRUE(ReadFile(disk.backing() + "/out") == "OLD" + first);

    // Once the first has ended, the second goes.
    Run(disk.root(), "out", {Item("second")});
    EXPECT_EQ(status, FileJointThread::kCompleted);
    EXPECT_TRUE(ReadFile(disk.backing() + "/out") == "OLD" + first + second);
}

// The lock is this program's own, whatever the disk: held by another start
// (here the test itself), the join is refused, in the user's language, and
// the output's folder is left as it was.
TEST_F(JoinViewTest, AnOutputAnotherJoinHoldsIsRefusedInBothLanguages) {
    fs::create_directory(P("dest"));
    WriteFile(P("dest/out"), "OLD");
    WriteFile(P("in"), "new");
    const fsys::Fd held = joinfile::LockJoinsInto(fs::canonical(P("dest")).string() + "/out");
    ASSERT_TRUE(held);
    const std::pair<const char *, std::string> cases[] = {
        {"en", "Nothing was joined into \"" + P("dest/out") +
                   "\": another join of this program is writing into it. Join again once it has ended."},
        {"ja",
         "「" + P("dest/out") +
             "」には結合しませんでした。このプログラムの別の結合がそのファイルに書き込んでいます。その結合が"
             "終わってから、もう一度結合してください。"},
    };
    for (const auto &[language, said] : cases) {
        SetLabelLanguageForTesting(language);
        Run(P("dest"), "out", {Item("in")});
        EXPECT_EQ(status, FileJointThread::kFailed);
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{said});
        EXPECT_EQ(ReadFile(P("dest/out")), "OLD");
        EXPECT_EQ(fs::directory_iterator(P("dest"))->path().filename(), "out");
    }
}

// Where the lock cannot be made, nothing is joined (the lock is what keeps
// two joins apart), and the box says why.
TEST_F(JoinViewTest, WithoutItsLockNothingIsJoined) {
    fs::create_directory(P("dest"));
    WriteFile(P("dest/out"), "OLD");
    WriteFile(P("in"), "new");
    WriteFile(P("not-a-folder"), "");
    const char *was = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = was ? was : "";
    ::setenv("XDG_RUNTIME_DIR", P("not-a-folder").c_str(), 1);
    Run(P("dest"), "out", {Item("in")});
    if (was)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(status, FileJointThread::kFailed);
    EXPECT_EQ(
        dialogs.messages(),
        std::vector<std::string>{std::string(FileJointThread::kJointError) + "\n" + P("dest/out") +
                                 " : nothing was joined into it: the lock that keeps two joins of this "
                                 "program out of one file could not be made in this user's runtime folder "
                                 "(" +
                                 ReportText::ForError(FileErrorFromErrno(ENOTDIR)) + ")"});
    EXPECT_EQ(ReadFile(P("dest/out")), "OLD");
}

} // namespace

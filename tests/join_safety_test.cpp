// The join on real files under hostile conditions: inputs cut short,
// rewritten or replaced after they were listed or while they are read, a
// read error, inputs and
// outputs that are not what they seem, a disk that hangs, quitting, and a
// real kill -9 of a process running a join (with the sweep of what it
// left). Files are checked byte for byte and the messages as the user reads
// them, in English and Japanese. The join's ordinary work is in
// join_thread_test.cpp, the join page in join_page_test.cpp, a real full
// disk (with copies and moves) in fulldisk_test.cpp.
#include "compare/engine.h"
#include "join/filejointthread.h"
#include "join/listedinput.h"
#include "platform/dialogs.h"
#include "platform/dragitem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/thread.h"

#include "support/hangdisk.h"
#include "support/joinworker.h"
#include "support/killharness.h"
#include "support/stickdisk.h"
#include "support/waitfor.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

using namespace vt;
namespace fs = std::filesystem;
using test_support::Pattern;
using test_support::WriteFile;
using vt::testing::KillHarness;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// The file's bytes in one read; "" when it cannot be read.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::string CutBackEn(const std::string &out, std::uint64_t n) {
    return "\"" + out + "\" was cut back to " + std::to_string(n) +
           " bytes, the end of the last whole input.";
}
std::string CutBackJa(const std::string &out, std::uint64_t n) {
    return "「" + out + "」を、最後まで結合できた入力の終わり（" + std::to_string(n) +
           " バイト）まで戻しました。";
}
std::string Box(const std::string &file, const std::string &reason, const std::string &note = {}) {
    return std::string(FileJointThread::kJointError) + "\n" + file + " : " + reason +
           (note.empty() ? "" : "\n" + note);
}

std::vector<std::string> Names(const std::string &folder) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Records(const std::string &folder) {
    std::vector<std::string> out;
    for (const std::string &n : Names(folder))
        if (n.rfind(".vt-join-", 0) == 0 && n.size() > 5 && n.substr(n.size() - 5) == ".undo")
            out.push_back(n);
    return out;
}

// The worker on its own over a temporary folder, its destination pinned as
// the page pins the folder the user chose.
class JoinSafetyTest : public test_support::JoinWorkerTest {
protected:
    JoinSafetyTest() { pinDestination = true; }
    // What a join list records of a file now.
    static ListedInput Listed(const std::string &path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        ListedInput l;
        l.id = ItemIdentity{st.st_dev, st.st_ino};
        l.length = static_cast<std::uint64_t>(st.st_size);
        l.hasTime = true;
        l.mtimeSec = st.st_mtim.tv_sec;
        l.mtimeNsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
        return l;
    }
};

// Each input must be the file that was listed. A file replaced, cut short,
// rewritten or changed while the list was made is refused by name; the
// inputs before it stay appended whole, a new output does not appear.
TEST_F(JoinSafetyTest, AnInputThatIsNotTheListedFileIsRefusedByName) {
    fs::create_directory(P("dest"));
    const std::string first = Pattern(5000, 8), body = Pattern(300000, 9);
    struct Case {
        const char *what;
        std::function<void(const std::string &)> change; // applied to the listed file's path
        std::string reason;
        bool whileListed = false;
    };
    const Case cases[] = {
        {"another file moved to its path",
         [&](const std::string &p) {
             WriteFile(p + ".other", body);
             fs::rename(p + ".other", p);
         },
         "another file now stands at its path, not the one listed"},
        {"a link put in its place",
         [&](const std::string &p) {
             fs::remove(p);
             fs::create_symlink(P("first"), p);
         },
         "another file now stands at its path, not the one listed"},
        {"cut short", [](const std::string &p) { fs::resize_file(p, 1000); },
         "it has changed since it was listed"},
        {"rewritten in place, same length",
         [](const std::string &p) {
             const int fd = ::open(p.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
             ::close(fd);
         },
         "it has changed since it was listed"},
        {"changed while listed", [](const std::string &) {}, "it changed while the list was being made",
         true},
    };
    WriteFile(P("first"), first);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(P("in"), body);
        ListedInput listed = Listed(P("in"));
        listed.changedWhileListed = c.whileListed;
        c.change(P("in"));
        WriteFile(P("dest/old"), "OLD");
        Run(P("dest"), "old", {Item("first"), Item("in"), Item("first")},
            {Listed(P("first")), listed, std::nullopt});
        EXPECT_EQ(status, FileJointThread::kFailed);
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{Box(P("in"), c.reason)});
        EXPECT_TRUE(ReadFile(P("dest/old")) == "OLD" + first);
        Run(P("dest"), "new", {Item("first"), Item("in")}, {Listed(P("first")), listed});
        EXPECT_EQ(status, FileJointThread::kFailed);
        EXPECT_EQ(Names(P("dest")), std::vector<std::string>{"old"});
        fs::remove(P("in"));
    }
    // Unchanged files go in as listed.
    WriteFile(P("in"), body);
    Run(P("dest"), "new", {Item("first"), Item("in")}, {Listed(P("first")), Listed(P("in"))});
    EXPECT_EQ(status, FileJointThread::kCompleted);
    EXPECT_TRUE(ReadFile(P("dest/new")) == first + body);

    // The reasons in Japanese.
    SetLabelLanguageForTesting("ja");
    ListedInput listed = Listed(P("in"));
    fs::resize_file(P("in"), 10);
    Run(P("dest"), "old", {Item("in")}, {listed});
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{Box(P("in"), "登録した後で変更されています")});
}

// An input cut short or rewritten while its bytes are being appended: the
// run ends with an error naming it, never "結合完了", and the output goes
// back to the end of the last whole input.
TEST_F(JoinSafetyTest, AnInputChangedWhileItIsReadIsTakenBack) {
    fs::create_directory(P("dest"));
    const std::string small = Pattern(777, 10), big = Pattern(3 * FileJointThread::kCopyStep, 11);
    WriteFile(P("small"), small);
    struct Case {
        const char *what;
        std::function<void()> change;
        std::string reason;
        bool fallback; // reads and writes instead of the kernel copy
    };
    const Case cases[] = {
        {"cut short", [&] { fs::resize_file(P("big"), FileJointThread::kCopyStep + 100); },
         "it ended after " + std::to_string(FileJointThread::kCopyStep + 100) + " of its " +
             std::to_string(big.size()) + " bytes",
         false},
        {"cut short, copied through a buffer",
         [&] { fs::resize_file(P("big"), FileJointThread::kCopyStep + 100); },
         "it ended after " + std::to_string(FileJointThread::kCopyStep + 100) + " of its " +
             std::to_string(big.size()) + " bytes",
         true},
        {"rewritten in place",
         [&] {
             const int fd = ::open(P("big").c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "Z", 1, 10), 1);
             ::close(fd);
         },
         "it changed while it was being joined", false},
        {"grown", [&] { std::ofstream(P("big"), std::ios::app) << "more"; },
         "it changed while it was being joined", false},
    };
    Scheduler::setSwitchOnEveryYield(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(P("big"), big);
        const std::string old = "OLD";
        WriteFile(P("dest/out"), old);
        // Changes the input once its first step is in the output.
        bool changed = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!changed && fs::file_size(P("dest/out")) > old.size() + small.size()) {
                changed = true;
                c.change();
            }
        });
        poll.start(0);
        std::optional<fsfault::Scoped> noKernel;
        if (c.fallback) noKernel.emplace(fsfault::Op::CopyRange, EXDEV);
        Run(P("dest"), "out", {Item("small"), Item("big"), Item("small")});
        poll.stop();
        ASSERT_TRUE(changed);
        EXPECT_EQ(status, FileJointThread::kFailed);
        EXPECT_TRUE(ReadFile(P("dest/out")) == old + small);
        EXPECT_EQ(dialogs.messages(),
                  std::vector<std::string>{
                      Box(P("big"), c.reason, CutBackEn(P("dest/out"), old.size() + small.size()))});
    }
}

// A read error from the fault seam in the middle of an input: the input is
// named with the system's reason, in both languages, and the output goes
// back to the end of the last whole input.
TEST_F(JoinSafetyTest, AReadErrorTakesTheInputBack) {
    fs::create_directory(P("dest"));
    const std::string a = Pattern(100, 12), b = Pattern(5 * FileJointThread::kBlockSize, 13);
    WriteFile(P("a"), a);
    WriteFile(P("b"), b);
    for (const char *lang : {"en", "ja"}) {
        SCOPED_TRACE(lang);
        SetLabelLanguageForTesting(lang);
        WriteFile(P("dest/out"), "OLD");
        {
            fsfault::Scoped noKernel(fsfault::Op::CopyRange, EXDEV);
            fsfault::Scoped readError(fsfault::Op::Read, EIO, 3, 1); // the third block of b
            Run(P("dest"), "out", {Item("a"), Item("b")});
        }
        EXPECT_EQ(status, FileJointThread::kFailed);
        EXPECT_TRUE(ReadFile(P("dest/out")) == "OLD" + a);
        const bool en = std::string(lang) == "en";
        EXPECT_EQ(dialogs.messages(),
                  std::vector<std::string>{Box(
                      P("b"), en ? "a read or write error occurred" : "読み書きの途中でエラーが起きました",
                      en ? CutBackEn(P("dest/out"), 103) : CutBackJa(P("dest/out"), 103))});
    }
}

// A kernel copy that copies nothing, with the input still there (a step now
// and then, or every step), or that stops short: each step that copied
// nothing is read and written instead, and the output is whole.
TEST_F(JoinSafetyTest, AKernelCopyThatCopiesNothingFallsBackToReadAndWrite) {
    fs::create_directory(P("dest"));
    const std::string a = Pattern(2 * FileJointThread::kCopyStep + 12345, 24), b = Pattern(999, 25);
    WriteFile(P("a"), a);
    WriteFile(P("b"), b);
    WriteFile(P("dest/old"), "OLD");
    struct Case {
        const char *name;
        int skip, times, fired;
    };
    // The new output takes four steps: three of a, one of b.
    for (const Case &c : {Case{"now and then", 1, 2, 2}, Case{"always", 0, -1, 4}}) {
        SCOPED_TRACE(c.name);
        fs::remove(P("dest/new"));
        fsfault::Scoped early(fsfault::Op::CopyRangeEnd, 1, c.skip, c.times);
        Run(P("dest"), "new", {Item("a"), Item("b")});
        EXPECT_EQ(status, FileJointThread::kCompleted);
        EXPECT_TRUE(ReadFile(P("dest/new")) == a + b);
        EXPECT_EQ(fsfault::Fired(fsfault::Op::CopyRangeEnd), c.fired);
    }
    // Every kernel step short, and now and then one that copies nothing.
    fs::remove(P("dest/new"));
    {
        fsfault::Scoped shortCopies(fsfault::Op::CopyRangeShort, 1);
        fsfault::Scoped early(fsfault::Op::CopyRangeEnd, 1, 2, 1);
        Run(P("dest"), "new", {Item("a"), Item("b")});
        EXPECT_EQ(status, FileJointThread::kCompleted);
        EXPECT_TRUE(ReadFile(P("dest/new")) == a + b);
        EXPECT_GT(fsfault::Fired(fsfault::Op::CopyRangeShort), 4);
        EXPECT_EQ(fsfault::Fired(fsfault::Op::CopyRangeEnd), 1);
    }
    Run(P("dest"), "old", {Item("a"), Item("b")});
    EXPECT_EQ(status, FileJointThread::kCompleted);
    EXPECT_TRUE(ReadFile(P("dest/old")) == "OLD" + a + b);
    EXPECT_TRUE(dialogs.requests.empty());
}

// Without no-replace renames and unnamed files, a new output is linked in
// under its name and the temporary name goes; an output name taken in the
// meantime is never replaced.
TEST_F(JoinSafetyTest, ANewOutputIsPublishedWithoutReplacingAnything) {
    fs::create_directory(P("dest"));
    const std::string a = Pattern(9000, 14);
    WriteFile(P("a"), a);
    {
        fsfault::Scoped noUnnamed(fsfault::Op::Unnamed, EOPNOTSUPP);
        fsfault::Scoped noNoReplace(fsfault::Op::NoReplace, EINVAL, 0, -1, "joined");
        Run(P("dest"), "joined", {Item("a")});
    }
    EXPECT_EQ(status, FileJointThread::kCompleted);
    EXPECT_TRUE(ReadFile(P("dest/joined")) == a);
    EXPECT_EQ(Names(P("dest")), std::vector<std::string>{"joined"});

    // The name taken while the join ran: the item there stays as it was.
    t.BindingProgress.bind(
        [this](FileJointThread &, std::int32_t, std::int32_t) { WriteFile(P("dest/late"), "L"); });
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed);
        fs::remove(P("dest/late"));
        std::optional<fsfault::Scoped> noUnnamed;
        if (!unnamed) noUnnamed.emplace(fsfault::Op::Unnamed, EOPNOTSUPP);
        Run(P("dest"), "late", {Item("a")});
        EXPECT_EQ(status, FileJointThread::kFailed);
        EXPECT_EQ(ReadFile(P("dest/late")), "L");
        EXPECT_EQ(dialogs.messages(),
                  std::vector<std::string>{Box(P("dest/late"), "an item of that name is already there")});
        EXPECT_EQ(Names(P("dest")), (std::vector<std::string>{"joined", "late"}));
    }
}

// The answers to an unnamed file that mean "this file system (or kernel)
// cannot" are the copier's: the new output is built under a hidden name
// instead, and only the output is left. Any other answer fails the run.
TEST_F(JoinSafetyTest, ANewOutputWithoutUnnamedFilesGetsAHiddenTemporary) {
    WriteFile(P("a"), "A");
    for (const int err : {EOPNOTSUPP, EISDIR, EINVAL, ENOSYS, ENOENT, EACCES}) {
        SCOPED_TRACE(err);
        const std::string dest = P("d" + std::to_string(err));
        fs::create_directory(dest);
        dialogs.requests.clear();
        {
            fsfault::Scoped fault(fsfault::Op::Unnamed, err);
            Run(dest, "joined", {Item("a")});
        }
        if (err == EACCES) {
            EXPECT_EQ(status, FileJointThread::kFailed);
            EXPECT_EQ(dialogs.messages(),
                      std::vector<std::string>{Box(dest + "/joined", "permission denied")});
            EXPECT_EQ(Names(dest), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(status, FileJointThread::kCompleted);
        EXPECT_EQ(ReadFile(dest + "/joined"), "A");
        EXPECT_EQ(Names(dest), std::vector<std::string>{"joined"});
    }
}

// A temporary left by a process that died is removed by the next join into
// its folder; one whose owner still runs, another user's, or one whose name
// is not one of the join's, stays.
TEST_F(JoinSafetyTest, TheNextJoinRemovesTemporariesOfDeadProcessesOnly) {
    fs::create_directory(P("dest"));
    WriteFile(P("a"), "A");
    // A process that has ended: its pid no longer runs.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string stale = ".vt-join-" + std::to_string(dead) + "-0badf00d.part";
    const std::string live = ".vt-join-" + std::to_string(::getppid()) + "-12345678.part";
    WriteFile(P("dest/" + stale), "stale");
    WriteFile(P("dest/" + live), "live");
    WriteFile(P("dest/.vt-join-notes.part"), "user's");
    // Another user's, in a shared folder.
    const std::string others = ".vt-join-" + std::to_string(dead) + "-0000beef.part";
    WriteFile(P("dest/" + others), "other user's");
    ASSERT_EQ(::chown(P("dest/" + others).c_str(), 65534, 65534), 0);
    Run(P("dest"), "out", {Item("a")});
    EXPECT_EQ(status, FileJointThread::kCompleted);
    std::vector<std::string> expected = {".vt-join-notes.part", live, others, "out"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(P("dest")), expected);
}

using vt::testing::DeadPid;
using vt::testing::FifoWatch;
using vt::testing::StartedLater;

// The join's clean-up of its folder: a FIFO with a leftover's name gains no
// reader, a leftover the user listed as an input is joined rather than
// swept, and a pid given since to a process started later hides nothing: its
// record's half input is taken back from the output, its hidden output goes.
TEST_F(JoinSafetyTest, TheSweepOpensNoFifoKeepsListedInputsAndSeesThroughAReusedPid) {
    fs::create_directory(P("dest"));
    const std::string dead = std::to_string(DeadPid());
    const std::string fifo = ".vt-join-" + dead + "-0000f1f0.part";
    FifoWatch watch(P("dest/" + fifo));
    const std::string rescued = ".vt-join-" + dead + "-5afe5afe.part";
    WriteFile(P("dest/" + rescued), "rescued");

    // What a killed append left: the output with part of an input past its
    // end, and the record of that append.
    const std::string in = Pattern(5000, 41);
    WriteFile(P("in"), in);
    WriteFile(P("dest/out"), "OLD" + in.substr(0, 1000));
    struct stat o {
    }, i{};
    ASSERT_EQ(::stat(P("dest/out").c_str(), &o), 0);
    ASSERT_EQ(::stat(P("in").c_str(), &i), 0);
    std::string rec = "vt-join-undo 1\n";
    for (std::uint64_t v :
         {std::uint64_t(o.st_dev), std::uint64_t(o.st_ino), std::uint64_t(3), std::uint64_t(in.size()),
          std::uint64_t(i.st_dev), std::uint64_t(i.st_ino), std::uint64_t(i.st_mtim.tv_sec),
          std::uint64_t(i.st_mtim.tv_nsec), std::uint64_t(3), std::uint64_t(P("in").size())})
        rec += std::to_string(v) + " ";
    rec += "\nout" + P("in");
    WriteFile(P("dest/record"), rec);
    WriteFile(P("dest/hidden"), "half a new output");
    const pid_t later = StartedLater();
    fs::rename(P("dest/record"), P("dest/.vt-join-" + std::to_string(later) + "-0000aaaa.undo"));
    fs::rename(P("dest/hidden"), P("dest/.vt-join-" + std::to_string(later) + "-0000bbbb.part"));

    Run(P("dest"), "out", {Item("dest/" + rescued)});
    ::kill(later, SIGKILL);
    ::waitpid(later, nullptr, 0);
    EXPECT_EQ(status, FileJointThread::kCompleted);
    EXPECT_EQ(ReadFile(P("dest/out")), "OLDrescued");
    EXPECT_EQ(
        dialogs.messages(),
        std::vector<std::string>{"An earlier join into \"" + P("dest/out") +
                                 "\" was broken off while it appended an input; the part it left was taken "
                                 "back, to 3 bytes, the end of the last whole input."});
    std::vector<std::string> expected = {fifo, rescued, "out"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(P("dest")), expected);
    // An opened FIFO lets its writer go at once; give it a moment to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(watch.opened());
}

// An existing output named like a dead join's hidden output is the user's
// file: the join appends to it, and its clean-up never removes it first.
TEST_F(JoinSafetyTest, AnOutputNamedLikeALeftoverIsAppendedToNotSwept) {
    fs::create_directory(P("dest"));
    const std::string name = ".vt-join-" + std::to_string(DeadPid()) + "-0000abcd.part";
    WriteFile(P("dest/" + name), "KEEP");
    WriteFile(P("in"), "-more");
    Run(P("dest"), name, {Item("in")});
    EXPECT_EQ(status, FileJointThread::kCompleted);
    EXPECT_EQ(ReadFile(P("dest/" + name)), "KEEP-more");
    EXPECT_EQ(Names(P("dest")), std::vector<std::string>{name});
}

namespace {

// What the other program does to the output while the join writes to it:
// run from the join's file calls (the seam's hook) once its second input is
// part-way in.
std::string g_otherOutput, g_otherCommand;
std::atomic<int> g_writes{0};
fsfault::Op g_otherAt = fsfault::Op::Write;
void OtherProgramHook(fsfault::Op op, std::string_view) {
    if (op != g_otherAt || ++g_writes != 20) return;
    if (std::system(g_otherCommand.c_str()) != 0) ADD_FAILURE() << g_otherCommand;
}

} // namespace

// Another program writes to the output while a join appends to it: every
// byte it wrote stays, no hole is made, the join stops and its box names the
// output and says what happened, in the user's language.
TEST_F(JoinSafetyTest, AnotherProgramWritingTheOutputKeepsEveryByteOfIt) {
    fs::create_directory(P("dest"));
    const std::string small = Pattern(1000, 42), big = Pattern(3 * FileJointThread::kCopyStep, 43);
    WriteFile(P("small"), small);
    WriteFile(P("big"), big);
    std::string lines;
    for (int n = 1; n <= 100; ++n) lines += "line " + std::to_string(n) + "\n";
    struct Case {
        const char *what, *language, *command;
    };
    char command[512];
    for (const Case &c :
         {Case{"appends 100 lines", "en", "for i in $(seq 1 100); do echo \"line $i\" >> '%s'; done"},
          Case{"cuts it to nothing", "ja", "truncate -s 0 '%s'"}}) {
        SCOPED_TRACE(c.what);
        SetLabelLanguageForTesting(c.language);
        WriteFile(P("dest/out"), "OLD");
        g_otherOutput = P("dest/out");
        std::snprintf(command, sizeof command, c.command, g_otherOutput.c_str());
        g_otherCommand = command;
        g_writes = 0;
        fsfault::SetCallHook(&OtherProgramHook);
        Run(P("dest"), "out", {Item("small"), Item("big"), Item("small")});
        fsfault::SetCallHook(nullptr);
        ASSERT_GE(g_writes.load(), 20);
        EXPECT_EQ(status, FileJointThread::kFailed);
        const std::string out = ReadFile(P("dest/out"));
        ASSERT_EQ(dialogs.messages().size(), 1u) << ::testing::PrintToString(dialogs.messages());
        const std::string box = dialogs.messages()[0];
        const std::string head = std::string(FileJointThread::kJointError) + "\n" + P("dest/out") + " : ";
        EXPECT_EQ(box.rfind(head, 0), 0u) << box;
        if (std::string(c.language) == "en") {
            // Theirs all there, in order, after what the join had written.
            EXPECT_EQ(out.rfind("OLD" + small, 0), 0u);
            EXPECT_NE(out.find(lines), std::string::npos);
            EXPECT_NE(box.find("another program changed it while the join wrote to it"), std::string::npos)
                << box;
            EXPECT_NE(box.find("The join stopped and left \"" + P("dest/out") + "\" as it is"),
                      std::string::npos)
                << box;
        } else {
            // No hole: what is there is the input's bytes from the start.
            EXPECT_LT(out.size(), 3 + small.size() + big.size());
            EXPECT_EQ(out, big.substr(out.size() > 0 ? big.find(out.substr(0, 64)) : 0, out.size()));
            EXPECT_EQ(out.find(std::string(4096, '\0')), std::string::npos);
            EXPECT_NE(box.find("結合の書き込み中に別のプログラムが変更しました"), std::string::npos) << box;
        }
    }

    // A read error of the input, just after the other program appended: the
    // join's part is not cut back, since that would cut theirs, and the box
    // says so.
    SetLabelLanguageForTesting("en");
    WriteFile(P("dest/out"), "OLD");
    std::snprintf(command, sizeof command, "for i in $(seq 1 100); do echo \"line $i\" >> '%s'; done",
                  g_otherOutput.c_str());
    g_otherCommand = command;
    g_writes = 0;
    g_otherAt = fsfault::Op::Read;
    fsfault::SetCallHook(&OtherProgramHook);
    {
        fsfault::Scoped readError(fsfault::Op::Read, EIO, 19, 1); // the 20th read
        Run(P("dest"), "out", {Item("small"), Item("big")});
    }
    fsfault::SetCallHook(nullptr);
    g_otherAt = fsfault::Op::Write;
    EXPECT_EQ(status, FileJointThread::kFailed);
    const std::string out = ReadFile(P("dest/out"));
    EXPECT_EQ(out.rfind("OLD" + small, 0), 0u);
    EXPECT_NE(out.find(lines), std::string::npos);
    ASSERT_EQ(dialogs.messages().size(), 1u) << ::testing::PrintToString(dialogs.messages());
    EXPECT_NE(dialogs.messages()[0].find("\"" + P("dest/out") + "\" was not cut back to " +
                                         std::to_string(3 + small.size()) + " bytes"),
              std::string::npos)
        << dialogs.messages()[0];
}

// A join from or into a disk that does not answer: the event loop keeps
// turning while the join waits, and Cancel ends the join without waiting for
// the hung call, saying the disk did not answer; once the disk answers again
// the join's own bytes are gone.
TEST_F(JoinSafetyTest, AHungDiskNeverHoldsUpTheEventLoopAndCancelEndsTheJoin) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    // New outputs under a hidden name, so that the test sees them go.
    fsfault::Scoped noUnnamed(fsfault::Op::Unnamed, EOPNOTSUPP);
    const std::string data = Pattern(2 * FileJointThread::kCopyStep, 44);
    WriteFile(disk.backing() + "/in", data);
    WriteFile(P("in"), data);
    fs::create_directory(P("dest"));
    struct Case {
        const char *what, *hang;
        std::string folder, input, named;
    };
    for (const Case &c :
         {Case{"reading from it", "read", P("dest"), disk.root() + "/in", disk.root() + "/in"},
          Case{"writing into it", "create write", disk.root(), P("in"), disk.root()}}) {
        SCOPED_TRACE(c.what);
        dialogs.requests.clear();
        disk.Set(c.hang);
        t.MP_Initialize();
        t.p_outF = FolderItem::FromPath(c.folder);
        t.p_FileName = "joined";
        t.p_inF = {FolderItem::FromPath(c.input)};
        bool cancel = false;
        t.p_StopRequested = [&cancel] { return cancel; };
        status.clear();
        int ticks = 0;
        QTimer zero;
        QObject::connect(&zero, &QTimer::timeout, [&] { ++ticks; });
        zero.start(0);
        t.Run();
        // The event loop turns while the join waits for the disk.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ticks < 200 && std::chrono::steady_clock::now() < until) QCoreApplication::processEvents();
        EXPECT_GE(ticks, 200);
        EXPECT_TRUE(status.empty()) << "the join ended while the disk hung";
        cancel = true;
        EXPECT_TRUE(Scheduler::waitIdle(std::chrono::milliseconds(20000)));
        zero.stop();
        EXPECT_EQ(status, FileJointThread::kCancelled);
        ASSERT_EQ(dialogs.messages().size(), 1u);
        EXPECT_NE(dialogs.messages()[0].find("did not answer"), std::string::npos) << dialogs.messages()[0];
        EXPECT_NE(dialogs.messages()[0].find(c.named), std::string::npos) << dialogs.messages()[0];
        disk.Set("");
        // The thread left behind takes back what it wrote once the disk answers.
        const std::string folder = std::string(c.what) == "reading from it" ? P("dest") : disk.backing();
        auto leftovers = [&] {
            int n = 0;
            for (const auto &e : fs::directory_iterator(folder))
                if (e.path().filename() != "in") ++n;
            return n;
        };
        const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((leftovers() > 0 || GivenUpOffThreadCalls() > 0) && std::chrono::steady_clock::now() < gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(leftovers(), 0);
        // The call given up has ended, and nothing of the run is left running.
        EXPECT_EQ(GivenUpOffThreadCalls(), 0u);
    }
}

// The program quitting while a join writes an input (the join is unwound
// from its next yield): an appended output goes back to the end of its last
// whole input, a new output leaves nothing, and no record stays behind.
TEST_F(JoinSafetyTest, QuittingDuringAJoinLeavesWholeInputsOnly) {
    fs::create_directory(P("dest"));
    const std::string small = Pattern(500, 26), big = Pattern(3 * FileJointThread::kCopyStep, 27);
    WriteFile(P("small"), small);
    WriteFile(P("big"), big);
    WriteFile(P("dest/old"), "OLD");
    Scheduler::setSwitchOnEveryYield(true);
    for (const std::string name : {"old", "new"}) {
        SCOPED_TRACE(name);
        t.MP_Initialize();
        t.p_outF = FolderItem::FromPath(P("dest"));
        t.p_FileName = name;
        t.p_inF = {Item("small"), Item("big")};
        t.Run();
        // Until the first step of the big input is written.
        bool inside = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; std::chrono::steady_clock::now() < deadline && !inside && Scheduler::step(); ++i)
            inside = name == "old" ? fs::file_size(P("dest/old")) > 3 + small.size() : i >= 4;
        ASSERT_TRUE(inside);
        Scheduler::shutdown(); // what quitting does
        EXPECT_TRUE(Scheduler::idle());
        // Quitting never waits for the step under way: it ends on its
        // helper, and takes back what it wrote there.
        ASSERT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
        EXPECT_TRUE(ReadFile(P("dest/old")) == "OLD" + small);
        EXPECT_EQ(Names(P("dest")), std::vector<std::string>{"old"});
    }
}

// Quitting while a join appends on a slow disk that answers: quitting waits
// a second at most, and what it leaves is never a silent mix. Right after
// it, the output holds its old bytes and whole inputs, or, while the record
// of the input under way still stands, part of that input after them; the
// closing goes on on its helper, and once it is over the part is taken back
// and the record gone.
TEST_F(JoinSafetyTest, QuittingDuringAJoinOnASlowDiskTakesBackBeforeItEnds) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string small = Pattern(500, 28), big = Pattern(3 * FileJointThread::kCopyStep, 29);
    WriteFile(P("small"), small);
    WriteFile(P("big"), big);
    WriteFile(disk.backing() + "/old", "OLD");
    disk.Set("slow-200"); // closing takes over a second
    t.MP_Initialize();
    t.p_outF = FolderItem::FromPath(disk.root());
    t.p_FileName = "old";
    t.p_inF = {Item("small"), Item("big")};
    t.Run();
    // Until the big input is being written (seen past the disk).
    bool inside = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!inside && std::chrono::steady_clock::now() < deadline) {
        if (!Scheduler::step()) std::this_thread::yield();
        inside = fs::file_size(disk.backing() + "/old") > 3 + small.size() + 16384;
    }
    ASSERT_TRUE(inside);
    Scheduler::shutdown(); // what quitting does
    const std::string now = ReadFile(disk.backing() + "/old");
    const std::vector<std::string> names = Names(disk.backing());
    if (names.size() == 1) {
        EXPECT_TRUE(now == "OLD" + small);
    } else {
        // The record of the input under way still stands beside the output.
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[1], "old");
        EXPECT_TRUE(names[0].rfind(".vt-join-", 0) == 0 && names[0].size() > 5 &&
                    names[0].substr(names[0].size() - 5) == ".undo")
            << names[0];
        EXPECT_TRUE(now.size() >= 3 + small.size() && now.compare(0, 3 + small.size(), "OLD" + small) == 0 &&
                    big.compare(0, now.size() - 3 - small.size(), now, 3 + small.size()) == 0);
    }
    disk.Set("");
    ASSERT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
    EXPECT_TRUE(ReadFile(disk.backing() + "/old") == "OLD" + small);
    EXPECT_EQ(Names(disk.backing()), std::vector<std::string>{"old"});
}

// What a join list row records from the times its file was read with: the
// modification time, or "changed" when the file changed after the listing
// began (a change time ahead of the clock tells nothing); what the join
// makes of it.
TEST_F(JoinSafetyTest, TheListingRecordsTheTimesItReadTheFileWith) {
    WriteFile(P("f"), "12345");
    struct stat st {};
    ASSERT_EQ(::stat(P("f").c_str(), &st), 0);
    const ItemIdentity id{st.st_dev, st.st_ino};
    char nsec[16];
    std::snprintf(nsec, sizeof nsec, "%09ld", static_cast<long>(st.st_mtim.tv_nsec));
    const std::string text = std::to_string(st.st_mtim.tv_sec) + "." + nsec;
    const timespec started{st.st_ctim.tv_sec + 10, 500}, now{st.st_ctim.tv_sec + 20, 0};
    EXPECT_EQ(ListedTimeText(st.st_mtim, st.st_ctim, started, now), text);
    EXPECT_EQ(ListedTimeText(st.st_mtim, started, started, now), text); // not after the start
    EXPECT_EQ(ListedTimeText(st.st_mtim, timespec{started.tv_sec, 501}, started, now), "changed");
    EXPECT_EQ(ListedTimeText(st.st_mtim, now, started, now), "changed");
    EXPECT_EQ(ListedTimeText(st.st_mtim, timespec{now.tv_sec, 1}, started, now), text); // a clock ahead

    const auto listed = MakeListedInput(id, 5, text);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->hasTime);
    EXPECT_EQ(listed->mtimeSec, st.st_mtim.tv_sec);
    EXPECT_EQ(listed->mtimeNsec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
    EXPECT_TRUE(MakeListedInput(id, 5, "changed")->changedWhileListed);
    EXPECT_FALSE(MakeListedInput(id, 5, "")->hasTime);
    EXPECT_FALSE(MakeListedInput(std::nullopt, 5, text));
    EXPECT_FALSE(MakeListedInput(id, std::nullopt, text));
}

// ---- Inputs and outputs that are not what they seem -----------------------------
//
// The output reached through a second name, a link in the output's place,
// inputs that are not plain files, a full disk and a stop with an existing
// output. After every run no byte of any file there before may be lost.

// The worker over a temporary folder, joining into its folder dest/.
class JoinAdversarialTest : public test_support::JoinWorkerTest {
protected:
    // Every plain file under the folder with its bytes (links and FIFOs as
    // markers), to show that nothing else changed.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(root)) {
            const std::string rel = fs::relative(e.path(), root).string();
            if (e.is_symlink())
                out[rel] = "-> " + fs::read_symlink(e.path()).string();
            else if (e.is_regular_file())
                out[rel] = Read(rel);
            else
                out[rel] = e.is_directory() ? "<folder>" : "<special>";
        }
        return out;
    }
};

// An existing output that is one of the inputs under any name is refused
// before anything is written, and a link in the output's place is never
// followed into the file it names.
TEST_F(JoinAdversarialTest, TheOutputUnderAnotherNameIsNeverAppendedTo) {
    fs::create_directory(P("dest"));
    fs::create_directory_symlink(P("dest"), P("via"));
    Write("a", Pattern(FileJointThread::kBlockSize + 3, 1));
    Write("dest/out", Pattern(1000, 2));
    fs::create_hard_link(P("dest/out"), P("hard"));
    fs::create_symlink(P("a"), P("dest/link"));
    struct Case {
        const char *what;
        std::string outName;
        std::vector<std::string> inputs;
    };
    const Case cases[] = {
        {"the output by its own path, listed last", "out", {"a", "dest/out"}},
        {"the output through a linked folder", "out", {"a", "via/out"}},
        {"a hard link of the output", "out", {"a", "hard"}},
        {"the output listed twice", "out", {"dest/out", "dest/out"}},
        {"a link named like the output, pointing at an input", "link", {"a", "a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = Snapshot();
        std::vector<FolderItemPtr> inputs;
        for (const auto &in : c.inputs) inputs.push_back(Item(in));
        dialogs.requests.clear();
        Run(P("dest"), c.outName, inputs);
        EXPECT_FALSE(result);
        EXPECT_EQ(status, FileJointThread::kFailed);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(dialogs.messages().size(), 1u);
    }
}

// On a disk that folds letter case and shows another identity for each
// spelling (an exFAT stick through FUSE), the output named in other letter
// cases is the input all the same: refused before anything is written,
// naming both paths. A new output, on that disk without rename flags and
// hard links, is made and named.
class JoinOnAStick : public JoinAdversarialTest {
protected:
    void ExpectJoinIntoItselfRefused(const std::string &top, const std::function<bool()> &remount,
                                     const std::function<std::string(const std::string &)> &onDisk) {
        fs::create_directory(top + "/dir");
        std::ofstream(top + "/a.bin", std::ios::binary) << "A;";
        std::ofstream(top + "/dir/self.bin", std::ios::binary) << "SELF;";
        Run(top + "/DIR", "SELF.BIN",
            {FolderItem::FromPath(top + "/a.bin"), FolderItem::FromPath(top + "/dir/self.bin")});
        EXPECT_FALSE(result);
        EXPECT_EQ(status, FileJointThread::kFailed);
        EXPECT_EQ(dialogs.messages(),
                  std::vector<std::string>{std::string(FileJointThread::kOutputIsInput) + "\n" + top +
                                           "/DIR/SELF.BIN\n" + top + "/dir/self.bin"});
        // A new output takes its name there as a folder would.
        dialogs.requests.clear();
        Run(top + "/DIR", "joined.bin",
            {FolderItem::FromPath(top + "/a.bin"), FolderItem::FromPath(top + "/dir/self.bin")});
        EXPECT_TRUE(result) << ::testing::PrintToString(dialogs.messages());
        EXPECT_EQ(status, FileJointThread::kCompleted);
        ASSERT_TRUE(remount());
        EXPECT_EQ(onDisk("dir/self.bin"), "SELF;");
        EXPECT_EQ(onDisk("dir/joined.bin"), "A;SELF;");
        EXPECT_EQ(Names(top + "/dir"), (std::vector<std::string>{"joined.bin", "self.bin"}))
            << "nothing hidden stays";
    }
};

TEST_F(JoinOnAStick, TheOutputInOtherLetterCasesIsTheInputOnTheTestsStickLikeDisk) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    disk.Set("fold-case ino-per-spelling no-links no-rename-flags");
    ExpectJoinIntoItselfRefused(
        disk.root(), [] { return true; },
        [&](const std::string &rel) { return ReadFile(disk.backing() + "/" + rel); });
}

TEST_F(JoinOnAStick, TheOutputInOtherLetterCasesIsTheInputOnARealExFatStick) {
    vt::testing::StickDisk disk(vt::testing::StickDisk::Kind::ExFat);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    ExpectJoinIntoItselfRefused(
        disk.root(), [&] { return disk.Remount(); },
        [&](const std::string &rel) { return ReadFile(disk.root() + "/" + rel); });
}

// Inputs that are not plain files end the run: nothing waits on a FIFO, a
// new output does not appear, an existing one gets only the inputs before.
TEST_F(JoinAdversarialTest, AnInputThatIsNotAPlainFileEndsTheRunSafely) {
    fs::create_directory(P("dest"));
    Write("a", Pattern(5000, 3));
    ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
    fs::create_directory(P("folder"));
    fs::create_symlink(P("a"), P("link"));
    for (const char *odd : {"fifo", "folder", "link", "gone"}) {
        SCOPED_TRACE(odd);
        fs::remove(P("dest/new"));
        Write("dest/old", "kept");
        Run(P("dest"), "new", {Item("a"), Item(odd), Item("a")});
        EXPECT_FALSE(result);
        EXPECT_FALSE(fs::exists(P("dest/new")));
        EXPECT_EQ(std::distance(fs::directory_iterator(P("dest")), fs::directory_iterator()),
                  1); // no staged file
        Run(P("dest"), "old", {Item("a"), Item(odd), Item("a")});
        EXPECT_FALSE(result);
        // An input that is gone is named before anything is written.
        EXPECT_EQ(Read("dest/old"), std::string(odd) == "gone" ? "kept" : "kept" + Read("a"));
        EXPECT_EQ(Read("a"), Pattern(5000, 3));
    }
}

// A full disk half-way through a multi-block input: a new output leaves
// nothing behind; an existing output keeps all its own bytes, followed by
// whole inputs only.
TEST_F(JoinAdversarialTest, AFullDiskLosesNoByteOfAnyFile) {
    fs::create_directory(P("dest"));
    const std::string a = Pattern(3 * FileJointThread::kCopyStep + 11, 4);
    const std::string b = Pattern(2 * FileJointThread::kCopyStep, 5);
    const std::string old = Pattern(777, 6);
    Write("a", a);
    Write("b", b);
    Write("dest/old", old);
    for (const std::string name : {"new", "old"}) {
        SCOPED_TRACE(name);
        dialogs.requests.clear();
        {
            // The second step of b: a new output is copied in the kernel by
            // steps, an appended one written at its end block by block.
            const std::size_t blocks = FileJointThread::kCopyStep / FileJointThread::kBlockSize;
            fsfault::Scoped full(name == "new" ? fsfault::Op::CopyRange : fsfault::Op::Write, ENOSPC,
                                 name == "new" ? 5 : static_cast<int>(3 * blocks + 1 + blocks), 1);
            Run(P("dest"), name, {Item("a"), Item("b")});
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(status, FileJointThread::kFailed);
        ASSERT_EQ(dialogs.messages().size(), 1u);
        EXPECT_EQ(dialogs.messages()[0].rfind(std::string(FileJointThread::kJointError) + "\n" +
                                                  P("dest/" + name) + " : the disk is full",
                                              0),
                  0u);
        EXPECT_TRUE(Read("a") == a);
        EXPECT_TRUE(Read("b") == b);
    }
    EXPECT_FALSE(fs::exists(P("dest/new")));
    EXPECT_TRUE(Read("dest/old") == old + a);
    EXPECT_EQ(std::distance(fs::directory_iterator(P("dest")), fs::directory_iterator()), 1);
}

// A stop before the second input: a new output is never published, an
// existing one keeps its bytes and the first input exactly.
TEST_F(JoinAdversarialTest, AStopLeavesNoPartialNewOutput) {
    fs::create_directory(P("dest"));
    const std::string a = Pattern(FileJointThread::kBlockSize * 2 + 1, 7);
    Write("a", a);
    Write("dest/old", "old");
    stopAt = 1;
    Run(P("dest"), "new", {Item("a"), Item("a"), Item("a")});
    EXPECT_EQ(status, FileJointThread::kCancelled);
    EXPECT_FALSE(fs::exists(P("dest/new")));
    Run(P("dest"), "old", {Item("a"), Item("a"), Item("a")});
    EXPECT_EQ(status, FileJointThread::kCancelled);
    EXPECT_EQ(Read("dest/old"), "old" + a);
    EXPECT_EQ(std::distance(fs::directory_iterator(P("dest")), fs::directory_iterator()), 1);
    EXPECT_EQ(Read("a"), a);
}

// ---- kill -9 ------------------------------------------------------------------
//
// A child process (a fork of the test) joins into dest/ and is killed: at a
// fixed point (before an input, or once the join is complete), after a delay
// from the start of the join, or once the output has grown to a size.

class JoinKillTest : public JoinSafetyTest {
protected:
    // The kill points that the join itself reaches: before input i
    // ("progress<i>") and once it is complete.
    static KillHarness::Point At(const std::string &point) {
        if (point == "complete") return KillHarness::AtStep(4);
        return KillHarness::AtStep(point.back() - '0' + 1);
    }
    // Joins `inputs` into dest/name in a child killed at `at`; the child's pid.
    pid_t Start(const std::string &name, const std::vector<std::string> &inputs, const KillHarness::Point &at,
                bool named) {
        const KillHarness::Outcome out = kill.Run(
            [&] {
                if (named) fsfault::Inject(fsfault::Op::Unnamed, EOPNOTSUPP);
                ScriptedDialogs childDialogs;
                ScopedDialogService childScope{childDialogs};
                FileJointThread j;
                j.BindingProgress.bind(
                    [](FileJointThread &, std::int32_t, std::int32_t) { KillHarness::Step(); });
                j.BindingComplete.bind(
                    [](FileJointThread &, bool, const std::string &) { KillHarness::Step(); });
                j.p_outF = FolderItem::FromPath(P("dest"));
                j.p_outF->Pin();
                j.p_FileName = name;
                for (const std::string &in : inputs) j.p_inF.push_back(Item(in));
                j.Run();
                return KillHarness::DriveJobs();
            },
            at);
        EXPECT_FALSE(out.hung);
        lastKilled = out.killed;
        return out.pid;
    }
    // Kills the child at its first call of the file layer once the file at
    // `path` has grown to `size` bytes: while it appends, between two of
    // its writes.
    static KillHarness::Point WhenGrown(const std::string &path, std::uint64_t size) {
        return KillHarness::AtCallOnce([path, size] {
            struct stat st {};
            return ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= size;
        });
    }

    KillHarness kill;
    bool lastKilled = false;
};

// New output: after a kill at any moment the destination holds nothing or
// the complete output under its name; with unnamed files nothing else,
// without them at most a hidden temporary, which the next join there
// removes.
TEST_F(JoinKillTest, AKilledJoinLeavesNothingOrTheCompleteNewOutput) {
    fs::create_directory(P("dest"));
    const std::string a = Pattern(6 * kMiB, 15), b = Pattern(6 * kMiB + 3, 16), c = Pattern(6 * kMiB - 7, 17);
    WriteFile(P("a"), a);
    WriteFile(P("b"), b);
    WriteFile(P("c"), c);
    WriteFile(P("tiny"), "t");
    const std::string whole = a + b + c;
    std::map<std::string, int> seen;
    const std::vector<std::string> points = {"progress0", "progress1", "progress2", "complete"};
    for (bool named : {false, true}) {
        for (int k = 0; k < 15; ++k) {
            const bool fixed = k < static_cast<int>(points.size());
            const std::string killAt = fixed ? points[static_cast<std::size_t>(k)] : "";
            SCOPED_TRACE((named ? "named temporary, " : "unnamed file, ") +
                         (fixed ? killAt : "after " + std::to_string((k - 4) * 5) + " ms"));
            const pid_t pid =
                Start("out", {"a", "b", "c"},
                      fixed ? At(killAt) : KillHarness::After(std::chrono::milliseconds((k - 4) * 5)), named);
            ASSERT_GT(pid, 0);
            if (fixed) {
                EXPECT_TRUE(lastKilled);
            }
            std::vector<std::string> left = Names(P("dest"));
            const bool complete = std::find(left.begin(), left.end(), "out") != left.end();
            if (complete) {
                EXPECT_TRUE(ReadFile(P("dest/out")) == whole);
                left.erase(std::find(left.begin(), left.end(), "out"));
            }
            ++seen[complete ? "complete" : "nothing"];
            for (const auto &n : left) {
                // Only a hidden temporary of the killed process, never with
                // unnamed files.
                EXPECT_TRUE(named) << n;
                EXPECT_EQ(n.rfind(".vt-join-" + std::to_string(pid) + "-", 0), 0u) << n;
                ++seen["temporary left"];
            }
            if (killAt == "complete") {
                EXPECT_TRUE(complete);
            } else if (fixed) {
                EXPECT_FALSE(complete);
            }
            // The next join into the folder removes the temporary.
            Run(P("dest"), "next", {Item("tiny")});
            EXPECT_EQ(status, FileJointThread::kCompleted);
            std::vector<std::string> after = Names(P("dest"));
            std::vector<std::string> expected = {"next"};
            if (complete) expected.push_back("out");
            EXPECT_EQ(after, expected);
            fs::remove(P("dest/next"));
            fs::remove(P("dest/out"));
        }
    }
    std::cout << "[ kills    ] new output: " << seen["nothing"] << " nothing, " << seen["complete"]
              << " complete, " << seen["temporary left"]
              << " temporaries left and removed by the next join\n";
    EXPECT_GT(seen["complete"], 0);
    EXPECT_GT(seen["nothing"], 0);
}

// Appending: a kill leaves what the process was writing, but the output's
// own bytes are always whole and first, followed by the inputs in order,
// whole but the last. The next join into the folder takes back a
// half-written input, proven byte for byte to be the input's, and says so;
// then the output holds its own bytes and whole inputs only, and no record
// is left.
TEST_F(JoinKillTest, AKilledAppendIsTakenBackToWholeInputsByTheNextJoin) {
    fs::create_directory(P("dest"));
    const std::string a = Pattern(6 * kMiB, 18), b = Pattern(6 * kMiB + 3, 19), c = Pattern(6 * kMiB - 7, 20);
    WriteFile(P("a"), a);
    WriteFile(P("b"), b);
    WriteFile(P("c"), c);
    WriteFile(P("tiny"), "t");
    const std::string old = Pattern(12345, 21);
    const std::string whole = a + b + c;
    const std::uint64_t ends[] = {0, a.size(), a.size() + b.size(), whole.size()};
    int atBoundary = 0, inside = 0;
    const std::vector<std::string> points = {"progress0", "progress1", "progress2", "complete"};
    // Killed at a fixed point, after a delay, or once the output has grown
    // to a size (inside an input, whatever the machine's speed).
    for (int k = 0; k < 20; ++k) {
        const bool fixed = k < static_cast<int>(points.size());
        const bool bySize = k >= 12;
        const std::string killAt = fixed ? points[static_cast<std::size_t>(k)] : "";
        const std::uint64_t size = old.size() + (2 * static_cast<std::uint64_t>(k - 12) + 1) * kMiB;
        SCOPED_TRACE(fixed    ? killAt
                     : bySize ? "at " + std::to_string(size) + " bytes"
                              : "after " + std::to_string((k - 4) * 1500) + " us");
        WriteFile(P("dest/out"), old);
        const pid_t pid = Start("out", {"a", "b", "c"},
                                fixed    ? At(killAt)
                                : bySize ? WhenGrown(P("dest/out"), size)
                                         : KillHarness::After(std::chrono::microseconds((k - 4) * 1500)),
                                false);
        ASSERT_GT(pid, 0);
        std::string got = ReadFile(P("dest/out"));
        ASSERT_GE(got.size(), old.size());
        EXPECT_TRUE(got.compare(0, old.size(), old) == 0);
        std::uint64_t appended = got.size() - old.size();
        ASSERT_LE(appended, whole.size());
        EXPECT_TRUE(got.compare(old.size(), appended, whole, 0, appended) == 0);
        const bool boundary = std::find(std::begin(ends), std::end(ends), appended) != std::end(ends);
        (boundary ? atBoundary : inside)++;
        if (fixed) {
            const std::size_t n = killAt == "complete" ? 3 : static_cast<std::size_t>(killAt.back() - '0');
            EXPECT_EQ(appended, ends[n]);
        }

        // The next join into the folder.
        Run(P("dest"), "next", {Item("tiny")});
        EXPECT_EQ(status, FileJointThread::kCompleted);
        got = ReadFile(P("dest/out"));
        const std::uint64_t kept = got.size() - old.size();
        const auto end = std::find(std::begin(ends), std::end(ends), kept);
        ASSERT_NE(end, std::end(ends)) << kept;
        EXPECT_TRUE(got.compare(0, old.size(), old) == 0 &&
                    got.compare(old.size(), kept, whole, 0, kept) == 0);
        if (boundary) {
            EXPECT_EQ(kept, appended);
            EXPECT_EQ(dialogs.messages(), std::vector<std::string>{});
        } else {
            EXPECT_LT(kept, appended);
            EXPECT_EQ(dialogs.messages(),
                      std::vector<std::string>{
                          "An earlier join into \"" + P("dest/out") +
                          "\" was broken off while it appended an input; the part it left was "
                          "taken back, to " +
                          std::to_string(old.size() + kept) + " bytes, the end of the last whole input."});
        }
        EXPECT_EQ(Names(P("dest")), (std::vector<std::string>{"next", "out"}));
        fs::remove(P("dest/next"));
    }
    EXPECT_GT(inside, 0);
    std::cout << "[ kills    ] append: " << atBoundary << " ended at an input's end, " << inside
              << " inside an input, taken back by the next join\n";
}

// A record is written in full before it is named: at no call of the join
// does an empty or half-written record stand beside the output (a child is
// killed at the first call that sees one), with and without unnamed files.
TEST_F(JoinKillTest, ARecordIsNeverSeenUnwritten) {
    fs::create_directory(P("dest"));
    WriteFile(P("a"), Pattern(3 * kMiB, 30));
    WriteFile(P("b"), Pattern(1000, 31));
    const std::string dest = P("dest");
    auto unwritten = [dest] {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(dest, ec))
            if (e.path().extension() == ".undo" &&
                ReadFile(e.path().string()).rfind("vt-join-undo 2\n", 0) != 0)
                return true;
        return false;
    };
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "hidden temporaries" : "unnamed files");
        WriteFile(P("dest/out"), "OLD");
        ASSERT_GT(Start("out", {"a", "b"}, KillHarness::AtCallOnce(unwritten), named), 0);
        EXPECT_FALSE(lastKilled) << "a record was seen before its text was written";
        EXPECT_TRUE(ReadFile(P("dest/out")) == "OLD" + ReadFile(P("a")) + ReadFile(P("b")));
        EXPECT_EQ(Names(P("dest")), std::vector<std::string>{"out"});
    }
}

// A half-written input is taken back only on proof: when the output was
// written to after the kill, or the input changed, the output stays as it
// is and the user is told where the input's part may be.
TEST_F(JoinKillTest, AKilledAppendIsLeftAloneWithoutProof) {
    fs::create_directory(P("dest"));
    const std::string a = Pattern(32 * kMiB, 22);
    WriteFile(P("a"), a);
    WriteFile(P("tiny"), "t");
    for (const char *change : {"output", "input"}) {
        SCOPED_TRACE(change);
        // Killed inside the input, once the output has grown by a block of it.
        WriteFile(P("dest/out"), "OLD");
        ASSERT_GT(Start("out", {"a"}, WhenGrown(P("dest/out"), 4), false), 0);
        std::string got = ReadFile(P("dest/out"));
        ASSERT_TRUE(got.size() > 3 && got.size() < 3 + a.size()) << "no kill fell inside the input";
        if (std::string(change) == "output") {
            const int fd = ::open(P("dest/out").c_str(), O_WRONLY);
            ASSERT_EQ(::pwrite(fd, "#", 1, static_cast<off_t>(got.size() - 1)), 1);
            ::close(fd);
            got.back() = '#';
        } else {
            const int fd = ::open(P("a").c_str(), O_WRONLY);
            ASSERT_EQ(::pwrite(fd, a.data(), 1, 0), 1); // same bytes, a new modification time
            ::close(fd);
        }
        Run(P("dest"), "next", {Item("tiny")});
        EXPECT_EQ(status, FileJointThread::kCompleted);
        EXPECT_TRUE(ReadFile(P("dest/out")) == got);
        EXPECT_EQ(
            dialogs.messages(),
            std::vector<std::string>{"An earlier join into \"" + P("dest/out") +
                                     "\" was broken off while it appended \"" + P("a") +
                                     "\"; after byte 3 it may hold part of that input. It was left as it is, "
                                     "since it or the input has changed since."});
        // The record stays, and nothing goes after that part until the user
        // has dealt with it.
        const std::vector<std::string> records = Records(P("dest"));
        ASSERT_EQ(records.size(), 1u);
        Run(P("dest"), "out", {Item("tiny")});
        EXPECT_EQ(status, FileJointThread::kFailed);
        EXPECT_EQ(
            dialogs.messages(),
            std::vector<std::string>{"Nothing was joined into \"" + P("dest/out") + "\": bytes 3 to " +
                                     std::to_string(got.size()) + " of it may be part of \"" + P("a") +
                                     "\", left there by an earlier join that was broken off, and a join "
                                     "would add its inputs after them. Check the file: cut it back to 3 "
                                     "bytes if those bytes are not wanted (the record then goes by itself), "
                                     "or, to keep them, remove the record \"" +
                                     P("dest/" + records[0]) + "\"; then join again."});
        EXPECT_TRUE(ReadFile(P("dest/out")) == got);
        EXPECT_EQ(Records(P("dest")), records);
        // Cut back, the part is dealt with: the record goes by itself.
        fs::resize_file(P("dest/out"), 3);
        Run(P("dest"), "out", {Item("tiny")});
        EXPECT_EQ(status, FileJointThread::kCompleted);
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{});
        EXPECT_TRUE(ReadFile(P("dest/out")) == "OLDt");
        EXPECT_EQ(Names(P("dest")), (std::vector<std::string>{"next", "out"}));
        fs::remove(P("dest/next"));
    }
}

// ---- Through the join page ------------------------------------------------------

// Files listed by a real walk of the join list and changed afterwards are
// refused by name; the page shows "結合エラー", never "結合完了".
class JoinPageSafetyTest : public test_support::TreeWindowTest {
protected:
    ScriptedDialogs dialogs;
    ScopedDialogService scope{dialogs};
};

TEST_F(JoinPageSafetyTest, FilesChangedAfterTheyWereListedAreRefused) {
    folder("in");
    folder("dest");
    const std::string one = Pattern(4000, 22), two = Pattern(6000, 23);
    file("in/1", one);
    file("in/2", two);
    DragItem drop({Item("in")});
    w->ListBox7_DropObject(*w->ListBox7(), drop, 0);
    waitForJobs();
    ASSERT_EQ(w->ListBox7()->ListCount(), 2);
    dialogs.folderAnswers.push_back(p("dest"));
    w->PushButton24_Action(*w->PushButton24());
    waitForJobs();
    auto join = [&](const std::string &name) {
        dialogs.requests.clear();
        w->EditField14()->SetText(name);
        w->PushButton22_Action(*w->PushButton22());
        waitForJobs(std::chrono::milliseconds(10000));
    };
    join("ok");
    EXPECT_EQ(w->StaticText48()->Text(), "結合完了");
    EXPECT_TRUE(read("dest/ok") == one + two);

    // Cut short after listing.
    fs::resize_file(p("in/2"), 10);
    join("short");
    EXPECT_EQ(w->StaticText48()->Text(), "結合エラー");
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{Box(p("in/2"), "it has changed since it was listed")});
    EXPECT_FALSE(exists("dest/short"));

    // Replaced by another file of the same length.
    file("in/other", two);
    fs::rename(p("in/other"), p("in/2"));
    join("ok");
    EXPECT_EQ(w->StaticText48()->Text(), "結合エラー");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{Box(
                                      p("in/2"), "another file now stands at its path, not the one listed")});
    // The first input went in whole, the replaced one not at all.
    EXPECT_TRUE(read("dest/ok") == one + two + one);
}

} // namespace

// ---- Records, given-up joins and what they leave ------------------------------------

namespace {

// The start of the process `pid` (field 22 of its /proc stat) and this
// boot's id, as a join's record names its maker.
std::string FirstLine(const std::string &path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}
std::string StartTicksOf(pid_t pid) {
    const std::string text = FirstLine("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    return field;
}
std::string BootId() { return FirstLine("/proc/sys/kernel/random/boot_id"); }

// The record a join keeps beside `out` while it appends `in` after byte
// `end`, made by the process `maker` ("<pid> <start ticks> <boot id>").
std::string RecordText(const std::string &maker, const std::string &out, std::uint64_t end,
                       const std::string &in) {
    struct stat o {
    }, i{};
    EXPECT_EQ(::stat(out.c_str(), &o), 0);
    EXPECT_EQ(::stat(in.c_str(), &i), 0);
    const std::string name = fs::path(out).filename().string();
    std::string rec = "vt-join-undo 2\nmaker " + maker + "\n";
    for (std::uint64_t v : {std::uint64_t(o.st_dev), std::uint64_t(o.st_ino), end, std::uint64_t(i.st_size),
                            std::uint64_t(i.st_dev), std::uint64_t(i.st_ino), std::uint64_t(i.st_mtim.tv_sec),
                            std::uint64_t(i.st_mtim.tv_nsec), std::uint64_t(0), std::uint64_t(0),
                            std::uint64_t(0), std::uint64_t(name.size()), std::uint64_t(in.size())})
        rec += std::to_string(v) + " ";
    return rec + "\n" + name + in;
}

std::string TakenBackEn(const std::string &out, std::uint64_t n) {
    return "An earlier join into \"" + out +
           "\" was broken off while it appended an input; the part it left was taken back, to " +
           std::to_string(n) + " bytes, the end of the last whole input.";
}

// The disk the given-up join reads from stops answering once the join has
// written `g_hangAfter` blocks, and the user presses Cancel then.
vt::testing::HangDisk *g_hangDisk = nullptr;
std::atomic<int> g_blocks{0};
int g_hangAfter = 0;
std::atomic<bool> g_cancel{false};
void HangAfterBlocksHook(fsfault::Op op, std::string_view) {
    if (op != fsfault::Op::Write || ++g_blocks != g_hangAfter) return;
    g_hangDisk->Set("read");
    g_cancel = true;
}

} // namespace

// A join appending an input from a disk that stops answering half-way is
// cancelled. It writes nothing more once given up, also when the disk answers
// later: a second join into the output meanwhile is refused by name, and what
// the given-up join wrote is cut back when nothing follows it; when a logger
// appended after it, it stays, and the next join there tells where it lies.
TEST_F(JoinSafetyTest, AGivenUpJoinWritesNothingMoreAndTellsWhatItLeft) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string input = Pattern(12 * kMiB, 61), in = disk.root() + "/in", out = P("dest/app.log");
    WriteFile(disk.backing() + "/in", input);
    WriteFile(P("tiny"), "t");
    fs::create_directory(P("dest"));
    std::string lines;
    for (int n = 1; n <= 10; ++n) lines += "logged " + std::to_string(n) + "\n";
    struct Case {
        const char *language;
        bool logger; // another program appends once the join was given up
        std::string cancelled, held, left;
    };
    const Case cases[] = {
        {"en", true,
         "The disk of \"" + in +
             "\" did not answer: the join was ended without waiting for it and writes nothing more. When the "
             "disk answers, the part of an input it wrote is cut back if nothing has been written after it; "
             "otherwise the next join into that folder tells where it lies.",
         "Nothing was joined into \"" + out +
             "\": an earlier join into it, ended while a disk did not answer, still holds it until that disk "
             "answers.",
         "An earlier join into \"" + out +
             "\", ended while a disk did not answer, left part of an input in it, bytes 3 to %; it was not "
             "cut out: another program wrote to the file after it, and cutting it out would cut theirs."},
        {"ja", true,
         "「" + in +
             "」のディスクが応答しないため、待たずに結合を終了しました。これ以上は何も書き込みません。ディス"
             "ク"
             "が応答したとき、書き込んだ入力の一部は、その後に何も書き込まれていなければ取り除き、書き込まれ"
             "ていれば次にそのフォルダへ結合するときにその位置をお知らせします。",
         "「" + out +
             "」には結合しませんでした：ディスクが応答しないため終了した前回の結合が、そのディスクが応答"
             "するまで「" +
             out + "」を使用しています。",
         "ディスクが応答しないため終了した「" + out +
             "」への前回の結合は、入力の一部（3 バイト目から % "
             "バイト目まで）を残しました。取り除いていません：そ"
             "の後に別のプログラムがファイルに書き込んだため、取り除くとそのバイトも失われます。"},
        {"en", false, "", "", ""},
    };
    g_hangDisk = &disk;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.logger ? ", a logger appends" : ", nothing follows"));
        SetLabelLanguageForTesting(c.language);
        WriteFile(out, "OLD");
        g_blocks = 0;
        g_hangAfter = 24; // 6 MiB in
        g_cancel = false;
        fsfault::SetCallHook(&HangAfterBlocksHook);
        dialogs.requests.clear();
        t.MP_Initialize();
        t.p_outF = FolderItem::FromPath(P("dest"));
        t.p_FileName = "app.log";
        t.p_inF = {FolderItem::FromPath(in)};
        t.p_StopRequested = [] { return g_cancel.load(); };
        t.Run();
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        fsfault::SetCallHook(nullptr);
        EXPECT_EQ(status, FileJointThread::kCancelled);
        ASSERT_EQ(dialogs.messages().size(), 1u) << ::testing::PrintToString(dialogs.messages());
        if (!c.cancelled.empty()) {
            EXPECT_EQ(dialogs.messages()[0], c.cancelled);
        }
        const std::uint64_t before = fs::file_size(out);
        ASSERT_GT(before, 3u);

        if (c.logger) {
            // A second join into the same output while the first still holds it.
            Run(P("dest"), "app.log", {Item("tiny")});
            EXPECT_EQ(status, FileJointThread::kFailed);
            EXPECT_EQ(dialogs.messages(), std::vector<std::string>{c.held});
            EXPECT_EQ(fs::file_size(out), before);
            const std::string command = "for i in $(seq 1 10); do echo \"logged $i\" >> '" + out + "'; done";
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
        disk.Set("");
        ASSERT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }));

        const std::string got = ReadFile(out);
        if (!c.logger) {
            EXPECT_TRUE(got == "OLD");
            EXPECT_EQ(Names(P("dest")), std::vector<std::string>{"app.log"});
            Run(P("dest"), "app.log", {Item("tiny")});
            EXPECT_EQ(dialogs.messages(), std::vector<std::string>{});
            EXPECT_TRUE(ReadFile(out) == "OLDt");
            continue;
        }
        // Its own bytes and the logger's, nothing of the input after them.
        ASSERT_EQ(got.size(), before + lines.size());
        const std::uint64_t part = before - 3;
        EXPECT_TRUE(got == "OLD" + input.substr(0, part) + lines);
        EXPECT_EQ(Records(P("dest")).size(), 1u);
        // The next join there tells where that part lies; nothing goes after
        // it while its record stays.
        Run(P("dest"), "other", {Item("tiny")});
        EXPECT_EQ(status, FileJointThread::kCompleted);
        std::string left = c.left;
        left.replace(left.find('%'), 1, std::to_string(before));
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{left});
        const std::vector<std::string> records = Records(P("dest"));
        ASSERT_EQ(records.size(), 1u);
        Run(P("dest"), "app.log", {Item("tiny")});
        EXPECT_EQ(status, FileJointThread::kFailed);
        ASSERT_EQ(dialogs.messages().size(), 1u);
        EXPECT_NE(dialogs.messages()[0].find(P("dest/" + records[0])), std::string::npos);
        EXPECT_TRUE(ReadFile(out) == got);
        // The user keeps those bytes and removes the record: joins go on.
        fs::remove(P("dest/" + records[0]));
        Run(P("dest"), "app.log", {Item("tiny")});
        EXPECT_EQ(status, FileJointThread::kCompleted);
        EXPECT_TRUE(ReadFile(out) == got + "t");
        EXPECT_EQ(Names(P("dest")), (std::vector<std::string>{"app.log", "other"}));
        fs::remove(P("dest/other"));
    }
    g_hangDisk = nullptr;
}

// The record of an append whose input sits on a disk that does not answer
// keeps no other join into its folder waiting: a join into another output
// goes on and says which disk did not answer; one into the same output is
// refused with that message. Once the disk answers, the next join takes the
// part back.
TEST_F(JoinSafetyTest, ATakeBackWhoseInputDiskHangsHoldsUpOnlyItsOwnOutput) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string input = Pattern(5000, 62), in = disk.root() + "/in", out = P("dest/app.log");
    WriteFile(disk.backing() + "/in", input);
    WriteFile(P("a"), "A");
    fs::create_directory(P("dest"));
    WriteFile(out, "OLD" + input.substr(0, 1000));
    WriteFile(P("dest/rec"), RecordText(std::to_string(DeadPid()) + " 1 " + BootId(), out, 3, in));
    fs::rename(P("dest/rec"), P("dest/.vt-join-" + std::to_string(DeadPid()) + "-0000cccc.undo"));
    disk.Set("all");

    Run(P("dest"), "other", {Item("a")});
    EXPECT_EQ(status, FileJointThread::kCompleted);
    EXPECT_EQ(ReadFile(P("dest/other")), "A");
    EXPECT_EQ(
        dialogs.messages(),
        std::vector<std::string>{"An earlier join into \"" + out + "\" was broken off while it appended \"" +
                                 in + "\"; the disk of \"" + in +
                                 "\" did not answer, so the part it left could not be checked and is left "
                                 "as it is. Nothing is joined into \"" +
                                 out + "\" until that disk answers."});

    SetLabelLanguageForTesting("ja");
    Run(P("dest"), "app.log", {Item("a")});
    EXPECT_EQ(status, FileJointThread::kFailed);
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{
                  "「" + out + "」への前回の結合は「" + in + "」の追加中に中断されました。「" + in +
                  "」のディスクが応答しないため、残った部分を確認できず、そのままにしてい"
                  "ます。そのディスクが応答するまで「" +
                  out + "」には結合しません。"});
    EXPECT_TRUE(ReadFile(out) == "OLD" + input.substr(0, 1000));
    EXPECT_EQ(Records(P("dest")).size(), 1u);

    disk.Set("");
    ASSERT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
    SetLabelLanguageForTesting("en");
    Run(P("dest"), "app.log", {Item("a")});
    EXPECT_EQ(status, FileJointThread::kCompleted);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{TakenBackEn(out, 3)});
    EXPECT_EQ(ReadFile(out), "OLDA");
    EXPECT_EQ(Names(P("dest")), (std::vector<std::string>{"app.log", "other"}));
}

// A record names its maker by pid and start time: a live process that has
// the pid but started at another time is not its maker (a pid used again),
// and the half input is taken back; while its maker lives, it is left alone.
TEST_F(JoinSafetyTest, ARecordIsJudgedByItsMakersStartTime) {
    fs::create_directory(P("dest"));
    const std::string input = Pattern(5000, 63), out = P("dest/out");
    WriteFile(P("in"), input);
    WriteFile(P("a"), "A");
    // A live process, started before the record was made.
    const pid_t live = ::fork();
    if (live == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(live, 0);
    struct Reaped {
        pid_t pid;
        ~Reaped() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaped{live};
    const std::string ticks = StartTicksOf(live);
    ASSERT_FALSE(ticks.empty());
    struct Case {
        const char *what;
        std::string start;
        bool takenBack;
    };
    for (const Case &c :
         {Case{"another start: the pid was used again", std::to_string(std::stoull(ticks) + 1), true},
          Case{"its maker", ticks, false}}) {
        SCOPED_TRACE(c.what);
        WriteFile(out, "OLD" + input.substr(0, 1000));
        const std::string record = ".vt-join-" + std::to_string(live) + "-0000dddd.undo";
        WriteFile(P("dest/rec"),
                  RecordText(std::to_string(live) + " " + c.start + " " + BootId(), out, 3, P("in")));
        fs::rename(P("dest/rec"), P("dest/" + record));
        Run(P("dest"), "next", {Item("a")});
        EXPECT_EQ(status, FileJointThread::kCompleted);
        if (c.takenBack) {
            EXPECT_EQ(dialogs.messages(), std::vector<std::string>{TakenBackEn(out, 3)});
            EXPECT_TRUE(ReadFile(out) == "OLD");
            EXPECT_EQ(Names(P("dest")), (std::vector<std::string>{"next", "out"}));
        } else {
            EXPECT_EQ(dialogs.messages(), std::vector<std::string>{});
            EXPECT_TRUE(ReadFile(out) == "OLD" + input.substr(0, 1000));
            EXPECT_EQ(Names(P("dest")), (std::vector<std::string>{record, "next", "out"}));
        }
        fs::remove(P("dest/next"));
    }
}

// No append without its record: where the record cannot be made beside the
// output (a folder made immutable, no room, the user may not add names),
// nothing is joined into it and the box names the output and why, in the
// user's language.
TEST_F(JoinSafetyTest, NoAppendRunsWithoutItsRecord) {
    test_support::TmpfsMount vol(P("vol"));
    WriteFile(P("a"), Pattern(3 * kMiB, 64));
    struct Case {
        const char *what, *language;
        fsfault::Op op;
        int err;
        std::string reason;
    };
    const Case cases[] = {
        {"the folder is immutable", "en", fsfault::Op::kCount, EPERM,
         "nothing was joined into it: the record that lets an interrupted join be taken back could not be "
         "made beside it ("},
        {"the user may not add names", "ja", fsfault::Op::Create, EACCES,
         "結合しませんでした：中断された結合を取り消すための記録をその横に作成できませんでした（"},
        {"no room for it", "en", fsfault::Op::Record, ENOSPC,
         "nothing was joined into it: the record that lets an interrupted join be taken back could not be "
         "made beside it ("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool immutable = c.op == fsfault::Op::kCount;
        if (immutable && !vol.skipReason().empty()) {
            std::cout << "[ skipped  ] " << c.what << ": " << vol.skipReason() << "\n";
            continue;
        }
        SetLabelLanguageForTesting(c.language);
        const std::string folder = immutable ? P("vol/out") : P("dest");
        fs::create_directories(folder);
        WriteFile(folder + "/app.log", "OLD");
        int fd = -1, flags = 0;
        if (immutable) {
            fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
            const int on = flags | FS_IMMUTABLE_FL;
            ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &on), 0) << std::strerror(errno);
        } else {
            // (A record is made under a hidden temporary name, then named.)
            fsfault::Inject(c.op, c.err, 0, -1, c.op == fsfault::Op::Create ? ".part" : "");
        }
        Run(folder, "app.log", {Item("a")});
        if (immutable) {
            ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
            ::close(fd);
        }
        fsfault::ClearAll();
        EXPECT_EQ(status, FileJointThread::kFailed);
        EXPECT_TRUE(ReadFile(folder + "/app.log") == "OLD");
        EXPECT_EQ(Names(folder), std::vector<std::string>{"app.log"});
        EXPECT_EQ(dialogs.messages(),
                  std::vector<std::string>{
                      Box(folder + "/app.log", c.reason + ReportText::ForError(FileErrorFromErrno(c.err)) +
                                                   (std::string(c.language) == "en" ? ")" : "）"))});
    }
}

namespace {

// Another program appends 20 lines to the output as the next join's
// take-back begins to read the input again (once this process has it open).
std::string g_appendCommand, g_watchedInput;
std::atomic<bool> g_appended{false};
bool InputOpenHere() {
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec) == g_watchedInput) return true;
    }
    return false;
}
void AppendOnFirstReadHook(fsfault::Op op, std::string_view) {
    if (op != fsfault::Op::Read || g_appended || !InputOpenHere()) return;
    g_appended = true;
    if (std::system(g_appendCommand.c_str()) != 0) ADD_FAILURE() << g_appendCommand;
}

} // namespace

// A join killed mid-append; while the next join proves the part it left,
// another program appends to the output: nothing is cut, every line of
// theirs stays, the record stays and the message says why, in the user's
// language. The join after that, the output having changed, leaves it as it
// is and says so.
TEST_F(JoinKillTest, ATakeBackCutsNothingWrittenWhileItChecks) {
    fs::create_directory(P("dest"));
    const std::string a = Pattern(32 * kMiB, 65);
    WriteFile(P("a"), a);
    WriteFile(P("tiny"), "t");
    std::string lines;
    for (int n = 1; n <= 20; ++n) lines += "logged " + std::to_string(n) + "\n";
    const std::string out = P("dest/out");
    g_appendCommand = "for i in $(seq 1 20); do echo \"logged $i\" >> '" + out + "'; done";
    struct Case {
        const char *language;
        std::string grew;
    };
    const Case cases[] = {
        {"en",
         "An earlier join into \"" + out + "\" was broken off while it appended \"" + P("a") +
             "\"; after byte 3 it holds part of that input. Nothing was cut, since another program wrote "
             "to \"" +
             out + "\" while that part was checked."},
        {"ja", "「" + out + "」への前回の結合は「" + P("a") +
                   "」の追加中に中断されたため、3 "
                   "バイト目より後にその入力の一部が残っています。確認している間に別の"
                   "プログラムが「" +
                   out + "」に書き込んだため、何も取り除いていません。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        WriteFile(out, "OLD");
        ASSERT_GT(Start("out", {"a"}, WhenGrown(out, 4), false), 0);
        std::string got = ReadFile(out);
        ASSERT_TRUE(got.size() > 3 && got.size() < 3 + a.size()) << "no kill fell inside the input";
        SetLabelLanguageForTesting(c.language);
        g_appended = false;
        g_watchedInput = P("a");
        fsfault::SetCallHook(&AppendOnFirstReadHook);
        Run(P("dest"), "next", {Item("tiny")});
        fsfault::SetCallHook(nullptr);
        EXPECT_TRUE(g_appended);
        EXPECT_EQ(status, FileJointThread::kCompleted);
        EXPECT_TRUE(ReadFile(out) == got + lines);
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{c.grew});
        EXPECT_EQ(Records(P("dest")).size(), 1u);

        SetLabelLanguageForTesting("en");
        fs::remove(P("dest/next"));
        Run(P("dest"), "next", {Item("tiny")});
        EXPECT_TRUE(ReadFile(out) == got + lines);
        EXPECT_EQ(dialogs.messages(),
                  std::vector<std::string>{
                      "An earlier join into \"" + out + "\" was broken off while it appended \"" + P("a") +
                      "\"; after byte 3 it may hold part of that input. It was left as it is, "
                      "since it or the input has changed since."});
        // (The record stays until the part is dealt with.)
        EXPECT_EQ(Records(P("dest")).size(), 1u);
        for (const std::string &record : Records(P("dest"))) fs::remove(P("dest/" + record));
        EXPECT_EQ(Names(P("dest")), (std::vector<std::string>{"next", "out"}));
        fs::remove(P("dest/next"));
    }
}

// The proof of a take-back reads the input again, on its own disk: on a
// disk that answers every call, however slowly, it is waited for, and the
// part is taken back; it is never called a disk that did not answer.
TEST_F(JoinSafetyTest, ATakeBackWaitsForASlowDiskThatAnswers) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    // The proof reads 256 KiB at a time: 64 calls of 30 ms each, and more.
    const std::string input = Pattern(16 * kMiB, 66), in = disk.root() + "/in", out = P("dest/app.log");
    WriteFile(disk.backing() + "/in", input);
    WriteFile(P("a"), "A");
    fs::create_directory(P("dest"));
    WriteFile(out, "OLD" + input.substr(0, input.size() - 1));
    WriteFile(P("dest/rec"), RecordText(std::to_string(DeadPid()) + " 1 " + BootId(), out, 3, in));
    fs::rename(P("dest/rec"), P("dest/.vt-join-" + std::to_string(DeadPid()) + "-0000eeee.undo"));
    disk.Set("slow-30");
    Run(P("dest"), "app.log", {Item("a")});
    disk.Set("");
    EXPECT_EQ(status, FileJointThread::kCompleted);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{TakenBackEn(out, 3)});
    EXPECT_EQ(ReadFile(out), "OLDA");
    EXPECT_EQ(Names(P("dest")), std::vector<std::string>{"app.log"});
}

// Where the output lies on a FUSE or network disk, its length look and its
// cut are two round trips apart, and a cut could take what another program
// appends in between: the part is left where it lies, and the message says
// where and why, in the user's language.
TEST_F(JoinSafetyTest, AKilledAppendOnAViewDiskIsLeftWhereItLies) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string input = Pattern(5000, 67), dest = disk.root() + "/dest", out = dest + "/app.log";
    WriteFile(P("in"), input);
    WriteFile(P("a"), "A");
    fs::create_directory(dest);
    struct Case {
        const char *language;
        std::string said, refused;
    };
    const Case cases[] = {
        {"en",
         "An earlier join into \"" + out + "\" was broken off while it appended \"" + P("in") +
             "\"; after byte 3 it may hold part of that input. It was left as it is: on this disk its "
             "length cannot be checked and cut in one step, so a cut could take bytes another program "
             "writes meanwhile.",
         "Nothing was joined into \"" + out + "\": bytes 3 to 1003 of it may be part of \"" + P("in") + "\""},
        {"ja",
         "「" + out + "」への前回の結合は「" + P("in") +
             "」の追加中に中断されたため、3 バイト目より後にその入力の一部が残っている可能性があります。"
             "このディスクでは長さの確認と切り詰めを一度に行えず、その間に別のプログラムが書き込んだバイト"
             "まで取り除くおそれがあるため、そのままにしました。",
         "「" + out +
             "」には結合しませんでした。3 バイト目から 1003 バイト目までは、中断された前回の結合が残した「" +
             P("in") + "」の一部かもしれず"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        SetLabelLanguageForTesting(c.language);
        WriteFile(out, "OLD" + input.substr(0, 1000));
        WriteFile(dest + "/rec", RecordText(std::to_string(DeadPid()) + " 1 " + BootId(), out, 3, P("in")));
        const std::string record = ".vt-join-" + std::to_string(DeadPid()) + "-0000ffff.undo";
        fs::rename(dest + "/rec", dest + "/" + record);
        Run(dest, "other", {Item("a")});
        EXPECT_EQ(status, FileJointThread::kCompleted);
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{c.said});
        EXPECT_TRUE(ReadFile(out) == "OLD" + input.substr(0, 1000));
        EXPECT_EQ(Names(dest), (std::vector<std::string>{record, "app.log", "other"}));
        // Nothing is appended after that part: the join into it is refused,
        // naming the part's bytes, and the record stays.
        Run(dest, "app.log", {Item("a")});
        EXPECT_EQ(status, FileJointThread::kFailed);
        ASSERT_EQ(dialogs.messages().size(), 1u);
        EXPECT_EQ(dialogs.messages()[0].rfind(c.refused, 0), 0u) << dialogs.messages()[0];
        EXPECT_NE(dialogs.messages()[0].find(dest + "/" + record), std::string::npos);
        EXPECT_TRUE(ReadFile(out) == "OLD" + input.substr(0, 1000));
        EXPECT_EQ(Names(dest), (std::vector<std::string>{record, "app.log", "other"}));
        fs::remove(dest + "/other");
        fs::remove(dest + "/" + record);
    }
}

namespace {

// Another program appends to the output right after the take-back's cut,
// while the cut is flushed.
std::atomic<bool> g_cutSeen{false}, g_lateWritten{false};
std::string g_lateOutput;
void WriteAfterTheCutHook(fsfault::Op op, std::string_view) {
    if (op == fsfault::Op::Truncate) g_cutSeen = true;
    if (op != fsfault::Op::Sync || !g_cutSeen || g_lateWritten.exchange(true)) return;
    std::ofstream(g_lateOutput, std::ios::binary | std::ios::app) << "late\n";
}

} // namespace

// After a take-back's cut the output is looked at again: a file written to
// meanwhile is told of, with its length then.
TEST_F(JoinSafetyTest, AFileWrittenRightAfterTheCutIsToldOf) {
    fs::create_directory(P("dest"));
    const std::string input = Pattern(5000, 68), out = P("dest/out");
    WriteFile(P("in"), input);
    WriteFile(P("a"), "A");
    WriteFile(out, "OLD" + input.substr(0, 1000));
    WriteFile(P("dest/rec"), RecordText(std::to_string(DeadPid()) + " 1 " + BootId(), out, 3, P("in")));
    fs::rename(P("dest/rec"), P("dest/.vt-join-" + std::to_string(DeadPid()) + "-0000abab.undo"));
    g_lateOutput = out;
    g_cutSeen = g_lateWritten = false;
    fsfault::SetCallHook(&WriteAfterTheCutHook);
    Run(P("dest"), "next", {Item("a")});
    fsfault::SetCallHook(nullptr);
    EXPECT_TRUE(g_lateWritten);
    EXPECT_EQ(status, FileJointThread::kCompleted);
    EXPECT_EQ(ReadFile(out), "OLDlate\n");
    EXPECT_EQ(
        dialogs.messages(),
        std::vector<std::string>{"An earlier join into \"" + out +
                                 "\" was broken off while it appended an input; the part it left was cut "
                                 "back to 3 bytes, the end of the last whole input, but right after the "
                                 "cut the file was 8 bytes long: another program wrote to it meanwhile."});
    EXPECT_EQ(Names(P("dest")), (std::vector<std::string>{"next", "out"}));
}

// A record cut short (as a power cut leaves it), its maker gone, cannot be
// read: it is never removed without a word. It stays, and every join into
// the folder names it and the file beside it, whose end may hold part of an
// input, untouched; where the record no longer tells which file, it says a
// file beside it.
TEST_F(JoinSafetyTest, ARecordCutShortIsKeptAndTold) {
    fs::create_directory(P("dest"));
    const std::string input = Pattern(5000, 69), out = P("dest/out");
    WriteFile(P("in"), input);
    WriteFile(P("a"), "A");
    const std::string part = "OLD" + input.substr(0, 1000);
    WriteFile(out, part);
    const std::string whole = RecordText(std::to_string(DeadPid()) + " 1 " + BootId(), out, 3, P("in"));
    const std::string name = ".vt-join-" + std::to_string(DeadPid()) + "-0000cdcd.undo";
    const std::string record = P("dest/" + name);
    struct Case {
        const char *what, *language;
        std::size_t keep; // bytes of the record that reached the disk
        std::string said;
    };
    const Case cases[] = {
        {"cut inside the names", "en", whole.size() - 3,
         "The record \"" + record + "\" of an earlier join into \"" + out +
             "\" is cut short and cannot be read; the end of \"" + out +
             "\" may hold part of an input that join was appending. The record was kept: remove it once the "
             "file is checked."},
        {"cut inside the names", "ja", whole.size() - 3,
         "「" + out + "」への前回の結合の記録「" + record + "」は途中で切れていて読み取れません。「" + out +
             "」の終わりに、その結合が追加していた入力の一部が残っている可能性があります。記録はそのまま残し"
             "ました。ファイルを確認したら削除してください。"},
        {"cut inside its maker", "en", 30,
         "The record \"" + record +
             "\" of an earlier join is cut short and cannot be read; the end of a file beside it may hold "
             "part "
             "of an input that join was appending. The record was kept: remove it once the files beside it "
             "are "
             "checked."},
        {"empty", "ja", 0,
         "前回の結合の記録「" + record +
             "」は途中で切れていて読み取れません。その横にあるファイルの終わりに、その結合が追加していた入力"
             "の"
             "一部が残っている可能性があります。記録はそのまま残しました。横のファイルを確認したら削除してく"
             "だ"
             "さい。"},
    };
    // Each record as a power cut leaves it: made before this boot.
    timespec wall{}, sinceBoot{};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &wall), 0);
    ASSERT_EQ(::clock_gettime(CLOCK_BOOTTIME, &sinceBoot), 0);
    const timespec beforeBoot[2] = {{wall.tv_sec - sinceBoot.tv_sec - 3600, 0},
                                    {wall.tv_sec - sinceBoot.tv_sec - 3600, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + c.language);
        SetLabelLanguageForTesting(c.language);
        WriteFile(record, whole.substr(0, c.keep));
        ASSERT_EQ(::utimensat(AT_FDCWD, record.c_str(), beforeBoot, 0), 0);
        // Told by every join into the folder, until it is removed.
        for (int again = 0; again < 2; ++again) {
            Run(P("dest"), "next", {Item("a")});
            EXPECT_EQ(status, FileJointThread::kCompleted);
            EXPECT_EQ(dialogs.messages(), std::vector<std::string>{c.said});
            EXPECT_TRUE(ReadFile(out) == part);
            EXPECT_EQ(Names(P("dest")), (std::vector<std::string>{name, "next", "out"}));
            fs::remove(P("dest/next"));
        }
        fs::remove(record);
    }
    // A record is named only once its text is written: an empty one made
    // just now (another program, a power cut) is kept and told as well.
    SetLabelLanguageForTesting("en");
    WriteFile(record, "");
    Run(P("dest"), "next", {Item("a")});
    EXPECT_EQ(status, FileJointThread::kCompleted);
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_NE(dialogs.messages()[0].find("\"" + record + "\" of an earlier join is cut short"),
              std::string::npos)
        << dialogs.messages()[0];
    EXPECT_TRUE(ReadFile(out) == part);
    EXPECT_EQ(Names(P("dest")), (std::vector<std::string>{name, "next", "out"}));
}

namespace {

// Another program appends to the output between two inputs, as the join
// opens the second one to append it.
std::string g_betweenInput, g_betweenOutput;
std::atomic<int> g_betweenOpens{0};
void AppendBetweenInputsHook(fsfault::Op op, std::string_view name) {
    // (The first open is the look at every input before anything is written.)
    if (op != fsfault::Op::Open || name != g_betweenInput || ++g_betweenOpens != 2) return;
    std::ofstream(g_betweenOutput, std::ios::binary | std::ios::app) << "theirs\n";
}

} // namespace

// Another program writing to the output between two inputs: the join stops
// and leaves the file as it is, and says it wrote nothing of an input after
// the last whole one, never that part of one may be there.
TEST_F(JoinSafetyTest, AnOutputChangedBetweenInputsHoldsNoPartOfOne) {
    fs::create_directory(P("dest"));
    const std::string first = Pattern(1000, 70), second = Pattern(2000, 71), out = P("dest/out");
    WriteFile(P("first"), first);
    WriteFile(P("second"), second);
    g_betweenInput = P("second");
    g_betweenOutput = out;
    for (const char *language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        SetLabelLanguageForTesting(language);
        WriteFile(out, "OLD");
        g_betweenOpens = 0;
        fsfault::SetCallHook(&AppendBetweenInputsHook);
        Run(P("dest"), "out", {Item("first"), Item("second")});
        fsfault::SetCallHook(nullptr);
        EXPECT_EQ(status, FileJointThread::kFailed);
        EXPECT_TRUE(ReadFile(out) == "OLD" + first + "theirs\n");
        const std::string
            en = "another program changed it while the join wrote to it (it is 1010 bytes long, "
                 "where the join left 1003)",
            ja = "結合の書き込み中に別のプログラムが変更しました（結合が残した 1003 バイトではなく、"
                 "1010 バイトになっています）";
        const std::string note =
            std::string(language) == "en"
                ? "The join stopped and left \"" + out +
                      "\" as it is, the other program's bytes included; it had written no part of an input "
                      "to "
                      "it after byte 1003."
                : "結合を中止し、「" + out +
                      "」は別のプログラムのバイトも含めてそのままにしました。結合は 1003 "
                      "バイト目より後に入力の一部を書き込んでいません。";
        EXPECT_EQ(dialogs.messages(),
                  std::vector<std::string>{Box(out, std::string(language) == "en" ? en : ja, note)});
    }
}

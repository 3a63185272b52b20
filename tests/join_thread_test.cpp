// The joining worker on its own: status texts, event order, the bytes of the
// joined file, appends, stops, refusals and failures. The join under hostile
// conditions (full disks, changed inputs, hung disks, kill -9) is in
// join_safety_test.cpp, the join page in join_page_test.cpp.
#include "join/filejointthread.h"
#include "platform/dialogs.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "support/joinworker.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

using namespace vt;

namespace {

std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 256) & 0xff);
    return s;
}

// The error box of a join: its fixed text, then the file and the reason.
std::string jointError(const std::string &file, const std::string &reason) {
    return "Error<MG_Joint>\n" + file + " : " + reason;
}

using JoinThreadTest = test_support::JoinWorkerTest;

} // namespace

TEST_F(JoinThreadTest, NothingToJoinEndsWithTheStatusOfWhatIsMissing) {
    // No destination is tested before the inputs.
    Run("", "out", {});
    EXPECT_EQ(events, (std::vector<std::string>{"start", "complete"}));
    EXPECT_FALSE(result);
    EXPECT_EQ(status, "結合先フォルダ不明");

    events.clear();
    Run(root, "out", {});
    EXPECT_EQ(events, (std::vector<std::string>{"start", "complete"}));
    EXPECT_EQ(status, "結合元ファイル不明");
    EXPECT_EQ(Entries(), QStringList());
}

TEST_F(JoinThreadTest, JoinsFilesInOrderIntoANewFileAcrossBlockBoundaries) {
    // 0 bytes, exactly one block, one block and one byte, a small file twice.
    const std::string a = pattern(FileJointThread::kBlockSize, 1),
                      b = pattern(FileJointThread::kBlockSize + 1, 2), c = pattern(100, 3);
    auto e = Write("e", ""), fa = Write("a", a), fb = Write("b", b), fc = Write("c", c);
    Run(root, "joined.bin", {e, fa, fb, fc, fc});
    EXPECT_TRUE(result);
    EXPECT_EQ(status, "結合完了");
    EXPECT_EQ(events, (std::vector<std::string>{"start", "progress 0/4", "progress 1/4", "progress 2/4",
                                                "progress 3/4", "progress 4/4", "complete"}));
    EXPECT_EQ(Read("joined.bin"), a + b + c + c);
    // No work file is left beside the result, and the inputs are unchanged.
    EXPECT_EQ(Entries(), (QStringList{"a", "b", "c", "e", "joined.bin"}));
    EXPECT_EQ(Read("b"), b);
    EXPECT_TRUE(dialogs.requests.empty());
}

TEST_F(JoinThreadTest, OneEmptyInputMakesAnEmptyOutput) {
    Run(root, "out", {Write("e", "")});
    EXPECT_EQ(events, (std::vector<std::string>{"start", "progress 0/0", "complete"}));
    EXPECT_EQ(status, "結合完了");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(P("out"))));
    EXPECT_EQ(Read("out"), "");
}

TEST_F(JoinThreadTest, AnExistingOutputKeepsItsBytesFirst) {
    Write("out", "HEAD");
    Run(root, "out", {Write("x", "xx"), Write("y", "yyy")});
    EXPECT_EQ(status, "結合完了");
    EXPECT_EQ(Read("out"), "HEADxxyyy");
}

TEST_F(JoinThreadTest, AnOutputThatIsOneOfTheInputsIsRefusedBeforeAnythingIsWritten) {
    auto a = Write("a", "aaaa"), b = Write("b", "bb");
    ASSERT_EQ(::link(P("b").c_str(), P("b-link").c_str()), 0);
    for (const char *out : {"a", "b-link"}) {
        events.clear();
        dialogs.requests.clear();
        Run(root, out, {a, b});
        EXPECT_FALSE(result) << out;
        EXPECT_EQ(status, "結合エラー") << out;
        EXPECT_EQ(Count("progress"), 0) << out;
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{FileJointThread::kOutputIsInput}) << out;
    }
    EXPECT_EQ(Read("a"), "aaaa");
    EXPECT_EQ(Read("b"), "bb");
}

TEST_F(JoinThreadTest, MPJointRefusesToAppendAFileToItself) {
    auto a = Write("a", "abc");
    EXPECT_FALSE(t.MP_Joint(a, FolderItem::FromPath(P("a"))));
    EXPECT_EQ(Read("a"), "abc");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{FileJointThread::kOutputIsInput});
    EXPECT_FALSE(t.MP_Joint(nullptr, a));
    EXPECT_FALSE(t.MP_Joint(a, nullptr));
    EXPECT_EQ(dialogs.requests.size(), 1u);
}

TEST_F(JoinThreadTest, ABadOutputNameCreatesNothing) {
    auto a = Write("a", "a");
    for (const std::string &name :
         {std::string(), std::string("."), std::string("x/y"), std::string(256, 'n')}) {
        dialogs.requests.clear();
        Run(root, name, {a});
        EXPECT_EQ(status, "結合エラー") << name;
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{FileJointThread::kBadOutputName}) << name;
    }
    EXPECT_EQ(Entries(), QStringList{"a"});
}

TEST_F(JoinThreadTest, AnOutputNameThatIsNotAPlainFileIsNeverReplaced) {
    auto a = Write("a", "data");
    ASSERT_TRUE(QDir(tmp.path()).mkdir("folder"));
    ASSERT_EQ(::symlink(P("a").c_str(), P("link").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent/target", P("dangling").c_str()), 0);
    for (const char *out : {"folder", "link", "dangling"}) {
        dialogs.requests.clear();
        Run(root, out, {Write("in", "zz")});
        EXPECT_EQ(status, "結合エラー") << out;
        EXPECT_EQ(dialogs.messages(),
                  std::vector<std::string>{jointError(P(out), "an item of that name is already there")});
    }
    EXPECT_EQ(Read("a"), "data");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(P("folder"))).isDir());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(P("dangling"))).isSymLink());
}

// Inputs that are missing, or cannot be read, are named, every one of them,
// in the user's language, before anything is written.
TEST_F(JoinThreadTest, MissingOrUnreadableInputsAreNamedBeforeAnythingIsWritten) {
    auto a = Write("a", "A"), b = Write("b", "B"), c = Write("c", "C"), d = Write("d", "D");
    ASSERT_TRUE(QFile::remove(QString::fromStdString(P("b"))));
    ASSERT_TRUE(QFile::remove(QString::fromStdString(P("d"))));
    {
        // (Tests run as root, who can read anything: the seam refuses it.)
        fsfault::Scoped unreadable(fsfault::Op::Open, EACCES, 0, -1, P("c"));
        Run(root, "new", {a, b, c, d});
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(Count("progress"), 0);
    EXPECT_EQ(
        dialogs.messages(),
        std::vector<std::string>{"Error<MG_Joint>\nNothing was joined: these inputs are missing or cannot "
                                 "be read.\n" +
                                 P("b") + " : it is no longer there\n" + P("c") + " : permission denied\n" +
                                 P("d") + " : it is no longer there"});
    EXPECT_EQ(Entries(), (QStringList{"a", "c"}));

    // Into an existing output nothing is appended either; in Japanese.
    SetLabelLanguageForTesting("ja");
    Write("old", "0");
    dialogs.requests.clear();
    Run(root, "old", {a, b, c});
    SetLabelLanguageForTesting("en");
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(Read("old"), "0");
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{"Error<MG_Joint>\n次の結合元ファイルが見つからないか読み込めないため、"
                                       "結合しませんでした。\n" +
                                       P("b") + " : 見つかりません"});
}

TEST_F(JoinThreadTest, AWriteFailureIsReportedAndTheNewOutputRemoved) {
    const std::string bigBytes = pattern(FileJointThread::kCopyStep + 1, 5);
    auto big = Write("big", bigBytes);
    {
        // The first step goes through, the second finds the disk full: the
        // output is what failed, and it is named.
        fsfault::Scoped fault(fsfault::Op::CopyRange, ENOSPC, 1);
        Run(root, "out", {big});
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{jointError(P("out"), "the disk is full")});
    EXPECT_EQ(Entries(), QStringList{"big"});

    // Appending, the part of the input written before the failure is taken
    // back: the output keeps only whole inputs.
    Write("old", "OLD");
    dialogs.requests.clear();
    {
        // An append is written at the output's end by reads and writes: the
        // first input's 17 blocks go in, the second's first block fails.
        fsfault::Scoped fault(fsfault::Op::Write, EIO, 17);
        Run(root, "old", {big, big});
    }
    EXPECT_EQ(status, "結合エラー");
    EXPECT_TRUE(Read("old") == "OLD" + bigBytes);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{
                                      jointError(P("old"), "a read or write error occurred") + "\n\"" +
                                      P("old") + "\" was cut back to " + std::to_string(3 + bigBytes.size()) +
                                      " bytes, the end of the last whole input."});
    // Where the kernel cannot copy, a read failure names the input.
    dialogs.requests.clear();
    {
        fsfault::Scoped other(fsfault::Op::CopyRange, EXDEV);
        fsfault::Scoped fault(fsfault::Op::Read, EIO);
        Run(root, "out", {big});
    }
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{jointError(P("big"), "a read or write error occurred")});
    EXPECT_EQ(Entries(), (QStringList{"big", "old"}));
}

TEST_F(JoinThreadTest, ADestinationThatCannotTakeANewFileIsAnError) {
    fsfault::Scoped fault(fsfault::Op::Create, EACCES);
    Run(root, "out", {Write("a", "a")});
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{jointError(P("out"), "permission denied")});
    EXPECT_EQ(Entries(), QStringList{"a"});
}

TEST_F(JoinThreadTest, AStopTakesEffectBeforeTheNextFile) {
    auto a = Write("a", "A"), b = Write("b", "B"), c = Write("c", "C");
    Write("old", "");
    onProgress = [](FileJointThread &th, std::int32_t i) {
        if (i == 1) th.MP_Stop();
    };
    Run(root, "old", {a, b, c});
    EXPECT_FALSE(result);
    EXPECT_EQ(status, "結合キャンセル");
    EXPECT_EQ(Read("old"), "A");
    EXPECT_EQ(Count("progress"), 2);

    // A cancelled new output does not stay behind under its name.
    Run(root, "new", {a, b, c});
    EXPECT_EQ(status, "結合キャンセル");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(P("new"))));

    // A stop with a failed file is still a cancel.
    onProgress = [](FileJointThread &th, std::int32_t i) {
        if (i == 1) th.MP_Stop();
    };
    Run(root, "old", {a, nullptr, c});
    EXPECT_EQ(status, "結合キャンセル");

    // Without MP_Initialize the old stop request stops the next run at once.
    onProgress = nullptr;
    events.clear();
    t.Run();
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(events, (std::vector<std::string>{"start", "progress 0/2", "complete"}));
    EXPECT_EQ(status, "結合キャンセル");
    EXPECT_EQ(Entries(), (QStringList{"a", "b", "c", "old"}));
}

TEST_F(JoinThreadTest, AHandlerThatThrowsStillEndsTheRunOnce) {
    std::vector<std::string> errors;
    Scheduler::setErrorHandler([&](const std::string &m) { errors.push_back(m); });
    onProgress = [](FileJointThread &, std::int32_t) { throw std::runtime_error("boom"); };
    Run(root, "out", {Write("a", "A")});
    Scheduler::setErrorHandler(nullptr);
    EXPECT_EQ(Count("complete"), 1);
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(Entries(), QStringList{"a"});
}

// Where the file systems refuse the in-kernel copy, the join copies through a
// buffer with the same bytes; a write failure there is reported like any.
TEST_F(JoinThreadTest, FileSystemsThatRefuseTheKernelCopyAreCopiedThroughABuffer) {
    const std::string a = pattern(3 * FileJointThread::kBlockSize + 5, 8), b = pattern(777, 9);
    auto fa = Write("a", a), fb = Write("b", b);
    for (int refusal : {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(refusal);
        QFile::remove(QString::fromStdString(P("out")));
        fsfault::Scoped refused(fsfault::Op::CopyRange, refusal);
        Run(root, "out", {fa, fb, fa});
        EXPECT_EQ(status, "結合完了");
        EXPECT_EQ(Read("out"), a + b + a);
        EXPECT_GE(fsfault::Fired(fsfault::Op::CopyRange), 1);
    }
    EXPECT_TRUE(dialogs.requests.empty());

    {
        fsfault::Scoped refused(fsfault::Op::CopyRange, EXDEV);
        fsfault::Scoped full(fsfault::Op::Write, ENOSPC, 2, 1);
        Write("old", "OLD");
        Run(root, "old", {fa});
    }
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(Read("old"), "OLD");
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{jointError(P("old"), "the disk is full") + "\n\"" + P("old") +
                                       "\" was cut back to 3 bytes, the end of the last whole input."});
}

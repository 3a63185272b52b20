// The joining worker on its own: status texts, event order, the bytes of the
// joined file, appends, stops, refusals and failures. The join under hostile
// conditions (full disks, changed inputs, hung disks, kill -9) is in
// join_safety_test.cpp, the join page in join_page_test.cpp.
#include "join/filejointthread.h"
#include "platform/dialogs.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/thread.h"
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

class JoinThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLabelLanguageForTesting("en");
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path().toStdString();
        t.BindingStart.bind([this](FileJointThread &) { events.push_back("start"); });
        t.BindingProgress.bind([this](FileJointThread &th, std::int32_t i, std::int32_t last) {
            events.push_back("progress " + std::to_string(i) + "/" + std::to_string(last));
            if (onProgress) onProgress(th, i);
        });
        t.BindingComplete.bind([this](FileJointThread &, bool ok, const std::string &status) {
            events.push_back("complete");
            result = ok;
            this->status = status;
        });
    }
    void TearDown() override {
        fsfault::ClearAll();
        SetLabelLanguageForTesting("");
    }
    // The error box of a join: its fixed text, then the file and the reason.
    static std::string jointError(const std::string &file, const std::string &reason) {
        return "Error<MG_Joint>\n" + file + " : " + reason;
    }

    std::string path(const std::string &name) const { return root + "/" + name; }
    FolderItemPtr write(const std::string &name, const std::string &bytes) {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return FolderItem::FromPath(path(name));
    }
    std::string read(const std::string &name) const {
        std::ifstream f(path(name), std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
    QStringList entries() const {
        return QDir(tmp.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    void run(const std::string &outName, std::vector<FolderItemPtr> inputs, bool withFolder = true) {
        t.MP_Initialize();
        t.p_outF = withFolder ? FolderItem::FromPath(root) : nullptr;
        t.p_FileName = outName;
        t.p_inF = std::move(inputs);
        t.Run();
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    }
    int count(const std::string &prefix) const {
        int n = 0;
        for (const std::string &e : events) n += e.rfind(prefix, 0) == 0;
        return n;
    }

    QTemporaryDir tmp;
    std::string root;
    FileJointThread t;
    ScriptedDialogs dialogs;
    ScopedDialogService scope{dialogs};
    std::vector<std::string> events;
    std::function<void(FileJointThread &, std::int32_t)> onProgress;
    bool result = false;
    std::string status;
};

} // namespace

TEST_F(JoinThreadTest, NothingToJoinEndsWithTheStatusOfWhatIsMissing) {
    // No destination is tested before the inputs.
    run("out", {}, false);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "complete"}));
    EXPECT_FALSE(result);
    EXPECT_EQ(status, "結合先フォルダ不明");

    events.clear();
    run("out", {});
    EXPECT_EQ(events, (std::vector<std::string>{"start", "complete"}));
    EXPECT_EQ(status, "結合元ファイル不明");
    EXPECT_EQ(entries(), QStringList());
}

TEST_F(JoinThreadTest, JoinsFilesInOrderIntoANewFileAcrossBlockBoundaries) {
    // 0 bytes, exactly one block, one block and one byte, a small file twice.
    const std::string a = pattern(FileJointThread::kBlockSize, 1),
                      b = pattern(FileJointThread::kBlockSize + 1, 2), c = pattern(100, 3);
    auto e = write("e", ""), fa = write("a", a), fb = write("b", b), fc = write("c", c);
    run("joined.bin", {e, fa, fb, fc, fc});
    EXPECT_TRUE(result);
    EXPECT_EQ(status, "結合完了");
    EXPECT_EQ(events, (std::vector<std::string>{"start", "progress 0/4", "progress 1/4", "progress 2/4",
                                                "progress 3/4", "progress 4/4", "complete"}));
    EXPECT_EQ(read("joined.bin"), a + b + c + c);
    // No work file is left beside the result, and the inputs are unchanged.
    EXPECT_EQ(entries(), (QStringList{"a", "b", "c", "e", "joined.bin"}));
    EXPECT_EQ(read("b"), b);
    EXPECT_TRUE(dialogs.requests.empty());
}

TEST_F(JoinThreadTest, OneEmptyInputMakesAnEmptyOutput) {
    run("out", {write("e", "")});
    EXPECT_EQ(events, (std::vector<std::string>{"start", "progress 0/0", "complete"}));
    EXPECT_EQ(status, "結合完了");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path("out"))));
    EXPECT_EQ(read("out"), "");
}

TEST_F(JoinThreadTest, AnExistingOutputKeepsItsBytesFirst) {
    write("out", "HEAD");
    run("out", {write("x", "xx"), write("y", "yyy")});
    EXPECT_EQ(status, "結合完了");
    EXPECT_EQ(read("out"), "HEADxxyyy");
}

TEST_F(JoinThreadTest, AnOutputThatIsOneOfTheInputsIsRefusedBeforeAnythingIsWritten) {
    auto a = write("a", "aaaa"), b = write("b", "bb");
    ASSERT_EQ(::link(path("b").c_str(), path("b-link").c_str()), 0);
    for (const char *out : {"a", "b-link"}) {
        events.clear();
        dialogs.requests.clear();
        run(out, {a, b});
        EXPECT_FALSE(result) << out;
        EXPECT_EQ(status, "結合エラー") << out;
        EXPECT_EQ(count("progress"), 0) << out;
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{FileJointThread::kOutputIsInput}) << out;
    }
    EXPECT_EQ(read("a"), "aaaa");
    EXPECT_EQ(read("b"), "bb");
}

TEST_F(JoinThreadTest, MPJointRefusesToAppendAFileToItself) {
    auto a = write("a", "abc");
    EXPECT_FALSE(t.MP_Joint(a, FolderItem::FromPath(path("a"))));
    EXPECT_EQ(read("a"), "abc");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{FileJointThread::kOutputIsInput});
    EXPECT_FALSE(t.MP_Joint(nullptr, a));
    EXPECT_FALSE(t.MP_Joint(a, nullptr));
    EXPECT_EQ(dialogs.requests.size(), 1u);
}

TEST_F(JoinThreadTest, ABadOutputNameCreatesNothing) {
    auto a = write("a", "a");
    for (const std::string &name :
         {std::string(), std::string("."), std::string("x/y"), std::string(256, 'n')}) {
        dialogs.requests.clear();
        run(name, {a});
        EXPECT_EQ(status, "結合エラー") << name;
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{FileJointThread::kBadOutputName}) << name;
    }
    EXPECT_EQ(entries(), QStringList{"a"});
}

TEST_F(JoinThreadTest, AnOutputNameThatIsNotAPlainFileIsNeverReplaced) {
    auto a = write("a", "data");
    ASSERT_TRUE(QDir(tmp.path()).mkdir("folder"));
    ASSERT_EQ(::symlink(path("a").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent/target", path("dangling").c_str()), 0);
    for (const char *out : {"folder", "link", "dangling"}) {
        dialogs.requests.clear();
        run(out, {write("in", "zz")});
        EXPECT_EQ(status, "結合エラー") << out;
        EXPECT_EQ(dialogs.messages(),
                  std::vector<std::string>{jointError(path(out), "an item of that name is already there")});
    }
    EXPECT_EQ(read("a"), "data");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path("folder"))).isDir());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path("dangling"))).isSymLink());
}

// Inputs that are missing, or cannot be read, are named, every one of them,
// in the user's language, before anything is written.
TEST_F(JoinThreadTest, MissingOrUnreadableInputsAreNamedBeforeAnythingIsWritten) {
    auto a = write("a", "A"), b = write("b", "B"), c = write("c", "C"), d = write("d", "D");
    ASSERT_TRUE(QFile::remove(QString::fromStdString(path("b"))));
    ASSERT_TRUE(QFile::remove(QString::fromStdString(path("d"))));
    {
        // (Tests run as root, who can read anything: the seam refuses it.)
        fsfault::Scoped unreadable(fsfault::Op::Open, EACCES, 0, -1, path("c"));
        run("new", {a, b, c, d});
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(count("progress"), 0);
    EXPECT_EQ(
        dialogs.messages(),
        std::vector<std::string>{"Error<MG_Joint>\nNothing was joined: these inputs are missing or cannot "
                                 "be read.\n" +
                                 path("b") + " : it is no longer there\n" + path("c") +
                                 " : permission denied\n" + path("d") + " : it is no longer there"});
    EXPECT_EQ(entries(), (QStringList{"a", "c"}));

    // Into an existing output nothing is appended either; in Japanese.
    SetLabelLanguageForTesting("ja");
    write("old", "0");
    dialogs.requests.clear();
    run("old", {a, b, c});
    SetLabelLanguageForTesting("en");
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(read("old"), "0");
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{"Error<MG_Joint>\n次の結合元ファイルが見つからないか読み込めないため、"
                                       "結合しませんでした。\n" +
                                       path("b") + " : 見つかりません"});
}

TEST_F(JoinThreadTest, AWriteFailureIsReportedAndTheNewOutputRemoved) {
    const std::string bigBytes = pattern(FileJointThread::kCopyStep + 1, 5);
    auto big = write("big", bigBytes);
    {
        // The first step goes through, the second finds the disk full: the
        // output is what failed, and it is named.
        fsfault::Scoped fault(fsfault::Op::CopyRange, ENOSPC, 1);
        run("out", {big});
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{jointError(path("out"), "the disk is full")});
    EXPECT_EQ(entries(), QStringList{"big"});

    // Appending, the part of the input written before the failure is taken
    // back: the output keeps only whole inputs.
    write("old", "OLD");
    dialogs.requests.clear();
    {
        // An append is written at the output's end by reads and writes: the
        // first input's 17 blocks go in, the second's first block fails.
        fsfault::Scoped fault(fsfault::Op::Write, EIO, 17);
        run("old", {big, big});
    }
    EXPECT_EQ(status, "結合エラー");
    EXPECT_TRUE(read("old") == "OLD" + bigBytes);
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{jointError(path("old"), "a read or write error occurred") + "\n\"" +
                                       path("old") + "\" was cut back to " +
                                       std::to_string(3 + bigBytes.size()) +
                                       " bytes, the end of the last whole input."});
    // Where the kernel cannot copy, a read failure names the input.
    dialogs.requests.clear();
    {
        fsfault::Scoped other(fsfault::Op::CopyRange, EXDEV);
        fsfault::Scoped fault(fsfault::Op::Read, EIO);
        run("out", {big});
    }
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{jointError(path("big"), "a read or write error occurred")});
    EXPECT_EQ(entries(), (QStringList{"big", "old"}));
}

TEST_F(JoinThreadTest, ADestinationThatCannotTakeANewFileIsAnError) {
    fsfault::Scoped fault(fsfault::Op::Create, EACCES);
    run("out", {write("a", "a")});
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{jointError(path("out"), "permission denied")});
    EXPECT_EQ(entries(), QStringList{"a"});
}

TEST_F(JoinThreadTest, AStopTakesEffectBeforeTheNextFile) {
    auto a = write("a", "A"), b = write("b", "B"), c = write("c", "C");
    write("old", "");
    onProgress = [](FileJointThread &th, std::int32_t i) {
        if (i == 1) th.MP_Stop();
    };
    run("old", {a, b, c});
    EXPECT_FALSE(result);
    EXPECT_EQ(status, "結合キャンセル");
    EXPECT_EQ(read("old"), "A");
    EXPECT_EQ(count("progress"), 2);

    // A cancelled new output does not stay behind under its name.
    run("new", {a, b, c});
    EXPECT_EQ(status, "結合キャンセル");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("new"))));

    // A stop with a failed file is still a cancel.
    onProgress = [](FileJointThread &th, std::int32_t i) {
        if (i == 1) th.MP_Stop();
    };
    run("old", {a, nullptr, c});
    EXPECT_EQ(status, "結合キャンセル");

    // Without MP_Initialize the old stop request stops the next run at once.
    onProgress = nullptr;
    events.clear();
    t.Run();
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(events, (std::vector<std::string>{"start", "progress 0/2", "complete"}));
    EXPECT_EQ(status, "結合キャンセル");
    EXPECT_EQ(entries(), (QStringList{"a", "b", "c", "old"}));
}

TEST_F(JoinThreadTest, AHandlerThatThrowsStillEndsTheRunOnce) {
    std::vector<std::string> errors;
    Scheduler::setErrorHandler([&](const std::string &m) { errors.push_back(m); });
    onProgress = [](FileJointThread &, std::int32_t) { throw std::runtime_error("boom"); };
    run("out", {write("a", "A")});
    Scheduler::setErrorHandler(nullptr);
    EXPECT_EQ(count("complete"), 1);
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(entries(), QStringList{"a"});
}

// Where the file systems refuse the in-kernel copy, the join copies through a
// buffer with the same bytes; a write failure there is reported like any.
TEST_F(JoinThreadTest, FileSystemsThatRefuseTheKernelCopyAreCopiedThroughABuffer) {
    const std::string a = pattern(3 * FileJointThread::kBlockSize + 5, 8), b = pattern(777, 9);
    auto fa = write("a", a), fb = write("b", b);
    for (int refusal : {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(refusal);
        QFile::remove(QString::fromStdString(path("out")));
        fsfault::Scoped refused(fsfault::Op::CopyRange, refusal);
        run("out", {fa, fb, fa});
        EXPECT_EQ(status, "結合完了");
        EXPECT_EQ(read("out"), a + b + a);
        EXPECT_GE(fsfault::Fired(fsfault::Op::CopyRange), 1);
    }
    EXPECT_TRUE(dialogs.requests.empty());

    {
        fsfault::Scoped refused(fsfault::Op::CopyRange, EXDEV);
        fsfault::Scoped full(fsfault::Op::Write, ENOSPC, 2, 1);
        write("old", "OLD");
        run("old", {fa});
    }
    EXPECT_EQ(status, "結合エラー");
    EXPECT_EQ(read("old"), "OLD");
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{jointError(path("old"), "the disk is full") + "\n\"" + path("old") +
                                       "\" was cut back to 3 bytes, the end of the last whole input."});
}

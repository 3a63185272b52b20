// The joining worker against inputs and outputs that are not what they seem:
// the output reached through a second name, a link in the output's place,
// inputs that are not plain files, a full disk and a stop with an existing
// output. After every run no byte of any file there before may be lost.
#include "join/filejointthread.h"
#include "platform/dialogs.h"
#include "platform/fsfault.h"
#include "platform/thread.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

using namespace vt;
namespace fs = std::filesystem;

namespace {

using test_support::Pattern;

class JoinAdversarialTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path().toStdString();
        t.BindingProgress.bind([this](FileJointThread &th, std::int32_t i, std::int32_t) {
            if (i == stopAt) th.MP_Stop();
        });
        t.BindingComplete.bind([this](FileJointThread &, bool ok, const std::string &s) {
            result = ok;
            status = s;
        });
    }
    void TearDown() override { fsfault::ClearAll(); }

    std::string P(const std::string &name) const { return root + "/" + name; }
    FolderItemPtr Item(const std::string &name) const { return FolderItem::FromPath(P(name)); }
    void Write(const std::string &name, const std::string &bytes) {
        std::ofstream(P(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string &name) const {
        std::ifstream in(P(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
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
    void Run(const std::string &outName, std::vector<FolderItemPtr> inputs) {
        t.MP_Initialize();
        t.p_outF = FolderItem::FromPath(P("dest"));
        t.p_FileName = outName;
        t.p_inF = std::move(inputs);
        t.Run();
        ASSERT_TRUE(Scheduler::waitIdle(std::chrono::milliseconds(10000)));
    }

    QTemporaryDir tmp;
    std::string root;
    FileJointThread t;
    ScriptedDialogs dialogs;
    ScopedDialogService scope{dialogs};
    int stopAt = -1;
    bool result = false;
    std::string status;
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
        Run(c.outName, inputs);
        EXPECT_FALSE(result);
        EXPECT_EQ(status, FileJointThread::kFailed);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(dialogs.messages().size(), 1u);
    }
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
        Run("new", {Item("a"), Item(odd), Item("a")});
        EXPECT_FALSE(result);
        EXPECT_FALSE(fs::exists(P("dest/new")));
        EXPECT_EQ(std::distance(fs::directory_iterator(P("dest")), fs::directory_iterator()),
                  1); // no staged file
        Run("old", {Item("a"), Item(odd), Item("a")});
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
            Run(name, {Item("a"), Item("b")});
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
    Run("new", {Item("a"), Item("a"), Item("a")});
    EXPECT_EQ(status, FileJointThread::kCancelled);
    EXPECT_FALSE(fs::exists(P("dest/new")));
    Run("old", {Item("a"), Item("a"), Item("a")});
    EXPECT_EQ(status, FileJointThread::kCancelled);
    EXPECT_EQ(Read("dest/old"), "old" + a);
    EXPECT_EQ(std::distance(fs::directory_iterator(P("dest")), fs::directory_iterator()), 1);
    EXPECT_EQ(Read("a"), a);
}

} // namespace

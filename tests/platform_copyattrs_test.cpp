// A copy or move carries what `cp -a` carries: extended attributes, POSIX
// ACLs (a folder's default ACL too), file capabilities and the holes of
// sparse files, read back from the disk after the copy. A destination that
// cannot take an attribute gets a copy that says so, and a move that keeps
// its original. A stop request is heard inside one folder tree: the copy,
// move or delete ends part-way and leaves no hidden temporary behind.
#include "platform/folderitem.h"
#include "platform/fsfault.h"
#include "platform/localized.h"
#include "support/hangdisk.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vt::testing::TempDir;
using vt::testing::Tmpfs;

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Present(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void Shell(const std::string &command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Every extended attribute of the item itself (a link not followed), with
// its value; security labels a file system gives items itself left out.
std::map<std::string, std::string> Xattrs(const std::string &path) {
    std::map<std::string, std::string> out;
    char names[8192];
    const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const std::string name = names + at;
        if (name == "security.selinux") continue;
        char value[4096];
        const ssize_t v = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
        out[name] = v >= 0 ? std::string(value, static_cast<std::size_t>(v)) : "unreadable";
    }
    return out;
}

// For each item below `root` ("" for the root itself): its kind, mode,
// owner, modification time, contents and extended attributes.
using Snapshot = std::map<std::string, std::string>;
Snapshot Snap(const std::string &root) {
    Snapshot s;
    std::function<void(const std::string &, const std::string &)> walk = [&](const std::string &path,
                                                                             const std::string &rel) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;
        std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                        std::to_string(st.st_gid) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) v += " [" + ReadFile(path) + "]";
        for (const auto &[name, value] : Xattrs(path)) v += " " + name + "=" + value;
        s[rel] = v;
        if (S_ISDIR(st.st_mode))
            for (const auto &e : fs::directory_iterator(path))
                walk(e.path().string(), rel + "/" + e.path().filename().string());
    };
    walk(root, "");
    return s;
}

// A tree carrying every kind of attribute a copy must keep.
void MakeRichTree(const std::string &top) {
    fs::create_directories(top + "/sub/deeper");
    WriteFile(top + "/tool", "binary bytes");
    WriteFile(top + "/sub/note.txt", "a note");
    WriteFile(top + "/sub/deeper/plain", "");
    ::symlink("sub/note.txt", (top + "/link").c_str());
    ::mkfifo((top + "/sub/fifo").c_str(), 0640);
    Shell("setfattr -n user.note -v 'kept' '" + top + "/sub/note.txt'");
    Shell("setfattr -n user.folder -v 'on a folder' '" + top + "/sub'");
    Shell("setfattr -n trusted.fifo -v 'on a fifo' '" + top + "/sub/fifo'");
    Shell("setfattr -n trusted.origin -v 'root only' '" + top + "/sub/note.txt'");
    Shell("setfattr -h -n trusted.linked -v 'on the link' '" + top + "/link'");
    Shell("setfacl -m u:4321:r '" + top + "/sub/note.txt'");
    Shell("setfacl -m u:4321:rx '" + top + "/sub'");
    Shell("setfacl -d -m u:4321:rwx '" + top + "/sub'");
    Shell("chown 1234:5678 '" + top + "/tool' && chmod 0750 '" + top + "/tool'");
    Shell("setcap cap_net_raw+ep '" + top + "/tool'");
    // Times last: setting attributes changes none of them, but be sure.
    Shell("touch -h -d '2001-02-03 04:05:06.789' '" + top + "/tool' '" + top + "/sub/note.txt' '" + top +
          "/link'");
}

class CopyAttributes : public ::testing::TestWithParam<bool /* onto another file system */> {
protected:
    void SetUp() override { SetLabelLanguageForTesting("en"); }
    void TearDown() override {
        fsfault::ClearAll();
        SetLabelLanguageForTesting("");
    }
};

// Extended attributes, ACLs (a folder's default ACL too), a capability, the
// owner, mode and times of every item of a tree, and of a single file copied
// on its own, read back after a copy and after a move; the tools a user has
// see them too.
TEST_P(CopyAttributes, CopyAndMoveCarryWhatTheOriginalCarries) {
    if (::geteuid() != 0) GTEST_SKIP() << "capabilities and trusted.* need root";
    const bool otherFs = GetParam();
    TempDir src;
    Tmpfs tmpfs{"64m", true};
    TempDir sameFs;
    if (otherFs && !tmpfs.skipReason().empty()) GTEST_SKIP() << tmpfs.skipReason();
    const std::string dest = otherFs ? tmpfs.path() : sameFs.path();
    fs::create_directory(dest + "/copies");
    fs::create_directory(dest + "/moved");
    MakeRichTree(src / "tree");
    const Snapshot before = Snap(src / "tree");
    ASSERT_NE(before.at("/tool").find("security.capability="), std::string::npos);
    ASSERT_NE(before.at("/sub").find("system.posix_acl_default="), std::string::npos);

    const FolderItemPtr copies = FolderItem::FromPath(dest + "/copies");
    ASSERT_TRUE(FolderItem::FromPath(src / "tree")->CopyFileTo(*copies))
        << FolderItem::FromPath(src / "tree")->LastErrorMessage();
    EXPECT_EQ(Snap(dest + "/copies/tree"), before);
    const FolderItemPtr tool = FolderItem::FromPath(src / "tree/tool");
    ASSERT_TRUE(tool->CopyFileTo(*copies)) << tool->LastErrorMessage();
    EXPECT_EQ(Snap(dest + "/copies/tool"), Snap(src / "tree/tool"));

    const FolderItemPtr moving = FolderItem::FromPath(src / "tree");
    ASSERT_TRUE(moving->MoveFileTo(*FolderItem::FromPath(dest + "/moved"))) << moving->LastErrorMessage();
    EXPECT_FALSE(Present(src / "tree"));
    EXPECT_EQ(Snap(dest + "/moved/tree"), before);

    // What the user's own tools show.
    const std::string acl = dest + "/moved/tree/sub";
    EXPECT_EQ(std::system(("getfacl -cp '" + acl + "' | grep -qx 'default:user:4321:rwx'").c_str()), 0);
    EXPECT_EQ(std::system(("getcap '" + dest + "/moved/tree/tool' | grep -q cap_net_raw").c_str()), 0);
    EXPECT_EQ(std::system(("getfattr --only-values -n user.note '" + dest +
                           "/moved/tree/sub/note.txt' | grep -qx kept")
                              .c_str()),
              0);
}

// A copy or move into a folder whose default ACL hands an ACL down keeps
// every item's own permissions at any depth, as `cp -a` does: an item
// without an ACL gets none (a folder no default ACL either), and an item
// with an ACL of its own keeps exactly it.
TEST_P(CopyAttributes, NoItemGainsAnAclItsOriginalHasNot) {
    const bool otherFs = GetParam();
    TempDir src, sameFs;
    Tmpfs tmpfs{"64m", true};
    if (otherFs && !tmpfs.skipReason().empty()) GTEST_SKIP() << tmpfs.skipReason();
    const std::string shared = (otherFs ? tmpfs.path() : sameFs.path()) + "/shared";
    fs::create_directory(shared);
    Shell("setfacl -d -m u:4321:rwx '" + shared + "'");
    fs::create_directory(shared + "/copies"); // both hand the ACL down too
    fs::create_directory(shared + "/moved");
    WriteFile(src / "plain", "x");
    ::chmod((src / "plain").c_str(), 0640);
    fs::create_directories(src / "tree/sub/deeper");
    fs::create_directory(src / "tree/handsdown");
    WriteFile(src / "tree/a", "a");
    WriteFile(src / "tree/sub/b", "b");
    WriteFile(src / "tree/sub/deeper/c", "c");
    WriteFile(src / "tree/sub/own", "own");
    ::mkfifo((src / "tree/sub/fifo").c_str(), 0600);
    ::chmod((src / "tree/sub/deeper").c_str(), 0700);
    Shell("setfacl -m u:777:r '" + (src / "tree/sub/own") + "'");
    Shell("setfacl -d -m u:778:rx '" + (src / "tree/handsdown") + "'");
    const Snapshot plain = Snap(src / "plain"), tree = Snap(src / "tree");
    ASSERT_NE(tree.at("/sub/own").find("system.posix_acl_access="), std::string::npos);

    for (const char *name : {"plain", "tree"}) {
        const FolderItemPtr item = FolderItem::FromPath(src / name);
        ASSERT_TRUE(item->CopyFileTo(*FolderItem::FromPath(shared + "/copies"))) << item->LastErrorMessage();
        ASSERT_TRUE(item->MoveFileTo(*FolderItem::FromPath(shared + "/moved"))) << item->LastErrorMessage();
    }
    for (const char *to : {"/copies", "/moved"}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(Snap(shared + to + "/plain"), plain);
        EXPECT_EQ(Snap(shared + to + "/tree"), tree);
        // What the user's own tools show: the user the destination names
        // appears nowhere in the copy.
        EXPECT_NE(std::system(("getfacl -Rp '" + shared + to + "/plain' '" + shared + to +
                               "/tree' 2>/dev/null | grep -q 4321")
                                  .c_str()),
                  0);
    }
    EXPECT_FALSE(Present(src / "tree"));
}

INSTANTIATE_TEST_SUITE_P(Destinations, CopyAttributes, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "OtherFileSystem" : "SameFileSystem"; });

// A destination that refuses an attribute: the copy stands and says what it
// lacks; the move keeps its original whole and leaves nothing at the
// destination. A security label the destination gives items itself is no
// loss. In both languages.
class RefusedAttributes : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { SetLabelLanguageForTesting(GetParam()); }
    void TearDown() override {
        fsfault::ClearAll();
        SetLabelLanguageForTesting("");
    }
    static bool Japanese() { return std::string(GetParam()) == "ja"; }
};

void ExpectNothingLeft(const std::string &folder) {
    for (const auto &e : fs::directory_iterator(folder)) ADD_FAILURE() << "left behind: " << e.path();
}

TEST_P(RefusedAttributes, SaidByTheSeam) {
    TempDir src;
    Tmpfs tmpfs{"64m", true};
    if (!tmpfs.skipReason().empty()) GTEST_SKIP() << tmpfs.skipReason();
    MakeRichTree(src / "tree");
    const Snapshot before = Snap(src / "tree");
    fs::create_directory(tmpfs / "copies");
    fs::create_directory(tmpfs / "moved");
    const fsfault::Scoped refuse(fsfault::Op::SetXattr, EOPNOTSUPP, 0, -1, "user.note");

    const FolderItemPtr tree = FolderItem::FromPath(src / "tree");
    EXPECT_FALSE(tree->CopyFileTo(*FolderItem::FromPath(tmpfs / "copies")));
    EXPECT_EQ(tree->LastErrorCode(), kFileAttributesLost);
    const std::string said = tree->LastErrorMessage();
    EXPECT_NE(said.find("user.note"), std::string::npos) << said;
    EXPECT_NE(said.find(src / "tree/sub/note.txt"), std::string::npos) << said;
    EXPECT_NE(said.find(Japanese() ? "複製しましたが" : "was copied to"), std::string::npos) << said;
    EXPECT_NE(said.find(Japanese() ? "このファイルシステムではできない操作です" : "not supported"),
              std::string::npos)
        << said;
    // The copy stands, all but the refused attribute.
    Snapshot expected = before;
    const std::string note = expected.at("/sub/note.txt");
    const std::size_t at = note.find(" user.note=kept");
    ASSERT_NE(at, std::string::npos);
    expected["/sub/note.txt"] = note.substr(0, at) + note.substr(at + std::strlen(" user.note=kept"));
    EXPECT_EQ(Snap(tmpfs / "copies/tree"), expected);

    EXPECT_FALSE(tree->MoveFileTo(*FolderItem::FromPath(tmpfs / "moved")));
    const std::string moveSaid = tree->LastErrorMessage();
    EXPECT_NE(moveSaid.find("user.note"), std::string::npos) << moveSaid;
    EXPECT_NE(moveSaid.find(Japanese() ? "元の項目を残し" : "the original is kept"), std::string::npos)
        << moveSaid;
    EXPECT_EQ(tree->AbsolutePath(), src / "tree");
    EXPECT_EQ(Snap(src / "tree"), before);
    ExpectNothingLeft(tmpfs / "moved");

    // A label the destination sets on its own is not missed.
    fsfault::ClearAll();
    WriteFile(src / "labelled", "x");
    ASSERT_EQ(::setxattr((src / "labelled").c_str(), "security.vtlabel", "a", 1, 0), 0);
    const fsfault::Scoped refuseLabel(fsfault::Op::SetXattr, EOPNOTSUPP, 0, -1, "security.vtlabel");
    const FolderItemPtr labelled = FolderItem::FromPath(src / "labelled");
    EXPECT_TRUE(labelled->MoveFileTo(*FolderItem::FromPath(tmpfs / "moved"))) << labelled->LastErrorMessage();
}

// The same on a real disk that keeps no attributes of any kind.
TEST_P(RefusedAttributes, SaidByADiskWithoutAttributes) {
    testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    disk.Set("no-xattr");
    TempDir src;
    WriteFile(src / "tool", "bytes");
    Shell("setcap cap_net_raw+ep '" + (src / "tool") + "'");
    WriteFile(src / "bare", "no attributes at all");
    fs::create_directory(disk.root() + "/in");
    const FolderItemPtr in = FolderItem::FromPath(disk.root() + "/in");

    const FolderItemPtr tool = FolderItem::FromPath(src / "tool");
    EXPECT_FALSE(tool->CopyFileTo(*in));
    EXPECT_EQ(tool->LastErrorCode(), kFileAttributesLost);
    EXPECT_NE(tool->LastErrorMessage().find("security.capability"), std::string::npos)
        << tool->LastErrorMessage();
    EXPECT_EQ(ReadFile(disk.root() + "/in/tool"), "bytes");
    fs::remove(disk.root() + "/in/tool");

    EXPECT_FALSE(tool->MoveFileTo(*in));
    EXPECT_NE(tool->LastErrorMessage().find(Japanese() ? "元の項目を残し" : "the original is kept"),
              std::string::npos)
        << tool->LastErrorMessage();
    EXPECT_EQ(ReadFile(src / "tool"), "bytes");
    EXPECT_NE(Xattrs(src / "tool").count("security.capability"), 0u);
    ExpectNothingLeft(disk.backing() + "/in");

    // A file with nothing to carry moves as ever.
    const FolderItemPtr bare = FolderItem::FromPath(src / "bare");
    EXPECT_TRUE(bare->MoveFileTo(*in)) << bare->LastErrorMessage();
    EXPECT_FALSE(Present(src / "bare"));
}

INSTANTIATE_TEST_SUITE_P(Languages, RefusedAttributes, ::testing::Values("en", "ja"));

// A sparse file far larger than the disk it goes to, holding little data:
// its holes stay holes, so it fits, keeps its length and reads back the
// same. Also when the kernel's copy is refused and the bytes go by reading
// and writing.
TEST(SparseFiles, KeepTheirHolesOnASmallDisk) {
    constexpr off_t kGiB = off_t{1} << 30;
    struct Case {
        const char *name;
        bool move;
        bool kernelRefused;
    };
    for (const Case c : {Case{"copy", false, false}, Case{"copy, read and written", false, true},
                         Case{"move", true, false}}) {
        SCOPED_TRACE(c.name);
        TempDir src;
        Tmpfs small("256m", true);
        if (!small.skipReason().empty()) GTEST_SKIP() << small.skipReason();
        const std::string path = src / "sparse.img";
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            const std::string data(1 << 20, 'd');
            ASSERT_EQ(::pwrite(fd, data.data(), data.size(), kGiB), static_cast<ssize_t>(data.size()));
            ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
            ASSERT_EQ(::ftruncate(fd, 3 * kGiB), 0);
            ::close(fd);
        }
        const std::unique_ptr<fsfault::Scoped> refused =
            c.kernelRefused ? std::make_unique<fsfault::Scoped>(fsfault::Op::CopyRange, EXDEV) : nullptr;
        const FolderItemPtr item = FolderItem::FromPath(path);
        const FolderItemPtr to = FolderItem::FromPath(small.path());
        ASSERT_TRUE(c.move ? item->MoveFileTo(*to) : item->CopyFileTo(*to)) << item->LastErrorMessage();
        struct stat st {};
        ASSERT_EQ(::stat((small / "sparse.img").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 3 * kGiB);
        EXPECT_LT(st.st_blocks * 512, 16 << 20);
        const int fd = ::open((small / "sparse.img").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char buf[4] = {};
        EXPECT_EQ(::pread(fd, buf, 4, 0), 4);
        EXPECT_EQ(std::string(buf, 4), "head");
        EXPECT_EQ(::pread(fd, buf, 4, kGiB + (1 << 20) - 4), 4);
        EXPECT_EQ(std::string(buf, 4), "dddd");
        EXPECT_EQ(::pread(fd, buf, 4, 2 * kGiB), 4);
        EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
        ::close(fd);
        EXPECT_EQ(Present(path), !c.move);
    }
}

// ---- A stop request inside one folder tree ---------------------------------------

// Counts the files the file layer creates and removes (the seam's call hook
// only looks; no call fails).
std::atomic<int> g_creates{0}, g_unlinks{0};
void CountCalls(fsfault::Op op, std::string_view) {
    if (op == fsfault::Op::Create) g_creates.fetch_add(1);
    if (op == fsfault::Op::Unlink) g_unlinks.fetch_add(1);
}

// Sets `stop` from a thread of its own once `counter` reaches `after`.
class StopAfter {
public:
    StopAfter(std::atomic<bool> &stop, std::atomic<int> &counter, int after)
        : thread_([&stop, &counter, after, this] {
              while (!done_.load() && counter.load() < after) std::this_thread::sleep_for(100us);
              stop.store(true);
          }) {}
    ~StopAfter() {
        done_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class StopInsideAFolder : public ::testing::Test {
protected:
    static constexpr int kFiles = 20000;
    void SetUp() override {
        SetLabelLanguageForTesting("en");
        g_creates = 0;
        g_unlinks = 0;
        fs::create_directory(src / "big");
        for (int i = 0; i < kFiles; ++i) WriteFile(src / ("big/f" + std::to_string(i)), "x");
        fsfault::SetCallHook(CountCalls);
    }
    void TearDown() override {
        fsfault::SetCallHook(nullptr);
        fsfault::ClearAll();
        SetLabelLanguageForTesting("");
    }
    int SourceFiles() const {
        int n = 0;
        for ([[maybe_unused]] const auto &e : fs::directory_iterator(src / "big")) ++n;
        return n;
    }
    TempDir src;
};

TEST_F(StopInsideAFolder, ACopyEndsPartWayAndLeavesNothing) {
    for (const bool otherFs : {false, true}) {
        SCOPED_TRACE(otherFs ? "onto another file system" : "on the same file system");
        TempDir sameFs;
        Tmpfs tmpfs{"64m", true};
        if (otherFs && !tmpfs.skipReason().empty()) GTEST_SKIP() << tmpfs.skipReason();
        const std::string dest = otherFs ? tmpfs.path() : sameFs.path();
        g_creates = 0;
        std::atomic<bool> stop{false};
        const FolderItemPtr big = FolderItem::FromPath(src / "big");
        bool copied = true;
        {
            const StopAfter stopper(stop, g_creates, 500);
            copied = big->CopyFileTo(*FolderItem::FromPath(dest), &stop);
        }
        EXPECT_FALSE(copied);
        EXPECT_EQ(big->LastErrorCode(), kFileCancelled);
        EXPECT_NE(big->LastErrorMessage().find("not copied"), std::string::npos) << big->LastErrorMessage();
        EXPECT_LT(g_creates.load(), kFiles); // it stopped part-way
        ExpectNothingLeft(dest);
        EXPECT_EQ(SourceFiles(), kFiles);
    }
}

TEST_F(StopInsideAFolder, AMoveToAnotherFileSystemEndsPartWayAndKeepsTheOriginal) {
    Tmpfs tmpfs{"64m", true};
    if (!tmpfs.skipReason().empty()) GTEST_SKIP() << tmpfs.skipReason();
    std::atomic<bool> stop{false};
    const FolderItemPtr big = FolderItem::FromPath(src / "big");
    bool moved = true;
    {
        const StopAfter stopper(stop, g_creates, 500);
        moved = big->MoveFileTo(*FolderItem::FromPath(tmpfs.path()), &stop);
    }
    EXPECT_FALSE(moved);
    EXPECT_EQ(big->LastErrorCode(), kFileCancelled);
    EXPECT_NE(big->LastErrorMessage().find("not moved"), std::string::npos) << big->LastErrorMessage();
    EXPECT_LT(g_creates.load(), kFiles);
    ExpectNothingLeft(tmpfs.path());
    EXPECT_EQ(SourceFiles(), kFiles);
    EXPECT_EQ(big->AbsolutePath(), src / "big");
}

TEST_F(StopInsideAFolder, ADeleteEndsPartWayAndTellsHowMuchWent) {
    std::atomic<bool> stop{false};
    const FolderItemPtr big = FolderItem::FromPath(src / "big");
    bool deleted = true;
    {
        const StopAfter stopper(stop, g_unlinks, 500);
        deleted = big->Delete(true, &stop);
    }
    EXPECT_FALSE(deleted);
    EXPECT_EQ(big->LastErrorCode(), kFileCancelled);
    const int left = SourceFiles();
    EXPECT_GT(left, 0);
    EXPECT_LT(left, kFiles - 499);
    // The count told is the count gone from the disk.
    EXPECT_NE(big->LastErrorMessage().find("cancelled: " + std::to_string(kFiles - left) + " items inside"),
              std::string::npos)
        << big->LastErrorMessage() << " (" << left << " left)";
}

} // namespace
} // namespace vt

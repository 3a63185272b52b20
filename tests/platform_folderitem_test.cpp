// Folder items: listings, names, renames, deletes, copies and moves, checked
// against the rules that keep users' files safe: nothing is ever replaced,
// links are never followed, and a failed move leaves the original in place.
#include "platform/binarystream.h"
#include "platform/folderitem.h"
#include "platform/fsfault.h"
#include "platform/thread.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fs.h>
#include <mutex>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {
namespace {

namespace fs = std::filesystem;

using vt::testing::TempDir;

// Creates or truncates the file and writes the bytes exactly, embedded NULs included; a failure to
// open or write is not reported, so a later check on the contents is what would catch it.
void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the whole file as raw bytes; a missing or unreadable file comes back as an empty string
// rather than an error.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat so a symbolic link counts as present by itself, even when its target is missing, and
// the link is never followed.
bool Present(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Unlike Present this follows links; a path that cannot be stat'ed yields 0, so two failing paths
// compare as the same device.
dev_t DeviceOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Records a non-fatal failure naming the path when FromPath refuses it, but still hands back the
// empty result.
FolderItemPtr Item(const std::string &path) {
    auto item = FolderItem::FromPath(path);
    EXPECT_TRUE(item) << path;
    return item;
}

// Sets or clears the immutable attribute; false where that is not allowed.
bool SetImmutable(const std::string &path, bool on) {
    // O_NONBLOCK keeps the open from waiting when the path is a special file; the descriptor is
    // closed on every path out below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Only the immutable bit is changed; every other flag read back at 67 is written back as
        // it was.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Receives what would be handed to the desktop's default application.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The last URL the handler received; it stays an empty QUrl if nothing was launched.
    QUrl got;
public slots:
    // Its name must match the slot name passed to setUrlHandler, which calls it with the URL
    // instead of starting an application.
    void open(const QUrl &url) { got = url; }
};

// Each test gets a fresh temporary folder, and TearDown disarms every fault so one armed in a test
// cannot reach the next.
class FolderItemTest : public ::testing::Test {
protected:
    void TearDown() override { fsfault::ClearAll(); }
    TempDir tmp_;
};

// ValidateNewName returns something truthy for a refused name, so the bad list expects true; the
// message prints the size because these names may not print, and the NUL name is built with an
// explicit length of 3.
TEST(NameValidation, RefusesWhatCannotBeAName) {
    const std::string bad[] = {"", ".", "..", "a/b", "/", std::string("a\0b", 3), std::string(256, 'n')};
    for (const std::string &name : bad) EXPECT_TRUE(ValidateNewName(name)) << name.size();
    // 255 bytes passes while 256 is refused above, which puts the limit in bytes; newlines,
    // quotes, a leading dash and bytes that are not valid UTF-8 are all accepted.
    const std::string good[] = {"a",           "...",       ".hidden",  "-rf",      " lead and trail ",
                                "line\nbreak", "quote\"'`", "\xff\xfe", "名前.txt", std::string(255, 'n')};
    for (const std::string &name : good) EXPECT_FALSE(ValidateNewName(name)) << name;
}

TEST(FromPath, NormalisesOrRefuses) {
    // An empty expectation means FromPath must refuse: relative paths, the empty path, "." or ".."
    // components and an embedded NUL; repeated and trailing slashes are collapsed.
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/"}, {"/a//b/", "/a/b"}, {"//x", "/x"},  {"/a b/-c", "/a b/-c"},        {"relative/x", ""},
        {"", ""},   {"/a/../b", ""},    {"/a/./b", ""}, {std::string("/a\0b", 4), ""},
    };
    for (const auto &[in, want] : cases) {
        auto item = FolderItem::FromPath(in);
        if (want.empty()) {
            EXPECT_FALSE(item) << in;
        } else {
            ASSERT_TRUE(item) << in;
            EXPECT_EQ(item->AbsolutePath(), want);
        }
    }
    // The root is its own name and has no parent, and a top-level item's parent is the root
    // itself.
    auto root = FolderItem::FromPath("/");
    EXPECT_EQ(root->Name(), "/");
    EXPECT_FALSE(root->Parent());
    EXPECT_EQ(FolderItem::FromPath("/a/b")->Parent()->AbsolutePath(), "/a");
    EXPECT_EQ(FolderItem::FromPath("/a")->Parent()->AbsolutePath(), "/");
}

TEST_F(FolderItemTest, ChildrenAreSortedCaseFoldedWithByteTieBreak) {
    ASSERT_TRUE(tmp_.ok());
    // Thirteen entries in all: eleven files, one folder and one link that points back at the
    // folder being listed, so a listing that followed links would loop.
    for (const char *name : {"b", "a", "A", "C", "\xc3\xa9", "\xc3\x89", "z", "\xff", ".hidden", "10", "1"})
        WriteFile(tmp_ / name, "x");
    ASSERT_EQ(::mkdir((tmp_ / "B dir").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(tmp_.path().c_str(), (tmp_ / "link").c_str()), 0);

    auto dir = Item(tmp_.path());
    // Case-folded order with bytes breaking ties: "A" (0x41) comes before "a" (0x61), "1" before
    // "10" and "b" before "B dir" by length, ".hidden" first because '.' (0x2E) sorts below '1'
    // (0x31), and the two-byte names order by their second byte, 0x89 before 0xa9.
    const std::vector<std::string> want = {".hidden", "1",    "10", "A",        "a",        "b",   "B dir",
                                           "C",       "link", "z",  "\xc3\x89", "\xc3\xa9", "\xff"};
    ASSERT_EQ(dir->Count(), static_cast<int>(want.size()));
    // Children are numbered from 1; index 0 and Count()+1 both give an empty result.
    for (int i = 1; i <= dir->Count(); ++i)
        EXPECT_EQ(dir->Child(i)->Name(), want[static_cast<std::size_t>(i - 1)]);
    EXPECT_FALSE(dir->Child(0));
    EXPECT_FALSE(dir->Child(dir->Count() + 1));

    // Index 7 is "B dir" and index 9 is "link" in the expected order.
    auto folder = dir->Child(7);
    EXPECT_TRUE(folder->IsFolder());
    EXPECT_FALSE(folder->IsAlias());
    auto alias = dir->Child(9);
    EXPECT_TRUE(alias->IsAlias());
    EXPECT_FALSE(alias->IsFolder()) << "an alias to a folder is not a folder";
    EXPECT_EQ(alias->Count(), 0) << "an alias is never entered";
    // Child 1 is ".hidden" and is not visible; child 2, "1", is.
    EXPECT_FALSE(dir->Child(1)->Visible());
    EXPECT_TRUE(dir->Child(2)->Visible());

    // The listing is taken once per visit.
    WriteFile(tmp_ / "new", "x");
    // The new file does not show until Refresh, because Count answers from the listing already
    // taken.
    EXPECT_EQ(dir->Count(), static_cast<int>(want.size()));
    dir->Refresh();
    EXPECT_EQ(dir->Count(), static_cast<int>(want.size()) + 1);
    // A fresh item for the empty folder counts 0.
    EXPECT_EQ(Item(tmp_ / "B dir")->Count(), 0);
}

TEST_F(FolderItemTest, FifoIsListedButNeverRead) {
    // A FIFO with no writer would block a reader, so the item must report it as neither folder,
    // alias nor regular file and refuse both the sample and the open with kFileRefused.
    ASSERT_EQ(::mkfifo((tmp_ / "pipe").c_str(), 0600), 0);
    auto dir = Item(tmp_.path());
    ASSERT_EQ(dir->Count(), 1);
    auto pipe = dir->Child(1);
    EXPECT_TRUE(pipe->Exists());
    EXPECT_FALSE(pipe->IsFolder());
    EXPECT_FALSE(pipe->IsAlias());
    EXPECT_FALSE(pipe->IsRegularFile());
    EXPECT_FALSE(pipe->HeadSample());
    EXPECT_FALSE(pipe->OpenAsBinaryFile(false));
    EXPECT_EQ(pipe->LastErrorCode(), kFileRefused);
}

TEST_F(FolderItemTest, AwkwardNamesRoundTrip) {
    const std::string names[] = {"with space",      "quote\"'", "new\nline",          "-rf",
                                 "\xff\xfeinvalid", "名前",     std::string(255, 'x')};
    // Each name gets distinct content so a mixed-up file would show, and the length and head
    // sample are checked against it.
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const std::string &name = names[i];
        const std::string content = "content " + std::to_string(i);
        WriteFile(tmp_ / name, content);
        auto item = Item(tmp_ / name);
        ASSERT_TRUE(item->Exists()) << name;
        EXPECT_EQ(item->Name(), name);
        EXPECT_EQ(item->Length(), content.size());
        EXPECT_EQ(item->HeadSample().value_or(""), content);
        // A 255-byte name cannot take a " 2" suffix without passing the limit, so it is renamed to
        // another 255-byte name instead.
        const std::string other = name.size() == 255 ? std::string(255, 'y') : name + " 2";
        // After a successful rename the item's own path follows the file, and the old name is
        // gone.
        ASSERT_TRUE(item->Rename(other)) << item->LastErrorMessage();
        EXPECT_EQ(item->AbsolutePath(), tmp_ / other);
        EXPECT_EQ(ReadFile(tmp_ / other), content);
        EXPECT_FALSE(Present(tmp_ / name));
    }
}

TEST_F(FolderItemTest, RenameNeverReplaces) {
    WriteFile(tmp_ / "a", "A");
    WriteFile(tmp_ / "b", "B");
    auto a = Item(tmp_ / "a");
    // Taken before the renames so that 210 can show that the object still refers to the same file
    // under its new name.
    const auto id = a->Identity();
    EXPECT_FALSE(a->Rename("b"));
    EXPECT_EQ(a->LastErrorCode(), kFileExists);
    EXPECT_EQ(ReadFile(tmp_ / "a"), "A");
    EXPECT_EQ(ReadFile(tmp_ / "b"), "B");

    // A folder, a dangling alias and a bad name are refused alike.
    ASSERT_EQ(::mkdir((tmp_ / "dir").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/nonexistent", (tmp_ / "dangling").c_str()), 0);
    // A folder and a dangling link are existing entries too; a check that followed the link would
    // find nothing there, yet the rename must still refuse.
    EXPECT_FALSE(a->Rename("dir"));
    EXPECT_FALSE(a->Rename("dangling"));
    EXPECT_FALSE(a->Rename("x/y"));
    // Only the last refusal's code is checked: "x/y" is a bad name.
    EXPECT_EQ(a->LastErrorCode(), kFileBadName);
    EXPECT_EQ(a->AbsolutePath(), tmp_ / "a");

    EXPECT_TRUE(a->Rename("a")) << "the same name is no change";
    // The names differ only in case, which is a distinct name on this file system, and the rename
    // succeeds.
    ASSERT_TRUE(a->Rename("A"));
    EXPECT_EQ(a->Name(), "A");
    EXPECT_EQ(a->Identity(), id) << "the object follows its item";
    // A success resets the error code left by the earlier failures.
    EXPECT_EQ(a->LastErrorCode(), kFileOk);

    // Every rename now fails with EACCES, which maps to kFileAccessDenied and leaves the item's
    // path where it was.
    fsfault::Scoped fault(fsfault::Op::Rename, EACCES);
    EXPECT_FALSE(a->Rename("c"));
    EXPECT_EQ(a->LastErrorCode(), kFileAccessDenied);
    EXPECT_EQ(a->AbsolutePath(), tmp_ / "A");
}

// An item held to what it was: every change reaches it without following a
// link on its path and checks it is still that item, in the folder it then
// acts in; otherwise nothing changes and the reason says why.
TEST_F(FolderItemTest, AnExpectedItemIsReachedWithoutLinksOrNotAtAll) {
    enum class Op { Rename, Delete, Copy, Move };
    // Four operations times three changes makes twelve cases, each in its own temporary folder so
    // no case sees another's leftovers.
    for (const Op op : {Op::Rename, Op::Delete, Op::Copy, Op::Move})
        for (const int change : {0, 1, 2}) { // a link on the way, another item, none
            SCOPED_TRACE(::testing::Message() << static_cast<int>(op) << "/" << change);
            TempDir t;
            ASSERT_EQ(::mkdir((t / "d").c_str(), 0700), 0);
            ASSERT_EQ(::mkdir((t / "other").c_str(), 0700), 0);
            ASSERT_EQ(::mkdir((t / "dest").c_str(), 0700), 0);
            WriteFile(t / "d/f", "listed");
            // other/f is a hard link to d/f, so case 0 reaches the very file that was stamped,
            // only through a link; identity alone would pass, so only the refusal to cross links
            // rejects it, giving kFileRefused.
            ASSERT_EQ(::link((t / "d/f").c_str(), (t / "other/f").c_str()), 0); // the very same file
            auto item = Item(t / "d/f");
            // The stamp is taken before any change, and ExpectItem holds each later operation to
            // it.
            const auto stamp = item->Stamp();
            ASSERT_TRUE(stamp);
            item->ExpectItem(*stamp);
            if (change == 0) {
                ASSERT_EQ(::rename((t / "d").c_str(), (t / "d-old").c_str()), 0);
                ASSERT_EQ(::symlink((t / "other").c_str(), (t / "d").c_str()), 0);
            } else if (change == 1) {
                // Case 1 puts a different file under the same name, which fails the identity check
                // with kFileChanged; case 2 changes nothing and every operation must succeed.
                ASSERT_EQ(::unlink((t / "d/f").c_str()), 0);
                WriteFile(t / "d/f", "new");
            }
            bool ok = false;
            switch (op) {
            case Op::Rename: ok = item->Rename("g"); break;
            case Op::Delete: ok = item->Delete(); break;
            case Op::Copy: ok = item->CopyFileTo(*Item(t / "dest")); break;
            case Op::Move: ok = item->MoveFileTo(*Item(t / "dest")); break;
            }
            if (change == 2) {
                EXPECT_TRUE(ok) << item->LastErrorMessage();
                continue;
            }
            EXPECT_FALSE(ok);
            EXPECT_EQ(item->LastErrorCode(), change == 0 ? kFileRefused : kFileChanged)
                << item->LastErrorMessage();
            EXPECT_EQ(ReadFile(t / "other/f"), "listed");
            // In case 0, d is now a link to other, so d/f reads back the untouched original.
            EXPECT_EQ(ReadFile(t / "d/f"), change == 0 ? "listed" : "new");
            EXPECT_FALSE(Present(t / "other/g") || Present(t / "d/g") || Present(t / "dest/f"));
        }
}

TEST_F(FolderItemTest, RenameWithoutNoReplaceSupportStillNeverReplaces) {
    // Some file systems answer RENAME_NOREPLACE with EINVAL; the fallback
    // through a hard link must keep the same guarantee.
    WriteFile(tmp_ / "a", "A");
    WriteFile(tmp_ / "b", "B");
    auto a = Item(tmp_ / "a");
    {
        // Rename is made to answer EINVAL, so the hard-link route has to carry the work, and it
        // must still refuse an existing "b" with kFileExists.
        fsfault::Scoped fault(fsfault::Op::Rename, EINVAL, 0, 1);
        EXPECT_FALSE(a->Rename("b"));
        EXPECT_EQ(a->LastErrorCode(), kFileExists);
    }
    EXPECT_EQ(ReadFile(tmp_ / "a"), "A");
    EXPECT_EQ(ReadFile(tmp_ / "b"), "B");
    {
        fsfault::Scoped fault(fsfault::Op::Rename, EINVAL, 0, 1);
        // The same fallback succeeds for a free name and leaves no "a" behind.
        ASSERT_TRUE(a->Rename("c")) << a->LastErrorMessage();
    }
    EXPECT_EQ(ReadFile(tmp_ / "c"), "A");
    EXPECT_FALSE(Present(tmp_ / "a"));
}

TEST_F(FolderItemTest, DeleteRemovesLinksNotTheirTargets) {
    TempDir outside;
    WriteFile(outside / "keep", "precious");
    const std::string tree = tmp_ / "tree";
    fs::create_directories(tree + "/sub/deeper");
    WriteFile(tree + "/f", "1");
    WriteFile(tree + "/sub/deeper/g", "2");
    // The tree holds a link to a folder outside it and a FIFO; the recursive delete must remove
    // the link itself, never walk into or empty its target, and must not block on the FIFO.
    ASSERT_EQ(::symlink(outside.path().c_str(), (tree + "/sub/to-outside").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "keep").c_str(), (tmp_ / "file-link").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree + "/pipe").c_str(), 0600), 0);

    auto link = Item(tmp_ / "file-link");
    // Deleting a link to a file removes only the link; "keep" is still checked at 304.
    EXPECT_TRUE(link->Delete());
    EXPECT_FALSE(Present(tmp_ / "file-link"));

    auto item = Item(tree);
    ASSERT_TRUE(item->Delete()) << item->LastErrorMessage();
    EXPECT_FALSE(Present(tree));
    EXPECT_FALSE(item->Exists());
    EXPECT_EQ(ReadFile(outside / "keep"), "precious");

    // A second delete of the same item fails with kFileNotFound rather than succeeding quietly.
    EXPECT_FALSE(item->Delete());
    EXPECT_EQ(item->LastErrorCode(), kFileNotFound);
}

TEST_F(FolderItemTest, DeleteRefusesRootAndMountPoints) {
    // Even with the unlock argument, which 348 shows unlocks locked items, the root and a mount
    // point are refused with kFileRefused.
    for (const char *path : {"/", "/proc"}) {
        auto item = Item(path);
        EXPECT_FALSE(item->Delete(true)) << path;
        EXPECT_EQ(item->LastErrorCode(), kFileRefused) << path;
    }
    EXPECT_TRUE(Present("/proc/self"));
}

TEST_F(FolderItemTest, DeleteGoesOnPastAFailureAndReportsIt) {
    const std::string tree = tmp_ / "tree";
    fs::create_directories(tree);
    for (const char *n : {"a", "stuck", "z"}) WriteFile(tree + "/" + n, n);
    // Armed for every unlink of "stuck" with EACCES; the delete must go on to remove "a" and "z"
    // and then report the failure, naming the entry in the message.
    fsfault::Scoped fault(fsfault::Op::Unlink, EACCES, 0, -1, "stuck");
    auto item = Item(tree);
    EXPECT_FALSE(item->Delete());
    EXPECT_EQ(item->LastErrorCode(), kFileAccessDenied);
    EXPECT_NE(item->LastErrorMessage().find("stuck"), std::string::npos);
    EXPECT_TRUE(Present(tree + "/stuck"));
    EXPECT_FALSE(Present(tree + "/a"));
    EXPECT_FALSE(Present(tree + "/z"));
}

TEST_F(FolderItemTest, LockedItemsAreUnlockedOnlyWhenAsked) {
    const std::string tree = tmp_ / "tree";
    fs::create_directories(tree);
    WriteFile(tree + "/locked", "L");
    // Setting the immutable bit needs privilege, so the test is skipped where SetImmutable fails.
    if (!SetImmutable(tree + "/locked", true)) GTEST_SKIP() << "immutable attribute not available here";
    auto file = Item(tree + "/locked");
    EXPECT_TRUE(file->Locked());
    auto folder = Item(tree);
    // Without the unlock argument the folder cannot be removed while it holds a locked file, and
    // the file stays.
    EXPECT_FALSE(folder->Delete());
    EXPECT_TRUE(Present(tree + "/locked"));
    {
        // A failing flag change leaves the file locked and Unlock reports the failure.
        fsfault::Scoped fault(fsfault::Op::SetFlags, EPERM);
        EXPECT_FALSE(file->Unlock());
        EXPECT_TRUE(file->Locked());
    }
    EXPECT_TRUE(folder->Delete(true)) << folder->LastErrorMessage();
    EXPECT_FALSE(Present(tree));
}

TEST_F(FolderItemTest, CopyNeverReplacesAndCopiesTrees) {
    const std::string src = tmp_ / "src";
    fs::create_directories(src + "/sub");
    // The NUL is inside the 10 bytes, and the second file is 3 << 20 = 3,145,728 bytes, so the
    // copy must be byte-exact at a size well past a small buffer.
    WriteFile(src + "/a", std::string("bytes\0here", 10));
    WriteFile(src + "/sub/b", std::string(3 << 20, 'q'));
    ASSERT_EQ(::symlink("../a", (src + "/sub/rel-link").c_str()), 0);
    const std::string dst = tmp_ / "dst";
    fs::create_directories(dst);

    auto item = Item(src);
    auto dest = Item(dst);
    ASSERT_TRUE(item->CopyFileTo(*dest)) << item->LastErrorMessage();
    EXPECT_EQ(item->AbsolutePath(), src);
    EXPECT_EQ(ReadFile(dst + "/src/a"), std::string("bytes\0here", 10));
    EXPECT_EQ(ReadFile(dst + "/src/sub/b"), std::string(3 << 20, 'q'));
    // A relative link is copied as a link with the same text, not as the file it points at.
    EXPECT_EQ(fs::read_symlink(dst + "/src/sub/rel-link"), "../a");

    // Again: the name is taken now, and nothing of the existing copy changes.
    WriteFile(dst + "/src/a", "changed");
    EXPECT_FALSE(item->CopyFileTo(*dest));
    EXPECT_EQ(item->LastErrorCode(), kFileExists);
    EXPECT_EQ(ReadFile(dst + "/src/a"), "changed");

    auto file = Item(src + "/a");
    WriteFile(dst + "/a", "mine");
    EXPECT_FALSE(file->CopyFileTo(*dest));
    EXPECT_EQ(ReadFile(dst + "/a"), "mine");

    // Copying the folder into its own subfolder is refused with kFileRefused, and so is copying it
    // onto itself.
    EXPECT_FALSE(item->CopyFileTo(*Item(src + "/sub")));
    EXPECT_EQ(item->LastErrorCode(), kFileRefused) << "a folder is never copied into itself";
    EXPECT_FALSE(item->CopyFileTo(*item));
    EXPECT_FALSE(file->CopyFileTo(*Item(tmp_ / "missing")));
    EXPECT_EQ(file->LastErrorCode(), kFileNotFound);
}

TEST_F(FolderItemTest, FailedCopyLeavesNothingBehind) {
    const std::string src = tmp_ / "src";
    fs::create_directories(src);
    for (int i = 0; i < 4; ++i) WriteFile(src + "/f" + std::to_string(i), std::string(1000, 'a'));
    const std::string dst = tmp_ / "dst";
    fs::create_directories(dst);
    // The third copy write answers ENOSPC after two that pass, so the failure lands part way
    // through the four files; it must map to kFileDiskFull and the partial copy must be removed,
    // leaving dst empty.
    fsfault::Scoped fault(fsfault::Op::CopyWrite, ENOSPC, 2);
    auto item = Item(src);
    EXPECT_FALSE(item->CopyFileTo(*Item(dst)));
    EXPECT_EQ(item->LastErrorCode(), kFileDiskFull);
    EXPECT_TRUE(fs::is_empty(dst));
    // All four source files are still there.
    EXPECT_EQ(std::distance(fs::directory_iterator(src), fs::directory_iterator()), 4);
}

TEST_F(FolderItemTest, MoveWithinAFileSystem) {
    const std::string dst = tmp_ / "dst";
    fs::create_directories(dst);
    WriteFile(tmp_ / "a", "A");
    WriteFile(dst + "/taken", "T");
    WriteFile(tmp_ / "taken", "other");
    auto a = Item(tmp_ / "a");
    auto dest = Item(dst);
    // On success the item's path follows the file to the destination folder.
    ASSERT_TRUE(a->MoveFileTo(*dest)) << a->LastErrorMessage();
    EXPECT_EQ(a->AbsolutePath(), dst + "/a");
    EXPECT_EQ(ReadFile(dst + "/a"), "A");
    // The destination is the folder the file is already in, so the move succeeds without touching
    // it.
    EXPECT_TRUE(a->MoveFileTo(*dest)) << "already there: nothing to do";
    EXPECT_EQ(ReadFile(dst + "/a"), "A");

    auto taken = Item(tmp_ / "taken");
    // "taken" exists at the destination, so the move fails with kFileExists and neither file
    // changes.
    EXPECT_FALSE(taken->MoveFileTo(*dest));
    EXPECT_EQ(taken->LastErrorCode(), kFileExists);
    EXPECT_EQ(ReadFile(tmp_ / "taken"), "other");
    EXPECT_EQ(ReadFile(dst + "/taken"), "T");

    auto folder = Item(tmp_.path());
    // dst is inside the folder being moved, so the move is refused.
    EXPECT_FALSE(folder->MoveFileTo(*dest));
    EXPECT_EQ(folder->LastErrorCode(), kFileRefused);
}

// Moves between /tmp and /dev/shm when they are different file systems.
class CrossDeviceMove : public FolderItemTest {
protected:
    void SetUp() override {
        // other_ is constructed with the fixture, before SetUp runs; a failed stat gives device 0,
        // so a missing folder also counts as the same device and the test is skipped.
        if (!other_.ok() || DeviceOf(other_.path()) == DeviceOf(tmp_.path()))
            GTEST_SKIP() << "no second file system available";
        src_ = tmp_ / "src";
        fs::create_directories(src_ + "/sub");
        // The source mixes a small file, a 2 << 20 = 2,097,152 byte file, an absolute link and a
        // FIFO, which a cross-device move cannot rename and must copy one by one.
        WriteFile(src_ + "/a", "alpha");
        WriteFile(src_ + "/sub/b", std::string(2 << 20, 'b'));
        ASSERT_EQ(::symlink("/etc", (src_ + "/sub/link").c_str()), 0);
        ASSERT_EQ(::mkfifo((src_ + "/sub/pipe").c_str(), 0600), 0);
    }
    // The link and the FIFO are checked with lstat only, so neither is followed nor opened.
    void ExpectSourceIntact() {
        EXPECT_EQ(ReadFile(src_ + "/a"), "alpha");
        EXPECT_EQ(ReadFile(src_ + "/sub/b"), std::string(2 << 20, 'b'));
        EXPECT_TRUE(Present(src_ + "/sub/link"));
        EXPECT_TRUE(Present(src_ + "/sub/pipe"));
    }

    TempDir other_{"/dev/shm"};
    std::string src_;
};

TEST_F(CrossDeviceMove, CopiesChecksThenDeletes) {
    auto item = Item(src_);
    // Across devices the item's path follows the copy, the source is gone, the link keeps its text
    // and the FIFO is made again as a FIFO.
    ASSERT_TRUE(item->MoveFileTo(*Item(other_.path()))) << item->LastErrorMessage();
    EXPECT_EQ(item->AbsolutePath(), other_ / "src");
    EXPECT_FALSE(Present(src_));
    EXPECT_EQ(ReadFile(other_ / "src/a"), "alpha");
    EXPECT_EQ(ReadFile(other_ / "src/sub/b"), std::string(2 << 20, 'b'));
    EXPECT_EQ(fs::read_symlink(other_ / "src/sub/link"), "/etc");
    EXPECT_TRUE(fs::is_fifo(other_ / "src/sub/pipe"));
    EXPECT_TRUE(Present("/etc/passwd")) << "the link was moved, not followed";
}

TEST_F(CrossDeviceMove, FailureBeforeTheDeleteKeepsTheSource) {
    struct Case {
        fsfault::Op op;
        int err;
        int skip;
    };
    // Each case fails a different step before the source is deleted; the skip field lets that many
    // calls of the operation through first.
    const Case cases[] = {
        {fsfault::Op::CopyWrite, EIO, 1}, // half-way through the big file
        {fsfault::Op::Sync, EIO, 0},
        {fsfault::Op::Mkdir, ENOSPC, 1},
        {fsfault::Op::Access, EACCES, 0}, // the source's folder cannot be changed
    };
    for (const Case &c : cases) {
        // The fault lives only for one iteration, so each case arms just its own.
        fsfault::Scoped fault(c.op, c.err, c.skip);
        auto item = Item(src_);
        EXPECT_FALSE(item->MoveFileTo(*Item(other_.path())));
        // Any failure will do here, so the test requires only a code of at least 100.
        EXPECT_GE(item->LastErrorCode(), 100);
        EXPECT_EQ(item->AbsolutePath(), src_);
        // Neither a partial copy nor a removed source may remain after any of the cases.
        EXPECT_FALSE(Present(other_ / "src")) << "the partial copy is removed";
        ExpectSourceIntact();
    }
    // An existing name at the destination is never replaced, nor removed.
    WriteFile(other_ / "src", "mine");
    EXPECT_FALSE(Item(src_)->MoveFileTo(*Item(other_.path())));
    EXPECT_EQ(ReadFile(other_ / "src"), "mine");
    ExpectSourceIntact();
}

TEST_F(CrossDeviceMove, FailureDuringTheDeleteKeepsTheCopy) {
    // Only unlinks of "a" fail, so the copy is complete when the delete of the source stops; the
    // move reports kFileBusy, says the item was copied, and both copies exist.
    fsfault::Scoped fault(fsfault::Op::Unlink, EBUSY, 0, -1, "a");
    auto item = Item(src_);
    EXPECT_FALSE(item->MoveFileTo(*Item(other_.path())));
    EXPECT_EQ(item->LastErrorCode(), kFileBusy);
    EXPECT_NE(item->LastErrorMessage().find("was copied"), std::string::npos);
    EXPECT_EQ(ReadFile(other_ / "src/a"), "alpha");
    EXPECT_EQ(ReadFile(other_ / "src/sub/b"), std::string(2 << 20, 'b'));
    EXPECT_EQ(ReadFile(src_ + "/a"), "alpha");
}

TEST_F(FolderItemTest, AttributesAndPlaces) {
    WriteFile(tmp_ / "f", "12345");
    auto f = Item(tmp_ / "f");
    EXPECT_EQ(f->Length(), 5u);
    const auto created = f->CreationDate();
    ASSERT_TRUE(created);
    // std::chrono::abs allows five minutes either way, so a clock slightly behind the file system
    // still passes.
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *created), std::chrono::minutes(5));
    // Two separate objects for the same path report the same identity.
    EXPECT_EQ(Item(tmp_ / "f")->Identity(), f->Identity());
    EXPECT_FALSE(Item(tmp_ / "missing")->Exists());
    EXPECT_FALSE(Item(tmp_ / "missing")->CreationDate());

    auto dir = Item(tmp_.path());
    EXPECT_TRUE(dir->IsWriteable());
    {
        // While access checks fail, IsWriteable answers false and sets kFileAccessDenied.
        fsfault::Scoped fault(fsfault::Op::Access, EACCES);
        EXPECT_FALSE(dir->IsWriteable());
        EXPECT_EQ(dir->LastErrorCode(), kFileAccessDenied);
    }
    EXPECT_FALSE(Item(tmp_ / "missing")->IsWriteable());
    EXPECT_EQ(dir->Child("f")->AbsolutePath(), tmp_ / "f");
    // A child looked up by name is refused for "..", which would leave the folder.
    EXPECT_FALSE(dir->Child(".."));

    auto root = f->VolumeRoot();
    ASSERT_TRUE(root);
    // The volume root is on the same device as the file and, unless it is "/", its parent is on
    // another device, so it is the topmost folder of that file system.
    EXPECT_EQ(DeviceOf(root->AbsolutePath()), DeviceOf(tmp_.path()));
    if (root->AbsolutePath() != "/") {
        EXPECT_NE(DeviceOf(root->Parent()->AbsolutePath()), DeviceOf(tmp_.path()));
    }
    TempDir shm("/dev/shm");
    // Checked only when /dev/shm is a separate mount from /dev.
    if (shm.ok() && DeviceOf(shm.path()) != DeviceOf("/dev")) {
        EXPECT_EQ(Item(shm.path())->VolumeRoot()->AbsolutePath(), "/dev/shm");
    }
    EXPECT_TRUE(Item("/proc/self")->IsOnPseudoFileSystem());
    EXPECT_FALSE(dir->IsOnPseudoFileSystem());
}

TEST_F(FolderItemTest, CreatedAndReopenedStreams) {
    auto out = Item(tmp_ / "joined");
    auto s = out->CreateBinaryFile("All");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->Write("one"));
    // Resetting the stream closes it so the bytes are in the file before the next open.
    s.reset();
    // A second create over an existing file fails with kFileExists and does not truncate it.
    EXPECT_FALSE(out->CreateBinaryFile("All")) << "an existing file is never created over";
    EXPECT_EQ(out->LastErrorCode(), kFileExists);
    // The final contents "onetwo" show that opening with true appends after the existing bytes
    // rather than truncating.
    auto again = out->OpenAsBinaryFile(true);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->Write("two"));
    again.reset();
    EXPECT_EQ(ReadFile(tmp_ / "joined"), "onetwo");
}

TEST_F(FolderItemTest, LaunchHandsOverTheExactPath) {
    UrlCatcher catcher;
    // The file scheme is routed to the catcher's open slot, so Launch hands its URL to the test
    // instead of starting a program.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    // Space, a 0xff byte, '%', '#' and '?' all need escaping in a URL; decoding the fully encoded
    // path must give back the exact bytes.
    const std::string name = "a b\xff%#?";
    WriteFile(tmp_ / name, "x");
    auto item = Item(tmp_ / name);
    EXPECT_TRUE(item->Launch());
    // Unset before the catcher goes out of scope, so no handler is left pointing at it.
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_TRUE(catcher.got.isLocalFile());
    const QByteArray back = QByteArray::fromPercentEncoding(catcher.got.path(QUrl::FullyEncoded).toLatin1());
    EXPECT_EQ(back.toStdString(), tmp_ / name);
}

// ---- The fault seam on the fast paths -------------------------------------------

// Every call the seam saw while RecordCalls was the call hook.
std::mutex g_seenMutex;
// Shared with the call hook, which can run on a worker thread, so every access takes g_seenMutex.
std::vector<std::pair<fsfault::Op, std::string>> g_seen;

// The name is copied because the view may not outlive the call.
void RecordCall(fsfault::Op op, std::string_view name) {
    const std::lock_guard<std::mutex> lock(g_seenMutex);
    g_seen.emplace_back(op, std::string(name));
}

// The names of the calls of `op` the seam saw, and forgets them all.
std::vector<std::string> TakeSeen(fsfault::Op op) {
    // Clears the records of every operation, not just op, so each call starts from an empty
    // record.
    const std::lock_guard<std::mutex> lock(g_seenMutex);
    std::vector<std::string> names;
    for (const auto &[o, name] : g_seen)
        if (o == op) names.push_back(name);
    g_seen.clear();
    return names;
}

class RecordCalls {
public:
    // Clears anything recorded earlier before installing the hook; the destructor removes it, and
    // copies are deleted so it is removed only once.
    RecordCalls() {
        TakeSeen(fsfault::Op::Open);
        fsfault::SetCallHook(&RecordCall);
    }
    ~RecordCalls() { fsfault::SetCallHook(nullptr); }
    RecordCalls(const RecordCalls &) = delete;
    RecordCalls &operator=(const RecordCalls &) = delete;
};

// A call hook (a kill at call N) sees the folder of an expected item reached
// in one call, as users' runs reach it, and a fault armed on that call
// fails the step and leaves the file whole.
TEST_F(FolderItemTest, TheOneCallThatReachesAFolderMeetsTheSeam) {
    ASSERT_TRUE(tmp_.ok());
    fs::create_directories(tmp_ / "outer/inner");
    WriteFile(tmp_ / "outer/inner/f", "kept");
    // Built directly as a file so the test controls exactly which calls reach the file system.
    auto item = std::make_shared<FolderItem>(tmp_ / "outer/inner/f", FolderItem::Kind::File);
    const std::optional<ItemStamp> stamp = item->Stamp();
    ASSERT_TRUE(stamp);
    item->ExpectItem(*stamp);
    {
        const RecordCalls record;
        // Reaching the expected item's folder must take one open of its whole path, not one per
        // path component from the root.
        EXPECT_TRUE(item->IsExpectedItem());
        // One open of the whole path (no walk from "/", name by name).
        EXPECT_EQ(TakeSeen(fsfault::Op::Open), std::vector<std::string>{tmp_ / "outer/inner"});
    }
    {
        // The same single open, now failed with EACCES, fails the rename with kFileAccessDenied;
        // Fired confirms the fault was actually hit, and the file keeps its name and bytes.
        const fsfault::Scoped fault(fsfault::Op::Open, EACCES, 0, -1, "inner");
        EXPECT_FALSE(item->Rename("g"));
        EXPECT_GE(fsfault::Fired(fsfault::Op::Open), 1);
        EXPECT_EQ(item->LastErrorCode(), kFileAccessDenied) << item->LastErrorMessage();
    }
    EXPECT_EQ(ReadFile(tmp_ / "outer/inner/f"), "kept");
    EXPECT_FALSE(Present(tmp_ / "outer/inner/g"));
}

// A run on a worker keeps the folder it reached for the rows that follow
// while a fault or a call hook is armed, as it does for users: the folder is
// opened once, the kept one makes no call, and a fault on a row's own call
// still fails that row and loses nothing.
TEST_F(FolderItemTest, AFaultMeetsARunThatKeepsItsFolderReached) {
    ASSERT_TRUE(tmp_.ok());
    fs::create_directories(tmp_ / "d");
    std::vector<FolderItemPtr> items;
    for (const char *name : {"f1", "f2", "f3"}) {
        WriteFile(tmp_ / ("d/" + std::string(name)), name);
        items.push_back(
            std::make_shared<FolderItem>(tmp_ / ("d/" + std::string(name)), FolderItem::Kind::File));
        const std::optional<ItemStamp> stamp = items.back()->Stamp();
        ASSERT_TRUE(stamp);
        items.back()->ExpectItem(*stamp);
    }
    struct Seen {
        // renamed3 starts true and folderFaults at -1, so values the worker never wrote cannot
        // pass as expected results.
        bool onWorker = false, renamed1 = false, renamed2 = false, renamed3 = true;
        std::vector<std::string> opens1, opens2;
        int folderFaults = -1, renameFaults = 0;
        int code3 = 0;
    };
    auto seen = std::make_shared<Seen>();
    const std::string folder = tmp_ / "d";
    Thread worker;
    worker.setRunHandler([&](Thread &) {
        // Records whether the handler really ran on a worker fiber; the later checks mean nothing
        // otherwise.
        seen->onWorker = OnWorkerFiber();
        (void)OffThread(
            [&] {
                // While keep lives, the folder reached by the first rename is kept for the renames
                // after it.
                const ReachedFolderCache keep;
                const RecordCalls record;
                seen->renamed1 = items[0]->Rename("g1");
                // The first rename opens the folder once, by its whole path.
                seen->opens1 = TakeSeen(fsfault::Op::Open);
                {
                    // The folder is kept: opening it again would fail, and is
                    // not done.
                    const fsfault::Scoped fault(fsfault::Op::Open, EIO, 0, -1, folder);
                    // With the folder kept, the second rename makes no open at all: no fault fires
                    // and none is recorded, and it still succeeds.
                    seen->renamed2 = items[1]->Rename("g2");
                    seen->folderFaults = fsfault::Fired(fsfault::Op::Open);
                    seen->opens2 = TakeSeen(fsfault::Op::Open);
                }
                // Fails only the rename of "f3" with EIO, which maps to kFileIOError and leaves
                // "f3" in place.
                const fsfault::Scoped fault(fsfault::Op::Rename, EIO, 0, -1, "f3");
                seen->renamed3 = items[2]->Rename("g3");
                seen->renameFaults = fsfault::Fired(fsfault::Op::Rename);
                seen->code3 = items[2]->LastErrorCode();
            },
            {}, Patience::WhileAnswering);
    });
    worker.Run();
    // Waits, up to 30 seconds, for the worker to finish before seen is read; the assert stops the
    // test if it does not.
    ASSERT_TRUE(Scheduler::waitIdle(std::chrono::seconds(30)));
    ASSERT_TRUE(seen->onWorker);
    EXPECT_TRUE(seen->renamed1);
    EXPECT_EQ(seen->opens1, std::vector<std::string>{folder});
    EXPECT_TRUE(seen->renamed2);
    EXPECT_EQ(seen->folderFaults, 0);
    EXPECT_TRUE(seen->opens2.empty());
    EXPECT_FALSE(seen->renamed3);
    EXPECT_GE(seen->renameFaults, 1);
    EXPECT_EQ(seen->code3, kFileIOError);
    EXPECT_EQ(ReadFile(tmp_ / "d/g1"), "f1");
    EXPECT_EQ(ReadFile(tmp_ / "d/g2"), "f2");
    EXPECT_EQ(ReadFile(tmp_ / "d/f3"), "f3");
    EXPECT_FALSE(Present(tmp_ / "d/g3"));
}

// Looks through a listed folder meet the seam under the items' whole paths,
// as looks through their paths do: a fault on one item fails that look only.
TEST_F(FolderItemTest, LooksThroughAListedFolderMeetTheSeam) {
    ASSERT_TRUE(tmp_.ok());
    fs::create_directories(tmp_ / "list");
    for (const char *name : {"a", "b", "c"})
        WriteFile(tmp_ / ("list/" + std::string(name)), std::string(name) + "-bytes");
    const auto folder = std::make_shared<FolderItem>(tmp_ / "list", FolderItem::Kind::Folder);
    // The hook is installed after the look is made, yet the folder's open is recorded, so the
    // folder is opened at the first look through it.
    const ListedFolderLook look(*folder, true);
    // Faults are matched by whole paths: stat fails only for b and open only for c, so b cannot be
    // stamped and c cannot be sampled, while the other call on each still works.
    const fsfault::Scoped stat(fsfault::Op::Stat, EIO, 0, -1, tmp_ / "list/b");
    const fsfault::Scoped open(fsfault::Op::Open, EACCES, 0, -1, tmp_ / "list/c");
    const RecordCalls record;
    std::vector<bool> stamped, sampled;
    for (const char *name : {"a", "b", "c"}) {
        auto item =
            std::make_shared<FolderItem>(tmp_ / ("list/" + std::string(name)), FolderItem::Kind::File);
        sampled.push_back(item->HeadSample(4).has_value());
        stamped.push_back(item->Stamp().has_value());
    }
    EXPECT_EQ(stamped, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(sampled, (std::vector<bool>{true, true, false}));
    // The listed folder is opened once; the files are opened by their names
    // in it, seen by their paths.
    EXPECT_EQ(TakeSeen(fsfault::Op::Open),
              (std::vector<std::string>{tmp_ / "list", tmp_ / "list/a", tmp_ / "list/b", tmp_ / "list/c"}));
    // The failed open left c unchanged.
    EXPECT_EQ(ReadFile(tmp_ / "list/c"), "c-bytes");
}

} // namespace
} // namespace vt

#include "platform_folderitem_test.moc"

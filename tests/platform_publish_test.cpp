// Copies and moves are published, never written in place: a job killed at
// any moment leaves the source whole and, under the final name, nothing or
// the complete item; the hidden temporary it may leave is removed by the next
// job in that folder. The reasons a user reads are the system's own, in
// English and Japanese, taken from real failing calls.
#include "platform/folderitem.h"
#include "platform/fsfault.h"
#include "platform/localized.h"

#include "support/hangdisk.h"
#include "support/killharness.h"
#include "support/scratch.h"
#include "support/stickdisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vt::testing::DeadPid;
using vt::testing::FifoWatch;
using vt::testing::KillHarness;
using vt::testing::StartedLater;
using vt::testing::TempDir;
using vt::testing::Tmpfs;

void WriteFile(const std::string &path, const std::string &bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string &path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

bool Present(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Names(const std::string &folder) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

bool IsPart(const std::string &name) { return name.rfind(".vt-part-", 0) == 0; }

// A file's length and a digest of its bytes, read in steps (a hash of
// each step's bytes, chained: cheap enough to take after every kill).
std::string Digest(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "unreadable";
    static std::vector<char> buf(1 << 20);
    std::uint64_t h = 1469598103934665603ull, n = 0;
    for (ssize_t r; (r = ::read(fd, buf.data(), buf.size())) > 0;) {
        const std::size_t step = std::hash<std::string_view>{}({buf.data(), static_cast<std::size_t>(r)});
        h = (h ^ step) * 1099511628211ull;
        n += static_cast<std::uint64_t>(r);
    }
    ::close(fd);
    return std::to_string(n) + ":" + std::to_string(h);
}

// What a tree holds: for each item below `root` (relative path, "" for the
// root itself), its kind, permissions and contents.
using Snapshot = std::map<std::string, std::string>;

Snapshot Snap(const std::string &root) {
    Snapshot s;
    std::function<void(const std::string &, const std::string &)> walk = [&](const std::string &path,
                                                                             const std::string &rel) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;
        const std::string perms = std::to_string(st.st_mode & 07777);
        if (S_ISREG(st.st_mode)) {
            s[rel] = "F" + perms + ":" + Digest(path);
        } else if (S_ISLNK(st.st_mode)) {
            s[rel] = "L" + fs::read_symlink(path).string();
        } else if (S_ISDIR(st.st_mode)) {
            s[rel] = "D" + perms;
            for (const auto &e : fs::directory_iterator(path))
                walk(e.path().string(), rel + "/" + e.path().filename().string());
        } else {
            s[rel] = "S";
        }
    };
    walk(root, "");
    return s;
}

std::string MakeBytes(std::size_t n, unsigned seed) {
    std::string b(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<char>(x >> 16);
    }
    return b;
}

// The same bytes again are not made again.
const std::string &Bytes(std::size_t n, unsigned seed) {
    static std::map<std::pair<std::size_t, unsigned>, std::string> made;
    auto it = made.find({n, seed});
    if (it == made.end()) it = made.emplace(std::make_pair(n, seed), MakeBytes(n, seed)).first;
    return it->second;
}

// A folder tree with files of many sizes, an empty folder and a link.
void MakeTree(const std::string &root) {
    fs::create_directories(root + "/empty");
    for (int d = 0; d < 3; ++d) {
        const std::string sub = root + "/sub" + std::to_string(d);
        fs::create_directories(sub);
        for (int f = 0; f < 30; ++f)
            WriteFile(sub + "/f" + std::to_string(f),
                      Bytes(static_cast<std::size_t>(f * f * 61), d * 100 + f), f % 2 ? 0640 : 0604);
    }
    WriteFile(root + "/big", Bytes(3 << 20, 7));
    fs::create_symlink("sub0/f1", root + "/link");
    ::chmod(root.c_str(), 0751);
}

FolderItemPtr Item(const std::string &path) { return FolderItem::FromPath(path); }

// --- The reasons a user reads ----------------------------------------------------

class Reasons : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { SetLabelLanguageForTesting(GetParam()); }
    void TearDown() override {
        fsfault::ClearAll();
        SetLabelLanguageForTesting("");
    }
    bool ja() const { return std::string(GetParam()) == "ja"; }
    TempDir tmp_;
};

TEST_P(Reasons, ANameAlreadyTakenSaysSo) {
    WriteFile(tmp_ / "a", "source");
    fs::create_directories(tmp_ / "dest");
    WriteFile(tmp_ / "dest/a", "mine");
    WriteFile(tmp_ / "b", "other");
    auto a = Item(tmp_ / "a");

    EXPECT_FALSE(a->CopyFileTo(*Item(tmp_ / "dest")));
    EXPECT_EQ(a->LastErrorCode(), kFileExists);
    EXPECT_EQ(a->LastErrno(), EEXIST);
    EXPECT_EQ(a->LastErrorMessage(), ja() ? "「a」を作成できません：同じ名前の項目がすでにあります"
                                          : "cannot create \"a\": File exists");

    EXPECT_FALSE(a->MoveFileTo(*Item(tmp_ / "dest")));
    EXPECT_EQ(a->LastErrorMessage(),
              ja() ? "「" + tmp_ / "a" + "」を移動できません：同じ名前の項目がすでにあります"
                   : "cannot move \"" + tmp_ / "a" + "\": File exists");

    EXPECT_FALSE(a->Rename("b"));
    EXPECT_EQ(a->LastErrorMessage(),
              ja() ? "「" + tmp_ / "a" + "」の名前を「b」に変更できません：同じ名前の項目がすでにあります"
                   : "cannot rename \"" + tmp_ / "a" + "\" to \"b\": File exists");
    EXPECT_EQ(ReadFile(tmp_ / "dest/a"), "mine");
    EXPECT_EQ(ReadFile(tmp_ / "b"), "other");
    EXPECT_EQ(ReadFile(tmp_ / "a"), "source");
}

// A user without the right to write the destination folder: a real process
// of the unprivileged user tries.
TEST_P(Reasons, NoPermissionSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    WriteFile(tmp_ / "a", "readable", 0644);
    fs::create_directories(tmp_ / "dest");
    ASSERT_EQ(::chmod((tmp_ / "dest").c_str(), 0755), 0);
    // Copies as the unprivileged user in a process of its own: whether it
    // went through, and the errno and message it ended with.
    const auto copyAsNobody = [&](std::string &got) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            auto a = Item(tmp_ / "a");
            const bool ok = a->CopyFileTo(*Item(tmp_ / "dest"));
            const std::string text = std::to_string(a->LastErrno()) + "|" + a->LastErrorMessage();
            (void)!::write(fds[1], text.data(), text.size());
            ::_exit(ok ? 0 : 1);
        }
        ::close(fds[1]);
        char buf[512];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        int status = 0;
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    std::string got;
    EXPECT_FALSE(copyAsNobody(got));
    EXPECT_EQ(got, std::to_string(EACCES) + "|" +
                       (ja() ? "「a」を作成できません：アクセス権がありません"
                             : "cannot create \"a\": Permission denied"));
    EXPECT_TRUE(Names(tmp_ / "dest").empty());
    // Allowed, the same user's copy is linked in by way of /proc (it may
    // not link an open file by itself).
    ASSERT_EQ(::chmod((tmp_ / "dest").c_str(), 0777), 0);
    got.clear();
    EXPECT_TRUE(copyAsNobody(got)) << got;
    EXPECT_EQ(ReadFile(tmp_ / "dest/a"), "readable");
    EXPECT_EQ(Names(tmp_ / "dest"), std::vector<std::string>{"a"});
    fs::remove(tmp_ / "dest/a");

    // The same reason where the system refuses the folder the item is in.
    fsfault::Scoped fault(fsfault::Op::Access, EACCES);
    Tmpfs other("16m");
    if (!other.skipReason().empty()) return;
    auto a = Item(tmp_ / "a");
    EXPECT_FALSE(a->MoveFileTo(*Item(other.path())));
    EXPECT_EQ(a->LastErrorMessage(),
              ja() ? "「" + tmp_ / "a" +
                         "」を移動できません：そのフォルダに書き込めません：アクセス権がありません"
                   : "cannot move \"" + tmp_ / "a" + "\": its folder cannot be written: Permission denied");
    EXPECT_TRUE(Names(other.path()).empty());
}

// Another file system is met by a move as a matter of course: the item is
// copied there and removed here, and the user never reads "cross-device".
TEST_P(Reasons, AnotherFileSystemIsNoFailure) {
    Tmpfs other("64m");
    if (!other.skipReason().empty()) GTEST_SKIP() << other.skipReason();
    MakeTree(tmp_ / "tree");
    const Snapshot tree = Snap(tmp_ / "tree");
    WriteFile(tmp_ / "f", "file");
    for (const char *name : {"tree", "f"}) {
        auto item = Item(tmp_ / name);
        EXPECT_TRUE(item->MoveFileTo(*Item(other.path()))) << item->LastErrorMessage();
        EXPECT_EQ(item->LastErrno(), 0);
        EXPECT_FALSE(Present(tmp_ / name));
    }
    EXPECT_EQ(Snap(other / "tree"), tree);
    EXPECT_EQ(ReadFile(other / "f"), "file");
    EXPECT_EQ(Names(other.path()), (std::vector<std::string>{"f", "tree"}));
}

// A file system that cannot rename without replacing: files go by a link
// and an unlink (never replacing either); a folder goes by a plain rename
// once its new name is seen to be free. A name that is taken (a file, a
// folder with something in it, an empty folder) is refused, saying so, and
// what stands there is left as it is.
TEST_P(Reasons, WithoutNoReplaceRenamesFoldersAndFilesGoNeverReplacing) {
    fs::create_directories(tmp_ / "dir/inner");
    fs::create_directories(tmp_ / "dest/full/x");
    fs::create_directories(tmp_ / "dest/empty");
    fs::create_directories(tmp_ / "empty");
    fs::create_directories(tmp_ / "full/y");
    WriteFile(tmp_ / "dir/inner/x", "x");
    WriteFile(tmp_ / "f", "F");
    WriteFile(tmp_ / "taken", "T");
    WriteFile(tmp_ / "dest/file", "mine");
    const Snapshot dir = Snap(tmp_ / "dir");
    fsfault::Scoped noReplace(fsfault::Op::NoReplace, EINVAL);
    fsfault::Scoped unnamed(fsfault::Op::Unnamed, EOPNOTSUPP); // and no unnamed files either

    const std::string taken = ja() ? "同じ名前の項目がすでにあります" : "File exists";
    auto folder = Item(tmp_ / "dir");
    for (const char *name : {"taken", "full", "empty"}) {
        EXPECT_FALSE(folder->Rename(name)) << name;
        EXPECT_EQ(folder->LastErrorCode(), kFileExists) << name;
        EXPECT_EQ(folder->LastErrorMessage(),
                  (ja() ? "「" + tmp_ / "dir" + "」の名前を「" + name + "」に変更できません："
                        : "cannot rename \"" + tmp_ / "dir" + "\" to \"" + name + "\": ") +
                      taken);
    }
    // Copied onto another folder's names: each taken name stays as it was.
    fs::create_directories(tmp_ / "src");
    for (const char *name : {"file", "full", "empty"}) {
        fs::rename(tmp_ / "dir", tmp_ / (std::string("src/") + name));
        auto same = Item(tmp_ / (std::string("src/") + name));
        EXPECT_FALSE(same->CopyFileTo(*Item(tmp_ / "dest"))) << name;
        EXPECT_EQ(same->LastErrorCode(), kFileExists) << name;
        EXPECT_FALSE(same->MoveFileTo(*Item(tmp_ / "dest"))) << name;
        EXPECT_EQ(same->LastErrorCode(), kFileExists) << name;
        fs::rename(tmp_ / (std::string("src/") + name), tmp_ / "dir");
    }
    fs::remove(tmp_ / "src");
    EXPECT_EQ(ReadFile(tmp_ / "dest/file"), "mine");
    EXPECT_TRUE(fs::exists(tmp_ / "dest/full/x"));
    EXPECT_TRUE(fs::is_empty(tmp_ / "dest/empty"));
    EXPECT_EQ(Names(tmp_ / "dest"), (std::vector<std::string>{"empty", "file", "full"}));
    EXPECT_EQ(Snap(tmp_ / "dir"), dir);

    // A free name: renamed, copied (published from its hidden temporary)
    // and moved.
    folder = Item(tmp_ / "dir");
    ASSERT_TRUE(folder->Rename("renamed")) << folder->LastErrorMessage();
    EXPECT_EQ(folder->AbsolutePath(), tmp_ / "renamed");
    ASSERT_TRUE(folder->CopyFileTo(*Item(tmp_ / "dest"))) << folder->LastErrorMessage();
    EXPECT_EQ(Snap(tmp_ / "dest/renamed"), dir);
    fs::create_directories(tmp_ / "dest2");
    ASSERT_TRUE(folder->MoveFileTo(*Item(tmp_ / "dest2"))) << folder->LastErrorMessage();
    EXPECT_EQ(Snap(tmp_ / "dest2/renamed"), dir);
    EXPECT_FALSE(Present(tmp_ / "renamed"));
    EXPECT_EQ(Names(tmp_ / "dest"), (std::vector<std::string>{"empty", "file", "full", "renamed"}))
        << "no temporary stays";

    auto f = Item(tmp_ / "f");
    EXPECT_FALSE(f->Rename("taken"));
    EXPECT_EQ(f->LastErrorCode(), kFileExists);
    EXPECT_FALSE(f->Rename("empty"));
    EXPECT_EQ(f->LastErrorCode(), kFileExists);
    EXPECT_FALSE(f->CopyFileTo(*Item(tmp_.path())));
    EXPECT_EQ(f->LastErrorCode(), kFileExists);
    ASSERT_TRUE(f->CopyFileTo(*Item(tmp_ / "dest"))) << f->LastErrorMessage();
    WriteFile(tmp_ / "dest/g", "mine");
    ASSERT_TRUE(f->Rename("g")) << f->LastErrorMessage();
    EXPECT_FALSE(f->MoveFileTo(*Item(tmp_ / "dest")));
    EXPECT_EQ(f->LastErrorCode(), kFileExists);
    EXPECT_EQ(ReadFile(tmp_ / "dest/g"), "mine");
    ASSERT_TRUE(f->Rename("h")) << f->LastErrorMessage();
    ASSERT_TRUE(f->MoveFileTo(*Item(tmp_ / "dest"))) << f->LastErrorMessage();
    EXPECT_EQ(Names(tmp_ / "dest"),
              (std::vector<std::string>{"empty", "f", "file", "full", "g", "h", "renamed"}));
    EXPECT_EQ(ReadFile(tmp_ / "dest/f"), "F");
    EXPECT_EQ(ReadFile(tmp_ / "dest/h"), "F");
    EXPECT_EQ(ReadFile(tmp_ / "taken"), "T");
    EXPECT_TRUE(fs::is_empty(tmp_ / "empty"));
    EXPECT_EQ(Names(tmp_.path()), (std::vector<std::string>{"dest", "dest2", "empty", "full", "taken"}));
}

INSTANTIATE_TEST_SUITE_P(Languages, Reasons, ::testing::Values("en", "ja"));

// --- Disks without rename flags and hard links -------------------------------------

// Everything under `folder`: relative path -> bytes ("/" for a folder).
std::map<std::string, std::string> Held(const std::string &folder) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        out[it->path().lexically_relative(folder).string()] =
            it->is_directory() ? std::string("/") : ReadFile(it->path().string());
    return out;
}

// A disk that can neither rename without replacing nor link (exFAT and FAT
// sticks, phones and cloud folders through FUSE): files take their names as
// folders do, once the name is seen free, so renames, moves within the disk
// and copies onto it go through; a taken name, in any letter case, refuses
// with a true "File exists" and what holds it stays as it was.
void ExpectFilesTakeNamesAsFoldersDo(const std::string &top, const std::string &outside,
                                     const std::function<bool()> &remount,
                                     const std::function<std::map<std::string, std::string>()> &onDisk) {
    SetLabelLanguageForTesting("en");
    const std::string w = top + "/w";
    fs::create_directories(w + "/dest");
    fs::create_directories(w + "/dir");
    WriteFile(w + "/a.txt", "A");
    WriteFile(w + "/taken.txt", "T");
    WriteFile(w + "/dest/Same.txt", "theirs");
    WriteFile(w + "/same.txt", "S");
    WriteFile(outside + "/copied.bin", Bytes(300000, 3));

    auto a = Item(w + "/a.txt");
    ASSERT_TRUE(a->Rename("b.txt")) << a->LastErrorMessage();
    for (const char *taken : {"taken.txt", "TAKEN.TXT", "dir", "DIR"}) {
        EXPECT_FALSE(a->Rename(taken)) << taken;
        EXPECT_EQ(a->LastErrorCode(), kFileExists) << taken;
        EXPECT_EQ(a->LastErrorMessage(),
                  "cannot rename \"" + w + "/b.txt\" to \"" + taken + "\": File exists");
    }
    ASSERT_TRUE(a->MoveFileTo(*Item(w + "/dest"))) << a->LastErrorMessage();
    auto same = Item(w + "/same.txt");
    EXPECT_FALSE(same->MoveFileTo(*Item(w + "/dest")));
    EXPECT_EQ(same->LastErrorMessage(), "cannot move \"" + w + "/same.txt\": File exists");
    EXPECT_FALSE(same->CopyFileTo(*Item(w + "/dest")));
    EXPECT_EQ(same->LastErrorMessage(), "cannot create \"same.txt\": File exists");
    auto copied = Item(outside + "/copied.bin");
    ASSERT_TRUE(copied->CopyFileTo(*Item(w + "/dest"))) << copied->LastErrorMessage();
    EXPECT_FALSE(copied->CopyFileTo(*Item(w + "/dest")));
    EXPECT_EQ(copied->LastErrorMessage(), "cannot create \"copied.bin\": File exists");
    auto dir = Item(w + "/dir");
    ASSERT_TRUE(dir->Rename("folder")) << dir->LastErrorMessage();
    SetLabelLanguageForTesting("");

    ASSERT_TRUE(remount());
    EXPECT_EQ(onDisk(), (std::map<std::string, std::string>{{"dest", "/"},
                                                            {"dest/Same.txt", "theirs"},
                                                            {"dest/b.txt", "A"},
                                                            {"dest/copied.bin", Bytes(300000, 3)},
                                                            {"folder", "/"},
                                                            {"same.txt", "S"},
                                                            {"taken.txt", "T"}}))
        << "names, bytes, and nothing under a hidden name";
}

TEST(NoLinksDisk, FilesTakeNamesAsFoldersDoOnTheTestsStickLikeDisk) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    disk.Set("fold-case ino-per-spelling no-links no-rename-flags");
    TempDir outside;
    ExpectFilesTakeNamesAsFoldersDo(
        disk.root(), outside.path(), [] { return true; }, [&] { return Held(disk.backing() + "/w"); });
}

TEST(NoLinksDisk, FilesTakeNamesAsFoldersDoOnARealExFatStick) {
    vt::testing::StickDisk disk(vt::testing::StickDisk::Kind::ExFat);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    TempDir outside;
    ExpectFilesTakeNamesAsFoldersDo(
        disk.root(), outside.path(), [&] { return disk.Remount(); },
        [&] { return Held(disk.root() + "/w"); });
}

// Where a file takes its new name by a link (a disk with hard links but no
// rename flags), its old name goes only while the new name still holds the
// file just linked: another program that renames its own file onto the new
// name in that instant costs the user nothing, and the reason says so.
std::string g_raceFolder;
std::atomic<bool> g_raced{false};
void RenameTheirsOntoTheNewName(fsfault::Op op, std::string_view name) {
    if (op != fsfault::Op::Stat || name != "new.txt" || g_raced.exchange(true)) return;
    ::rename((g_raceFolder + "/theirs.txt").c_str(), (g_raceFolder + "/new.txt").c_str());
}

TEST(LinkRoad, AnotherProgramTakingTheNewNameCostsNothing) {
    vt::testing::HangDisk renumbering({"--own-ino"});
    TempDir local;
    for (const bool onRenumberingDisk : {false, true}) {
        SCOPED_TRACE(onRenumberingDisk ? "a disk that numbers each link anew" : "a disk that keeps identity");
        std::string folder = local.path();
        std::optional<fsfault::Scoped> noFlags;
        if (onRenumberingDisk) {
            VT_NEED_DISK(renumbering.ok());
            renumbering.Set("no-rename-flags");
            folder = renumbering.root();
        } else {
            noFlags.emplace(fsfault::Op::NoReplace, EINVAL);
        }
        SetLabelLanguageForTesting("en");
        WriteFile(folder + "/mine.txt", "mine");
        WriteFile(folder + "/theirs.txt", "theirs");
        g_raceFolder = folder;
        g_raced = false;
        auto mine = Item(folder + "/mine.txt");
        fsfault::SetCallHook(RenameTheirsOntoTheNewName);
        const bool renamed = mine->Rename("new.txt");
        fsfault::SetCallHook(nullptr);
        SetLabelLanguageForTesting("");
        EXPECT_TRUE(g_raced);
        EXPECT_FALSE(renamed);
        EXPECT_EQ(mine->LastErrorCode(), kFileExists);
        EXPECT_EQ(mine->LastErrorMessage(), "cannot rename \"" + folder +
                                                "/mine.txt\" to \"new.txt\": another item took that name "
                                                "while it was being given; nothing was removed");
        EXPECT_EQ(Held(folder),
                  (std::map<std::string, std::string>{{"mine.txt", "mine"}, {"new.txt", "theirs"}}));
        fs::remove(folder + "/mine.txt");
        fs::remove(folder + "/new.txt");
    }
}

// A disk that cannot give an unnamed file a name (it refuses every link)
// says so, not "permission denied".
TEST(NoLinksDisk, AnUnnamedFileThatCannotBeLinkedInSaysWhy) {
    TempDir tmp;
    WriteFile(tmp / "a", "A");
    fs::create_directories(tmp / "dest");
    for (const char *language : {"en", "ja"}) {
        SetLabelLanguageForTesting(language);
        // The unnamed file is made; both ways of linking it in are refused.
        fsfault::Scoped noLinks(fsfault::Op::Create, EPERM, 1, -1, "a");
        auto a = Item(tmp / "a");
        EXPECT_FALSE(a->CopyFileTo(*Item(tmp / "dest")));
        EXPECT_EQ(
            a->LastErrorMessage(),
            std::string(language) == "ja"
                ? "「a」を作成できません：このディスクでは、置き換えない名前の変更もハードリンクもできません"
                : "cannot create \"a\": this disk can neither rename without replacing nor link files");
        SetLabelLanguageForTesting("");
    }
    EXPECT_TRUE(fs::is_empty(tmp / "dest"));
}

// --- Hidden temporaries ------------------------------------------------------------

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Temporaries, OnlyThoseOfGoneProcessesAreRemoved) {
    TempDir tmp;
    const std::string dest = tmp / "dest";
    fs::create_directories(dest);
    const std::string dead = std::to_string(DeadPid());
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string alive = std::to_string(sleeper);
    WriteFile(dest + "/.vt-part-" + dead + "-1-a", "half");
    fs::create_directories(dest + "/.vt-part-" + dead + "-2-tree/sub");
    WriteFile(dest + "/.vt-part-" + dead + "-2-tree/sub/x", "x");
    WriteFile(dest + "/.vt-part-" + alive + "-3-b", "in progress");
    WriteFile(dest + "/.vt-part-" + dead + "-4-locked", "held");
    WriteFile(dest + "/.vt-part-" + dead + "-x-notours", "kept");
    WriteFile(dest + "/.vt-part-" + std::to_string(::getpid()) + "-5-mine", "kept");
    const int held = ::open((dest + "/.vt-part-" + dead + "-4-locked").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    WriteFile(tmp / "new", "new");
    auto item = Item(tmp / "new");
    ASSERT_TRUE(item->CopyFileTo(*Item(dest))) << item->LastErrorMessage();
    EXPECT_EQ(Names(dest), Sorted({".vt-part-" + alive + "-3-b", ".vt-part-" + dead + "-4-locked",
                                   ".vt-part-" + dead + "-x-notours",
                                   ".vt-part-" + std::to_string(::getpid()) + "-5-mine", "new"}));
    ::close(held);
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    ASSERT_TRUE(Item(dest + "/new")->Rename("newer"));
    ASSERT_TRUE(item->MoveFileTo(*Item(dest))) << item->LastErrorMessage();
    EXPECT_EQ(Names(dest), Sorted({".vt-part-" + dead + "-x-notours",
                                   ".vt-part-" + std::to_string(::getpid()) + "-5-mine", "new", "newer"}));
}

// The kernel's copy may refuse two files or stop early: the copy is made
// by reading and writing instead, byte for byte the same.
TEST(KernelCopy, FallsBackWhenRefused) {
    TempDir tmp;
    const std::string data = Bytes((5 << 20) + 123, 3);
    WriteFile(tmp / "f", data);
    for (const int err : {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EIO}) {
        SCOPED_TRACE(err);
        const std::string dest = tmp / ("d" + std::to_string(err));
        fs::create_directories(dest);
        fsfault::Scoped fault(fsfault::Op::CopyRange, err, 2, 1);
        auto f = Item(tmp / "f");
        ASSERT_TRUE(f->CopyFileTo(*Item(dest))) << f->LastErrorMessage();
        EXPECT_TRUE(ReadFile(dest + "/f") == data);
    }
    // An early end in the middle, and right at the start, of a move's copy.
    TempDir other("/dev/shm");
    for (const int skip : {0, 2}) {
        SCOPED_TRACE(skip);
        const std::string dest = tmp / ("end" + std::to_string(skip));
        fs::create_directories(dest);
        fsfault::Scoped early(fsfault::Op::CopyRangeEnd, 1, skip, 2);
        auto f = Item(tmp / "f");
        ASSERT_TRUE(f->CopyFileTo(*Item(dest))) << f->LastErrorMessage();
        EXPECT_GE(fsfault::Fired(fsfault::Op::CopyRangeEnd), 1);
        EXPECT_TRUE(ReadFile(dest + "/f") == data);
        ASSERT_TRUE(Item(dest + "/f")->MoveFileTo(*Item(other.path()))) << "checked as a move's copy";
        EXPECT_TRUE(ReadFile(other / "f") == data);
        fs::remove(other / "f");
    }
}

// Whatever a test arms, a copy asks for a clone first, as it does for
// users; where the file system cannot clone, the kernel's copy or reads and
// writes make it, byte for byte the same.
TEST(KernelCopy, ACloneIsAskedForFirstAlsoWhileFaultsAreArmed) {
    TempDir tmp;
    const std::string data = Bytes((3 << 20) + 7, 4);
    WriteFile(tmp / "f", data);
    fs::create_directories(tmp / "d");
    fsfault::Scoped noClone(fsfault::Op::Clone, EOPNOTSUPP);
    fsfault::Scoped noKernel(fsfault::Op::CopyRange, EXDEV);
    auto f = Item(tmp / "f");
    ASSERT_TRUE(f->CopyFileTo(*Item(tmp / "d"))) << f->LastErrorMessage();
    EXPECT_EQ(fsfault::Fired(fsfault::Op::Clone), 1);
    EXPECT_GE(fsfault::Fired(fsfault::Op::CopyRange), 1);
    EXPECT_TRUE(ReadFile(tmp / "d/f") == data);
}

// The answers to an unnamed file that mean "this file system (or kernel)
// cannot": the copy is built under a hidden name instead, and nothing but
// the copy is left. Any other answer is the copy's failure, told.
TEST(Staging, AFileSystemWithoutUnnamedFilesGetsAHiddenTemporary) {
    TempDir tmp;
    WriteFile(tmp / "f", "bytes");
    for (const int err : {EOPNOTSUPP, EISDIR, EINVAL, ENOSYS, ENOENT, EACCES}) {
        SCOPED_TRACE(err);
        const std::string dest = tmp / ("d" + std::to_string(err));
        fs::create_directories(dest);
        fsfault::Scoped fault(fsfault::Op::Unnamed, err);
        auto f = Item(tmp / "f");
        const bool copied = f->CopyFileTo(*Item(dest));
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dest)) names.push_back(e.path().filename());
        if (err == EACCES) {
            EXPECT_FALSE(copied);
            EXPECT_NE(f->LastErrorMessage().find("cannot create \"f\""), std::string::npos)
                << f->LastErrorMessage();
            EXPECT_TRUE(names.empty());
            continue;
        }
        ASSERT_TRUE(copied) << f->LastErrorMessage();
        EXPECT_EQ(ReadFile(dest + "/f"), "bytes");
        EXPECT_EQ(names, std::vector<std::string>{"f"});
    }
}

// --- Killed jobs ---------------------------------------------------------------------

struct Job {
    std::string src;
    std::string dest;
    bool move = false;
    bool noUnnamed = false;   // the destination knows no unnamed files
    bool noNoReplace = false; // nor renames that never replace
};

class KilledJobs : public ::testing::Test {
protected:
    // Runs the job in a child process killed with SIGKILL at `at`. True when
    // the child finished the job by itself.
    bool Run(const Job &job, const KillHarness::Point &at) {
        const KillHarness::Outcome out = kill_.Run(
            [&job] {
                if (job.noUnnamed) fsfault::Inject(fsfault::Op::Unnamed, EOPNOTSUPP);
                if (job.noNoReplace) fsfault::Inject(fsfault::Op::NoReplace, EINVAL);
                auto item = Item(job.src);
                return job.move ? item->MoveFileTo(*Item(job.dest)) : item->CopyFileTo(*Item(job.dest));
            },
            at);
        EXPECT_FALSE(out.hung);
        lastPid_ = out.pid;
        calls_ = out.calls;
        return out.finished;
    }

    // What must hold after the job ended one way or another; then a copy of
    // another item into the destination removes the temporary and succeeds.
    void Check(const Job &job, const Snapshot &before, const std::string &what) {
        SCOPED_TRACE(what);
        const std::string name = fs::path(job.src).filename();
        const std::string final = job.dest + "/" + name;
        std::vector<std::string> names = Names(job.dest);
        int parts = 0;
        for (const std::string &n : names) {
            if (IsPart(n)) {
                ++parts;
                EXPECT_EQ(n.rfind(".vt-part-" + std::to_string(lastPid_) + "-", 0), 0u) << n;
            } else {
                EXPECT_EQ(n, name) << "nothing else in the destination";
            }
        }
        EXPECT_LE(parts, 1);
        const bool published = Present(final);
        if (published) {
            EXPECT_EQ(Snap(final), before) << "the item under its name is complete";
        }
        const Snapshot src = Snap(job.src);
        sourceWhole_ = src == before;
        if (!job.move || src == before) {
            EXPECT_EQ(src, before) << "the source is whole";
        } else {
            // A move that was removing its source: the copy is complete and
            // whatever is left of the source is intact.
            EXPECT_TRUE(published);
            for (const auto &[rel, desc] : src) EXPECT_EQ(desc, before.at(rel)) << rel;
        }
        ++probes_;
        const std::string probe = fs::path(job.src).parent_path() / ("probe" + std::to_string(probes_));
        WriteFile(probe, "p");
        auto p = Item(probe);
        ASSERT_TRUE(p->CopyFileTo(*Item(job.dest))) << p->LastErrorMessage();
        names = Names(job.dest);
        EXPECT_TRUE(std::none_of(names.begin(), names.end(), IsPart)) << "the temporary is gone";
        fs::remove(probe);
        fs::remove(job.dest + "/" + fs::path(probe).filename().string());
    }

    // Puts the source back and empties the destination for the next round.
    void Reset(const Job &job, const std::function<void()> &make, const Snapshot &) {
        fs::remove_all(job.dest + "/" + fs::path(job.src).filename().string());
        if (sourceWhole_) return;
        if (Present(job.src)) fs::remove_all(job.src);
        make();
    }

    // Kills the job at many points: after spread delays across its run and
    // at spread calls of the file layer, the last steps each.
    void KillAtManyPoints(const Job &job, const std::function<void()> &make) {
        make();
        const Snapshot before = Snap(job.src);
        ASSERT_GT(before.size(), 0u);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(Run(job, KillHarness::ToEnd()));
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        const int calls = calls_;
        ASSERT_GT(calls, 3);
        Check(job, before, "uninterrupted");
        RecordProperty("uninterrupted_us", std::to_string(took.count()));
        EXPECT_TRUE(Present(job.dest + "/" + fs::path(job.src).filename().string()));
        Reset(job, make, before);

        for (int i = 0; i <= 8; ++i) {
            const auto delay = took * i / 7;
            Run(job, KillHarness::After(delay));
            Check(job, before, "killed after " + std::to_string(delay.count()) + " us");
            Reset(job, make, before);
            if (HasFatalFailure()) return;
        }
        std::vector<int> points;
        for (int i = 0; i < 8; ++i) points.push_back(1 + i * (calls - 1) / 8);
        for (int k = std::max(1, calls - 5); k <= calls; ++k) points.push_back(k);
        for (const int k : points) {
            Run(job, KillHarness::AtCall(k));
            Check(job, before, "killed at call " + std::to_string(k) + " of " + std::to_string(calls));
            Reset(job, make, before);
            if (HasFatalFailure()) return;
        }
    }

    KillHarness kill_;
    pid_t lastPid_ = 0;
    int calls_ = 0;
    int probes_ = 0;
    bool sourceWhole_ = false;
    TempDir tmp_;
};

// On the disk the tests run on: an unnamed file and the kernel's copy.
TEST_F(KilledJobs, CopyOfABigFile) {
    fs::create_directories(tmp_ / "dest");
    const Job job{tmp_ / "big", tmp_ / "dest"};
    const auto make = [&] { WriteFile(job.src, Bytes(20 << 20, 5), 0640); };
    KillAtManyPoints(job, make);
}

// On a tmpfs: a hidden temporary, then a tree built under one.
TEST_F(KilledJobs, CopyOfABigFileWhereNoUnnamedFileCanBeMade) {
    Tmpfs disk("128m");
    if (!disk.skipReason().empty()) GTEST_SKIP() << disk.skipReason();
    fs::create_directories(disk / "dest");
    Job job{disk / "big", disk / "dest"};
    job.noUnnamed = true;
    const auto make = [&] { WriteFile(job.src, Bytes(20 << 20, 6), 0604); };
    KillAtManyPoints(job, make);
}

// Published by a link and an unlink: a kill between the two leaves the
// complete file and its temporary, which the next copy removes.
TEST_F(KilledJobs, CopyOfAFileWhereRenamesCouldReplace) {
    Tmpfs disk("64m");
    if (!disk.skipReason().empty()) GTEST_SKIP() << disk.skipReason();
    fs::create_directories(disk / "dest");
    Job job{disk / "file", disk / "dest"};
    job.noUnnamed = true;
    job.noNoReplace = true;
    KillAtManyPoints(job, [&] { WriteFile(job.src, Bytes(4 << 20, 9), 0644); });
}

TEST_F(KilledJobs, CopyOfAFolderTree) {
    Tmpfs disk("128m");
    if (!disk.skipReason().empty()) GTEST_SKIP() << disk.skipReason();
    fs::create_directories(disk / "dest");
    const Job job{disk / "tree", disk / "dest"};
    KillAtManyPoints(job, [&] { MakeTree(job.src); });
}

TEST_F(KilledJobs, MoveOfABigFileToAnotherFileSystem) {
    Tmpfs other("128m");
    if (!other.skipReason().empty()) GTEST_SKIP() << other.skipReason();
    Job job{tmp_ / "big", other.path()};
    job.move = true;
    KillAtManyPoints(job, [&] { WriteFile(job.src, Bytes(20 << 20, 8), 0600); });
}

TEST_F(KilledJobs, MoveOfAFolderTreeToAnotherFileSystem) {
    Tmpfs other("128m");
    if (!other.skipReason().empty()) GTEST_SKIP() << other.skipReason();
    Job job{tmp_ / "tree", other.path()};
    job.move = true;
    KillAtManyPoints(job, [&] { MakeTree(job.src); });
}

} // namespace
} // namespace vt

namespace vt {

// The sweep acts on this user's own plain leftovers only, looks at an item
// before it would open it (a FIFO with a leftover's name gains no reader),
// and takes a pid that a process started since has been given for gone.
TEST(Temporaries, OnlyThisUsersLeftoversOfGoneProcessesAreRemovedAndNothingElseIsOpened) {
    TempDir tmp;
    const std::string dest = tmp / "dest";
    fs::create_directories(dest);
    const std::string dead = std::to_string(DeadPid());
    const std::string theirs = ".vt-part-" + dead + "-1-theirs";
    WriteFile(dest + "/" + theirs, "another user's");
    ASSERT_EQ(::chown((dest + "/" + theirs).c_str(), 65534, 65534), 0);
    const std::string fifo = ".vt-part-" + dead + "-2-fifo";
    FifoWatch watch(dest + "/" + fifo);
    WriteFile(dest + "/made", "half");
    const pid_t later = StartedLater();
    fs::rename(dest + "/made", dest + "/.vt-part-" + std::to_string(later) + "-3-reused");

    WriteFile(tmp / "new", "new");
    auto item = Item(tmp / "new");
    ASSERT_TRUE(item->CopyFileTo(*Item(dest))) << item->LastErrorMessage();
    EXPECT_EQ(Names(dest), Sorted({theirs, fifo, "new"}));
    EXPECT_EQ(ReadFile(dest + "/" + theirs), "another user's");
    // An opened FIFO lets its writer go at once; give it a moment to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(watch.opened());
    ::kill(later, SIGKILL);
    ::waitpid(later, nullptr, 0);
}

// A disk may lose what a folder holds when the folder is renamed (fusefat
// does, as plain mv shows), so the folder a copy built under its hidden
// name is short once it takes its own name. Made so deterministically here:
// the file inside goes right before the publish. A move to another disk then
// keeps its original and says what the copy lacks; a copy says so.
std::string g_shortIn;
void EmptyThePartBeforeItsPublish(fsfault::Op op, std::string_view) {
    if (op != fsfault::Op::NoReplace || g_shortIn.empty()) return;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(g_shortIn, ec))
        if (e.path().filename().string().rfind(".vt-part-", 0) == 0)
            fs::remove(e.path() / "Sub" / "s.txt", ec);
}

TEST(PublishedCopies, AFolderShortUnderItsFinalNameKeepsTheOriginal) {
    Tmpfs other("8m");
    if (!other.skipReason().empty()) GTEST_SKIP() << other.skipReason();
    TempDir tmp;
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "copy");
        const std::string top = tmp.path() + "/Top", dest = other.path();
        fs::create_directories(top + "/Sub");
        WriteFile(top + "/Sub/s.txt", "S-upper");
        WriteFile(top + "/t.txt", "T");
        g_shortIn = dest;
        fsfault::SetCallHook(EmptyThePartBeforeItsPublish);
        const FolderItemPtr item = Item(top);
        const bool done = move ? item->MoveFileTo(*Item(dest)) : item->CopyFileTo(*Item(dest));
        fsfault::SetCallHook(nullptr);
        g_shortIn.clear();
        EXPECT_FALSE(done);
        EXPECT_EQ(ReadFile(top + "/Sub/s.txt"), "S-upper");
        EXPECT_EQ(ReadFile(top + "/t.txt"), "T");
        EXPECT_EQ(ReadFile(dest + "/Top/t.txt"), "T");
        EXPECT_EQ(item->LastErrorCode(), kFileIOError);
        EXPECT_EQ(
            item->LastErrorMessage(),
            move ? "cannot move \"" + top + "\": its copy at \"" + dest +
                       "/Top\" does not hold all of it (\"Top/Sub/s.txt\" is missing or short there); the "
                       "original is kept, and the copy left as it is"
                 : "\"" + top + "\" was copied to \"" + dest +
                       "/Top\", but the copy there does not hold all of it: \"Top/Sub/s.txt\" is missing or "
                       "short");
        fs::remove_all(dest + "/Top");
        fs::remove_all(top);
    }
    // Said in Japanese too.
    fs::create_directories(tmp.path() + "/Top/Sub");
    WriteFile(tmp.path() + "/Top/Sub/s.txt", "S-upper");
    g_shortIn = other.path();
    fsfault::SetCallHook(EmptyThePartBeforeItsPublish);
    SetLabelLanguageForTesting("ja");
    const FolderItemPtr item = Item(tmp.path() + "/Top");
    EXPECT_FALSE(item->MoveFileTo(*Item(other.path())));
    SetLabelLanguageForTesting("");
    fsfault::SetCallHook(nullptr);
    g_shortIn.clear();
    EXPECT_NE(item->LastErrorMessage().find("元のものは残し"), std::string::npos) << item->LastErrorMessage();
    EXPECT_EQ(ReadFile(tmp.path() + "/Top/Sub/s.txt"), "S-upper");
}

// The same on a real FAT disk through fusefat: a folder moved in from
// another disk is either there whole (after a remount) with its original
// gone, or its original is kept and the move says why; "S-upper" is never
// lost.
TEST(PublishedCopies, AFolderMovedOntoAFatStickIsNeverLost) {
    vt::testing::StickDisk stick(vt::testing::StickDisk::Kind::Fat);
    if (!stick.ok()) GTEST_SKIP() << stick.why();
    TempDir tmp;
    const std::string top = tmp.path() + "/Top";
    fs::create_directories(top + "/Sub");
    WriteFile(top + "/Sub/s.txt", "S-upper");
    const FolderItemPtr item = Item(top);
    const bool moved = item->MoveFileTo(*Item(stick.root()));
    const std::string why = item->LastErrorMessage();
    ASSERT_TRUE(stick.Remount());
    if (moved) {
        EXPECT_EQ(ReadFile(stick.root() + "/Top/Sub/s.txt"), "S-upper");
        EXPECT_FALSE(fs::exists(top));
    } else {
        EXPECT_EQ(ReadFile(top + "/Sub/s.txt"), "S-upper");
        EXPECT_NE(why.find("does not hold all of it"), std::string::npos) << why;
    }
    RecordProperty("moved", moved ? "whole" : "kept: " + why);
}

} // namespace vt

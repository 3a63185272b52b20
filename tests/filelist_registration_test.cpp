// Registering files and folders: the rows, the guessed name, the folder walk
// with its scope and depth limit, and the Add button's worker.
#include "window_fixture.h"

#include "filelist/listeditem.h"
#include "filelist/walk.h"
#include "platform/dialogs.h"
#include "platform/fsfault.h"
#include "platform/scope.h"
#include "platform/text.h"
#include "support/hangdisk.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace vt;
using namespace vt::test_support;

namespace {

const std::string kMarker(kFolderMarker);
const std::string kPngHead = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR";

using RegistrationTest = TreeWindowTest;

TEST_F(RegistrationTest, GuessedNameReplacesOrAddsTheExtension) {
    struct Case {
        const char *name;
        const char *expected;
    };
    const Case cases[] = {
        {"photo.jpeg", "photo.jpg"},
        {"photo.JPG", "photo.jpg"},
        {"archive.tar.gz", "archive.tar.jpg"},
        {"x.y.z", "x.y.jpg"},
        {"a.b.", "a.b.jpg"},
        {"a.bcdefg", "a.jpg"},
        {"readme", "readme.jpg"},
        {"notes.markdown", "notes.markdown.jpg"},
        {"abc.", "abc..jpg"},
        {"a..jpg", "a..jpg.jpg"},
        {".hidden.gif", ".hidden.jpg"},
        {"", ".jpg"},
        // Leading dots belong to the base: a hidden file keeps its name.
        {".bashrc", ".bashrc.jpg"},
        {".x", ".x.jpg"},
        {"..abcdef", "..abcdef.jpg"},
        {".a.gif", ".a.jpg"},
        {"..x.jpg", "..x.jpg.jpg"},
        {".config.json", ".config.jpg"},
    };
    for (const Case &c : cases) EXPECT_EQ(w->MP_AddKakuchoshi(c.name, "jpg"), c.expected) << c.name;
    EXPECT_EQ(w->MP_AddKakuchoshi("photo.jpeg", ""), "photo.jpeg");
}

TEST_F(RegistrationTest, FileAndFolderRowsCarryEveryCell) {
    WriteFile(root + "/pic.dat", kPngHead + std::string(300, 'x'));
    MakeDir(root + "/sub");
    WriteFile(root + "/empty", "");
    WriteFile(root + "/short", "abc");
    WriteFile(root + "/marker", kMarker); // a file that only looks like a folder row

    for (const char *n : {"pic.dat", "sub", "empty", "short", "marker"}) w->MP_Check(Item(n));
    const Listbox &view = *w->ListBox1();
    const Listbox &master = *w->ListBox2();
    ASSERT_EQ(view.ListCount(), 5);
    ASSERT_EQ(master.ListCount(), 5);
    for (int r = 0; r < 5; ++r)
        for (int c = 1; c < kFileListRowCells; ++c)
            EXPECT_EQ(view.Cell(r, c), master.Cell(r, c)) << r << "," << c;
    // Each row remembers the item it listed, its kind and its listed name,
    // out of sight.
    for (int r = 0; r < 5; ++r) {
        const auto listed = ListedItem(view, r);
        ASSERT_TRUE(listed) << r;
        const auto now = Item(view.Cell(r, 1))->Stamp();
        ASSERT_TRUE(now);
        EXPECT_TRUE(listed->SameItem(*now)) << r;
        EXPECT_EQ(view.Cell(r, kListedNameCell), view.Cell(r, 1));
    }
    EXPECT_TRUE(ListedAsFolder(view, 1));
    EXPECT_FALSE(ListedAsFolder(view, 4));
    EXPECT_EQ(view.Cell(4, 4), kMarker);
    EXPECT_EQ(view.ColumnCount(), 6);
    w->ListBox1()->RemoveRow(4);
    w->ListBox2()->RemoveRow(4);
    w->MP_Count();

    EXPECT_EQ(Column(view, 0), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(Column(view, 1), (std::vector<std::string>{"pic.dat", "sub", "empty", "short"}));
    EXPECT_EQ(Column(view, 2), (std::vector<std::string>(4, "")));
    EXPECT_EQ(view.Cell(0, 3), root + "/pic.dat");
    // The first 256 raw bytes, NUL bytes included; a short file whole.
    EXPECT_EQ(view.Cell(0, 4), (kPngHead + std::string(300, 'x')).substr(0, 256));
    EXPECT_EQ(view.Cell(1, 4), kMarker);
    EXPECT_EQ(view.Cell(2, 4), "");
    EXPECT_EQ(view.Cell(3, 4), "abc");
    EXPECT_EQ(Column(view, 6), (std::vector<std::string>{"pic.png", "sub", "empty", "short"}));
    EXPECT_EQ(view.Cell(0, 5), SqlDateTime(*Item("pic.dat")->CreationDate()));
    EXPECT_EQ(view.Cell(0, 5).size(), 19u);

    // Name and Preview are editable in the view only.
    EXPECT_EQ(view.CellType(0, 1), Listbox::kTypeEditable);
    EXPECT_EQ(view.CellType(0, 2), Listbox::kTypeEditable);
    EXPECT_NE(view.CellType(0, 3), Listbox::kTypeEditable);
    EXPECT_NE(master.CellType(0, 1), Listbox::kTypeEditable);
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : 4");
}

TEST_F(RegistrationTest, NumbersCountEachListAndNilAddsNoRow) {
    WriteFile(root + "/f", "x");
    w->MP_Check(Item("f"));
    w->MP_Check(Item("f"));
    EXPECT_EQ(Column(*w->ListBox1(), 0), (std::vector<std::string>{"1", "2"}));
    // The view shows fewer rows than the master: the new row's numbers differ.
    w->ListBox1()->RemoveRow(0);
    w->MP_Check(Item("f"));
    EXPECT_EQ(w->ListBox1()->Cell(1, 0), "2");
    EXPECT_EQ(w->ListBox2()->Cell(2, 0), "3");
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : 2");

    w->StaticText2()->SetText("");
    w->MP_Check(nullptr);
    EXPECT_EQ(w->ListBox2()->ListCount(), 3);
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : 2");
}

TEST_F(RegistrationTest, NamesKeepTheirBytesAndPathsStayExact) {
    const std::string invalid = "bad\xff\xfe.txt";
    const std::string decomposed = "\xe3\x81\x8b\xe3\x82\x99.txt"; // か + combining voiced mark
    const std::string lacking = "caf\xc3\xa9 \\~.txt";             // é, backslash, tilde
    for (const std::string &n : {invalid, decomposed, lacking}) WriteFile(root + "/" + n, "x");
    for (const std::string &n : {invalid, decomposed, lacking}) w->MP_Check(Item(n));
    const Listbox &view = *w->ListBox1();
    EXPECT_EQ(view.Cell(0, 1), invalid);
    EXPECT_EQ(view.Cell(0, 3), root + "/" + invalid);
    EXPECT_EQ(view.Cell(1, 1), "\xe3\x81\x8c.txt") << "the name is put into its composed form";
    EXPECT_EQ(view.Cell(1, 3), root + "/" + decomposed) << "the path keeps the bytes on disk";
    EXPECT_EQ(view.Cell(2, 1), lacking);
}

TEST_F(RegistrationTest, SpecialAndUnreadableFilesAreListedWithoutContents) {
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
    WriteFile(root + "/locked.png", kPngHead);
    w->MP_Check(Item("pipe")); // must not block waiting for a writer
    {
        fsfault::Scoped refuse(fsfault::Op::Open, EACCES, 0, -1, "locked.png");
        w->MP_Check(Item("locked.png"));
    }
    const Listbox &view = *w->ListBox1();
    ASSERT_EQ(view.ListCount(), 2);
    EXPECT_EQ(view.Cell(0, 4), "");
    EXPECT_EQ(view.Cell(0, 6), "pipe");
    EXPECT_EQ(view.Cell(1, 4), "");
    EXPECT_EQ(view.Cell(1, 6), "locked.png");
}

// Photos/a.jpg, Photos/b2020/b.jpg, Photos/b2020/raw/c.nef, plus what a walk
// must leave alone: an invisible file and folder, links to a file and back
// to the top folder.
class WalkTest : public TreeWindowTest {
protected:
    void SetUp() override {
        TreeWindowTest::SetUp();
        MakeDir(root + "/Photos/b2020/raw");
        MakeDir(root + "/Photos/.cache");
        WriteFile(root + "/Photos/a.jpg", "a");
        WriteFile(root + "/Photos/b2020/b.jpg", "b");
        WriteFile(root + "/Photos/b2020/raw/c.nef", "c");
        WriteFile(root + "/Photos/.hidden", "h");
        WriteFile(root + "/Photos/.cache/d.jpg", "d");
        std::filesystem::create_symlink(root + "/Photos/a.jpg", root + "/Photos/link.jpg");
        std::filesystem::create_symlink(root + "/Photos", root + "/Photos/b2020/up");
    }

    // The walk of a drop: the pre-count (unless left out), then the walk.
    std::vector<std::string> Walk(const std::string &relative, int scope, bool sub, int limit,
                                  bool preCount = true) {
        w->PopupMenu2()->SetListIndex(scope);
        w->CheckBox1()->SetValue(sub);
        w->PopupMenu17()->SetListIndex(limit);
        w->p_TotalCount = 0;
        w->p_MaxCount = 0;
        if (preCount) w->MP_FolderItemCount(Item(relative), w->p_MaxCount);
        w->MP_FolderItem(Item(relative), 1);
        std::vector<std::string> names = Column(*w->ListBox2(), 1);
        w->ListBox1()->DeleteAllRows();
        w->ListBox2()->DeleteAllRows();
        return names;
    }
};

TEST_F(WalkTest, ScopeDepthAndSubfolderBoxChooseTheRows) {
    using V = std::vector<std::string>;
    struct Case {
        int scope;
        bool sub;
        int limit;
        V rows;
    };
    const Case cases[] = {
        {0, true, 0, {"Photos", "a.jpg", "b2020", "b.jpg", "raw", "c.nef"}},
        {0, true, 1, {"Photos", "a.jpg", "b2020"}},
        {0, true, 2, {"Photos", "a.jpg", "b2020", "b.jpg", "raw"}},
        {0, false, 0, {"Photos"}},
        {0, false, 2, {"Photos"}},
        {1, true, 0, {"a.jpg", "b.jpg", "c.nef"}},
        {1, false, 0, {}},
        {2, true, 0, {"Photos", "b2020", "raw"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Walk("Photos", c.scope, c.sub, c.limit), c.rows)
            << "scope " << c.scope << " sub " << c.sub << " limit " << c.limit;
        EXPECT_EQ(w->p_MaxCount, c.sub ? 3 : 0) << "the pre-count ignores scope and depth";
    }
}

TEST_F(WalkTest, HandedItemsAreListedEvenInvisibleButAliasesNever) {
    EXPECT_EQ(Walk("Photos/.hidden", 0, true, 0), std::vector<std::string>{".hidden"});
    EXPECT_EQ(w->p_MaxCount, 1);
    EXPECT_EQ(Walk("Photos/.cache", 0, true, 0), (std::vector<std::string>{".cache", "d.jpg"}));
    EXPECT_EQ(Walk("Photos/a.jpg", 2, true, 0), std::vector<std::string>{});
    EXPECT_EQ(Walk("Photos/link.jpg", 0, true, 0), std::vector<std::string>{});
    EXPECT_EQ(w->p_MaxCount, 0);
    EXPECT_EQ(Walk("Photos/b2020/up", 0, true, 0), std::vector<std::string>{});
}

TEST_F(WalkTest, ADropThroughALinkedFolderListsTheRealPaths) {
    std::filesystem::create_directory_symlink(root + "/Photos", root + "/Linked");
    w->CheckBox1()->SetValue(true);
    w->deliverDrop({Item("Linked/b2020")});
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(Column(*w->ListBox2(), 3),
              (std::vector<std::string>{root + "/Photos/b2020", root + "/Photos/b2020/b.jpg",
                                        root + "/Photos/b2020/raw", root + "/Photos/b2020/raw/c.nef"}));
}

TEST_F(WalkTest, ProgressStaysWithinTheBar) {
    w->ProgressBar1()->SetMaximum(100);
    Walk("Photos", 0, true, 0); // six rows over a pre-count of three
    EXPECT_EQ(w->p_TotalCount, 6);
    EXPECT_EQ(w->ProgressBar1()->Value(), 100);
    Walk("Photos", 2, false, 0); // the folder row only, nothing pre-counted
    EXPECT_EQ(w->p_TotalCount, 1);
    EXPECT_GE(w->ProgressBar1()->Value(), 0);
    EXPECT_LE(w->ProgressBar1()->Value(), 100);
    Walk("Photos", 1, true, 0);
    EXPECT_EQ(w->ProgressBar1()->Value(), 100);
}

TEST_F(WalkTest, AStopRequestEndsTheWalkBeforeTheNextChild) {
    w->p_Stop = true;
    EXPECT_EQ(Walk("Photos", 0, true, 0), std::vector<std::string>{"Photos"});
}

TEST_F(WalkTest, PseudoFileSystemsAreListedButNotEntered) {
    for (const char *path : {"/dev", "/proc/sys"}) {
        w->CheckBox1()->SetValue(true);
        w->PopupMenu2()->SetListIndex(0);
        std::int32_t n = 0;
        w->MP_FolderItemCount(FolderItem::FromPath(path), n);
        EXPECT_EQ(n, 0) << path;
        w->MP_FolderItem(FolderItem::FromPath(path), 1);
        EXPECT_EQ(w->ListBox2()->ListCount(), 1) << path;
        w->ListBox2()->DeleteAllRows();
    }
}

// A folder mounted inside itself: the walk lists the mount point once and
// does not enter it.
TEST_F(WalkTest, AFolderAlreadyOnThePathIsNotEnteredAgain) {
    const std::string loop = root + "/Photos/b2020/raw/loop";
    MakeDir(loop);
    if (::mount((root + "/Photos").c_str(), loop.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not available here";
    const auto unmount = OnScopeExit([&loop] { ::umount2(loop.c_str(), MNT_DETACH); });
    EXPECT_EQ(Walk("Photos", 0, true, 0),
              (std::vector<std::string>{"Photos", "a.jpg", "b2020", "b.jpg", "raw", "c.nef", "loop"}));
    EXPECT_EQ(w->p_MaxCount, 3);
}

TEST_F(WalkTest, AddButtonWalksTheChosenFolderOnTheWorker) {
    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);
    w->CheckBox1()->SetValue(true);
    w->ProgressBar1()->SetVisible(false);

    w->MP_FileAdd(); // cancelled: nothing starts, the bar stays hidden
    EXPECT_FALSE(w->ProgressBar1()->Visible());
    EXPECT_TRUE(Scheduler::idle());

    dialogs.folderAnswers.push_back(root + "/Photos");
    w->PushButton4()->Push();
    EXPECT_TRUE(w->ProgressBar1()->Visible());
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(Column(*w->ListBox2(), 1),
              (std::vector<std::string>{"Photos", "a.jpg", "b2020", "b.jpg", "raw", "c.nef"}));
    EXPECT_EQ(w->StaticText1()->Text(), root + "/Photos");
    EXPECT_EQ(w->p_MaxCount, 3);
    EXPECT_FALSE(w->ProgressBar1()->Visible());
    EXPECT_EQ(w->ProgressBar1()->Maximum(), 0);
    EXPECT_FALSE(w->p_ProtectCheck);
    EXPECT_FALSE(w->p_ReadDropFileCheck);
}

TEST_F(WalkTest, CancelDuringAWalkKeepsTheRowsSoFarAndUnlocks) {
    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);
    w->CheckBox1()->SetValue(true);
    dialogs.folderAnswers.push_back(root + "/Photos");
    Scheduler::setSwitchOnEveryYield(true);
    w->MP_FileAdd();
    while (w->ListBox2()->ListCount() < 2 && Scheduler::step()) {}
    w->p_Stop = true;
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    Scheduler::setSwitchOnEveryYield(false);
    const int rows = w->ListBox2()->ListCount();
    EXPECT_GE(rows, 2);
    EXPECT_LT(rows, 6);
    EXPECT_FALSE(w->p_ProtectCheck);
    EXPECT_FALSE(w->p_Stop);
}

// The folders a pre-count reads serve the walk of the same item right after
// it, and nothing else: another item, a later walk and a walk after one
// broken off by Cancel all list what is on disk then.
TEST_F(WalkTest, APreCountsListingsServeOnlyTheWalkOfItsItemRightAfterIt) {
    auto walkRows = [this](const std::string &relative, bool preCount) {
        return Walk(relative, 1, true, 0, preCount);
    };
    using V = std::vector<std::string>;

    std::int32_t n = 0;
    w->MP_FolderItemCount(Item("Photos"), n);
    WriteFile(root + "/Photos/b2020/new1.jpg", "n");
    EXPECT_EQ(walkRows("Photos/b2020", false), (V{"b.jpg", "new1.jpg", "c.nef"})) << "another item";

    EXPECT_EQ(walkRows("Photos", true), (V{"a.jpg", "b.jpg", "new1.jpg", "c.nef"}));
    WriteFile(root + "/Photos/b2020/raw/new2.nef", "n");
    EXPECT_EQ(walkRows("Photos", false), (V{"a.jpg", "b.jpg", "new1.jpg", "c.nef", "new2.nef"}))
        << "a later walk";

    w->p_Stop = true;
    EXPECT_EQ(walkRows("Photos", true), V{});
    w->p_Stop = false;
    WriteFile(root + "/Photos/new3.jpg", "n");
    EXPECT_EQ(walkRows("Photos", false), (V{"a.jpg", "b.jpg", "new1.jpg", "c.nef", "new2.nef", "new3.jpg"}))
        << "after a walk broken off";
}

// A folder replaced by another of the same name while the walk is in it:
// each row after that lists the item its path leads to then, its contents
// and its stamp alike.
TEST_F(WalkTest, RowsFollowTheirPathsWhenTheFolderIsReplacedDuringTheWalk) {
    MakeDir(root + "/Swap");
    for (const char *n : {"f1", "f2", "f3", "f4"}) WriteFile(root + "/Swap/" + n, "old");
    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);
    w->CheckBox1()->SetValue(true);
    w->PopupMenu2()->SetListIndex(1);
    dialogs.folderAnswers.push_back(root + "/Swap");
    Scheduler::setSwitchOnEveryYield(true);
    w->MP_FileAdd();
    while (w->ListBox2()->ListCount() < 1 && Scheduler::step()) {}
    std::filesystem::rename(root + "/Swap", root + "/Swap-old");
    MakeDir(root + "/Swap");
    for (const char *n : {"f1", "f2", "f3", "f4"}) WriteFile(root + "/Swap/" + n, "new");
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    Scheduler::setSwitchOnEveryYield(false);

    const Listbox &master = *w->ListBox2();
    ASSERT_EQ(master.ListCount(), 4);
    for (int r = 1; r < 4; ++r) {
        EXPECT_EQ(master.Cell(r, kDataCell), "new") << r;
        const auto listed = ListedItem(master, r);
        const auto now = FolderItem::FromPath(master.Cell(r, kPathCell))->Stamp();
        ASSERT_TRUE(listed && now) << r;
        EXPECT_TRUE(listed->SameItem(*now)) << r;
    }
}

// A subfolder replaced while the walk is still in the folder before it: the
// walk, which reads the next subfolders ahead, lists what the path leads to
// when it gets there, never the folder that was there before.
TEST_F(WalkTest, ASubfolderReplacedBeforeTheWalkGetsThereIsListedAsItIsThen) {
    MakeDir(root + "/Top");
    MakeDir(root + "/Top/a");
    MakeDir(root + "/Top/b");
    WriteFile(root + "/Top/a/x1", "a");
    for (const char *n : {"f1", "f2", "f3"}) WriteFile(root + "/Top/b/" + n, "old");
    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);
    w->CheckBox1()->SetValue(true);
    w->PopupMenu2()->SetListIndex(1);
    dialogs.folderAnswers.push_back(root + "/Top");
    Scheduler::setSwitchOnEveryYield(true);
    w->MP_FileAdd();
    while (w->ListBox2()->ListCount() < 1 && Scheduler::step()) {}
    std::filesystem::rename(root + "/Top/b", root + "/Top/b-old");
    MakeDir(root + "/Top/b");
    for (const char *n : {"g1", "g2"}) WriteFile(root + "/Top/b/" + n, "new");
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    Scheduler::setSwitchOnEveryYield(false);

    const Listbox &master = *w->ListBox2();
    EXPECT_EQ(Column(master, 1), (std::vector<std::string>{"x1", "g1", "g2"}));
    for (int r = 1; r < master.ListCount(); ++r) {
        EXPECT_EQ(master.Cell(r, kDataCell), "new") << r;
        const auto listed = ListedItem(master, r);
        const auto now = FolderItem::FromPath(master.Cell(r, kPathCell))->Stamp();
        ASSERT_TRUE(listed && now) << r;
        EXPECT_TRUE(listed->SameItem(*now)) << r;
    }
}

// A disk mounted inside a dropped folder is one row: neither the walk nor its
// pre-count nor the comparison and join lists' walk go onto it.
TEST_F(WalkTest, AMountedDiskInsideIsListedButNotWalked) {
    test_support::TmpfsMount disk(root + "/Photos/b2020/disk");
    if (!disk.skipReason().empty()) GTEST_SKIP() << disk.skipReason();
    MakeDir(root + "/Photos/b2020/disk/deeper");
    WriteFile(root + "/Photos/b2020/disk/x.jpg", "x");
    WriteFile(root + "/Photos/b2020/disk/deeper/y.jpg", "y");
    EXPECT_EQ(Walk("Photos", 0, true, 0),
              (std::vector<std::string>{"Photos", "a.jpg", "b2020", "b.jpg", "disk", "raw", "c.nef"}));
    EXPECT_EQ(w->p_MaxCount, 3);
    w->MP_FolderItem2(Item("Photos"), nullptr, w->ListBox7(), 1);
    EXPECT_EQ(Column(*w->ListBox7(), 1), (std::vector<std::string>{"a.jpg", "b.jpg", "c.nef"}));
}

// Removes a tree through folder descriptors, which paths of any length allow.
void RemoveTreeAt(int dfd, const std::string &name) {
    const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR *d = ::fdopendir(fd);
        std::vector<std::string> names;
        while (struct dirent *e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.emplace_back(e->d_name);
        for (const std::string &n : names) RemoveTreeAt(::dirfd(d), n);
        ::closedir(d);
        ::unlinkat(dfd, name.c_str(), AT_REMOVEDIR);
    } else {
        ::unlinkat(dfd, name.c_str(), 0);
    }
}

// Items whose full path is longer than the system takes get no row (nothing
// could be done with one); the walk says how many it met instead of leaving
// them out silently.
TEST_F(WalkTest, ItemsWithTooLongAPathAreCountedNotListed) {
    const std::string top = root + "/deep";
    const auto cleanup = OnScopeExit([&top] { RemoveTreeAt(AT_FDCWD, top); });
    MakeDir(top);
    // Folders nested down to a path 100 bytes short of the limit.
    std::string path = top;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::size_t target = PATH_MAX - 100;
    while (path.size() < target) {
        const std::string name(std::min<std::size_t>(200, target - path.size() - 1), 'd');
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        path += "/" + name;
    }
    const std::string longName(150, 'x');
    for (const std::string &f : {std::string("short"), longName})
        ::close(::openat(fd, f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string longFolder(150, 'y');
    ASSERT_EQ(::mkdirat(fd, longFolder.c_str(), 0755), 0);
    const int inner = ::openat(fd, longFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(::openat(inner, "inside", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ::close(inner);
    ::close(fd);

    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);
    w->CheckBox1()->SetValue(true);
    w->PopupMenu2()->SetListIndex(0);
    dialogs.folderAnswers.push_back(top);
    w->MP_FileAdd();
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    const std::vector<std::string> paths = Column(*w->ListBox2(), 3);
    EXPECT_NE(std::find(paths.begin(), paths.end(), path + "/short"), paths.end());
    for (const std::string &p : paths)
        EXPECT_LT(p.size(), static_cast<std::size_t>(PATH_MAX)) << p.substr(p.size() - 20);
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{"2 items could not be listed: their paths are too long"});
    EXPECT_FALSE(w->p_ProtectCheck);
}

// A folder the walk cannot open is not skipped silently: its own row is
// listed, and one message after the walk names every such folder with the
// reason, in the user's language.
TEST_F(WalkTest, FoldersThatCannotBeOpenedAreNamedInOneMessageAfterTheWalk) {
    MakeDir(root + "/Top/sealed");
    MakeDir(root + "/Top/sub/sealed");
    for (const char *f : {"Top/a.txt", "Top/sealed/hidden.txt", "Top/sub/b.txt", "Top/sub/sealed/deep.txt"})
        WriteFile(root + "/" + f, "x");
    const struct {
        const char *language;
        const char *dropped;
        std::vector<std::string> rows;
        std::string message;
    } cases[] = {
        {"en",
         "Top",
         {"Top", "a.txt", "sealed", "sub", "b.txt", "sealed"},
         "Folders that could not be opened, so what they hold is not listed (2):\n" + root +
             "/Top/sealed : permission denied\n" + root + "/Top/sub/sealed : permission denied"},
        {"ja",
         "Top",
         {"Top", "a.txt", "sealed", "sub", "b.txt", "sealed"},
         "開けなかったため中身を登録できなかったフォルダがあります（2 件）：\n" + root +
             "/Top/sealed : アクセス権がありません\n" + root + "/Top/sub/sealed : アクセス権がありません"},
        // The dropped folder itself.
        {"en",
         "Top/sealed",
         {"sealed"},
         "Folders that could not be opened, so what they hold is not listed (1):\n" + root +
             "/Top/sealed : permission denied"},
    };
    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);
    w->CheckBox1()->SetValue(true);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.dropped);
        SetLabelLanguageForTesting(c.language);
        w->MP_initialize();
        dialogs.requests.clear();
        {
            // Root reads every folder: the file layer is told to refuse.
            fsfault::Scoped refused(fsfault::Op::Open, EACCES, 0, -1, "/sealed");
            dropAndWait(c.dropped);
        }
        EXPECT_EQ(Column(*w->ListBox2(), 1), c.rows);
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{c.message});
        EXPECT_FALSE(w->p_ProtectCheck);
    }
    // The comparison and join lists' walk tells them the same way.
    SetLabelLanguageForTesting("en");
    dialogs.requests.clear();
    {
        fsfault::Scoped refused(fsfault::Op::Open, EACCES, 0, -1, "/sealed");
        dropOnCompareList(w->Listbox3(), {Item("Top")});
    }
    EXPECT_EQ(Column(*w->Listbox3(), 1), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{cases[0].message});
    // Once the folders open again, nothing is told.
    w->MP_initialize();
    dialogs.requests.clear();
    dropAndWait("Top");
    EXPECT_EQ(w->ListBox2()->ListCount(), 8);
    EXPECT_TRUE(dialogs.messages().empty());
}

// What the walk itself tells its caller: a folder that cannot be read for
// real (another user's, as uid 65534 sees it), one gone between the
// pre-count and the walk, and a read error; each once, with its reason.
TEST_F(WalkTest, TheWalkTellsEachFolderItCannotOpenOnceWithItsReason) {
    using Told = std::vector<std::pair<std::string, int>>;
    auto walkOf = [](const std::string &top, const std::function<void()> &between = {}) {
        Told told;
        walk::WalkHooks hooks;
        hooks.subfolders = [] { return true; };
        hooks.notOpened = [&told](const FolderItemPtr &f, int code) {
            told.emplace_back(f->AbsolutePath(), code);
        };
        walk::KeptListings kept;
        walk::CountFiles(FolderItem::FromPath(top), hooks.subfolders, &kept);
        if (between) between();
        walk::Walk(FolderItem::FromPath(top), 1, hooks, &kept);
        return told;
    };

    // Gone after the pre-count read it.
    MakeDir(root + "/T/gone/inner");
    WriteFile(root + "/T/keep.txt", "k");
    EXPECT_EQ(walkOf(root + "/T", [&] { std::filesystem::remove_all(root + "/T/gone"); }),
              (Told{{root + "/T/gone", kFileNotFound}}));
    // A read error.
    MakeDir(root + "/T/bad");
    {
        fsfault::Scoped broken(fsfault::Op::Open, EIO, 0, -1, "/T/bad");
        EXPECT_EQ(walkOf(root + "/T"), (Told{{root + "/T/bad", kFileIOError}}));
    }

    // Another user's folder, walked by a child process that is not root.
    MakeDir(root + "/U/closed/inner");
    WriteFile(root + "/U/open.txt", "o");
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root + "/U/closed").c_str(), 0700), 0);
    if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::string report;
        for (const auto &[path, code] : walkOf(root + "/U"))
            report += path + " " + std::to_string(code) + "\n";
        const bool written =
            ::write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(out[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(report, root + "/U/closed " + std::to_string(kFileAccessDenied) + "\n");
}

// A folder dropped from a hung disk, its listing or its items' looks held:
// the event loop keeps its turns all along, Cancel ends the job while the
// disk still hangs and says so, naming the folder that did not answer, and
// once the disk answers a drop lists every row without a word.
TEST_F(WalkTest, AHungDiskNeverHoldsUpTheWindowAndCancelEndsTheWalk) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string base = disk.backing() + "/drop";
    MakeDir(base);
    MakeDir(base + "/sub");
    WriteFile(base + "/a.txt", "a");
    WriteFile(base + "/c", "c");
    WriteFile(base + "/sub/b.png", kPngHead);
    w->CheckBox1()->SetValue(true);
    w->PopupMenu2()->SetListIndex(0);
    w->PopupMenu17()->SetListIndex(0);
    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);

    // Should the main thread itself ever wait for the disk, the disk is let
    // go after a while, so the test fails instead of hanging.
    std::mutex m;
    std::condition_variable cv;
    bool over = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return over; })) disk.Set("");
    });
    const auto join = OnScopeExit([&] {
        {
            std::lock_guard<std::mutex> lock(m);
            over = true;
        }
        cv.notify_all();
        watchdog.join();
    });

    int turns = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    ticker.start();
    const auto runUntil = [](const std::function<bool()> &done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    // The main list's walk, and the comparison list's.
    bool onCompareList = false;
    const auto drop = [&] {
        const FolderItemPtr item = FolderItem::FromPath(disk.root() + "/drop");
        if (!onCompareList) return w->deliverDrop({item});
        DragItem dragged({item});
        w->Listbox3_DropObject(*w->Listbox3(), dragged, 0);
    };
    const auto clearLists = [&] {
        for (Listbox *list : {w->ListBox1(), w->ListBox2(), w->Listbox3()}) list->DeleteAllRows();
    };

    for (const char *word : {"readdir", "getattr", "readdir/compare", "getattr/compare"}) {
        SCOPED_TRACE(word);
        onCompareList = std::string(word).find("/compare") != std::string::npos;
        const std::string hang = std::string(word).substr(0, std::string(word).find('/'));
        const Listbox &rows = onCompareList ? *w->Listbox3() : *w->ListBox2();
        // Cancel while the disk hangs.
        SetLabelLanguageForTesting(hang == "readdir" && onCompareList ? "ja" : "en");
        disk.Set(hang);
        turns = 0;
        drop();
        ASSERT_TRUE(runUntil([&] { return turns >= 200; })) << "the event loop stalled";
        EXPECT_FALSE(Scheduler::idle()) << "the walk waits for the disk";
        EXPECT_LT(rows.ListCount(), onCompareList ? 3 : 5);
        w->PushButton17()->Push();
        ASSERT_TRUE(runUntil([] { return Scheduler::idle(); })) << "Cancel waited for the disk";
        EXPECT_FALSE(w->p_ProtectCheck);
        EXPECT_FALSE(w->p_Stop);
        // One of the walks says it in Japanese. It says what the list holds:
        // the rows added before, or nothing.
        const int added = rows.ListCount();
        const bool ja = hang == "readdir" && onCompareList;
        const std::string dropped = disk.root() + "/drop";
        const std::string said =
            added == 0
                ? (ja ? "「" + dropped +
                            "」が応答しない間に登録が中止されました。リストには何も追加されていません。"
                      : "The walk was cancelled while \"" + dropped +
                            "\" did not answer: nothing of it was added to the list.")
                : (ja ? "「" + dropped + "」が応答しない間に登録が中止されました。それまでに登録した " +
                            std::to_string(added) + " 件だけがリストに追加されています。"
                      : "The walk was cancelled while \"" + dropped + "\" did not answer: the " +
                            std::to_string(added) +
                            " items listed before that were added to the list, and "
                            "no more.");
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{said});
        SetLabelLanguageForTesting("en");
        dialogs.requests.clear();
        disk.Set("");
        clearLists();

        // Released after a while: every row is listed.
        disk.Set(hang);
        turns = 0;
        drop();
        ASSERT_TRUE(runUntil([&] { return turns >= 200; })) << "the event loop stalled";
        EXPECT_FALSE(Scheduler::idle()) << "the walk waits for the disk";
        disk.Set("");
        ASSERT_TRUE(Scheduler::waitIdle(std::chrono::seconds(30)));
        EXPECT_TRUE(dialogs.messages().empty());
        if (onCompareList) {
            EXPECT_EQ(rows.ListCount(), 3);
        } else {
            EXPECT_EQ(Column(rows, 1), (std::vector<std::string>{"drop", "a.txt", "c", "sub", "b.png"}));
            if (rows.ListCount() == 5) {
                EXPECT_EQ(rows.Cell(4, kDataCell), kPngHead);
                EXPECT_EQ(rows.Cell(4, kPathCell), disk.root() + "/drop/sub/b.png");
                EXPECT_FALSE(rows.Cell(1, kDateCell).empty());
            }
        }
        clearLists();
    }
}

} // namespace

// The count under the list follows a walk only now and then, but shows every
// row once the walk is over, also one broken off by Cancel.
TEST_F(WalkTest, TheCountShowsEveryRowWhenTheWalkEnds) {
    MakeDir(root + "/Many");
    for (int i = 0; i < 40; ++i) WriteFile(root + "/Many/f" + std::to_string(i), "x");
    EXPECT_EQ(Walk("Many", 1, true, 0).size(), 40u);
    w->PopupMenu2()->SetListIndex(1);
    w->MP_FolderItem(Item("Many"), 1);
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : 40");
    w->MP_FolderItem(Item("Photos"), 1);
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : 43");
    // A single file dropped on its own is counted at once.
    w->MP_FolderItem(Item("Photos/a.jpg"), 1);
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : 44");
}

// The drop's job lists every row in the master list and the filter after the
// walk shows them: the view holds exactly what a row listed straight into
// both lists holds, under the filter chosen, with its count.
TEST_F(WalkTest, ADroppedFolderIsShownThroughTheFilterWithEveryCell) {
    WriteFile(root + "/Photos/b2020/e.png", kPngHead);
    w->PopupMenu2()->SetListIndex(1);
    w->CheckBox1()->SetValue(true);
    w->PopupMenu5()->SetListIndex(8); // JPG/JPEG
    w->deliverDrop({Item("Photos")});
    waitForJobs();
    const Listbox &view = *w->ListBox1();
    const Listbox &master = *w->ListBox2();
    EXPECT_EQ(Column(master, kNameCell), (std::vector<std::string>{"a.jpg", "b.jpg", "e.png", "c.nef"}));
    ASSERT_EQ(Column(view, kNameCell), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : 2");
    EXPECT_FALSE(w->p_ProtectCheck);

    // The same items listed one by one into both lists.
    Window1 direct;
    direct.construct();
    for (const char *n : {"Photos/a.jpg", "Photos/b2020/b.jpg"}) direct.MP_Check(Item(n));
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < kFileListRowCells; ++c) {
            if (c == kPreviewCell) continue;
            EXPECT_EQ(view.Cell(r, c), direct.ListBox1()->Cell(r, c)) << r << "," << c;
        }
        EXPECT_EQ(view.Cell(r, kPreviewCell), view.Cell(r, kNameCell));
        EXPECT_EQ(view.CellType(r, kNameCell), Listbox::kTypeEditable);
        EXPECT_EQ(view.CellType(r, kPreviewCell), Listbox::kTypeEditable);
    }
}

// With a separator chosen as the filter's row the filter keeps the view as
// it is: the dropped rows are in it all the same.
TEST_F(WalkTest, ADropUnderASeparatorFilterRowShowsEveryRow) {
    w->PopupMenu2()->SetListIndex(1);
    w->CheckBox1()->SetValue(true);
    for (int separator : {1, 3, 6}) {
        w->PushButton2()->Push(); // Clear
        w->PopupMenu5()->SetListIndex(separator);
        w->deliverDrop({Item("Photos")});
        waitForJobs();
        EXPECT_EQ(Column(*w->ListBox1(), kNameCell), (std::vector<std::string>{"a.jpg", "b.jpg", "c.nef"}))
            << separator;
        EXPECT_EQ(w->ListBox2()->ListCount(), 3) << separator;
    }
}

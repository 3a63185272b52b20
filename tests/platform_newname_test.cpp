// Every new name on the disks people reach over a network or a cloud, and on
// NTFS: renames, moves within a disk, swaps and cycles of a run, copies onto
// such a disk and moves out of it. Each disk is a real mount where the
// machine can make one (sshfs to an sshd of the test's own, rclone mount in
// both cache modes, ntfs-3g) and the tests' FUSE disk showing the same
// traits. What a test checks is on the disk after a remount (or read past
// every cache): the names, hidden ones included, and the bytes.
#include "actions/actionrows.h"
#include "platform/folderitem.h"
#include "platform/fsfault.h"
#include "platform/localized.h"
#include "platform/newname.h"

#include "support/hangdisk.h"
#include "support/netdisk.h"
#include "support/rundriverfixture.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace vt {
namespace {

namespace fs = std::filesystem;
using vt::testing::HangDisk;
using vt::testing::NetDisk;
using vt::testing::TempDir;

// One disk of the table: the tests' FUSE disk with some words, or a real
// mount. `truth()` lists what is on the disk past every cache.
class Disk {
public:
    static std::unique_ptr<Disk> Fuse(const std::string &words) {
        auto d = std::unique_ptr<Disk>(new Disk);
        d->hang_ = std::make_unique<HangDisk>();
        d->hang_->Set(words);
        d->name_ = "FUSE disk: " + words;
        return d;
    }
    static std::unique_ptr<Disk> Net(NetDisk::Kind kind) {
        auto d = std::unique_ptr<Disk>(new Disk);
        d->net_ = std::make_unique<NetDisk>(kind);
        d->name_ = d->net_->name();
        return d;
    }
    bool ok() const { return hang_ ? hang_->ok() : net_->ok(); }
    std::string why() const { return hang_ ? "FUSE is not available here" : net_->why(); }
    const std::string &root() const { return hang_ ? hang_->root() : net_->root(); }
    const std::string &name() const { return name_; }
    bool real() const { return net_ != nullptr; }

    // Every entry under the root, hidden ones too, as the disk holds it:
    // read after a remount (the FUSE disk: its backing folder).
    std::map<std::string, std::string> Truth() {
        std::string at = root();
        if (hang_)
            at = hang_->backing();
        else if (!net_->Remount())
            return {{"(remount failed)", net_->why()}};
        return Held(at);
    }

    static std::map<std::string, std::string> Held(const std::string &folder) {
        std::map<std::string, std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(folder)) {
            const std::string rel = e.path().string().substr(folder.size() + 1);
            if (e.is_directory()) {
                out[rel + "/"] = "";
                continue;
            }
            std::ifstream in(e.path(), std::ios::binary);
            out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }

private:
    Disk() = default;
    std::unique_ptr<HangDisk> hang_;
    std::unique_ptr<NetDisk> net_;
    std::string name_;
};

// sshfs and rclone as the tests' FUSE disk shows them, then the real ones.
const char *const kSshfsLike = "ino-per-link no-rename-flags";
const char *const kRcloneLike = "link-eio listxattr-eio no-rename-flags";
const NetDisk::Kind kRealDisks[] = {NetDisk::Kind::Sshfs, NetDisk::Kind::SshfsNoCache,
                                    NetDisk::Kind::RcloneOff, NetDisk::Kind::RcloneFull, NetDisk::Kind::Ntfs};

// Each disk is mounted when its turn comes, and unmounted before the next.
using DiskMaker = std::function<std::unique_ptr<Disk>()>;

std::vector<DiskMaker> EveryDisk() {
    std::vector<DiskMaker> makers = {[] { return Disk::Fuse(kSshfsLike); },
                                     [] { return Disk::Fuse(kRcloneLike); }};
    for (const NetDisk::Kind k : kRealDisks) makers.push_back([k] { return Disk::Net(k); });
    return makers;
}

template <class Body> void ForEachDisk(const Body &body, const std::vector<DiskMaker> &makers = EveryDisk()) {
    for (const DiskMaker &make : makers) {
        const std::unique_ptr<Disk> d = make();
        SCOPED_TRACE(d->name());
        if (!d->ok()) {
            if (!d->real()) VT_NEED_DISK(false);
            std::cout << "[ SKIPPED  ] " << d->name() << ": " << d->why() << "\n";
            continue;
        }
        newname::ForgetDisks();
        body(*d);
    }
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

FolderItemPtr Item(const std::string &path) { return FolderItem::FromPath(path); }

// A rename, a move into a subfolder, a folder rename and a rename onto a
// taken name: each item ends under one name, its bytes whole, and nothing
// hidden is left. Each is done twice, so the second goes by what the first
// learned of the disk.
TEST(NewNames, RenamesAndMovesWithinADiskLeaveEachItemUnderOneName) {
    ForEachDisk([](Disk &disk) {
        const std::string r = disk.root();
        WriteFile(r + "/a.txt", "A");
        WriteFile(r + "/m.txt", "M");
        WriteFile(r + "/c.txt", "C");
        fs::create_directories(r + "/sub");
        fs::create_directories(r + "/d");
        WriteFile(r + "/d/in.txt", "I");
        SetLabelLanguageForTesting("en");
        auto a = Item(r + "/a.txt");
        EXPECT_TRUE(a->Rename("b.txt")) << a->LastErrorMessage();
        EXPECT_TRUE(a->Rename("b2.txt")) << a->LastErrorMessage();
        EXPECT_EQ(a->AbsolutePath(), r + "/b2.txt");
        // Set aside under a hidden name and put back, as the result page does.
        const std::string aside = ".vt-aside-" + std::to_string(::getpid()) + "-1-b2.txt";
        EXPECT_TRUE(a->Rename(aside)) << a->LastErrorMessage();
        EXPECT_TRUE(a->Rename("b2.txt")) << a->LastErrorMessage();
        auto m = Item(r + "/m.txt");
        EXPECT_TRUE(m->MoveFileTo(*Item(r + "/sub"))) << m->LastErrorMessage();
        auto d = Item(r + "/d");
        EXPECT_TRUE(d->Rename("e")) << d->LastErrorMessage();
        auto c = Item(r + "/c.txt");
        EXPECT_FALSE(c->Rename("b2.txt"));
        EXPECT_EQ(c->LastErrorCode(), kFileExists) << c->LastErrorMessage();
        SetLabelLanguageForTesting("");
        EXPECT_EQ(disk.Truth(), (std::map<std::string, std::string>{{"b2.txt", "A"},
                                                                    {"c.txt", "C"},
                                                                    {"sub/", ""},
                                                                    {"sub/m.txt", "M"},
                                                                    {"e/", ""},
                                                                    {"e/in.txt", "I"}}));
    });
}

// Swaps and a cycle of files and a swap of folders, as a run does them on a
// disk that cannot exchange two names: every item under its new name.
class NewNamesRun : public test_support::RunDriverTest {};

TEST_F(NewNamesRun, SwapsAndCyclesEndWithEveryItemUnderItsNewName) {
    ForEachDisk([this](Disk &disk) {
        root = disk.root();
        cells.clear();
        picked.clear();
        for (const char *n : {"a", "b", "c1", "c2", "c3"}) Write(n, std::string("content of ") + n);
        for (const char *n : {"f1", "f2"}) {
            fs::create_directories(p(n));
            Write(std::string(n) + "/x", std::string("inside ") + n);
        }
        List("a", "b");
        List("b", "a");
        List("c1", "c2");
        List("c2", "c3");
        List("c3", "c1");
        List("f1", "f2");
        List("f2", "f1");
        rundriver::RunOptions options;
        options.action = kReplaceAction;
        const rundriver::RunResult r = rundriver::Run(Rows(), options);
        EXPECT_EQ(States(r), std::vector<rundriver::RowState>(7, rundriver::RowState::Done)) << r.message;
        EXPECT_EQ(disk.Truth(), (std::map<std::string, std::string>{{"a", "content of b"},
                                                                    {"b", "content of a"},
                                                                    {"c1", "content of c3"},
                                                                    {"c2", "content of c1"},
                                                                    {"c3", "content of c2"},
                                                                    {"f1/", ""},
                                                                    {"f1/x", "inside f2"},
                                                                    {"f2/", ""},
                                                                    {"f2/x", "inside f1"}}));
    });
}

// ---- Another program taking the name in that instant ------------------------------

// The folder and name a race plays in, and when it strikes: another program
// renames its own file "theirs" (as long as the user's) onto the new name.
struct Race {
    std::string folder, name;
    fsfault::Op armOn = fsfault::Op::Create; // seen for `name` `armAt` times first
    fsfault::Op strikeOn = fsfault::Op::Stat;
    int armAt = 1;
    bool armed = false;
    std::atomic<bool> struck{false};
};
Race *g_race = nullptr;

void Strike(fsfault::Op op, std::string_view name) {
    Race &r = *g_race;
    if (!r.armed) {
        if (op == r.armOn && name == r.name) r.armed = --r.armAt == 0;
        return;
    }
    if (op != r.strikeOn || r.struck) return;
    if (op == fsfault::Op::Stat && name != r.name) return;
    r.struck = true;
    ::rename((r.folder + "/theirs").c_str(), (r.folder + "/" + r.name).c_str());
}

// On a disk that shows each link as a file of its own (sshfs), a rename that
// goes by a link still keeps the user's file when another program takes the
// name in that instant, and the reason says so; nothing else is left. The
// first rename there finds out the disk cannot prove its links, the second
// goes by a plain rename right after the name is seen free.
TEST(NewNames, AnotherProgramTakingTheNameOnADiskThatCannotProveLinksCostsNothing) {
    HangDisk disk;
    VT_NEED_DISK(disk.ok());
    disk.Set(kSshfsLike);
    newname::ForgetDisks();
    const std::string r = disk.root();
    for (const fsfault::Op strike : {fsfault::Op::Stat, fsfault::Op::Stat}) {
        WriteFile(r + "/mine", "mine!");
        WriteFile(r + "/theirs", "their");
        Race race{r, "new"};
        race.armOn = fsfault::Op::Rename; // the link, or the look before the plain rename
        race.strikeOn = strike;
        race.armed = true;
        g_race = &race;
        fsfault::SetCallHook(Strike);
        SetLabelLanguageForTesting("en");
        auto mine = Item(r + "/mine");
        const bool renamed = mine->Rename("new");
        SetLabelLanguageForTesting("");
        fsfault::SetCallHook(nullptr);
        EXPECT_TRUE(race.struck);
        EXPECT_FALSE(renamed);
        EXPECT_EQ(mine->LastErrorCode(), kFileExists) << mine->LastErrorMessage();
        EXPECT_EQ(Disk::Held(disk.backing()),
                  (std::map<std::string, std::string>{{"mine", "mine!"}, {"new", "their"}}));
        fs::remove(r + "/new");
        fs::remove(r + "/mine");
    }
    // With no one in the way the rename goes through, leaving one name.
    WriteFile(r + "/mine", "mine!");
    EXPECT_TRUE(Item(r + "/mine")->Rename("new"));
    EXPECT_EQ(Disk::Held(disk.backing()), (std::map<std::string, std::string>{{"new", "mine!"}}));
}

// A move onto a disk with hard links but neither rename flags nor unnamed
// files publishes its copy by a link. Another program renaming a file as
// long as the copy onto the final name, at the publish or right after it,
// never costs the user the original: the move keeps it and says why.
TEST(NewNames, AMoveWhoseCopyIsReplacedAtOrAfterItsPublishKeepsTheOriginal) {
    HangDisk disk;
    VT_NEED_DISK(disk.ok());
    disk.Set("no-rename-flags");
    TempDir local;
    struct Case {
        const char *when;
        fsfault::Op armOn, strikeOn;
    };
    const Case cases[] = {{"at the publish", fsfault::Op::Create, fsfault::Op::Stat},
                          {"right after the publish", fsfault::Op::Create, fsfault::Op::Sync}};
    for (const char *language : {"en", "ja"}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.when) + ", " + language);
            newname::ForgetDisks();
            WriteFile(local / "photo.jpg", "the user's photo");
            WriteFile(disk.root() + "/theirs", "their own photo!"); // as long as the user's
            // Armed as the copy is linked in: the second making of the name
            // (the first is the unnamed file the disk refuses).
            Race race{disk.root(), "photo.jpg", k.armOn, k.strikeOn, 2};
            g_race = &race;
            fsfault::SetCallHook(Strike);
            SetLabelLanguageForTesting(language);
            auto photo = Item(local / "photo.jpg");
            const bool moved = photo->MoveFileTo(*Item(disk.root()));
            const std::string why = photo->LastErrorMessage();
            SetLabelLanguageForTesting("");
            fsfault::SetCallHook(nullptr);
            EXPECT_TRUE(race.struck);
            EXPECT_FALSE(moved);
            EXPECT_EQ(Disk::Held(local.path()),
                      (std::map<std::string, std::string>{{"photo.jpg", "the user's photo"}}));
            EXPECT_EQ(Disk::Held(disk.backing()),
                      (std::map<std::string, std::string>{{"photo.jpg", "their own photo!"}}));
            if (k.strikeOn == fsfault::Op::Sync)
                EXPECT_EQ(why,
                          std::string(language) == "ja"
                              ? "「" + local / "photo.jpg" + "」を移動できません：「" + disk.root() +
                                    "/photo.jpg」にある複製の場所に別の項目が入りました。元のものは残しました"
                              : "cannot move \"" + local / "photo.jpg" +
                                    "\": another item took the place of "
                                    "its copy at \"" +
                                    disk.root() + "/photo.jpg\"; the original is kept");
            else
                EXPECT_NE(why.find("photo.jpg"), std::string::npos) << why;
            fs::remove(disk.root() + "/photo.jpg");
        }
    }
}

// ---- Attributes a disk does not keep ------------------------------------------

// A disk that keeps no extended attributes (rclone answers every attribute
// call with EIO, sshfs says it has none): a copy onto it and a move out of it
// go through; only an attribute the original really has and the copy could
// not take is told, and a move then keeps its original.
TEST(NewNames, CopiesOntoAndMovesOutOfADiskWithoutAttributesGoThrough) {
    TempDir local;
    const auto body = [&](Disk &disk) {
        const std::string r = disk.root();
        WriteFile(local / "plain.txt", "plain");
        WriteFile(local / "noted.txt", "noted");
        ASSERT_EQ(::setxattr((local / "noted.txt").c_str(), "user.note", "kept", 4, 0), 0);
        WriteFile(local / "moved.txt", "moved");
        ASSERT_EQ(::setxattr((local / "moved.txt").c_str(), "user.note", "kept", 4, 0), 0);
        WriteFile(r + "/out.txt", "out");
        SetLabelLanguageForTesting("en");
        auto plain = Item(local / "plain.txt");
        EXPECT_TRUE(plain->CopyFileTo(*Item(r))) << plain->LastErrorMessage();
        auto out = Item(r + "/out.txt");
        EXPECT_TRUE(out->MoveFileTo(*Item(local.path()))) << out->LastErrorMessage();
        // The copy goes; what it lacks is told.
        auto noted = Item(local / "noted.txt");
        EXPECT_FALSE(noted->CopyFileTo(*Item(r)));
        EXPECT_EQ(noted->LastErrorCode(), kFileAttributesLost);
        EXPECT_NE(noted->LastErrorMessage().find("user.note"), std::string::npos)
            << noted->LastErrorMessage();
        // A move keeps its original, and says why. (Another file: on rclone
        // with its cache off, a file removed right after it was written may
        // come back.)
        auto moved = Item(local / "moved.txt");
        EXPECT_FALSE(moved->MoveFileTo(*Item(r)));
        EXPECT_NE(moved->LastErrorMessage().find("the original is kept"), std::string::npos)
            << moved->LastErrorMessage();
        SetLabelLanguageForTesting("");
        EXPECT_EQ(
            Disk::Held(local.path()),
            (std::map<std::string, std::string>{
                {"plain.txt", "plain"}, {"noted.txt", "noted"}, {"moved.txt", "moved"}, {"out.txt", "out"}}));
        EXPECT_EQ(disk.Truth(),
                  (std::map<std::string, std::string>{{"plain.txt", "plain"}, {"noted.txt", "noted"}}));
        for (const char *n : {"plain.txt", "noted.txt", "moved.txt", "out.txt"}) fs::remove(local / n);
    };
    ForEachDisk(body,
                {[] { return Disk::Fuse(kRcloneLike); }, [] { return Disk::Net(NetDisk::Kind::RcloneOff); },
                 [] { return Disk::Net(NetDisk::Kind::RcloneFull); },
                 [] { return Disk::Net(NetDisk::Kind::Sshfs); }});
}

// A run copying onto such a disk is done: its closing text is no failure
// report, and it names the attribute each copy lacks, in both languages.
TEST_F(NewNamesRun, ACopyRunOntoADiskWithoutAttributesIsDoneAndSaysWhatTheCopiesLack) {
    auto disk = Disk::Fuse(kRcloneLike);
    VT_NEED_DISK(disk->ok());
    Write("plain", "p");
    Write("noted", "n");
    ASSERT_EQ(::setxattr(p("noted").c_str(), "user.note", "kept", 4, 0), 0);
    for (const char *language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        cells.clear();
        picked.clear();
        List("plain", "plain");
        List("noted", "noted");
        SetLabelLanguageForTesting(language);
        rundriver::RunOptions options;
        options.action = kCopyAction;
        options.copyFolder = FolderItem::FromPath(disk->root());
        ASSERT_TRUE(options.copyFolder->Pin());
        const rundriver::RunResult r = rundriver::Run(Rows(), options);
        SetLabelLanguageForTesting("");
        EXPECT_EQ(States(r), std::vector<rundriver::RowState>(2, rundriver::RowState::Done)) << r.message;
        const std::string lacks = std::string(language) == "ja"
                                      ? "次の 1 件の複製には、元の項目の属性の一部を移せませんでした："
                                      : "1 copies lack attributes their originals have:";
        EXPECT_EQ(r.message.rfind("完了しました\n" + lacks + "\n" + p("noted") + " : ", 0), 0u) << r.message;
        EXPECT_NE(r.message.find("user.note"), std::string::npos) << r.message;
        EXPECT_EQ(disk->Truth(), (std::map<std::string, std::string>{{"plain", "p"}, {"noted", "n"}}));
        for (const char *n : {"plain", "noted"}) fs::remove(disk->root() + "/" + n);
    }
}

} // namespace
} // namespace vt

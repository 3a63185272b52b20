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

template <class Body> void ForEachDisk(const Body &body) {
    std::vector<std::unique_ptr<Disk>> disks;
    disks.push_back(Disk::Fuse(kSshfsLike));
    disks.push_back(Disk::Fuse(kRcloneLike));
    for (const NetDisk::Kind k : kRealDisks) disks.push_back(Disk::Net(k));
    for (auto &d : disks) {
        SCOPED_TRACE(d->name());
        if (!d->ok()) {
            if (!d->real()) VT_NEED_DISK(false);
            std::cout << "[ SKIPPED  ] " << d->name() << ": " << d->why() << "\n";
            continue;
        }
        newname::ForgetDisks();
        body(*d);
        d.reset(); // unmounted before the next is mounted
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

} // namespace
} // namespace vt

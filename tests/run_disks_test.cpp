// A run whose rows lie on two disks: every call and batch of the run names
// the one disk it works on, so a disk that does not answer holds only its
// own bounded share of the helpers however often the run is tried again,
// and the work of a healthy disk goes on; the rows are reported as they
// would be on one disk.
#include "actions/actionrows.h"
#include "actions/rundriver.h"
#include "filelist/listcells.h"
#include "filelist/listeditem.h"
#include "platform/folderitem.h"
#include "platform/labels.h"
#include "platform/pool.h"
#include "platform/thread.h"

#include "support/hangdisk.h"
#include "support/rundriverfixture.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vt;
using namespace vt::rundriver;
namespace fs = std::filesystem;
using vt::test_support::RunOnWorker;

namespace {

class RunDisksTest : public test_support::RunDriverTest {
protected:
    // A row listing the file at `path` as it is now, to be given `preview`.
    void ListPath(const std::string &path, const std::string &preview) {
        const std::string name = path.substr(path.rfind('/') + 1);
        test_support::Cells c;
        c[kNameCell] = c[kListedNameCell] = name;
        c[kPreviewCell] = preview;
        c[kPathCell] = path;
        c[kListedItemCell] = EncodeItemStamp(*FolderItem::FromPath(path)->Stamp());
        cells.push_back(c);
        picked.push_back(true);
    }
    void Clear() {
        cells.clear();
        picked.clear();
    }
};

} // namespace

// Beside a folder, a mount point in the same parent is a disk of its own:
// the per-folder look-up does not answer it with its sibling's disk.
TEST(FolderDisks, AMountPointIsNotTakenForItsSiblingsDisk) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    FolderDisks disks;
    const DiskKey beside = disks.Of(disk.backing());
    const DiskKey mounted = disks.Of(disk.root());
    EXPECT_EQ(beside, DiskOf(disk.backing()));
    EXPECT_EQ(mounted, DiskOf(disk.root()));
    EXPECT_NE(mounted, beside);
    EXPECT_EQ(disks.Of(disk.root() + "/f"), mounted);
    EXPECT_EQ(disks.Of(disk.backing() + "/f"), beside);
}

// A run with a row on a healthy folder and rows on a disk that hangs, tried
// again and again, each time cancelled once a helper has gone silent on the
// dead disk: the silent helpers are counted against the dead disk, which
// reaches its bound and holds no more; the healthy disk never does, and its
// rows are done in every run, also once the dead disk holds its bound.
TEST_F(RunDisksTest, HungCallsCountAgainstTheirOwnDiskAndTheHealthyOneGoesOn) {
    struct Case {
        const char *what;
        int action;
        const char *hangs; // the word of the dead disk
    };
    for (const Case &c : {Case{"delete", kDeleteAction, "unlink"}, Case{"rename", kNoAction, "rename"}}) {
        SCOPED_TRACE(c.what);
        vt::testing::HangDisk disk;
        VT_NEED_DISK(disk.ok());
        // Deeper than the dead disk's folders, so that the healthy renames come first.
        const std::string healthy = p(std::string(c.what) + "/a/b/c");
        fs::create_directories(healthy);
        const DiskKey dead = DiskOf(disk.root() + "/x");
        const DiskKey alive = DiskOf(healthy + "/x");
        ASSERT_NE(dead, alive);
        // What an earlier case left silent has answered (the watcher saw it).
        ASSERT_TRUE(vt::testing::WaitFor([] { return OffThreadHelpersSilent() == 0; }));
        const bool del = c.action == kDeleteAction;
        RunOptions options;
        options.action = c.action;
        // Row 0 on the healthy folder, rows 1 and 2 on the dead disk, in a
        // folder of each round's own (a call hung in a folder holds it
        // locked), made beside the disk.
        const auto listRound = [&](const std::string &tag) {
            Clear();
            fs::create_directory(disk.backing() + "/r" + tag);
            std::ofstream(healthy + "/h" + tag) << tag;
            ListPath(healthy + "/h" + tag, del ? "h" + tag : "h" + tag + "n");
            for (const char *end : {"a", "b"}) {
                const std::string name = "d" + tag + end;
                std::ofstream(disk.backing() + "/r" + tag + "/" + name) << tag;
                ListPath(disk.root() + "/r" + tag + "/" + name, del ? name : name + "n");
            }
        };
        const auto healthyDone = [&](const std::string &tag) {
            return del ? !fs::exists(healthy + "/h" + tag) : fs::exists(healthy + "/h" + tag + "n");
        };
        disk.Set(c.hangs);
        int round = 0;
        for (; round < static_cast<int>(SilentPerDisk()) + 3 && !detail::CallDiskAtBound(dead); ++round) {
            SCOPED_TRACE(round);
            const std::string tag = std::to_string(round);
            listRound(tag);
            const std::size_t silentBefore = OffThreadHelpersSilent();
            RunHooks hooks;
            // Cancel once a helper has gone silent (or a disk holds its
            // bound: the run's work then waits for a Cancel).
            hooks.stopRequested = [&] {
                return OffThreadHelpersSilent() > silentBefore || detail::CallDiskAtBound(dead) ||
                       detail::CallDiskAtBound(alive);
            };
            const RunResult r = RunOnWorker(Rows(), options, hooks);
            ASSERT_EQ(r.rows.size(), 3u);
            EXPECT_EQ(r.rows[0].state, RowState::Done) << r.message;
            EXPECT_TRUE(healthyDone(tag));
            EXPECT_EQ(r.rows[1].state, RowState::Cancelled) << r.message;
            EXPECT_EQ(r.rows[2].state, RowState::Cancelled) << r.message;
        }
        EXPECT_TRUE(detail::CallDiskAtBound(dead)) << round << " rounds";
        EXPECT_FALSE(detail::CallDiskAtBound(alive));
        EXPECT_LE(OffThreadHelpersSilent(), SilentPerDisk());

        // With the dead disk at its bound, a healthy folder's work goes on:
        // a rename there, and the healthy row of a delete whose other rows
        // wait on the dead disk for the Cancel. (A rename of rows on both
        // waits for the dead disk's looks before it plans anything.)
        listRound("last");
        if (!del) {
            cells.resize(1);
            picked.resize(1);
        }
        const auto ceiling = std::chrono::steady_clock::now() + vt::testing::kEventCeiling / 2;
        RunHooks hooks;
        hooks.stopRequested = [&] {
            return (del && healthyDone("last")) || std::chrono::steady_clock::now() > ceiling;
        };
        const RunResult r = RunOnWorker(Rows(), options, hooks);
        ASSERT_EQ(r.rows.size(), cells.size());
        EXPECT_EQ(r.rows[0].state, RowState::Done) << r.message;
        EXPECT_TRUE(healthyDone("last"));
        if (del) {
            EXPECT_EQ(r.rows[1].state, RowState::Cancelled) << r.message;
            EXPECT_TRUE(fs::exists(disk.backing() + "/rlast/dlasta"));
        }

        disk.Set("");
        EXPECT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }))
            << GivenUpOffThreadCalls();
    }
}

// Renames of rows on two disks, interleaved in the list and in the order of
// their folders (a swap and a chain in each, a row asking for no rename),
// and a delete whose rows alternate between the disks: every row is
// reported and done as on one disk.
TEST_F(RunDisksTest, ARunAcrossTwoDisksReportsEveryRowAsOnOne) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string near = p("near"), deep = p("near/deep/er/still"), far = disk.root() + "/far";
    for (const std::string &f : {near, deep, far}) fs::create_directories(f);
    const auto make = [](const std::string &path, const std::string &bytes) { std::ofstream(path) << bytes; };
    for (const std::string &f : {near, deep, far})
        for (const char *name : {"a", "b", "x", "y", "keep"}) make(f + "/" + name, f + name);
    RunOptions options;
    options.action = kNoAction;
    for (const std::string &f : {far, near, deep}) {
        ListPath(f + "/a", "b"); // a and b swap
        ListPath(f + "/b", "a");
        ListPath(f + "/keep", "keep");
        ListPath(f + "/x", "y"); // x -> y -> z
        ListPath(f + "/y", "z");
    }
    const RunResult r = RunOnWorker(Rows(), options, {});
    EXPECT_EQ(r.message, "完了しました");
    ASSERT_EQ(r.rows.size(), 15u);
    for (std::size_t k = 0; k < r.rows.size(); ++k)
        EXPECT_EQ(r.rows[k].state, k % 5 == 2 ? RowState::Unchanged : RowState::Done)
            << k << " " << r.rows[k].reason;
    const auto read = [](const std::string &path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const std::string &f : {near, deep, far}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(read(f + "/a"), f + "b");
        EXPECT_EQ(read(f + "/b"), f + "a");
        EXPECT_EQ(read(f + "/y"), f + "x");
        EXPECT_EQ(read(f + "/z"), f + "y");
        EXPECT_FALSE(fs::exists(f + "/x"));
    }

    Clear();
    options.action = kDeleteAction;
    for (const char *name : {"a", "b", "y", "z"})
        for (const std::string &f : {near, far}) ListPath(f + "/" + name, name);
    const RunResult gone = RunOnWorker(Rows(), options, {});
    EXPECT_EQ(gone.message, "完了しました");
    ASSERT_EQ(gone.rows.size(), 8u);
    for (std::size_t k = 0; k < gone.rows.size(); ++k) {
        EXPECT_EQ(gone.rows[k].state, RowState::Done) << k << " " << gone.rows[k].reason;
        EXPECT_FALSE(fs::exists(cells[k][kPathCell])) << k;
    }
}

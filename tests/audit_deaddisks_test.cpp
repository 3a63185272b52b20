// Disks that stopped answering, reached the way users reach them: through a
// link in a home folder rather than by the mount point's own path. Their
// work holds up only their own disk; a healthy folder beside the link is
// listed and compared all the same.
#include "platform/dragitem.h"
#include "platform/fsfault.h"
#include "platform/pool.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "support/hangdisk.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

using namespace vt;
namespace fs = std::filesystem;

namespace {

using test_support::WriteFile;

std::atomic<int> g_readsStarted{0};
void CountReads(fsfault::Op op, std::string_view) {
    if (op == fsfault::Op::Read) ++g_readsStarted;
}

// Fills `folder` with `count` copies of one file; their count.
int Copies(const std::string &folder, unsigned count) {
    fs::create_directories(folder);
    const std::string bytes = test_support::Pattern(50000, 9);
    for (unsigned k = 0; k < count; ++k) WriteFile(folder + "/copy" + std::to_string(k), bytes);
    return static_cast<int>(count);
}

class DeadDiskThroughALink : public test_support::TreeWindowTest {
protected:
    void TearDown() override {
        fsfault::SetCallHook(nullptr);
        test_support::TreeWindowTest::TearDown();
    }

    void dropOn(Listbox *list, const std::string &path) {
        std::vector<FolderItemPtr> items{FolderItem::FromPath(path)};
        DragItem drop(items);
        w->Listbox3_DropObject(*list, drop, 0);
    }

    // The comparison reads every file whole, by its content alone.
    void compareWholeFiles() {
        w->Popupmenu14()->SetListIndex(1);
        w->Checkbox20()->SetValue(true);
        w->CheckBox21()->SetValue(false);
    }

    // Starts a whole-file comparison of the two lists, waits until a read
    // more than `before` began (or a moment: the disk may hold its bound of
    // threads already), and cancels it.
    void compareAndCancel(int before) {
        w->PushButton12_Action(*w->PushButton12());
        (void)vt::testing::WaitFor([&] { return g_readsStarted.load() > before; },
                                   std::chrono::milliseconds(1500));
        w->PushButton17_Action(*w->PushButton17());
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        w->p_Stop = false;
    }
};

} // namespace

// The comparison of a folder on a disk whose reads hang, reached through a
// link in a local folder, tried and cancelled four times: the hung reads are
// the dead disk's, not the local folder's, so 300 files beside the link are
// still listed while the disk stays silent.
TEST_F(DeadDiskThroughALink, ItsHungReadsLeaveTheFolderBesideTheLinkItsThreads) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    // Copies of one file beyond what a listing reads, on both lists.
    const int copies = Copies(disk.backing() + "/shared/d", 2 * PoolThreads());
    fs::create_directory_symlink(disk.root() + "/shared", p("nas"));
    for (Listbox *list : {w->Listbox3(), w->Listbox4()})
        dropOnCompareList(list, {FolderItem::FromPath(p("nas/d"))});
    ASSERT_EQ(w->Listbox4()->ListCount(), copies);
    compareWholeFiles();
    disk.Set("read");
    g_readsStarted = 0;
    fsfault::SetCallHook(CountReads);
    w->PushButton12_Action(*w->PushButton12());
    // Every thread of the pool sits in a read that does not return.
    ASSERT_TRUE(vt::testing::WaitFor([] { return g_readsStarted.load() >= int(PoolThreads()); }));
    w->PushButton17_Action(*w->PushButton17());
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    w->p_Stop = false;
    for (int attempt = 1; attempt < 4; ++attempt) compareAndCancel(g_readsStarted.load());
    fsfault::SetCallHook(nullptr);

    w->PushButton16_Action(*w->PushButton16());
    fs::create_directory(p("s"));
    for (int i = 0; i < 300; ++i)
        WriteFile(p("s/f" + std::to_string(i)), test_support::Pattern(2000, 1000 + static_cast<unsigned>(i)));
    dropOn(w->Listbox3(), p("s"));
    EXPECT_TRUE(vt::testing::WaitFor([&] { return Scheduler::idle(); }, std::chrono::seconds(20)))
        << "the local folder's walk waits for the dead disk's threads";
    EXPECT_EQ(w->Listbox3()->ListCount(), 300);
    if (!Scheduler::idle()) {
        w->PushButton17_Action(*w->PushButton17());
        (void)Scheduler::waitIdle(vt::testing::kEventCeiling);
        w->p_Stop = false;
    }
    disk.Set("");
    EXPECT_TRUE(vt::testing::WaitFor([] { return PoolJobsRunning() == 0 && GivenUpOffThreadCalls() == 0; }));
}

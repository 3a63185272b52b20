// The rule that no file call runs on the window's thread, as the test
// builds check it at the file layer's seam: a call on a worker, or on the
// main stack while the event loop runs, ends the process naming the call
// and its path; the same call on a helper, or from a test's own code
// outside the event loop, goes through.
#include "platform/folderitem.h"
#include "platform/fsfault.h"
#include "platform/thread.h"
#include "support/scratch.h"
#include "support/waitfor.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>

using namespace vt;

namespace {

class WindowThreadRule : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VT_CHECK_WINDOW_THREAD
        GTEST_SKIP() << "built without VT_CHECK_WINDOW_THREAD: the seam does not watch the rule";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(dir.ok());
    }
    void TearDown() override { fsfault::Watch(fsfault::Breach::Allow); }

    // Runs `body` as a worker's job and waits for it.
    static void OnWorker(const std::function<void()> &body) {
        Thread worker;
        worker.setRunHandler([&](Thread &) { body(); });
        worker.Run();
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    }

    vt::testing::TempDir dir;
};

TEST_F(WindowThreadRule, ACallOnAWorkerEndsTheProcessNamingTheCallAndItsPath) {
    const std::string path = dir / "seen";
    EXPECT_DEATH(
        {
            fsfault::Watch(fsfault::Breach::Abort);
            OnWorker([&] { (void)FolderItem::FromPath(path)->Exists(); });
        },
        // The child that dies makes a folder of its own: its path ends the same.
        "window thread: file call Stat on \"/[^\"]*/seen\" made on a worker");
}

TEST_F(WindowThreadRule, ACallFromTheEventLoopOnTheMainStackEndsTheProcess) {
    const std::string path = dir / "clicked";
    EXPECT_DEATH(
        {
            fsfault::Watch(fsfault::Breach::Abort);
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                (void)FolderItem::FromPath(path)->Exists();
                loop.quit();
            });
            loop.exec();
        },
        "file call Stat on \"/[^\"]*/clicked\" made while the event loop runs");
}

TEST_F(WindowThreadRule, CallsOnAHelperAndFromATestOutsideTheLoopGoThrough) {
    fsfault::Watch(fsfault::Breach::Abort);
    const std::string path = dir / "made";
    // A fixture making its files before the loop runs.
    ASSERT_TRUE(FolderItem::FromPath(path)->CreateBinaryFile() != nullptr);
    bool there = false;
    OnWorker([&] {
        const std::optional<bool> seen =
            OffThread([path] { return FolderItem::FromPath(path)->Exists(); }, {}, Patience::AtStop);
        there = seen.value_or(false);
    });
    EXPECT_TRUE(there);
    EXPECT_TRUE(FolderItem::FromPath(path)->Exists());
}

} // namespace

// The pool of helper threads for batches of short jobs (platform/pool.h):
// results by job in any finishing order, several threads at once, failures
// and stops, a forked child that uses the pool after its parent did, and
// threads hung in a call replaced, bounded per disk: a dead disk tried again
// and again, or several dead at once, never keeps a healthy disk's work from
// a thread; the helpers of single calls under the same bound.
#include "platform/pool.h"

#include "platform/thread.h"
#include "support/hangdisk.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

using namespace vt;

namespace {

using Squares = MapBatch<int, long>;

std::shared_ptr<Squares> SquaresOf(int count) {
    std::vector<int> in(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) in[static_cast<std::size_t>(k)] = k;
    return std::make_shared<Squares>(std::move(in), [](const int &n, long &out, const std::atomic<bool> &) {
        out = static_cast<long>(n) * n;
        return true;
    });
}

// Every job of `batch` waited for in order; true when each is done with its square.
bool AllSquares(Squares &batch) {
    for (std::size_t k = 0; k < batch.size(); ++k) {
        if (!AwaitPoolJob(batch, k, {}) || batch.State(k) != PoolBatch::kDone) return false;
        if (batch.outputs[k] != static_cast<long>(k) * static_cast<long>(k)) return false;
    }
    return true;
}

} // namespace

TEST(Pool, JobsRunOnItsThreadsAndAreTakenInOrder) {
    const auto batch = SquaresOf(5000);
    AddToPool(batch);
    EXPECT_TRUE(AllSquares(*batch));
}

// A batch that wakes few of the waiting threads, or asks for none, is still
// done whole: at least one thread is woken for it.
TEST(Pool, ABatchWakingFewThreadsIsDoneWhole) {
    for (const std::size_t wake : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
        while (PoolJobsRunning() > 0) std::this_thread::yield();
        const auto batch = SquaresOf(3000);
        AddToPool(batch, wake);
        EXPECT_TRUE(AllSquares(*batch)) << wake;
    }
}

// As many threads as a batch has jobs take it up: each job waits until all
// of them have started, which they can only do side by side.
TEST(Pool, JobsRunSideBySideOnAsManyThreadsAsTheyAre) {
    struct Meeting {
        std::mutex m;
        std::condition_variable cv;
        std::set<std::thread::id> threads;
        unsigned arrived = 0;
    };
    const auto meeting = std::make_shared<Meeting>();
    const unsigned jobs = PoolThreads();
    const auto batch = std::make_shared<MapBatch<int, int>>(
        std::vector<int>(jobs), [meeting, jobs](const int &, int &, const std::atomic<bool> &) {
            std::unique_lock lock(meeting->m);
            meeting->threads.insert(std::this_thread::get_id());
            ++meeting->arrived;
            meeting->cv.notify_all();
            return meeting->cv.wait_for(lock, std::chrono::seconds(60),
                                        [&] { return meeting->arrived >= jobs; });
        });
    AddToPool(batch);
    for (std::size_t k = 0; k < jobs; ++k) {
        ASSERT_TRUE(AwaitPoolJob(*batch, k, {}));
        EXPECT_EQ(batch->State(k), PoolBatch::kDone) << k;
    }
    const std::lock_guard lock(meeting->m);
    EXPECT_EQ(meeting->threads.size(), jobs);
    EXPECT_FALSE(meeting->threads.count(std::this_thread::get_id()));
}

TEST(Pool, AJobThatFailsOrThrowsIsFailedAndTheOthersGoOn) {
    const auto batch = std::make_shared<MapBatch<int, int>>(
        std::vector<int>{0, 1, 2, 3}, [](const int &n, int &out, const std::atomic<bool> &) {
            if (n == 1) return false;
            if (n == 2) throw std::runtime_error("no");
            out = n + 10;
            return true;
        });
    AddToPool(batch);
    const unsigned char expected[] = {PoolBatch::kDone, PoolBatch::kFailed, PoolBatch::kFailed,
                                      PoolBatch::kDone};
    for (std::size_t k = 0; k < 4; ++k) {
        ASSERT_TRUE(AwaitPoolJob(*batch, k, {}));
        EXPECT_EQ(batch->State(k), expected[k]) << k;
    }
    EXPECT_EQ(batch->outputs[0], 10);
    EXPECT_EQ(batch->outputs[3], 13);
}

// A caller that stops waiting stops the batch: no further job starts, and
// the jobs under way end on their own with what the batch owns.
TEST(Pool, AStopGivesTheWaitUpAndStartsNoFurtherJob) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::atomic<int> started{0};
    };
    const auto gate = std::make_shared<Gate>();
    const std::size_t jobs = 4 * PoolThreads() + 4;
    const auto batch = std::make_shared<MapBatch<int, int>>(
        std::vector<int>(jobs), [gate](const int &, int &, const std::atomic<bool> &) {
            ++gate->started;
            std::unique_lock lock(gate->m);
            return gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->open; });
        });
    AddToPool(batch);
    int asked = 0;
    EXPECT_FALSE(AwaitPoolJob(*batch, 0, [&] { return ++asked > 3; }));
    EXPECT_TRUE(batch->stop.load());
    {
        const std::lock_guard lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    // The jobs already taken end; nothing else is started.
    for (int waited = 0; PoolJobsRunning() > 0 && waited < 60000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(PoolJobsRunning(), 0u);
    EXPECT_LE(gate->started.load(), static_cast<int>(PoolThreads()));
    for (std::size_t k = PoolThreads(); k < jobs; ++k) EXPECT_EQ(batch->State(k), PoolBatch::kPending) << k;
}

// fork() copies only the thread that calls it. A child that uses the pool
// after its parent did (its threads started, some of them busy at the fork)
// gets threads of its own, and the parent's pool goes on.
TEST(Pool, AForkedChildStartsThreadsOfItsOwn) {
    ASSERT_TRUE(AllSquares(*[] {
        auto b = SquaresOf(100);
        AddToPool(b);
        return b;
    }()));
    // Busy at the fork: jobs that end only when told.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::size_t waiting = 0;
    };
    const auto gate = std::make_shared<Gate>();
    const auto busy = std::make_shared<MapBatch<int, int>>(
        std::vector<int>(PoolThreads()), [gate](const int &, int &, const std::atomic<bool> &) {
            std::unique_lock lock(gate->m);
            ++gate->waiting;
            gate->cv.notify_all();
            return gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->open; });
        });
    AddToPool(busy);
    // Forked only once every thread waits on the gate: a thread caught inside
    // the allocator at the fork would leave its lock held in the child (the
    // sanitizers' allocator does not guard fork), which is not what this
    // test is about.
    {
        std::unique_lock lock(gate->m);
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(120),
                                      [&] { return gate->waiting == PoolThreads(); }));
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60); // a child waiting for threads it does not have dies
        const auto batch = SquaresOf(2000);
        AddToPool(batch);
        const bool ok = AllSquares(*batch);
        // A second batch in the child finds its threads again.
        const auto again = SquaresOf(300);
        AddToPool(again);
        ::_exit(ok && AllSquares(*again) ? 0 : 1);
    }
    // The parent's pool, busy jobs and all, goes on meanwhile.
    {
        const std::lock_guard lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    const auto after = SquaresOf(1000);
    AddToPool(after);
    EXPECT_TRUE(AllSquares(*after));
    for (std::size_t k = 0; k < busy->size(); ++k) {
        ASSERT_TRUE(AwaitPoolJob(*busy, k, {}));
        EXPECT_EQ(busy->State(k), PoolBatch::kDone);
    }

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Jobs that sleep in a call until the test lets them go: a disk that does
// not answer.
struct Hang {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<unsigned> waiting{0};
    bool Wait() {
        ++waiting;
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(300), [&] { return open; });
    }
    void Open() {
        {
            const std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

// Every thread of the pool hung in a job of one batch: a later batch with
// some jobs hung too still gets threads and completes its other jobs. The
// threads stay bounded, and once the hung calls return and the pool is
// idle, those beyond one per core end.
TEST(Pool, HungThreadsAreReplacedBoundedAndEndOnceIdle) {
    if (PoolThreads() < 4) GTEST_SKIP() << "too few cores for some jobs hung and some not";
    const auto hang = std::make_shared<Hang>();
    const auto first = std::make_shared<MapBatch<int, int>>(
        std::vector<int>(PoolThreads()),
        [hang](const int &, int &, const std::atomic<bool> &) { return hang->Wait(); });
    first->disk = 1;
    AddToPool(first);
    ASSERT_TRUE(vt::testing::WaitFor([&] { return hang->waiting.load() == PoolThreads(); }));

    // A job of every 17th hangs as well; the others only compute.
    constexpr int kJobs = 60;
    std::vector<int> in(kJobs);
    for (int k = 0; k < kJobs; ++k) in[static_cast<std::size_t>(k)] = k;
    const auto later = std::make_shared<MapBatch<int, int>>(
        std::move(in), [hang](const int &k, int &out, const std::atomic<bool> &) {
            if (k % 17 == 5) return hang->Wait();
            out = k * 3;
            return true;
        });
    later->disk = 2;
    AddToPool(later);
    const auto othersDone = [&] {
        for (int k = 0; k < kJobs; ++k)
            if (k % 17 != 5 && later->State(static_cast<std::size_t>(k)) != PoolBatch::kDone) return false;
        return true;
    };
    ASSERT_TRUE(vt::testing::WaitFor(othersDone));
    for (int k = 0; k < kJobs; ++k) {
        if (k % 17 != 5) {
            EXPECT_EQ(later->outputs[static_cast<std::size_t>(k)], k * 3) << k;
        }
    }
    EXPECT_GT(PoolThreadsStarted(), PoolThreads());
    EXPECT_LE(PoolThreadsStarted(), 4 * PoolThreads());

    hang->Open();
    for (std::size_t k = 0; k < first->size(); ++k) {
        ASSERT_TRUE(AwaitPoolJob(*first, k, {}));
        EXPECT_EQ(first->State(k), PoolBatch::kDone) << k;
    }
    for (std::size_t k = 0; k < later->size(); ++k) ASSERT_TRUE(AwaitPoolJob(*later, k, {}));
    EXPECT_TRUE(vt::testing::WaitFor([] { return PoolThreadsStarted() == PoolThreads(); }))
        << PoolThreadsStarted();
    // The threads kept serve the next batch.
    const auto after = SquaresOf(500);
    AddToPool(after);
    EXPECT_TRUE(AllSquares(*after));
}

namespace {

// A batch of `jobs` jobs on `disk` that hang at `hang`.
std::shared_ptr<MapBatch<int, int>> Hanging(const std::shared_ptr<Hang> &hang, std::size_t jobs,
                                            DiskKey disk) {
    auto b = std::make_shared<MapBatch<int, int>>(
        std::vector<int>(jobs),
        [hang](const int &, int &, const std::atomic<bool> &) { return hang->Wait(); });
    b->disk = disk;
    return b;
}

std::shared_ptr<Squares> SquaresOn(int count, DiskKey disk) {
    auto b = SquaresOf(count);
    b->disk = disk;
    return b;
}

// Ends the hangs and waits until the pool is back at its base.
void LetGo(std::initializer_list<std::shared_ptr<Hang>> hangs) {
    for (const auto &h : hangs) h->Open();
    EXPECT_TRUE(vt::testing::WaitFor([] { return PoolJobsRunning() == 0; }));
    EXPECT_TRUE(vt::testing::WaitFor([] { return PoolThreadsStarted() <= PoolThreads(); }))
        << PoolThreadsStarted();
}

} // namespace

// A dead disk's work started and cancelled again and again (a comparison
// tried four times): the disk holds no more silent threads than its bound,
// and a healthy disk's batch is done at once.
TEST(Pool, ADeadDiskTriedAgainAndAgainHoldsBoundedThreads) {
    const auto hang = std::make_shared<Hang>();
    constexpr DiskKey kDead = 11, kHealthy = 12;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const auto tried = Hanging(hang, 2 * PoolThreads(), kDead);
        AddToPool(tried);
        // The first try's threads go silent; later tries find the disk at
        // its bound and get none.
        if (attempt == 0) {
            ASSERT_TRUE(vt::testing::WaitFor([] { return PoolThreadsSilent() >= PoolThreads(); }));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        tried->stop = true; // Cancel
    }
    EXPECT_LE(hang->waiting.load(), SilentPerDisk() + PoolThreads());
    const auto healthy = SquaresOn(300, kHealthy);
    AddToPool(healthy);
    EXPECT_TRUE(AllSquares(*healthy));
    LetGo({hang});
}

// Five dead disks at once, each holding its bound of silent threads: a
// healthy batch of 500 jobs gets threads all the same. When one dead disk
// answers, its freed threads take the healthy work queued after another
// dead disk's batch, not that batch.
TEST(Pool, SeveralDeadDisksLeaveAHealthyBatchItsThreads) {
    std::vector<std::shared_ptr<Hang>> hangs;
    for (DiskKey d = 21; d <= 25; ++d) {
        hangs.push_back(std::make_shared<Hang>());
        AddToPool(Hanging(hangs.back(), SilentPerDisk(), d));
        const std::size_t silent = static_cast<std::size_t>(d - 20) * SilentPerDisk();
        ASSERT_TRUE(vt::testing::WaitFor([&] { return PoolThreadsSilent() >= silent; })) << d;
    }
    const auto healthy = SquaresOn(500, 30);
    AddToPool(healthy);
    EXPECT_TRUE(AllSquares(*healthy));

    // A second batch on a dead disk waits; the disk 21 answers; a healthy
    // batch handed over after the waiting one is done, and the waiting one
    // has not started.
    const auto queued = Hanging(hangs[1], 3, 22);
    AddToPool(queued);
    hangs[0]->Open();
    const auto after = SquaresOn(500, 31);
    AddToPool(after);
    EXPECT_TRUE(AllSquares(*after));
    EXPECT_EQ(hangs[1]->waiting.load(), SilentPerDisk());
    for (std::size_t k = 0; k < queued->size(); ++k) EXPECT_EQ(queued->State(k), PoolBatch::kPending) << k;
    EXPECT_LE(PoolThreadsStarted(), 5 * SilentPerDisk() + 2 * PoolThreads());
    queued->stop = true;
    LetGo({hangs[0], hangs[1], hangs[2], hangs[3], hangs[4]});
}

// A path's disk is the mount it lies on: a path and its folder share one,
// /proc lies on another than /.
TEST(Pool, APathsDiskIsItsMount) {
    EXPECT_EQ(DiskOf("/proc/self/status"), DiskOf("/proc"));
    EXPECT_NE(DiskOf("/proc/self"), DiskOf("/"));
    EXPECT_NE(DiskOf("/proc"), kAnyDisk);
    EXPECT_EQ(DiskOf("/procfoo"), DiskOf("/"));
}

namespace {

// A worker whose job is a function of the test.
class Job : public Thread {
public:
    std::function<void()> body;

protected:
    void Event_Run() override { body(); }
};

// Runs `body` as a worker's job, on a fiber, and waits until it has ended.
bool RunAsJob(std::function<void()> body) {
    Job job;
    job.body = std::move(body);
    job.Run();
    return Scheduler::waitIdle(vt::testing::kEventCeiling);
}

} // namespace

// Single calls on a dead disk (a FUSE disk whose opens hang), each given up
// by a Cancel and tried again, far past the crew's width: once the disk holds
// its bound of silent helpers its further calls wait untaken, so the helpers
// stay bounded, and a call on a healthy folder is answered all the same.
TEST(Pool, ADeadDisksCallsTriedAgainHoldBoundedHelpersAndAHealthyCallAnswers) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    std::ofstream(disk.backing() + "/f") << "bytes";
    const std::string path = disk.root() + "/f";
    const DiskKey dead = DiskOf(path);
    ASSERT_NE(dead, DiskOf(disk.backing()));
    disk.Set("open");
    const auto tryOpen = [path] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    };
    // Each call handed over and dropped at once: given up, as after a Cancel.
    const auto tryAgain = [&](std::size_t times) {
        for (std::size_t k = 0; k < times; ++k) (void)StartOffThread(tryOpen, dead);
    };
    const std::size_t first = SilentPerDisk() + 2;
    ASSERT_TRUE(RunAsJob([&] { tryAgain(first); }));
    ASSERT_TRUE(vt::testing::WaitFor([] { return OffThreadHelpersSilent() >= SilentPerDisk(); }))
        << OffThreadHelpersSilent();

    std::optional<bool> healthy;
    bool heldGivenUp = false;
    std::size_t helpers = 0;
    const std::string folder = disk.backing();
    ASSERT_TRUE(RunAsJob([&] {
        tryAgain(8 * PoolThreads()); // twice the crew's width
        helpers = OffThreadHelpers();
        healthy = OffThread([folder] { return ::access(folder.c_str(), F_OK) == 0; }, {},
                            Patience::WhileAnswering, DiskOf(folder));
        // One held back by its disk is given up after a Cancel, as a silent one is.
        heldGivenUp = !OffThread(
            tryOpen, [] { return true; }, Patience::WhileAnswering, dead);
    }));
    EXPECT_EQ(healthy, std::optional<bool>(true));
    EXPECT_TRUE(heldGivenUp);
    // The first tries' helpers, those kept from earlier calls, the healthy call's.
    EXPECT_LE(helpers, first + PoolThreads() + 1);

    disk.Set("");
    EXPECT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; })) << GivenUpOffThreadCalls();
}

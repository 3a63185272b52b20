#pragma once
// A pool of helper threads for batches of many short jobs. Beside OffThread
// (platform/thread.h), which hands one call at a time to a helper, the pool
// runs the jobs of a batch several at once while the caller takes their
// results in order (the heads of many small files, the digests of whole
// files): the batch shape of work off the window's thread, under the same
// hang rule as a call.
//
// The helpers of calls and the threads of batches are two crews under one
// rule:
//   - Growth: a task (a call, a batch) waits while every thread is busy or
//     silent: one more thread starts, as long as fewer than the crew's width
//     answer (one per core for batches, four per core for calls) and the
//     task's disk holds fewer than kSilentPerDisk silent threads.
//   - Silence: a thread whose job sits in a file call that has gone
//     kGiveUpAfter without an answer of its disk, asleep, is silent
//     (CallSilence). One watcher looks at the busy threads of both crews
//     every 100 ms, reading /proc with no lock held.
//   - Disks: each job names its disk (DiskOf), and so does each call (the
//     disk of the path or folder it is made on). A task whose next job is on
//     a disk that holds kSilentPerDisk silent threads waits until one
//     answers, and so does a batch with a silent job (its caller waits for
//     that job in any case): a disk that stops answering holds a bounded
//     number of threads however often its work is tried again, and a
//     healthy disk's work always gets a thread. A call that names no disk
//     (one that touches none of the user's items) is never held back.
//   - Shrink: one thread per core is kept; those beyond end after two
//     seconds idle.
//
// A batch is shared by its caller and the pool: a caller that stops waiting
// (a Cancel) sets its `stop` and lets it go, and the jobs under way end on
// their own with what the batch owns. So a job uses only its batch and what
// the batch holds, never the caller's stack.
//
// A process made by fork() has none of its parent's threads: its first batch
// starts a pool of its own. A batch handed over before the fork is not worked
// on in the child.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vt {

// How many threads the pool keeps working: one per available core, at
// least one.
unsigned PoolThreads();

// How many threads the batch crew has now, silent ones included: PoolThreads(),
// and after hangs more (tests see the ones beyond the base end once idle).
std::size_t PoolThreadsStarted();

// How many of those are silent in a job (as the watcher last saw).
std::size_t PoolThreadsSilent();

// A disk, as the pool bounds the threads one may hold: the device of the
// mount a path lies on (the longest mount point that leads it, from the
// system's mount table, looked at again when it changes). kAnyDisk where
// nothing was said: one disk of its own.
using DiskKey = std::uint64_t;
inline constexpr DiskKey kAnyDisk = 0;
DiskKey DiskOf(std::string_view absolutePath);

// What a look at the folder at `absolutePath` found (off the window's
// thread): the device it lies on. Where a link on its path leads to another
// mount than the path spells, DiskOf names that device for the folder and
// the items in it from now on (while that mount is there).
void FolderFoundOn(std::string_view absolutePath, dev_t device);

// DiskOf for paths that come a folder at a time (a walk's files, a list's
// rows): looked up once for each run of paths in one folder (for each path
// of a folder that holds a mount point).
class FolderDisks {
public:
    DiskKey Of(std::string_view absolutePath);
    // The disk of each of `count` paths, path(k) giving the k-th.
    template <class PathAt> std::vector<DiskKey> Of(std::size_t count, PathAt path) {
        std::vector<DiskKey> disks(count);
        for (std::size_t k = 0; k < count; ++k) disks[k] = Of(path(k));
        return disks;
    }

private:
    std::string folder_;
    DiskKey disk_ = kAnyDisk;
    bool mountPointIn_ = false;
};

// How many silent threads one disk may hold before its further work waits
// for an answer: one per core.
std::size_t SilentPerDisk();

// Work handed to a crew of threads: a batch, or a call (platform/thread.cpp).
class PoolTask {
public:
    virtual ~PoolTask();
    // On a thread of the crew: works until nothing is left to take.
    virtual void Work() = 0;
    // Nothing is left for a thread to take up (every job taken, or stopped).
    virtual bool Exhausted() const = 0;
    // Stopped: a thread that takes it up only ends it.
    virtual bool Stopped() const = 0;
    // How many threads it could use, as the hand-over asked.
    virtual std::size_t Wants() const = 0;
    // The disk of the job a thread that takes it up would start next.
    virtual DiskKey NextDisk() const = 0;
    // Its work is over and the thread on it is about to be free: a task
    // added meanwhile waits for that thread rather than starting another.
    virtual bool Finishing() const { return false; }
};

// Jobs 0 to size() - 1 for the pool's threads, taken in order.
class PoolBatch : public PoolTask {
public:
    enum : unsigned char { kPending, kDone, kFailed };

    explicit PoolBatch(std::size_t jobs);
    ~PoolBatch() override;
    PoolBatch(const PoolBatch &) = delete;
    PoolBatch &operator=(const PoolBatch &) = delete;

    std::size_t size() const { return size_; }
    // kPending until job k has run; then whether it succeeded. A job's
    // results are written before its state.
    unsigned char State(std::size_t k) const { return states_[k].load(std::memory_order_acquire); }

    // On a pool thread: runs the next jobs until none is left or the batch
    // is stopped.
    void Work() override;

    // On the caller's thread: waits up to `patience` for job `until` (a later
    // job than the one needed, so that the wait covers a stretch of jobs and
    // the caller is woken once for it, not for every job), or for job k
    // itself where job `until` is over already; the state of job k.
    unsigned char WaitFor(std::size_t k, std::size_t until, std::chrono::microseconds patience);

    // Once true no further job is started; a job may look at it to end early.
    std::atomic<bool> stop{false};

    // The disk of every job (`disks` empty), or of job k (disks[k]); set
    // before the batch is handed over.
    DiskKey disk = kAnyDisk;
    std::vector<DiskKey> disks;
    DiskKey DiskOfJob(std::size_t k) const { return k < disks.size() ? disks[k] : disk; }

    bool Exhausted() const override { return stop.load() || next_.load() >= size_; }
    bool Stopped() const override { return stop.load(); }
    std::size_t Wants() const override;
    DiskKey NextDisk() const override { return DiskOfJob(next_.load()); }

protected:
    // Job k; false when it failed.
    virtual bool Run(std::size_t k) = 0;

private:
    friend void AddToPool(std::shared_ptr<PoolBatch> batch, std::size_t wake);
    const std::size_t size_;
    const std::unique_ptr<std::atomic<unsigned char>[]> states_;
    std::atomic<std::size_t> next_{0}; // the next job to take
    std::atomic<std::size_t> wanted_;  // the job the caller waits for
    std::size_t wake_ = SIZE_MAX;      // AddToPool's `wake`
    std::mutex mutex_;
    std::condition_variable ready_;
};

// How many jobs the pool's threads are running now. Once it reads 0 after a
// batch was stopped, no job of that batch runs any more (a test waits for
// it before arming a fault that a late job could use up).
std::size_t PoolJobsRunning();

// While on, the pool runs one job at a time, batch after batch in the order
// they were handed over, as a pool of one thread would: for a test that looks
// at the order of the jobs' calls. Off unless a test sets it.
void SetOneThreadPool(bool on);

// Hands a batch to the pool: as many threads as it has jobs take it up,
// batches handed over earlier first. With `wake`, at most that many waiting
// threads are woken for it (at least one); threads at work take it up too
// once they are free. Waking a thread costs its waker a system call, and
// more on a virtual machine: a stream of small batches of short jobs is
// done sooner by a few threads kept busy than by all of them woken again
// and again.
void AddToPool(std::shared_ptr<PoolBatch> batch, std::size_t wake = SIZE_MAX);

// Waits for job k of a batch, giving the event loop its turns where the
// caller is a worker (YieldNow), each wait covering the jobs up to
// `stretchEnd` (0: a few per thread of the pool) so that the caller is woken
// once for a stretch: true once job k is over; false when `stopRequested`
// says so first (the batch then takes no further jobs: its `stop` is set),
// or once `deadline` has passed (the batch goes on).
bool AwaitPoolJob(
    PoolBatch &batch, std::size_t k, const std::function<bool()> &stopRequested, std::size_t stretchEnd = 0,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

namespace detail {
// The crew of the helpers of calls (platform/thread.cpp): `call` is taken
// up by a free helper, or by one started for it under the pool's rule.
void HandToCallHelpers(std::shared_ptr<PoolTask> call);
std::size_t CallHelpers();
// How many of them are silent in a call (as the watcher last saw).
std::size_t CallHelpersSilent();
// Whether a call on `disk` now waits, untaken, for one of the disk's silent
// helpers to answer: the disk holds its bound of them.
bool CallDiskAtBound(DiskKey disk);
} // namespace detail

// A batch that turns each of its inputs into an output with one function:
// job k is fn(inputs[k], outputs[k], stop), false when it failed.
template <class In, class Out> class MapBatch final : public PoolBatch {
public:
    using Fn = std::function<bool(const In &in, Out &out, const std::atomic<bool> &stop)>;
    MapBatch(std::vector<In> in, Fn fn)
        : PoolBatch(in.size()), inputs(std::move(in)), outputs(inputs.size()), fn_(std::move(fn)) {}

    // The caller may let go of an input whose job is over.
    std::vector<In> inputs;
    std::vector<Out> outputs; // job k's, to be read once its state is not kPending

private:
    bool Run(std::size_t k) override { return fn_(inputs[k], outputs[k], stop); }
    const Fn fn_;
};

} // namespace vt

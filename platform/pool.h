#pragma once
// A pool of helper threads for batches of many short jobs: one thread per
// core, started by the first batch and kept for the process's life, so that
// no job costs a thread of its own. Beside OffThread (platform/thread.h),
// which hands one call at a time to a helper of its own, the pool runs the
// jobs of a batch several at once while the caller takes their results in
// order (the heads of many small files, the digests of whole files): the
// batch shape of work off the window's thread, under the same hang rule as
// a call.
//
// The hang rule: a pool thread whose job sits in a file call that has gone
// kGiveUpAfter without an answer of its disk, asleep (CallSilence), counts
// as hung. While work waits and no thread is free, the pool's watcher
// starts a new thread for each hung one, so a disk that stops answering
// holds up only the work on that disk: the batch with a hung job gets no
// new thread (its caller waits for that job in any case), every other batch
// does. Threads beyond one per core end once idle.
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
#include <utility>
#include <vector>

namespace vt {

// How many threads the pool keeps working: one per available core, at
// least one.
unsigned PoolThreads();

// How many threads the pool has now, hung ones included: PoolThreads(), and
// after hangs up to 4 x PoolThreads() (tests see the ones beyond the base
// end once idle).
std::size_t PoolThreadsStarted();

// Jobs 0 to size() - 1 for the pool's threads, taken in order.
class PoolBatch {
public:
    enum : unsigned char { kPending, kDone, kFailed };

    explicit PoolBatch(std::size_t jobs);
    virtual ~PoolBatch();
    PoolBatch(const PoolBatch &) = delete;
    PoolBatch &operator=(const PoolBatch &) = delete;

    std::size_t size() const { return size_; }
    // kPending until job k has run; then whether it succeeded. A job's
    // results are written before its state.
    unsigned char State(std::size_t k) const { return states_[k].load(std::memory_order_acquire); }

    // On a pool thread: runs the next jobs until none is left or the batch
    // is stopped.
    void Work();

    // On the caller's thread: waits up to `patience` for job `until` (a later
    // job than the one needed, so that the wait covers a stretch of jobs and
    // the caller is woken once for it, not for every job), or for job k
    // itself where job `until` is over already; the state of job k.
    unsigned char WaitFor(std::size_t k, std::size_t until, std::chrono::microseconds patience);

    // Once true no further job is started; a job may look at it to end early.
    std::atomic<bool> stop{false};

protected:
    // Job k; false when it failed.
    virtual bool Run(std::size_t k) = 0;

private:
    const std::size_t size_;
    const std::unique_ptr<std::atomic<unsigned char>[]> states_;
    std::atomic<std::size_t> next_{0}; // the next job to take
    std::atomic<std::size_t> wanted_;  // the job the caller waits for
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
// caller is a worker (YieldNow); false when `stopRequested` says so first
// (the batch then takes no further jobs).
bool AwaitPoolJob(PoolBatch &batch, std::size_t k, const std::function<bool()> &stopRequested);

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

#include "platform/pool.h"

#include "platform/thread.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <pthread.h>
#include <thread>

namespace vt {

unsigned PoolThreads() {
    // Asked once: the count is read from a file of the system each time.
    static const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    return threads;
}

namespace {
std::atomic<std::size_t> g_jobsRunning{0};
std::atomic<bool> g_oneThread{false};
std::mutex g_oneThreadMutex; // held by the one thread at work while g_oneThread is set
} // namespace

void SetOneThreadPool(bool on) { g_oneThread.store(on); }

std::size_t PoolJobsRunning() { return g_jobsRunning.load(); }

// ---- Batches ---------------------------------------------------------------------

PoolBatch::PoolBatch(std::size_t jobs)
    : size_(jobs), states_(new std::atomic<unsigned char>[jobs]), wanted_(SIZE_MAX) {
    for (std::size_t k = 0; k < jobs; ++k) states_[k].store(kPending, std::memory_order_relaxed);
}

PoolBatch::~PoolBatch() = default;

void PoolBatch::Work() {
    std::unique_lock<std::mutex> oneThread;
    if (g_oneThread.load()) oneThread = std::unique_lock(g_oneThreadMutex);
    for (;;) {
        // Counted before the stop is looked at: a count of 0 read after a
        // stop means that no job of the batch runs any more.
        g_jobsRunning.fetch_add(1);
        const std::size_t k = next_.fetch_add(1);
        if (k >= size_ || stop.load()) {
            g_jobsRunning.fetch_sub(1);
            return;
        }
        bool ok = false;
        try {
            ok = Run(k);
        } catch (...) {
            ok = false;
        }
        states_[k].store(ok ? kDone : kFailed);
        g_jobsRunning.fetch_sub(1);
        if (wanted_.load() == k) {
            { const std::lock_guard lock(mutex_); }
            ready_.notify_one();
        }
    }
}

unsigned char PoolBatch::WaitFor(std::size_t k, std::size_t until, std::chrono::microseconds patience) {
    until = std::min(std::max(until, k), size_ - 1);
    // Where the later job is over while job k still runs, the wait is for
    // job k itself: the caller would otherwise be back at once, again and
    // again, until job k ends.
    if (State(until) != kPending) until = k;
    std::unique_lock lock(mutex_);
    wanted_.store(until);
    // Read in the one order of all threads, paired with the thread that ends
    // the job: it looks at wanted_ after setting the state.
    ready_.wait_for(lock, patience, [&] { return states_[until].load() != kPending; });
    wanted_.store(SIZE_MAX);
    return State(k);
}

bool AwaitPoolJob(PoolBatch &batch, std::size_t k, const std::function<bool()> &stopRequested) {
    while (batch.State(k) == PoolBatch::kPending) {
        if (stopRequested && stopRequested()) {
            batch.stop = true;
            return false;
        }
        // Never long on the event loop's thread: the wait ends with a
        // stretch of jobs or after a moment, then the slice's yield.
        batch.WaitFor(k, k + 2 * PoolThreads(), std::chrono::microseconds(500));
        YieldNow();
    }
    return true;
}

// ---- The pool ----------------------------------------------------------------------

namespace {

// The threads and their queue. Never freed: the threads wait on it for the
// process's life, and its end ends them.
class Pool {
public:
    Pool() {
        for (unsigned n = 0; n < PoolThreads(); ++n) std::thread([this] { Serve(); }).detach();
    }

    void Add(std::shared_ptr<PoolBatch> batch, std::size_t wake) {
        const std::size_t helpers =
            std::min<std::size_t>({batch->size(), PoolThreads(), std::max<std::size_t>(wake, 1)});
        {
            const std::lock_guard lock(mutex);
            queue_.push_back(std::move(batch));
        }
        if (helpers >= PoolThreads()) {
            wake_.notify_all();
        } else {
            for (std::size_t n = 0; n < helpers; ++n) wake_.notify_one();
        }
    }

    // Held across a fork, so that the queue is whole in both processes.
    std::mutex mutex;
    // A pool of a parent process, kept reachable in its forked child.
    Pool *older = nullptr;

private:
    void Serve() {
        for (;;) {
            std::shared_ptr<PoolBatch> batch;
            {
                std::unique_lock lock(mutex);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                batch = queue_.front();
            }
            batch->Work();
            // Nothing left to take from this batch.
            const std::lock_guard lock(mutex);
            if (!queue_.empty() && queue_.front() == batch) queue_.pop_front();
        }
    }

    std::condition_variable wake_;
    std::deque<std::shared_ptr<PoolBatch>> queue_;
};

std::mutex g_poolMutex;    // guards g_pool
Pool *g_pool = nullptr;    // this process's, started by the first batch
Pool *g_parents = nullptr; // pools left by fork(), whose threads are not in this process

// fork() copies only the thread that calls it. Both locks are taken around
// the fork, so no lock is left held by a thread the child does not have; the
// child then sets its parent's pool aside (its threads and their wake-ups
// are not here) and starts a pool of its own with its first batch.
void BeforeFork() {
    g_poolMutex.lock();
    if (g_pool) g_pool->mutex.lock();
}

void AfterForkInParent() {
    if (g_pool) g_pool->mutex.unlock();
    g_poolMutex.unlock();
}

void AfterForkInChild() {
    if (g_pool) {
        g_pool->mutex.unlock();
        g_pool->older = g_parents;
        g_parents = g_pool;
        g_pool = nullptr;
    }
    g_poolMutex.unlock();
}

} // namespace

void AddToPool(std::shared_ptr<PoolBatch> batch, std::size_t wake) {
    static const int registered = ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
    (void)registered;
    Pool *pool;
    {
        const std::lock_guard lock(g_poolMutex);
        if (!g_pool) g_pool = new Pool;
        pool = g_pool;
    }
    pool->Add(std::move(batch), wake);
}

} // namespace vt

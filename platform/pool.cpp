#include "platform/pool.h"

#include "platform/thread.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <list>
#include <pthread.h>
#include <thread>
#include <unistd.h>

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
        NoteAnswer(); // a job starting: the one before it returned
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

// At most this many threads in all, hung ones included. A thread hung in a
// call costs little (its stack is mostly unused address space), but a
// network mount that stays dead for the session would otherwise add a round
// of threads with every batch: four rounds of replacements for a whole pool
// are room for a few dead disks at once, and beyond that new work waits for
// a thread as it did before.
std::size_t MaxThreads() { return std::size_t{4} * PoolThreads(); }

// How long a thread beyond PoolThreads() that works waits for a batch
// before it ends.
constexpr std::chrono::seconds kIdleEnd{2};

// How often the watcher looks at the threads while any is busy.
constexpr std::chrono::milliseconds kWatchEvery{100};

// One thread of the pool, as the pool and its watcher see it.
struct Slot {
    std::atomic<std::uint64_t> answers{0}; // its disk's answers (NoteAnswer)
    std::atomic<int> tid{0};
    CallSilence silence{answers, tid}; // asked by the watcher only
    PoolBatch *batch = nullptr;        // the batch it works on; under the pool's mutex
    bool hung = false;                 // silent in a job, as the watcher last saw; the same
};

// The threads and their queue. Never freed: the threads wait on it for the
// process's life, and its end ends them.
class Pool {
public:
    Pool() {
        const std::lock_guard lock(mutex);
        for (unsigned n = 0; n < PoolThreads(); ++n) StartThread();
        std::thread([this] { Watch(); }).detach();
    }

    void Add(std::shared_ptr<PoolBatch> batch, std::size_t wake) {
        const std::size_t helpers =
            std::min<std::size_t>({batch->size(), PoolThreads(), std::max<std::size_t>(wake, 1)});
        {
            const std::lock_guard lock(mutex);
            queue_.push_back(std::move(batch));
            if (watcherAsleep_) {
                watcherAsleep_ = false;
                watch_.notify_one();
            }
        }
        if (helpers >= PoolThreads()) {
            wake_.notify_all();
        } else {
            for (std::size_t n = 0; n < helpers; ++n) wake_.notify_one();
        }
    }

    std::size_t Threads() {
        const std::lock_guard lock(mutex);
        return slots_.size();
    }

    // Held across a fork, so that the queue is whole in both processes.
    std::mutex mutex;
    // A pool of a parent process, kept reachable in its forked child.
    Pool *older = nullptr;

private:
    // Under the mutex.
    void StartThread() {
        Slot *slot = &slots_.emplace_back();
        std::thread([this, slot] { Serve(slot); }).detach();
    }

    // Threads not hung; under the mutex.
    std::size_t Working() const { return slots_.size() - hung_; }

    // Whether a thread hangs in a job of `batch`; under the mutex.
    bool Stalled(const PoolBatch *batch) const {
        for (const Slot &s : slots_)
            if (s.hung && s.batch == batch) return true;
        return false;
    }

    // The first batch a free thread may take up: not one held up by a hung
    // job (unless stopped, when taking it only ends it); under the mutex.
    std::shared_ptr<PoolBatch> Takeable() const {
        for (const std::shared_ptr<PoolBatch> &b : queue_)
            if (b->stop.load() || !Stalled(b.get())) return b;
        return nullptr;
    }

    void Serve(Slot *slot) {
        slot->tid.store(static_cast<int>(::gettid()));
        // Every file call of this thread tells the watcher its disk answered.
        detail::t_answers = &slot->answers;
        std::unique_lock lock(mutex);
        for (;;) {
            std::shared_ptr<PoolBatch> batch;
            const auto found = [&] { return (batch = Takeable()) != nullptr; };
            ++idle_;
            bool woken = true;
            if (Working() > PoolThreads()) {
                woken = wake_.wait_for(lock, kIdleEnd, found);
            } else {
                wake_.wait(lock, found);
            }
            --idle_;
            if (!woken) {
                if (Working() <= PoolThreads()) continue;
                // A thread beyond the base, idle: it ends.
                detail::t_answers = nullptr;
                slots_.remove_if([slot](const Slot &s) { return &s == slot; });
                return;
            }
            slot->batch = batch.get();
            ++busy_;
            lock.unlock();
            batch->Work();
            lock.lock();
            --busy_;
            slot->batch = nullptr;
            if (slot->hung) {
                slot->hung = false;
                --hung_;
            }
            // Nothing left to take from this batch.
            const auto at = std::find(queue_.begin(), queue_.end(), batch);
            if (at != queue_.end()) queue_.erase(at);
        }
    }

    // The watcher: while any thread is busy, it looks at the busy ones every
    // kWatchEvery; it starts a thread for each hung one while work waits
    // that no free thread takes up.
    void Watch() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (busy_ == 0 && queue_.empty()) {
                watcherAsleep_ = true;
                watch_.wait(lock, [this] { return !watcherAsleep_; });
                continue;
            }
            watch_.wait_for(lock, kWatchEvery);
            for (Slot &s : slots_) {
                const bool hung = s.batch != nullptr && s.silence.Long();
                if (hung == s.hung) continue;
                s.hung = hung;
                if (hung)
                    ++hung_;
                else
                    --hung_;
            }
            if (idle_ > 0 || !Takeable()) continue;
            for (std::size_t n = Working(); n < PoolThreads() && slots_.size() < MaxThreads(); ++n)
                StartThread();
        }
    }

    std::condition_variable wake_;
    std::condition_variable watch_;
    std::deque<std::shared_ptr<PoolBatch>> queue_;
    std::list<Slot> slots_; // every thread's, in a list so that each stays where it is
    std::size_t idle_ = 0;  // threads waiting for a batch
    std::size_t busy_ = 0;  // threads in a batch's Work
    std::size_t hung_ = 0;  // slots marked hung
    bool watcherAsleep_ = false;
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

std::size_t PoolThreadsStarted() {
    Pool *pool;
    {
        const std::lock_guard lock(g_poolMutex);
        pool = g_pool;
    }
    return pool ? pool->Threads() : 0;
}

} // namespace vt

// Fiber scheduler behind vt::Thread. See thread.h for the model.
//
// Under AddressSanitizer the fibers use the ucontext back end of Boost.Context
// with its ASan annotations (the assembler back end does not tell ASan about
// stack switches). Only this file includes Boost.Context, so the choice stays
// local to it.
#if defined(__SANITIZE_ADDRESS__)
#define VT_FIBERS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_FIBERS_UNDER_ASAN 1
#endif
#endif
#if defined(VT_FIBERS_UNDER_ASAN)
#define BOOST_USE_UCONTEXT
#define BOOST_USE_ASAN
#endif

#include "platform/thread.h"

#include "platform/pool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#if defined(VT_FIBERS_UNDER_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ctx = boost::context;

#if defined(VT_FIBERS_UNDER_ASAN)
// The packaged Boost.Context library is built for the assembler back end and
// lacks the one out-of-line function of the ucontext back end: the record of
// the context running on this thread, the thread's own stack at first.
namespace boost::context::detail {
namespace {
thread_local fiber_activation_record *t_currentRecord = nullptr;
thread_local std::unique_ptr<fiber_activation_record> t_threadRecord;
} // namespace

fiber_activation_record *&fiber_activation_record::current() noexcept {
    if (!t_currentRecord) {
        t_threadRecord = std::make_unique<fiber_activation_record>();
        t_currentRecord = t_threadRecord.get();
    }
    return t_currentRecord;
}
} // namespace boost::context::detail
#endif

namespace vt {

namespace detail {
constinit thread_local bool t_onFiber = false;
constinit thread_local std::atomic<std::uint64_t> *t_answers = nullptr;
constinit thread_local std::atomic<std::uint64_t> *t_callAnswers = nullptr;
} // namespace detail

namespace {

// Every switch of a worker back to the main stack (GUI thread only).
std::uint64_t g_workerSwitches = 0;

// A worker's stack. Only one job runs at a time, so only one stack is ever
// in use; pages are committed as the stack grows, and a guard page turns an
// overflow into a clean fault.
constexpr std::size_t kFiberStackSize = 8u << 20;

#if defined(VT_FIBERS_UNDER_ASAN)
// Stack memory can come back from mmap with the shadow of an earlier mapping
// at the same address; a fresh stack must start clean.
struct FiberStack {
    ctx::protected_fixedsize_stack inner{kFiberStackSize};
    ctx::stack_context allocate() {
        ctx::stack_context sc = inner.allocate();
        ASAN_UNPOISON_MEMORY_REGION(static_cast<char *>(sc.sp) - sc.size, sc.size);
        return sc;
    }
    void deallocate(ctx::stack_context &sc) noexcept {
        ASAN_UNPOISON_MEMORY_REGION(static_cast<char *>(sc.sp) - sc.size, sc.size);
        inner.deallocate(sc);
    }
};
#else
struct FiberStack : ctx::protected_fixedsize_stack {
    FiberStack() : ctx::protected_fixedsize_stack(kFiberStackSize) {}
};
#endif

// Giving up on a job that keeps swallowing its cancellation.
constexpr int kCancelAttempts = 1000;

// CLOCK_MONOTONIC_COARSE is read from the vDSO in a few nanoseconds; its tick
// (1 to 4 ms) is fine enough for 10 ms slices.
inline std::int64_t coarseNowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// When the current slice ends (coarse clock).
std::int64_t g_sliceEnd = 0;
bool g_switchEveryYield = false;
std::chrono::milliseconds g_sliceLength{10}; // Scheduler::setSliceLength

// The per-thread exception state of the Itanium C++ ABI (__cxa_eh_globals).
struct EhGlobals {
    void *caughtExceptions;
    unsigned int uncaughtExceptions;
};

inline EhGlobals *ehGlobals() { return reinterpret_cast<EhGlobals *>(abi::__cxa_get_globals()); }

// The job in progress and its fiber.
struct RunningJob {
    Thread *thread = nullptr;
    std::function<void()> restore;
    ctx::fiber fiber;    // the worker's side, while it is suspended
    ctx::fiber mainSide; // the pump's side, while the worker runs
    bool finished = false;
    bool cancel = false;
    bool waiting = false; // for a helper thread (OffThread)
    std::string error;
    bool failed = false;
    std::vector<std::string> notices;                // ReportFromJob, shown when the job ends
    const std::function<void()> *mainCall = nullptr; // waiting for RunOnMainStack
    std::exception_ptr mainCallError;
    EhGlobals eh{nullptr, 0};

    void fail(std::string what) {
        if (failed) return;
        failed = true;
        error = std::move(what);
    }
};

struct QueuedJob {
    Thread *thread;
    std::function<void()> restore;
};

} // namespace

class SchedulerCore {
public:
    static SchedulerCore &get() {
        static SchedulerCore core;
        return core;
    }

    ~SchedulerCore() {
        // Static destruction: no event loop, no window. A job still suspended
        // now is abandoned with its stack rather than run again.
        if (m_cur && !m_cur->finished) abandon();
    }

    void enqueue(Thread *t, std::function<void()> restore) {
        ++t->m_queued;
        m_queue.push_back({t, std::move(restore)});
        wake();
    }

    void forget(Thread *t) {
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (it->thread == t)
                it = m_queue.erase(it);
            else
                ++it;
        }
        t->m_queued = 0;
        if (m_cur && m_cur->thread == t) {
            if (detail::t_onFiber) {
                // A job destroying its own worker: let it run on unowned.
                m_cur->thread = nullptr;
            } else {
                cancelCurrent();
            }
        }
    }

    bool idle() const { return !m_cur && m_queue.empty(); }

    RunningJob *current() const { return m_cur.get(); }

    void setErrorHandler(std::function<void(const std::string &)> h) { m_onError = std::move(h); }
    void setBeforeQuit(std::function<void()> fn) { m_beforeQuit = std::move(fn); }

    void reportNow(const std::string &what) {
        if (m_onError)
            m_onError(what);
        else
            qWarning("worker error: %s", what.c_str());
    }

    // One turn of the pump; see Scheduler::step().
    void step() {
        if (m_inStep || detail::t_onFiber) return;
        m_inStep = true;
        sleep(); // no turn of the pump inside a dialog shown from here
        try {
            stepInner();
        } catch (...) {
            m_inStep = false;
            updateTimer();
            throw;
        }
        m_inStep = false;
        updateTimer();
    }

    void cancelCurrent() {
        if (!m_cur) return;
        RunningJob *r = m_cur.get();
        r->cancel = true;
        r->mainCall = nullptr;
        for (int i = 0; i < kCancelAttempts && !r->finished; ++i) resume(r);
        if (!r->finished) abandon();
        if (r->thread) r->thread->m_running = false;
        const std::vector<std::string> notices = std::move(r->notices);
        m_cur.reset();
        for (const std::string &text : notices) reportNow(text);
    }

    void shutdown() {
        if (detail::t_onFiber) {
            // Cannot unwind the stack we stand on: stop after this job.
            for (auto &q : m_queue) q.thread->m_queued = 0;
            m_queue.clear();
            if (m_cur) m_cur->cancel = true;
            return;
        }
        for (auto &q : m_queue) q.thread->m_queued = 0;
        m_queue.clear();
        cancelCurrent();
        sleep();
    }

    // Called on the fiber: back to the pump until resumed.
    void suspend(RunningJob *r) {
        ++g_workerSwitches;
        r->mainSide = std::move(r->mainSide).resume();
    }

private:
    SchedulerCore() = default;

    void stepInner() {
        if (!m_cur) {
            if (m_queue.empty()) return;
            startNext();
        }
        RunningJob *r = m_cur.get();
        if (r->mainCall) {
            // The worker waits for a dialog or the like: run it here, on the
            // main stack; the pump is stopped, so no job moves meanwhile.
            const std::function<void()> *call = std::exchange(r->mainCall, nullptr);
            std::exception_ptr error;
            try {
                (*call)();
            } catch (...) {
                error = std::current_exception();
            }
            if (m_cur.get() != r) return; // shut down meanwhile
            r->mainCallError = error;
        }
        resume(r);
        if (r->finished) finishCurrent();
    }

    void startNext() {
        QueuedJob q = std::move(m_queue.front());
        m_queue.pop_front();
        --q.thread->m_queued;
        auto r = std::make_unique<RunningJob>();
        r->thread = q.thread;
        r->restore = std::move(q.restore);
        r->thread->m_running = true;
        RunningJob *rp = r.get();
        r->fiber = ctx::fiber(std::allocator_arg, FiberStack(), [rp](ctx::fiber &&mainSide) -> ctx::fiber {
            rp->mainSide = std::move(mainSide);
            runJob(rp);
            rp->finished = true;
            return std::move(rp->mainSide);
        });
        m_cur = std::move(r);
    }

    static void runJob(RunningJob *r) {
        try {
            if (r->cancel) return;
            if (r->restore) r->restore();
            if (r->thread) r->thread->Event_Run();
        } catch (const WorkerCancelled &) {
        } catch (const ctx::detail::forced_unwind &) {
            throw;
        } catch (const std::exception &e) {
            r->fail(e.what());
        } catch (...) {
            r->fail("unknown error");
        }
    }

    void resume(RunningJob *r) {
        g_sliceEnd = coarseNowNs() + std::chrono::nanoseconds(Scheduler::sliceLength()).count();
        // The C++ runtime keeps the exceptions being handled per thread; each
        // stack gets its own, so that a worker suspended inside a catch block
        // and the main stack never see each other's.
        EhGlobals *eh = ehGlobals();
        EhGlobals mainEh = *eh;
        *eh = r->eh;
        detail::t_onFiber = true;
        r->fiber = std::move(r->fiber).resume();
        detail::t_onFiber = false;
        r->eh = *eh;
        *eh = mainEh;
    }

    void finishCurrent() {
        std::unique_ptr<RunningJob> done = std::move(m_cur);
        if (done->thread) done->thread->m_running = false;
        // An error message shown now holds the next job back (the pump is
        // stopped while it is up).
        for (const std::string &text : done->notices) reportNow(text);
        if (done->failed && !done->cancel) reportNow(done->error);
    }

    // Leaves a fiber that will not finish: its stack and whatever it holds
    // are given up instead of being run again or forcibly unwound.
    void abandon() {
        // Intentionally never freed; the sanitized test run names this leak
        // in scripts/lsan-suppressions.txt.
        new ctx::fiber(std::move(m_cur->fiber));
        m_cur->fiber = ctx::fiber();
    }

    void ensureTimer() {
        if (m_timer) return;
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread()) return;
        m_timer = new QTimer(app);
        m_timer->setInterval(0);
        QObject::connect(m_timer, &QTimer::timeout, [this] { step(); });
        QObject::connect(app, &QCoreApplication::aboutToQuit, [this] {
            // The windows go from the screen before the jobs are unwound: the
            // wait for a call may block, and a call given up on a disk that
            // never answers keeps the process from ending.
            if (m_beforeQuit) m_beforeQuit();
            shutdown();
        });
    }

    void wake() {
        if (m_inStep) return; // step() sets the timer when it ends
        ensureTimer();
        if (m_timer && !m_timer->isActive()) m_timer->start();
    }

    void updateTimer() {
        if (idle()) {
            sleep();
            return;
        }
        // A worker that waits for a helper thread is looked at every
        // millisecond instead of at every turn of the event loop.
        const int interval = m_cur && m_cur->waiting ? 1 : 0;
        if (m_timer && m_timer->interval() != interval) m_timer->setInterval(interval);
        wake();
    }

    void sleep() {
        if (m_timer) m_timer->stop();
    }

    std::deque<QueuedJob> m_queue;
    std::unique_ptr<RunningJob> m_cur;
    QPointer<QTimer> m_timer;
    bool m_inStep = false;
    std::function<void(const std::string &)> m_onError;
    std::function<void()> m_beforeQuit;
};

std::uint64_t WorkerSwitches() { return g_workerSwitches; }

void detail::yieldOnFiber() {
    SchedulerCore &core = SchedulerCore::get();
    RunningJob *r = core.current();
    if (!r) return;
    if (r->cancel) {
        // Being unwound: never throw out of a destructor that yields.
        if (std::uncaught_exceptions() > 0) return;
    } else if (!g_switchEveryYield && coarseNowNs() < g_sliceEnd) {
        return;
    }
    core.suspend(r);
    if (r->cancel && std::uncaught_exceptions() == 0) throw WorkerCancelled{};
}

void RunOnMainStack(const std::function<void()> &fn) {
    if (!detail::t_onFiber) {
        fn();
        return;
    }
    SchedulerCore &core = SchedulerCore::get();
    RunningJob *r = core.current();
    if (r->cancel) throw WorkerCancelled{};
    r->mainCall = &fn;
    r->mainCallError = nullptr;
    core.suspend(r);
    if (r->cancel) throw WorkerCancelled{};
    if (r->mainCallError) std::rethrow_exception(std::exchange(r->mainCallError, nullptr));
}

void ReportFromJob(const std::string &text) {
    SchedulerCore &core = SchedulerCore::get();
    RunningJob *r = detail::t_onFiber ? core.current() : nullptr;
    if (r)
        r->notices.push_back(text);
    else
        core.reportNow(text);
}

namespace {

// What a call off the window's thread hands over to a helper and how it ends.
// A task of the pool's crew of call helpers (platform/pool.h), taken up by
// one helper.
struct OffThreadCall final : PoolTask {
    std::function<void()> owned; // the call's own work
    std::mutex mutex;
    std::condition_variable doneCv;
    bool done = false;                       // under mutex
    bool givenUp = false;                    // under mutex
    std::atomic<bool> givenUpSeen{false};    // the same, for fn to ask without the lock
    std::atomic<bool> stop{false};           // CallStopFlag: the caller's stop was seen, or it gave up
    std::atomic<std::uint64_t> fileCalls{0}; // file calls started on it: answers of its disk
    std::atomic<int> helper{0};              // the thread running it (gettid)
    std::atomic<bool> taken{false};          // a helper took it up
    std::atomic<bool> over{false};           // it returned: its helper is about to be free
    DiskKey disk = kAnyDisk;                 // the disk it is made on
    std::exception_ptr error;

    void Work() override;
    bool Exhausted() const override { return taken.load(); }
    bool Stopped() const override { return false; } // a call given up still runs: a closing may be owed
    std::size_t Wants() const override { return taken.load() ? 0 : 1; }
    DiskKey NextDisk() const override { return disk; }
    bool Finishing() const override { return over.load(); }

    // Not taken up, and held back while its disk holds its bound of silent
    // helpers: as silent as they are.
    bool HeldBackByItsDisk() const { return !taken.load() && detail::CallDiskAtBound(disk); }
};

thread_local bool t_onOffThreadHelper = false;
thread_local const OffThreadCall *t_currentCall = nullptr;
// Calls given up and still running on their helpers.
std::atomic<std::size_t> g_givenUpRunning{0};

// A child made by fork() has none of its parent's helpers: none of the
// parent's calls given up runs in it.
void ForgetGivenUpInChild() { g_givenUpRunning.store(0); }

void OffThreadCall::Work() {
    if (taken.exchange(true)) return;
    t_onOffThreadHelper = true;
    NoteAnswer(); // a call starting: the one before it on this helper returned
    std::exception_ptr failure;
    t_currentCall = this;
    helper.store(::gettid());
    detail::t_callAnswers = &fileCalls;
    try {
        owned();
    } catch (...) {
        failure = std::current_exception();
    }
    detail::t_callAnswers = nullptr;
    t_currentCall = nullptr;
    t_onOffThreadHelper = false;
    // What the call owns goes now, on the helper: a call given up is over,
    // things and all, once it no longer counts as running.
    owned = nullptr;
    // Before its waiter hears of it: the next call it hands over finds this
    // helper about to be free.
    over.store(true);
    {
        std::lock_guard<std::mutex> lock(mutex);
        error = failure;
        done = true;
        if (givenUp) g_givenUpRunning.fetch_sub(1);
    }
    doneCv.notify_all();
}

void Submit(std::shared_ptr<OffThreadCall> call) {
    static const bool watched = ::pthread_atfork(nullptr, nullptr, &ForgetGivenUpInChild) == 0;
    (void)watched;
    detail::HandToCallHelpers(std::move(call));
}

// Gives a call up unless it is over already: true when it was given up.
bool GiveUpCall(OffThreadCall &call) {
    std::lock_guard<std::mutex> lock(call.mutex);
    if (call.done) return false;
    call.givenUp = true;
    call.stop.store(true);
    call.givenUpSeen.store(true);
    g_givenUpRunning.fetch_add(1);
    return true;
}

// Blocks the calling thread until `call` is over (true), or until it has
// gone kGiveUpAfter without an answer of its disk (false): the hang rule
// where no event loop turns (a job being unwound).
// With a `deadline`, also false once it passed.
bool BlockWhileAnswering(OffThreadCall &call, std::chrono::steady_clock::time_point deadline =
                                                  std::chrono::steady_clock::time_point::max()) {
    constexpr std::chrono::milliseconds kLook{10};
    CallSilence silence(call.fileCalls, call.helper);
    std::unique_lock<std::mutex> lock(call.mutex);
    while (!call.doneCv.wait_for(lock, kLook, [&call] { return call.done; })) {
        lock.unlock();
        const bool silent =
            silence.Long() || call.HeldBackByItsDisk() || std::chrono::steady_clock::now() >= deadline;
        lock.lock();
        if (silent && !call.done) return false;
    }
    return true;
}

// Waits on the worker for calls handed to helpers, side by side: for each,
// true when it is over, false when it was given up: by quitting (the job is
// unwound), or after `stop` as `patience` says. Each call's silence counts on
// its own and from the same moments, so that calls on one silent disk are
// given up together. An exception of a call is rethrown once none is left
// to wait for.
std::vector<bool> AwaitCalls(const std::vector<std::shared_ptr<OffThreadCall>> &calls,
                             const std::function<bool()> &stop, Patience patience) {
    // Most calls (a batch of small files, one block of a big one) are over
    // within the worker's time slice: the worker waits for them as if it
    // computed meanwhile, and gives the event loop its turn only when the
    // slice is used up, so a call costs no turn of its own. A short call
    // near the end of a slice still gets half a millisecond.
    const auto now = std::chrono::steady_clock::now();
    auto patienceEnd = now + std::chrono::microseconds(500);
    if (!g_switchEveryYield) patienceEnd = std::max(patienceEnd, now + TimeLeftInSlice());
    for (const auto &call : calls) {
        std::unique_lock<std::mutex> lock(call->mutex);
        call->doneCv.wait_until(lock, patienceEnd, [&call] { return call->done; });
    }
    std::vector<bool> over(calls.size(), false), left(calls.size(), true);
    std::vector<CallSilence> silences;
    silences.reserve(calls.size());
    for (const auto &call : calls) silences.emplace_back(call->fileCalls, call->helper);
    const auto waiting = [&] { // marks the calls over, and says whether one is left
        bool any = false;
        for (std::size_t k = 0; k < calls.size(); ++k) {
            if (!left[k]) continue;
            const std::lock_guard<std::mutex> lock(calls[k]->mutex);
            over[k] = calls[k]->done;
            left[k] = !over[k];
            any = any || left[k];
        }
        return any;
    };
    SchedulerCore &core = SchedulerCore::get();
    RunningJob *r = core.current();
    while (waiting()) {
        r->waiting = true;
        core.suspend(r);
        r->waiting = false;
        if (r->cancel) {
            // Quitting (or the window going) unwinds the job. A call that
            // changes the user's items is asked to stop and waited for while
            // its disk answers, so that what the job owes to them (a part to
            // take back, a temporary to remove) is done on a slow disk too;
            // a silent call, or a look, is given up at once.
            // The wait is kept within kGiveUpAfter on a slow disk too: a
            // call asked to stop ends at its next safe point, which a disk
            // that answers reaches well within it.
            const auto deadline = std::chrono::steady_clock::now() + kGiveUpAfter;
            for (std::size_t k = 0; k < calls.size(); ++k)
                if (left[k] && patience == Patience::WhileAnswering) calls[k]->stop.store(true);
            bool givenUp = false;
            for (std::size_t k = 0; k < calls.size(); ++k) {
                if (!left[k]) continue;
                if (patience == Patience::WhileAnswering) (void)BlockWhileAnswering(*calls[k], deadline);
                if (GiveUpCall(*calls[k]))
                    givenUp = true;
                else
                    over[k] = true;
            }
            if (std::uncaught_exceptions() == 0) throw WorkerCancelled{};
            if (givenUp) return over;
            break;
        }
        // `stop` is asked once a turn while a call has not heard it.
        std::optional<bool> stopped;
        for (std::size_t k = 0; k < calls.size(); ++k) {
            OffThreadCall &call = *calls[k];
            if (!left[k]) continue;
            if (!call.stop.load() && !stopped) stopped = stop && stop();
            if (!call.stop.load() && *stopped) call.stop.store(true);
            if (call.stop.load() &&
                (patience == Patience::AtStop || silences[k].Long() || call.HeldBackByItsDisk()) &&
                GiveUpCall(call))
                left[k] = false;
        }
    }
    // A call given up runs on alone: what it may yet throw is its own.
    for (std::size_t k = 0; k < calls.size(); ++k)
        if (over[k] && calls[k]->error) std::rethrow_exception(calls[k]->error);
    return over;
}

bool AwaitCall(const std::shared_ptr<OffThreadCall> &call, const std::function<bool()> &stop,
               Patience patience) {
    return AwaitCalls({call}, stop, patience).front();
}

std::shared_ptr<OffThreadCall> HandOver(std::function<void()> fn, DiskKey disk, bool stopped = false) {
    auto call = std::make_shared<OffThreadCall>();
    call->owned = std::move(fn);
    call->disk = disk;
    call->stop.store(stopped);
    Submit(call);
    return call;
}

// Whether the running job may hand a call over: false when it is being
// unwound (WorkerCancelled is thrown unless an exception is in flight).
bool MayHandOver() {
    RunningJob *r = SchedulerCore::get().current();
    if (!r || !r->cancel) return true;
    if (std::uncaught_exceptions() == 0) throw WorkerCancelled{};
    return false;
}

} // namespace

bool OnOffThreadHelper() { return t_onOffThreadHelper; }

namespace {
constinit thread_local int t_waitIdleTurns = 0; // Scheduler::waitIdle turning the event loop
} // namespace

bool ServingTheWindow() {
    if (detail::t_onFiber) return true;
    if (t_waitIdleTurns > 0) return true;
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() && QThread::currentThread()->loopLevel() > 0;
}

bool OffThreadCallGivenUp() { return t_currentCall && t_currentCall->givenUpSeen.load(); }

std::size_t GivenUpOffThreadCalls() { return g_givenUpRunning.load(); }

std::size_t OffThreadHelpers() { return detail::CallHelpers(); }

std::size_t OffThreadHelpersSilent() { return detail::CallHelpersSilent(); }

std::chrono::nanoseconds TimeLeftInSlice() {
    if (!detail::t_onFiber) return Scheduler::sliceLength();
    return std::chrono::nanoseconds(std::max<std::int64_t>(0, g_sliceEnd - coarseNowNs()));
}

const std::atomic<bool> *CallStopFlag() { return t_currentCall ? &t_currentCall->stop : nullptr; }

bool detail::RunOffThread(std::function<void()> fn, const std::function<bool()> &stop, Patience patience,
                          DiskKey disk) {
    if (!detail::t_onFiber) {
        fn();
        return true;
    }
    if (!MayHandOver()) return false;
    const bool stopped = stop && stop();
    if (stopped && patience == Patience::AtStop) return false;
    return AwaitCall(HandOver(std::move(fn), disk, stopped), stop, patience);
}

CallAhead::~CallAhead() {
    if (m_call) (void)GiveUpCall(*std::static_pointer_cast<OffThreadCall>(m_call));
}

CallAhead &CallAhead::operator=(CallAhead &&other) noexcept {
    if (this != &other) {
        if (m_call) (void)GiveUpCall(*std::static_pointer_cast<OffThreadCall>(m_call));
        m_call = std::move(other.m_call);
    }
    return *this;
}

CallAhead StartOffThread(std::function<void()> fn, DiskKey disk) {
    CallAhead started;
    if (!detail::t_onFiber) {
        fn();
        return started;
    }
    started.m_call = HandOver(std::move(fn), disk);
    return started;
}

bool FinishOffThread(CallAhead &started, const std::function<bool()> &stop, Patience patience) {
    if (!started.m_call) return true; // run in place
    const auto call = std::static_pointer_cast<OffThreadCall>(std::move(started.m_call));
    started.m_call.reset();
    return AwaitCall(call, stop, patience);
}

std::vector<bool> FinishOffThreads(std::vector<CallAhead> &started, const std::function<bool()> &stop,
                                   Patience patience) {
    std::vector<std::shared_ptr<OffThreadCall>> calls;
    std::vector<std::size_t> handed; // the index of each call handed over
    for (std::size_t k = 0; k < started.size(); ++k)
        if (started[k].m_call) { // else run in place
            calls.push_back(std::static_pointer_cast<OffThreadCall>(std::move(started[k].m_call)));
            started[k].m_call.reset();
            handed.push_back(k);
        }
    std::vector<bool> over(started.size(), true);
    if (calls.empty()) return over;
    const std::vector<bool> awaited = AwaitCalls(calls, stop, patience);
    for (std::size_t k = 0; k < handed.size(); ++k) over[handed[k]] = awaited[k];
    return over;
}

HandedOver HandOverToHelper(std::function<void()> fn, DiskKey disk) {
    auto call = std::make_shared<OffThreadCall>();
    call->owned = std::move(fn);
    call->disk = disk;
    (void)GiveUpCall(*call); // no worker waits for it
    Submit(call);
    HandedOver handed;
    handed.m_call = std::move(call);
    return handed;
}

bool HandedOver::WaitWhileAnswering() const {
    return !m_call || BlockWhileAnswering(*std::static_pointer_cast<OffThreadCall>(m_call));
}

bool HandedOver::Returned() const {
    if (!m_call) return true;
    OffThreadCall &call = *std::static_pointer_cast<OffThreadCall>(m_call);
    std::lock_guard<std::mutex> lock(call.mutex);
    return call.done;
}

bool HandedOver::Silent() {
    if (Returned()) return false;
    OffThreadCall &call = *std::static_pointer_cast<OffThreadCall>(m_call);
    if (!m_silence) m_silence = std::make_shared<CallSilence>(call.fileCalls, call.helper);
    return (m_silence->Long() || call.HeldBackByItsDisk()) && !Returned();
}

// ---- Thread ----------------------------------------------------------------

Thread::Thread() = default;

Thread::~Thread() { Kill(); }

void Thread::Kill() {
    if (m_queued > 0 || m_running) SchedulerCore::get().forget(this);
}

void Thread::Run() {
    SchedulerCore &core = SchedulerCore::get();
    std::function<void()> job = captureJob();
    // The starter may have overwritten the properties of a job in progress:
    // put that job's values back before anything else can run.
    if (m_running && core.current() && core.current()->thread == this && core.current()->restore)
        core.current()->restore();
    core.enqueue(this, std::move(job));
}

Thread::State Thread::state() const {
    if (m_running) return State::Running;
    return m_queued > 0 ? State::Started : State::Idle;
}

// ---- JobGuard --------------------------------------------------------------

JobGuard::~JobGuard() {
    SchedulerCore &core = SchedulerCore::get();
    RunningJob *r = detail::t_onFiber ? core.current() : nullptr;
    if (r && r->cancel) return;
    if (!m_closing) return;
    // When the job itself is failing, its error is the one worth reporting.
    const bool jobFailing = std::uncaught_exceptions() > 0;
    auto report = [&](const char *what) {
        if (jobFailing) return;
        if (r)
            r->fail(what);
        else
            core.reportNow(what);
    };
    try {
        m_closing();
    } catch (const WorkerCancelled &) {
    } catch (const std::exception &e) {
        report(e.what());
    } catch (...) {
        report("unknown error");
    }
}

// ---- Scheduler ---------------------------------------------------------------

void Scheduler::setErrorHandler(std::function<void(const std::string &)> handler) {
    SchedulerCore::get().setErrorHandler(std::move(handler));
}

void Scheduler::setBeforeQuit(std::function<void()> fn) { SchedulerCore::get().setBeforeQuit(std::move(fn)); }

void Scheduler::setSwitchOnEveryYield(bool on) { g_switchEveryYield = on; }

void Scheduler::setSliceLength(std::chrono::milliseconds length) {
    g_sliceLength = length.count() > 0 ? length : std::chrono::milliseconds(10);
}

std::chrono::milliseconds Scheduler::sliceLength() { return g_sliceLength; }

bool Scheduler::idle() { return SchedulerCore::get().idle(); }

bool Scheduler::step() {
    SchedulerCore::get().step();
    return !idle();
}

bool Scheduler::waitIdle(std::chrono::milliseconds timeout) {
    if (detail::t_onFiber) return idle(); // no event loop on a fiber
    QElapsedTimer clock;
    clock.start();
    while (!idle()) {
        if (clock.elapsed() >= timeout.count()) return false;
        if (QCoreApplication::instance()) {
            ++t_waitIdleTurns;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            --t_waitIdleTurns;
        } else
            step();
    }
    return true;
}

void Scheduler::shutdown() { SchedulerCore::get().shutdown(); }

} // namespace vt

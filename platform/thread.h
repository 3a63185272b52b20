#pragma once
// Cooperative worker threads.
//
// Workers are fibers (Boost.Context) that run on the GUI thread, taking turns
// with the Qt event loop. Worker code therefore touches controls and window
// properties directly, with no locks: nothing else runs between two yields.
//
// Jobs
//   A starter sets the worker's job properties and calls Run(). Run() does not
//   start anything by itself: it takes a copy of the job (captureJob()) and
//   queues it. One global scheduler runs the queued jobs of all workers one at
//   a time, first in first out: the next job starts only once the previous one
//   has returned. When a job starts, its copy is written back into the
//   worker's properties and the worker's Run event is raised on a fresh fiber
//   with the worker as sender; the handler reads the job from the properties
//   as usual. So a worker takes a new job only when idle, further Run() calls
//   wait in order, and a starter that overwrites the properties while the
//   worker is busy never changes the job in progress (Run() puts the running
//   job's values back).
//
//   A subclass with job properties overrides captureJob():
//
//       std::function<void()> captureJob() override {
//           return [this, f = p_Folder, s = p_SelectCheck] { p_Folder = f; p_SelectCheck = s; };
//       }
//
// Yielding
//   YieldNow() belongs at the end of every loop pass. On a fiber it switches
//   back to the event loop once the fiber's time slice (about 10 ms) is used
//   up; otherwise, and always on the main stack, it returns at once (one
//   thread-local test on the main stack; a coarse clock read on a fiber).
//   Code on the main stack must never wait for a worker in a loop: the main
//   stack is the one that runs the workers.
//
// Modal dialogs
//   A fiber never runs a nested event loop. RunOnMainStack() suspends the
//   fiber, runs the function on the main stack from the scheduler's pump (no
//   job runs meanwhile) and resumes the fiber with its result or exception.
//   The dialog services (platform/dialogs.h) go through it.
//
// Errors and closing acts
//   An exception that leaves a job is caught at the fiber's base and reported
//   once, on the main stack, through the error handler; the scheduler then goes
//   on with the next job. A job puts its closing acts (unlocking the window,
//   clearing flags) in a JobGuard, which runs them however the job ends.
//
// Shutdown
//   Scheduler::shutdown() (called on QCoreApplication::aboutToQuit, and by a
//   worker's Kill() or destructor for its own jobs) drops the queued jobs and
//   unwinds the running one: every later yield or RunOnMainStack() on it
//   throws WorkerCancelled, so destructors of its locals run (files close);
//   JobGuard closing acts are skipped, since the window they would touch is
//   going away. Code on a worker that catches (...) must rethrow
//   WorkerCancelled; one that does not is unwound again at its next yield.
#include "platform/object.h"
#include "platform/pool.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vt {

namespace detail {
// True while the calling thread is executing a worker fiber.
extern constinit thread_local bool t_onFiber;
void yieldOnFiber();
} // namespace detail

// Gives the event loop its turn when the current worker's time slice is used
// up. Costs next to nothing on the main stack and between slice ends.
inline void YieldNow() {
    if (detail::t_onFiber) [[unlikely]]
        detail::yieldOnFiber();
}

// True while the caller runs on a worker fiber.
inline bool OnWorkerFiber() { return detail::t_onFiber; }

// How many times a worker has given the main stack its turn so far. Between
// two reads that agree, on one worker, nothing else of the program has run.
std::uint64_t WorkerSwitches();

// Empties a big container one element at a time with a yield after each,
// so that freeing it never holds up the event loop.
template <class C> void ClearYielding(C &c) {
    while (!c.empty()) {
        if constexpr (requires { c.pop_back(); })
            c.pop_back();
        else
            c.erase(c.begin());
        YieldNow();
    }
}

// Runs `fn` on the main stack and returns when it has run. From a fiber the
// fiber is suspended meanwhile; an exception from `fn` is rethrown here.
void RunOnMainStack(const std::function<void()> &fn);

// ---- Calls off the window's thread ------------------------------------------
//
// No system call on an item the user gave runs on the window's thread. Work
// that may hang on a disk leaves it in one of two shapes, under one hang
// rule:
//   - a call: OffThread hands one call to a helper thread while the worker
//     gives the event loop its turns (StartOffThread/FinishOffThread split
//     it for work handed over ahead of need);
//   - a batch: the pool of platform/pool.h runs many short jobs several at
//     once while the worker takes their results in order.
// The hang rule: a call or a job whose disk goes kGiveUpAfter without an
// answer (NoteAnswer) while its thread sleeps in the call is silent
// (CallSilence). A silent call is given up once its job's stop was asked;
// a pool thread silent in a job is replaced by a new one, so a disk that
// stops answering holds up only the work on that disk.
//
// The helpers of calls are a crew of the pool (platform/pool.h), under its
// one rule: a call takes a free helper, and a new one starts only when all
// are busy or silent (one hung on a dead disk, say); helpers beyond the
// base count end once idle. The worker waits for a
// call until its time slice is used up, then gives the event loop its turns
// until the call is over, so a call that fits in the slice costs no turn of
// its own: hand over work in batches that end with the slice
// (TimeLeftInSlice). On the main stack the call simply runs.
//
// A call may be given up: the worker stops waiting for it and the job goes
// on, while the call runs on alone until it returns or fails on its own. So
// a call owns whatever it uses: it captures values and shared_ptrs, never a
// reference to the caller's stack, and the caller looks at nothing it writes
// once it was given up. Quitting unwinds every job (WorkerCancelled thrown
// at its wait): a WhileAnswering call under way is asked to stop and waited
// for while its disk answers, at most kGiveUpAfter, an AtStop call is given
// up at once.
//
// How long a worker waits once the job's stop (its Cancel) is asked for:
enum class Patience {
    // Given up at once: for a look with no safe point to stop at, whose
    // outcome a Cancel makes moot, so that giving it up tells nothing
    // untrue (whether a folder exists, the facts of a file).
    AtStop,
    // Waited for while the call answers: the call hears the stop
    // (CallStopFlag) and ends at its next safe point, and it is given up
    // only once it has gone kGiveUpAfter without an answer (CallSilence).
    // For every call that changes the user's items or tells of their disk:
    // a slow disk that answers is never called hung.
    WhileAnswering,
};

// After a stop, how long a call may go without an answer before it is
// given up (Patience::WhileAnswering). Without a stop a call is waited for
// however long it takes: the window stays live meanwhile, and Cancel ends
// the wait.
inline constexpr std::chrono::milliseconds kGiveUpAfter{1000};

namespace detail {
bool RunOffThread(std::function<void()> fn, const std::function<bool()> &stop, Patience patience,
                  DiskKey disk);
} // namespace detail

// Runs `fn` on a helper and returns its result, or nothing when the call was
// given up (see above). `stop` is the job's stop (empty: none), asked before
// the call is handed over and about every millisecond while the worker
// waits; a stop asked already gives an AtStop call up before it is handed
// over, and hands a WhileAnswering one over with its stop set (a look after
// a Cancel). A void `fn` gives true when it returned. An exception from `fn`
// is rethrown here.
//
// `disk` is the disk of the path or folder the call is made on (DiskOf,
// platform/pool.h): a disk that holds its bound of silent helpers keeps its
// further calls waiting until one answers, so a dead disk tried again and
// again never fills the crew, and a call on another disk always gets a
// helper. A call held back so is given up once the job's stop is asked, as
// a silent one is. kAnyDisk for a call that touches none of the user's items.
//
//     const std::optional<bool> there = OffThread([path] { return Exists(path); },
//                                                 [this] { return p_Stop; }, Patience::AtStop,
//                                                 DiskOf(path));
//     if (!there) return; // given up: the job ends, and says so
template <class F> [[nodiscard]] auto OffThread(F fn, const std::function<bool()> &stop, Patience patience,
                                                DiskKey disk = kAnyDisk) {
    using R = std::invoke_result_t<F &>;
    if constexpr (std::is_void_v<R>) {
        return detail::RunOffThread(std::move(fn), stop, patience, disk);
    } else {
        auto out = std::make_shared<std::optional<R>>();
        if (!detail::RunOffThread([fn = std::move(fn), out]() mutable { out->emplace(fn()); }, stop, patience,
                                  disk))
            return std::optional<R>();
        return std::move(*out);
    }
}

// A call handed over ahead of need (a walk looks at a folder's next children
// while the rows of these are made). StartOffThread hands `fn` (on `disk`, as
// for OffThread) to a helper at once, whatever a stop says, so a call the disk answers at once still
// serves; on the main stack `fn` simply runs there. FinishOffThread then waits
// for it on the same worker as OffThread waits, and returns whether it
// returned. A started call dropped before it is finished is given up. `fn`
// owns what it uses, as for OffThread.
class CallAhead {
public:
    CallAhead() = default;
    ~CallAhead();
    CallAhead(CallAhead &&other) noexcept = default;
    CallAhead &operator=(CallAhead &&other) noexcept;
    CallAhead(const CallAhead &) = delete;
    CallAhead &operator=(const CallAhead &) = delete;

private:
    friend CallAhead StartOffThread(std::function<void()> fn, DiskKey disk);
    friend bool FinishOffThread(CallAhead &call, const std::function<bool()> &stop, Patience patience);
    friend std::vector<bool> FinishOffThreads(std::vector<CallAhead> &calls,
                                              const std::function<bool()> &stop, Patience patience);
    std::shared_ptr<void> m_call; // the call on its helper; none when over or run in place
};
CallAhead StartOffThread(std::function<void()> fn, DiskKey disk = kAnyDisk);
[[nodiscard]] bool FinishOffThread(CallAhead &call, const std::function<bool()> &stop, Patience patience);
// FinishOffThread for calls started side by side, waited for together: the
// silences of their disks count from the same moments, so that calls on one
// silent disk are given up together, a second after the stop. Whether each
// returned.
[[nodiscard]] std::vector<bool> FinishOffThreads(std::vector<CallAhead> &calls,
                                                 const std::function<bool()> &stop, Patience patience);

// On a helper thread inside a call: true once its caller gave it up. A call
// that goes on in steps asks it before each one and begins no further step
// once given up. False anywhere else.
bool OffThreadCallGivenUp();

// On a helper thread inside a call: the flag the call's stop sets (once its
// caller saw the job's stop, or gave it up), to be passed to the file layer's
// `stop` so that the work ends at its next safe point. Null anywhere else.
const std::atomic<bool> *CallStopFlag();

namespace detail {
// The answers of the thread's crew slot, and of the call it runs.
extern constinit thread_local std::atomic<std::uint64_t> *t_answers;
extern constinit thread_local std::atomic<std::uint64_t> *t_callAnswers;
} // namespace detail

// Tells the call this helper runs (or the job this pool thread runs) that
// its disk answered: the file layer calls it as each of its system calls
// starts (the one before returned); a pool thread also as each job starts.
inline void NoteAnswer() {
    if (detail::t_answers != nullptr) detail::t_answers->fetch_add(1, std::memory_order_relaxed);
    if (detail::t_callAnswers != nullptr) detail::t_callAnswers->fetch_add(1, std::memory_order_relaxed);
}

// The one hang rule, for a call and a batch alike: whether the thread that
// runs a call (or a pool job) has gone kGiveUpAfter without an answer of its
// disk while asleep in a call rather than running or waiting for a processor
// (so a call that computes, or a busy machine, is never taken for a silent
// disk). An answer is a file call starting (`answers`, counted by
// NoteAnswer on that thread) or the thread woken inside one: a single read,
// write, copy step or even a look at a name is many requests of its disk
// (a FUSE disk takes 128 KiB, one lookup or one attribute at a time, a
// network disk one round trip), and the thread sleeps for each and wakes
// as each is answered, while a thread in a call its disk never answers
// sleeps on. So a slow disk that answers every request is never taken for
// a silent one. Long() is asked now and then by the one thread that watches
// the call; the silence counts from the first time it was asked or the
// last answer it saw.
class CallSilence {
public:
    // `thread`: the id (gettid) of the thread that runs the call, 0 while
    // none does.
    CallSilence(const std::atomic<std::uint64_t> &answers, const std::atomic<int> &thread)
        : answers_(answers), thread_(thread) {}

    bool Long();

private:
    const std::atomic<std::uint64_t> &answers_;
    const std::atomic<int> &thread_;
    bool started_ = false;
    std::chrono::steady_clock::time_point since_{};
    std::uint64_t seen_ = 0;
    std::chrono::steady_clock::time_point looked_{}; // at the thread's wake-ups
    bool counting_ = false;                          // wakeups_ holds a count since the last answer
    std::uint64_t wakeups_ = 0;
};

// A call handed to a helper that no worker waits for (HandOverToHelper).
class HandedOver {
public:
    // Blocks the calling thread until the call returned (true), or until it
    // went kGiveUpAfter without an answer of its disk (CallSilence; false):
    // the hang rule, for a closing owed while a job is being unwound, where
    // no worker can give the event loop its turns. A call not yet taken up
    // by a helper is not silent, unless its disk holds it back (OffThread).
    bool WaitWhileAnswering() const;
    // Never blocks: whether the call has returned.
    bool Returned() const;
    // Never blocks: whether the call is silent as WaitWhileAnswering judges
    // it (never once it returned). Asked now and then by the one thread that
    // watches the call, as CallSilence::Long is.
    bool Silent();

private:
    friend HandedOver HandOverToHelper(std::function<void()> fn, DiskKey disk);
    std::shared_ptr<void> m_call;
    std::shared_ptr<CallSilence> m_silence; // made at the first Silent()
};

// Runs `fn` on a helper and returns at once, also while a job is being
// unwound: for the closing a job owes to what it leaves (files to take back
// or close), which must not run on the event loop's thread. `fn` owns what
// it uses; it counts as a call given up until it returns; `disk` as for
// OffThread. GUI thread only.
HandedOver HandOverToHelper(std::function<void()> fn, DiskKey disk = kAnyDisk);

// How many calls given up are still running on their helpers (hung on a
// disk that does not answer). The program ends without its static clean-up
// while any is (app/main.cpp), since such a call may still use it; tests wait
// for 0 after letting a hung disk go.
std::size_t GivenUpOffThreadCalls();

// How many helper threads for calls there are now, busy or waiting: tests see
// the ones beyond the base count end once idle.
std::size_t OffThreadHelpers();
// How many of them are silent in a call (as the pool's watcher last saw).
std::size_t OffThreadHelpersSilent();

// True on a helper thread while it runs a call handed off the window's thread.
bool OnOffThreadHelper();

// True on the window's thread while it serves the window: on a worker fiber,
// or on the main stack while an event loop runs there (a Qt event loop, or
// Scheduler::waitIdle turning it). A test's own code before or between its
// turns of the loop is not serving the window.
bool ServingTheWindow();

// What is left of the current worker's time slice; a whole slice on the main
// stack.
std::chrono::nanoseconds TimeLeftInSlice();

// Tells the user `text` through the error handler (a message box), on the
// main stack: at once when called there; from a job when the job ends,
// also when it is being unwound at shutdown (where no dialog can be shown
// from the job itself).
void ReportFromJob(const std::string &text);

// Thrown into a job that is being unwound at shutdown. Not a std::exception,
// so handlers for std::exception let it pass.
struct WorkerCancelled {};

class Thread : public Object {
public:
    using Handler = std::function<void(Thread &sender)>;
    enum class State { Idle, Started, Running };

    Thread();
    ~Thread() override;
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    const char *className() const override { return "Thread"; }
    bool isA(const std::string &cls) const override { return cls == "Thread" || Object::isA(cls); }

    // Kept for the design records; scheduling ignores them.
    int Priority = 5;
    int StackSize = 0;

    // Queues a job with the current job properties.
    void Run();

    // Drops this worker's queued jobs and unwinds its running one (every
    // later yield throws WorkerCancelled, so its locals go), as its
    // destructor does: an owner calls it while everything the jobs use still
    // stands. From the worker's own job: the job runs on, unowned.
    void Kill();

    // Binds the handler of the Run event (raised on the worker's fiber).
    void setRunHandler(Handler h) { m_runHandler = std::move(h); }

    // Idle: nothing queued or running. Started: queued only. Running: its job runs.
    State state() const;

protected:
    // Returns a closure that writes the job properties as they are now back
    // into the worker. The default has no job properties.
    virtual std::function<void()> captureJob() { return {}; }

    // The work of one job. The default raises the Run event.
    virtual void Event_Run() {
        if (m_runHandler) m_runHandler(*this);
    }

private:
    friend class SchedulerCore;
    Handler m_runHandler;
    int m_queued = 0; // jobs waiting in the scheduler's queue
    bool m_running = false;
};

// Runs a job's closing acts when it goes out of scope, whether the job ends
// normally or by an exception. An exception from the closing acts is reported
// like a job's. Skipped while a job is unwound at shutdown.
class JobGuard {
public:
    explicit JobGuard(std::function<void()> closingActs) : m_closing(std::move(closingActs)) {}
    ~JobGuard();
    JobGuard(const JobGuard &) = delete;
    JobGuard &operator=(const JobGuard &) = delete;

private:
    std::function<void()> m_closing;
};

// The one scheduler of all workers. Everything here is for the GUI thread.
class Scheduler {
public:
    // Called once per job that failed, on the main stack, with the error's
    // text. Without a handler the text goes to the Qt warning log.
    static void setErrorHandler(std::function<void(const std::string &)> handler);
    // Run when the application is about to quit, before its jobs are
    // unwound (the windows leave the screen there).
    static void setBeforeQuit(std::function<void()> fn);

    // Test setting: every yield on a fiber switches to the event loop.
    static void setSwitchOnEveryYield(bool on);
    // Test setting: the length of a worker's time slice, so that a test of
    // slices decides where they end instead of the machine's load; zero
    // gives the usual 10 ms back.
    static void setSliceLength(std::chrono::milliseconds length);
    static std::chrono::milliseconds sliceLength();

    // No job queued or running.
    static bool idle();
    // One turn of the pump without the event loop: starts the next job if
    // none runs and resumes it until its next switch. Returns !idle().
    static bool step();
    // Runs the event loop until no job is left or the timeout passes; returns
    // true when idle. Main stack only (tests, shutdown paths).
    static bool waitIdle(std::chrono::milliseconds timeout);
    // Drops every queued job and unwinds the running one (see above).
    static void shutdown();
};

} // namespace vt

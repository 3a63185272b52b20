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
//   worker's destructor for its own running job) drops the queued jobs and
//   unwinds the running one: every later yield or RunOnMainStack() on it
//   throws WorkerCancelled, so destructors of its locals run (files close);
//   JobGuard closing acts are skipped, since the window they would touch is
//   going away. Code on a worker that catches (...) must rethrow
//   WorkerCancelled; one that does not is unwound again at its next yield.
#include "platform/object.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

// Runs `fn` on a helper thread while the worker gives the event loop its
// turns, and returns when `fn` has returned; its exception is rethrown here.
// For blocking calls (hashing or copying a big file, a batch of file
// operations on a disk that may hang): `fn` must not touch controls, window
// properties or anything else a yield may change. The helpers live as long as
// the program; a call takes a free one, and a new one starts only when all are
// busy (one hung on a dead disk, say). The worker waits for `fn` until its time
// slice is used up, then gives the event loop its turns until `fn` is over, so
// a call that fits in the slice costs no turn of its own: hand over work in
// batches that end with the slice (TimeLeftInSlice). On the main stack `fn`
// simply runs.
// This form may use the caller's locals, so a job unwound at shutdown waits
// for `fn` first: quitting waits for it. A call that may hang belongs in
// RunBlockingOrGiveUp.
void RunBlocking(std::function<void()> fn);

// The form of RunBlocking that never waits for a hung call. The worker stops
// waiting for `fn`
//   - when `giveUp` returns true: it is asked before `fn` is handed over and
//     each time the worker is resumed while it waits (about every
//     millisecond); pass the job's Cancel flag, say. Empty: never.
//   - when the job is unwound by quitting (Scheduler::shutdown): then
//     WorkerCancelled is thrown at once, as from a yield.
// Returns true when `fn` returned (its exception is rethrown here), false
// when the call was given up: `fn` goes on on its helper until it returns or
// fails on its own, its outcome is dropped, and the caller must not look at
// anything `fn` writes unless `fn` publishes it under a lock of its own.
// So `fn` owns whatever it uses: it captures values and shared_ptrs, never a
// reference to the caller's stack. A `giveUp` that is true at once hands
// nothing over. Between its steps `fn` may ask BlockingCallGivenUp() and stop
// early. On the main stack `fn` simply runs and the result is true.
//
//     auto work = std::make_shared<Work>(...);
//     if (!RunBlockingOrGiveUp([work] { work->Do(); }, [this] { return p_Stop; }))
//         return; // the disk did not answer: report it, touch nothing of `work`
[[nodiscard]] bool RunBlockingOrGiveUp(std::function<void()> fn, const std::function<bool()> &giveUp);

// RunBlockingOrGiveUp in two halves, for work handed over ahead of need (a
// walk looks at a folder's next children while the rows of these are made).
// StartBlockingOrGiveUp hands `fn` to a helper at once, whatever a Cancel
// says, so a call the disk answers at once still serves; on the main stack
// `fn` simply runs there. FinishBlockingOrGiveUp then waits for it on the
// same worker exactly as RunBlockingOrGiveUp waits, and returns what it
// would. A started call dropped before it is finished is given up. `fn` owns
// what it uses, as for RunBlockingOrGiveUp.
class StartedBlockingCall {
public:
    StartedBlockingCall() = default;
    ~StartedBlockingCall();
    StartedBlockingCall(StartedBlockingCall &&other) noexcept = default;
    StartedBlockingCall &operator=(StartedBlockingCall &&other) noexcept;
    StartedBlockingCall(const StartedBlockingCall &) = delete;
    StartedBlockingCall &operator=(const StartedBlockingCall &) = delete;

private:
    friend StartedBlockingCall StartBlockingOrGiveUp(std::function<void()> fn);
    friend bool FinishBlockingOrGiveUp(StartedBlockingCall &call, const std::function<bool()> &giveUp);
    std::shared_ptr<void> m_call; // the call on its helper; none when over or run in place
};
StartedBlockingCall StartBlockingOrGiveUp(std::function<void()> fn);
[[nodiscard]] bool FinishBlockingOrGiveUp(StartedBlockingCall &call, const std::function<bool()> &giveUp);

// Runs `fn` on a helper and returns at once, also while a job is being
// unwound: for the closing a job owes to what it leaves (files to take back
// or close), which must not run on the event loop's thread. `fn` owns what
// it uses; it counts as a call given up until it returns. GUI thread only.
void HandOverToHelper(std::function<void()> fn);

// On a helper thread inside a call of RunBlockingOrGiveUp: true once its
// caller gave it up. False anywhere else.
bool BlockingCallGivenUp();

// How many calls given up are still running on their helpers (hung on a
// disk that does not answer). The program ends without its static clean-up
// while any is (app/main.cpp), since such a call may still use it; tests wait
// for 0 after letting a hung disk go.
std::size_t GivenUpBlockingCalls();

// True on a helper thread while it runs a call of RunBlocking.
bool OnBlockingHelper();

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

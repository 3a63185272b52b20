#include "platform/pool.h"
#include "platform/thread.h"
#include "support/waitfor.h"

#include "support/hangdisk.h"
#include "support/killharness.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vt;
using namespace std::chrono_literals;
using vt::testing::kEventCeiling;

namespace {

// A worker with one job property, like the program's workers.
class TestThread : public Thread {
public:
    int p_Value = 0;
    std::function<void(TestThread &)> body;

    const char *className() const override { return "TestThread"; }

protected:
    std::function<void()> captureJob() override {
        return [this, v = p_Value] { p_Value = v; };
    }
    void Event_Run() override { body(*this); }
};

// A call that blocks until the test lets it go: a stand-in for a disk that
// does not answer, or for work that goes on until something has happened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void Wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return open; });
    }
    // False when the ceiling passed first.
    bool WaitAtMost(std::chrono::milliseconds ceiling) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, ceiling, [this] { return open; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

class ThreadTest : public ::testing::Test {
protected:
    std::vector<std::string> errors;

    void SetUp() override {
        Scheduler::setErrorHandler([this](const std::string &e) { errors.push_back(e); });
    }
    void TearDown() override {
        Scheduler::shutdown();
        Scheduler::setSwitchOnEveryYield(false);
        Scheduler::setSliceLength(0ms);
        Scheduler::setErrorHandler(nullptr);
    }
};

TEST_F(ThreadTest, JobsOfAllWorkersRunOneAtATimeInOrderWithTheirOwnProperties) {
    Scheduler::setSwitchOnEveryYield(true);
    std::vector<std::string> log;
    TestThread a, b;
    auto body = [&](TestThread &t) {
        log.push_back("start " + std::to_string(t.p_Value));
        for (int i = 0; i < 3; ++i) YieldNow();
        log.push_back("end " + std::to_string(t.p_Value));
    };
    a.body = body;
    b.body = body;

    a.p_Value = 1;
    a.Run();
    EXPECT_EQ(a.state(), Thread::State::Started);
    Scheduler::step(); // the first job is now suspended at its first yield
    EXPECT_EQ(a.state(), Thread::State::Running);

    // Started again while busy: the running job keeps its own value, the new
    // ones wait their turn.
    b.p_Value = 2;
    b.Run();
    a.p_Value = 3;
    a.Run();
    EXPECT_EQ(b.state(), Thread::State::Started);

    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
    EXPECT_EQ(log, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
    EXPECT_EQ(a.state(), Thread::State::Idle);
    EXPECT_EQ(a.p_Value, 3); // a worker keeps its last job's values
    EXPECT_TRUE(errors.empty());
}

TEST_F(ThreadTest, NothingRunsBetweenTwoYields) {
    Scheduler::setSwitchOnEveryYield(true);
    std::vector<std::string> log;
    QTimer mainSide;
    mainSide.setInterval(0);
    QObject::connect(&mainSide, &QTimer::timeout, [&] { log.push_back("main"); });
    mainSide.start();

    TestThread a, b;
    auto body = [&](TestThread &t) {
        std::string me = std::to_string(t.p_Value);
        for (int pass = 0; pass < 20; ++pass) {
            log.push_back(me + "a");
            log.push_back(me + "b");
            YieldNow();
        }
    };
    a.body = body;
    b.body = body;
    a.p_Value = 1;
    b.p_Value = 2;
    a.Run();
    b.Run();
    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
    mainSide.stop();

    // Each pass's two entries stay together; job 1 ends before job 2 begins;
    // the event loop had its turns in between.
    std::vector<std::string> jobs;
    int mainTurns = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] == "main") {
            ++mainTurns;
            continue;
        }
        ASSERT_EQ(log[i].back(), 'a') << i;
        ASSERT_LT(i + 1, log.size());
        ASSERT_EQ(log[i + 1], log[i].substr(0, log[i].size() - 1) + "b");
        jobs.push_back(log[i].substr(0, log[i].size() - 1));
        ++i;
    }
    ASSERT_EQ(jobs.size(), 40u);
    for (std::size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(jobs[i], i < 20 ? "1" : "2");
    EXPECT_GE(mainTurns, 20);
}

TEST_F(ThreadTest, ATestSettingMakesEveryYieldSwitch) {
    std::vector<int> log;
    TestThread t;
    t.body = [&](TestThread &) {
        for (int i = 0; i < 5; ++i) {
            log.push_back(i);
            YieldNow();
        }
    };
    // Without it, a short job runs through its yields within one slice
    // (made long here, so that no load of the machine ends it early).
    Scheduler::setSliceLength(1h);
    t.Run();
    Scheduler::step();
    EXPECT_EQ(log.size(), 5u);
    EXPECT_TRUE(Scheduler::idle());

    log.clear();
    Scheduler::setSwitchOnEveryYield(true);
    t.Run();
    for (std::size_t turn = 1; turn <= 5; ++turn) {
        Scheduler::step();
        EXPECT_EQ(log.size(), turn);
    }
    Scheduler::step();
    EXPECT_TRUE(Scheduler::idle());
}

TEST_F(ThreadTest, ALongJobGivesTheEventLoopTurnsOncePerSlice) {
    int mainTurns = 0;
    QTimer mainSide;
    mainSide.setInterval(0);
    QObject::connect(&mainSide, &QTimer::timeout, [&] { ++mainTurns; });
    mainSide.start();

    // Within one slice, however many yields: no turn of the event loop.
    std::uint64_t switches = 1;
    TestThread t;
    Scheduler::setSliceLength(1h);
    t.body = [&](TestThread &) {
        const std::uint64_t before = WorkerSwitches();
        for (int i = 0; i < 100000; ++i) YieldNow();
        switches = WorkerSwitches() - before;
    };
    t.Run();
    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
    EXPECT_EQ(switches, 0u);

    // Slices that end: the job gives the event loop its turns, one per
    // slice, and goes on after each.
    Scheduler::setSliceLength(2ms);
    bool slicesEnded = false;
    mainTurns = 0;
    t.body = [&](TestThread &) {
        const std::uint64_t before = WorkerSwitches();
        const auto ceiling = std::chrono::steady_clock::now() + kEventCeiling;
        while (WorkerSwitches() - before < 3 && std::chrono::steady_clock::now() < ceiling) YieldNow();
        slicesEnded = WorkerSwitches() - before >= 3;
    };
    t.Run();
    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
    mainSide.stop();
    EXPECT_TRUE(slicesEnded);
    EXPECT_GE(mainTurns, 2);
}

TEST_F(ThreadTest, YieldOnTheMainStackReturnsAtOnce) {
    EXPECT_FALSE(OnWorkerFiber());
    Scheduler::setSwitchOnEveryYield(true);
    YieldNow(); // nothing to switch to; must not block or throw
    bool ran = false;
    RunOnMainStack([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(ThreadTest, AFailingJobRunsItsClosingActsReportsOnceAndTheNextJobRuns) {
    struct Case {
        std::function<void()> fail;
        std::string reported;
    };
    const std::vector<Case> cases = {
        {[] { throw std::runtime_error("broken"); }, "broken"},
        {[] { throw 42; }, "unknown error"},
    };
    for (const Case &c : cases) {
        errors.clear();
        std::vector<std::string> log;
        TestThread failing, next;
        failing.body = [&](TestThread &) {
            JobGuard guard([&] { log.push_back("closed"); });
            log.push_back("locked");
            YieldNow();
            c.fail();
            log.push_back("not reached");
        };
        next.body = [&](TestThread &) { log.push_back("next"); };
        failing.Run();
        next.Run();
        ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
        EXPECT_EQ(log, (std::vector<std::string>{"locked", "closed", "next"}));
        EXPECT_EQ(errors, std::vector<std::string>{c.reported});
        EXPECT_EQ(failing.state(), Thread::State::Idle);
    }
}

TEST_F(ThreadTest, ClosingActsThatFailAreReportedOnlyOnceWithTheJobsError) {
    TestThread t;
    t.body = [&](TestThread &) {
        JobGuard guard([] { throw std::runtime_error("closing"); });
        throw std::runtime_error("work");
    };
    t.Run();
    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
    EXPECT_EQ(errors, std::vector<std::string>{"work"});
}

TEST_F(ThreadTest, RunOnMainStackSuspendsTheWorkerAndReturnsResultAndErrors) {
    std::vector<std::string> log;
    TestThread t;
    t.body = [&](TestThread &) {
        bool onMain = true;
        RunOnMainStack([&] { onMain = !OnWorkerFiber(); });
        log.push_back(onMain ? "main" : "fiber");
        try {
            RunOnMainStack([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error &e) {
            log.push_back(e.what());
        }
    };
    t.Run();
    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
    EXPECT_EQ(log, (std::vector<std::string>{"main", "refused"}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(ThreadTest, AWorkerSuspendedInACatchBlockKeepsItsOwnExceptionState) {
    Scheduler::setSwitchOnEveryYield(true);
    std::string workerSaw, mainSaw;
    TestThread t;
    t.body = [&](TestThread &) {
        try {
            throw std::runtime_error("worker");
        } catch (...) {
            YieldNow(); // suspended while handling its exception
            try {
                throw;
            } catch (const std::exception &e) {
                workerSaw = e.what();
            }
        }
    };
    t.Run();
    Scheduler::step();
    try {
        throw std::logic_error("main");
    } catch (...) {
        // The worker leaves its catch block while the main stack is in one.
        while (!Scheduler::idle()) Scheduler::step();
        try {
            throw;
        } catch (const std::exception &e) {
            mainSaw = e.what();
        }
    }
    EXPECT_EQ(workerSaw, "worker");
    EXPECT_EQ(mainSaw, "main");
}

TEST_F(ThreadTest, AnOffThreadCallRunsOnAHelperWhileTheEventLoopTurns) {
    // The call goes on until the event loop has had a turn after it began.
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> callBegun{false};
    int mainTurns = 0;
    QTimer mainSide;
    mainSide.setInterval(1);
    QObject::connect(&mainSide, &QTimer::timeout, [&] {
        ++mainTurns;
        if (callBegun) gate->Open();
    });
    mainSide.start();

    const auto gui = std::this_thread::get_id();
    bool onHelper = false, turned = false;
    int turnsDuringCall = -1;
    std::string error;
    TestThread t;
    t.body = [&](TestThread &) {
        int before = mainTurns;
        const std::optional<bool> over = OffThread(
            [&] {
                onHelper = std::this_thread::get_id() != gui;
                callBegun = true;
                turned = gate->WaitAtMost(kEventCeiling);
                return true;
            },
            {}, Patience::WhileAnswering);
        turnsDuringCall = over ? mainTurns - before : -1;
        try {
            (void)OffThread([] { throw std::runtime_error("read failed"); }, {}, Patience::WhileAnswering);
        } catch (const std::runtime_error &e) {
            error = e.what();
        }
    };
    t.Run();
    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
    EXPECT_TRUE(onHelper);
    EXPECT_TRUE(turned);
    EXPECT_GE(turnsDuringCall, 1);
    EXPECT_EQ(error, "read failed");
    EXPECT_TRUE(errors.empty());
}

// Calls off the thread are served by helpers that stay: many calls in a row need
// no thread of their own each, and a call that fits in the worker's slice
// costs the event loop no turn.
TEST_F(ThreadTest, OffThreadCallsInARowShareALongLivedHelper) {
    std::set<std::thread::id> helpers;
    bool onHelper = true;
    std::uint64_t switches = 0;
    int mostServedByOne = 0;
    // One slice for the whole row, however busy the machine is.
    Scheduler::setSliceLength(1h);
    TestThread t;
    t.body = [&](TestThread &) {
        const std::uint64_t before = WorkerSwitches();
        for (int i = 0; i < 200; ++i)
            (void)OffThread(
                [&] {
                    helpers.insert(std::this_thread::get_id());
                    onHelper = onHelper && OnOffThreadHelper();
                    thread_local int servedHere = 0;
                    mostServedByOne = std::max(mostServedByOne, ++servedHere);
                },
                {}, Patience::WhileAnswering);
        switches = WorkerSwitches() - before;
    };
    t.Run();
    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
    EXPECT_TRUE(onHelper);
    EXPECT_FALSE(helpers.count(std::this_thread::get_id()));
    EXPECT_LE(helpers.size(), 2u); // one, or one more left from earlier calls
    EXPECT_GE(mostServedByOne, 100);
    EXPECT_EQ(switches, 0u);
    EXPECT_FALSE(OnOffThreadHelper());
}

// Calls side by side each take a helper of their own; once they returned,
// the helpers beyond one per core end, and the next call finds one kept.
TEST_F(ThreadTest, HelpersBeyondTheBaseEndOnceIdle) {
    const std::size_t calls = PoolThreads() + 3;
    const auto gate = std::make_shared<Gate>();
    const auto started = std::make_shared<std::atomic<std::size_t>>(0);
    std::size_t finished = 0;
    TestThread t;
    t.body = [&](TestThread &) {
        std::vector<CallAhead> ahead;
        for (std::size_t k = 0; k < calls; ++k)
            ahead.push_back(StartOffThread([gate, started] {
                ++*started;
                gate->Wait();
            }));
        for (CallAhead &call : ahead) finished += FinishOffThread(call, {}, Patience::WhileAnswering);
    };
    t.Run();
    ASSERT_TRUE(vt::testing::WaitFor([&] { return started->load() == calls; }));
    EXPECT_GE(OffThreadHelpers(), calls);
    gate->Open();
    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
    EXPECT_EQ(finished, calls);
    EXPECT_TRUE(vt::testing::WaitFor([] { return OffThreadHelpers() <= PoolThreads(); }))
        << OffThreadHelpers();
    bool ran = false;
    t.body = [&](TestThread &) { ran = OffThread([] {}, {}, Patience::WhileAnswering); };
    t.Run();
    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
    EXPECT_TRUE(ran);
    EXPECT_LE(OffThreadHelpers(), PoolThreads());
}

struct Sentinel {
    bool &destroyed;
    ~Sentinel() { destroyed = true; }
};

TEST_F(ThreadTest, ShutdownWhileAJobIsSuspendedUnwindsItsStack) {
    Scheduler::setSwitchOnEveryYield(true);
    bool unwound = false, closingActs = false, queuedRan = false;
    TestThread busy, queued;
    busy.body = [&](TestThread &) {
        Sentinel local{unwound};
        JobGuard guard([&] { closingActs = true; });
        for (;;) YieldNow();
    };
    queued.body = [&](TestThread &) { queuedRan = true; };
    busy.Run();
    queued.Run();
    Scheduler::step();
    ASSERT_EQ(busy.state(), Thread::State::Running);

    Scheduler::shutdown();
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(closingActs); // the window they would touch is going away
    EXPECT_TRUE(Scheduler::idle());
    EXPECT_EQ(busy.state(), Thread::State::Idle);
    EXPECT_EQ(queued.state(), Thread::State::Idle);
    EXPECT_FALSE(queuedRan);
    EXPECT_TRUE(errors.empty());

    // The scheduler takes new jobs afterwards.
    queued.Run();
    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
    EXPECT_TRUE(queuedRan);
}

TEST_F(ThreadTest, ShutdownCopesWithJobsThatSwallowTheirCancellation) {
    Scheduler::setSwitchOnEveryYield(true);
    TestThread stubborn;
    stubborn.body = [&](TestThread &) {
        for (;;) {
            try {
                YieldNow();
            } catch (...) {}
        }
    };
    stubborn.Run();
    Scheduler::step();
    Scheduler::shutdown(); // gives up on it instead of hanging
    EXPECT_TRUE(Scheduler::idle());
}

TEST_F(ThreadTest, DestroyingAWorkerDropsItsJobs) {
    Scheduler::setSwitchOnEveryYield(true);
    bool unwound = false, queuedRan = false;
    {
        TestThread running, queued;
        running.body = [&](TestThread &) {
            Sentinel local{unwound};
            for (;;) YieldNow();
        };
        queued.body = [&](TestThread &) { queuedRan = true; };
        running.Run();
        queued.Run();
        Scheduler::step();
    }
    EXPECT_TRUE(unwound);
    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
    EXPECT_FALSE(queuedRan);
}

// Steps the scheduler until `flag` is set by a helper; false when the
// ceiling passed first.
bool StepUntil(const std::atomic<bool> &flag) {
    const auto until = std::chrono::steady_clock::now() + kEventCeiling;
    while (!flag && std::chrono::steady_clock::now() < until) {
        Scheduler::step();
        std::this_thread::sleep_for(1ms);
    }
    return flag;
}

// Waits until no given-up call runs any more.
bool GivenUpCallsEnd() {
    return vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; });
}

TEST_F(ThreadTest, AWorkerGivesUpACallThatDoesNotEndAndItsOutcomeIsDropped) {
    auto gate = std::make_shared<Gate>();
    auto sawGivenUp = std::make_shared<std::atomic<int>>(0);
    auto hangs = std::make_shared<std::atomic<bool>>(false);
    bool stop = false, over = true, ended = false, ranWhenStopped = false;
    std::string error;
    TestThread t;
    t.body = [&](TestThread &) {
        // Over in time: true, its exception passed on.
        EXPECT_EQ(OffThread([] { return 7; }, [] { return false; }, Patience::AtStop), 7);
        try {
            (void)OffThread([] { throw std::runtime_error("read failed"); }, {}, Patience::AtStop);
        } catch (const std::runtime_error &e) {
            error = e.what();
        }
        // Given up before it is handed over: never run.
        EXPECT_FALSE(
            OffThread([&ranWhenStopped] { ranWhenStopped = true; }, [] { return true; }, Patience::AtStop));
        // Given up while it hangs.
        over = OffThread(
            [gate, sawGivenUp, hangs] {
                *hangs = true;
                gate->Wait();
                *sawGivenUp = OffThreadCallGivenUp() ? 1 : 2;
            },
            [&] { return stop; }, Patience::AtStop);
        ended = true;
    };
    t.Run();
    ASSERT_TRUE(vt::testing::WaitFor([&] { return hangs->load(); }));
    for (int i = 0; i < 20; ++i) {
        Scheduler::step();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(ended); // still waiting for the call
    EXPECT_EQ(GivenUpOffThreadCalls(), 0u);
    stop = true;
    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling)); // while the call still hangs
    EXPECT_TRUE(ended);
    EXPECT_FALSE(over);
    EXPECT_EQ(error, "read failed");
    EXPECT_FALSE(ranWhenStopped);
    EXPECT_EQ(GivenUpOffThreadCalls(), 1u);
    EXPECT_EQ(*sawGivenUp, 0);
    gate->Open();
    EXPECT_TRUE(GivenUpCallsEnd());
    EXPECT_EQ(*sawGivenUp, 1); // the call could tell it was given up
    EXPECT_FALSE(OffThreadCallGivenUp());
    EXPECT_TRUE(errors.empty());
}

// A call handed over ahead (a walk's next batch) is made even when the job
// was cancelled already, a dropped one is given up and counted while it
// hangs, and one finished passes on its exception.
TEST_F(ThreadTest, ACallStartedAheadIsMadeAfterACancelAndGivenUpWhenDropped) {
    auto gate = std::make_shared<Gate>();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto sawGivenUp = std::make_shared<std::atomic<int>>(0);
    std::string error;
    bool ended = false;
    TestThread t;
    t.body = [&](TestThread &) {
        CallAhead cancelled = StartOffThread([ran] { *ran = true; });
        (void)FinishOffThread(
            cancelled, [] { return true; }, Patience::AtStop);
        {
            const CallAhead dropped = StartOffThread([gate, sawGivenUp] {
                gate->Wait();
                *sawGivenUp = OffThreadCallGivenUp() ? 1 : 2;
            });
        }
        CallAhead failing = StartOffThread([] { throw std::runtime_error("read failed"); });
        try {
            (void)FinishOffThread(failing, {}, Patience::WhileAnswering);
        } catch (const std::runtime_error &e) {
            error = e.what();
        }
        ended = true;
    };
    t.Run();
    ASSERT_TRUE(Scheduler::waitIdle(5s)); // while the dropped call still hangs
    EXPECT_TRUE(ended);
    EXPECT_EQ(error, "read failed");
    for (int i = 0; i < 10000 && !*ran; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(*ran);
    EXPECT_GE(GivenUpOffThreadCalls(), 1u);
    EXPECT_EQ(*sawGivenUp, 0);
    gate->Open();
    EXPECT_TRUE(GivenUpCallsEnd());
    EXPECT_EQ(*sawGivenUp, 1);
    EXPECT_TRUE(errors.empty());
}

// After a stop, a call that keeps answering hears the stop and is waited
// for however long it goes on; one that falls silent is given up, but only
// once it has gone kGiveUpAfter without an answer.
TEST_F(ThreadTest, AfterAStopACallIsWaitedForWhileItAnswersAndGivenUpOnlyAfterASilence) {
    using Clock = std::chrono::steady_clock;
    auto gate = std::make_shared<Gate>();
    auto began = std::make_shared<std::atomic<bool>>(false);
    auto silentFrom = std::make_shared<std::atomic<Clock::rep>>(0);
    bool stop = false;
    std::optional<int> answering, silent;
    Clock::duration silence{};
    TestThread t;
    t.body = [&](TestThread &) {
        answering = OffThread(
            [began] {
                const std::atomic<bool> *stopped = CallStopFlag();
                *began = true;
                while (!stopped->load()) std::this_thread::sleep_for(1ms);
                // Winds down for longer than the patience, answering as it goes.
                int steps = 0;
                for (const auto until = Clock::now() + kGiveUpAfter + 300ms; Clock::now() < until; ++steps) {
                    NoteAnswer();
                    std::this_thread::sleep_for(20ms);
                }
                return steps;
            },
            [&] { return stop; }, Patience::WhileAnswering);
        // Handed over after the stop, with its stop set; silent at once.
        silent = OffThread(
            [gate, silentFrom] {
                silentFrom->store(Clock::now().time_since_epoch().count());
                gate->Wait();
                return 1;
            },
            [&] { return stop; }, Patience::WhileAnswering);
        silence = Clock::now().time_since_epoch() - Clock::duration(silentFrom->load());
    };
    t.Run();
    ASSERT_TRUE(StepUntil(*began));
    stop = true;
    ASSERT_TRUE(Scheduler::waitIdle(kEventCeiling));
    ASSERT_TRUE(answering.has_value());
    EXPECT_GT(*answering, 0);
    EXPECT_FALSE(silent.has_value());
    EXPECT_GE(silence, kGiveUpAfter);
    gate->Open();
    EXPECT_TRUE(GivenUpCallsEnd());
    EXPECT_TRUE(errors.empty());
}

TEST_F(ThreadTest, ShutdownNeverWaitsForACallThatMayBeGivenUp) {
    auto gate = std::make_shared<Gate>();
    bool unwound = false;
    TestThread t;
    t.body = [&](TestThread &) {
        Sentinel s{unwound};
        (void)OffThread([gate] { gate->Wait(); }, {}, Patience::WhileAnswering);
        ADD_FAILURE() << "resumed after shutdown";
    };
    t.Run();
    Scheduler::step();
    Scheduler::shutdown(); // returns with the call still blocked
    EXPECT_TRUE(unwound);
    EXPECT_TRUE(Scheduler::idle());
    EXPECT_EQ(GivenUpOffThreadCalls(), 1u);
    gate->Open();
    EXPECT_TRUE(GivenUpCallsEnd());
    EXPECT_TRUE(errors.empty());
}

// Quitting while a call answers on and on without reaching a stop point (a
// slow disk): the quit waits for it at most kGiveUpAfter, then gives it up.
TEST_F(ThreadTest, QuittingWaitsForACallThatAnswersAtMostASecond) {
    using Clock = std::chrono::steady_clock;
    auto began = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    bool unwound = false;
    TestThread t;
    t.body = [&](TestThread &) {
        Sentinel s{unwound};
        (void)OffThread(
            [began, release] {
                *began = true;
                // Answers every 20 ms, deaf to its stop, until let go.
                while (!release->load()) {
                    NoteAnswer();
                    std::this_thread::sleep_for(20ms);
                }
            },
            {}, Patience::WhileAnswering);
    };
    t.Run();
    ASSERT_TRUE(StepUntil(*began));
    // Let go after a long while in any case, so that a quit that waits for
    // it shows as a long wait rather than none.
    std::thread letGo([release] {
        for (const auto end = Clock::now() + 20s; !release->load() && Clock::now() < end;)
            std::this_thread::sleep_for(10ms);
        *release = true;
    });
    const auto from = Clock::now();
    Scheduler::shutdown();
    const auto waited = Clock::now() - from;
    *release = true;
    letGo.join();
    EXPECT_TRUE(unwound);
    EXPECT_LT(waited, 10s) << "the quit waited for the answering call";
    EXPECT_TRUE(GivenUpCallsEnd());
    EXPECT_TRUE(errors.empty());
}

// Quitting while a helper hangs on a disk that does not answer: the worker
// is unwound and shutdown returns while the disk still hangs (in a child
// process, which cannot be reaped before the disk answers).
TEST_F(ThreadTest, QuittingReturnsWhileAHelperHangsOnADisk) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string path = disk.root() + "/f";
    std::ofstream(path) << "bytes";
    disk.Set("unlink");
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(told[0]);
        bool unlinkStarted = false;
        TestThread t;
        t.body = [&](TestThread &) {
            unlinkStarted = true;
            (void)OffThread([path] { ::unlink(path.c_str()); }, {}, Patience::WhileAnswering);
        };
        t.Run();
        for (int i = 0; i < 100; ++i) {
            Scheduler::step();
            std::this_thread::sleep_for(1ms);
        }
        const char started = unlinkStarted && !Scheduler::idle() ? 's' : 'n';
        Scheduler::shutdown();
        const char quit = Scheduler::idle() && GivenUpOffThreadCalls() == 1 ? 'q' : 'n';
        const char said[2] = {started, quit};
        (void)!::write(told[1], said, 2);
        ::_exit(0);
    }
    ::close(told[1]);
    pollfd fd{told[0], POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 60000), 1);
    char said[2] = {};
    EXPECT_EQ(::read(told[0], said, 2), 2);
    EXPECT_EQ(said[0], 's');                                     // the job was waiting for the hung unlink
    EXPECT_EQ(said[1], 'q');                                     // and quitting did not wait for it
    EXPECT_TRUE(std::filesystem::exists(disk.backing() + "/f")); // still hung
    disk.Set("");
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(told[0]);
    EXPECT_TRUE(WIFEXITED(status));
}

} // namespace

namespace {

// A child forked while the parent's helpers are running (one idle, one hung
// on a call given up) starts helpers of its own: its jobs' off-thread calls
// run and end, and no call of the parent counts as given up in it.
TEST_F(ThreadTest, AForkedChildStartsHelpersOfItsOwn) {
    auto gate = std::make_shared<Gate>();
    auto started = std::make_shared<std::atomic<bool>>(false);
    bool stop = false;
    TestThread t;
    t.body = [&](TestThread &) {
        (void)OffThread([] {}, {}, Patience::AtStop); // leaves an idle helper behind
        (void)OffThread(
            [gate, started] {
                *started = true;
                gate->Wait();
            },
            [&] { return stop; }, Patience::AtStop);
    };
    t.Run();
    // Given up only once the call hangs on its helper.
    const auto until = std::chrono::steady_clock::now() + vt::testing::kEventCeiling;
    while (!*started && std::chrono::steady_clock::now() < until) {
        Scheduler::step();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(*started);
    stop = true;
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    ASSERT_EQ(GivenUpOffThreadCalls(), 1u); // hung on its helper

    vt::testing::KillHarness child;
    const auto out = child.Run([] {
        if (GivenUpOffThreadCalls() != 0) return false;
        int ran = 0;
        bool over = false;
        TestThread u;
        u.body = [&](TestThread &) {
            for (int i = 0; i < 3; ++i) (void)OffThread([&ran] { ++ran; }, {}, Patience::AtStop);
            over = OffThread([] {}, {}, Patience::AtStop);
        };
        u.Run();
        return vt::testing::KillHarness::DriveJobs(30s) && ran == 3 && over && GivenUpOffThreadCalls() == 0;
    });
    EXPECT_TRUE(out.finished);
    EXPECT_FALSE(out.killed);
    EXPECT_FALSE(out.hung);

    // The parent's helpers are untouched by the child.
    EXPECT_EQ(GivenUpOffThreadCalls(), 1u);
    gate->Open();
    EXPECT_TRUE(GivenUpCallsEnd());
    bool parentRan = false;
    t.body = [&](TestThread &) { (void)OffThread([&parentRan] { parentRan = true; }, {}, Patience::AtStop); };
    t.Run();
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_TRUE(parentRan);
    EXPECT_TRUE(errors.empty());
}

} // namespace

#pragma once
// Shared by the benchmark programs: they turn the window's event loop as the
// application's own loop turns it, asleep until an event comes and never
// spinning, so that the window's thread leaves the processors to the helper
// threads as it does for the user. A loop that spins takes a core of its own
// beside the helpers and skews every figure taken on a loaded machine.
//
//   vt::bench::TurnEventLoopUntil([&] { return painted; });
//   vt::bench::WaitJobsDone(std::chrono::seconds(10));
//
// Also the meter of the longest time the loop did not turn.
#include "platform/thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace vt::bench {

// One turn: sleeps until an event comes, then handles what has come. A beat
// every millisecond bounds the sleep should a state the caller waits for
// change with no event of its own (a flag another thread sets). Note that
// processEvents with a time limit never sleeps: it is not used here.
inline void TurnEventLoop() {
    static QTimer *beat = [] {
        auto *t = new QTimer(QCoreApplication::instance());
        t->setInterval(1);
        t->start();
        return t;
    }();
    (void)beat;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Turns the event loop until `done()` holds (not at all when it holds now).
template <class Done> void TurnEventLoopUntil(Done &&done) {
    while (!done()) TurnEventLoop();
}

// Turns the event loop for `ms` milliseconds: the refresh and the repaint
// that follow a step happen meanwhile.
inline void TurnEventLoopFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) TurnEventLoop();
}

// Turns the event loop until no job is left; false when `timeout` passed
// first.
inline bool WaitJobsDone(std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!vt::Scheduler::idle()) {
        if (clock.elapsed() >= timeout.count()) return false;
        TurnEventLoop();
    }
    return true;
}

// Nanoseconds on the steady clock now.
inline long long SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The largest gap between two ticks of a 1 ms timer on the event loop since
// the last reset: the longest time the window could not have answered.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        timer_.start();
    }
    void reset() {
        last_ = clock_.nsecsElapsed();
        worst_ = 0;
    }
    double worstMs() {
        tick();
        return double(worst_) / 1e6;
    }
    // SteadyNs() at the last tick of any meter (0 before the first), for a
    // watchdog on another thread.
    static std::atomic<long long> &LastTickNs() {
        static std::atomic<long long> last{0};
        return last;
    }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        worst_ = std::max(worst_, now - last_);
        last_ = now;
        LastTickNs().store(SteadyNs());
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, worst_ = 0;
};

} // namespace vt::bench

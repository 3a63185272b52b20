#pragma once
// Shared by the benchmark programs: they turn the window's event loop as the
// application's own loop turns it, asleep until an event comes and never
// spinning, so that the window's thread leaves the processors to the helper
// threads as it does for the user. A loop that spins takes a core of its own
// beside the helpers and skews every figure taken on a loaded machine.
//
//   vt::bench::TurnEventLoopUntil([&] { return painted; });
//   vt::bench::WaitJobsDone(std::chrono::seconds(10));
#include "platform/thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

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

} // namespace vt::bench

// Waiting in a test for something to happen.
//
// A test waits for the event itself, never for a time it should have taken:
//
//   ASSERT_TRUE(vt::testing::WaitFor([&] { return rows() == 3; }));
//   ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
//
// The ceiling only stops a test whose event never comes. It is far beyond
// what the event takes on a machine busy with other work and under the
// sanitizers, so reaching it means the event did not come, never that the
// machine was slow. Speed itself is measured in bench/, not here.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <thread>

namespace vt::testing {

inline constexpr std::chrono::seconds kEventCeiling{120};

// Gives the event loop of the GUI thread a short turn (worker jobs step,
// timers fire, child processes are heard); elsewhere, or without an
// application, sleeps as long. Never spins: a waiting test leaves the
// processors to the work it waits for.
inline void TurnEventLoop(std::chrono::milliseconds turn = std::chrono::milliseconds(5)) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        std::this_thread::sleep_for(turn);
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(turn, &loop, &QEventLoop::quit);
    loop.exec();
}

// Turns the event loop until `happened()` is true; false when the ceiling
// passed first.
template <class Predicate>
[[nodiscard]] bool WaitFor(Predicate happened, std::chrono::milliseconds ceiling = kEventCeiling) {
    const QDeadlineTimer deadline(ceiling);
    while (!happened()) {
        if (deadline.hasExpired()) return happened();
        TurnEventLoop();
    }
    return true;
}

} // namespace vt::testing

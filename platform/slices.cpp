/*
 * Runs work on the event loop in timed slices: each turn does one slice, then queues the next turn
 * with a zero-delay timer until the work is done. Also tells whether the caller is on the
 * application's thread.
 */
#include "platform/slices.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <utility>

namespace vt {

void RunInSlices(std::chrono::milliseconds slice, SliceStep step, std::function<void()> betweenSlices,
                 QObject *context) {
    if (!context) context = QCoreApplication::instance();
    if (!context) return;
    QTimer::singleShot(
        0, context,
        [slice, context, step = std::move(step), betweenSlices = std::move(betweenSlices)]() mutable {
            // The deadline is fixed before the step starts, so with a 10 ms slice the step stops
            // by now+10 ms; true means done, and nothing more is queued.
            if (step(std::chrono::steady_clock::now() + slice)) return;
            if (betweenSlices) betweenSlices();
            // Queued as a new turn rather than looped, so that pending input and painting run
            // before the next slice.
            RunInSlices(slice, std::move(step), std::move(betweenSlices), context);
        });
}

bool OnEventLoopThread() {
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace vt

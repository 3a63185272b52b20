// Long work on the event loop's thread done a slice of time at a time, so
// that input and painting go on in between: filling a list with a big group,
// freeing a big set of rows or groups.
#pragma once

#include <chrono>
#include <functional>

class QObject;

namespace vt {

using SliceDeadline = std::chrono::steady_clock::time_point;

// Does some of the work, until `until` has passed (looking at the clock every
// so many items, not at each); true once nothing is left.
using SliceStep = std::function<bool(SliceDeadline until)>;

// Has the event loop call `step` at its next turn with `slice` to work, and
// again at each following turn until it reports that nothing is left.
// `betweenSlices`, when given, runs after each slice that left work over.
// The slices stop when `context` is destroyed; with no context they run on
// the application object. Without an application nothing is queued.
void RunInSlices(std::chrono::milliseconds slice, SliceStep step, std::function<void()> betweenSlices = {},
                 QObject *context = nullptr);

// True on the event loop's thread (false when there is no application).
bool OnEventLoopThread();

} // namespace vt

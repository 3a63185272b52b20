#pragma once
// The third step of a run (rundriver.h): the planned renames carried out on
// an off-thread helper in one call, while the worker gives the event loop
// its turns, moves the progress bar and listens for a Cancel. A Cancel is
// heard between renames where nothing is half-done; the call is given up
// only when its disk goes a second without an answer, and then what the
// helper is known to have done is what the run reports. Internal to
// actions/.
#include "actions/runplan.h"
#include "platform/fserror.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt::rundriver {

// What the worker hands over.
struct RenameWork {
    std::shared_ptr<const std::vector<runplan::Entry>> entries;
    std::vector<runplan::Decision> plan;
    std::vector<ItemStamp> stamps; // per entry: its item as the run found it
    std::string salt;
};

// For a run on the main stack, where the renames run in place as before:
// called after each rename, and asked between renames.
struct RenameInPlace {
    std::function<void()> afterStep;
    std::function<bool()> stopRequested;
};

struct RenameOutcome {
    std::vector<runplan::Result> results; // per entry (runplan::Execute)
    std::vector<ItemStamp> stamps;        // per entry: its item as the renames left it
    // Given up: the entries whose rename (or exchange) was under way, or
    // that stood under a temporary name; their disk may still change them.
    std::vector<std::size_t> underWay;
    // Given up: where the entries stand now, as far as the helper has told:
    // the name of every entry, and the entries whose rename (or exchange) it
    // is still in, which it may yet end either way. Empty otherwise.
    struct Now {
        std::vector<std::string> names;
        std::vector<std::size_t> inFlight;
    };
    std::function<Now()> namesNow;
};

// Carries out the plan. `poll` is asked by the worker about every
// millisecond while it waits, with the renames done so far; true is a
// Cancel.
RenameOutcome CarryOutOffThread(RenameWork work, const RenameInPlace &inPlace,
                                const std::function<bool(std::int64_t renames)> &poll);

} // namespace vt::rundriver

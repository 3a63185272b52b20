#pragma once
// What a join list row remembers of its file, so that the join takes only
// the file that was listed: its identity and length (kept by the row
// already) and its modification time, kept in a text cell of its own. All of
// it comes from the one look the list's walk took at the file (on a helper
// thread), none from a look of its own.
#include "platform/fserror.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

struct ListedInput {
    ItemIdentity id;
    std::uint64_t length = 0;
    bool hasTime = false; // the modification time below was recorded
    std::int64_t mtimeSec = 0;
    std::uint32_t mtimeNsec = 0;
    bool changedWhileListed = false; // the file changed while the list was made
};

// The time text of a listed file from the modification and change times its
// row was read with: "<seconds>.<nanoseconds>" of its modification time, or
// "changed" when its status changed after `listingStarted` (a change time
// later than `now`, from a clock ahead of ours, is not taken as a change).
// A file changed after its row was read is told by the join, which finds it
// no longer as long, as old or the same file as listed.
std::string ListedTimeText(const timespec &mtime, const timespec &ctime, const timespec &listingStarted,
                           const timespec &now);

// What a row holds, as the join checks it: nothing when the identity or the
// length is unknown (the file is then taken as it is when opened).
std::optional<ListedInput> MakeListedInput(const std::optional<ItemIdentity> &id,
                                           const std::optional<std::uint64_t> &length,
                                           std::string_view timeText);

} // namespace vt

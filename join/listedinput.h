#pragma once
// What a join list row remembers of its file, so that the join takes only
// the file that was listed: its identity and length (kept by the row
// already) and its modification time, kept in a text cell of its own.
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

// The time text of a listed file: "<seconds>.<nanoseconds>" of its
// modification time, when the file at `path` is still the one read for the
// row (identity and length) and its status has not changed since
// `listingStarted` (a change time later than now, from a clock ahead of
// ours, is not taken as a change); "changed" otherwise, and "" when the
// file cannot be looked at.
std::string ListedTimeText(const std::string &path, const ItemIdentity &id, std::uint64_t length,
                           const timespec &listingStarted);

// What a row holds, as the join checks it: nothing when the identity or the
// length is unknown (the file is then taken as it is when opened).
std::optional<ListedInput> MakeListedInput(const std::optional<ItemIdentity> &id,
                                           const std::optional<std::uint64_t> &length,
                                           std::string_view timeText);

} // namespace vt

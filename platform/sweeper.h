#pragma once
// The one sweeper of hidden leftovers: the temporaries a copy builds
// (".vt-part-<pid>-<n>-<name>", a file or a folder tree) and those a join
// keeps (".vt-join-<pid>-<8 hex>.part", a new output being built, and
// ".vt-join-<pid>-<8 hex>.undo", the record of an append under way). A
// process that is killed leaves them behind; the next copy or join into
// that folder removes them.
//
// An item is removed only when every one of these holds:
//   - its name is one of the above, and names another process than this one;
//   - it belongs to this user (its owner is our effective uid);
//   - looked at without following a link and without opening it, it is a
//     plain file (or, for a copy's temporary, a folder): a FIFO, a device
//     or a link with such a name is never opened;
//   - it is not one of the items the caller keeps (the rows or inputs of its
//     job, whichever job sweeps), and a folder holds none of them;
//   - the process named is gone: no process has that pid, or the process
//     that has it now started after the item was made (a pid used again
//     never hides a leftover);
//   - opened, it is still the item looked at, and no one holds its lock.
// A join's record is handed to the caller before it goes, so that the join
// can take back what the killed append left.
#include "platform/fserror.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct statx;

namespace vt::sweeper {

enum class Kind { CopyPart, JoinPart, JoinUndo };

struct Leftover {
    Kind kind;
    pid_t owner;
};

// What the name tells: nothing when it is not one of the hidden leftovers.
std::optional<Leftover> Parse(std::string_view name);

// True when the process that made an item with these times is gone: no
// process has the pid, or the one that has it started after the item was
// made (by more than a second, the precision of the clocks compared).
// A process whose start cannot be read counts as the maker.
bool OwnerGone(pid_t pid, const struct statx &item);

struct Plan {
    bool copies = false; // ".vt-part-…"
    bool joins = false;  // ".vt-join-…"
    // Items never swept, whatever their names: the rows or inputs of the
    // caller's job.
    KeptItems keep;
    // A join's record of a gone owner, open read-only and locked: called
    // before the record is removed; what it returns (when not empty) is
    // told to the user.
    std::function<std::string(int dirfd, int recordFd)> takeBack;
};

// Sweeps the folder open as `dirfd`; returns the notes of takeBack.
std::vector<std::string> Sweep(int dirfd, const Plan &plan);

} // namespace vt::sweeper

#pragma once
// The one sweeper of hidden leftovers: the temporaries a copy builds
// (".vt-part-<pid>-<n>-<name>", a file or a folder tree) and those a join
// keeps (".vt-join-<pid>-<8 hex>.part", a new output being built, and
// ".vt-join-<pid>-<8 hex>.undo", the record of an append under way). A
// process that is killed leaves them behind; the next copy or join into
// that folder removes them.
//
// A file the comparison's result page sets aside while it proves that a
// duplicate's keeper is another file (".vt-aside-<pid>-<n>-<name>", or
// ".vt-aside-<pid>-<n>+<name cut short>" when the whole name does not fit)
// is never removed: once its maker is gone, the next sweep that asks for
// them puts it back under its own name while that name is free, and
// otherwise leaves it and names it in a note.
//
// An item is removed only when every one of these holds:
//   - its name is one of the above, and names another process than this one;
//   - it belongs to this user (its owner is our effective uid);
//   - looked at without following a link and without opening it, it is a
//     plain file (or, for a copy's temporary, a folder): a FIFO, a device
//     or a link with such a name is never opened;
//   - it is not one of the items the caller keeps (the rows or inputs of its
//     job, whichever job sweeps), and a folder holds none of them;
//   - the process named is gone (a pid used again never hides a leftover):
//     a join's record carries its maker (pid, start time in clock ticks
//     since boot, boot id), and a process with that pid but another start
//     time, or a boot since, is not its maker; a hidden name without
//     contents of its own (a copy's or a new join output's temporary) is
//     judged by its times: the process that has the pid now started after
//     it was made;
//   - opened, it is still the item looked at, and no one holds its lock
//     (its live maker does).
// A record of this process itself is swept once no one holds its lock: a
// join given up on a hung disk kept it when it could not take its part back.
// A join's record is handed to the caller before it goes, so that the join
// can take back what the killed append left; the caller may keep it.
#include "platform/fserror.h"

#include <sys/types.h>

#include <cstdint>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct statx;

namespace vt {
class FolderItem;
}

namespace vt::sweeper {

enum class Kind { CopyPart, JoinPart, JoinUndo, Aside };

struct Leftover {
    Kind kind;
    pid_t owner;
};

// A process as its records name it: its pid, its start (field 22 of
// /proc/<pid>/stat, exact) and the boot it runs in.
struct Maker {
    pid_t pid = 0;
    std::uint64_t startTicks = 0;
    std::string bootId;
    bool operator==(const Maker &) const = default;
};
// This process (read each time: a child made by fork is another); its
// start is 0 when /proc cannot be read.
Maker ThisProcess();
// "<pid> <start ticks> <boot id>", and back (nothing when not whole).
std::string MakerText(const Maker &maker);
std::optional<Maker> ParseMaker(std::string_view text);
// True when no process of this boot is `maker`: the pid is free, or the
// process that has it started at another time, or the machine has booted
// since. A process whose start cannot be read counts as the maker.
bool MakerGone(const Maker &maker);

// When this boot began, on the wall clock in nanoseconds; nothing when the
// clocks cannot be read.
std::optional<std::int64_t> BootStart();

// What the name tells: nothing when it is not one of the hidden leftovers.
std::optional<Leftover> Parse(std::string_view name);

// The hidden name under which a file called `name` is set aside in its own
// folder by this process (a new one at each call), at most 255 bytes.
std::string AsideName(std::string_view name);
// The own name of a file set aside as `asideName`; nothing when the name is
// not one, or its own name was cut to fit.
std::optional<std::string> AsideOwnName(std::string_view asideName);

// A name too long to be carried whole in the hidden name is recorded beside
// it, in ".vt-aside-<pid>-<n>.name", written before the file is set aside
// (WriteAsideRecord, false when it could not be) and removed once the file
// is back or gone (RemoveAsideRecord). The record's name for a hidden name
// cut short; empty for one that carries its own name whole.
std::string AsideRecordName(std::string_view asideName);
bool WriteAsideRecord(const std::string &folder, std::string_view asideName, std::string_view ownName);
void RemoveAsideRecord(const std::string &folder, std::string_view asideName);

// A file this process set aside and has not yet put back or removed,
// registered while the call that set it aside still acts on it. Should the
// program quit meanwhile (that call waiting on another disk that stopped
// answering, given up), the quit puts the file back under its own name
// while its own disk answers (PutBackPendingAsides). Any thread.
class PendingAside {
public:
    PendingAside(std::string asidePath, std::string ownName);
    ~PendingAside();
    PendingAside(const PendingAside &) = delete;
    PendingAside &operator=(const PendingAside &) = delete;
    // Before the call deletes the file or puts it back: false when the quit
    // has taken it (the call then leaves it alone).
    bool Claim();

private:
    std::uint64_t id_;
};
// Puts back every file still set aside and not claimed by its call, each
// waited for only while its disk answers (a second at most in all); run
// when the application is about to quit. The paths of those that were not
// put back.
std::vector<std::string> PutBackPendingAsides();

// A walk met the hidden `item`: when it is a file set aside by a result page
// action whose process has ended, it is put back under its own name (never
// replacing anything) and `item` now stands for it there: true, list it.
// Otherwise false; one that could not be put back is noted (NotesSince).
// Off the window's thread.
bool PutBackMet(FolderItem &item);

// True when the process that made an item with these times is gone: no
// process has the pid, or the one that has it started after the item was
// made (by more than a second, the precision of the clocks compared).
// A process whose start cannot be read counts as the maker.
bool OwnerGone(pid_t pid, const struct statx &item);

struct Plan {
    bool copies = false; // ".vt-part-…"
    bool joins = false;  // ".vt-join-…"
    bool asides = false; // ".vt-aside-…": put back, never removed
    // The swept folder's path, to name a file set aside in a note.
    std::string folder;
    // Items never swept, whatever their names: the rows or inputs of the
    // caller's job.
    KeptItems keep;
    // A join's record, open read-only and locked: who made it (nothing: judge
    // it by its times).
    std::function<std::optional<Maker>(int recordFd)> makerOf;
    // A join's record of a gone maker, open read-only and locked: called
    // before the record is removed; its note (when not empty) is told to the
    // user, and the record stays when `keep` says so.
    struct TakenBack {
        std::string note;
        bool keep = false;
    };
    std::function<TakenBack(int dirfd, int recordFd)> takeBack;
};

// Sweeps the folder open as `dirfd`; returns the notes of takeBack and
// those naming files set aside that could not be put back.
std::vector<std::string> Sweep(int dirfd, const Plan &plan);

// The sweeps of this process keep a log of what they removed (the path of
// each leftover), so that a run can name in its closing message what the
// clean-ups of its folders removed: RemovedMark() when it starts, and
// RemovedSince(that mark) when it ends. Any thread.
std::uint64_t RemovedMark();
std::vector<std::string> RemovedSince(std::uint64_t mark);
// The same for the notes of files set aside that a sweep or a walk met and
// could not put back (named so that a job's closing text can say so).
std::uint64_t NotesMark();
std::vector<std::string> NotesSince(std::uint64_t mark);

} // namespace vt::sweeper

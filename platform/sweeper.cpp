#include "platform/sweeper.h"

#include "platform/folderitem.h"
#include "platform/folderitem_copier.h"
#include "platform/folderitem_deleter.h"
#include "platform/folderitem_names.h"
#include "platform/folderitem_statx.h"
#include "platform/fssys.h"
#include "platform/localized.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace vt::sweeper {

namespace {

using fileimpl::IdentityOf;

constexpr std::string_view kCopyPrefix = ".vt-part-";
constexpr std::string_view kJoinPrefix = ".vt-join-";
constexpr std::string_view kAsidePrefix = ".vt-aside-";
constexpr std::size_t kMaxName = 255;
constexpr std::string_view kJoinPart = ".part";
constexpr std::string_view kJoinUndo = ".undo";
constexpr std::string_view kRecordEnd = ".name";

std::string AsideNameFrom(std::string s, std::string_view name);

bool EndsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The decimal pid at the start of `s` up to `stop`; 0 when there is none.
pid_t LeadingPid(std::string_view s, std::size_t stop) {
    long long pid = 0;
    const auto r = std::from_chars(s.data(), s.data() + stop, pid);
    if (stop == 0 || r.ec != std::errc() || r.ptr != s.data() + stop || pid <= 0 ||
        pid > std::numeric_limits<pid_t>::max())
        return 0;
    return static_cast<pid_t>(pid);
}

std::int64_t NsOf(const struct statx_timestamp &t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t NsOf(const timespec &t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The start of the process (field 22 of /proc/<pid>/stat: clock ticks after
// boot); nothing when it cannot be read.
std::optional<std::uint64_t> StartTicks(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    std::ifstream in(path);
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Past the name: the state is field 3, the start time field 22.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    std::uint64_t ticks = 0;
    const auto r = std::from_chars(field.data(), field.data() + field.size(), ticks);
    if (r.ec != std::errc() || r.ptr != field.data() + field.size()) return std::nullopt;
    return ticks;
}

} // namespace

std::optional<std::int64_t> BootStart() {
    timespec wall{}, boot{};
    if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return std::nullopt;
    return NsOf(wall) - NsOf(boot);
}

namespace {

// When the process started, on the wall clock in nanoseconds; nothing when
// it cannot be read.
std::optional<std::int64_t> ProcessStart(pid_t pid) {
    const std::optional<std::uint64_t> ticks = StartTicks(pid);
    if (!ticks) return std::nullopt;
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0) return std::nullopt;
    const std::optional<std::int64_t> booted = BootStart();
    if (!booted) return std::nullopt;
    const auto perSecond = static_cast<std::uint64_t>(hz);
    return *booted + static_cast<std::int64_t>(*ticks / perSecond) * 1000000000 +
           static_cast<std::int64_t>(*ticks % perSecond) * 1000000000 / hz;
}

// The id of this boot ("" when it cannot be read).
const std::string &BootId() {
    static const std::string id = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string text;
        if (!in || !std::getline(in, text)) return std::string();
        // (one word, without spaces, as the records need it)
        return text.find(' ') == std::string::npos ? text : std::string();
    }();
    return id;
}

bool Wanted(const Plan &plan, Kind kind) {
    switch (kind) {
    case Kind::CopyPart: return plan.copies;
    case Kind::Aside: return plan.asides;
    default: return plan.joins;
    }
}

// The <pid>-<number> and the mark after it at the start of `rest`; the
// position of the mark, or npos when it is not there.
std::size_t PidAndNumber(std::string_view rest, pid_t &pid) {
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::string_view::npos;
    pid = LeadingPid(rest, dash);
    std::size_t at = dash + 1, digits = 0;
    while (at + digits < rest.size() && rest[at + digits] >= '0' && rest[at + digits] <= '9') ++digits;
    if (pid == 0 || digits == 0 || at + digits >= rest.size() - 1) return std::string_view::npos;
    return at + digits;
}

constexpr unsigned kLookMask = STATX_TYPE | STATX_INO | STATX_UID | STATX_MTIME | STATX_CTIME | STATX_BTIME;

// Opens the leftover looked at as `st` (without following a link, without
// waiting on a FIFO), while it is still that item, and takes its lock; an
// empty Fd when it is not that item any more or someone holds its lock.
fsys::Fd OpenLocked(int dirfd, const std::string &name, const struct statx &st) {
    const bool folder = S_ISDIR(st.stx_mode);
    fsys::Fd fd(
        fsys::OpenAt(dirfd, name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
    if (!fd) return fd;
    struct statx opened {};
    if (fileimpl::StatFd(fd.get(), STATX_TYPE | STATX_INO, opened) != 0 ||
        !(IdentityOf(opened) == IdentityOf(st)) || (opened.stx_mode & S_IFMT) != (st.stx_mode & S_IFMT))
        return fsys::Fd();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fsys::Fd();
    return fd;
}

// Whether the maker of a join's record, open and locked as `fd`, is gone.
// One of this process's own is: a run of ours that still used it would hold
// its lock.
bool RecordMakerGone(const Plan &plan, int fd, const Leftover &left, const struct statx &st) {
    const std::optional<Maker> maker = plan.makerOf ? plan.makerOf(fd) : std::nullopt;
    if (!maker) return left.owner != ::getpid() && OwnerGone(left.owner, st);
    if (maker->pid == ::getpid()) return *maker == ThisProcess() || MakerGone(*maker);
    return MakerGone(*maker);
}

// Whether anything inside the folder open at `dirfd` is one of the kept
// items: a folder that holds a listed row stays whole. Where that cannot be
// told (an entry that cannot be looked at, a tree too deep) it does.
bool HoldsKept(int dirfd, const KeptItems &keep, int depth = 0) {
    std::vector<std::pair<std::string, unsigned char>> names;
    if (depth > 128 || !fileimpl::ReadNames(dirfd, names)) return true;
    for (const auto &entry : names) {
        struct statx st {};
        if (fileimpl::LStatAt(dirfd, entry.first.c_str(), STATX_TYPE | STATX_INO, st) != 0) {
            if (errno == ENOENT) continue; // gone meanwhile
            return true;
        }
        if (keep.Has(IdentityOf(st))) return true;
        if (!S_ISDIR(st.stx_mode)) continue;
        const fsys::Fd sub(fsys::OpenAt(dirfd, entry.first.c_str(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!sub || HoldsKept(sub.get(), keep, depth + 1)) return true;
    }
    return false;
}

// The log of what the sweeps removed (and the one of the notes of files set
// aside they could not put back): its entries since the first kept,
// numbered from `first`; the oldest go once it is long.
struct RemovedLog {
    std::mutex mutex;
    std::uint64_t first = 0;
    std::vector<std::string> paths;
};
RemovedLog &Log() {
    static RemovedLog *log = new RemovedLog; // (outlives calls given up at exit)
    return *log;
}
RemovedLog &NotesLog() {
    static RemovedLog *log = new RemovedLog;
    return *log;
}
constexpr std::size_t kLogMost = 4096;

void Append(RemovedLog &log, std::string entry) {
    std::lock_guard lock(log.mutex);
    if (log.paths.size() >= kLogMost) {
        log.paths.erase(log.paths.begin(), log.paths.begin() + kLogMost / 2);
        log.first += kLogMost / 2;
    }
    log.paths.push_back(std::move(entry));
}

std::uint64_t MarkOf(RemovedLog &log) {
    std::lock_guard lock(log.mutex);
    return log.first + log.paths.size();
}

std::vector<std::string> Since(RemovedLog &log, std::uint64_t mark) {
    std::lock_guard lock(log.mutex);
    const std::uint64_t from = std::max(mark, log.first) - log.first;
    if (from >= log.paths.size()) return {};
    return {log.paths.begin() + static_cast<std::ptrdiff_t>(from), log.paths.end()};
}

// The path of the folder open as `dirfd` ("" when it cannot be told).
std::string FolderPathOf(int dirfd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    std::string folder(4096, '\0');
    const ssize_t n = ::readlink(link, folder.data(), folder.size());
    folder.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return folder;
}

void NoteRemoved(int dirfd, const std::string &name) {
    const std::string folder = FolderPathOf(dirfd);
    Append(Log(), (folder == "/" ? "" : folder) + "/" + name);
}

// Removes one leftover when everything in the header holds.
void SweepOne(int dirfd, const std::string &name, const Leftover &left, const Plan &plan,
              std::vector<std::string> &notes) {
    struct statx st {};
    if (fileimpl::LStatAt(dirfd, name.c_str(), kLookMask, st) != 0) return;
    const bool folder = S_ISDIR(st.stx_mode);
    if (!S_ISREG(st.stx_mode) && !(folder && left.kind == Kind::CopyPart)) return; // never one of ours
    if (st.stx_uid != ::geteuid()) return;
    const ItemIdentity id = IdentityOf(st);
    if (plan.keep.Has(id)) return;
    const bool record = left.kind == Kind::JoinUndo;
    // A record names its maker in its contents: it is opened first.
    if (!record && !OwnerGone(left.owner, st)) return;
    const fsys::Fd fd = OpenLocked(dirfd, name, st);
    if (!fd) return;
    if (folder && !plan.keep.empty() && HoldsKept(fd.get(), plan.keep)) return;
    if (record && !RecordMakerGone(plan, fd.get(), left, st)) return;
    if (record && plan.takeBack) {
        Plan::TakenBack taken = plan.takeBack(dirfd, fd.get());
        if (!taken.note.empty()) notes.push_back(std::move(taken.note));
        if (taken.keep) return;
    }
    struct statx now {};
    if (fileimpl::LStatAt(dirfd, name.c_str(), STATX_TYPE | STATX_INO, now) != 0 || !(IdentityOf(now) == id))
        return;
    if (folder) {
        fileimpl::RemovePartialCopy(dirfd, name);
        if (struct statx gone{}; fileimpl::LStatAt(dirfd, name.c_str(), STATX_TYPE, gone) != 0)
            NoteRemoved(dirfd, name);
    } else if (fsys::UnlinkAt(dirfd, name.c_str(), 0) == 0) {
        NoteRemoved(dirfd, name);
    }
}

// The name a record in the folder open as `dirfd` holds: a plain file of
// this user; nothing when it is not one or holds no name.
std::optional<std::string> ReadRecord(int dirfd, const std::string &record) {
    const fsys::Fd fd(fsys::OpenAt(dirfd, record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    char text[kMaxName + 1];
    ssize_t n;
    do n = ::read(fd.get(), text, sizeof text);
    while (n < 0 && errno == EINTR);
    if (n <= 0 || static_cast<std::size_t>(n) > kMaxName) return std::nullopt;
    std::string own(text, static_cast<std::size_t>(n));
    if (own.find('/') != std::string::npos || own.find('\0') != std::string::npos || own == "." ||
        own == "..")
        return std::nullopt;
    return own;
}

// The own name recorded for a hidden name cut short: one that begins with
// what the hidden name kept of it.
std::optional<std::string> RecordedName(int dirfd, std::string_view asideName) {
    const std::string record = AsideRecordName(asideName);
    if (record.empty()) return std::nullopt;
    std::optional<std::string> own = ReadRecord(dirfd, record);
    const std::string_view kept = asideName.substr(asideName.find('+') + 1);
    if (!own || own->compare(0, kept.size(), kept) != 0) return std::nullopt;
    return own;
}

// The own name of the file set aside as `name` in the folder open as `dirfd`.
std::optional<std::string> OwnNameOf(int dirfd, std::string_view name) {
    if (std::optional<std::string> own = AsideOwnName(name)) return own;
    return RecordedName(dirfd, name);
}

// Whether the file set aside as `name` (looked at as `st`) may be put back:
// a plain file of this user whose maker is gone.
bool MayPutBack(const struct statx &st, const Leftover &left) {
    if (!S_ISREG(st.stx_mode) || st.stx_uid != ::geteuid()) return false;
    // Set aside by a rename: its change time tells when (a view that makes
    // the change time up can at worst put back a file whose live maker then
    // finds it under its own name again, and keeps it).
    struct statx made = st;
    made.stx_mask &= ~static_cast<unsigned>(STATX_BTIME);
    made.stx_mtime = st.stx_ctime;
    return OwnerGone(left.owner, made);
}

std::string LeftNote(const std::string &shown, const std::optional<std::string> &own, int e) {
    return own ? LocalizedMessage("Sweep.AsideLeft",
                                  "\"%1\" was set aside by a run that ended, and could not be put back as "
                                  "\"%2\" (%3): rename it yourself",
                                  {shown, *own, ErrnoText(e)})
               : LocalizedMessage("Sweep.AsideCut",
                                  "\"%1\" was set aside by a run that ended; its name was too long to keep "
                                  "whole: rename it yourself",
                                  {shown});
}

// A record of a name too long for its hidden name (".vt-aside-<pid>-<n>.name")
// whose file is no longer set aside (put back, or never set aside: its
// maker ended in between) is removed once its maker is gone.
void SweepOrphanRecord(int dirfd, const std::string &name) {
    if (name.compare(0, kAsidePrefix.size(), kAsidePrefix) != 0 || !EndsWith(name, kRecordEnd)) return;
    const std::string base = name.substr(0, name.size() - kRecordEnd.size());
    const std::string probe = base.substr(kAsidePrefix.size()) + "+x";
    pid_t pid = 0;
    if (PidAndNumber(probe, pid) != probe.size() - 2) return;
    struct statx st {};
    if (fileimpl::LStatAt(dirfd, name.c_str(), kLookMask, st) != 0 || !S_ISREG(st.stx_mode) ||
        st.stx_uid != ::geteuid() || pid == ::getpid() || !OwnerGone(pid, st))
        return;
    // Its file, while still set aside, keeps it.
    if (const std::optional<std::string> own = ReadRecord(dirfd, name)) {
        struct statx aside {};
        if (fileimpl::LStatAt(dirfd, AsideNameFrom(base, *own).c_str(), STATX_TYPE, aside) == 0 ||
            errno != ENOENT)
            return;
    }
    (void)fsys::UnlinkAt(dirfd, name.c_str(), 0);
}

// Puts a file set aside by a process that is gone back under its own name,
// never replacing anything; leaves it (with a note) when that cannot be.
void PutBack(int dirfd, const std::string &name, const Leftover &left, const std::string &folder,
             std::vector<std::string> &notes) {
    struct statx st {};
    if (fileimpl::LStatAt(dirfd, name.c_str(), kLookMask, st) != 0 || !MayPutBack(st, left)) return;
    const std::optional<std::string> own = OwnNameOf(dirfd, name);
    int e = 0;
    if (!own)
        e = ENAMETOOLONG;
    else if (fileimpl::RenameNoReplace(dirfd, name.c_str(), dirfd, own->c_str()) != fileimpl::NoReplace::Done)
        e = errno;
    if (e == 0) {
        if (const std::string record = AsideRecordName(name); !record.empty())
            (void)fsys::UnlinkAt(dirfd, record.c_str(), 0);
        return;
    }
    const std::string in = folder.empty() ? FolderPathOf(dirfd) : folder;
    const std::string shown = in.empty() ? name : (in == "/" ? "" : in) + "/" + name;
    notes.push_back(LeftNote(shown, own, e));
    Append(NotesLog(), notes.back());
}

} // namespace

std::optional<Leftover> Parse(std::string_view name) {
    if (name.substr(0, kAsidePrefix.size()) == kAsidePrefix) {
        // .vt-aside-<pid>-<number>-<name> (or +<name cut short>)
        pid_t pid = 0;
        const std::size_t mark = PidAndNumber(name.substr(kAsidePrefix.size()), pid);
        if (mark == std::string_view::npos) return std::nullopt;
        const char c = name[kAsidePrefix.size() + mark];
        if (c != '-' && c != '+') return std::nullopt;
        return Leftover{Kind::Aside, pid};
    }
    if (name.substr(0, kCopyPrefix.size()) == kCopyPrefix) {
        // .vt-part-<pid>-<number>-<name>
        const std::string_view rest = name.substr(kCopyPrefix.size());
        const std::size_t dash = rest.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        const pid_t pid = LeadingPid(rest, dash);
        const std::string_view tail = rest.substr(dash + 1);
        std::size_t digits = 0;
        while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9') ++digits;
        if (pid == 0 || digits == 0 || digits >= tail.size() || tail[digits] != '-') return std::nullopt;
        return Leftover{Kind::CopyPart, pid};
    }
    if (name.substr(0, kJoinPrefix.size()) == kJoinPrefix) {
        // .vt-join-<pid>-<8 hex digits>.part / .undo
        const bool part = EndsWith(name, kJoinPart), undo = EndsWith(name, kJoinUndo);
        if (!part && !undo) return std::nullopt;
        const std::string_view mid = name.substr(kJoinPrefix.size(), name.size() - kJoinPrefix.size() - 5);
        const std::size_t dash = mid.find('-');
        if (dash == std::string_view::npos || mid.size() - dash - 1 != 8) return std::nullopt;
        for (char c : mid.substr(dash + 1))
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        const pid_t pid = LeadingPid(mid, dash);
        if (pid == 0) return std::nullopt;
        return Leftover{part ? Kind::JoinPart : Kind::JoinUndo, pid};
    }
    return std::nullopt;
}

std::string AsideName(std::string_view name) {
    static std::atomic<unsigned> counter{0};
    std::string s(kAsidePrefix);
    s += std::to_string(::getpid());
    s += '-';
    s += std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
    return AsideNameFrom(std::move(s), name);
}

namespace {

// The hidden name ".vt-aside-<pid>-<n>" (`s`) followed by the own name, or
// by as much of it as fits.
std::string AsideNameFrom(std::string s, std::string_view name) {
    const std::size_t room = kMaxName - s.size() - 1;
    if (name.size() <= room) return s.append("-").append(name);
    std::size_t cut = room; // not inside a UTF-8 sequence
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return s.append("+").append(name.substr(0, cut));
}

} // namespace

std::optional<std::string> AsideOwnName(std::string_view asideName) {
    if (asideName.substr(0, kAsidePrefix.size()) != kAsidePrefix) return std::nullopt;
    const std::string_view rest = asideName.substr(kAsidePrefix.size());
    pid_t pid = 0;
    const std::size_t mark = PidAndNumber(rest, pid);
    if (mark == std::string_view::npos || rest[mark] != '-') return std::nullopt;
    const std::string_view own = rest.substr(mark + 1);
    if (own.empty() || own == "." || own == "..") return std::nullopt;
    return std::string(own);
}

Maker ThisProcess() {
    // (Not kept: a child made by fork is another process.)
    Maker me;
    me.pid = ::getpid();
    me.startTicks = StartTicks(me.pid).value_or(0);
    me.bootId = BootId();
    return me;
}

std::string MakerText(const Maker &maker) {
    return std::to_string(maker.pid) + " " + std::to_string(maker.startTicks) + " " +
           (maker.bootId.empty() ? "-" : maker.bootId);
}

std::optional<Maker> ParseMaker(std::string_view text) {
    Maker maker;
    long long pid = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (r.ec != std::errc() || pid <= 0 || pid > std::numeric_limits<pid_t>::max() ||
        r.ptr == text.data() + text.size() || *r.ptr != ' ')
        return std::nullopt;
    maker.pid = static_cast<pid_t>(pid);
    text.remove_prefix(static_cast<std::size_t>(r.ptr - text.data()) + 1);
    r = std::from_chars(text.data(), text.data() + text.size(), maker.startTicks);
    if (r.ec != std::errc() || r.ptr == text.data() + text.size() || *r.ptr != ' ') return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(r.ptr - text.data()) + 1);
    if (text.empty() || text.find(' ') != std::string_view::npos) return std::nullopt;
    if (text != "-") maker.bootId = std::string(text);
    return maker;
}

bool MakerGone(const Maker &maker) {
    if (!maker.bootId.empty() && !BootId().empty() && maker.bootId != BootId()) return true;
    if (::kill(maker.pid, 0) != 0 && errno == ESRCH) return true;
    const std::optional<std::uint64_t> started = StartTicks(maker.pid);
    // (A start not known, then or now: the process counts as the maker.)
    if (!started || maker.startTicks == 0) return false;
    return *started != maker.startTicks;
}

bool OwnerGone(pid_t pid, const struct statx &item) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::optional<std::int64_t> started = ProcessStart(pid);
    if (!started) return false;
    // When the item was made: its birth where the file system keeps it, else
    // the earlier of its other times (neither can come before its birth).
    std::int64_t made = std::min(NsOf(item.stx_mtime), NsOf(item.stx_ctime));
    if ((item.stx_mask & STATX_BTIME) && NsOf(item.stx_btime) > 0) made = NsOf(item.stx_btime);
    constexpr std::int64_t kClockSlack = 1000000000;
    return *started > made + kClockSlack;
}

std::uint64_t RemovedMark() { return MarkOf(Log()); }
std::vector<std::string> RemovedSince(std::uint64_t mark) { return Since(Log(), mark); }
std::uint64_t NotesMark() { return MarkOf(NotesLog()); }
std::vector<std::string> NotesSince(std::uint64_t mark) { return Since(NotesLog(), mark); }

std::vector<std::string> Sweep(int dirfd, const Plan &plan) {
    std::vector<std::string> notes;
    std::vector<std::pair<std::string, unsigned char>> names;
    if (!fileimpl::ReadNames(dirfd, names)) return notes;
    const pid_t self = ::getpid();
    for (const auto &entry : names) {
        const std::optional<Leftover> left = Parse(entry.first);
        if (!left && plan.asides) SweepOrphanRecord(dirfd, entry.first);
        if (!left || !Wanted(plan, left->kind)) continue;
        // This process's own temporaries go with the runs that made them; a
        // record of its own may have been kept (see the header).
        if (left->owner == self && left->kind != Kind::JoinUndo) continue;
        if (left->kind == Kind::Aside)
            PutBack(dirfd, entry.first, *left, plan.folder, notes);
        else
            SweepOne(dirfd, entry.first, *left, plan, notes);
    }
    return notes;
}

// ---- Names too long for the hidden name ----------------------------------------

std::string AsideRecordName(std::string_view asideName) {
    if (asideName.substr(0, kAsidePrefix.size()) != kAsidePrefix) return {};
    const std::string_view rest = asideName.substr(kAsidePrefix.size());
    pid_t pid = 0;
    const std::size_t mark = PidAndNumber(rest, pid);
    if (mark == std::string_view::npos || rest[mark] != '+') return {};
    return std::string(kAsidePrefix).append(rest.substr(0, mark)).append(".name");
}

bool WriteAsideRecord(const std::string &folder, std::string_view asideName, std::string_view ownName) {
    const std::string record = AsideRecordName(asideName);
    if (record.empty()) return true;
    const std::string path = folder + "/" + record;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ssize_t n;
    do n = ::write(fd, ownName.data(), ownName.size());
    while (n < 0 && errno == EINTR);
    const bool whole = n == static_cast<ssize_t>(ownName.size());
    if (::close(fd) != 0 || !whole) {
        (void)::unlink(path.c_str());
        return false;
    }
    return true;
}

void RemoveAsideRecord(const std::string &folder, std::string_view asideName) {
    const std::string record = AsideRecordName(asideName);
    if (!record.empty()) (void)::unlink((folder + "/" + record).c_str());
}

// ---- Files set aside when the program quits ------------------------------------

namespace {

struct Pending {
    std::string aside, own;
    bool claimed = false, takenByQuit = false;
};
struct PendingTable {
    std::mutex mutex;
    std::map<std::uint64_t, Pending> files;
    std::uint64_t next = 0;
    bool hooked = false;
};
PendingTable &Table() {
    static PendingTable *table = new PendingTable; // (outlives calls given up at exit)
    return *table;
}

// Puts the file set aside at `aside` back as `own` in its folder, never
// replacing anything; false when it stays.
bool PutBackAt(const std::string &aside, const std::string &own) {
    const std::size_t slash = aside.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? "/" : aside.substr(0, slash);
    const fsys::Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return false;
    const std::string name = aside.substr(slash + 1);
    if (fileimpl::RenameNoReplace(dir.get(), name.c_str(), dir.get(), own.c_str()) !=
        fileimpl::NoReplace::Done)
        return false;
    RemoveAsideRecord(folder, name);
    return true;
}

} // namespace

PendingAside::PendingAside(std::string asidePath, std::string ownName) {
    PendingTable &t = Table();
    std::lock_guard lock(t.mutex);
    id_ = ++t.next;
    t.files.emplace(id_, Pending{std::move(asidePath), std::move(ownName)});
    if (!t.hooked) {
        if (QCoreApplication *app = QCoreApplication::instance()) {
            // (Run on the window's thread as the application quits.)
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { (void)PutBackPendingAsides(); });
            t.hooked = true;
        }
    }
}

PendingAside::~PendingAside() {
    PendingTable &t = Table();
    std::lock_guard lock(t.mutex);
    t.files.erase(id_);
}

bool PendingAside::Claim() {
    PendingTable &t = Table();
    std::lock_guard lock(t.mutex);
    const auto it = t.files.find(id_);
    if (it == t.files.end() || it->second.takenByQuit) return false;
    it->second.claimed = true;
    return true;
}

std::vector<std::string> PutBackPendingAsides() {
    std::vector<std::pair<std::string, std::string>> todo;
    {
        PendingTable &t = Table();
        std::lock_guard lock(t.mutex);
        for (auto &[id, f] : t.files)
            if (!f.claimed && !f.takenByQuit) {
                f.takenByQuit = true;
                todo.emplace_back(f.aside, f.own);
            }
    }
    if (todo.empty()) return {};
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool over = false;
        std::vector<std::string> left;
    };
    auto shared = std::make_shared<Shared>();
    // On a thread of its own: a disk that does not answer keeps it, never
    // the quit.
    std::thread([shared, todo] {
        std::vector<std::string> left;
        for (const auto &[aside, own] : todo)
            if (!PutBackAt(aside, own)) left.push_back(aside);
        std::lock_guard lock(shared->mutex);
        shared->left = std::move(left);
        shared->over = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (shared->done.wait_for(lock, std::chrono::seconds(1), [&] { return shared->over; }))
        return shared->left;
    std::vector<std::string> all;
    for (const auto &entry : todo) all.push_back(entry.first);
    return all;
}

bool PutBackMet(FolderItem &item) {
    const std::string name = item.Name();
    if (name.compare(0, kAsidePrefix.size(), kAsidePrefix) != 0) return false;
    const std::optional<Leftover> left = Parse(name);
    const std::string path = item.AbsolutePath();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const fsys::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!dir) return false;
    if (!left) SweepOrphanRecord(dir.get(), name);
    if (!left || left->kind != Kind::Aside || left->owner == ::getpid()) return false;
    struct statx st {};
    if (fileimpl::LStatAt(dir.get(), name.c_str(), kLookMask, st) != 0 || !MayPutBack(st, *left))
        return false;
    const std::optional<std::string> own = OwnNameOf(dir.get(), name);
    if (own && item.Rename(*own)) {
        if (const std::string record = AsideRecordName(name); !record.empty())
            (void)fsys::UnlinkAt(dir.get(), record.c_str(), 0);
        return true;
    }
    Append(NotesLog(), LeftNote(path, own, own ? (item.LastErrno() != 0 ? item.LastErrno() : EEXIST) : 0));
    return false;
}

} // namespace vt::sweeper

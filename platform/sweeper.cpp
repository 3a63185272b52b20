#include "platform/sweeper.h"

#include "platform/folderitem_deleter.h"
#include "platform/folderitem_names.h"
#include "platform/folderitem_statx.h"
#include "platform/fssys.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace vt::sweeper {

namespace {

using fileimpl::IdentityOf;

constexpr std::string_view kCopyPrefix = ".vt-part-";
constexpr std::string_view kJoinPrefix = ".vt-join-";
constexpr std::string_view kJoinPart = ".part";
constexpr std::string_view kJoinUndo = ".undo";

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

// When the process started, on the wall clock in nanoseconds; nothing when
// it cannot be read.
std::optional<std::int64_t> ProcessStart(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    std::ifstream in(path);
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Past the name: the state is field 3, the start time (clock ticks after
    // boot) field 22.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    unsigned long long ticks = 0;
    const auto r = std::from_chars(field.data(), field.data() + field.size(), ticks);
    if (r.ec != std::errc()) return std::nullopt;
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0) return std::nullopt;
    timespec wall{}, boot{};
    if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return std::nullopt;
    const std::int64_t booted = NsOf(wall) - NsOf(boot);
    return booted + static_cast<std::int64_t>(ticks / static_cast<unsigned long long>(hz)) * 1000000000 +
           static_cast<std::int64_t>(ticks % static_cast<unsigned long long>(hz)) * 1000000000 / hz;
}

bool Wanted(const Plan &plan, Kind kind) { return kind == Kind::CopyPart ? plan.copies : plan.joins; }

constexpr unsigned kLookMask = STATX_TYPE | STATX_INO | STATX_UID | STATX_MTIME | STATX_CTIME | STATX_BTIME;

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
    if (!OwnerGone(left.owner, st)) return;
    fsys::Fd fd(
        fsys::OpenAt(dirfd, name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
    if (!fd) return;
    struct statx opened {};
    if (fileimpl::StatFd(fd.get(), STATX_TYPE | STATX_INO, opened) != 0 || !(IdentityOf(opened) == id) ||
        (opened.stx_mode & S_IFMT) != (st.stx_mode & S_IFMT))
        return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    if (folder && !plan.keep.empty() && HoldsKept(fd.get(), plan.keep)) return;
    if (left.kind == Kind::JoinUndo && plan.takeBack)
        if (std::string note = plan.takeBack(dirfd, fd.get()); !note.empty())
            notes.push_back(std::move(note));
    struct statx now {};
    if (fileimpl::LStatAt(dirfd, name.c_str(), STATX_TYPE | STATX_INO, now) != 0 || !(IdentityOf(now) == id))
        return;
    if (folder)
        fileimpl::RemovePartialCopy(dirfd, name);
    else
        fsys::UnlinkAt(dirfd, name.c_str(), 0);
}

} // namespace

std::optional<Leftover> Parse(std::string_view name) {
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

std::vector<std::string> Sweep(int dirfd, const Plan &plan) {
    std::vector<std::string> notes;
    std::vector<std::pair<std::string, unsigned char>> names;
    if (!fileimpl::ReadNames(dirfd, names)) return notes;
    const pid_t self = ::getpid();
    for (const auto &entry : names) {
        const std::optional<Leftover> left = Parse(entry.first);
        if (!left || left->owner == self || !Wanted(plan, left->kind)) continue;
        SweepOne(dirfd, entry.first, *left, plan, notes);
    }
    return notes;
}

} // namespace vt::sweeper

/*
 * Keeps, per thread, one folder reached by a walk that never follows a link, and the last
 * destination folder of a copy or move, so a run of changes in one folder opens it once. Keeping
 * happens only while a ReachedFolderCache lives (users above zero) and the thread may keep a
 * folder. A kept folder is given again until its path, the worker's switch count or the shared
 * generation changes; ForgetReachedFolder bumps that generation. A kept destination is given again
 * only after a fresh look at its path shows the same identity. The last cache to go closes both.
 */
#include "platform/folderitem_reached.h"

#include "platform/folderitem_copier.h"
#include "platform/folderitem_paths.h"
#include "platform/folderitem_statx.h"
#include "platform/fssys.h"
#include "platform/localized.h"
#include "platform/thread.h"
#include "platform/utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <linux/magic.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unicode/uchar.h>
#include <unistd.h>

namespace vt {

namespace fileimpl {

// Shared by all threads; each kept folder holds the value it saw, so one bump makes every thread's
// kept folder stale at its next use.
std::atomic<std::uint64_t> g_reachedGeneration{0};
ReachedFolder &Reached() {
    // One per thread, so the kept state needs no lock.
    thread_local ReachedFolder r;
    return r;
}

// `what`, which begins an error message, is made only on a failure.
int OpenFolderNoFollowUncached(const std::string &folder, int flags, const WhatFn &what, FileErrorState &err);

void ForgetReachedFolder() { g_reachedGeneration.fetch_add(1, std::memory_order_acq_rel); }

// A worker keeps its folder until it yields; an off-thread helper for the batch
// it runs, while the worker waits for it.
bool MayKeepReachedFolder() { return OnWorkerFiber() || OnOffThreadHelper(); }

int OpenFolderNoFollow(std::string_view folder, int flags, const WhatFn &what, FileErrorState &err,
                       bool *borrowed) {
    ReachedFolder &r = Reached();
    // Only O_PATH opens are kept; any other flags, no live cache or a thread that may not keep
    // opens anew every time.
    if (r.users == 0 || flags != O_PATH || !MayKeepReachedFolder())
        return OpenFolderNoFollowUncached(std::string(folder), flags, what, err);
    const std::uint64_t generation = g_reachedGeneration.load(std::memory_order_acquire);
    // Off a worker fiber the count is 0, so only the path and the generation decide there.
    const std::uint64_t switches = OnWorkerFiber() ? WorkerSwitches() : 0;
    if (!r.fd || r.generation != generation || r.switches != switches || r.path != folder) {
        r.fd = fsys::Fd(OpenFolderNoFollowUncached(std::string(folder), flags, what, err));
        // The cached look belongs to the old descriptor, so it is taken again.
        r.looked = false;
        // The old kept descriptor is already gone, so a failed reopen leaves nothing stale kept.
        if (!r.fd) return -1;
        r.path = folder;
        r.switches = switches;
        r.generation = generation;
    }
    if (borrowed) {
        *borrowed = true;
        return r.fd.get();
    }
    // A caller that does not borrow gets a duplicate it owns and closes; the kept descriptor stays
    // open.
    const int fd = ::fcntl(r.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        const int e = errno;
        err.FromErrno(e, what());
    }
    return fd;
}

int ReachedFolderStat(int fd, struct statx &st) {
    ReachedFolder &r = Reached();
    // Reused only for the kept descriptor itself; a duplicate has another number and is looked at
    // each time.
    if (r.looked && r.fd && r.fd.get() == fd) {
        st = r.st;
        return 0;
    }
    if (StatFd(fd, STATX_TYPE | STATX_INO, st) != 0) return -1;
    if (r.fd && r.fd.get() == fd) {
        r.st = st;
        r.looked = true;
    }
    return 0;
}

namespace {

void LeaveDestination(ReachedFolder &r) {
    // With false, NoteFolderState only updates an entry the sweep already made, recording this
    // process's own additions as seen, without counting as a new sweep.
    if (r.dest && r.destChanged) NoteFolderState(r.dest.get(), false);
    r.dest = fsys::Fd();
    r.destPath.clear();
    r.destChanged = false;
}

} // namespace

int ReachDestination(const std::string &folder, fsys::Fd &owned, bool &fresh, ItemIdentity &id) {
    fresh = true;
    ReachedFolder &r = Reached();
    const bool keep = r.users > 0 && MayKeepReachedFolder();
    const std::uint64_t switches = OnWorkerFiber() ? WorkerSwitches() : 0;
    if (keep && r.dest && r.destSwitches == switches && r.destPath == folder) {
        // The look below stands for an open, so the fault seam still sees one here.
        if (fsys::Injected(fsfault::Op::Open, folder)) return -1;
        // Whatever stands at the path now, never through a link at its end.
        struct statx st {};
        if (fsys::StatxSeen(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                            STATX_TYPE | STATX_INO, &st) == 0 &&
            S_ISDIR(st.stx_mode) && IdentityOf(st) == r.destId) {
            fresh = false;
            id = r.destId;
            return r.dest.get();
        }
    }
    if (r.dest) LeaveDestination(r);
    fsys::Fd fd(fsys::OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!fd) return -1;
    struct statx st {};
    // errno is saved because closing the descriptor may change it.
    if (StatFd(fd.get(), STATX_TYPE | STATX_INO, st) != 0) {
        const int e = errno;
        fd = fsys::Fd();
        errno = e;
        return -1;
    }
    id = IdentityOf(st);
    // Not kept: the caller owns it, and fresh stays true.
    if (!keep) {
        owned = std::move(fd);
        return owned.get();
    }
    r.dest = std::move(fd);
    r.destPath = folder;
    r.destId = id;
    r.destSwitches = switches;
    return r.dest.get();
}

bool NoteKeptDestinationChanged(int fd) {
    ReachedFolder &r = Reached();
    // False lets the caller note the folder state itself.
    if (!r.dest || r.dest.get() != fd) return false;
    r.destChanged = true;
    return true;
}

int OpenFolderNoFollowUncached(const std::string &folder, int flags, const WhatFn &what,
                               FileErrorState &err) {
    // The kernel can do the same walk in one call; whatever it refuses (a
    // link on the way, a missing folder, an old kernel) is walked again one
    // name at a time below, which tells precisely why. A fault a test
    // injects there is one more refusal of the kind.
    if (folder != "/") {
        const int fd = fsys::OpenFolderAt2(folder.c_str(), flags);
        // Any refusal falls through to the walk below.
        if (fd >= 0) return fd;
    }
    // The root gets the final flags only when it is itself the folder asked for.
    fsys::Fd cur(fsys::OpenAt(AT_FDCWD, "/", (folder == "/" ? flags : O_PATH) | O_DIRECTORY));
    if (!cur) {
        const int e = errno;
        err.FromErrno(e, what());
        return -1;
    }
    // Starting at 1 skips the leading slash: "/a/b" opens "a" for reaching, then "b" with the
    // flags.
    std::size_t start = 1;
    while (start < folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string name = folder.substr(start, end - start);
        const bool last = end == folder.size();
        fsys::Fd next(
            fsys::OpenAt(cur.get(), name.c_str(), (last ? flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW));
        if (!next) {
            const int e = errno;
            struct statx st {};
            // A link at that name makes the open fail with ELOOP or ENOTDIR; only then is it told
            // by name, any other failure by its errno.
            if ((e == ELOOP || e == ENOTDIR) && LStatAt(cur.get(), name.c_str(), STATX_TYPE, st) == 0 &&
                S_ISLNK(st.stx_mode)) {
                err.Set(kFileRefused, LocalizedMessage("File.LinkOnPath",
                                                       "%1: the folder \"%2\" on its path is a symbolic link",
                                                       {what(), folder.substr(0, end)}));
            } else {
                err.FromErrno(e, what());
            }
            return -1;
        }
        cur = std::move(next);
        start = end + 1;
    }
    return cur.release();
}

} // namespace fileimpl

using namespace fileimpl;

ReachedFolderCache::ReachedFolderCache() { ++Reached().users; }

ReachedFolderCache::~ReachedFolderCache() {
    ReachedFolder &r = Reached();
    // The last user closes the kept folder and destination; the generation and switches stay, but
    // the empty descriptor forces a new open.
    if (--r.users == 0) {
        r.fd = fsys::Fd();
        r.path.clear();
        r.looked = false;
        LeaveDestination(r);
    }
}

} // namespace vt

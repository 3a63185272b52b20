#include "platform/folderitem_reached.h"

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

std::atomic<std::uint64_t> g_reachedGeneration{0};
ReachedFolder &Reached() {
    thread_local ReachedFolder r;
    return r;
}

// `what`, which begins an error message, is made only on a failure.
int OpenFolderNoFollowUncached(const std::string &folder, int flags, const WhatFn &what, FileErrorState &err);

void ForgetReachedFolder() { g_reachedGeneration.fetch_add(1, std::memory_order_acq_rel); }

// A worker keeps its folder until it yields; a blocking helper for the batch
// it runs, while the worker waits for it.
bool MayKeepReachedFolder() { return OnWorkerFiber() || OnBlockingHelper(); }

int OpenFolderNoFollow(std::string_view folder, int flags, const WhatFn &what, FileErrorState &err,
                       bool *borrowed) {
    ReachedFolder &r = Reached();
    if (r.users == 0 || flags != O_PATH || !MayKeepReachedFolder())
        return OpenFolderNoFollowUncached(std::string(folder), flags, what, err);
    const std::uint64_t generation = g_reachedGeneration.load(std::memory_order_acquire);
    const std::uint64_t switches = OnWorkerFiber() ? WorkerSwitches() : 0;
    if (!r.fd || r.generation != generation || r.switches != switches || r.path != folder) {
        r.fd = fsys::Fd(OpenFolderNoFollowUncached(std::string(folder), flags, what, err));
        if (!r.fd) return -1;
        r.path = folder;
        r.switches = switches;
        r.generation = generation;
    }
    if (borrowed) {
        *borrowed = true;
        return r.fd.get();
    }
    const int fd = ::fcntl(r.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        const int e = errno;
        err.FromErrno(e, what());
    }
    return fd;
}

int OpenFolderNoFollowUncached(const std::string &folder, int flags, const WhatFn &what,
                               FileErrorState &err) {
    // The kernel can do the same walk in one call; whatever it refuses (a
    // link on the way, a missing folder, an old kernel) is walked again one
    // name at a time below, which tells precisely why. A fault a test
    // injects there is one more refusal of the kind.
    if (folder != "/") {
        const int fd = fsys::OpenFolderAt2(folder.c_str(), flags);
        if (fd >= 0) return fd;
    }
    fsys::Fd cur(fsys::OpenAt(AT_FDCWD, "/", (folder == "/" ? flags : O_PATH) | O_DIRECTORY));
    if (!cur) {
        const int e = errno;
        err.FromErrno(e, what());
        return -1;
    }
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
    if (--r.users == 0) {
        r.fd = fsys::Fd();
        r.path.clear();
    }
}

} // namespace vt

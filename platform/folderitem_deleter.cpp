/*
 * Helpers for the deleter: clearing the immutable attribute, the stamp a move records for each
 * copied entry, and removing what a failed copy left behind. The immutable helpers are what the
 * Deleter retries with when an unlink fails with EPERM and it was made to unlock.
 */
#include "platform/folderitem_deleter.h"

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
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unicode/uchar.h>
#include <unistd.h>

namespace vt {

namespace fileimpl {

bool ClearImmutableFd(int fd, std::string_view name) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
    // Already clear: true without writing the flags back.
    if (!(flags & FS_IMMUTABLE_FL)) return true;
    flags &= ~FS_IMMUTABLE_FL;
    return fsys::SetFlags(fd, flags, name) == 0;
}

// The same for an entry of a folder; devices and the like are not opened.
bool ClearImmutableAt(int dfd, const char *name) {
    struct statx st {};
    if (LStatAt(dfd, name, STATX_TYPE, st) != 0) return false;
    // Only plain files and folders are opened; anything else fails with EPERM.
    if (!S_ISREG(st.stx_mode) && !S_ISDIR(st.stx_mode)) {
        errno = EPERM;
        return false;
    }
    // O_NOFOLLOW and O_NONBLOCK keep a link or a fifo that replaced the entry after the type check
    // from being followed or blocking the open.
    fsys::Fd fd(fsys::OpenAt(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return false;
    const bool ok = ClearImmutableFd(fd.get(), name);
    const int e = errno;
    errno = e;
    return ok;
}

CopiedStamp StampOf(const struct statx &st) {
    // A folder gets a zero stamp; the deleter checks only a folder's identity, never its stamp.
    if (S_ISDIR(st.stx_mode)) return {};
    return {st.stx_size, st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
}

void RemovePartialCopy(int dfd, const std::string &name) {
    FileErrorState ignored;
    // No unlocking, no copied set and no stop flag, so everything under the entry is removed
    // except immutable items; errors go to a state no one reads.
    Deleter d(false, ignored);
    struct statx st {};
    if (LStatAt(dfd, name.c_str(), STATX_TYPE, st) != 0) return;
    // The entry's own device, so the removal never enters another file system mounted below it.
    const dev_t dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    if (S_ISDIR(st.stx_mode))
        d.RemoveFolder(dfd, name.c_str(), name, dev);
    else
        d.RemoveNonFolder(dfd, name.c_str(), name, dev);
}

} // namespace fileimpl

} // namespace vt

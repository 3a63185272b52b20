/*
 * Turns what statx or stat reports, or a folder entry's type byte, into the file layer's kinds,
 * identities and stamps. Its statx wrappers never follow a link at the end of a path.
 */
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

Kind KindFromMode(unsigned mode) {
    if (S_ISREG(mode)) return Kind::File;
    if (S_ISDIR(mode)) return Kind::Folder;
    if (S_ISLNK(mode)) return Kind::Alias;
    return Kind::Special;
}

Kind KindFromDirent(unsigned char type) {
    switch (type) {
    case DT_REG: return Kind::File;
    case DT_DIR: return Kind::Folder;
    case DT_LNK: return Kind::Alias;
    // The file system did not tell the type in the listing, so the caller must look at the item.
    case DT_UNKNOWN: return Kind::Unknown;
    default: return Kind::Special;
    }
}

ItemIdentity IdentityOf(const struct statx &st) {
    // statx gives the device as major and minor apart; makedev joins them, so this identity equals
    // the one built from stat's st_dev.
    return ItemIdentity{makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino)};
}

ItemIdentity IdentityOf(const struct stat &st) { return ItemIdentity{st.st_dev, st.st_ino}; }

bool IsMountRoot(const struct statx &st) {
    // An attribute counts only where the mask says the kernel reports it; otherwise it is false.
    return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

bool HasAttr(const struct statx &st, std::uint64_t attr) {
    return (st.stx_attributes_mask & attr) && (st.stx_attributes & attr);
}

int LStatAt(int dfd, const char *name, unsigned mask, struct statx &st, std::string_view seen) {
    return fsys::StatxAt(dfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &st, seen);
}

int StatFd(int fd, unsigned mask, struct statx &st) {
    // An empty path with AT_EMPTY_PATH looks at the item open at `fd` itself.
    return fsys::StatxAt(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, mask, &st);
}

ItemStamp ItemStampOf(const struct statx &st) {
    ItemStamp s;
    s.id = IdentityOf(st);
    s.folder = S_ISDIR(st.stx_mode);
    // A birth time is kept only where the file system reports one; otherwise hasBirth stays false.
    if (st.stx_mask & STATX_BTIME) {
        s.hasBirth = true;
        s.birthSec = st.stx_btime.tv_sec;
        s.birthNsec = st.stx_btime.tv_nsec;
    }
    return s;
}

} // namespace fileimpl

} // namespace vt

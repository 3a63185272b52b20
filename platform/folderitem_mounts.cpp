// The file systems an item lies on: pseudo and view file systems, the
// root of an item's volume and its mount points.
#include "platform/folderitem.h"

#include "platform/folderitem_paths.h"
#include "platform/folderitem_statx.h"

#include "platform/fssys.h"
#include "platform/localized.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace vt {

using namespace fileimpl;

bool FolderItem::IsOnPseudoFileSystem() const {
    for (const char *prefix : {"/proc", "/sys", "/dev"}) {
        const std::size_t n = std::strlen(prefix);
        if (path_.compare(0, n, prefix) == 0 && (path_.size() == n || path_[n] == '/')) return true;
    }
    struct statfs fs {};
    if (::statfs(path_.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case BINFMTFS_MAGIC:
    case EFIVARFS_MAGIC: return true;
    default: return false;
    }
}

bool IsOnViewFileSystem(const std::string &path) {
    struct statfs fs {};
    int r;
    do r = ::statfs(path.c_str(), &fs);
    while (r != 0 && errno == EINTR);
    if (r != 0) return true;
    // The file systems that show files kept elsewhere: FUSE (bindfs, sshfs,
    // virtiofs and the rest), NFS, SMB and CIFS, 9P, Ceph, AFS, Coda,
    // NetWare, Lustre, GlusterFS's own, VirtualBox and VMware shares, and an
    // overlay, which shows the files of its layers.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x65735546UL: // FUSE
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x01021997UL: // 9P
    case 0x00C36400UL: // Ceph
    case 0x5346414FUL: // AFS
    case 0x6B414653UL: // kAFS
    case 0x73757245UL: // Coda
    case 0x564CUL:     // NCP
    case 0x0BD00BD0UL: // Lustre
    case 0x786F4256UL: // VirtualBox shared folders
    case 0x47504653UL: // GPFS
    case 0x794C7630UL: // overlay
        return true;
    default: return false;
    }
}

FolderItemPtr FolderItem::VolumeRoot() const {
    err_.Ok();
    struct statx st {};
    if (LStatAt(AT_FDCWD, path_.c_str(), STATX_TYPE, st) != 0) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.Item", "\"%1\"", {path_}));
        return nullptr;
    }
    const dev_t dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    std::string cur = path_;
    bool curIsMountRoot = S_ISDIR(st.stx_mode) && IsMountRoot(st);
    while (cur != "/" && !curIsMountRoot) {
        const std::string parent = SplitPath(cur).first;
        struct statx pst {};
        if (fsys::StatxAt(AT_FDCWD, parent.c_str(), AT_NO_AUTOMOUNT, STATX_TYPE, &pst) != 0) break;
        if (makedev(pst.stx_dev_major, pst.stx_dev_minor) != dev) break;
        cur = parent;
        curIsMountRoot = IsMountRoot(pst);
    }
    return std::make_shared<FolderItem>(cur, cur == path_ ? kind_ : Kind::Unknown);
}

bool FolderItem::IsMountPoint() const {
    err_.Ok();
    if (path_ == "/") return true;
    struct statx st {};
    if (LStatAt(AT_FDCWD, path_.c_str(), STATX_TYPE, st) != 0) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.Item", "\"%1\"", {path_}));
        return false;
    }
    Observe(st.stx_mode);
    if (!S_ISDIR(st.stx_mode)) return false;
    if (IsMountRoot(st)) return true;
    struct statx pst {};
    if (fsys::StatxAt(AT_FDCWD, SplitPath(path_).first.c_str(), AT_NO_AUTOMOUNT, STATX_TYPE, &pst) != 0)
        return false;
    return makedev(st.stx_dev_major, st.stx_dev_minor) != makedev(pst.stx_dev_major, pst.stx_dev_minor);
}

} // namespace vt

#include "platform/folderitem_staged.h"

#include "platform/folderitem_copier.h"
#include "platform/folderitem_parts.h"
#include "platform/folderitem_statx.h"
#include "platform/fssys.h"
#include "platform/newname.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {

namespace staged {

bool CannotThisWay(Way way, int e) {
    switch (way) {
    case Way::Unnamed:
        // EOPNOTSUPP: a file system without unnamed files; EISDIR: a kernel
        // without O_TMPFILE, which then asks to write the folder itself;
        // ENOENT: a kernel without O_TMPFILE, as its manual tells; EINVAL
        // and ENOSYS: neither the flag nor the call known.
        return e == EOPNOTSUPP || e == EISDIR || e == EINVAL || e == ENOSYS || e == ENOENT;
    case Way::NoReplaceRename:
        // (NFS, some FUSE disks, kernels without renameat2)
        return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP;
    case Way::LinkOpenFile:
        // AT_EMPTY_PATH needs a capability the process may not have.
        return e == ENOENT || e == EPERM || e == EINVAL;
    case Way::KernelCopy:
        // Not between these two files (other file systems, a file system
        // without it, a kernel without the call, an input it cannot read
        // that way).
        return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF;
    case Way::Link:
        // EPERM: exFAT and FAT (also through FUSE), and phones, shares and
        // cloud folders reached through FUSE; EOPNOTSUPP and ENOSYS: no such
        // call there.
        return e == EPERM || e == EOPNOTSUPP || e == ENOSYS;
    }
    return false;
}

fsys::Fd CreateHidden(int dfd, mode_t mode, int access, const std::function<std::string()> &hiddenName,
                      int tries, std::string &name) {
    return newname::CreateHidden(dfd, mode, access, hiddenName, tries, name);
}

bool StagedFile::Create(int dfd, const char *name, mode_t mode, int access,
                        const std::function<std::string()> &hiddenName, int tries) {
    hidden_.clear();
    fd_ = fsys::Fd(fsys::OpenUnnamed(dfd, name, mode, access));
    if (fd_) return true;
    if (!CannotThisWay(Way::Unnamed, errno)) return false;
    fd_ = CreateHidden(dfd, mode, access, hiddenName, tries, hidden_);
    return static_cast<bool>(fd_);
}

bool StagedFile::Publish(int dfd, const char *name) {
    if (hidden_.empty()) {
        if (fsys::LinkFd(fd_.get(), dfd, name) == 0) return true;
        if (!CannotThisWay(Way::LinkOpenFile, errno)) return false;
        if (fsys::LinkFdByProc(fd_.get(), dfd, name) == 0) return true;
        // An unnamed file takes a name by a link only.
        if (CannotThisWay(Way::Link, errno)) errno = kErrNoRenameNoLink;
        return false;
    }
    if (fileimpl::PublishNoReplace(dfd, hidden_.c_str(), name) != fileimpl::NoReplace::Done) return false;
    hidden_.clear();
    return true;
}

void StagedFile::Discard(int dfd) {
    if (!hidden_.empty() && fd_) RemoveIfStill(dfd, hidden_.c_str(), fd_.get());
    hidden_.clear();
    fd_ = fsys::Fd();
}

void RemoveIfStill(int dfd, const char *name, int fd) {
    struct stat mine {
    }, there{};
    if (fsys::Fstat(fd, &mine) == 0 && fsys::LstatAt(dfd, name, &there) == 0 &&
        fileimpl::IdentityOf(mine) == fileimpl::IdentityOf(there))
        (void)fsys::UnlinkAt(dfd, name, 0);
}

} // namespace staged

namespace fileimpl {

// The roads themselves are platform/newname.cpp's.

bool NameFree(int dfd, const char *name) { return newname::NameFree(dfd, name); }

NoReplace RenameNoReplace(int odfd, const char *oldName, int ndfd, const char *newName,
                          struct ::statx *linked) {
    return newname::Give(odfd, oldName, ndfd, newName, linked, newname::Seen::Rename);
}

NoReplace PublishNoReplace(int dfd, const char *part, const char *name) {
    return newname::Give(dfd, part, dfd, name, nullptr, newname::Seen::Publish);
}

} // namespace fileimpl

} // namespace vt

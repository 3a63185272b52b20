#include "platform/folderitem_staged.h"

#include "platform/folderitem_copier.h"
#include "platform/folderitem_parts.h"
#include "platform/folderitem_statx.h"
#include "platform/fssys.h"
#include "platform/newname.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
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

namespace {

// Makes `name` as an empty folder in `dfd`, never replacing, and removes it
// again: whether the disk took the name. A folder, not a file: a folder
// removed right away stays removed (a file closed and removed at once comes
// back on rclone without its cache), and rmdir can take away nothing but an
// empty folder. A check, not a making the fault seam counts.
bool MadeAndRemoved(int dfd, const char *name) {
    if (::mkdirat(dfd, name, 0700) != 0) return false;
    (void)::unlinkat(dfd, name, AT_REMOVEDIR);
    return true;
}

} // namespace

bool NameRefused(int dfd) {
    const int e = errno;
    // What a refusal of the name looks like on the disks that refuse names;
    // any other error is the call's own.
    if (e != ENOENT && e != EPERM && e != EINVAL && e != EILSEQ) return false;
    // Opening the folder asks the disk itself (no cache answers for it),
    // and so does making a name in it.
    const int folder = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        errno = e;
        return false;
    }
    ::close(folder);
    // A plain file of a private name: the kind of item the failed call was
    // to make, and nobody else's to take.
    const std::string probe = PartName("probe");
    const int fd =
        ::openat(dfd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Not found, yet the folder is there: it takes no name at all.
        errno = e == ENOENT && errno == ENOENT ? kErrNoNewItem : e;
        return false;
    }
    ::close(fd);
    (void)::unlinkat(dfd, probe.c_str(), 0);
    errno = kErrNameRefused;
    return true;
}

bool TakesName(int dfd, const char *name) {
    if (!NameFree(dfd, name)) return false;
    // The name's characters are tried in a private hidden name that holds
    // them all: nobody else makes or takes that name, so it goes again
    // without a look at what it is (some disks number an item anew at each
    // look, rclone by its path and late).
    const std::string probe = PartName(name);
    const std::string_view p(probe), n(name);
    const bool whole = p.size() > n.size() && p.substr(p.size() - n.size()) == n;
    if (!MadeAndRemoved(dfd, whole ? probe.c_str() : name)) {
        if (errno != EEXIST) (void)NameRefused(dfd);
        return false;
    }
    return true;
}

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

#include "platform/folderitem_staged.h"

#include "platform/folderitem_copier.h"
#include "platform/folderitem_parts.h"
#include "platform/folderitem_statx.h"
#include "platform/fssys.h"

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
    for (int attempt = 0; attempt < tries; ++attempt) {
        std::string candidate = hiddenName();
        fsys::Fd fd(
            fsys::OpenAt(dfd, candidate.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, mode));
        if (!fd) {
            // A name left by an earlier process of the same number, or
            // taken meanwhile: another one.
            if (errno == EEXIST) continue;
            return fd;
        }
        // Held until the file is published or the process ends.
        fsys::LockHeld(fd.get());
        name = std::move(candidate);
        return fd;
    }
    errno = EEXIST;
    return fsys::Fd();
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

bool NameFree(int dfd, const char *name) {
    struct statx st {};
    if (LStatAt(dfd, name, STATX_TYPE, st) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT;
}

namespace {

// Closes `fd`, made as the empty file `name` in the folder `dfd` a moment
// ago, and removes that name while it still holds that file: true when it
// went. Closed first: a FUSE disk keeps a file removed while open under a
// hidden name of its own until it is closed.
bool CloseAndRemoveOwn(int dfd, const char *name, int fd) {
    struct stat mine {
    }, there{};
    const bool seen = ::fstat(fd, &mine) == 0;
    ::close(fd);
    if (!seen || fsys::LstatAt(dfd, name, &there) != 0 || IdentityOf(mine) != IdentityOf(there) ||
        there.st_size != 0) {
        errno = EEXIST;
        return false;
    }
    return ::unlinkat(dfd, name, 0) == 0;
}

// A plain call that makes `name` as an empty file in `dfd`, never replacing:
// a check, not a making the fault seam counts.
int MakeEmpty(int dfd, const char *name) {
    return ::openat(dfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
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
    const std::string probe = PartName("probe");
    const int fd = MakeEmpty(dfd, probe.c_str());
    if (fd < 0) {
        // Not found, yet the folder is there: it takes no name at all.
        errno = e == ENOENT && errno == ENOENT ? kErrNoNewItem : e;
        return false;
    }
    (void)CloseAndRemoveOwn(dfd, probe.c_str(), fd);
    errno = kErrNameRefused;
    return true;
}

bool TakesName(int dfd, const char *name) {
    const int fd = MakeEmpty(dfd, name);
    if (fd < 0) {
        if (errno != EEXIST) (void)NameRefused(dfd);
        return false;
    }
    return CloseAndRemoveOwn(dfd, name, fd);
}

// Whether the entry `made`, looked at right after it was linked, still is
// the file `own` (looked at under its old name just after): the same
// identity where the disk keeps one; on a disk that numbers each link anew,
// the same kind, length, times and a link count that counts both names.
bool SameLinkedFile(const struct statx &own, const struct statx &made) {
    if (own.stx_dev_major != made.stx_dev_major || own.stx_dev_minor != made.stx_dev_minor) return false;
    if (own.stx_ino == made.stx_ino) return true;
    return (own.stx_mode & S_IFMT) == (made.stx_mode & S_IFMT) && own.stx_size == made.stx_size &&
           own.stx_nlink >= 2 && own.stx_nlink == made.stx_nlink &&
           own.stx_mtime.tv_sec == made.stx_mtime.tv_sec && own.stx_mtime.tv_nsec == made.stx_mtime.tv_nsec &&
           own.stx_ctime.tv_sec == made.stx_ctime.tv_sec && own.stx_ctime.tv_nsec == made.stx_ctime.tv_nsec;
}

// Renames without ever replacing an item at the new name. Where the file
// system cannot rename that way, anything but a folder is linked under the
// new name and then unlinked from the old one (a link never replaces
// either), the old name going only while the new one holds the file just
// linked; a folder, and a file on a disk without hard links, is renamed
// plainly once its new name is seen to be free (RenameFolderPlainly,
// RenameFilePlainly). errno tells why it failed.
NoReplace RenameNoReplace(int odfd, const char *oldName, int ndfd, const char *newName,
                          struct ::statx *linked) {
    if (linked != nullptr) linked->stx_mask = 0;
    if (fsys::RenameAt2(odfd, oldName, ndfd, newName, RENAME_NOREPLACE) == 0) return NoReplace::Done;
    const int e = errno;
    if (!staged::CannotThisWay(staged::Way::NoReplaceRename, e)) {
        errno = e;
        return NoReplace::Failed;
    }
    struct statx st {};
    if (LStatAt(odfd, oldName, STATX_TYPE, st) != 0) return NoReplace::Failed;
    if (S_ISDIR(st.stx_mode))
        return RenameFolderPlainly(ndfd, newName,
                                   [&] { return fsys::RenameAt2(odfd, oldName, ndfd, newName, 0); });
    constexpr unsigned kLooked =
        STATX_TYPE | STATX_INO | STATX_BTIME | STATX_SIZE | STATX_NLINK | STATX_MTIME | STATX_CTIME;
    if (fsys::LinkAt(odfd, oldName, ndfd, newName) != 0) {
        if (!staged::CannotThisWay(staged::Way::Link, errno)) return NoReplace::Failed;
        const NoReplace r = RenameFilePlainly(
            ndfd, newName, [&] { return fsys::RenameAt2(odfd, oldName, ndfd, newName, 0); });
        // Known from here on as its new name shows it.
        if (r == NoReplace::Done && linked != nullptr && LStatAt(ndfd, newName, kLooked, *linked) != 0)
            linked->stx_mask = 0;
        return r;
    }
    // Some disks give the new link an inode number of its own: the item is
    // known from here on by the link as it is right after it was made. The
    // old name goes only while the new one still holds that file: another
    // program may have put its own item there in the meantime.
    struct statx made {
    }, own{};
    if (LStatAt(ndfd, newName, kLooked, made) != 0) {
        const int e1 = errno;
        errno = e1 == ENOENT ? EEXIST : e1;
        return e1 == ENOENT ? NoReplace::Taken : NoReplace::Failed;
    }
    if (LStatAt(odfd, oldName, kLooked, own) != 0) return NoReplace::Failed;
    if (!SameLinkedFile(own, made)) {
        // Whatever stands at the new name now is not this process's to
        // remove; the file keeps its old name.
        errno = EEXIST;
        return NoReplace::Taken;
    }
    if (linked != nullptr) *linked = made;
    if (fsys::UnlinkAt(odfd, oldName, 0) == 0) return NoReplace::Done;
    const int e2 = errno;
    // Only the link just made goes again.
    struct statx again {};
    if (LStatAt(ndfd, newName, kLooked, again) == 0 && SameLinkedFile(own, again))
        (void)::unlinkat(ndfd, newName, 0);
    if (linked != nullptr) linked->stx_mask = 0;
    errno = e2;
    return NoReplace::Failed;
}

// Whether the hidden name `part` holds the whole of `name`: the disk took
// every character of it already.
static bool NameInPart(const char *part, const char *name) {
    const std::string_view p(part), n(name);
    return p.size() > n.size() && p.substr(p.size() - n.size()) == n;
}

NoReplace PublishNoReplace(int dfd, const char *part, const char *name) {
    if (!fsys::Injected(fsfault::Op::NoReplace, name) &&
        ::renameat2(dfd, part, dfd, name, RENAME_NOREPLACE) == 0)
        return NoReplace::Done;
    const int e = errno;
    if (!staged::CannotThisWay(staged::Way::NoReplaceRename, e)) {
        errno = e;
        return NoReplace::Failed;
    }
    struct statx st {};
    if (LStatAt(dfd, part, STATX_TYPE, st) != 0) return NoReplace::Failed;
    if (S_ISDIR(st.stx_mode))
        return RenameFolderPlainly(
            dfd, name,
            [&] { return fsys::Injected(fsfault::Op::Create, name) ? -1 : ::renameat(dfd, part, dfd, name); },
            NameInPart(part, name));
    if (fsys::Injected(fsfault::Op::Create, name)) return NoReplace::Failed;
    if (::linkat(dfd, part, dfd, name, 0) != 0) {
        if (!staged::CannotThisWay(staged::Way::Link, errno)) return NoReplace::Failed;
        // No hard links either: the hidden file is renamed plainly once its
        // name is seen free. Only an item another program makes under that
        // very name in that instant could be replaced.
        return RenameFilePlainly(
            dfd, name, [&] { return ::renameat(dfd, part, dfd, name); }, NameInPart(part, name));
    }
    // Published. Should the hidden name stay, it is the same file, and a
    // later sweep removes it.
    (void)fsys::UnlinkAt(dfd, part, 0);
    return NoReplace::Done;
}

} // namespace fileimpl

} // namespace vt

#pragma once
// Thin wrappers over the system calls of the file layer. Each consults the
// fault-injection seam first, so tests can make any of them fail. Internal to
// platform/: subsystem code uses FolderItem and BinaryStream instead, and the
// join the staged files of platform/folderitem_staged.h, the copy loop of
// platform/folderitem_bytecopy.h and the plain file calls of
// platform/joinfile.h (which hand it the owned descriptor, Fd).
#include "platform/fsfault.h"
#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vt::fsys {

inline bool Injected(fsfault::Op op, std::string_view name) {
    fsfault::CheckCaller(op, name); // never on the window's thread
    NoteAnswer();                   // a call starts: the one before it returned
    if (const int e = fsfault::Check(op, name)) {
        errno = e;
        return true;
    }
    return false;
}

// `seen`, when given, is the name the fault seam sees in place of `name`:
// an item reached through a folder kept open is seen by its whole path, as
// when it is reached by it.
inline int OpenAt(int dfd, const char *name, int flags, mode_t mode = 0, std::string_view seen = {}) {
    const bool create = (flags & O_CREAT) != 0;
    if (Injected(create ? fsfault::Op::Create : fsfault::Op::Open, seen.empty() ? name : seen)) return -1;
    int fd;
    do fd = ::openat(dfd, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens the folder at the absolute `path` in one call, refusing any link on
// the way (openat2 with RESOLVE_NO_SYMLINKS); seen by the fault seam as an
// Open of `path`.
inline int OpenFolderAt2(const char *path, int flags) {
    if (Injected(fsfault::Op::Open, path)) return -1;
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do fd = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

inline ssize_t PRead(int fd, void *buf, size_t n, off_t pos) {
    if (Injected(fsfault::Op::Read, {})) return -1;
    ssize_t r;
    do r = ::pread(fd, buf, n, pos);
    while (r < 0 && errno == EINTR);
    return r;
}

inline ssize_t PWrite(int fd, const void *buf, size_t n, off_t pos, fsfault::Op op = fsfault::Op::Write) {
    if (Injected(op, {})) return -1;
    ssize_t r;
    do r = ::pwrite(fd, buf, n, pos);
    while (r < 0 && errno == EINTR);
    return r;
}

inline ssize_t CopyFileRange(int in, loff_t *inAt, int out, loff_t *outAt, size_t n) {
    if (Injected(fsfault::Op::CopyRange, {})) return -1;
    if (fsfault::Check(fsfault::Op::CopyRangeEnd)) return 0;
    if (n > 2 && fsfault::Check(fsfault::Op::CopyRangeShort)) n /= 3;
    ssize_t r;
    do r = ::copy_file_range(in, inAt, out, outAt, n, 0);
    while (r < 0 && errno == EINTR);
    return r;
}

inline int RenameAt2(int odfd, const char *oldName, int ndfd, const char *newName, unsigned flags) {
    if (Injected(fsfault::Op::Rename, oldName) || Injected(fsfault::Op::Rename, newName)) return -1;
    if ((flags & RENAME_NOREPLACE) &&
        (Injected(fsfault::Op::NoReplace, oldName) || Injected(fsfault::Op::NoReplace, newName)))
        return -1;
    return ::renameat2(odfd, oldName, ndfd, newName, flags);
}

inline int ExchangeAt(int dfd, const char *a, const char *b) {
    if (Injected(fsfault::Op::Exchange, a) || Injected(fsfault::Op::Exchange, b)) return -1;
    if (Injected(fsfault::Op::Rename, a) || Injected(fsfault::Op::Rename, b)) return -1;
    return ::renameat2(dfd, a, dfd, b, RENAME_EXCHANGE);
}

inline int LinkAt(int odfd, const char *oldName, int ndfd, const char *newName) {
    if (Injected(fsfault::Op::Rename, oldName)) return -1;
    return ::linkat(odfd, oldName, ndfd, newName, 0);
}

// Links an open file (an unnamed one made by OpenUnnamed) in under `newName`;
// never replaces. Needs a capability the process may not have
// (AT_EMPTY_PATH): LinkFdByProc is the other way.
inline int LinkFd(int fd, int ndfd, const char *newName) {
    if (Injected(fsfault::Op::Create, newName)) return -1;
    return ::linkat(fd, "", ndfd, newName, AT_EMPTY_PATH);
}

// The same through the file's /proc/self/fd entry.
inline int LinkFdByProc(int fd, int ndfd, const char *newName) {
    if (Injected(fsfault::Op::Create, newName)) return -1;
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, ndfd, newName, AT_SYMLINK_FOLLOW);
}

// An unnamed plain file in the folder `dfd`, for writing (`access`: O_WRONLY
// or O_RDWR); `name` is the name it is meant to have (for the fault seam
// only).
inline int OpenUnnamed(int dfd, const char *name, mode_t mode, int access = O_WRONLY) {
    if (Injected(fsfault::Op::Unnamed, name) || Injected(fsfault::Op::Create, name)) return -1;
    int fd;
    do fd = ::openat(dfd, ".", O_TMPFILE | access | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Makes `out` share the blocks of `in` (whole files).
inline int Clone(int out, int in) {
    if (Injected(fsfault::Op::Clone, {})) return -1;
    return ::ioctl(out, FICLONE, in);
}

// The attributes of the item open at `fd`.
inline int Fstat(int fd, struct stat *st) {
    if (Injected(fsfault::Op::Stat, {})) return -1;
    return ::fstat(fd, st);
}

// The attributes of the entry `name` of the folder `dfd` (AT_FDCWD: a
// path), a link itself not followed.
inline int LstatAt(int dfd, const char *name, struct stat *st) {
    if (Injected(fsfault::Op::Stat, name)) return -1;
    return ::fstatat(dfd, name, st, AT_SYMLINK_NOFOLLOW);
}

inline int Ftruncate(int fd, off_t length) {
    if (Injected(fsfault::Op::Truncate, {})) return -1;
    int r;
    do r = ::ftruncate(fd, length);
    while (r < 0 && errno == EINTR);
    return r;
}

// Locks the file open at `fd` for this process without waiting (its hidden
// temporaries: the sweeper leaves a locked one alone). Best effort: a file
// system without locks leaves it unlocked.
inline void LockHeld(int fd) { (void)::flock(fd, LOCK_EX | LOCK_NB); }

// Closes fd and tells whether the system reported an error (a write that
// may not have reached the disk); EINTR counts as closed.
inline int CloseReporting(int fd) {
    if (::close(fd) == 0 || errno == EINTR) return 0;
    return -1;
}

inline int Syncfs(int fd) {
    if (Injected(fsfault::Op::Sync, {})) return -1;
    return ::syncfs(fd);
}

inline int UnlinkAt(int dfd, const char *name, int flags) {
    if (Injected((flags & AT_REMOVEDIR) ? fsfault::Op::Rmdir : fsfault::Op::Unlink, name)) return -1;
    return ::unlinkat(dfd, name, flags);
}

inline int MkdirAt(int dfd, const char *name, mode_t mode) {
    if (Injected(fsfault::Op::Mkdir, name)) return -1;
    return ::mkdirat(dfd, name, mode);
}

inline int SymlinkAt(const char *target, int dfd, const char *name) {
    if (Injected(fsfault::Op::Create, name)) return -1;
    return ::symlinkat(target, dfd, name);
}

inline int MkfifoAt(int dfd, const char *name, mode_t mode) {
    if (Injected(fsfault::Op::Create, name)) return -1;
    return ::mkfifoat(dfd, name, mode);
}

// `seen` as for OpenAt.
inline int StatxAt(int dfd, const char *name, int flags, unsigned mask, struct statx *st,
                   std::string_view seen = {}) {
    if (Injected(fsfault::Op::Stat, seen.empty() ? name : seen)) return -1;
    return ::statx(dfd, name, flags, mask, st);
}

// A look that stands for a call the seam saw already (a folder kept open,
// looked at again in place of opening it anew, is seen as that open): under
// the window-thread rule, with no fault of its own.
inline int StatxSeen(int dfd, const char *name, int flags, unsigned mask, struct statx *st) {
    fsfault::CheckCaller(fsfault::Op::Stat, name);
    NoteAnswer();
    return ::statx(dfd, name, flags, mask, st);
}

// The attributes of the item at the absolute `path`, a link at its end
// followed.
inline int Stat(const char *path, struct stat *st) {
    if (Injected(fsfault::Op::Stat, path)) return -1;
    return ::stat(path, st);
}

// Where the link at the absolute `path` leads: its length, or -1.
inline ssize_t ReadLink(const char *path, char *buf, size_t size) {
    if (Injected(fsfault::Op::ReadLink, path)) return -1;
    return ::readlink(path, buf, size);
}

// The path of `path` with every link resolved (realpath), to be freed; null
// when it cannot be resolved.
inline char *RealPath(const char *path) {
    if (Injected(fsfault::Op::ReadLink, path)) return nullptr;
    return ::realpath(path, nullptr);
}

// Sets the extended attribute `name` of the item open at `fd`, or, when fd
// is negative, of the item at `path` itself (a link is not followed).
inline int SetXattr(int fd, const char *path, const char *name, const void *value, size_t size) {
    if (Injected(fsfault::Op::SetXattr, name)) return -1;
    return fd >= 0 ? ::fsetxattr(fd, name, value, size, 0) : ::lsetxattr(path, name, value, size, 0);
}

inline int FaccessAt(int dfd, const char *name, int mode) {
    if (Injected(fsfault::Op::Access, name)) return -1;
    return ::faccessat(dfd, name, mode, 0);
}

// The attribute flags of the item open at `fd` (FS_IOC_GETFLAGS); `name`
// is its path, for the fault seam.
inline int GetFlags(int fd, int *flags, std::string_view name) {
    if (Injected(fsfault::Op::GetFlags, name)) return -1;
    return ::ioctl(fd, FS_IOC_GETFLAGS, flags);
}

inline int SetFlags(int fd, int flags, std::string_view name) {
    if (Injected(fsfault::Op::SetFlags, name)) return -1;
    return ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
}

inline int Fsync(int fd) {
    if (Injected(fsfault::Op::Sync, {})) return -1;
    return ::fsync(fd);
}

// Closes fd, keeping errno.
inline void Close(int fd) {
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    errno = saved;
}

// An owned descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(fd_); }
    Fd(Fd &&o) noexcept : fd_(o.release()) {}
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) {
            Close(fd_);
            fd_ = o.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_ = -1;
};

} // namespace vt::fsys

#include "platform/folderitem_staged.h"

#include "platform/folderitem_statx.h"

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
    }
    return false;
}

bool OutputErrno(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG || e == EROFS || e == EPERM; }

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
        return CannotThisWay(Way::LinkOpenFile, errno) && fsys::LinkFdByProc(fd_.get(), dfd, name) == 0;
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

// ---- The copy loop ------------------------------------------------------------------

ByteCopier::Result ByteCopier::Step(int in, std::uint64_t inAt, int out, std::uint64_t outAt,
                                    std::uint64_t want, std::uint64_t inputEnd) {
    Result res;
    auto mayNotWrite = [&] {
        if (!mayWrite_ || mayWrite_()) return false;
        res.cancelled = true;
        return true;
    };
    if (kernel_) {
        if (mayNotWrite()) return res;
        if (kernelStepIsWrite_ && fsys::Injected(writeOp_, {})) {
            res.failed = Side::Output;
            res.err = errno;
            return res;
        }
        loff_t a = static_cast<loff_t>(inAt), b = static_cast<loff_t>(outAt);
        const ssize_t n = fsys::CopyFileRange(in, &a, out, &b, static_cast<std::size_t>(want));
        if (n > 0) {
            res.copied = static_cast<std::uint64_t>(n);
            return res;
        }
        if (n == 0 && inAt >= inputEnd) return res; // the end
        if (n < 0) {
            const int e = errno;
            if (OutputErrno(e)) {
                res.failed = Side::Output;
                res.err = e;
                return res;
            }
            if (CannotThisWay(Way::KernelCopy, e)) kernel_ = false;
            if (e == EXDEV || e == ENOSYS) kernelHere_ = false;
        }
        // Any other failure, or an early end: this step is read and written.
    }
    if (buf_.empty()) buf_.resize(block_);
    while (res.copied < want) {
        const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(block_, want - res.copied));
        const ssize_t r = fsys::PRead(in, buf_.data(), block, static_cast<off_t>(inAt + res.copied));
        if (r < 0) {
            res.failed = Side::Input;
            res.err = errno;
            return res;
        }
        if (r == 0) break;
        for (std::size_t w = 0; w < static_cast<std::size_t>(r);) {
            if (mayNotWrite()) {
                res.copied += w;
                return res;
            }
            const ssize_t k = fsys::PWrite(out, buf_.data() + w, static_cast<std::size_t>(r) - w,
                                           static_cast<off_t>(outAt + res.copied + w), writeOp_);
            if (k <= 0) {
                res.failed = Side::Output;
                res.err = k < 0 ? errno : EIO;
                res.copied += w;
                return res;
            }
            w += static_cast<std::size_t>(k);
        }
        res.copied += static_cast<std::uint64_t>(r);
    }
    return res;
}

ByteCopier::Result ByteCopier::Range(int in, int out, std::uint64_t from, std::uint64_t to,
                                     std::uint64_t size, const std::function<bool()> &stopped) {
    Result res;
    std::uint64_t off = from;
    while (off < to) {
        if (stopped && stopped()) {
            res.cancelled = true;
            break;
        }
        const Result step = Step(in, off, out, off, std::min<std::uint64_t>(block_, to - off), size);
        off += step.copied;
        if (!step.ok()) {
            res.failed = step.failed;
            res.err = step.err;
            break;
        }
        if (step.copied == 0) break; // the end of the input
    }
    res.copied = off;
    return res;
}

ByteCopier::Result ByteCopier::CopyFile(int in, int out, std::uint64_t size, bool sparse,
                                        const std::function<bool()> &stopped) {
    Result res;
    if (size > 0 && fsys::Clone(out, in) == 0) {
        struct stat cst {};
        if (::fstat(out, &cst) != 0) { // (as the copier always looked)
            res.failed = Side::Output;
            res.err = errno;
            return res;
        }
        res.copied = static_cast<std::uint64_t>(cst.st_size);
        return res;
    }
    constexpr std::uint64_t kToEnd = ~std::uint64_t{0};
    if (!sparse) return Range(in, out, 0, kToEnd, size, stopped);
    std::uint64_t at = 0, reached = 0;
    for (;;) {
        std::uint64_t from = at, to = kToEnd;
        const off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) break; // nothing but a hole from here on
        if (data >= 0) {
            from = static_cast<std::uint64_t>(data);
            const off_t hole = ::lseek(in, data, SEEK_HOLE);
            if (hole > data) to = static_cast<std::uint64_t>(hole);
        } // else no holes are told here: the rest is data
        const Result part = Range(in, out, from, to, size, stopped);
        if (!part.ok()) return part;
        reached = std::max(reached, part.copied);
        if (part.copied < to) break; // the file ended
        at = part.copied;
    }
    // The copy takes the original's length as it is now, a hole at its end
    // included.
    struct stat now {};
    if (::fstat(in, &now) != 0) {
        res.failed = Side::Input;
        res.err = errno;
        return res;
    }
    const std::uint64_t length = std::max(reached, static_cast<std::uint64_t>(now.st_size));
    if (length > reached && fsys::Ftruncate(out, static_cast<off_t>(length)) != 0) {
        res.failed = Side::Output;
        res.err = errno;
        return res;
    }
    res.copied = length;
    return res;
}

// ---- Plain file calls ---------------------------------------------------------------

fsys::Fd OpenFolder(const std::string &path) {
    return fsys::Fd(fsys::OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
}

fsys::Fd OpenToRead(int dfd, const char *name) {
    return fsys::Fd(fsys::OpenAt(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
}

fsys::Fd OpenToAppend(int dfd, const char *name) {
    return fsys::Fd(fsys::OpenAt(dfd, name, O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
}

fsys::Fd OpenToUpdate(int dfd, const char *name) {
    return fsys::Fd(fsys::OpenAt(dfd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
}

int LookAt(int dfd, const char *name, struct stat &st) { return fsys::LstatAt(dfd, name, &st); }

int FactsOf(int fd, struct stat &st) { return fsys::Fstat(fd, &st); }

int LookAtFully(int dfd, const char *name, struct statx &st) {
    return fsys::StatxAt(dfd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st);
}

std::optional<std::uint64_t> LengthOf(int fd) {
    struct stat st {};
    if (fsys::Fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

int CutBackTo(int fd, std::uint64_t length) { return fsys::Ftruncate(fd, static_cast<off_t>(length)); }

ssize_t ReadAt(int fd, void *buf, std::size_t n, std::uint64_t at) {
    return fsys::PRead(fd, buf, n, static_cast<off_t>(at));
}

bool ReplaceContents(int fd, std::string_view text) {
    if (fsys::PWrite(fd, text.data(), text.size(), 0, fsfault::Op::Record) !=
        static_cast<ssize_t>(text.size()))
        return false;
    return fsys::Ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

std::optional<std::string> ReadSmall(int fd, std::size_t most) {
    struct stat st {};
    if (fsys::Fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) >= most)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    if (fsys::PRead(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return std::nullopt;
    return text;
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
        return RenameFolderPlainly(dfd, name, [&] {
            return fsys::Injected(fsfault::Op::Create, name) ? -1 : ::renameat(dfd, part, dfd, name);
        });
    if (fsys::Injected(fsfault::Op::Create, name) || ::linkat(dfd, part, dfd, name, 0) != 0)
        return NoReplace::Failed;
    // Published. Should the hidden name stay, it is the same file, and a
    // later sweep removes it.
    (void)fsys::UnlinkAt(dfd, part, 0);
    return NoReplace::Done;
}

} // namespace fileimpl

} // namespace vt

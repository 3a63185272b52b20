/*
 * Opens plain files by path and reads and writes them with pread and pwrite at a position the
 * stream keeps itself, so no file offset is shared. For an existing item, Open looks at it without
 * following a link before opening it. It then opens with O_NOFOLLOW, O_NONBLOCK and O_NOCTTY and
 * checks the opened descriptor's type again, since the item at the path can change between the two
 * steps. Errors for opening go to the caller's OpenError; a stream's reads, writes and close put
 * theirs in err_. ReadHeadSampleAt uses the same looks to read the first bytes of a file.
 */
#include "platform/binarystream.h"

#include "platform/fssys.h"
#include "platform/localized.h"

#include <cerrno>
#include <climits>

namespace vt {

namespace {

// Chunk size for the pread/pwrite loops; keeps a single call bounded.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// Tells why a non-plain item cannot be opened. Returns false (and fills err)
// when the mode is not that of a plain file.
bool CheckPlain(unsigned mode, const std::string &path, OpenError &err) {
    if (S_ISREG(mode)) return true;
    // A folder is reported as the wrong kind; a link, FIFO, device or socket is refused.
    if (S_ISDIR(mode))
        err.Set(kFileWrongKind, "\"" + path + "\" is a folder");
    else if (S_ISLNK(mode))
        err.Set(kFileRefused, LocalizedMessage("File.IsAnAlias", "\"%1\" is an alias", {path}));
    else
        err.Set(kFileRefused, "\"" + path + "\" is not a plain file");
    return false;
}

} // namespace

BinaryStream::BinaryStream(int fd, bool writable, std::string path, std::uint64_t pos)
    : fd_(fd), writable_(writable), path_(std::move(path)), pos_(pos) {}

BinaryStream::~BinaryStream() { fsys::Close(fd_); }

BinaryStreamPtr BinaryStream::Open(const std::string &path, int flags, bool create, OpenError *errOut) {
    OpenError local;
    // With no errOut the error goes to a local and is dropped; the null result still tells the
    // caller the open failed.
    OpenError &err = errOut ? *errOut : local;
    err.Ok();
    // A NUL inside the path would cut it short at c_str and open another name.
    if (path.empty() || path.find('\0') != std::string::npos) {
        err.Set(kFileBadName, "invalid path");
        return nullptr;
    }
    // Any access mode other than read-only makes the stream writable.
    const bool writable = (flags & O_ACCMODE) != O_RDONLY;
    if (!create) {
        // Look before opening: opening a device can have effects of its own.
        struct statx st {};
        // Only the type is asked for, and a link is looked at rather than followed, so CheckPlain
        // refuses it.
        if (fsys::StatxAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0) {
            {
                // errno is saved before LocalizedMessage runs, since building the message may
                // change errno.
                const int e = errno;
                err.FromErrno(e, LocalizedMessage("File.CannotOpen", "cannot open \"%1\"", {path}));
            }
            return nullptr;
        }
        if (!CheckPlain(st.stx_mode, path, err)) return nullptr;
    }
    // O_NOFOLLOW fails with ELOOP when the last path component is a link. O_NONBLOCK keeps a FIFO
    // put in place after the look from blocking the open. O_NOCTTY keeps a terminal from becoming
    // the controlling one.
    int oflags = flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    // With O_EXCL the open fails if anything already exists at the path, a link included.
    if (create) oflags |= O_CREAT | O_EXCL;
    fsys::Fd fd(fsys::OpenAt(AT_FDCWD, path.c_str(), oflags, 0666));
    if (!fd) {
        const int e = errno;
        // ELOOP from O_NOFOLLOW means the last component is a link.
        if (e == ELOOP)
            err.Set(kFileRefused, LocalizedMessage("File.IsAnAlias", "\"%1\" is an alias", {path}));
        else
            err.FromErrno(e, create ? LocalizedMessage("File.CannotCreate", "cannot create \"%1\"", {path})
                                    : LocalizedMessage("File.CannotOpen", "cannot open \"%1\"", {path}));
        return nullptr;
    }
    struct stat st {};
    // The opened item is checked again, because what was looked at may have been replaced before
    // the open.
    if (::fstat(fd.get(), &st) != 0) {
        {
            const int e = errno;
            err.FromErrno(e, LocalizedMessage("File.CannotOpen", "cannot open \"%1\"", {path}));
        }
        return nullptr;
    }
    if (!CheckPlain(st.st_mode, path, err)) return nullptr;
    // An existing file opened for writing starts at its end, so writes append: the first Write to
    // a 1000-byte file lands at offset 1000. A read stream, or a file just created, starts at 0.
    const std::uint64_t pos = (writable && !create) ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Ownership of the descriptor passes to the stream, whose destructor closes it.
    return BinaryStreamPtr(new BinaryStream(fd.release(), writable, path, pos));
}

BinaryStreamPtr BinaryStream::OpenRead(const std::string &path, OpenError *err) {
    return Open(path, O_RDONLY, false, err);
}

BinaryStreamPtr BinaryStream::OpenReadWrite(const std::string &path, OpenError *err) {
    // The stream starts at the file's end (see Open), not at 0.
    return Open(path, O_RDWR, false, err);
}

BinaryStreamPtr BinaryStream::Create(const std::string &path, OpenError *err) {
    return Open(path, O_RDWR, true, err);
}

std::string BinaryStream::Read(std::size_t n) {
    std::string out;
    // A large request is filled only as far as the file goes: the buffer is
    // not cleared beyond what is read.
    constexpr std::size_t kSmall = 64 * 1024;
    // Asking for 10 MiB at position 0 of a 1 MiB file allocates 1 MiB. With nothing left past the
    // position it still allocates 64 KiB, so bytes added since can be read.
    if (n > kSmall) {
        const std::uint64_t length = Length();
        const std::uint64_t left = length > pos_ ? length - pos_ : 0;
        out.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(n, std::max<std::uint64_t>(left, kSmall))));
    } else {
        out.resize(n);
    }
    std::size_t got = 0;
    for (;;) {
        const std::int64_t r = Read(out.data() + got, out.size() - got);
        // A failure drops what was read so far and returns an empty string; err_ tells it apart
        // from an end of file.
        if (r < 0) {
            out.clear();
            return out;
        }
        got += static_cast<std::size_t>(r);
        // A short fill means the end; a buffer filled whole stops the loop only once it holds n
        // bytes.
        if (got < out.size() || out.size() == n) break;
        // The file grew since its length was read: go on up to n.
        const std::uint64_t length = Length();
        if (length <= pos_) break;
        // The buffer grows by what the file now holds past pos_, at least 64 KiB and never past n:
        // with 1 MiB read and the file 200 KiB longer, it becomes 1 MiB plus 200 KiB.
        out.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(n, got + std::max<std::uint64_t>(length - pos_, kSmall))));
    }
    out.resize(got);
    return out;
}

std::int64_t BinaryStream::Read(char *buffer, std::size_t n) {
    err_.Ok();
    if (fd_ < 0) {
        err_.Set(kFileIOError, "the stream is closed");
        return -1;
    }
    // A position beyond the range of off_t reads as the end.
    if (pos_ > static_cast<std::uint64_t>(LLONG_MAX)) return 0;
    std::size_t got = 0;
    while (got < n) {
        const std::size_t want = std::min(n - got, kMaxChunk);
        // Reads at pos_ + got, and pos_ moves only after the loop, so a failure leaves the
        // position unchanged.
        const ssize_t r = fsys::PRead(fd_, buffer + got, want, static_cast<off_t>(pos_ + got));
        if (r < 0) {
            {
                const int e = errno;
                err_.FromErrno(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {path_}));
            }
            return -1;
        }
        got += static_cast<std::size_t>(r);
        // A plain file reads short only at its end: no need to ask again.
        if (static_cast<std::size_t>(r) < want) break;
    }
    pos_ += got;
    return static_cast<std::int64_t>(got);
}

bool BinaryStream::Write(std::string_view bytes) {
    err_.Ok();
    if (fd_ < 0) {
        err_.Set(kFileIOError, "the stream is closed");
        return false;
    }
    if (!writable_) {
        err_.Set(kFileAccessDenied, "\"" + path_ + "\" is open for reading only");
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t want = std::min(bytes.size() - done, kMaxChunk);
        // pos_ advances after each chunk, so after a failure it counts the bytes that were
        // written.
        const ssize_t r = fsys::PWrite(fd_, bytes.data() + done, want, static_cast<off_t>(pos_));
        if (r < 0) {
            {
                const int e = errno;
                err_.FromErrno(e, LocalizedMessage("File.CannotWrite", "cannot write \"%1\"", {path_}));
            }
            return false;
        }
        // A write of zero bytes is taken as an I/O error, so the loop cannot spin forever.
        if (r == 0) {
            err_.FromErrno(EIO, LocalizedMessage("File.CannotWrite", "cannot write \"%1\"", {path_}));
            return false;
        }
        done += static_cast<std::size_t>(r);
        pos_ += static_cast<std::uint64_t>(r);
    }
    return true;
}

std::uint64_t BinaryStream::Length() const {
    struct stat st {};
    // A closed stream or a failed fstat reads as length 0, the same as an empty file.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<ItemIdentity> BinaryStream::Identity() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
    return ItemIdentity{st.st_dev, st.st_ino};
}

bool BinaryStream::Close() {
    err_.Ok();
    if (fd_ < 0) return true;
    const int fd = fd_;
    // fd_ is cleared first, so a second Close returns at once and the destructor does not close
    // the same number again.
    fd_ = -1;
    // EINTR counts as closed and the close is not retried, since the descriptor may already be
    // released and its number reused.
    if (::close(fd) != 0 && errno != EINTR) {
        {
            const int e = errno;
            err_.FromErrno(e, LocalizedMessage("File.CannotClose", "cannot close \"%1\"", {path_}));
        }
        return false;
    }
    return true;
}

std::optional<std::string> ReadHeadSample(const std::string &path, std::size_t n, bool knownPlainFile,
                                          OpenError *errOut) {
    // The path is taken relative to the working directory.
    return ReadHeadSampleAt(AT_FDCWD, path.c_str(), path, n, knownPlainFile, errOut);
}

std::optional<std::string> ReadHeadSampleAt(int dirfd, const char *name, const std::string &path,
                                            std::size_t n, bool knownPlainFile, OpenError *errOut) {
    OpenError local;
    OpenError &err = errOut ? *errOut : local;
    err.Ok();
    // knownPlainFile skips only the look before opening; the opened item's type is still checked.
    if (!knownPlainFile) {
        struct statx st {};
        if (fsys::StatxAt(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st, path) != 0) {
            {
                const int e = errno;
                err.FromErrno(e, LocalizedMessage("File.CannotOpen", "cannot open \"%1\"", {path}));
            }
            return std::nullopt;
        }
        if (!CheckPlain(st.stx_mode, path, err)) return std::nullopt;
    }
    fsys::Fd fd(fsys::OpenAt(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, path));
    if (!fd) {
        if (errno == ELOOP)
            err.Set(kFileRefused, LocalizedMessage("File.IsAnAlias", "\"%1\" is an alias", {path}));
        else {
            const int e = errno;
            err.FromErrno(e, LocalizedMessage("File.CannotOpen", "cannot open \"%1\"", {path}));
        }
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        {
            const int e = errno;
            err.FromErrno(e, LocalizedMessage("File.CannotOpen", "cannot open \"%1\"", {path}));
        }
        return std::nullopt;
    }
    if (!CheckPlain(st.st_mode, path, err)) return std::nullopt;
    // The buffer is n bytes from the start and is trimmed to what was read.
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = fsys::PRead(fd.get(), out.data() + got, n - got, static_cast<off_t>(got));
        if (r < 0) {
            {
                const int e = errno;
                err.FromErrno(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {path}));
            }
            return std::nullopt;
        }
        // A zero return ends the read early, as when the file shrank after fstat.
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
        // Reaching the size seen at open is the end: no need to ask again.
        if (got >= static_cast<std::uint64_t>(st.st_size)) break;
    }
    // With n = 4096 on a 100-byte file, the first pread returns 100, which reaches the size, so
    // the result is those 100 bytes. An empty file gives an empty string, not nullopt.
    out.resize(got);
    return out;
}

} // namespace vt

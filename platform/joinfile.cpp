/*
 * Thin wrappers that route the join's file calls through the fsys fault seam, plus a few helpers
 * built on them. NameOf finds a folder entry by device and inode, CompareBytes compares two byte
 * ranges block by block, ReadSmall and ReplaceContents read and rewrite a small record, and
 * LockJoinsInto takes a lock per output in a private lock folder. The four Open calls all pass
 * O_NOFOLLOW and O_NONBLOCK, so a link in the last path component is refused and a FIFO or device
 * does not hold up the open.
 */
#include "platform/joinfile.h"

#include "platform/folderitem_copier.h"
#include "platform/folderitem_names.h"
#include "platform/folderitem_staged.h"
#include "platform/md5.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace vt::joinfile {

fsys::Fd OpenFolder(const std::string &path) {
    // O_DIRECTORY makes the open fail on anything that is not a folder, and O_NOFOLLOW fails it
    // when the last component of the path is a link.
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

// Reads every entry name of the folder, then lstats each name until one is a plain file on the
// same device with the same inode. A link to that file does not match, because lstat looks at the
// link itself. The result is nothing when the names cannot be read or no entry matches, and the
// cost is one lstat per entry.
std::optional<std::string> NameOf(int dfd, dev_t dev, ino_t ino) {
    std::vector<std::pair<std::string, unsigned char>> names;
    if (!fileimpl::ReadNames(dfd, names)) return std::nullopt;
    for (const auto &entry : names) {
        struct stat st {};
        if (LookAt(dfd, entry.first.c_str(), st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev &&
            st.st_ino == ino)
            return entry.first;
    }
    return std::nullopt;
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

// Writes from offset 0 and then truncates to the text's length, so a shorter record keeps no tail
// of an older, longer one: 10 bytes written over 25 leave exactly 10. A short write returns false
// before any truncation.
bool ReplaceContents(int fd, std::string_view text) {
    if (fsys::PWrite(fd, text.data(), text.size(), 0, fsfault::Op::Record) !=
        static_cast<ssize_t>(text.size()))
        return false;
    return fsys::Ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

std::optional<std::string> ReadSmall(int fd, std::size_t most) {
    struct stat st {};
    // The limit is exclusive: with most = 4096, a file of exactly 4096 bytes gives nothing. A read
    // that returns fewer bytes than fstat reported, as when the file shrank in between, also gives
    // nothing.
    if (fsys::Fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) >= most)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    if (fsys::PRead(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return std::nullopt;
    return text;
}

// Uses the same folder as source and target, and maps every result of Give other than Done to -1.
int NameAfresh(int dfd, const char *from, const char *to) {
    return newname::Give(dfd, from, dfd, to) == newname::Result::Done ? 0 : -1;
}

// Reads in blocks of 256 KiB, and each step asks for the smaller of a block and what is left, so a
// count of 600 KiB asks for 256, 256 and then 88 KiB. A count of 0 returns Same without reading
// anything.
Compared CompareBytes(int a, std::uint64_t atA, int b, std::uint64_t atB, std::uint64_t count) {
    constexpr std::size_t kBlock = 256 * 1024;
    std::unique_ptr<char[]> x(new char[kBlock]), y(new char[kBlock]);
    for (std::uint64_t at = 0; at < count;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, count - at));
        const ssize_t rx = ReadAt(a, x.get(), want, atA + at);
        if (rx < 0) return Compared::Failed;
        const ssize_t ry = ReadAt(b, y.get(), want, atB + at);
        if (ry < 0) return Compared::Failed;
        // When either file ends early, its read returns 0 or fewer bytes than the other and the
        // result is Differ. The test for rx == 0 also stops the loop when both files end early,
        // since `at` would otherwise never advance.
        if (rx == 0 || rx != ry || std::memcmp(x.get(), y.get(), static_cast<std::size_t>(rx)) != 0)
            return Compared::Differ;
        // Advances by what was actually read, which can be less than was asked. Both sides read
        // the same amount here because rx == ry.
        at += static_cast<std::uint64_t>(rx);
    }
    return Compared::Same;
}

std::string PathOfOpenFolder(int dfd) {
    const std::string link = "/proc/self/fd/" + std::to_string(dfd);
    std::string path(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
    // Empty when readlink fails, when it fills the whole 4096-byte buffer (so the path may be cut
    // short), or when the link text is not an absolute path.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size() || path[0] != '/') return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

namespace {

// The folder of the locks, made private to this user where it is missing;
// "" when none can be had. (A folder of the system's own, never a user's
// item: plain calls.)
std::string LockFolder() {
    // XDG_RUNTIME_DIR is used only when it holds an absolute path. Otherwise the folder goes under
    // /tmp with the effective user id in its name, one folder per user.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && runtime[0] == '/' ? std::string(runtime) + "/vandry-tools"
                                                    : "/tmp/vandry-tools-" + std::to_string(::geteuid());
    for (const std::string &folder : {base, base + "/joins"}) {
        // A folder that already exists (EEXIST) is accepted only if lstat then shows a real
        // folder, not a link, owned by this user. The 0700 mode applies only when mkdir creates
        // the folder.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
    }
    return base + "/joins";
}

} // namespace

fsys::Fd LockJoinsInto(const std::string &key) {
    const std::string folder = LockFolder();
    if (folder.empty()) {
        // A failed ownership or kind check can leave errno at 0 or at EEXIST from mkdir. Both are
        // replaced by EACCES so the caller gets a meaningful reason.
        if (errno == 0 || errno == EEXIST) errno = EACCES;
        return fsys::Fd();
    }
    // The hex MD5 of the key gives a fixed-length plain file name whatever the key's length or
    // characters, and the same key always names the same lock file.
    const std::string path = folder + "/" + EncodeHex(MD5(key)) + ".lock";
    fsys::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fd;
    // With LOCK_NB, a lock another process holds fails at once instead of waiting. errno is saved
    // before the descriptor is dropped, because the close may change it, and EINTR is reported as
    // EWOULDBLOCK.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        fd = fsys::Fd();
        errno = e == EINTR ? EWOULDBLOCK : e;
    }
    return fd;
}

} // namespace vt::joinfile

#include "platform/joinfile.h"

#include "platform/folderitem_names.h"

#include <fcntl.h>

#include <utility>
#include <vector>

namespace vt::joinfile {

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

} // namespace vt::joinfile

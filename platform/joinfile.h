#pragma once
// The plain file calls of the join's appending and of taking a killed
// append back: opening, looking, reading, cutting back and the small undo
// record. Every call goes through the fault seam (platform/fssys.h), which
// hands over the owned descriptor (Fd).
#include "platform/fssys.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace vt::joinfile {

// Opens the folder at `path`.
fsys::Fd OpenFolder(const std::string &path);
// Opens the plain file `name` of the folder `dfd` (AT_FDCWD: a path) to
// read; a link, FIFO or device is not followed or waited on.
fsys::Fd OpenToRead(int dfd, const char *name);
// Opens the existing file `name` of the folder `dfd` to append to it: every
// write lands at its end (O_APPEND), never where another program's bytes
// may be. Also readable.
fsys::Fd OpenToAppend(int dfd, const char *name);
// Opens `name` of the folder `dfd` to read and cut it (the take-back of a
// killed append).
fsys::Fd OpenToUpdate(int dfd, const char *name);
// The attributes of the entry `name` of `dfd` (AT_FDCWD: a path), a link
// itself; of an open file.
int LookAt(int dfd, const char *name, struct stat &st);
int FactsOf(int fd, struct stat &st);
// All statx tells of the entry `name` of `dfd` (AT_FDCWD: a path), a link
// itself (STATX_BASIC_STATS).
int LookAtFully(int dfd, const char *name, struct statx &st);
// The name in the folder `dfd` of the plain file with this device and
// inode number, or nothing.
std::optional<std::string> NameOf(int dfd, dev_t dev, ino_t ino);
// The length of the open file, or nothing with errno set.
std::optional<std::uint64_t> LengthOf(int fd);
// Cuts the open file back to `length` bytes.
int CutBackTo(int fd, std::uint64_t length);
// Reads up to `n` bytes at `at`.
ssize_t ReadAt(int fd, void *buf, std::size_t n, std::uint64_t at);
// Makes the contents of the open file `text` (a small record), false when
// not all of it went in.
bool ReplaceContents(int fd, std::string_view text);
// The contents of a small open file (at most `most` bytes), or nothing.
std::optional<std::string> ReadSmall(int fd, std::size_t most);
// Gives the hidden file `from` of the folder `dfd` the fresh name `to`,
// never replacing anything there, by the roads of platform/newname.h. 0, or
// -1 with errno set (EEXIST: the name is taken).
int NameAfresh(int dfd, const char *from, const char *to);
// Whether the `count` bytes of `a` at `atA` are those of `b` at `atB` (a
// file that ends before is not the same); Failed, with errno set, when a
// read failed before a difference was found.
enum class Compared { Same, Differ, Failed };
Compared CompareBytes(int a, std::uint64_t atA, int b, std::uint64_t atB, std::uint64_t count);
inline bool SameBytes(int a, std::uint64_t atA, int b, std::uint64_t atB, std::uint64_t count) {
    return CompareBytes(a, atA, b, atB, count) == Compared::Same;
}
// The path of the folder open at `dfd`, as the kernel resolved it (links
// followed), or "".
std::string PathOfOpenFolder(int dfd);
// A lock of this program's joins on one output, across all its processes
// and whatever disk the output is on (many do not lock their files across
// processes): an empty file in a local folder of this user's own
// ($XDG_RUNTIME_DIR/vandry-tools/joins, else /tmp/vandry-tools-<uid>/joins),
// named by a digest of `key`, held with flock until closed. An empty Fd when
// another holds it (errno EWOULDBLOCK) or it cannot be made (errno says why).
fsys::Fd LockJoinsInto(const std::string &key);
// Flushes an open file to the disk.
inline int Flush(int fd) { return fsys::Fsync(fd); }
// Closes the file and tells whether the system reported an error.
inline int Close(fsys::Fd fd) { return fsys::CloseReporting(fd.release()); }

} // namespace vt::joinfile

#pragma once
// New files that appear complete or not at all, and the one loop that copies
// bytes between two open files. The copier (a copy or the copy half of a
// move, files and folder trees) and the join's new output are built with it;
// the join's appending uses its plain file calls. Every call goes through
// the fault seam (platform/fssys.h).
//
// A new file is staged: built where no one sees it, an unnamed file in its
// destination folder (O_TMPFILE) where the file system can, otherwise under
// a hidden name of its maker's own, held locked (flock) by the process
// building it (a later sweep leaves a locked one alone). It takes its name
// only when it is complete, and never replaces anything there: an unnamed
// file is linked in, a hidden one renamed with RENAME_NOREPLACE, or where the
// file system cannot rename that way linked in under its name, its hidden
// name removed afterwards.
//
// The flush rule: a staged file is flushed (Flush) before it takes its name,
// and its folder after (FlushFolder), exactly when its maker removes the
// original next (the copy half of a move); a plain copy or a joined file
// keeps its originals in place and is not held to the disk's flush time.
//
// The fallback rule: CannotThisWay says, for each call that has another way,
// which errors mean "this file system (or kernel) cannot do it so"; every
// other error is the call's own failure and is told.
#include "platform/folderitem_copier.h"
#include "platform/fserror.h"
#include "platform/fssys.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace vt::staged {

// The calls that have another way where a file system cannot.
enum class Way {
    Unnamed,         // an unnamed file (O_TMPFILE): else a hidden temporary
    NoReplaceRename, // renameat2 RENAME_NOREPLACE: else a link (or, for a
                     // folder, a plain rename once its name is seen free)
    LinkOpenFile,    // linkat AT_EMPTY_PATH of an open file: else through
                     // its /proc/self/fd entry
    KernelCopy,      // copy_file_range between two files: else read and write
};
// Whether the error `e` of a call made `way` means the file system (or the
// kernel) cannot make it so: the caller then takes the other way.
bool CannotThisWay(Way way, int e);

// Errors of a copy that only its output can cause (a full disk, a quota, a
// file too big, a read-only or refusing destination).
bool OutputErrno(int e);

// A new plain file being staged (see above). Closing it (destruction) never
// removes anything: Discard does.
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // Makes the file in the folder `dfd`, to be named `name` (the fault seam
    // sees that name): unnamed where the file system can, else under a fresh
    // name from `hiddenName` (another is taken while one is there, at most
    // `tries` names), locked. `mode` as for open(2); `access` O_WRONLY or
    // O_RDWR. False with errno set when neither way works.
    bool Create(int dfd, const char *name, mode_t mode, int access,
                const std::function<std::string()> &hiddenName, int tries);

    int fd() const { return fd_.get(); }
    explicit operator bool() const { return static_cast<bool>(fd_); }
    // The hidden name while the file has one it has not published.
    const std::string &hiddenName() const { return hidden_; }

    // Flushes the file to the disk (the flush rule above).
    int Flush() { return fsys::Fsync(fd_.get()); }

    // Gives the file the name `name` in the folder `dfd` (the one it was
    // made in), never replacing anything. False with errno set (EEXIST: the
    // name is taken). The file stays open.
    bool Publish(int dfd, const char *name);

    // Takes the file's hidden name away while it still names this file (a
    // failed or stopped build), and closes it.
    void Discard(int dfd);

    // Hands the open file over, the file forgetting its hidden name.
    fsys::Fd Release() {
        hidden_.clear();
        return std::move(fd_);
    }

private:
    fsys::Fd fd_;
    std::string hidden_;
};

// Flushes the folder open at `dfd` once a staged item stands in it.
inline int FlushFolder(int dfd) { return fsys::Fsync(dfd); }

// Makes a new empty plain file in the folder `dfd` under a fresh name from
// `hiddenName`, exclusively (another name is taken while one is there, at
// most `tries` names), and locks it for this process. `name` receives the
// name. An empty Fd with errno set when it cannot.
fsys::Fd CreateHidden(int dfd, mode_t mode, int access, const std::function<std::string()> &hiddenName,
                      int tries, std::string &name);

// ---- The one copy loop -------------------------------------------------------------

// Copies bytes between two open files: a clone where the file system shares
// blocks (a whole new file), else the kernel's copy (copy_file_range), else
// reading and writing, one step at a time. A failure tells its side: a
// kernel step that fails other than by refusing these files, or copies
// nothing, is read and written instead, which tells which file failed (and
// an input that ended early).
class ByteCopier {
public:
    enum class Side { None, Input, Output };
    struct Result {
        std::uint64_t copied = 0; // bytes that reached the output, also before a failure
        Side failed = Side::None;
        int err = 0;
        bool cancelled = false; // `stopped` said so between two steps
        bool ok() const { return failed == Side::None && !cancelled; }
    };

    // `writeOp`: how the fault seam sees each write of the copy, and a kernel
    // step too when `kernelStepIsWrite`. `block`: the most bytes one read or
    // write moves.
    ByteCopier(fsfault::Op writeOp, bool kernelStepIsWrite, std::size_t block)
        : writeOp_(writeOp), kernelStepIsWrite_(kernelStepIsWrite), block_(block) {}

    // A new pair of files: the kernel's copy is tried again unless it was
    // refused for good (no such call, or not between these file systems).
    // An output open with O_APPEND passes false: the kernel's copy does not
    // write at the end that way.
    void StartFiles(bool kernel) { kernel_ = kernel && kernelHere_; }

    // When set, asked before every write of Step: false ends the step there
    // (`cancelled`), nothing more written (a copy given up while its disk did
    // not answer).
    void SetMayWrite(std::function<bool()> mayWrite) { mayWrite_ = std::move(mayWrite); }

    // Copies up to `want` bytes of `in` from `inAt` into `out` at `outAt`
    // (with O_APPEND the system writes at its end). Fewer only at the end of
    // the input (0: at its end; a kernel step that copies nothing at
    // `inputEnd`, its expected length, is that end) or after a short kernel
    // step.
    Result Step(int in, std::uint64_t inAt, int out, std::uint64_t outAt, std::uint64_t want,
                std::uint64_t inputEnd);

    // Copies the whole of `in` (expected to hold `size` bytes) into the new,
    // empty file `out`, at the same places, in steps of `block`, asking
    // `stopped` before each. A sparse file (`sparse`: fewer blocks than its
    // length needs) keeps its holes: only its data is copied, and the copy
    // is given the input's length as it is at the end. `copied` of the
    // result is the length the copy reached.
    Result CopyFile(int in, int out, std::uint64_t size, bool sparse, const std::function<bool()> &stopped);

private:
    Result Range(int in, int out, std::uint64_t from, std::uint64_t to, std::uint64_t size,
                 const std::function<bool()> &stopped);

    fsfault::Op writeOp_;
    bool kernelStepIsWrite_;
    std::size_t block_;
    bool kernel_ = true;     // tried for the files under way
    bool kernelHere_ = true; // not refused for good
    std::vector<char> buf_;
    std::function<bool()> mayWrite_;
};

// ---- Plain file calls of the join's appending --------------------------------------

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
// Flushes an open file to the disk.
inline int Flush(int fd) { return fsys::Fsync(fd); }
// Closes the file and tells whether the system reported an error.
inline int Close(fsys::Fd fd) { return fsys::CloseReporting(fd.release()); }
// Removes the entry `name` of `dfd` while it is the file open at `fd`.
void RemoveIfStill(int dfd, const char *name, int fd);

} // namespace vt::staged

namespace vt::fileimpl {

// Whether nothing stands at `name` in the folder; errno set (EEXIST when
// something does) otherwise.
bool NameFree(int dfd, const char *name);

// Where the file system refuses RENAME_NOREPLACE: a folder is renamed plainly
// once its new name is seen to be free. A plain rename of a folder can
// replace nothing but an empty folder (a file there gives ENOTDIR, a folder
// with anything in it ENOTEMPTY), so the only item that could ever be lost is
// an empty folder made by someone else between the look and the rename.
// `rename` is the plain rename itself.
template <class RenameFn> NoReplace RenameFolderPlainly(int ndfd, const char *newName, RenameFn rename) {
    if (!NameFree(ndfd, newName)) return NoReplace::Failed;
    if (rename() != 0) {
        const int e = errno;
        // Someone took the name between the look and the rename.
        errno = e == ENOTEMPTY || e == ENOTDIR ? EEXIST : e;
        return NoReplace::Failed;
    }
    return NoReplace::Done;
}

// Gives the item built under the hidden name `part` its final name in the
// same folder, never replacing (a folder tree, or a staged file): seen by
// the fault seam as the making of the final name (NoReplace, then Create), so
// a test that makes every rename fail to force a copy still gets its copy.
NoReplace PublishNoReplace(int dfd, const char *part, const char *name);

} // namespace vt::fileimpl

#pragma once
// New files that appear complete or not at all. The copier (a copy or the
// copy half of a move) and the join's new output and undo record are built
// with it. Every call goes through the fault seam (platform/fssys.h). The
// loop that copies the bytes is platform/folderitem_bytecopy.h; the join's
// other file calls are platform/joinfile.h.
//
// A new file is staged: built where no one sees it, an unnamed file in its
// destination folder (O_TMPFILE) where the file system can, otherwise under
// a hidden name of its maker's own, held locked (flock) by the process
// building it (a later sweep leaves a locked one alone). It takes its name
// only when it is complete, and never replaces anything there: an unnamed
// file is linked in, a hidden one renamed with RENAME_NOREPLACE, or where the
// file system cannot rename that way linked in under its name, its hidden
// name removed afterwards; where it has no hard links either, renamed plainly
// right after its name is seen free, as a folder is
// (fileimpl::RenameFolderPlainly).
//
// The flush rule: a staged file is flushed (Flush) before it takes its name,
// and its folder after (FlushFolder), exactly when its maker removes the
// original next (the copy half of a move); a plain copy or a joined file
// keeps its originals in place and is not held to the disk's flush time.
//
// The fallback rule: CannotThisWay says, for each call that has another way,
// which errors mean "this file system (or kernel) cannot do it so"; every
// other error is the call's own failure and is told.
#include "platform/fssys.h"

#include <functional>
#include <string>
#include <sys/stat.h>

namespace vt::staged {

// The calls that have another way where a file system cannot.
enum class Way {
    Unnamed,         // an unnamed file (O_TMPFILE): else a hidden temporary
    NoReplaceRename, // renameat2 RENAME_NOREPLACE: else a link (or, for a
                     // folder, a plain rename once its name is seen free)
    LinkOpenFile,    // linkat AT_EMPTY_PATH of an open file: else through
                     // its /proc/self/fd entry
    KernelCopy,      // copy_file_range between two files: else read and write
    Link,            // a hard link under the new name (the other way of a
                     // rename that never replaces): else, on a disk with
                     // neither (exFAT, FAT, phones, cloud folders through
                     // FUSE), a plain rename once the name is seen free
};
// Whether the error `e` of a call made `way` means the file system (or the
// kernel) cannot make it so: the caller then takes the other way.
bool CannotThisWay(Way way, int e);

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

// Removes the entry `name` of `dfd` while it is the file open at `fd`.
void RemoveIfStill(int dfd, const char *name, int fd);

} // namespace vt::staged

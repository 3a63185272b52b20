#pragma once
// Error codes and item identities shared by folder items and byte streams.
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vt {

// Codes reported by LastErrorCode(). 0 means the last call succeeded; every
// failure is 100 or more, so "code >= 100" tests for any failure.
enum FileError : int {
    kFileOk = 0,
    kFileNotFound = 101,     // the item (or its destination folder) does not exist
    kFileAccessDenied = 102, // no permission, locked item, read-only file system
    kFileExists = 103,       // the new name or destination is already taken
    kFileBadName = 104,      // empty, ".", "..", "/" or NUL in it, over 255 bytes
    kFileDiskFull = 105,     // no space or quota left
    kFileBusy = 106,         // in use
    kFileRefused = 107,      // refused for safety: "/", a mount point, a folder into
                             // itself, a special file where contents are needed
    kFileWrongKind = 108,    // a folder where a file is needed or the other way round
    kFileIOError = 109,      // any other failure of the system call
    kFileChanged = 110,      // the item at the path is no longer the expected one

    // A copy was made and stands under its name, but the destination could
    // not take all of its attributes.
    kFileAttributesLost = 111,
    // Stopped by a stop request before it was done.
    kFileCancelled = 112,
};

// Maps an errno value to one of the codes above.
int FileErrorFromErrno(int err);

// Stands for an errno value where a file can take a name by no safe way:
// the disk refuses both a rename that never replaces and a hard link (and
// a plain rename is no way for what the call must do). Outside the range of
// the system's errno values; it maps to kFileRefused.
inline constexpr int kErrNoRenameNoLink = 0x10000 + 1;

// Stands for an errno value where the disk refused a new name itself (an
// exFAT or FAT disk and ":", "?", "*" and the like, or characters it has no
// code for): the folder was there and took a plain name of this process's
// own at that moment. The disk's own errno says otherwise (ENOENT, EPERM,
// EINVAL). It maps to kFileBadName.
inline constexpr int kErrNameRefused = 0x10000 + 2;

// Stands for an errno value where a disk answered ENOENT to the making of a
// new item in a folder that is there: the folder still opens, yet takes no
// plain name of this process's own either (fusefat, once a folder's entries
// are damaged). It maps to kFileIOError: nothing is missing.
inline constexpr int kErrNoNewItem = 0x10000 + 4;

// Stands for the errno of a kFileChanged where the item at the path shows
// another number than the one listed, on a disk that gives numbers as items
// are looked up (another spelling of the name shows the same item under
// another number): whether it is the listed item cannot be told.
inline constexpr int kErrNumberedAnew = 0x10000 + 3;

// What an errno value means, in the user's language.
std::string ErrnoText(int err);

// Identifies an item independently of its name: two items are the same when
// device and inode agree.
struct ItemIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const ItemIdentity &, const ItemIdentity &) = default;
};

// The items a clean-up of hidden leftovers never removes, by identity: the
// rows of a run, the inputs of a join, the files of a comparison. Made once
// per job and shared by every folder it sweeps (a copy shares the list, it
// does not copy it); sorted only once something is looked up in it, on
// whichever thread asks first.
class KeptItems {
public:
    KeptItems() = default;
    KeptItems(std::vector<ItemIdentity> ids); // NOLINT: a list of inputs reads as one
    // Whether `id` is one of the items; safe from any number of threads.
    bool Has(const ItemIdentity &id) const;
    bool empty() const { return !items_; }

private:
    struct Sorted;
    std::shared_ptr<Sorted> items_;
};

// An item as it was seen once. Identity and kind tell it from whatever may
// stand at its path later; the birth time, where the file system records
// one, also tells it from a new item that was given a freed inode number.
struct ItemStamp {
    ItemIdentity id;
    bool folder = false;
    bool hasBirth = false;
    std::int64_t birthSec = 0;
    std::uint32_t birthNsec = 0;

    bool SameItem(const ItemStamp &o) const {
        return id == o.id && folder == o.folder &&
               (!hasBirth || !o.hasBirth || (birthSec == o.birthSec && birthNsec == o.birthNsec));
    }
};

// The last outcome of an operation: code, errno (0 when the failure did not
// come from a system call) and a readable message.
struct FileErrorState {
    int code = kFileOk;
    int sysErrno = 0;
    std::string message;

    void Ok() {
        code = kFileOk;
        sysErrno = 0;
        message.clear();
    }
    // Records a failed system call: `what` says what was tried on which item.
    void FromErrno(int err, const std::string &what);
    void Set(int fileError, const std::string &msg) {
        code = fileError;
        sysErrno = 0;
        message = msg;
    }
};

} // namespace vt

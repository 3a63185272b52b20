/*
 * Turns errno values, including the process's own codes that are no system errno, into FileError
 * codes and localized text, and keeps a shared list of item identities for lookups. FromErrno
 * combines both: the code from FileErrorFromErrno and a message of the form "what: text" built
 * with ErrnoText. KeptItems keeps its identities behind a shared pointer, so its copies share one
 * vector. That vector is sorted at most once, on the first Has call, guarded by a once_flag.
 */
#include "platform/fserror.h"

#include "platform/localized.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

namespace vt {

// Held through a shared_ptr so copies of KeptItems share both the vector and the flag; the flag
// makes the single sort happen before any search, whichever thread calls Has first.
struct KeptItems::Sorted {
    std::vector<ItemIdentity> ids;
    std::once_flag sorted;
};

namespace {
// Orders by device, then inode. Two equal pairs compare neither way, so binary_search counts them
// as the same item, as operator== does; {1,9} sorts before {2,3}.
bool Before(const ItemIdentity &a, const ItemIdentity &b) {
    return std::tie(a.dev, a.ino) < std::tie(b.dev, b.ino);
}
} // namespace

KeptItems::KeptItems(std::vector<ItemIdentity> ids) {
    // An empty list leaves items_ null, so empty() is true and Has answers false without any
    // vector.
    if (ids.empty()) return;
    items_ = std::make_shared<Sorted>();
    items_->ids = std::move(ids);
}

bool KeptItems::Has(const ItemIdentity &id) const {
    if (!items_) return false;
    // Concurrent Has calls wait inside call_once until the one sort is done; after it the vector
    // is only read, so the search takes no lock.
    std::call_once(items_->sorted, [this] { std::sort(items_->ids.begin(), items_->ids.end(), Before); });
    return std::binary_search(items_->ids.begin(), items_->ids.end(), id, Before);
}

int FileErrorFromErrno(int err) {
    switch (err) {
    case 0: return kFileOk;
    case ENOENT: return kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kFileAccessDenied;
    case EEXIST:
    case ENOTEMPTY: return kFileExists;
    case ENAMETOOLONG:
    case kErrNameRefused: return kFileBadName;
    case ENOSPC:
    case EDQUOT: return kFileDiskFull;
    case EBUSY:
    case ETXTBSY: return kFileBusy;
    case ELOOP:
    case EXDEV:
    case kErrNoRenameNoLink: return kFileRefused;
    // The folder exists yet takes no new item, so this is grouped with I/O errors rather than
    // kFileNotFound.
    case kErrNoNewItem: return kFileIOError;
    case EISDIR:
    case ENOTDIR: return kFileWrongKind;
    default: return kFileIOError;
    }
}

std::string ErrnoText(int err) {
    // The failures a user meets in practice, by name; the system's own text
    // is the English default.
    static const std::pair<int, const char *> known[] = {
        {ENOENT, "ENOENT"},
        {EACCES, "EACCES"},
        {EPERM, "EPERM"},
        {EROFS, "EROFS"},
        {EEXIST, "EEXIST"},
        {ENOTEMPTY, "ENOTEMPTY"},
        {ENAMETOOLONG, "ENAMETOOLONG"},
        {ENOSPC, "ENOSPC"},
        {EDQUOT, "EDQUOT"},
        {EBUSY, "EBUSY"},
        {ETXTBSY, "ETXTBSY"},
        {ELOOP, "ELOOP"},
        {EXDEV, "EXDEV"},
        {EISDIR, "EISDIR"},
        {ENOTDIR, "ENOTDIR"},
        {EIO, "EIO"},
        {EINVAL, "EINVAL"},
        {EMLINK, "EMLINK"},
        {EFBIG, "EFBIG"},
        {EOPNOTSUPP, "EOPNOTSUPP"},
        {ENODATA, "ENODATA"},
    };
    // The process's own codes are not system errno values, so each gets its own localized text
    // before the table is searched.
    if (err == kErrNoRenameNoLink)
        return LocalizedString("Errno.NoRenameNoLink",
                               "this disk can neither rename without replacing nor link files");
    if (err == kErrNumberedAnew)
        return LocalizedString(
            "Errno.NumberedAnew",
            "it shows another number than when it was listed, and this disk numbers its "
            "items anew as they are looked up (another spelling of its name shows it under "
            "yet another number), so whether it is the listed item cannot be told; it is "
            "left alone");
    if (err == kErrNoNewItem)
        return LocalizedString("Errno.NoNewItem",
                               "the disk makes no new item in this folder, though the folder is there");
    if (err == kErrNameRefused)
        return LocalizedString("Errno.NameRefused", "this disk does not take that name");
    // A listed value is keyed by its name, with the system text as the default: ENOENT looks up
    // "Errno.ENOENT", falling back to strerror(ENOENT).
    for (const auto &[value, name] : known)
        if (value == err) return LocalizedString(std::string("Errno.") + name, std::strerror(err));
    // An unlisted value gets the system text followed by the number in parentheses.
    return LocalizedMessage("Errno.Other", "%1 (error %2)", {std::strerror(err), std::to_string(err)});
}

void FileErrorState::FromErrno(int err, const std::string &what) {
    code = FileErrorFromErrno(err);
    // Recording err 0 still marks a failure: code becomes kFileIOError while sysErrno stays 0.
    if (code == kFileOk) code = kFileIOError;
    sysErrno = err;
    // With what = "Rename x" and ENOENT the message is "Rename x: " followed by the localized
    // ENOENT text.
    message = LocalizedMessage("File.Failure", "%1: %2", {what, ErrnoText(err)});
}

} // namespace vt

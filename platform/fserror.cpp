#include "platform/fserror.h"

#include <cerrno>
#include <cstring>

namespace vt {

int FileErrorFromErrno(int err) {
    switch (err) {
    case 0: return kFileOk;
    case ENOENT: return kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kFileAccessDenied;
    case EEXIST:
    case ENOTEMPTY: return kFileExists;
    case ENAMETOOLONG: return kFileBadName;
    case ENOSPC:
    case EDQUOT: return kFileDiskFull;
    case EBUSY:
    case ETXTBSY: return kFileBusy;
    case ELOOP:
    case EXDEV: return kFileRefused;
    case EISDIR:
    case ENOTDIR: return kFileWrongKind;
    default: return kFileIOError;
    }
}

void FileErrorState::FromErrno(int err, const std::string &what) {
    code = FileErrorFromErrno(err);
    if (code == kFileOk) code = kFileIOError;
    sysErrno = err;
    message = what;
    message.append(": ").append(std::strerror(err));
}

} // namespace vt

#pragma once
// Inside the file layer (platform/folderitem*.cpp): renames that never
// replace anything, as the copier's publishing and FolderItem::Rename use them.
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace vt::fileimpl {

// How a rename that must not replace anything ended.
enum class NoReplace { Done, Failed };

// Renames without ever replacing an item at the new name; where the file
// system refuses RENAME_NOREPLACE a file goes by link and unlink, a folder by
// a plain rename once its new name is seen to be free. errno tells why it
// failed. When a file went by a new link, `linked` (where given) gets that
// link as it was looked at right after it was made, in its folder: some
// disks (FUSE ones that number their inodes themselves) number every link anew, so the
// item is known by that from then on. Its stx_mask stays 0 when no link
// was made.
NoReplace RenameNoReplace(int odfd, const char *oldName, int ndfd, const char *newName,
                          struct ::statx *linked = nullptr);

} // namespace vt::fileimpl

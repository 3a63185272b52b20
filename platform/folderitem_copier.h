#pragma once
// Inside the file layer (platform/folderitem*.cpp): renames that never
// replace anything, as the copier's publishing, a staged file's publishing
// and FolderItem::Rename use them. They are the roads of platform/newname.h,
// named as the file layer has long called them.
#include "platform/newname.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace vt::fileimpl {

// How a rename that must not replace anything ended (newname::Result).
// Taken: it went by a link, and another item took the new name before the
// old one went (errno EEXIST); nothing was removed.
using NoReplace = newname::Result;

// Renames without ever replacing an item at the new name
// (newname::Give). When the item took its name by a link or a plain rename,
// `linked` (where given) gets it as it was looked at under its new name
// right after: some disks number every link or name anew, so the item is
// known by that from then on. Its stx_mask stays 0 otherwise.
NoReplace RenameNoReplace(int odfd, const char *oldName, int ndfd, const char *newName,
                          struct ::statx *linked = nullptr);

// Notes the state of the folder open at `dfd` after this process changed
// it (and swept it, with `sweptNow`): a copy or move into it next time does
// not read its listing again for leftovers while no one else changed it.
void NoteFolderState(int dfd, bool sweptNow);

// Whether nothing stands at `name` in the folder; errno set (EEXIST when
// something does) otherwise.
bool NameFree(int dfd, const char *name);

// Gives the item built under the hidden name `part` its final name in the
// same folder, never replacing (a folder tree, or a staged file): seen by
// the fault seam as the making of the final name (NoReplace, then Create), so
// a test that makes every rename fail to force a copy still gets its copy.
NoReplace PublishNoReplace(int dfd, const char *part, const char *name);

} // namespace vt::fileimpl

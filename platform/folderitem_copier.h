#pragma once
// Inside the file layer (platform/folderitem*.cpp): renames that never
// replace anything, as the copier's publishing and FolderItem::Rename use them.
#include <string>

namespace vt::fileimpl {

// How a rename that must not replace anything ended.
enum class NoReplace { Done, Failed };

// Renames without ever replacing an item at the new name; where the file
// system refuses RENAME_NOREPLACE a file goes by link and unlink, a folder by
// a plain rename once its new name is seen to be free. errno tells why it
// failed.
NoReplace RenameNoReplace(int odfd, const char *oldName, int ndfd, const char *newName);

} // namespace vt::fileimpl

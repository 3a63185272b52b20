#pragma once
// Inside the file layer (platform/folderitem*.cpp): renames that never
// replace anything, as the copier's publishing and FolderItem::Rename use them.
#include <string>

namespace vt::fileimpl {

// How a rename that must not replace anything ended.
enum class NoReplace { Done, Failed, FolderUnsafe };

// Renames without ever replacing an item at the new name; a folder where
// the file system cannot is refused (FolderUnsafe). errno tells why it failed.
NoReplace RenameNoReplace(int odfd, const char *oldName, int ndfd, const char *newName);
std::string FolderUnsafeMessage(const std::string &what);

} // namespace vt::fileimpl

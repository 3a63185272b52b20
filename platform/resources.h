#pragma once
// The folder that holds the program's resources (title picture, label
// catalogues). Looked up next to the executable first, then in the installed
// data folder, then in the source tree (for runs from the build tree).
#include <string>

namespace vt {

// Absolute path of the resources folder, or "" when none exists.
std::string ResourcesFolder();

// Overrides the lookup (tests); an empty path restores it.
void SetResourcesFolderForTesting(const std::string &path);

} // namespace vt

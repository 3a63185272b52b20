#pragma once
// Inside the file layer (platform/folderitem*.cpp): reaching an item's folder
// without following a link, and the folder kept reached while a
// ReachedFolderCache lives.
#include "platform/folderitem.h"
#include "platform/fssys.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vt::fileimpl {

// The last folder reached for an item's change, while a ReachedFolderCache
// lives (see folderitem.h): one per thread, the worker's on the GUI thread and
// a blocking helper's for the batch it runs. A folder that changes its path
// or goes, on any thread, makes every kept folder stale.
struct ReachedFolder {
    int users = 0;
    std::string path;
    fsys::Fd fd;
    std::uint64_t switches = 0;
    std::uint64_t generation = 0;
};
ReachedFolder &Reached();

using WhatFn = std::function<std::string()>;

// Makes every kept folder stale (a folder changed its path or went).
void ForgetReachedFolder();
// Whether this thread may keep a folder reached.
bool MayKeepReachedFolder();

// Opens the folder at a normalised absolute path one name at a time from
// "/", never following a symbolic link. The folders on the way are opened
// for reaching only; the last one with `flags`. On failure returns -1 with
// the error recorded; a symbolic link on the way is refused by name.
// With `borrowed` given, the kept folder's own descriptor may be returned:
// *borrowed is then set, and the caller must not close it.
int OpenFolderNoFollow(std::string_view folder, int flags, const WhatFn &what, FileErrorState &err,
                       bool *borrowed = nullptr);

} // namespace vt::fileimpl

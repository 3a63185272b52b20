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
// an off-thread helper's for the batch it runs. A folder that changes its path
// or goes, on any thread, makes every kept folder stale.
struct ReachedFolder {
    int users = 0;
    std::string path;
    fsys::Fd fd;
    std::uint64_t switches = 0;
    std::uint64_t generation = 0;
    // The kept folder's own look (type and identity), taken once.
    struct statx st {};
    bool looked = false;
    // The folder a copy or move last put an item into, kept beside it: used
    // again while its path still leads to it (looked at for every item).
    std::string destPath;
    fsys::Fd dest;
    ItemIdentity destId;
    std::uint64_t destSwitches = 0;
    bool destChanged = false; // an item was put into it since it was kept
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

// The type and identity of the folder open at `fd`, reached by
// OpenFolderNoFollow; looked at once while it is the kept folder.
int ReachedFolderStat(int fd, struct statx &st);

// Opens the destination folder at the absolute `folder` for a copy or move
// into it (a link at its end is refused, as O_NOFOLLOW does): returns its
// descriptor, or -1 with errno set. While a ReachedFolderCache lives the
// folder stays open for the next item, and is given again once its path is
// seen to still lead to it (the look stands for the open, also for the fault
// seam); a folder replaced at that path is opened anew. `owned` gets a
// descriptor that is not kept; `fresh` tells whether the folder was opened
// now, `id` gets its identity. A kept folder an item went into is noted as
// its copier's own change when it is left (NoteFolderState).
int ReachDestination(const std::string &folder, fsys::Fd &owned, bool &fresh, ItemIdentity &id);
// Tells that an item was put into the kept destination `fd`: noted when
// the folder is left instead of after every item. False when `fd` is not
// the kept folder (the caller notes it itself).
bool NoteKeptDestinationChanged(int fd);

} // namespace vt::fileimpl

#pragma once
// The folders a walk is inside right now, outermost first. A walk enters a
// folder only when it is not already on its path (a bind mount of one of its
// ancestors would loop forever), not on a pseudo file system (/proc, /sys,
// /dev) and, below the item it was handed, not the top of another mounted
// file system: a mount point met inside is listed, not walked. Jobs run one
// at a time, so one path per kind of walk is enough.
#include "platform/folderitem.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

namespace vt {

// An item whose path is longer than the system takes cannot be read, renamed
// or moved through its path: a walk counts it as not listed instead of
// giving it a row.
inline bool PathTooLongToList(const FolderItem &item) { return item.AbsolutePath().size() >= PATH_MAX; }

class WalkPath {
public:
    bool contains(const ItemIdentity &id) const {
        return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
    }
    // The folders on the path, outermost first.
    const std::vector<ItemIdentity> &ids() const { return ids_; }

private:
    friend class EnteredFolder;
    std::vector<ItemIdentity> ids_;
};

// Whether a walk on `path` enters `folder`, looked at now; its identity when
// it does. The code of the failure when the folder cannot even be looked at
// (0 otherwise: a pseudo file system, a loop or a mount point met inside is
// left alone on purpose). Makes system calls: a walk asks this off the main
// thread.
inline std::optional<ItemIdentity> FolderToEnter(const std::vector<ItemIdentity> &path,
                                                 const FolderItem &folder, int &failure) {
    failure = 0;
    if (folder.IsOnPseudoFileSystem()) return std::nullopt;
    const std::optional<ItemIdentity> id = folder.Identity();
    if (!id) {
        failure = folder.LastErrorCode();
        return std::nullopt;
    }
    if (std::find(path.begin(), path.end(), *id) != path.end()) return std::nullopt;
    if (!path.empty() && folder.IsMountPoint()) return std::nullopt;
    return id;
}

// The folder of identity `id`, found to be one to enter (FolderToEnter), is
// on the path for the lifetime of the scope.
class EnteredFolder {
public:
    EnteredFolder(WalkPath &path, const ItemIdentity &id) : path_(path) { path_.ids_.push_back(id); }
    ~EnteredFolder() { path_.ids_.pop_back(); }
    EnteredFolder(const EnteredFolder &) = delete;
    EnteredFolder &operator=(const EnteredFolder &) = delete;

private:
    WalkPath &path_;
};

} // namespace vt

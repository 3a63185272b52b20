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

private:
    friend class EnteredFolder;
    std::vector<ItemIdentity> ids_;
};

// The folder is on the path for the lifetime of the scope, when entered().
class EnteredFolder {
public:
    EnteredFolder(WalkPath &path, const FolderItem &folder) : path_(path) {
        if (folder.IsOnPseudoFileSystem()) return;
        const std::optional<ItemIdentity> id = folder.Identity();
        if (!id || path_.contains(*id)) return;
        if (!path_.ids_.empty() && folder.IsMountPoint()) return;
        path_.ids_.push_back(*id);
        entered_ = true;
    }
    ~EnteredFolder() {
        if (entered_) path_.ids_.pop_back();
    }
    EnteredFolder(const EnteredFolder &) = delete;
    EnteredFolder &operator=(const EnteredFolder &) = delete;
    bool entered() const { return entered_; }

private:
    WalkPath &path_;
    bool entered_ = false;
};

} // namespace vt

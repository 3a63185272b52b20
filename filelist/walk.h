#pragma once
// The folder walk that fills every list of the program and counts ahead of
// it for the progress bars. A walk is handed one item: an alias is nothing;
// a file (visible or not) is one item; a folder is one item, then, when
// subfolders are asked for and the depth limit allows, every visible,
// non-alias child in the order of the folder's sorted listing, depth first.
// Links are never followed, folders already on the walk's path, pseudo file
// systems and other mounted file systems met inside are not entered (see
// walkpath.h), and a child whose path is too long to list is only counted.
//
// Nothing here touches a window: what becomes of each item is the caller's
// callback, and the caller's hooks say whether subfolders are walked, how
// deep, and when to stop. The walk yields once after every child.
#include "platform/folderitem.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace vt::walk {

struct WalkHooks {
    // Every item the walk meets that a list may take, with its kind as the
    // listing gave it; a folder comes before its contents.
    std::function<void(const FolderItemPtr &item, bool folder)> item;
    // Whether a folder's contents are walked; asked once at every folder.
    std::function<bool()> subfolders;
    // The depth limit: 0 for none, k to walk the contents of the folders
    // down to level k (the handed item is level 1). Asked at every folder;
    // none means no limit.
    std::function<int()> depthLimit;
    // When set, the depth limit is asked again at every subfolder met to
    // choose its level (the main list's walk); otherwise the value asked at
    // the folder holding it counts (the comparison and join lists' walk).
    bool limitAskedPerSubfolder = false;
    // A child that is not listed because its path is too long.
    std::function<void()> notListed;
    // A folder whose contents cannot be read (no permission, gone since it
    // was met, a read error), with the file layer's error code: it has had
    // its own item call, and nothing inside it is walked.
    std::function<void(const FolderItemPtr &folder, int errorCode)> notOpened;
    // Asked before every child; true ends the walk at every level.
    std::function<bool()> stopRequested;
};

// The folders one walk read, kept for the next walk of the same item: the
// counting walk before a listing walk keeps them, and the listing walk then
// reads and sorts no folder a second time. Each folder is handed out once.
class KeptListings {
public:
    // From now on, the folders a walk of `item` reads are kept.
    void startKeeping(const FolderItem &item);
    // Folders kept for a walk of `item` are used once by a walk of it, and
    // stop being kept; any other walk drops them.
    void startUsing(const FolderItem &item);
    void clear();

    // The folder to list in place of `folder` (the kept one of that path,
    // already read), or `folder` itself, then kept when keeping.
    FolderItemPtr listingOf(const FolderItemPtr &folder);
    // Why the listing of a folder that `listingOf` gave and that lists
    // nothing could not be read (the code the reading walk met); 0 when it
    // is empty.
    int listingFailure(const FolderItem &listed);
    // Files and folders the counting walk of `item` met (folders of its
    // kept listings), so a list can make room for them at once; 0 when
    // nothing is kept for it.
    std::size_t itemsCountedFor(const FolderItem &item) const;

private:
    friend std::int32_t CountFiles(const FolderItemPtr &, const std::function<bool()> &, KeptListings *);
    enum class Mode { Off, Keep, Use };
    Mode mode_ = Mode::Off;
    std::string root_;
    std::unordered_map<std::string, FolderItemPtr> folders_;
    std::unordered_map<std::string, int> failed_; // kept folders that could not be read
    std::size_t counted_ = 0;
};

// Walks `item` at `level` (1 for a handed item), telling `hooks.item` of
// every item met and `hooks.notOpened` of every folder it cannot read. With `kept`, folders are kept or taken from there as it
// says.
void Walk(const FolderItemPtr &item, std::int32_t level, const WalkHooks &hooks,
          KeptListings *kept = nullptr);

// The number of files a walk of `item` without depth limit reaches (a
// handed file is one, a handed alias none); `subfolders` as in WalkHooks.
// Items with too long a path are not counted.
std::int32_t CountFiles(const FolderItemPtr &item, const std::function<bool()> &subfolders,
                        KeptListings *kept = nullptr);

} // namespace vt::walk

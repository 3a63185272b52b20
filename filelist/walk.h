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
//
// No system call of a walk runs on the main thread: on a worker, each
// folder's look and listing, and the looks at its children, go to a helper
// thread in batches (StartOffThread, platform/thread.h) while the
// event loop keeps its turns, so a hung disk never freezes the window. A stop
// ends the walk after the call in progress, or once that call went a second
// without an answer (kGiveUpAfter): it is given up then, and nothing is done
// with what it finds.
#include "platform/folderitem.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace vt::walk {

// What a walk found out about an item off the main thread, for a list's row:
// the item as it is now (nothing when it cannot be looked at), its creation
// date, and the first bytes of a plain file.
struct ItemLook {
    std::optional<ItemStamp> stamp;
    std::optional<std::chrono::system_clock::time_point> created;
    std::optional<std::string> head;
};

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
    // Asked before every child and while a call waits for the disk; true
    // ends the walk at every level.
    std::function<bool()> stopRequested;
    // A stop that gave up a call still waiting for the disk: the path of the
    // folder it was reading (or of the handed item), which did not answer.
    std::function<void(const std::string &path)> notAnswered;
    // When set, every item is looked at (ItemLook, with the first
    // `headBytes` bytes of a plain file) off the main thread before it is
    // handed here, in place of `item`.
    std::function<void(const FolderItemPtr &item, bool folder, const ItemLook &look)> looked;
    std::size_t headBytes = 256;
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

    // The folder of `folder`'s path that a counting walk kept, already
    // read, handed out once (and no longer kept); nothing when none is kept.
    FolderItemPtr takeKept(const FolderItem &folder);
    // Keeps the folder `listed`, read, when keeping, with the code of the
    // failure met reading it (0 for none).
    void keep(const FolderItemPtr &listed, int failure);
    // The failure kept with a folder takeKept gave (0 for none), once.
    int keptFailure(const FolderItem &listed);
    // Files and folders the counting walk of `item` met (folders of its
    // kept listings), so a list can make room for them at once; 0 when
    // nothing is kept for it.
    std::size_t itemsCountedFor(const FolderItem &item) const;

private:
    friend std::int32_t CountFiles(const FolderItemPtr &, const std::function<bool()> &, KeptListings *,
                                   const std::function<bool()> &,
                                   const std::function<void(const std::string &)> &);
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
// Items with too long a path are not counted. `stop` true ends the count
// (as WalkHooks::stopRequested), and `notAnswered` is told as there.
std::int32_t CountFiles(const FolderItemPtr &item, const std::function<bool()> &subfolders,
                        KeptListings *kept = nullptr, const std::function<bool()> &stop = {},
                        const std::function<void(const std::string &)> &notAnswered = {});

} // namespace vt::walk

#pragma once
// Drag items: the files and folders of one drop, in drop order, read through
// a cursor that starts on the first item.
//
//   do {
//       if (d.FolderItemAvailable() && d.FolderItem()) ... d.FolderItem() ...
//   } while (d.NextItem());
//
// File types: a drop target names the types it accepts (AcceptFileDrop). The
// one type the program knows is "all": any file or folder.
#include "platform/folderitem.h"

#include <string>
#include <string_view>
#include <vector>

class QMimeData;

namespace vt {

class DragItem {
public:
    DragItem() = default;
    explicit DragItem(std::vector<FolderItemPtr> items) : items_(std::move(items)) {}

    // The current item carries a file or folder.
    bool FolderItemAvailable() const { return pos_ < items_.size() && items_[pos_] != nullptr; }
    // The current item's folder item, or nullptr.
    FolderItemPtr FolderItem() const { return pos_ < items_.size() ? items_[pos_] : nullptr; }
    // Moves to the next item; False when there is none.
    bool NextItem();

    const std::vector<FolderItemPtr> &items() const { return items_; }

private:
    std::vector<FolderItemPtr> items_;
    std::size_t pos_ = 0;
};

// The local files and folders of a drag, in drop order, their paths kept
// byte-exact (percent-decoded from the URI list). Non-file URLs are skipped.
std::vector<FolderItemPtr> DroppedItems(const QMimeData &data);

// True when the drag carries at least one item of one of the accepted types.
bool DropAcceptable(const QMimeData &data, const std::vector<std::string> &acceptedTypes);

// True when `type` names a known file type that `item` belongs to.
bool FileTypeMatches(std::string_view type, const FolderItem &item);

} // namespace vt

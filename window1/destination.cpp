#include "window1/destination.h"

#include "platform/dialogs.h"

namespace vt {

DestinationChoice DestinationFolder(const std::string &path) {
    DestinationChoice choice;
    FolderItemPtr folder = FolderItem::FromPathFollowingLinks(path);
    if (!folder || !folder->Exists())
        choice.refused = DestinationRefusal::Missing;
    else if (!folder->IsFolder())
        choice.refused = DestinationRefusal::NotAFolder;
    else if (!folder->IsWriteable())
        choice.refused = DestinationRefusal::NotWritable;
    else if (!folder->Pin())
        choice.refused = DestinationRefusal::Missing;
    else
        choice.folder = std::move(folder);
    return choice;
}

DestinationChoice ChooseDestinationFolder() {
    const std::optional<std::string> chosen = SelectFolder();
    if (!chosen) return {};
    return DestinationFolder(*chosen);
}

} // namespace vt

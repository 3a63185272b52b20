#include "actions/runsafety.h"

#include "platform/folderitem.h"
#include "platform/localized.h"
#include "platform/thread.h"
#include "platform/labels.h"

namespace vt::runsafety {

namespace {

// The item called `name` in the entry's folder, when it is the planned one.
FolderItemPtr PlannedItem(const runplan::Entry &entry, const std::string &name, std::string &why, int &code) {
    const FolderItemPtr parent = FolderItem::FromPath(entry.folder);
    const FolderItemPtr item = parent ? parent->Child(name) : nullptr;
    const std::optional<ItemIdentity> id = item ? item->Identity() : std::nullopt;
    if (!id) {
        why = LocalizedMessage("Run.NotFoundIn", "\"%1\" cannot be found in \"%2\"", {name, entry.folder});
        code = kFileNotFound;
        return nullptr;
    }
    if (*id != entry.id) {
        why = LocalizedMessage("Run.NoLongerListed", "the item named \"%1\" in \"%2\" is no longer the one that was listed",
                               {name, entry.folder});
        code = kFileRefused;
        return nullptr;
    }
    return item;
}

std::string InFolder(const std::string &folder, const std::string &name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

} // namespace

int ExchangeNames(const runplan::Entry &a, const std::string &aName, const runplan::Entry &b,
                  const std::string &bName, std::string &why, const ItemStamp *aStamp, const ItemStamp *bStamp) {
    int code = kFileOk;
    const FolderItemPtr first = PlannedItem(a, aName, why, code);
    if (!first) return code;
    if (!PlannedItem(b, bName, why, code)) return code;
    if (aStamp) first->ExpectItem(*aStamp);
    if (first->ExchangeWith(bName, bStamp)) return kFileOk;
    why = first->LastErrorMessage();
    return first->LastErrorCode();
}

void ReportStranded(const runplan::Entry &entry, const std::string &tempName) {
    ReportFromJob(LeftUnderTemporaryNameMessage(InFolder(entry.folder, tempName), entry.name, entry.newName));
}

} // namespace vt::runsafety

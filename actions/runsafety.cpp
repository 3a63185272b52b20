/*
 * Checks that two names in an entry's folder still name the planned items, then swaps them, or
 * reports an item left under a temporary name. IsPlannedItem compares each item's current identity
 * with the stamp's id, or with the entry's listed id when no stamp is given. It returns the reason
 * and code of the first mismatch. ExchangeNames runs both checks before any name changes, then
 * asks FolderItem to exchange the names. It returns either kFileOk or that item's last error code
 * and message.
 */
#include "actions/runsafety.h"

#include "platform/folderitem.h"
#include "platform/labels.h"
#include "platform/localized.h"
#include "platform/thread.h"

namespace vt::runsafety {

namespace {

std::string InFolder(const std::string &folder, const std::string &name) {
    return FolderItem::PathInFolder(folder, name);
}

// Whether the item called `name` in the entry's folder is the planned one
// (as `stamp` knows it now, where given); the reason and code when it is not.
bool IsPlannedItem(const runplan::Entry &entry, const ItemStamp *stamp, const std::string &name,
                   std::string &why, int &code) {
    const std::optional<ItemIdentity> id = FolderItem::IdentityInFolder(entry.folder, name);
    // No identity at all is reported as not found, kFileNotFound, whatever kept the lookup from
    // answering.
    if (!id) {
        why = LocalizedMessage("Run.NotFoundIn", "\"%1\" cannot be found in \"%2\"", {name, entry.folder});
        code = kFileNotFound;
        return false;
    }
    if (*id != (stamp ? stamp->id : entry.id)) {
        why = LocalizedMessage("Run.NoLongerListed",
                               "the item named \"%1\" in \"%2\" is no longer the one that was listed",
                               {name, entry.folder});
        code = kFileRefused;
        return false;
    }
    return true;
}

} // namespace

int ExchangeNames(const runplan::Entry &a, const std::string &aName, const runplan::Entry &b,
                  const std::string &bName, std::string &why, const ItemStamp *aStamp,
                  const ItemStamp *bStamp) {
    int code = kFileOk;
    // The || stops at the first failure, so `b` is not checked when `a` fails, and `why` and
    // `code` hold only that first reason.
    if (!IsPlannedItem(a, aStamp, aName, why, code) || !IsPlannedItem(b, bStamp, bName, why, code))
        return code;
    FolderItem first(InFolder(a.folder, aName));
    // The first item is held to its stamp as well, so the exchange acts on the item as the move
    // left it, not only on its name.
    if (aStamp) first.ExpectItem(*aStamp);
    if (first.ExchangeWith(bName, bStamp)) return kFileOk;
    // The reason and code come from the item's own last error, not from the checks above.
    why = first.LastErrorMessage();
    return first.LastErrorCode();
}

void ReportStranded(const runplan::Entry &entry, const std::string &tempName) {
    ReportFromJob(LeftUnderTemporaryNameMessage(InFolder(entry.folder, tempName), entry.name, entry.newName));
}

} // namespace vt::runsafety

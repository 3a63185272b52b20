#include "actions/runfilestep.h"

#include "platform/fserror.h"
#include "platform/localized.h"
#include "platform/thread.h"

#include <utility>

namespace vt::rundriver {

std::string NotFoundReason() {
    return LocalizedMessage("Run.NotFound",
                            "not found: it was moved, renamed or deleted since it was listed");
}

// Why the last change of an item failed, the listed item not being there
// told in the run's own words.
std::string ReasonOf(const FolderItem &item) {
    switch (item.LastErrorCode()) {
    case kFileNotFound: return NotFoundReason();
    case kFileChanged:
        // Its disk numbers items anew: what is known, not another item.
        if (item.LastErrno() == kErrNumberedAnew) return ErrnoText(kErrNumberedAnew);
        return LocalizedMessage(
            "Run.Changed",
            "changed since it was listed: another item stands at its path now; it is left alone");
    default: return item.LastErrorMessage();
    }
}

namespace {

bool SameFolder(const FolderItem &a, const FolderItem &b) {
    if (a.AbsolutePath() == b.AbsolutePath()) return true;
    const auto ia = a.Identity();
    const auto ib = b.Identity();
    return ia && ib && *ia == *ib;
}

} // namespace

// Why a row given its new name by a file action was not carried: the run
// was cancelled first. `now` is where its item is.
std::string RenamedNotCarried(int action, const std::string &now) {
    if (action == kCopyAction)
        return LocalizedMessage("Run.RenamedNotCopied",
                                "renamed to \"%1\" but not copied: the run was cancelled", {now});
    if (action == kDeleteAction)
        return LocalizedMessage("Run.RenamedNotDeleted",
                                "renamed to \"%1\" but not deleted: the run was cancelled", {now});
    return LocalizedMessage("Run.RenamedNotMoved", "renamed to \"%1\" but not moved: the run was cancelled",
                            {now});
}

// Why the row in progress when a Cancel gave its helper up is not done, and
// what its call, which may still return, may yet do: `dest` is where the
// copy or move would have put it (empty: the root folder of its volume).
std::string DiskDidNotAnswer(int action, bool folder, const std::string &dest) {
    if (action == kDeleteAction)
        return folder ? LocalizedMessage("Run.MayStillDeleteFolder",
                                         "not done: the disk did not answer, and the run was cancelled; it "
                                         "or an item inside it may still be deleted when its disk answers")
                      : LocalizedMessage("Run.MayStillDelete",
                                         "not done: the disk did not answer, and the run was cancelled; it "
                                         "may still be deleted when its disk answers");
    if (action == kCopyAction)
        return LocalizedMessage("Run.MayStillCopy",
                                "not done: the disk did not answer, and the run was cancelled; a complete "
                                "copy may still appear at \"%1\" when its disk answers",
                                {dest});
    if (dest.empty())
        return LocalizedMessage("Run.MayStillMoveToRoot",
                                "not done: the disk did not answer, and the run was cancelled; when its disk "
                                "answers, a complete copy may still appear in the root folder of its volume, "
                                "and the original may still be removed");
    return LocalizedMessage("Run.MayStillMove",
                            "not done: the disk did not answer, and the run was cancelled; when its disk "
                            "answers, a complete copy may still appear at \"%1\", and the original may still "
                            "be removed",
                            {dest});
}

std::string RenameMayStillHappen(const std::string &newName, const std::string &now) {
    return LocalizedMessage("Run.MayStillRename",
                            "not done: the disk did not answer, and the run was cancelled; it may still be "
                            "renamed to \"%1\" when its disk answers; it is at \"%2\" now",
                            {newName, now});
}

void Finish(FileTask &t, RowState state, std::string reason) {
    t.state = state;
    t.reason = std::move(reason);
}

namespace {

// A change stopped part-way by a stop request is not done; its reason says
// what became of the item, and first that the run renamed it, where it did.
bool FinishedCancelled(FileTask &t, const FolderItem &item, int action) {
    if (item.LastErrorCode() != kFileCancelled) return false;
    Finish(t, RowState::Cancelled,
           t.renamed ? RenamedNotCarried(action, t.path) + "; " + item.LastErrorMessage()
                     : item.LastErrorMessage());
    return true;
}

} // namespace

// Deletes the task's item for good, noting a folder that went, whole or in
// part, with what it held.
void FileStep::Delete(FileTask &t, FolderItem &item, const std::atomic<bool> *stop) {
    const bool deleted = item.Delete(true, stop);
    if (!deleted && FinishedCancelled(t, item, action)) {
        if (t.listedAsFolder) {
            const std::lock_guard<std::mutex> lock(carriedMutex);
            partlyDeleted.insert(t.path);
        }
        return;
    }
    if (deleted) {
        Finish(t, RowState::Done);
        if (t.listedAsFolder) {
            const std::lock_guard<std::mutex> lock(carriedMutex);
            carried.insert(t.path);
        }
    } else if (item.LastErrorCode() == kFileNotFound && WithinPartlyDeleted(t.path)) {
        Finish(t, RowState::Done);
    } else if (item.LastErrorCode() >= 100) {
        Finish(t, RowState::Failed, ReasonOf(item));
        // What it removed before it failed went for good.
        if (t.listedAsFolder && item.IsExpectedItem()) {
            const std::lock_guard<std::mutex> lock(carriedMutex);
            partlyDeleted.insert(t.path);
        }
    } else if (item.Exists()) {
        Finish(t, RowState::Failed, LocalizedMessage("Run.NotDeleted", "it could not be deleted"));
    } else {
        Finish(t, RowState::Done);
    }
}

// Copies the task's item into the chosen folder.
void FileStep::Copy(FileTask &t, FolderItem &item, const std::atomic<bool> *stop) {
    if (!chosenDest) {
        Finish(t, RowState::Failed, chosenDestWhy);
        return;
    }
    if (item.CopyFileTo(*chosenDest, stop, keep))
        Finish(t, RowState::Done);
    else if (item.LastErrorCode() == kFileAttributesLost)
        Finish(t, RowState::Done, item.LastErrorMessage()); // the copy stands; what it lacks is told
    else if (!FinishedCancelled(t, item, action))
        Finish(t, RowState::Failed, ReasonOf(item));
}

// Where the move of the task's item goes: nullptr, the task failed with the
// reason, when it has nowhere to go.
FolderItemPtr FileStep::MoveDestination(FileTask &t, FolderItem &item) {
    if (moveToChosen) {
        if (!chosenDest) Finish(t, RowState::Failed, chosenDestWhy);
        return chosenDest;
    }
    if (!item.IsExpectedItem()) {
        Finish(t, RowState::Failed, ReasonOf(item));
        return nullptr;
    }
    FolderItemPtr dest;
    if (moveUp) {
        // Never past the top of the item's volume onto another one.
        const FolderItemPtr parent = item.Parent();
        dest = parent && !parent->IsMountPoint() ? parent->Parent() : nullptr;
        if (!dest) {
            Finish(t, RowState::Failed,
                   LocalizedMessage("Run.NoFolderUp", "there is no folder one level up"));
            return nullptr;
        }
    } else if (moveToRoot) {
        dest = item.VolumeRoot();
        if (!dest || SameFolder(*dest, item)) {
            Finish(
                t, RowState::Failed,
                LocalizedMessage("Run.VolumeRoot", "it is the root folder of its volume; it is not moved"));
            return nullptr;
        }
    }
    if (!dest)
        Finish(t, RowState::Failed, LocalizedMessage("Run.NoDestination", "no move destination is chosen"));
    return dest;
}

// Moves the task's item into the chosen folder, one level up or to the
// volume root.
void FileStep::Move(FileTask &t, FolderItem &item, const std::atomic<bool> *stop) {
    const FolderItemPtr dest = MoveDestination(t, item);
    if (!dest) return;
    // An item already in its destination stays where it is.
    const std::string before = item.AbsolutePath();
    if (!item.MoveFileTo(*dest, stop, keep)) {
        if (!FinishedCancelled(t, item, action)) Finish(t, RowState::Failed, ReasonOf(item));
        return;
    }
    if (item.AbsolutePath() == before) {
        Finish(t, t.renamed ? RowState::Done : RowState::Unchanged);
        return;
    }
    Finish(t, RowState::Done);
    if (t.listedAsFolder) {
        const std::lock_guard<std::mutex> lock(carriedMutex);
        carried.insert(t.path);
    }
}

std::string FileStep::DestinationOf(const std::string &path) const {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string_view name = std::string_view(path).substr(slash + 1);
    if (moveUp) {
        const std::size_t upUp = slash == 0 ? std::string::npos : path.rfind('/', slash - 1);
        if (upUp == std::string::npos) return {};
        return FolderItem::PathInFolder(
            upUp == 0 ? std::string_view("/") : std::string_view(path).substr(0, upUp), name);
    }
    if (moveToRoot || !chosenDest) return {};
    return FolderItem::PathInFolder(chosenDest->AbsolutePath(), name);
}

// Moves, copies or deletes the task's item, held to the item the row listed.
void FileStep::Carry(FileTask &t, const std::atomic<bool> *stop) {
    if (action != kCopyAction && Within(carried, t.path)) { // moved or deleted with its folder
        Finish(t, RowState::Done);
        return;
    }
    const FolderItemPtr item = FolderItem::FromPath(t.path);
    if (!item) {
        Finish(t, RowState::Failed,
               LocalizedMessage("Run.BadPath", "the listed path is not a valid absolute path"));
        return;
    }
    // Every change below reaches the item's folder without following a link
    // and checks the item there before it acts.
    item->ExpectItem(t.listed);
    if (action == kDeleteAction)
        Delete(t, *item, stop);
    else if (action == kCopyAction)
        Copy(t, *item, stop);
    else
        Move(t, *item, stop);
}

void Batch::Carry() {
    const std::atomic<bool> *flag = CallStopFlag();
    const std::atomic<bool> *stop = flag ? flag : step->stop;
    const auto until = std::chrono::steady_clock::now() + budget;
    // The folders of one batch are reached once each.
    const ReachedFolderCache keep;
    for (std::size_t k = 0; k < tasks.size(); ++k) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if ((stop && stop->load()) || OffThreadCallGivenUp()) return;
            started = k + 1;
        }
        step->Carry(tasks[k], stop);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            carried = k + 1;
        }
        // A row stopped part-way ends the batch.
        if (tasks[k].state == RowState::Cancelled || std::chrono::steady_clock::now() >= until) return;
    }
}

bool Batch::TakeCarried(std::size_t k, RowState &state, std::string &reason) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (carried <= k) return false;
    // The helper is done with it: a task before `carried` is its no more.
    state = tasks[k].state;
    reason = std::move(tasks[k].reason);
    return true;
}

} // namespace vt::rundriver

#include "actions/rundriver.h"

#include "actions/flatindex.h"
#include "actions/runplan.h"
#include "actions/runsafety.h"
#include "filelist/listeditem.h"
#include "platform/labels.h"
#include "platform/localized.h"
#include "platform/progress.h"
#include "platform/text.h"
#include "platform/thread.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string_view>
#include <unistd.h>
#include <unordered_map>

namespace vt::rundriver {

namespace {

// What the run keeps of a row beside its outcome.
struct RowFacts {
    ItemStamp listed; // the item the row listed
    bool listedAsFolder = false;
    bool itemFound = false; // its path was found to lead to the item
    int renameEntry = -1;   // index into the planned renames
};

void Finish(RowResult &r, RowState state, std::string reason = {}) {
    r.state = state;
    r.reason = std::move(reason);
}

// Why the last change of an item failed, the listed item not being there
// told in the run's own words.
std::string ReasonOf(const FolderItem &item) {
    switch (item.LastErrorCode()) {
    case kFileNotFound:
        return LocalizedMessage("Run.NotFound",
                                "not found: it was moved, renamed or deleted since it was listed");
    case kFileChanged:
        return LocalizedMessage(
            "Run.Changed",
            "changed since it was listed: another item stands at its path now; it is left alone");
    default: return item.LastErrorMessage();
    }
}

// The item at `path` now, held to the item the row listed: nullptr with the
// reason when that is not what stands there.
FolderItemPtr ListedItemAt(const std::string &path, const ItemStamp &listed, std::string &why) {
    FolderItemPtr item = FolderItem::FromPath(path);
    if (!item) {
        why = LocalizedMessage("Run.BadPath", "the listed path is not a valid absolute path");
        return nullptr;
    }
    item->ExpectItem(listed);
    if (!item->IsExpectedItem()) {
        why = ReasonOf(*item);
        return nullptr;
    }
    return item;
}

bool SameFolder(const FolderItem &a, const FolderItem &b) {
    if (a.AbsolutePath() == b.AbsolutePath()) return true;
    const auto ia = a.Identity();
    const auto ib = b.Identity();
    return ia && ib && *ia == *ib;
}

// The row's path, normalised once its item was found there. Not kept with
// the row: a million copies would cost more than making the few asked for.
std::string ListedPath(const RunRows &input, int row, const RowFacts &f) {
    const std::string &cell = input.cell(row, kPathCell);
    if (!f.itemFound) return cell;
    const FolderItemPtr item = FolderItem::FromPath(cell);
    return item ? item->AbsolutePath() : cell;
}

// The closing text: the bare success text when every row went through,
// otherwise the failed rows with their reasons; after a stop, how many rows
// were done and the rows not done among them.
std::string ClosingMessage(const RunRows &input, const std::vector<RowResult> &rows,
                           const std::vector<RowFacts> &facts, bool cancelled) {
    std::vector<ReportText::FailedItem> failed;
    std::size_t done = 0, failures = 0, notDone = 0;
    const std::string notDoneReason =
        cancelled ? LocalizedMessage("Run.NotDoneCancelled", "not done: the run was cancelled")
                  : std::string();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        switch (rows[i].state) {
        case RowState::Done:
        case RowState::Unchanged: ++done; break;
        case RowState::Failed:
            ++failures;
            failed.push_back({ListedPath(input, static_cast<int>(i), facts[i]), rows[i].reason});
            break;
        case RowState::Cancelled:
            ++notDone;
            failed.push_back({ListedPath(input, static_cast<int>(i), facts[i]), notDoneReason});
            break;
        default: break;
        }
    }
    if (cancelled)
        return ReportText::FailureReport(
            LocalizedMessage("Run.Cancelled",
                             "The run was cancelled: %1 rows done, %2 failed, %3 not done (cancelled)",
                             {Str(done), Str(failures), Str(notDone)}),
            failed);
    if (failed.empty()) return "完了しました";
    return ReportText::FailureReport("処理できなかった項目があります（" + Str(failed.size()) + " 件）",
                                     failed);
}

// Rows handed to a blocking helper at a time, at most, and the least time a
// batch is given.
constexpr std::size_t kBatchRows = 1024;
constexpr std::chrono::nanoseconds kLeastBatchTime = std::chrono::milliseconds(2);

// The last step's work on one row, done on a blocking helper.
struct FileTask {
    int row = 0;
    std::string path; // where the row's item is now
    ItemStamp listed;
    bool listedAsFolder = false;
    bool renamed = false; // the run has given it its new name
    RowState state = RowState::Pending;
    std::string reason;
};

// The move, copy or delete of the rows, one row after another. Used by one
// thread at a time: the helper running a batch while the worker waits.
struct FileStep {
    int action = kNoAction;
    bool moveToChosen = false, moveUp = false, moveToRoot = false;
    FolderItemPtr chosenDest; // nullptr: chosenDestWhy says why
    std::string chosenDestWhy;
    // Folders moved or deleted with what they hold.
    std::set<std::string, std::less<>> carried;
    // Folders a delete emptied in part: what the rows inside them held and
    // cannot be found any more went with them.
    std::set<std::string, std::less<>> partlyDeleted;

    // The folder of `folders` that holds `path`, if any.
    static bool Within(const std::set<std::string, std::less<>> &folders, const std::string &path) {
        if (folders.empty()) return false;
        for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1))
            if (folders.find(std::string_view(path).substr(0, slash)) != folders.end()) return true;
        return false;
    }

    void Carry(FileTask &t);
};

void FileStep::Carry(FileTask &t) {
    auto finish = [&t](RowState state, std::string reason = {}) {
        t.state = state;
        t.reason = std::move(reason);
    };
    const RowState renamedState = t.renamed ? RowState::Done : RowState::Unchanged;
    if (action != kCopyAction && Within(carried, t.path)) { // moved or deleted with its folder
        finish(RowState::Done);
        return;
    }
    const FolderItemPtr item = FolderItem::FromPath(t.path);
    if (!item) {
        finish(RowState::Failed,
               LocalizedMessage("Run.BadPath", "the listed path is not a valid absolute path"));
        return;
    }
    // Every change below reaches the item's folder without following a link
    // and checks the item there before it acts.
    item->ExpectItem(t.listed);
    if (action == kDeleteAction) {
        const bool deleted = item->Delete(true);
        if (deleted) {
            finish(RowState::Done);
            if (t.listedAsFolder) carried.insert(t.path);
        } else if (item->LastErrorCode() == kFileNotFound && Within(partlyDeleted, t.path)) {
            finish(RowState::Done);
        } else if (item->LastErrorCode() >= 100) {
            finish(RowState::Failed, ReasonOf(*item));
            // What it removed before it failed went for good.
            if (t.listedAsFolder && item->IsExpectedItem()) partlyDeleted.insert(t.path);
        } else if (item->Exists()) {
            finish(RowState::Failed, LocalizedMessage("Run.NotDeleted", "it could not be deleted"));
        } else {
            finish(RowState::Done);
        }
        return;
    }
    if (action == kCopyAction) {
        if (!chosenDest) {
            finish(RowState::Failed, chosenDestWhy);
            return;
        }
        if (item->CopyFileTo(*chosenDest))
            finish(RowState::Done);
        else
            finish(RowState::Failed, ReasonOf(*item));
        return;
    }
    // A move: into the chosen folder, one level up or to the volume root.
    FolderItemPtr dest;
    if (moveToChosen) {
        dest = chosenDest;
        if (!dest) {
            finish(RowState::Failed, chosenDestWhy);
            return;
        }
    } else {
        if (!item->IsExpectedItem()) {
            finish(RowState::Failed, ReasonOf(*item));
            return;
        }
        if (moveUp) {
            // Never past the top of the item's volume onto another one.
            const FolderItemPtr parent = item->Parent();
            dest = parent && !parent->IsMountPoint() ? parent->Parent() : nullptr;
            if (!dest) {
                finish(RowState::Failed,
                       LocalizedMessage("Run.NoFolderUp", "there is no folder one level up"));
                return;
            }
        } else if (moveToRoot) {
            dest = item->VolumeRoot();
            if (!dest || SameFolder(*dest, *item)) {
                finish(RowState::Failed,
                       LocalizedMessage("Run.VolumeRoot",
                                        "it is the root folder of its volume; it is not moved"));
                return;
            }
        }
    }
    if (!dest) {
        finish(RowState::Failed, LocalizedMessage("Run.NoDestination", "no move destination is chosen"));
        return;
    }
    // An item already in its destination stays where it is.
    const std::string before = item->AbsolutePath();
    if (!item->MoveFileTo(*dest)) {
        finish(RowState::Failed, ReasonOf(*item));
        return;
    }
    if (item->AbsolutePath() == before) {
        finish(renamedState);
        return;
    }
    finish(RowState::Done);
    if (t.listedAsFolder) carried.insert(t.path);
}

} // namespace

RunResult Run(const RunRows &input, const RunOptions &options, const RunHooks &hooks) {
    RunResult result;
    const int n = input.count;
    if (n <= 0) return result;
    const std::function<void()> yield = hooks.yield ? hooks.yield : std::function<void()>(YieldNow);
    int shownPercent = -1;
    auto showProgress = [&](std::int64_t done, std::int64_t total) {
        const int percent = ProgressPercent(done, total);
        if (percent == shownPercent) return;
        shownPercent = percent;
        if (hooks.progress) hooks.progress(percent);
    };
    auto stopRequested = [&hooks] { return hooks.stopRequested && hooks.stopRequested(); };

    // Rows of one folder follow each other: the folder is walked to once
    // per time slice of the run, each item still checked on its own.
    const ReachedFolderCache reachedFolders;
    const int action = options.action;
    const bool moveToChosen = action == kMoveAction && options.moveMode == MoveMode::IntoChosen;
    const bool moveUp = action == kMoveAction && options.moveMode == MoveMode::OneLevelUp;
    const bool moveToRoot = action == kMoveAction && options.moveMode == MoveMode::ToVolumeRoot;
    const bool fileAction = action == kMoveAction || action == kCopyAction || action == kDeleteAction;
    // A row's new name. Under move, copy and delete an empty one asks for no
    // rename: the item keeps the name it was listed with.
    auto newNameOf = [&input, fileAction](int row) -> const std::string & {
        const std::string &preview = input.cell(row, kPreviewCell);
        return fileAction && preview.empty() ? input.cell(row, kListedNameCell) : preview;
    };

    // 1. Find every row's item and plan the renames.
    // Reserved, not filled: rows are made one by one between yields.
    std::vector<RowResult> &rows = result.rows;
    rows.reserve(static_cast<std::size_t>(n));
    std::vector<RowFacts> facts;
    facts.reserve(static_cast<std::size_t>(n));
    std::vector<runplan::Entry> entries;
    entries.reserve(static_cast<std::size_t>(n));
    std::vector<int> entryRow; // the row of each entry
    entryRow.reserve(static_cast<std::size_t>(n));
    FlatIndex seenPaths(static_cast<std::size_t>(n)); // path -> its first row

    // Rows not reached when the run is stopped are not done.
    bool cancelled = false;
    // A row of a rename action that asks for no rename has nothing left to
    // be done.
    auto cancelRest = [&rows, &facts, &cancelled, fileAction](std::size_t from) {
        cancelled = true;
        for (std::size_t k = from; k < rows.size(); ++k)
            if (rows[k].state == RowState::Pending)
                Finish(rows[k],
                       !fileAction && facts[k].renameEntry < 0 ? RowState::Unchanged : RowState::Cancelled);
    };

    bool anyItem = false;
    bool lookingStopped = false;
    for (int i = 0; i < n; ++i) {
        if (i > 0) yield();
        RowResult &r = rows.emplace_back();
        RowFacts &f = facts.emplace_back();
        if (options.selectedOnly && !input.selected(i)) {
            Finish(r, RowState::Skipped);
            continue;
        }
        if (lookingStopped || stopRequested()) {
            // Stopped before anything changed: whether the row would have
            // been renamed is told by its cells.
            lookingStopped = cancelled = true;
            Finish(r, fileAction || input.cell(i, kPreviewCell) != input.cell(i, kListedNameCell)
                          ? RowState::Cancelled
                          : RowState::Unchanged);
            continue;
        }
        const std::optional<ItemStamp> listed = DecodeItemStamp(input.cell(i, kListedItemCell));
        if (!listed) {
            Finish(r, RowState::Failed,
                   LocalizedMessage("Run.NothingListed", "the item of this row is not known"));
            continue;
        }
        f.listed = *listed;
        f.listedAsFolder = listed->folder;
        const std::string &preview = newNameOf(i);
        // A row is held to its item right before each change: the rename
        // and the move, copy or delete check that the listed item stands at
        // its path. Only a row of a rename action that asks for no rename is
        // looked at here, to tell whether its item is still there.
        const std::string &listedName = input.cell(i, kListedNameCell);
        std::string why;
        const std::string &cellPath = input.cell(i, kPathCell);
        const bool asksRename =
            preview != listedName && preview != std::string_view(cellPath).substr(cellPath.rfind('/') + 1);
        const FolderItemPtr item =
            fileAction || asksRename ? FolderItem::FromPath(cellPath) : ListedItemAt(cellPath, f.listed, why);
        if (!item) {
            Finish(r, RowState::Failed,
                   why.empty()
                       ? LocalizedMessage("Run.BadPath", "the listed path is not a valid absolute path")
                       : why);
            continue;
        }
        f.itemFound = true;
        const std::string_view path = item->AbsolutePath();
        const auto samePath = [&](int k) {
            return ListedPath(input, k, facts[static_cast<std::size_t>(k)]) == path;
        };
        if (auto [first, fresh] = seenPaths.Insert(std::hash<std::string_view>()(path), i, i, samePath);
            !fresh) {
            if (newNameOf(*first) == preview)
                Finish(r, RowState::Skipped);
            else
                Finish(r, RowState::Failed,
                       LocalizedMessage("Run.ListedTwice",
                                        "listed again in an earlier row with another new name"));
            continue;
        }
        anyItem = true;
        // Only a new name asks for a rename: the name the row was listed with
        // may differ from the name on disk, and the item keeps its name then.
        const std::size_t slash = path.rfind('/');
        const std::string_view name = path == "/" ? path : path.substr(slash + 1);
        if (preview != listedName && preview != name) {
            if (path == "/") {
                Finish(r, RowState::Failed,
                       LocalizedMessage("Run.RootRename", "the root folder cannot be renamed"));
                continue;
            }
            f.renameEntry = static_cast<int>(entries.size());
            entries.push_back({std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash)),
                               std::string(name), preview, f.listed.id});
            entryRow.push_back(i);
        }
    }

    if (lookingStopped) {
        result.message = ClosingMessage(input, rows, facts, cancelled);
        return result;
    }

    // A destination that is missing or cannot be written stops the run before
    // anything has changed.
    std::optional<ItemIdentity> chosenDestId;
    const FolderItemPtr &chosenFolder = moveToChosen ? options.moveFolder : options.copyFolder;
    if (anyItem && (moveToChosen || action == kCopyAction)) {
        if (chosenFolder) chosenDestId = chosenFolder->Identity();
        if (!chosenFolder || !chosenDestId || !chosenFolder->IsFolder() ||
            !chosenFolder->StillThePinnedItem()) {
            result.stoppedAtDestination = true;
            result.message = moveToChosen ? "移動先フォルダが存在しません" : "複製先フォルダが存在しません";
            return result;
        }
        if (!chosenFolder->IsWriteable()) {
            result.stoppedAtDestination = true;
            result.message = moveToChosen ? "書き込み出来ないため、このフォルダへは移動できません"
                                          : "書き込み出来ないため、このフォルダへの複製はできません";
            return result;
        }
    }

    seenPaths = FlatIndex(0); // not needed beyond here

    std::vector<runplan::Decision> plan = runplan::Plan(entries, FolderItem::IdentityInFolder, yield);
    int accepted = 0;
    for (const runplan::Decision &d : plan) accepted += d.accepted ? 1 : 0;

    if (stopRequested()) {
        cancelRest(0);
        result.message = ClosingMessage(input, rows, facts, cancelled);
        return result;
    }

    // 2. The renames, items inside a folder before the folder itself.
    const std::int64_t totalSteps = static_cast<std::int64_t>(accepted) + n;
    std::int64_t stepsDone = 0;
    // The listed item of an entry.
    auto stampOf = [&entries, &entryRow, &facts](const runplan::Entry &e) -> const ItemStamp & {
        const int row = entryRow[static_cast<std::size_t>(&e - entries.data())];
        return facts[static_cast<std::size_t>(row)].listed;
    };
    const std::string salt = options.salt.empty() ? Str(static_cast<long long>(::getpid())) : options.salt;
    std::vector<runplan::Result> renamed = runplan::Execute(
        entries, plan,
        [&stampOf](const runplan::Entry &entry, const std::string &from, const std::string &to,
                   std::string &why) {
            if (ValidateNewName(from)) {
                why = LocalizedMessage("Run.BadPath", "the listed path is not a valid absolute path");
                return static_cast<int>(kFileBadName);
            }
            FolderItem item(entry.folder == "/" ? "/" + from : entry.folder + "/" + from);
            item.ExpectItem(stampOf(entry));
            if (item.Rename(to)) return 0;
            why = ReasonOf(item);
            return item.LastErrorCode();
        },
        salt,
        [&] {
            // Exchanges and temporary names add steps beyond the renames:
            // the progress stops at their share, the yields go on.
            if (stepsDone < accepted) ++stepsDone;
            showProgress(stepsDone, totalSteps);
            yield();
        },
        [&stampOf](const runplan::Entry &a, const std::string &aName, const runplan::Entry &b,
                   const std::string &bName, std::string &why) {
            return runsafety::ExchangeNames(a, aName, b, bName, why, &stampOf(a), &stampOf(b));
        },
        runsafety::ReportStranded, stopRequested);
    stepsDone = accepted;

    // Where the renamed items are now, for what comes after the renames.
    runplan::PathRemap remap;
    if (fileAction || chosenDestId)
        for (std::size_t e = 0; e < entries.size(); ++e, yield())
            if (renamed[e].currentName != entries[e].name)
                remap.Add(entries[e].folder == "/" ? "/" + entries[e].name
                                                   : entries[e].folder + "/" + entries[e].name,
                          renamed[e].currentName);
    bool renamesStopped = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        yield();
        if (facts[i].renameEntry < 0) continue;
        const runplan::Result &res = renamed[static_cast<std::size_t>(facts[i].renameEntry)];
        if (res.state == runplan::Result::State::Done)
            Finish(rows[i], RowState::Done);
        else if (res.state == runplan::Result::State::NotDone)
            renamesStopped = true;
        else
            Finish(rows[i], RowState::Failed, res.reason);
    }
    if (renamesStopped) {
        // Every row not renamed is not done; none goes on to the last step.
        cancelRest(0);
        result.message = ClosingMessage(input, rows, facts, cancelled);
        return result;
    }

    // The chosen destination may itself have been renamed above (or a folder
    // renamed onto its old name): follow the folder, never its old path.
    FileStep step;
    step.action = action;
    step.moveToChosen = moveToChosen;
    step.moveUp = moveUp;
    step.moveToRoot = moveToRoot;
    if (chosenDestId) {
        step.chosenDest = FolderItem::FromPath(remap.Apply(chosenFolder->AbsolutePath()));
        const std::optional<ItemIdentity> id = step.chosenDest ? step.chosenDest->Identity() : std::nullopt;
        if (!id || *id != *chosenDestId) {
            step.chosenDestWhy = LocalizedMessage("Run.DestinationGone",
                                                  "the destination folder \"%1\" can no longer be found",
                                                  {chosenFolder->AbsolutePath()});
            step.chosenDest = nullptr;
        }
    }

    // 3. Move, copy or delete, in view order. The rows go to a blocking
    // helper in batches that end with the worker's time slice, so that a
    // disk that hangs never holds up the window and a small file costs no
    // hand-over of its own. A stop request is heard between batches.
    std::vector<FileTask> batch;
    int i = 0;
    while (i < n) {
        if (stopRequested()) {
            cancelRest(static_cast<std::size_t>(i));
            break;
        }
        batch.clear();
        // Rows passed over count too, so that the window gets its turn.
        for (int looked = 0; i < n && batch.size() < kBatchRows && looked < 4 * static_cast<int>(kBatchRows);
             ++i, ++looked) {
            RowResult &r = rows[static_cast<std::size_t>(i)];
            if (r.state == RowState::Failed || r.state == RowState::Skipped) continue;
            const RowState renamedState = r.state == RowState::Done ? RowState::Done : RowState::Unchanged;
            if (!fileAction) {
                Finish(r, renamedState);
                continue;
            }
            const RowFacts &f = facts[static_cast<std::size_t>(i)];
            FileTask &t = batch.emplace_back();
            t.row = i;
            t.path = remap.Apply(ListedPath(input, i, f));
            t.listed = f.listed;
            t.listedAsFolder = f.listedAsFolder;
            t.renamed = r.state == RowState::Done;
        }
        if (!batch.empty()) {
            // At least a little work per hand-over, however little is left
            // of the slice.
            const auto budget = std::max<std::chrono::nanoseconds>(TimeLeftInSlice(), kLeastBatchTime);
            std::size_t carried = 0;
            RunBlocking([&] {
                const auto until = std::chrono::steady_clock::now() + budget;
                // The folders of one batch are reached once each.
                const ReachedFolderCache keep;
                for (FileTask &t : batch) {
                    step.Carry(t);
                    ++carried;
                    if (std::chrono::steady_clock::now() >= until) break;
                }
            });
            // Rows the helper had no time for go into the next batch.
            if (carried < batch.size()) i = batch[carried].row;
            for (std::size_t k = 0; k < carried; ++k)
                Finish(rows[static_cast<std::size_t>(batch[k].row)], batch[k].state,
                       std::move(batch[k].reason));
        }
        if (hooks.rowStarted) hooks.rowStarted(i);
        showProgress(accepted + i, totalSteps);
        yield();
    }

    result.message = ClosingMessage(input, rows, facts, cancelled);
    ClearYielding(batch);
    ClearYielding(facts);
    ClearYielding(entries);
    ClearYielding(entryRow);
    ClearYielding(plan);
    ClearYielding(renamed);
    return result;
}

void DeleteForGood(const FolderItemPtr &item, bool recursive) {
    if (!item || !item->Exists()) return;
    if (!recursive && item->IsFolder()) {
        // Only an empty folder goes without the recursive flag.
        item->Refresh();
        if (item->Count() > 0 || item->LastErrorCode() != kFileOk) return;
    }
    RunBlocking([&item] { item->Delete(true); });
}

} // namespace vt::rundriver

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
// otherwise the failed rows with their reasons.
std::string ClosingMessage(const RunRows &input, const std::vector<RowResult> &rows,
                           const std::vector<RowFacts> &facts) {
    std::vector<ReportText::FailedItem> failed;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].state == RowState::Failed)
            failed.push_back({ListedPath(input, static_cast<int>(i), facts[i]), rows[i].reason});
    if (failed.empty()) return "完了しました";
    return ReportText::FailureReport("処理できなかった項目があります（" + Str(failed.size()) + " 件）",
                                     failed);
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
    bool anyItem = false;
    for (int i = 0; i < n; ++i) {
        if (i > 0) yield();
        RowResult &r = rows.emplace_back();
        RowFacts &f = facts.emplace_back();
        if (options.selectedOnly && !input.selected(i)) {
            Finish(r, RowState::Skipped);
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
        std::string why;
        const FolderItemPtr item = ListedItemAt(input.cell(i, kPathCell), f.listed, why);
        if (!item) {
            Finish(r, RowState::Failed, why);
            continue;
        }
        f.itemFound = true;
        const std::string_view path = item->AbsolutePath();
        const std::string &preview = newNameOf(i);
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
        if (preview != input.cell(i, kListedNameCell) && preview != name) {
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

    // Rows not reached when the run is stopped are skipped.
    auto skipRest = [&rows](std::size_t from) {
        for (std::size_t k = from; k < rows.size(); ++k)
            if (rows[k].state == RowState::Pending) Finish(rows[k], RowState::Skipped);
    };
    if (stopRequested()) {
        skipRest(0);
        result.message = ClosingMessage(input, rows, facts);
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
        runsafety::ReportStranded);
    stepsDone = accepted;

    // Where the renamed items are now, for what comes after the renames.
    runplan::PathRemap remap;
    if (fileAction || chosenDestId)
        for (std::size_t e = 0; e < entries.size(); ++e, yield())
            if (renamed[e].currentName != entries[e].name)
                remap.Add(entries[e].folder == "/" ? "/" + entries[e].name
                                                   : entries[e].folder + "/" + entries[e].name,
                          renamed[e].currentName);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        yield();
        if (facts[i].renameEntry < 0) continue;
        const runplan::Result &res = renamed[static_cast<std::size_t>(facts[i].renameEntry)];
        if (res.state == runplan::Result::State::Done)
            Finish(rows[i], RowState::Done);
        else
            Finish(rows[i], RowState::Failed, res.reason);
    }

    // The chosen destination may itself have been renamed above (or a folder
    // renamed onto its old name): follow the folder, never its old path.
    FolderItemPtr chosenDest;
    std::string chosenDestWhy;
    if (chosenDestId) {
        chosenDest = FolderItem::FromPath(remap.Apply(chosenFolder->AbsolutePath()));
        const std::optional<ItemIdentity> id = chosenDest ? chosenDest->Identity() : std::nullopt;
        if (!id || *id != *chosenDestId) {
            chosenDestWhy = LocalizedMessage("Run.DestinationGone",
                                             "the destination folder \"%1\" can no longer be found",
                                             {chosenFolder->AbsolutePath()});
            chosenDest = nullptr;
        }
    }

    // 3. Move, copy or delete, in view order.
    std::set<std::string, std::less<>> carried; // folders moved or deleted with what they hold
    auto carriedBy = [&carried](const std::string &path) -> const std::string * {
        if (carried.empty()) return nullptr;
        for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            auto it = carried.find(std::string_view(path).substr(0, slash));
            if (it != carried.end()) return &*it;
        }
        return nullptr;
    };
    for (int i = 0; i < n; ++i) {
        const auto ri = static_cast<std::size_t>(i);
        if (stopRequested()) {
            skipRest(ri);
            break;
        }
        RowResult &r = rows[ri];
        const RowFacts &f = facts[ri];
        if (hooks.rowStarted) hooks.rowStarted(i + 1);
        ++stepsDone;
        showProgress(stepsDone, totalSteps);
        yield();
        if (r.state == RowState::Failed || r.state == RowState::Skipped) continue;
        const RowState renamedState = r.state == RowState::Done ? RowState::Done : RowState::Unchanged;
        if (!fileAction) {
            Finish(r, renamedState);
            continue;
        }
        const std::string path = remap.Apply(ListedPath(input, i, f));
        if (action != kCopyAction) {
            if (carriedBy(path)) { // moved or deleted with its folder
                Finish(r, RowState::Done);
                continue;
            }
        }
        std::string why;
        const FolderItemPtr item = ListedItemAt(path, f.listed, why);
        if (!item) {
            Finish(r, RowState::Failed, why);
            continue;
        }
        if (action == kDeleteAction) {
            DeleteForGood(item, true);
            if (item->LastErrorCode() >= 100) {
                Finish(r, RowState::Failed, ReasonOf(*item));
            } else if (item->Exists()) {
                Finish(r, RowState::Failed, LocalizedMessage("Run.NotDeleted", "it could not be deleted"));
            } else {
                Finish(r, RowState::Done);
                if (f.listedAsFolder) carried.insert(path);
            }
            continue;
        }
        if (action == kCopyAction) {
            if (!chosenDest) {
                Finish(r, RowState::Failed, chosenDestWhy);
                continue;
            }
            bool ok = false;
            RunBlocking([&] { ok = item->CopyFileTo(*chosenDest); });
            if (ok)
                Finish(r, RowState::Done);
            else
                Finish(r, RowState::Failed, ReasonOf(*item));
            continue;
        }
        // A move: into the chosen folder, one level up or to the volume root.
        FolderItemPtr dest;
        if (moveToChosen) {
            dest = chosenDest;
            if (!dest) {
                Finish(r, RowState::Failed, chosenDestWhy);
                continue;
            }
        } else if (moveUp) {
            // Never past the top of the item's volume onto another one.
            const FolderItemPtr parent = item->Parent();
            dest = parent && !parent->IsMountPoint() ? parent->Parent() : nullptr;
            if (!dest) {
                Finish(r, RowState::Failed,
                       LocalizedMessage("Run.NoFolderUp", "there is no folder one level up"));
                continue;
            }
        } else if (moveToRoot) {
            dest = item->VolumeRoot();
            if (!dest || SameFolder(*dest, *item)) {
                Finish(r, RowState::Failed,
                       LocalizedMessage("Run.VolumeRoot",
                                        "it is the root folder of its volume; it is not moved"));
                continue;
            }
        }
        if (!dest) {
            Finish(r, RowState::Failed,
                   LocalizedMessage("Run.NoDestination", "no move destination is chosen"));
            continue;
        }
        const FolderItemPtr parent = item->Parent();
        if (parent && SameFolder(*parent, *dest)) {
            Finish(r, renamedState);
            continue;
        }
        bool ok = false;
        RunBlocking([&] { ok = item->MoveFileTo(*dest); });
        if (!ok) {
            Finish(r, RowState::Failed, ReasonOf(*item));
            continue;
        }
        Finish(r, RowState::Done);
        if (f.listedAsFolder) carried.insert(path);
    }

    result.message = ClosingMessage(input, rows, facts);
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

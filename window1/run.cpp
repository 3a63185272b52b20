// The run of an action on the main window: rename, move, copy and permanent
// delete, with the move and copy destinations.
//
// A run works in three steps. First every row is looked at: its item is found
// again from its path and checked to be the very item the row listed (the
// row remembers its identity, kind and birth time; the folders on its path
// are walked without following a link), and the
// renames it asks for are planned as a whole (see runplan.h), so that two
// rows never end up with one name, no other item is ever replaced, and
// chains and swaps of names work. Nothing has changed on disk when a missing
// or unwritable destination stops the run at this point. Then the planned
// renames are carried out, items inside a folder before the folder. Last,
// the rows are walked in view order for the move, copy or delete, each item
// checked again to be the one listed. A row is renamed only when its new
// name differs from the name it was listed with: a listed name that is not
// the name on disk (a converted character) never renames anything. Every row
// ends done, unchanged, skipped or failed with its reason, and the closing
// message lists what failed.
#include "actions/actionrows.h"
#include "actions/runplan.h"
#include "actions/runsafety.h"
#include "filelist/listeditem.h"
#include "platform/labels.h"
#include "platform/localized.h"
#include "platform/dialogs.h"
#include "platform/progress.h"
#include "platform/text.h"
#include "window1/window1.h"

#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unistd.h>

namespace vt {

namespace {

// Lets the user choose a destination folder; only a writable one is taken.
// A link to a folder stands for the folder it leads to, and the folder is
// pinned: a run refuses a path that has come to lead to another folder.
void ChooseDestination(FolderItemPtr &destination, Label &label, const std::string &prefix,
                       const std::string &notWritable) {
    const std::optional<std::string> chosen = SelectFolder();
    if (!chosen) return;
    FolderItemPtr folder = FolderItem::FromPathFollowingLinks(*chosen);
    if (!folder || !folder->Exists() || !folder->IsFolder() || !folder->IsWriteable() || !folder->Pin()) {
        MsgBox(notWritable);
        return;
    }
    destination = folder;
    label.SetText(prefix + folder->AbsolutePath());
}

// The outcome of one row.
enum class RowState { Pending, Done, Unchanged, Skipped, Failed };

struct RunRow {
    RowState state = RowState::Pending;
    std::string reason;
    std::string listedPath; // the row's path, normalised
    ItemStamp listed;       // the item the row listed
    bool listedAsFolder = false;
    int renameEntry = -1;   // index into the planned renames
};

void Finish(RunRow &r, RowState state, std::string reason = {}) {
    r.state = state;
    r.reason = std::move(reason);
}

// Why the last change of an item failed, the listed item not being there
// told in the run's own words.
std::string ReasonOf(const FolderItem &item) {
    switch (item.LastErrorCode()) {
    case kFileNotFound:
        return LocalizedMessage("Run.NotFound", "not found: it was moved, renamed or deleted since it was listed");
    case kFileChanged:
        return LocalizedMessage("Run.Changed",
                                "changed since it was listed: another item stands at its path now; it is left alone");
    default: return item.LastErrorMessage();
    }
}

// The item at `path` now, held to the item the row listed: nullptr with the
// reason when that is not what stands there.
FolderItemPtr ListedItemAt(const std::string &path, const RunRow &r, std::string &why) {
    FolderItemPtr item = FolderItem::FromPath(path);
    if (!item) {
        why = LocalizedMessage("Run.BadPath", "the listed path is not a valid absolute path");
        return nullptr;
    }
    item->ExpectItem(r.listed);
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

// The closing text: the bare success text when every row went through,
// otherwise the failed rows with their reasons.
std::string ClosingMessage(const std::vector<RunRow> &rows) {
    std::vector<ReportText::FailedItem> failed;
    for (const RunRow &r : rows)
        if (r.state == RowState::Failed) failed.push_back({r.listedPath, r.reason});
    if (failed.empty()) return "完了しました";
    return ReportText::FailureReport("処理できなかった項目があります（" + Str(failed.size()) + " 件）", failed);
}

} // namespace

// ---- Move and copy pages --------------------------------------------------

void Window1::PushButton8_Action(PushButton &) {
    ChooseDestination(p_MoveFolder, *StaticText29(), "移動先 :  ", "書き込み出来ないため、このフォルダへは移動できません");
}

void Window1::PushButton9_Action(PushButton &) {
    ChooseDestination(p_CopyFolder, *StaticText30(), "複製先 :  ", "書き込み出来ないため、このフォルダへの複製はできません");
}

void Window1::PopupMenu15_Open(PopupMenu &sender) {
    sender.AddRow("指定した場所に移動");
    sender.AddRow("ディレクトリ移動");
    sender.SetListIndex(0);
}

void Window1::PopupMenu15_Change(PopupMenu &sender) {
    const int row = sender.ListIndex();
    if (row != 0 && row != 1) return;
    const bool chosenPlace = row == 0;
    PushButton8()->SetVisible(chosenPlace);
    StaticText29()->SetVisible(chosenPlace);
    PopupMenu16()->SetVisible(!chosenPlace);
}

void Window1::PopupMenu16_Open(PopupMenu &sender) {
    sender.AddRow("一つ上のディレクトリに移動");
    sender.AddRow("ルートディレクトリに移動");
    sender.SetListIndex(0);
}

// ---- The run ----------------------------------------------------------------

void Window1::MP_Action(bool selectedOnly) {
    Listbox &list = *ListBox1();
    ProgressBar &bar = *ProgressBar1();
    const int n = list.ListCount();
    bar.SetVisible(true);
    bar.SetMaximum(100);
    p_TotalCount = 0;
    auto endBar = [&bar] {
        bar.SetVisible(false);
        bar.SetMaximum(0);
    };
    if (n == 0) {
        endBar();
        return;
    }
    // Rows of one folder follow each other: the folder is walked to once
    // per time slice of the run, each item still checked on its own.
    const ReachedFolderCache reachedFolders;
    const int action = ActionIndex();
    const bool moveToChosen = action == kMoveAction && PopupMenu15()->ListIndex() == 0;
    const bool moveUp = action == kMoveAction && PopupMenu15()->ListIndex() == 1 && PopupMenu16()->ListIndex() == 0;
    const bool moveToRoot = action == kMoveAction && PopupMenu15()->ListIndex() == 1 && PopupMenu16()->ListIndex() == 1;

    // 1. Find every row's item and plan the renames.
    // Reserved, not filled: rows are made one by one between yields, and
    // none moves once made (the paths seen below view their strings).
    std::vector<RunRow> rows;
    rows.reserve(static_cast<std::size_t>(n));
    std::vector<runplan::Entry> entries;
    entries.reserve(static_cast<std::size_t>(n));
    std::vector<ItemStamp> entryStamps; // the listed item of each entry
    entryStamps.reserve(static_cast<std::size_t>(n));
    std::unordered_map<std::string_view, std::string> seenPaths; // path -> new name of its first row
    bool anyItem = false;
    for (int i = 0; i < n; ++i) {
        if (i > 0) YieldNow();
        RunRow &r = rows.emplace_back();
        r.listedPath = list.Cell(i, 3);
        if (selectedOnly && !list.Selected(i)) {
            Finish(r, RowState::Skipped);
            continue;
        }
        const std::optional<ItemStamp> listed = ListedItem(list, i);
        if (!listed) {
            Finish(r, RowState::Failed, LocalizedMessage("Run.NothingListed", "the item of this row is not known"));
            continue;
        }
        r.listed = *listed;
        r.listedAsFolder = listed->folder;
        std::string why;
        const FolderItemPtr item = ListedItemAt(r.listedPath, r, why);
        if (!item) {
            Finish(r, RowState::Failed, why);
            continue;
        }
        r.listedPath = item->AbsolutePath();
        const std::string &preview = list.Cell(i, 2);
        if (auto [it, fresh] = seenPaths.emplace(r.listedPath, preview); !fresh) {
            if (it->second == preview) Finish(r, RowState::Skipped);
            else Finish(r, RowState::Failed,
                        LocalizedMessage("Run.ListedTwice", "listed again in an earlier row with another new name"));
            continue;
        }
        anyItem = true;
        // Only a new name asks for a rename: the name the row was listed with
        // may differ from the name on disk, and the item keeps its name then.
        const std::string name = item->Name();
        if (preview != list.Cell(i, kListedNameCell) && preview != name) {
            const FolderItemPtr parent = item->Parent();
            if (!parent) {
                Finish(r, RowState::Failed, LocalizedMessage("Run.RootRename", "the root folder cannot be renamed"));
                continue;
            }
            r.renameEntry = static_cast<int>(entries.size());
            entries.push_back({parent->AbsolutePath(), name, preview, r.listed.id});
            entryStamps.push_back(r.listed);
        }
    }

    // A destination that is missing or cannot be written stops the run before
    // anything has changed.
    std::optional<ItemIdentity> chosenDestId;
    if (anyItem && (moveToChosen || action == kCopyAction)) {
        const FolderItemPtr &dest = moveToChosen ? p_MoveFolder : p_CopyFolder;
        if (dest) chosenDestId = dest->Identity();
        if (!dest || !chosenDestId || !dest->IsFolder() || !dest->StillThePinnedItem()) {
            MsgBox(moveToChosen ? "移動先フォルダが存在しません" : "複製先フォルダが存在しません");
            endBar();
            return;
        }
        if (!dest->IsWriteable()) {
            MsgBox(moveToChosen ? "書き込み出来ないため、このフォルダへは移動できません"
                                : "書き込み出来ないため、このフォルダへの複製はできません");
            endBar();
            return;
        }
    }

    std::vector<runplan::Decision> plan = runplan::Plan(
        entries,
        [](const std::string &folder, const std::string &name) {
            const FolderItemPtr parent = FolderItem::FromPath(folder);
            const FolderItemPtr child = parent ? parent->Child(name) : nullptr;
            return child ? child->Identity() : std::nullopt;
        },
        YieldNow);
    int accepted = 0;
    for (const runplan::Decision &d : plan) accepted += d.accepted ? 1 : 0;

    // 2. The renames, items inside a folder before the folder itself.
    const std::int64_t totalSteps = static_cast<std::int64_t>(accepted) + n;
    std::int64_t stepsDone = 0;
    auto advance = [&] {
        ++stepsDone;
        bar.SetValue(ProgressPercent(stepsDone, totalSteps));
        YieldNow();
    };
    std::vector<runplan::Result> renamed = runplan::Execute(
        entries, plan,
        [&entries, &entryStamps](const runplan::Entry &entry, const std::string &from, const std::string &to,
                                 std::string &why) {
            const FolderItemPtr parent = FolderItem::FromPath(entry.folder);
            const FolderItemPtr item = parent ? parent->Child(from) : nullptr;
            if (!item) {
                why = LocalizedMessage("Run.BadPath", "the listed path is not a valid absolute path");
                return static_cast<int>(kFileBadName);
            }
            item->ExpectItem(entryStamps[static_cast<std::size_t>(&entry - entries.data())]);
            if (item->Rename(to)) return 0;
            why = ReasonOf(*item);
            return item->LastErrorCode();
        },
        Str(static_cast<long long>(::getpid())), [&] {
            // Exchanges and temporary names add steps beyond the renames:
            // the bar stops at their share, the yields go on.
            if (stepsDone < accepted) ++stepsDone;
            bar.SetValue(ProgressPercent(stepsDone, totalSteps));
            YieldNow();
        },
        [&entries, &entryStamps](const runplan::Entry &a, const std::string &aName, const runplan::Entry &b,
                                 const std::string &bName, std::string &why) {
            return runsafety::ExchangeNames(a, aName, b, bName, why,
                                            &entryStamps[static_cast<std::size_t>(&a - entries.data())],
                                            &entryStamps[static_cast<std::size_t>(&b - entries.data())]);
        },
        runsafety::ReportStranded);
    stepsDone = accepted;

    // Where the renamed items are now, for what comes after the renames.
    const bool fileAction = action == kMoveAction || action == kCopyAction || action == kDeleteAction;
    runplan::PathRemap remap;
    if (fileAction || chosenDestId)
        for (std::size_t e = 0; e < entries.size(); ++e, YieldNow())
            if (renamed[e].currentName != entries[e].name)
                remap.Add(entries[e].folder == "/" ? "/" + entries[e].name : entries[e].folder + "/" + entries[e].name,
                          renamed[e].currentName);
    for (RunRow &r : rows) {
        YieldNow();
        if (r.renameEntry < 0) continue;
        const runplan::Result &res = renamed[static_cast<std::size_t>(r.renameEntry)];
        if (res.state == runplan::Result::State::Done) Finish(r, RowState::Done);
        else Finish(r, RowState::Failed, res.reason);
    }

    // The chosen destination may itself have been renamed above (or a folder
    // renamed onto its old name): follow the folder, never its old path.
    FolderItemPtr chosenDest;
    std::string chosenDestWhy;
    if (chosenDestId) {
        const FolderItemPtr &dest = moveToChosen ? p_MoveFolder : p_CopyFolder;
        chosenDest = FolderItem::FromPath(remap.Apply(dest->AbsolutePath()));
        const std::optional<ItemIdentity> id = chosenDest ? chosenDest->Identity() : std::nullopt;
        if (!id || *id != *chosenDestId) {
            chosenDestWhy = LocalizedMessage("Run.DestinationGone", "the destination folder \"%1\" can no longer be found",
                                             {dest->AbsolutePath()});
            chosenDest = nullptr;
        }
    }

    // 3. Move, copy or delete, in view order.
    std::set<std::string> carried; // folders moved or deleted with what they hold
    auto carriedBy = [&carried](const std::string &path) -> const std::string * {
        if (carried.empty()) return nullptr;
        for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            auto it = carried.find(path.substr(0, slash));
            if (it != carried.end()) return &*it;
        }
        return nullptr;
    };
    for (int i = 0; i < n; ++i) {
        RunRow &r = rows[static_cast<std::size_t>(i)];
        ++p_TotalCount;
        advance();
        if (r.state == RowState::Failed || r.state == RowState::Skipped) continue;
        const RowState renamedState = r.state == RowState::Done ? RowState::Done : RowState::Unchanged;
        if (!fileAction) {
            Finish(r, renamedState);
            continue;
        }
        const std::string path = remap.Apply(r.listedPath);
        if (action != kCopyAction) {
            if (carriedBy(path)) { // moved or deleted with its folder
                Finish(r, RowState::Done);
                continue;
            }
        }
        std::string why;
        const FolderItemPtr item = ListedItemAt(path, r, why);
        if (!item) {
            Finish(r, RowState::Failed, why);
            continue;
        }
        if (action == kDeleteAction) {
            MP_Delete(item, true);
            if (item->LastErrorCode() >= 100) {
                Finish(r, RowState::Failed, ReasonOf(*item));
            } else if (item->Exists()) {
                Finish(r, RowState::Failed, LocalizedMessage("Run.NotDeleted", "it could not be deleted"));
            } else {
                Finish(r, RowState::Done);
                if (r.listedAsFolder) carried.insert(path);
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
            if (ok) Finish(r, RowState::Done);
            else Finish(r, RowState::Failed, ReasonOf(*item));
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
                Finish(r, RowState::Failed, LocalizedMessage("Run.NoFolderUp", "there is no folder one level up"));
                continue;
            }
        } else if (moveToRoot) {
            dest = item->VolumeRoot();
            if (!dest || SameFolder(*dest, *item)) {
                Finish(r, RowState::Failed,
                       LocalizedMessage("Run.VolumeRoot", "it is the root folder of its volume; it is not moved"));
                continue;
            }
        }
        if (!dest) {
            Finish(r, RowState::Failed, LocalizedMessage("Run.NoDestination", "no move destination is chosen"));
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
        if (r.listedAsFolder) carried.insert(path);
    }

    const std::string closing = ClosingMessage(rows);
    ClearYielding(rows);
    ClearYielding(entries);
    ClearYielding(entryStamps);
    ClearYielding(seenPaths);
    ClearYielding(plan);
    ClearYielding(renamed);
    MsgBox(closing);
    endBar();
}

// Deletes the item for good, never through the Trash and never following a
// link: a link goes as itself, a folder with everything in it (locked items
// are unlocked first). Other file systems met inside a folder, mount points
// and "/" are left alone. The outcome is left in the item's last error.
void Window1::MP_Delete(const FolderItemPtr &item, bool recursive) {
    if (!item || !item->Exists()) return;
    if (!recursive && item->IsFolder()) {
        // Only an empty folder goes without the recursive flag.
        item->Refresh();
        if (item->Count() > 0 || item->LastErrorCode() != kFileOk) return;
    }
    RunBlocking([&item] { item->Delete(true); });
}

} // namespace vt

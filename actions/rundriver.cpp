#include "actions/rundriver.h"

#include "actions/renamecall.h"
#include "actions/rundelete.h"
#include "actions/runfilestep.h"
#include "actions/runlooks.h"
#include "actions/runplan.h"
#include "actions/runreport.h"
#include "filelist/listeditem.h"
#include "platform/flatindex.h"
#include "platform/labels.h"
#include "platform/localized.h"
#include "platform/progress.h"
#include "platform/sweeper.h"
#include "platform/text.h"
#include "platform/thread.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unistd.h>
#include <unordered_map>

namespace vt::rundriver {

namespace {

// What the run keeps of a row beside its outcome.
struct RowFacts {
    // The item the row listed; once the run has renamed it, the item as that
    // rename left it (a rename by a new link may give it another number).
    ItemStamp listed;
    bool listedAsFolder = false;
    bool itemFound = false; // its path was found to lead to the item
    int renameEntry = -1;   // index into the planned renames
    int duplicateOf = -1;   // skipped: the earlier row listing the same item
    bool renamed = false;   // a file action's row given its new name, not yet carried
};

void Finish(RowResult &r, RowState state, std::string reason = {}) {
    r.state = state;
    r.reason = std::move(reason);
}

// The look at a row's item that a row of a rename action asking for no
// rename is held to before it is planned, made off the window's thread:
// whether the item the row listed stands at its path, and if not why.
struct RowLook {
    FolderItemPtr item;
    bool there = false;
    std::string why;
};

// The row's path, normalised once its item was found there. Not kept with
// the row: a million copies would cost more than making the few asked for.
std::string ListedPath(const RunRows &input, int row, const RowFacts &f) {
    const std::string &cell = input.cell(row, kPathCell);
    if (!f.itemFound) return cell;
    const FolderItemPtr item = FolderItem::FromPath(cell);
    return item ? item->AbsolutePath() : cell;
}

struct RunState;
// The rows not carried to look for once the run has ended (runreport.h).
std::vector<GoneLook> GoneLooks(RunState &s);

// What the steps of a run share.
struct RunState {
    RunState(const RunRows &in, const RunOptions &opts, const RunHooks &h, RunResult &res)
        : input(in), options(opts), hooks(h), result(res), n(in.count),
          yield(h.yield ? h.yield : std::function<void()>(YieldNow)), action(opts.action),
          moveToChosen(action == kMoveAction && opts.moveMode == MoveMode::IntoChosen),
          moveUp(action == kMoveAction && opts.moveMode == MoveMode::OneLevelUp),
          moveToRoot(action == kMoveAction && opts.moveMode == MoveMode::ToVolumeRoot),
          fileAction(IsFileAction(action)), chosenFolder(moveToChosen ? opts.moveFolder : opts.copyFolder),
          seenPaths(static_cast<std::size_t>(n)) {}

    const RunRows &input;
    const RunOptions &options;
    const RunHooks &hooks;
    RunResult &result;
    const int n;
    const std::function<void()> yield;
    int shownPercent = -1;
    const int action;
    const bool moveToChosen, moveUp, moveToRoot, fileAction;
    const FolderItemPtr &chosenFolder;

    // Kept beside each row's outcome; the planned renames and their rows.
    std::vector<RowFacts> facts;
    // Shared with the helpers that look at the disk for the plan and carry
    // it out, which may outlive the run when its disk hangs.
    const std::shared_ptr<std::vector<runplan::Entry>> sharedEntries =
        std::make_shared<std::vector<runplan::Entry>>();
    std::vector<runplan::Entry> &entries = *sharedEntries;
    std::vector<int> entryRow;   // the row of each entry
    FlatIndex seenPaths;         // path -> its first row
    bool anyItem = false;        // a row's item was found
    bool lookingStopped = false; // stopped while the rows were looked at
    bool cancelled = false;      // rows not reached when stopped are not done
    bool silentDisk = false;     // a call was given up: its disk went a second without an answer
    // The batches given up on their silent disk, each with its task in
    // progress then: its helper may still end it before the report is
    // written.
    std::vector<std::pair<std::shared_ptr<Batch>, std::size_t>> givenUp;
    // Likewise the renames under way when their call was given up.
    std::vector<std::size_t> renamesUnderWay;
    std::function<RenameOutcome::Now()> renamesNow;
    std::optional<ItemIdentity> chosenDestId;
    std::vector<runplan::Decision> plan;
    int accepted = 0; // renames the plan accepted
    std::int64_t totalSteps = 0, stepsDone = 0;
    std::vector<runplan::Result> renamed;
    runplan::PathRemap remap; // where the renamed items are now
    // The last step: shared with the off-thread helper that carries a batch,
    // which may outlive the run when its disk hangs.
    std::shared_ptr<FileStep> step = std::make_shared<FileStep>();
    FolderDisks rowDisks; // the disk of each row of the last step

    bool StopRequested() const {
        return (hooks.stopFlag && hooks.stopFlag->load()) || (hooks.stopRequested && hooks.stopRequested());
    }

    void ShowProgress(std::int64_t done, std::int64_t total) {
        const int percent = ProgressPercent(done, total);
        if (percent == shownPercent) return;
        shownPercent = percent;
        if (hooks.progress) hooks.progress(percent);
    }

    // A row's new name: its preview, or the name it was listed with when
    // the preview asks for none (PreviewKeepsName).
    const std::string &NewNameOf(int row) const {
        const std::string &preview = input.cell(row, kPreviewCell);
        return PreviewKeepsName(action, preview) ? input.cell(row, kListedNameCell) : preview;
    }

    // The listed item of an entry, as the run's own renames left it.
    ItemStamp &StampOf(const runplan::Entry &e) {
        const int row = entryRow[static_cast<std::size_t>(&e - entries.data())];
        return facts[static_cast<std::size_t>(row)].listed;
    }

    // Where a renamed row's item is now.
    std::string PathNow(int row) const {
        return remap.Apply(ListedPath(input, row, facts[static_cast<std::size_t>(row)]));
    }

    // Ends every row still pending: not done, the run was cancelled. A row
    // of a rename action that asks for no rename has nothing left to be
    // done; a row a file action renamed and did not carry says where its
    // item is now.
    void CancelRest() {
        std::vector<RowResult> &rows = result.rows;
        cancelled = true;
        // A row inside a folder already moved or deleted went with it.
        std::set<std::string, std::less<>> went;
        if (action != kCopyAction) {
            const std::lock_guard<std::mutex> lock(step->carriedMutex);
            went = step->carried;
        }
        for (std::size_t k = 0; k < rows.size(); ++k, yield()) {
            if (rows[k].state != RowState::Pending) continue;
            if (!went.empty() && FileStep::Within(went, PathNow(static_cast<int>(k))))
                Finish(rows[k], RowState::Done);
            else if (facts[k].renamed)
                Finish(rows[k], RowState::Cancelled, RenamedNotCarried(action, PathNow(static_cast<int>(k))));
            else
                Finish(rows[k],
                       !fileAction && facts[k].renameEntry < 0 ? RowState::Unchanged : RowState::Cancelled);
        }
    }

    // Gives the run its closing text, with what the clean-ups of its
    // destination folders removed meanwhile (hidden leftovers of processes
    // that ended: platform/sweeper.h), never left unsaid.
    void Close() {
        ReportRows report;
        report.rows = &result.rows;
        report.duplicateOf = [this](std::size_t row) { return facts[row].duplicateOf; };
        report.listedPath = [this](std::size_t row) {
            return ListedPath(input, static_cast<int>(row), facts[row]);
        };
        result.message = ClosingMessage(report, cancelled);
        // A row whose item went from under the run is told of; not looked for
        // on a disk that has gone silent, which would hold the report up.
        if (!silentDisk) result.message += GoneRowsText(report, GoneLooks(*this));
        // Files a run that ended set aside, met and not put back.
        for (const std::string &note : sweeper::NotesSince(notesMark)) result.message += "\n\n" + note;
        std::vector<std::string> swept = sweeper::RemovedSince(sweptMark);
        std::sort(swept.begin(), swept.end());
        if (swept.empty()) return;
        result.message += "\n\n" + LocalizedMessage("Run.SweptLeftovers",
                                                    "The clean-up removed what a process that ended had left "
                                                    "half-made (%1):",
                                                    {Str(swept.size())});
        for (const std::string &path : swept) result.message += "\n" + path;
    }
    const std::uint64_t sweptMark = sweeper::RemovedMark(), notesMark = sweeper::NotesMark();
};

// Finds the row's item from its path: nullptr, the row failed, when it cannot
// be found. Only a row of a rename action that asks for no rename is held
// to its item here; every other row is held to it right before each change.
FolderItemPtr FindRowItem(RunState &s, int i, RowResult &r, RowFacts &f, const RowLook *look) {
    const std::optional<ItemStamp> listed = DecodeItemStamp(s.input.cell(i, kListedItemCell));
    if (!listed) {
        Finish(r, RowState::Failed,
               LocalizedMessage("Run.NothingListed", "the item of this row is not known"));
        return nullptr;
    }
    f.listed = *listed;
    f.listedAsFolder = listed->folder;
    std::string why;
    FolderItemPtr item =
        look ? (look->there ? look->item : nullptr) : FolderItem::FromPath(s.input.cell(i, kPathCell));
    if (look && !look->there) why = look->why;
    if (!item) {
        Finish(r, RowState::Failed,
               why.empty() ? LocalizedMessage("Run.BadPath", "the listed path is not a valid absolute path")
                           : why);
        return nullptr;
    }
    f.itemFound = true;
    return item;
}

// Skips a row whose item an earlier row listed, and plans the row's rename
// when its new name asks for one.
void PlanRowRename(RunState &s, int i, RowResult &r, RowFacts &f, std::string_view path,
                   const std::string &preview, const std::string &listedName) {
    const auto samePath = [&](int k) {
        return ListedPath(s.input, k, s.facts[static_cast<std::size_t>(k)]) == path;
    };
    if (auto [first, fresh] = s.seenPaths.Insert(std::hash<std::string_view>()(path), i, i, samePath);
        !fresh) {
        if (s.NewNameOf(*first) == preview) {
            Finish(r, RowState::Skipped);
            f.duplicateOf = *first;
        } else
            Finish(
                r, RowState::Failed,
                LocalizedMessage("Run.ListedTwice", "listed again in an earlier row with another new name"));
        return;
    }
    s.anyItem = true;
    // Only a new name asks for a rename: the name the row was listed with
    // may differ from the name on disk, and the item keeps its name then.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = path == "/" ? path : path.substr(slash + 1);
    if (preview == listedName || preview == name) return;
    if (path == "/") {
        Finish(r, RowState::Failed, LocalizedMessage("Run.RootRename", "the root folder cannot be renamed"));
        return;
    }
    f.renameEntry = static_cast<int>(s.entries.size());
    s.entries.push_back({std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash)),
                         std::string(name), preview, f.listed.id});
    s.entryRow.push_back(i);
}

// Looks at one row: skipped, stopped, its item found and its rename planned.
void LookAtRow(RunState &s, int i, const RowLook *look) {
    RowResult &r = s.result.rows.emplace_back();
    RowFacts &f = s.facts.emplace_back();
    if (s.options.selectedOnly && !s.input.selected(i)) {
        Finish(r, RowState::Skipped);
        return;
    }
    if (s.lookingStopped || s.StopRequested()) {
        // Stopped before anything changed: whether the row would have been
        // renamed is told by its cells.
        s.lookingStopped = s.cancelled = true;
        Finish(r, s.fileAction || s.input.cell(i, kPreviewCell) != s.input.cell(i, kListedNameCell)
                      ? RowState::Cancelled
                      : RowState::Unchanged);
        return;
    }
    const std::string &preview = s.NewNameOf(i);
    const std::string &listedName = s.input.cell(i, kListedNameCell);
    const FolderItemPtr item = FindRowItem(s, i, r, f, look);
    if (item) PlanRowRename(s, i, r, f, item->AbsolutePath(), preview, listedName);
}

// Whether the row is held to its item before it is planned: a row of a
// rename action that asks for no rename (every other row is held to its
// item right before each change).
bool LookedAtFirst(const RunState &s, int i) {
    if (s.fileAction || (s.options.selectedOnly && !s.input.selected(i))) return false;
    const std::string &preview = s.NewNameOf(i);
    const std::string &cellPath = s.input.cell(i, kPathCell);
    return preview == s.input.cell(i, kListedNameCell) ||
           preview == std::string_view(cellPath).substr(cellPath.rfind('/') + 1);
}

// The looks of the rows from `from` to `to` that are held to their items
// first, made off the window's thread; indexed by row - from. False when a
// stop came first.
bool LookAtStretch(RunState &s, int from, int to, std::vector<std::shared_ptr<RowLook>> &looks) {
    looks.assign(static_cast<std::size_t>(to - from), nullptr);
    auto asked = std::make_shared<std::vector<std::shared_ptr<RowLook>>>();
    for (int i = from; i < to; ++i) {
        if (!LookedAtFirst(s, i)) continue;
        const std::optional<ItemStamp> listed = DecodeItemStamp(s.input.cell(i, kListedItemCell));
        if (!listed) continue; // fails without a look
        auto &look = looks[static_cast<std::size_t>(i - from)] = std::make_shared<RowLook>();
        look->item = FolderItem::FromPath(s.input.cell(i, kPathCell));
        if (!look->item) continue; // a path that is none: fails without a look
        look->item->ExpectItem(*listed);
        asked->push_back(look);
    }
    return runlooks::InBatches(
        asked->size(),
        [asked](std::size_t k) {
            RowLook &look = *(*asked)[k];
            look.there = look.item->IsExpectedItem();
            if (!look.there) look.why = ReasonOf(*look.item);
        },
        [&asked](std::size_t k) { return std::string_view((*asked)[k]->item->AbsolutePath()); },
        [&s] { return s.StopRequested(); });
}

// Rows looked at in one stretch, at most.
constexpr int kLookStretch = 2048;

// Step 1: finds every row's item and gathers the renames asked for.
void LookAtRows(RunState &s) {
    // Reserved, not filled: rows are made one by one between yields.
    const auto n = static_cast<std::size_t>(s.n);
    s.result.rows.reserve(n);
    s.facts.reserve(n);
    s.entries.reserve(n);
    s.entryRow.reserve(n);
    std::vector<std::shared_ptr<RowLook>> looks;
    for (int from = 0; from < s.n; from += kLookStretch) {
        const int to = std::min(s.n, from + kLookStretch);
        if (!s.lookingStopped && !LookAtStretch(s, from, to, looks)) s.lookingStopped = s.cancelled = true;
        for (int i = from; i < to; ++i) {
            if (i > 0) s.yield();
            LookAtRow(s, i, s.lookingStopped ? nullptr : looks[static_cast<std::size_t>(i - from)].get());
        }
    }
}

// What the run looks at of its chosen destination before it changes
// anything, off the window's thread.
struct DestinationLook {
    std::optional<ItemIdentity> id;
    bool folder = false, chosen = false, writeable = false;
};

// A destination that is missing or cannot be written stops the run before
// anything has changed: true, with the run's text, when it does. A stop
// while it is looked at stops the run too (lookingStopped).
bool DestinationStops(RunState &s) {
    if (!s.anyItem || !(s.moveToChosen || s.action == kCopyAction)) return false;
    std::optional<DestinationLook> look = DestinationLook{};
    if (s.chosenFolder) {
        // The look works on a copy: a look given up runs on alone.
        look = OffThread(
            [folder = std::make_shared<FolderItem>(*s.chosenFolder)] {
                DestinationLook d;
                d.id = folder->Identity();
                if (!d.id) return d;
                d.folder = folder->IsFolder();
                d.chosen = folder->StillThePinnedItem();
                d.writeable = d.folder && d.chosen && folder->IsWriteable();
                return d;
            },
            [&s] { return s.StopRequested(); }, Patience::AtStop, DiskOf(s.chosenFolder->AbsolutePath()));
        if (!look) {
            s.lookingStopped = s.cancelled = true;
            return false;
        }
    }
    s.chosenDestId = look->id;
    if (!s.chosenDestId || !look->folder) {
        s.result.stoppedAtDestination = true;
        s.result.message = s.moveToChosen ? "移動先フォルダが存在しません" : "複製先フォルダが存在しません";
        return true;
    }
    // A folder that is there but is not the one chosen (replaced, or given
    // another number by its disk since, as a remounted network disk does)
    // is not called missing.
    if (!look->chosen) {
        s.result.stoppedAtDestination = true;
        s.result.message = LocalizedMessage(
            "Run.DestinationNotTheChosen",
            "\"%1\" is not the folder that was chosen: it was replaced, or its disk has numbered it anew "
            "since. Nothing was done; choose the folder again.",
            {s.chosenFolder->AbsolutePath()});
        return true;
    }
    if (!look->writeable) {
        s.result.stoppedAtDestination = true;
        s.result.message = s.moveToChosen ? "書き込み出来ないため、このフォルダへは移動できません"
                                          : "書き込み出来ないため、このフォルダへの複製はできません";
        return true;
    }
    return false;
}

// Step 2: plans the renames as a whole, over what was looked at off the
// window's thread: the occupants of the new names, and the letter-case
// looks the plan asks for (made again once they are looked at). False
// when a stop came first.
bool PlanRenames(RunState &s) {
    s.seenPaths = FlatIndex(0); // not needed beyond here
    const auto stop = [&s] { return s.StopRequested(); };
    const std::optional<runplan::Occupants> occupants = runlooks::OccupantsOf(s.sharedEntries, stop);
    if (!occupants) return false;
    runlooks::CaseBook book;
    for (;;) {
        s.plan = runplan::Plan(s.entries, *occupants, s.yield, book.Look());
        if (!book.Missed()) break;
        if (!book.LookAtMissed(stop)) return false;
    }
    for (const runplan::Decision &d : s.plan) s.accepted += d.accepted ? 1 : 0;
    return true;
}

// Step 3: carries out the planned renames, items inside a folder before the
// folder itself, on an off-thread helper (renamecall.h).
void CarryOutRenames(RunState &s) {
    s.totalSteps = static_cast<std::int64_t>(s.accepted) + s.n;
    s.stepsDone = 0;
    RenameWork work;
    work.entries = s.sharedEntries;
    work.plan = s.plan;
    work.stamps.reserve(s.entries.size());
    for (const runplan::Entry &e : s.entries) work.stamps.push_back(s.StampOf(e));
    work.salt = s.options.salt.empty() ? Str(static_cast<long long>(::getpid())) : s.options.salt;
    RenameInPlace inPlace;
    inPlace.afterStep = [&s] {
        // Exchanges and temporary names add steps beyond the renames:
        // the progress stops at their share, the yields go on.
        if (s.stepsDone < s.accepted) ++s.stepsDone;
        s.ShowProgress(s.stepsDone, s.totalSteps);
        s.yield();
    };
    inPlace.stopRequested = [&s] { return s.StopRequested(); };
    RenameOutcome out = CarryOutOffThread(std::move(work), inPlace, [&s](std::int64_t renames) {
        if (s.StopRequested()) return true;
        s.ShowProgress(std::min<std::int64_t>(renames, s.accepted), s.totalSteps);
        return false;
    });
    s.renamed = std::move(out.results);
    for (std::size_t e = 0; e < s.entries.size(); ++e) s.StampOf(s.entries[e]) = out.stamps[e];
    s.renamesUnderWay = out.underWay;
    s.renamesNow = std::move(out.namesNow);
    for (const std::size_t e : out.underWay) {
        s.silentDisk = true;
        const runplan::Entry &entry = s.entries[e];
        Finish(s.result.rows[static_cast<std::size_t>(s.entryRow[e])], RowState::Cancelled,
               RenameMayStillHappen(entry.newName,
                                    FolderItem::PathInFolder(entry.folder, s.renamed[e].currentName)));
    }
    s.stepsDone = s.accepted;
    s.ShowProgress(s.stepsDone, s.totalSteps);
}

// Records where the renamed items are now, for what comes after the
// renames, and each renamed row's outcome: true when the renames were
// stopped.
bool RecordRenames(RunState &s) {
    if (s.fileAction || s.chosenDestId)
        for (std::size_t e = 0; e < s.entries.size(); ++e, s.yield())
            if (s.renamed[e].currentName != s.entries[e].name)
                s.remap.Add(FolderItem::PathInFolder(s.entries[e].folder, s.entries[e].name),
                            s.renamed[e].currentName);
    bool renamesStopped = false;
    std::vector<RowResult> &rows = s.result.rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        s.yield();
        if (s.facts[i].renameEntry < 0) continue;
        const runplan::Result &res = s.renamed[static_cast<std::size_t>(s.facts[i].renameEntry)];
        if (res.state == runplan::Result::State::Done) {
            if (s.fileAction)
                s.facts[i].renamed = true; // done once carried
            else
                Finish(rows[i], RowState::Done);
        } else if (res.state == runplan::Result::State::NotDone)
            renamesStopped = true;
        else
            Finish(rows[i], RowState::Failed, res.reason);
    }
    return renamesStopped;
}

// The items the rows of the run list, every row whichever folder its item
// goes to (an unselected row's too).
std::vector<ItemIdentity> ListedItems(RunState &s) {
    std::vector<ItemIdentity> ids;
    ids.reserve(static_cast<std::size_t>(s.n));
    for (int i = 0; i < s.n; ++i, s.yield()) {
        if (const ItemIdentity &id = s.facts[static_cast<std::size_t>(i)].listed.id; id != ItemIdentity{})
            ids.push_back(id);
        else if (const std::optional<ItemStamp> stamp = DecodeItemStamp(s.input.cell(i, kListedItemCell)))
            ids.push_back(stamp->id);
    }
    return ids;
}

// Sets up the last step. The chosen destination may itself have been
// renamed above (or a folder renamed onto its old name): it follows the
// folder, never its old path.
bool PrepareFileStep(RunState &s) {
    FileStep &step = *s.step;
    step.action = s.action;
    step.moveToChosen = s.moveToChosen;
    step.moveUp = s.moveUp;
    step.moveToRoot = s.moveToRoot;
    if (!OnWorkerFiber() && s.hooks.stopFlag) step.stop = s.hooks.stopFlag;
    if (s.action == kCopyAction || s.action == kMoveAction) step.keep = ListedItems(s);
    if (!s.chosenDestId) return true;
    step.chosenDest = FolderItem::FromPath(s.remap.Apply(s.chosenFolder->AbsolutePath()));
    std::optional<ItemIdentity> id;
    if (step.chosenDest) {
        const std::optional<std::optional<ItemIdentity>> look = OffThread(
            [dest = std::make_shared<FolderItem>(*step.chosenDest)] { return dest->Identity(); },
            [&s] { return s.StopRequested(); }, Patience::AtStop, DiskOf(step.chosenDest->AbsolutePath()));
        if (!look) return false;
        id = *look;
    }
    if (!id || *id != *s.chosenDestId) {
        step.chosenDestWhy =
            LocalizedMessage("Run.DestinationGone", "the destination folder \"%1\" can no longer be found",
                             {s.chosenFolder->AbsolutePath()});
        step.chosenDest = nullptr;
    }
    return true;
}

// Gathers the next rows of the last step from row `i` on into `batch`,
// ending the rows that have nothing left to be done; returns the row after
// the last one looked at.
int FillBatch(RunState &s, Batch &batch, int i) {
    // A batch holds the rows of one disk, the one its call names: a row
    // on another disk begins the next batch.
    // Rows passed over count too, so that the window gets its turn.
    for (int looked = 0;
         i < s.n && batch.tasks.size() < kBatchRows && looked < 4 * static_cast<int>(kBatchRows);
         ++i, ++looked) {
        RowResult &r = s.result.rows[static_cast<std::size_t>(i)];
        if (r.state != RowState::Pending) continue;
        const RowFacts &f = s.facts[static_cast<std::size_t>(i)];
        if (!s.fileAction) {
            Finish(r, RowState::Unchanged); // renamed rows are done already
            continue;
        }
        std::string path = s.PathNow(i);
        if (const DiskKey on = s.rowDisks.Of(path); batch.tasks.empty())
            batch.disk = on;
        else if (on != batch.disk)
            break;
        FileTask &t = batch.tasks.emplace_back();
        t.row = i;
        t.path = std::move(path);
        t.listed = f.listed;
        t.listedAsFolder = f.listedAsFolder;
        t.renamed = f.renamed;
        batch.listsFolder = batch.listsFolder || f.listedAsFolder;
    }
    return i;
}

std::vector<GoneLook> GoneLooks(RunState &s) {
    std::vector<GoneLook> looks;
    const std::string notFound = NotFoundReason();
    for (int i = 0; i < static_cast<int>(s.result.rows.size()); ++i, s.yield()) {
        const auto k = static_cast<std::size_t>(i);
        const RowFacts &f = s.facts[k];
        if (!f.itemFound || !MayBeGone(s.result.rows[k], notFound)) continue;
        GoneLook &look = looks.emplace_back();
        look.row = k;
        // Where the run's own renames put it; a new name not given may be
        // another item's.
        look.places = {ListedPath(s.input, i, f), s.PathNow(i)};
        if (f.renameEntry >= 0 && !f.renamed) {
            const runplan::Entry &e = s.entries[static_cast<std::size_t>(f.renameEntry)];
            look.newName = FolderItem::PathInFolder(e.folder, e.newName);
            look.listed = f.listed;
        }
        if (s.action == kMoveAction)
            if (std::string dest = s.step->DestinationOf(s.PathNow(i)); !dest.empty())
                look.places.push_back(std::move(dest));
    }
    return looks;
}

// Moves the progress bar to the rows a batch under way has carried.
void ShowBatchProgress(RunState &s, Batch &batch) {
    std::size_t carried = 0;
    {
        const std::lock_guard<std::mutex> lock(batch.mutex);
        carried = batch.carried;
    }
    if (carried > 0) s.ShowProgress(s.accepted + batch.tasks[carried - 1].row + 1, s.totalSteps);
}

// Records the rows the batch's helper carried; returns the row to go on
// from, or -1 when the call was not over: a Cancel gave it up, and when the
// row in progress went a second without an answer that row is not done,
// and its reason says what its call may still do.
int RecordBatch(RunState &s, const std::shared_ptr<Batch> &batch, bool over, int next) {
    std::size_t carried = 0;
    bool hung = false;
    {
        const std::lock_guard<std::mutex> lock(batch->mutex);
        carried = batch->carried;
        hung = !over && batch->started > carried;
    }
    for (std::size_t k = 0; k < carried; ++k) {
        FileTask &t = batch->tasks[k];
        // A row stopped part-way makes the run a cancelled one, last row or not.
        s.cancelled = s.cancelled || t.state == RowState::Cancelled;
        Finish(s.result.rows[static_cast<std::size_t>(t.row)], t.state, std::move(t.reason));
    }
    if (!over) {
        if (hung) {
            // Left to its helper: only what the worker handed it is read,
            // which no one writes.
            const int row = batch->tasks[carried].row;
            const RowFacts &f = s.facts[static_cast<std::size_t>(row)];
            std::string why = DiskDidNotAnswer(s.action, f.listedAsFolder,
                                               s.step->DestinationOf(batch->tasks[carried].path));
            if (f.renamed)
                why += LocalizedMessage("Run.NowCalled", "; it is now called \"%1\"", {s.PathNow(row)});
            Finish(s.result.rows[static_cast<std::size_t>(row)], RowState::Cancelled, std::move(why));
            s.silentDisk = true;
            s.givenUp.emplace_back(batch, carried);
        }
        return -1;
    }
    // Rows the helper had no time for go into the next batch.
    return carried < batch->tasks.size() ? batch->tasks[carried].row : next;
}

// Hands the batch to an off-thread helper for what is left of the worker's
// slice, and `beside`, when there is one, to another helper at the same
// time, and records the rows each did; returns the row to go on from (the
// first row a helper had no time for, else `next`), or -1 when a Cancel gave
// a call up (RecordBatch).
int CarryBatches(RunState &s, const std::shared_ptr<Batch> &batch, const std::shared_ptr<Batch> &beside,
                 int next) {
    // At least a little work per hand-over, however little is left of the
    // slice.
    batch->budget = std::max<std::chrono::nanoseconds>(TimeLeftInSlice(), kLeastBatchTime);
    // After a stop the row in progress ends at its next safe point while its
    // disk answers, slowly or not. Until then the progress bar follows the
    // rows the helper of the first batch has carried, since a batch may
    // outlast the slice.
    const auto stop = [&s, &batch] {
        if (s.StopRequested()) return true;
        ShowBatchProgress(s, *batch);
        return false;
    };
    if (!beside)
        return RecordBatch(
            s, batch, OffThread([batch] { batch->Carry(); }, stop, Patience::WhileAnswering, batch->disk),
            next);
    beside->budget = batch->budget;
    std::vector<CallAhead> calls;
    calls.push_back(StartOffThread([batch] { batch->Carry(); }, batch->disk));
    calls.push_back(StartOffThread([beside] { beside->Carry(); }, beside->disk));
    const std::vector<bool> over = FinishOffThreads(calls, stop, Patience::WhileAnswering);
    const int from = RecordBatch(s, batch, over[0], next), besideFrom = RecordBatch(s, beside, over[1], next);
    return from < 0 || besideFrom < 0 ? -1 : std::min(from, besideFrom);
}

// The row given up on its silent disk, once its helper has ended it after
// all (the disk answered before the report is written): told as it ended,
// with the rows inside a folder that went with it.
void CollectGivenUp(RunState &s) {
    std::set<std::string, std::less<>> went;
    for (const auto &[batch, task] : s.givenUp) {
        RowState state = RowState::Pending;
        std::string reason;
        if (!batch->TakeCarried(task, state, reason)) continue;
        // What the worker handed over, which no one writes.
        const FileTask &t = batch->tasks[task];
        Finish(s.result.rows[static_cast<std::size_t>(t.row)], state, std::move(reason));
        if (state == RowState::Done && t.listedAsFolder && s.action != kCopyAction) went.insert(t.path);
    }
    if (went.empty()) return;
    for (int k = 0; k < s.n; ++k, s.yield())
        if (RowResult &r = s.result.rows[static_cast<std::size_t>(k)];
            r.state == RowState::Cancelled && FileStep::Within(went, s.PathNow(k)))
            Finish(r, RowState::Done);
}

// Step 4: moves, copies or deletes the rows in view order (a delete of files
// two batches at a time, side by side). The rows go to an off-thread helper
// in batches that end with the worker's time slice, so that a disk that
// hangs never holds up the window and a small file costs no hand-over of
// its own. A stop request is heard between rows; a row whose
// disk does not answer is given up then.
void MoveCopyDelete(RunState &s) {
    int i = 0;
    while (i < s.n) {
        if (s.StopRequested()) {
            FinishRowsGoneWithTheirFolder(*s.step, s.result.rows, i, [&s](int k) { return s.PathNow(k); });
            s.CancelRest();
            return;
        }
        auto batch = std::make_shared<Batch>();
        batch->step = s.step;
        i = FillBatch(s, *batch, i);
        std::shared_ptr<Batch> beside;
        if (s.action == kDeleteAction && !batch->listsFolder && !batch->tasks.empty() && i < s.n) {
            // A second batch of files carried beside the first: the deletes of
            // two folders at once take little more than those of one. A
            // folder's batch goes alone, after what came before it, since
            // the items it holds may be other rows'.
            beside = std::make_shared<Batch>();
            beside->step = s.step;
            if (const int after = FillBatch(s, *beside, i); !beside->listsFolder) i = after;
            if (beside->listsFolder || beside->tasks.empty()) beside = nullptr;
        }
        if (!batch->tasks.empty()) i = CarryBatches(s, batch, beside, i);
        if (i < 0) {
            FinishRowsGoneWithTheirFolder(*s.step, s.result.rows, 0, [&s](int k) { return s.PathNow(k); });
            s.CancelRest();
            CollectGivenUp(s);
            return;
        }
        if (s.hooks.rowStarted) s.hooks.rowStarted(i);
        s.ShowProgress(s.accepted + i, s.totalSteps);
        s.yield();
    }
}

} // namespace

RunResult Run(const RunRows &input, const RunOptions &options, const RunHooks &hooks) {
    RunResult result;
    if (input.count <= 0) return result;
    // Rows of one folder follow each other: the folder is walked to once
    // per time slice of the run, each item still checked on its own.
    const ReachedFolderCache reachedFolders;
    RunState s(input, options, hooks, result);

    LookAtRows(s);
    if (s.lookingStopped) {
        s.CancelRest();
        s.Close();
        return result;
    }
    if (DestinationStops(s)) return result;
    if (s.lookingStopped || !PlanRenames(s) || s.StopRequested()) {
        s.CancelRest();
        s.Close();
        return result;
    }
    CarryOutRenames(s);
    if (RecordRenames(s)) {
        // Every row not renamed is not done, and a row renamed for a file
        // action is not carried; none goes on to the last step.
        s.CancelRest();
        if (s.renamesNow) {
            const RenameOutcome::Now now = s.renamesNow();
            TellGivenUpRenames(s.entries, s.renamesUnderWay, now.names, now.inFlight, s.action,
                               [&s](std::size_t e) -> RowResult & {
                                   return s.result.rows[static_cast<std::size_t>(s.entryRow[e])];
                               });
        }
        s.Close();
        return result;
    }
    if (PrepareFileStep(s))
        MoveCopyDelete(s);
    else
        s.CancelRest();

    s.Close();
    ClearYielding(s.facts);
    ClearYielding(s.entries);
    ClearYielding(s.entryRow);
    ClearYielding(s.plan);
    ClearYielding(s.renamed);
    return result;
}

} // namespace vt::rundriver

#pragma once
// The run of an action over the rows of the main file list: rename, move,
// copy and permanent delete. Nothing here touches a window: the caller hands
// in the rows and the options, hears of the progress through hooks, and gets
// each row's outcome and the text to show at the end.
//
// A run works in four steps (marked Step 1 to 4 in rundriver.cpp):
//  1. Every row is looked at: its item is found again from its path and
//     checked to be the very item the row listed (the row remembers its
//     identity, kind and birth time; the folders on its path are walked
//     without following a link), and the renames the rows ask for are
//     gathered. Nothing has changed on disk when a missing or unwritable
//     destination stops the run right after this step.
//  2. The renames are planned as a whole (see runplan.h), so that two rows
//     never end up with one name, no other item is ever replaced, and
//     chains and swaps of names work.
//  3. The planned renames are carried out, items inside a folder before the
//     folder.
//  4. The rows are walked in view order for the move, copy or delete, each
//     item checked again to be the one listed.
// A row is renamed only when its new name differs from the name it was listed
// with: a listed name that is not the name on disk (a converted character)
// never renames anything. Every row ends done, unchanged, skipped or failed
// with its reason, and the closing text lists what failed. The run never
// changes a row: the list shows the state before the run afterwards.
#include "actions/actionrows.h"
#include "filelist/listcells.h"
#include "platform/folderitem.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vt::rundriver {

// Read access to the rows of a run, in view order. The count is read once,
// when the run starts; rows added later are not run. A cell may be read more
// than once: the rows must stay as they are until the run returns (the
// window keeps its list locked meanwhile).
struct RunRows {
    int count = 0;
    std::function<const std::string &(int row, FileListCell cell)> cell;
    std::function<bool(int row)> selected;
};

// Where a move goes.
enum class MoveMode {
    None,         // no mode chosen: every move fails
    IntoChosen,   // into RunOptions::moveFolder
    OneLevelUp,   // into the folder holding the item's folder
    ToVolumeRoot, // into the root folder of the item's volume
};

struct RunOptions {
    int action = kNoAction; // a row of the action menu (ActionRow)
    bool selectedOnly = false;
    MoveMode moveMode = MoveMode::None;
    FolderItemPtr moveFolder; // pinned when chosen (FolderItem::Pin)
    FolderItemPtr copyFolder;
    std::string salt; // part of temporary names; empty: the process id
};

struct RunHooks {
    // Called at the end of every pass of every loop; YieldNow when not given.
    std::function<void()> yield;
    // The progress value, 0 to 100, each time it changes.
    std::function<void(int percent)> progress;
    // The number of rows of the last step passed so far (whether acted on
    // or not), each time the run has passed some.
    std::function<void(int rowsPassed)> rowStarted;
    // Polled while the rows are looked at, between renames where nothing is
    // half-done (no item under a temporary name, no chain or cycle of names
    // begun and not finished) and between rows of the last step, also while
    // the worker waits for a row's move, copy or delete; true ends the run
    // there. Rows not reached are Cancelled (a row already done stays done;
    // a row inside a folder already moved or deleted went with it), and the
    // closing text says the run was cancelled and how many rows were done,
    // failed and not done, which add up to every row of the run, and lists
    // the failed and the not done: a row renamed for a move, copy or delete
    // and not carried says so and where it is now. The row in progress is
    // waited for while its disk answers, slowly or not, and ends at its next
    // safe point (between the items of a tree, the 1 MiB steps of a file,
    // before a move removes its original) as what it is on disk. Only a call
    // that goes a second without an answer (kGiveUpAfter) is given up on its
    // helper: its row is not done because its disk did not answer, says what
    // the call in flight may still do once the disk answers, and nothing
    // more is begun on the helper's side; a call given up that has ended
    // when the closing text is written is told as it ended. Not given: the
    // run goes to its end.
    std::function<bool()> stopRequested;
    // The stop request as a flag that may be read from another thread: heard
    // wherever stopRequested is, and also by the copy, move or delete of one
    // item between the items inside a folder (that row is Cancelled, its
    // reason telling what became of it).
    const std::atomic<bool> *stopFlag = nullptr;
};

// The outcome of one row. Cancelled: not done, the run was stopped first.
enum class RowState { Pending, Done, Unchanged, Skipped, Failed, Cancelled };

struct RowResult {
    RowState state = RowState::Pending;
    std::string reason; // failed: why
};

struct RunResult {
    std::vector<RowResult> rows; // one per row, in view order
    // A destination that is missing or cannot be written stopped the run
    // before anything changed; `message` says which.
    bool stoppedAtDestination = false;
    // The text to show when the run ends: "完了しました", the failed rows with
    // their reasons, or why the run stopped; after a cancel, what was done
    // and the rows not done; then the rows not done or failed whose items
    // are no longer where they were listed nor where the run put them
    // (runreport.h). Empty for a run without rows.
    std::string message;
};

RunResult Run(const RunRows &rows, const RunOptions &options, const RunHooks &hooks = {});

// Deletes the item for good, never through the Trash and never following a
// link: a link goes as itself, a folder with everything in it (locked items
// are unlocked first). Other file systems met inside a folder, mount points
// and "/" are left alone. Without `recursive` only a file, a link or an empty
// folder goes. The outcome is left in the item's last error.
void DeleteForGood(const FolderItemPtr &item, bool recursive);

} // namespace vt::rundriver

#pragma once
// The last step of a run (rundriver.h): the move, copy or delete of one
// row's item, done on an off-thread helper, and the texts that tell what
// became of a row a Cancel left. Internal to actions/.
#include "filelist/listcells.h"
#include "platform/folderitem.h"
#include "platform/fserror.h"
#include "platform/pool.h"

#include "actions/rundriver.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vt::rundriver {

// Why the last change of an item failed, the listed item not being there
// told in the run's own words.
std::string ReasonOf(const FolderItem &item);
// Why a row failed whose listed item is no longer at its path.
std::string NotFoundReason();

// Why a row given its new name by a file action was not carried: the run
// was cancelled first. `now` is where its item is.
std::string RenamedNotCarried(int action, const std::string &now);

// Why the row in progress when a Cancel gave its helper up is not done, and
// what its call, which may still return, may yet do: `dest` is where the
// copy or move would have put it (empty: the root folder of its volume).
std::string DiskDidNotAnswer(int action, bool folder, const std::string &dest);

// Why a row whose rename was under way when a Cancel gave its silent disk
// up is not done: it may still be renamed to `newName`; `now` is where its
// item is, as far as the run knows.
std::string RenameMayStillHappen(const std::string &newName, const std::string &now);

// Rows handed to an off-thread helper at a time, at most, and the least time a
// batch is given. A batch need not end with the worker's time slice: the
// worker gives the event loop its turns while it waits, and moves the
// progress bar meanwhile, so the helper goes on from row to row without
// waiting for a turn of the event loop between batches. The helper waits
// for the worker between batches (until the worker is next looked at), so
// a batch holds enough small files to make that wait a small part of it.
constexpr std::size_t kBatchRows = 2048;
constexpr std::chrono::nanoseconds kLeastBatchTime = std::chrono::milliseconds(250);

// The last step's work on one row, done on an off-thread helper.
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
    // The items every row of the run lists: the clean-up of leftovers in a
    // destination removes none of them, whatever their names.
    KeptItems keep;
    // The caller's stop flag, for a run on the main stack; a batch on a
    // helper hears its own call's stop (CallStopFlag) instead. Set before
    // the first batch and only read after.
    const std::atomic<bool> *stop = nullptr;
    // Folders moved or deleted with what they hold, and folders a delete
    // emptied in part. Written by the helper under `carriedMutex`, which the
    // worker takes to read them: a helper left hung on its disk may still
    // write them.
    std::set<std::string, std::less<>> carried;
    mutable std::mutex carriedMutex;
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

    bool WithinPartlyDeleted(const std::string &path) const {
        const std::lock_guard<std::mutex> lock(carriedMutex);
        return Within(partlyDeleted, path);
    }

    // `stop`, set by a Cancel, is heard inside one item's work (between the
    // items of a tree, the 1 MiB steps of a file, before a move removes its
    // original). Two batches of a delete may carry at once when neither
    // lists a folder: then nothing above is written while they do.
    void Carry(FileTask &t, const std::atomic<bool> *stop);

    // Where the copy or move of the item at `path` would put it, as far as
    // the worker knows without asking the disk: empty for the root folder
    // of its volume.
    std::string DestinationOf(const std::string &path) const;

private:
    void Delete(FileTask &t, FolderItem &item, const std::atomic<bool> *stop);
    void Copy(FileTask &t, FolderItem &item, const std::atomic<bool> *stop);
    FolderItemPtr MoveDestination(FileTask &t, FolderItem &item);
    void Move(FileTask &t, FolderItem &item, const std::atomic<bool> *stop);
};

void Finish(FileTask &t, RowState state, std::string reason = {});

// Rows of the last step handed to an off-thread helper at once. The helper
// owns a share of it, so that a call given up because its disk hung may
// go on with it after the run is over; it carries the tasks one by one and
// says under `mutex` how far it has got: the tasks before `carried` are
// the helper's no more, and once the call's stop is set or it is given up
// no further task starts.
struct Batch {
    std::shared_ptr<FileStep> step;
    std::vector<FileTask> tasks;
    bool listsFolder = false; // a task's item was listed as a folder
    DiskKey disk = kAnyDisk;  // the one disk its tasks lie on, the one its call names
    std::chrono::nanoseconds budget{};
    std::mutex mutex;
    std::size_t started = 0, carried = 0; // under mutex

    // On the helper: carries tasks until the budget is used up.
    void Carry();
    // Task `k`'s outcome once the helper has carried it (a call given up
    // may still end its task): true, with its state and reason moved out.
    bool TakeCarried(std::size_t k, RowState &state, std::string &reason);
};

} // namespace vt::rundriver

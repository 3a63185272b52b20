#pragma once
// The rules of the comparison's result page, without a window: how a result
// row's group is listed as file rows, which selected file may be deleted or
// moved and on what proof, and what the user is told afterwards. The window
// reads its controls, hands the rows in through RowAccess, hears of the
// progress through hooks and shows the text it gets back.
//
// A file is deleted as a duplicate only on fresh proof, taken right before
// its delete: the file must still be the plain file that was compared (its
// identity, length, and modification and change times to the nanosecond, as
// the listing recorded them), and, where the comparison looked at the
// contents, another member of its group must stay that is still as it was
// compared and whose bytes are the file's bytes, read again from both files
// now. A member on another file system of the file's length whose
// modification time is at most 2 seconds from the file's, where either is on
// a FUSE, network or overlay file system, may be the file itself seen through
// another mount (views round or derive times, so the change time is not
// asked): it never stays for the file. Otherwise the file is kept and the
// report says why. Where only names or lengths were compared, the user's
// confirmed delete is carried out on the file that was listed, unless another
// member of its group may be the file itself seen through another mount. A
// move asks the same of the file itself: it must still be the file that was
// compared, and no other member of its group may be the file itself seen
// through another mount.
#include "compare/engine.h"
#include "platform/folderitem.h"
#include "platform/labels.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vt::compare {

// ---- The group listing ---------------------------------------------------------

// The file rows of one result row's group, in the order shown: its source
// first when included, then the group's members. With `once`, a path already
// listed is left out. Each row carries, past the shown cells, what a delete
// or move checks: the identity and state of the file compared, the path of
// another entry of the whole group that is the same file (a hard link, a
// path through a link, the same path twice; the hidden source counted), and
// the group reference.
class GroupListing {
public:
    // `groups` must outlive the listing; `count` is the result row's count.
    GroupListing(const ResultGroups &groups, std::string refText, std::int32_t count, bool once);

    // The next file row's cells (kFileRowCellCount of them); false when the
    // listing is complete.
    bool Next(std::vector<std::string> &cells);
    bool Complete() const { return next_ >= count_; }

private:
    struct FirstPaths {
        const std::string *first = nullptr, *second = nullptr;
    };
    const ResultGroups *groups_;
    std::string refText_;
    std::vector<std::uint32_t> entries_;
    std::int32_t count_ = 0;
    std::int32_t next_ = 0;
    bool once_ = false;
    std::unordered_map<std::string_view, FirstPaths> pathsOfFile_;
    std::unordered_set<std::string_view> shown_;
};

// Whether the comparison that made the groups looked at the files' contents
// (sampled or whole-file digests); only then does a delete keep one copy of
// each content.
bool ComparedContents(Combination c);

// ---- Delete, move and open -----------------------------------------------------

// Read access to the rows of the identical-files list (cells as FileRowCell).
// The count is read once; the rows must stay as they are meanwhile.
struct RowAccess {
    int count = 0;
    std::function<const std::string &(int row, int cell)> cell;
    std::function<bool(int row)> selected;
};

struct ActionHooks {
    // Called at the end of every pass; YieldNow when not given.
    std::function<void()> yield;
    // The progress, 0 to 100, over the selected rows.
    std::function<void(int percent)> progress;
    // Polled before each file, before its delete or move, and between the
    // blocks of a comparison of bytes; true ends the action there: the
    // files not reached are counted as not done. A move across disks hears
    // it at its next 1 MiB step (the copy removed: not moved) or before it
    // removes the original.
    //
    // Every system call on a listed file runs off the window's thread (on
    // a worker; in place on the main stack). After a stop a call is waited
    // for while its disk answers; one that goes a second without an answer
    // is given up and ends the action at its file: not done, the disk did
    // not answer, and what the call may still do when it does.
    std::function<bool()> stopRequested;
};

// How a delete or move of the selected files ended.
struct ActionReport {
    int selected = 0;
    int done = 0;
    int notDone = 0;    // kept or failed, each with its reason in `failed`
    int notReached = 0; // after a Cancel
    bool cancelled = false;
    std::vector<ReportText::FailedItem> failed;
    // What the user reads at the end, in the user's language: how many were
    // done and how many not, whether it was cancelled, and each file not
    // done with its reason.
    std::string message;
};

// Deletes the selected files for good, each only on fresh proof (above).
// `groups` are the comparison's groups (nothing: no proof can be had, and
// only a name or size comparison's delete goes on).
ActionReport DeleteSelected(const RowAccess &rows, const ResultGroups *groups, const ActionHooks &hooks,
                            std::string_view language = {});

// Moves the selected files into `folder` under their own names, never
// replacing anything there; each file must still be the file compared, and
// a pinned `folder` must still be the folder chosen. A file that may be
// another member of its group (`groups`) seen through another mount stays.
ActionReport MoveSelected(const RowAccess &rows, const ResultGroups *groups, const FolderItemPtr &folder,
                          const ActionHooks &hooks, std::string_view language = {});

// The paths of the selected rows whose file is still there, from the top.
std::vector<std::string> SelectedExistingPaths(const RowAccess &rows, const ActionHooks &hooks);

} // namespace vt::compare

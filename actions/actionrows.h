#pragma once
// The rows of the action pop-up menu, by name, and the rules that follow
// from a row: the run (actions/rundriver.h) and the list page (the
// provisional commit, window1/filelist_page.cpp) both ask these. Rows 1, 9,
// 13 and 15 are separators.
#include <string_view>

namespace vt {

enum ActionRow : int {
    kNoAction = 0,             // "None": the preview is the name
    kReplaceAction = 2,        // search and replace
    kInsertAction = 3,         // insert text
    kDeleteTextAction = 4,     // delete text
    kCaseAction = 5,           // case, kana and width conversion
    kSerialAction = 6,         // serial numbers
    kExtensionAction = 7,      // extension actions
    kGuessExtensionAction = 8, // an extension guessed from the contents
    kMoveAction = 10,          // move to a folder
    kCopyAction = 11,          // copy to a folder
    kDeleteAction = 12,        // permanent delete
    kCompareAction = 14,       // the duplicate comparison (a page of its own)
    kJoinAction = 16,          // joining files (a page of its own)
    kActionRows = 17,
};

// Whether a row opens a page of its own instead of acting on the file list.
inline bool IsPageAction(int row) { return row >= kCompareAction; }

// Whether a row moves, copies or deletes the listed items (a file action);
// every other row of the file list only gives them new names.
inline bool IsFileAction(int row) { return row == kMoveAction || row == kCopyAction || row == kDeleteAction; }

// Whether a row's preview asks for no new name under the action: under a
// file action an empty preview keeps the name the row was listed with (the
// run renames nothing, the provisional commit leaves the Name cell as it
// is); under a rename action the preview is always the new name, and an
// empty one is refused by the run as not a valid name.
inline bool PreviewKeepsName(int action, std::string_view preview) {
    return IsFileAction(action) && preview.empty();
}

} // namespace vt

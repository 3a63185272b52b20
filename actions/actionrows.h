#pragma once
// The rows of the action pop-up menu, by name. Rows 1, 9, 13 and 15 are
// separators.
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

} // namespace vt

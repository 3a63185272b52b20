#pragma once
// The cells of a row of the main file list, by name. The first six are the
// list's columns; the last three are never shown (the guessed name, and what
// the row keeps of its item: see listeditem.h).
#include <string_view>

namespace vt {

enum FileListCell : int {
    kNumberCell = 0,       // "No."
    kNameCell = 1,         // the name (the provisional commit writes it)
    kPreviewCell = 2,      // the new name the action would give
    kPathCell = 3,         // the item's full path
    kDataCell = 4,         // the first bytes of a file, or kFolderMarker
    kDateCell = 5,         // the creation date as shown
    kGuessedNameCell = 6,  // the name with the extension guessed from the contents
    kListedItemCell = 7,   // the item's stamp: see EncodeItemStamp
    kListedNameCell = 8,   // the name the row was listed with
    kFileListRowCells = 9, // cells in a row, hidden ones included
};

// The Data cell of a folder row: a NUL byte, then "---Folder---".
inline constexpr std::string_view kFolderMarker("\0---Folder---", 13);

} // namespace vt

#pragma once
// What a row of the main file list remembers of its item beyond the texts
// the user sees: which item it listed (identity, kind, birth time) and the
// name it was listed with. Both stay in cells past the laid-out columns,
// never shown, and go wherever the row is copied; the provisional commit
// changes neither, so a run still knows the item and its listed name.
#include "filelist/listcells.h"
#include "platform/fserror.h"
#include "platform/listbox.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

std::string EncodeItemStamp(const ItemStamp &stamp);
std::optional<ItemStamp> DecodeItemStamp(std::string_view text);

// The item a row listed; nothing for a row that holds none.
std::optional<ItemStamp> ListedItem(const Listbox &list, int row);
// Whether the row lists a folder (never guessed from the row's Data cell).
bool ListedAsFolder(const Listbox &list, int row);
// Every cell of a row, hidden ones included, for a copy of it.
std::vector<std::string> FileListRowCells(const Listbox &list, int row);

} // namespace vt

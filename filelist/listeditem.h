#pragma once
// What a row of the main file list remembers of its item beyond the texts
// the user sees: which item it listed (identity, kind, birth time) and the
// name it was listed with. Both stay in cells past the laid-out columns,
// never shown, and go wherever the row is copied; the provisional commit
// changes neither, so a run still knows the item and its listed name.
#include "filelist/listcells.h"
#include "platform/fserror.h"

#include <optional>
#include <string>
#include <string_view>

namespace vt {

std::string EncodeItemStamp(const ItemStamp &stamp);
std::optional<ItemStamp> DecodeItemStamp(std::string_view text);

// Over the rows of any list that gives its cells by row and column
// (`list.Cell(row, column)`, as the widget layer's Listbox does), so the
// rules stay window-free.
// The item a row listed; nothing for a row that holds none.
template <class Rows> std::optional<ItemStamp> ListedItem(const Rows &list, int row) {
    return DecodeItemStamp(list.Cell(row, kListedItemCell));
}
// Whether the row lists a folder (never guessed from the row's Data cell).
template <class Rows> bool ListedAsFolder(const Rows &list, int row) {
    const std::optional<ItemStamp> s = ListedItem(list, row);
    return s && s->folder;
}

} // namespace vt

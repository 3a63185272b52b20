#pragma once
// Passes over the rows of a list that give the event loop its turn between
// rows.
#include "platform/listbox.h"
#include "platform/thread.h"

namespace vt {

// Calls `visit(row)` for each row from the top, with a yield after each. The
// pass covers the rows the list had when it began, and ends early should
// rows go meanwhile (an event run during a yield): `visit` never sees a row
// past the end of the list.
template <class Visit> void ForEachRowYielding(Listbox &list, Visit &&visit) {
    const int n = list.ListCount();
    for (int row = 0; row < n && row < list.ListCount(); ++row) {
        visit(row);
        YieldNow();
    }
}

// Removes the selected rows, keeping the others in order; a yield after each
// row looked at.
inline void RemoveSelectedRows(Listbox &list) {
    int row = 0;
    while (row < list.ListCount()) {
        if (list.Selected(row))
            list.RemoveRow(row);
        else
            ++row;
        YieldNow();
    }
}

// Selects every row, with a yield after each.
inline void SelectAllRows(Listbox &list) {
    for (int row = 0; row < list.ListCount(); ++row) {
        list.SetSelected(row, true);
        YieldNow();
    }
}

} // namespace vt

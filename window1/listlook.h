#pragma once
// The look every list of the program shares.
#include "platform/graphics.h"
#include "platform/listbox.h"
#include "platform/text.h"

#include <string>

namespace vt {

// Odd rows are tinted; the list then draws the cell as usual.
inline bool PaintOddRowTint(Graphics &g, int row) {
    if (row % 2 == 1) {
        g.SetForeColor(Color{237, 243, 254});
        g.FillRect(0, 0, g.Width(), g.Height());
    }
    return false;
}

// The count under a list of the comparison and join pages: "12項目".
inline std::string ItemCountText(const Listbox &list) { return Str(list.ListCount()) + "項目"; }

} // namespace vt

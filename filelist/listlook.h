#pragma once
// The look every list of the program shares.
#include "platform/graphics.h"

namespace vt {

// Odd rows are tinted; the list then draws the cell as usual.
inline bool PaintOddRowTint(Graphics &g, int row) {
    if (row % 2 == 1) {
        g.SetForeColor(Color{237, 243, 254});
        g.FillRect(0, 0, g.Width(), g.Height());
    }
    return false;
}

} // namespace vt

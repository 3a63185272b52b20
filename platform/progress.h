#pragma once
// Progress arithmetic for the progress bars. Counts are 64-bit, and the
// running count may pass a pre-counted total (files added during a walk) or
// the total may be zero.
#include <cstdint>

namespace vt {

// done as a whole percentage of total, rounded down and kept within 0..100.
// A total of 0 or less gives 0; done at or beyond a positive total gives 100.
inline int ProgressPercent(std::int64_t done, std::int64_t total) {
    if (total <= 0 || done <= 0) return 0;
    if (done >= total) return 100;
    // done < total here, so the quotient is below 100; the wide product
    // cannot overflow.
    return static_cast<int>(static_cast<__int128>(done) * 100 / total);
}

} // namespace vt

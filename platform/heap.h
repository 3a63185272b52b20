// The allocator's settings for the whole program, made once at start-up.
#pragma once

namespace vt {

// Lists of 100,000 rows and a run's tables are built, freed and built again
// between steps. A fresh page costs far more to fault in than to reuse, so
// the heap keeps what it has grown to instead of handing it back, large
// blocks come from the heap rather than from maps of their own, and the
// first stretch of the heap is backed by huge pages where the system offers
// them. Call first thing in main(), before any thread starts; later calls do
// nothing.
void TuneHeap();

} // namespace vt

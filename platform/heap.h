// The allocator's settings for the whole program, made once at start-up.
#pragma once

namespace vt {

// Lists of 100,000 rows and a run's tables are built, freed and built again
// between the steps of a job. A fresh page costs far more to fault in than
// to reuse, so while work goes on the heap does not hand back what is freed
// (free never trims it), large blocks come from the heap rather than from
// maps of their own, and the heap is backed by huge pages where the system
// offers them (a registration of 100,000 rows takes about a quarter less
// time). What is free goes back to the system at the end of every job, on
// Clear and once a big emptied list is freed (TrimHeapSoon), so the
// settings cost no memory once the work is done. Call first thing in main(),
// before any thread starts; later calls do nothing. VT_HEAP_PLAIN=1 in the
// environment leaves the allocator at its defaults, to measure what the
// settings buy.
void TuneHeap();

// Hands the free memory of the heap back to the system now (the free top of
// the heap and every free page inside it); nothing while the trimming thread
// of TrimHeapSoon trims, which hands back the same.
void TrimHeap();
// The same beside the event loop, from its next turn on: for the end of a job
// or a list emptied, once the memory has been freed. The trim runs on a thread
// of its own, since handing back the pages after a list of a million rows
// takes tens of milliseconds; calls before it starts make one trim, and calls
// while it runs one more after it. Without an event loop (or off its thread)
// it trims at once.
void TrimHeapSoon();

} // namespace vt

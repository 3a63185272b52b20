#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vt {

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Blocks up to this size come from the heap (the allocator's own ceiling).
constexpr std::size_t kMmapThreshold = 32 * kMiB;
// The stretch reserved at start-up and marked for huge pages: address space
// only; pages are taken as they are first touched.
constexpr std::size_t kHugeStretch = 1024 * kMiB;
// Free memory at the top of the heap kept rather than handed back: more than
// the stretch, so the marked stretch is never given up and grown again (and
// within what mallopt's int can say).
constexpr std::size_t kTrimThreshold = kHugeStretch + kHugeStretch / 2;
// Room added each time the heap grows past the stretch.
constexpr std::size_t kTopPad = 16 * kMiB;
constexpr std::uintptr_t kHugePage = 2 * kMiB;
static_assert(kTrimThreshold <= INT_MAX && kHugeStretch <= INT_MAX && kMmapThreshold <= INT_MAX);

} // namespace

void TuneHeap() {
    static bool done = false;
    if (done) return;
    done = true;
    // For measuring what the settings buy: the allocator's defaults.
    if (std::getenv("VT_HEAP_PLAIN")) return;
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold));
    // Grow the heap once by the whole stretch: a block larger than the free
    // top makes the allocator extend it by the block plus the pad.
    mallopt(M_TOP_PAD, static_cast<int>(kHugeStretch));
    void *block = std::malloc(kMiB);
    void *end = sbrk(0);
    mallopt(M_TOP_PAD, static_cast<int>(kTopPad));
    if (block && end != reinterpret_cast<void *>(-1)) {
        const auto from = (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
        const auto to = reinterpret_cast<std::uintptr_t>(end) & ~(kHugePage - 1);
        // Advice only: where huge pages are off, the heap stays as it was.
        if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
    }
    std::free(block);
}

void TrimHeap() { malloc_trim(0); }

void TrimHeapSoon() {
    static bool queued = false;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        TrimHeap();
        return;
    }
    if (queued) return;
    queued = true;
    QTimer::singleShot(0, app, [] {
        queued = false;
        TrimHeap();
    });
}

} // namespace vt

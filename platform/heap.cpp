#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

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

namespace {

// Whether the trimming thread is trimming now.
std::atomic<bool> g_trimming{false};

// The thread the trims after a job run on. A trim hands back the free pages
// inside the heap with one call per free stretch, and each such call waits
// until every core the program's threads ran on has dropped its mappings: in a
// busy virtual machine a millisecond or more per call, tens of milliseconds
// after a walk of a million items, which the window must not wait for. A
// request made while a trim runs makes one more trim after it. Made once and
// never destroyed (its thread waits on it until the program ends); a forked
// child, which has none of its parent's threads, makes its own.
class Trimmer {
public:
    static void request() {
        static std::mutex made;
        static Trimmer *trimmer = nullptr;
        Trimmer *t = nullptr;
        {
            const std::lock_guard<std::mutex> lock(made);
            if (!trimmer || trimmer->pid_ != ::getpid()) trimmer = new Trimmer;
            t = trimmer;
        }
        t->ask();
    }

private:
    void ask() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            asked_ = true;
            if (!started_) {
                started_ = true;
                std::thread([this] { run(); }).detach();
            }
        }
        wake_.notify_one();
    }

    [[noreturn]] void run() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return asked_; });
                asked_ = false;
            }
            g_trimming = true;
            malloc_trim(0);
            g_trimming = false;
        }
    }

    const pid_t pid_ = ::getpid();
    std::mutex mutex_;
    std::condition_variable wake_;
    bool asked_ = false, started_ = false;
};

} // namespace

void TrimHeap() {
    // The trimming thread holds each arena while it trims it: waiting for it
    // here would stall the caller, and its trim hands back what this one
    // would.
    if (g_trimming) return;
    malloc_trim(0);
}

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
        Trimmer::request();
    });
}

} // namespace vt

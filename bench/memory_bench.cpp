// Resident memory of the real main window over a big list, and how long the
// event loop stops while the list is filtered and cleared.
//
// Drives the main window (offscreen unless a display platform is set): its
// resident memory (VmRSS) empty, after a dropped folder of `rows` files has
// been registered, and two seconds after Clear. Between them the filter
// narrows the list (JPG/JPEG) and widens it again (no filter), and Clear
// empties it; a 1 ms precise timer on the event loop records the longest
// gap while each of those steps runs, until its list has been refreshed.
// Each round registers, filters and clears once; the figures are printed as
// min / median / max over the rounds and judged on the medians:
//   - memory per listed row above the empty window <= 1 KiB + one copy of
//     the row's cells (the bytes of its cells, hidden ones included);
//   - two seconds after Clear, <= 20 MB over the empty window (at 100,000
//     rows or fewer);
//   - the longest stall of the filter and of Clear <= 100 ms at 100,000
//     rows or fewer, <= 250 ms above.
// Above 100,000 rows it also prints when the memory is all back after Clear
// (within 20 MB of the empty window, or no longer falling).
//
//   memory_bench [rows] [rounds]    (default 100000 rows, 3 rounds)
//   VT_MEMORY_DIR=<folder>          drop this folder instead of making one
#include "actions/actionrows.h"
#include "filelist/listcells.h"
#include "platform/dialogs.h"
#include "platform/dragitem.h"
#include "platform/folderitem.h"
#include "platform/heap.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "event_loop.h"
#include "photo_library.h"
#include "ratio_reporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// A line of /proc/self/status in bytes ("VmRSS").
double StatusBytes(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atof(line.c_str() + prefix.size()) * 1024;
    return -1;
}

struct Figures {
    std::vector<double> perRow, cells, afterClear, filterNarrow, filterWide, clear, registration;
};

} // namespace

int main(int argc, char **argv) {
    vt::TuneHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (rows <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: memory_bench [rows] [rounds]\n");
        return 2;
    }
    const double stallGoal = rows > 100000 ? 250 : 100;

    const char *given = std::getenv("VT_MEMORY_DIR");
    if (!given) {
        std::printf("making a folder of %d files ...\n", rows);
        std::fflush(stdout);
    }
    const std::string library = given ? std::string(given) : vt::bench::MakePhotoLibrary("vt-memory-", rows);
    if (library.empty()) {
        std::fprintf(stderr, "memory_bench: cannot make the folder under /tmp\n");
        return 1;
    }

    vt::SetLabelLanguageForTesting("en");
    vt::ScriptedDialogs dialogs;
    vt::ScopedDialogService scripted(dialogs);
    auto w = std::make_unique<vt::Window1>();
    w->construct();
    vt::Listbox &view = *w->ListBox1();
    vt::Listbox &master = *w->ListBox2();
    auto settled = [&] { return !view.model().dirty() && !master.model().dirty(); };
    auto jobsDone = [&] { return vt::Scheduler::idle() && settled(); };

    vt::bench::StallMeter meter;
    // Runs a step from the event loop until `done`, then lets the refresh
    // and repaint that follow it happen; the longest stall meanwhile.
    auto timed = [&](const std::function<void()> &act, const std::function<bool()> &done) {
        bool fired = false;
        QTimer::singleShot(0, [&] {
            act();
            fired = true;
        });
        meter.reset();
        vt::bench::TurnEventLoopUntil([&] { return fired && done(); });
        vt::bench::TurnEventLoopFor(200);
        return meter.worstMs();
    };

    vt::bench::TurnEventLoopFor(2000);
    const double empty = StatusBytes("VmRSS");
    std::printf("empty window: %.1f MiB resident\n", empty / kMiB);

    Figures f;
    for (int round = 1; round <= rounds; ++round) {
        w->PopupMenu1()->SetListIndex(vt::kNoAction);
        w->PopupMenu5()->SetListIndex(0);
        QElapsedTimer registering;
        registering.start();
        timed(
            [&] {
                vt::DragItem drop({vt::FolderItem::FromPath(library)});
                w->Event_DropObject(drop, 0);
            },
            jobsDone);
        // The step's own time: less the settling after it.
        const double registrationMs = double(registering.elapsed()) - 200;
        vt::bench::TurnEventLoopFor(2000);
        const int listed = master.ListCount();
        const double registered = StatusBytes("VmRSS");
        // One copy of each row's cells: the master's, hidden ones included.
        double cellBytes = 0;
        for (int i = 0; i < listed; ++i)
            for (int c = 0; c < vt::kFileListRowCells; ++c)
                cellBytes += static_cast<double>(master.Cell(i, c).size());
        const double cells = listed ? cellBytes / listed : 0;
        const double perRow = listed ? (registered - empty) / listed : 0;

        // A big list is filtered by a job: done when no job is left.
        const double narrow = timed([&] { w->PopupMenu5()->SetListIndex(8); }, jobsDone);
        const int narrowed = view.ListCount();
        const double wide = timed([&] { w->PopupMenu5()->SetListIndex(0); }, jobsDone);
        const double clear = timed([&] { w->PushButton2()->Push(); }, jobsDone);
        vt::bench::TurnEventLoopFor(2000);
        const double afterClear = StatusBytes("VmRSS");
        // Above 100,000 rows the freeing may take longer than two seconds:
        // how long until it is all back.
        double backAfterS = 2;
        const bool wait = rows > 100000 && afterClear - empty > 20e6;
        if (wait) {
            double last = afterClear;
            while (backAfterS < 60) {
                vt::bench::TurnEventLoopFor(1000);
                backAfterS += 1;
                const double now = StatusBytes("VmRSS");
                if (now - empty <= 20e6 || now > last - 1e6) break;
                last = now;
            }
        }

        std::printf("round %d  registered in %.0f ms, %d rows: %.1f MiB resident, %.0f B a row (cells %.0f "
                    "B);  filter to %d rows "
                    "%.1f ms, back %.1f ms, Clear %.1f ms;  2 s after Clear %.1f MiB (+%.1f MiB)\n",
                    round, registrationMs, listed, registered / kMiB, perRow, cells, narrowed, narrow, wide,
                    clear, afterClear / kMiB, (afterClear - empty) / kMiB);
        if (wait)
            std::printf("         %.0f s after Clear: %.1f MiB (+%.1f MiB)\n", backAfterS,
                        StatusBytes("VmRSS") / kMiB, (StatusBytes("VmRSS") - empty) / kMiB);
        std::fflush(stdout);
        f.perRow.push_back(perRow);
        f.cells.push_back(cells);
        f.afterClear.push_back((afterClear - empty) / kMiB);
        f.filterNarrow.push_back(narrow);
        f.filterWide.push_back(wide);
        f.clear.push_back(clear);
        f.registration.push_back(registrationMs);
    }

    using vt::bench::SpreadOf;
    bool all = true;
    auto judge = [&all](bool ok) {
        all = all && ok;
        return ok ? "OK" : "OVER";
    };
    std::printf("\n%d rows, %d rounds (min / median / max), empty window %.1f MiB:\n", rows, rounds,
                empty / kMiB);
    const vt::bench::Spread row = SpreadOf(f.perRow), cells = SpreadOf(f.cells);
    std::printf(
        "  resident memory per listed row   %7.0f / %7.0f / %7.0f B   goal <= 1024 + %.0f (cells) B  %s\n",
        row.min, row.median, row.max, cells.median, judge(row.median <= 1024 + cells.median));
    const vt::bench::Spread after = SpreadOf(f.afterClear);
    // The goal is set for lists of up to 100,000 rows; a bigger one takes a
    // few seconds longer to hand back (the line after each round says when).
    if (rows <= 100000)
        std::printf("  2 s after Clear, over empty      %7.1f / %7.1f / %7.1f MiB goal <= 20 MB  %s\n",
                    after.min, after.median, after.max, judge(after.median * kMiB <= 20e6));
    else
        std::printf(
            "  2 s after Clear, over empty      %7.1f / %7.1f / %7.1f MiB (goal set at 100,000 rows)\n",
            after.min, after.median, after.max);
    const vt::bench::Spread reg = SpreadOf(f.registration);
    std::printf("  registration (drop to settled)   %7.0f / %7.0f / %7.0f ms\n", reg.min, reg.median,
                reg.max);
    const struct {
        const char *name;
        const std::vector<double> &ms;
    } stalls[] = {{"filter: JPG/JPEG", f.filterNarrow}, {"filter: none", f.filterWide}, {"Clear", f.clear}};
    for (const auto &s : stalls) {
        const vt::bench::Spread sp = SpreadOf(s.ms);
        std::printf("  longest stall, %-17s %7.1f / %7.1f / %7.1f ms  goal <= %.0f ms  %s\n", s.name, sp.min,
                    sp.median, sp.max, stallGoal, judge(sp.median <= stallGoal));
    }
    std::printf("every goal met on the medians: %s\n", all ? "OK" : "NO");
    std::fflush(stdout);

    if (!given) std::filesystem::remove_all(std::filesystem::path(library).parent_path());
    // Skips tearing down the window: the figures are out.
    std::_Exit(0);
}

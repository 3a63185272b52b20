// Registration of a dropped folder and the runs of the actions on the main
// window, over a real tree, for bench/regrun.sh, which times each beside its
// floor in the same round. Each is timed from the user's act to what the
// user sees: the drop to the unlocked window showing every row (filter and
// preview done), the press of Run to the closing message.
//
//   regrun_bench register DIR ROUNDS
//       drops DIR on the window (files only, with subfolders) ROUNDS times,
//       pressing Clear between rounds. Prints one line per round: "round NS";
//       then "rows N", "row_bytes B" (the cells of one row in both lists, on
//       average) and "row_overhead B" (memory per listed row beyond them).
//   regrun_bench freeze-register DIR
//       the whole drop job on its worker; prints "job NS maxgap NS", the
//       longest time the event loop waited for the worker.
//   regrun_bench rename DIR prefix|unprefix|swap
//       lists DIR and gives every row its new name: prefix chooses Insert
//       with "x_" at the head; unprefix and swap write the previews (the
//       "x_" taken off, or the names of the two halves of each folder
//       exchanged). Then presses Run. Prints
//       "run NS maxgap NS rows N peak_list KB peak_run KB": the run's time,
//       its longest freeze, and the process's peak memory after listing and
//       after the run.
//   regrun_bench files SRC DEST copy|move|delete
//       lists every file of SRC, chooses the action (copy or move into
//       DEST, or delete for good) and presses Run. Prints
//       "files NS maxgap NS rows N": the run's time, its longest freeze and
//       the rows.
#include "actions/actionrows.h"
#include "filelist/listeditem.h"
#include "platform/dialogs.h"
#include "platform/dragitem.h"
#include "platform/folderitem.h"
#include "platform/heap.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include <QApplication>

#include "event_loop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long Ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKb(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

std::unique_ptr<vt::Window1> MakeWindow() {
    auto w = std::make_unique<vt::Window1>();
    w->construct();
    w->PopupMenu2()->SetListIndex(1); // files only, as the floor
    w->CheckBox1()->SetValue(true);   // with subfolders
    w->PopupMenu17()->SetListIndex(0);
    return w;
}

// The window is unlocked, no job is left and both lists have shown their rows.
bool Settled(vt::Window1 &w) {
    return vt::Scheduler::idle() && !w.p_ProtectCheck && !w.ListBox1()->model().dirty() &&
           !w.ListBox2()->model().dirty();
}

// Turns the event loop until the window has settled.
void WaitSettled(vt::Window1 &w) {
    vt::bench::TurnEventLoopUntil([&w] { return Settled(w); });
}

// Drops `dir` on the window, as a user drops a folder from the file manager,
// and returns when the unlocked window shows every row: the walk, the filter
// and the previews of the chosen action done.
long long Drop(vt::Window1 &w, const std::string &dir) {
    const auto a = Clock::now();
    vt::DragItem drop({vt::FolderItem::FromPath(dir)});
    w.Event_DropObject(drop, 0);
    WaitSettled(w);
    return Ns(Clock::now() - a);
}

// Runs the queued job, turning the event loop the way the application does,
// and returns the longest turn the loop had to wait for the worker.
long long RunJobMeasuringGaps() {
    long long maxGap = 0;
    while (!vt::Scheduler::idle()) {
        const auto a = Clock::now();
        vt::bench::TurnEventLoop();
        const long long gap = Ns(Clock::now() - a);
        if (gap > maxGap) maxGap = gap;
    }
    return maxGap;
}

// Runs the chosen action on every row on its worker, as the Run button
// does: its time, its longest freeze, and whether it closed with success.
struct RunOutcome {
    long long ns = 0, maxGap = 0;
    bool done = false;
};
RunOutcome RunAction(vt::Window1 &w) {
    vt::ScriptedDialogs dialogs;
    vt::ScopedDialogService scoped(dialogs);
    dialogs.alertAnswers.push_back(vt::AlertAnswer::Action); // the confirmation before the run
    const auto a = Clock::now();
    w.PushButton1()->Push();
    RunOutcome out;
    out.maxGap = RunJobMeasuringGaps();
    WaitSettled(w);
    out.ns = Ns(Clock::now() - a);
    const std::vector<std::string> said = dialogs.messages();
    out.done = said.size() == 1 && said[0] == "完了しました";
    if (!out.done)
        std::fprintf(stderr, "regrun: the run did not go through: %s\n",
                     said.empty() ? "(nothing said)" : said[0].substr(0, 200).c_str());
    return out;
}

int RegisterRounds(const std::string &dir, int rounds) {
    auto w = MakeWindow();
    const long before = StatusKb("VmRSS");
    for (int r = 0; r < rounds; ++r) {
        const long long ns = Drop(*w, dir);
        std::printf("round %lld\n", ns);
        if (r == 0) {
            const long after = StatusKb("VmRSS");
            const int rows = w->ListBox2()->ListCount();
            double cellBytes = 0;
            for (vt::Listbox *list : {w->ListBox1(), w->ListBox2()})
                for (int i = 0; i < list->ListCount(); ++i)
                    for (int c = 0; c < vt::kFileListRowCells; ++c)
                        cellBytes += static_cast<double>(list->Cell(i, c).size());
            const double perRow = rows ? (static_cast<double>(after - before) * 1024.0) / rows : 0;
            const double own = rows ? cellBytes / rows : 0;
            std::printf("rows %d\nrow_bytes %.0f\nrow_overhead %.0f\n", rows, own, perRow - own);
        }
        std::fflush(stdout);
        w->PushButton2()->Push(); // Clear
        WaitSettled(*w);
    }
    return 0;
}

int FreezeRegister(const std::string &dir) {
    auto w = MakeWindow();
    vt::ScriptedDialogs dialogs;
    vt::ScopedDialogService scoped(dialogs);
    w->MyThread1()->p_Folder = vt::FolderItem::FromPath(dir);
    const auto a = Clock::now();
    w->MyThread1()->Run();
    const long long gap = RunJobMeasuringGaps();
    std::printf("job %lld maxgap %lld rows %d\n", Ns(Clock::now() - a), gap, w->ListBox2()->ListCount());
    return 0;
}

int Rename(const std::string &dir, const std::string &mode) {
    auto w = MakeWindow();
    if (mode == "prefix") {
        // Insert "x_" at the head of every name, chosen as the user does.
        w->EditField3()->SetText("x_");
        w->PopupMenu3()->SetListIndex(0);
        w->PopupMenu1()->SetListIndex(vt::kInsertAction);
    } else {
        w->PopupMenu1()->SetListIndex(vt::kReplaceAction); // a rename action; rows come after it
    }
    Drop(*w, dir);
    vt::Listbox &view = *w->ListBox1();
    const int n = view.ListCount();
    if (mode == "prefix") {
        for (int i = 0; i < n; ++i)
            if (view.Cell(i, vt::kPreviewCell) != "x_" + view.Cell(i, vt::kNameCell)) {
                std::fprintf(stderr, "regrun: row %d has no \"x_\" preview\n", i);
                return 1;
            }
    } else if (mode == "swap") {
        // Rows of one folder are consecutive: exchange the two halves' names.
        int first = 0;
        auto parentOf = [&view](int i) {
            const std::string &p = view.Cell(i, vt::kPathCell);
            return p.substr(0, p.rfind('/'));
        };
        while (first < n) {
            const std::string parent = parentOf(first);
            int end = first;
            while (end < n && parentOf(end) == parent) ++end;
            const int half = (end - first) / 2;
            for (int k = 0; k < 2 * half; ++k) {
                const int partner = k < half ? k + half : k - half;
                view.SetCell(first + k, vt::kPreviewCell, view.Cell(first + partner, vt::kNameCell));
            }
            for (int k = 2 * half; k < end - first; ++k)
                view.CopyCell(first + k, vt::kNameCell, vt::kPreviewCell);
            first = end;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const std::string &name = view.Cell(i, vt::kNameCell);
            view.SetCell(i, vt::kPreviewCell, name.compare(0, 2, "x_") == 0 ? name.substr(2) : name);
        }
    }
    const long peakList = StatusKb("VmHWM");
    const RunOutcome out = RunAction(*w);
    if (!out.done) return 1;
    std::printf("run %lld maxgap %lld rows %d peak_list %ld peak_run %ld\n", out.ns, out.maxGap, n, peakList,
                StatusKb("VmHWM"));
    return 0;
}

int Files(const std::string &src, const std::string &dest, const std::string &mode) {
    auto w = MakeWindow();
    const int action = mode == "copy"   ? vt::kCopyAction
                       : mode == "move" ? vt::kMoveAction
                                        : vt::kDeleteAction;
    w->PopupMenu1()->SetListIndex(action);
    w->PopupMenu15()->SetListIndex(0); // move: into the chosen folder
    w->p_MoveFolder = vt::FolderItem::FromPath(dest);
    w->p_CopyFolder = vt::FolderItem::FromPath(dest);
    Drop(*w, src);
    const int n = w->ListBox1()->ListCount();
    const RunOutcome out = RunAction(*w);
    std::printf("files %lld maxgap %lld rows %d\n", out.ns, out.maxGap, n);
    return out.done ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    vt::TuneHeap();
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    vt::SetLabelLanguageForTesting("en");
    const std::string mode = argc >= 3 ? argv[1] : "";
    int rc = 2;
    if (mode == "register")
        rc = RegisterRounds(argv[2], argc >= 4 ? std::atoi(argv[3]) : 1);
    else if (mode == "freeze-register")
        rc = FreezeRegister(argv[2]);
    else if (mode == "rename" && argc >= 4)
        rc = Rename(argv[2], argv[3]);
    else if (mode == "files" && argc >= 5)
        rc = Files(argv[2], argv[3], argv[4]);
    else
        std::fprintf(stderr,
                     "usage: %s register DIR ROUNDS | freeze-register DIR | rename DIR prefix|unprefix|swap "
                     "| files SRC "
                     "DEST copy|move|delete\n",
                     argv[0]);
    std::fflush(stdout);
    // Skips tearing down 100,000 rows: the numbers are out.
    std::_Exit(rc);
}

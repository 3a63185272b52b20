// How long Cancel takes to end a run whose disk does not answer.
//
// A permanent delete of 20 files runs on a worker as the window runs it; the
// first unlink hangs (the file layer's call hook blocks it until the round
// is over, as a dead disk would). Once the run waits for it, the stop flag
// is set and the time until the job has ended is measured: "cancel_ms"
// (target: below 100 ms; the run gives the row 50 ms to end, then gives its
// disk up). The hung call is let go after each round.
#include "actions/actionrows.h"
#include "actions/rundriver.h"
#include "filelist/listcells.h"
#include "filelist/listeditem.h"
#include "platform/fsfault.h"
#include "platform/thread.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "event_loop.h"
#include "ratio_reporter.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_gate;
std::condition_variable g_gateCv;
bool g_open = false;
std::atomic<bool> g_hung{false};

void HangOnUnlink(vt::fsfault::Op op, std::string_view) {
    if (op != vt::fsfault::Op::Unlink) return;
    g_hung = true;
    std::unique_lock<std::mutex> lock(g_gate);
    g_gateCv.wait(lock, [] { return g_open; });
}

void BM_CancelARunWhoseDiskHangs(benchmark::State &state) {
    double worstMs = 0, totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir tmp;
        const std::string root = tmp.path().toStdString();
        using Cells = std::array<std::string, vt::kFileListRowCells>;
        std::vector<Cells> cells;
        for (int i = 0; i < 20; ++i) {
            const std::string n = std::to_string(i), name = "f" + n, path = root + "/" + name;
            std::ofstream(path) << "x";
            Cells c;
            c[vt::kNameCell] = c[vt::kListedNameCell] = c[vt::kPreviewCell] = name;
            c[vt::kPathCell] = path;
            c[vt::kListedItemCell] = vt::EncodeItemStamp(*vt::FolderItem::FromPath(path)->Stamp());
            cells.push_back(c);
        }
        vt::rundriver::RunRows rows;
        rows.count = static_cast<int>(cells.size());
        rows.cell = [&cells](int row, vt::FileListCell cell) -> const std::string & {
            return cells[static_cast<std::size_t>(row)][cell];
        };
        rows.selected = [](int) { return true; };
        vt::rundriver::RunOptions options;
        options.action = vt::kDeleteAction;
        bool stop = false;
        vt::rundriver::RunHooks hooks;
        hooks.stopRequested = [&stop] { return stop; };
        {
            std::lock_guard<std::mutex> lock(g_gate);
            g_open = false;
        }
        g_hung = false;
        vt::fsfault::SetCallHook(HangOnUnlink);
        vt::Thread worker;
        worker.setRunHandler([&](vt::Thread &) { vt::rundriver::Run(rows, options, hooks); });
        worker.Run();
        vt::bench::TurnEventLoopUntil([] { return g_hung.load(); });
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        stop = true;
        vt::bench::WaitJobsDone(std::chrono::seconds(10));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

        state.PauseTiming();
        worstMs = std::max(worstMs, ms);
        totalMs += ms;
        {
            std::lock_guard<std::mutex> lock(g_gate);
            g_open = true;
        }
        g_gateCv.notify_all();
        while (vt::GivenUpOffThreadCalls() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        vt::fsfault::SetCallHook(nullptr);
        state.ResumeTiming();
    }
    state.counters["cancel_ms"] = totalMs / static_cast<double>(state.iterations());
    state.counters["worst_cancel_ms"] = worstMs;
}
BENCHMARK(BM_CancelARunWhoseDiskHangs)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    vt::bench::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vt::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The list filter over a master list of 100,000 rows as the Preview button
// runs it: a type row (a regular expression per name), the plain text row
// (letter case ignored), the folder row and no filter at all, each rebuilding
// the view, followed by the action's preview (none, or the insert-text
// preview) and the view's refresh on screen. Beside them, the matching alone:
// the type pattern tested on every name through one compiled engine for the
// whole pass, against a fresh engine (one compile) per name in the same run.
// Prints the ratio (target: the single compile at least 5 times faster).
//
//   filter_bench [--benchmark_filter=...]       (offscreen unless a display
//                                                platform is set)
#include "actions/actionrows.h"
#include "filelist/listeditem.h"
#include "filelist/yen_regex.h"
#include "platform/heap.h"
#include "platform/labels.h"
#include "window1/window1.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include "event_loop.h"
#include "ratio_reporter.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 100000;
const char *const kTypePattern = "¥.JPG$|¥.JPEG$";

std::vector<std::string> &names() {
    static std::vector<std::string> all;
    return all;
}

// Built on first use; closed before the application object goes.
std::unique_ptr<vt::Window1> g_window;

vt::Window1 &window() {
    if (!g_window)
        g_window = [] {
            vt::SetLabelLanguageForTesting("en");
            auto win = std::make_unique<vt::Window1>();
            win->construct();
            vt::Listbox &master = *win->ListBox2();
            for (int i = 0; i < kRows; ++i) {
                const std::string n = std::to_string(i + 1);
                const char *ext = i % 3 == 0 ? ".jpeg" : i % 3 == 1 ? ".png" : ".txt";
                const std::string name = "IMG_" + n + ext;
                names().push_back(name);
                vt::ItemStamp stamp;
                stamp.id = vt::ItemIdentity{2049, static_cast<ino_t>(i + 1)};
                stamp.folder = i % 10 == 0;
                std::vector<std::string> row(vt::kFileListRowCells);
                row[vt::kNumberCell] = n;
                row[vt::kNameCell] = name;
                row[vt::kPathCell] = "/home/user/Pictures/" + name;
                row[vt::kDataCell] = stamp.folder
                                         ? std::string(vt::kFolderMarker)
                                         : std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\x01\0H", 16);
                row[vt::kDateCell] = "2024-05-17 09:41";
                row[vt::kGuessedNameCell] = name;
                row[vt::kListedItemCell] = vt::EncodeItemStamp(stamp);
                row[vt::kListedNameCell] = name;
                master.AddRow(std::move(row));
            }
            return win;
        }();
    return *g_window;
}

// The filter row `row` (with `text` for the text row) and the action row
// `action`, run as the Preview button runs them, then the view refreshed and
// painted.
void runFilter(benchmark::State &state, int row, const std::string &text, int action = vt::kNoAction) {
    vt::Window1 &w = window();
    w.PopupMenu1()->SetListIndex(action);
    w.EditField3()->SetText("2024_");
    w.PopupMenu3()->SetListIndex(0);
    w.PopupMenu5()->SetListIndex(row);
    w.EditField7()->SetText(text);
    for (auto _ : state) {
        w.MP_Filtering();
        w.MP_SelectAction();
        w.ListBox1()->refreshRows();
        // The events the pass posted (the refresh, the repaint), and any
        // job it started, as the application's loop takes them.
        QCoreApplication::processEvents();
        vt::bench::TurnEventLoopUntil(
            [&w] { return vt::Scheduler::idle() && !w.ListBox1()->model().dirty(); });
        vt::WaitForDisposedRows(); // the rows the pass replaced are freed within it
    }
    state.counters["view rows"] = w.ListBox1()->ListCount();
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_FilterTypeRow(benchmark::State &state) { runFilter(state, 8, ""); }
void BM_FilterPlainTextRow(benchmark::State &state) { runFilter(state, 2, "img_1"); }
void BM_FilterFolderRow(benchmark::State &state) { runFilter(state, 5, ""); }
void BM_FilterNoneRow(benchmark::State &state) { runFilter(state, 0, ""); }
void BM_FilterNoneRowInsertPreview(benchmark::State &state) { runFilter(state, 0, "", vt::kInsertAction); }

void BM_MatchOneCompilePerPass(benchmark::State &state) {
    window();
    for (auto _ : state) {
        vt::RegExRun run;
        int hits = 0;
        for (const std::string &n : names()) hits += vt::MatchYenPattern(n, kTypePattern, false);
        benchmark::DoNotOptimize(hits);
    }
}

void BM_MatchOneCompilePerName(benchmark::State &state) {
    window();
    for (auto _ : state) {
        int hits = 0;
        for (const std::string &n : names()) hits += vt::MatchYenPattern(n, kTypePattern, false);
        benchmark::DoNotOptimize(hits);
    }
}

BENCHMARK(BM_FilterTypeRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterPlainTextRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterFolderRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterNoneRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterNoneRowInsertPreview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchOneCompilePerPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchOneCompilePerName)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    vt::TuneHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vt::bench::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vt::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_window.reset();

    char what[160];
    std::snprintf(what, sizeof what, "type pattern on %d names, one compile per pass vs one per name", kRows);
    reporter.PrintRatio(what, "BM_MatchOneCompilePerPass", "BM_MatchOneCompilePerName", 5);
    return 0;
}

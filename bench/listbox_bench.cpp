// Filling a big list: 100,000 seven-cell rows appended to a Listbox that is
// on screen, then shown until painted, against the same rows through two
// references in the same run: QStandardItemModel + QTableView, and a minimal
// QAbstractTableModel over the same row vectors + QTableView, told of each
// row as it is appended. All get the same rows of byte strings, built before
// the timed part: the Listbox and the minimal model take them over, the item
// model converts each cell to a QStandardItem. Prints the CPU-time ratios
// (targets: the Listbox at least 10 times faster than the item model, and
// not slower than the minimal model) and the heap memory per row (cells
// included). Also times emptying a list of 100,000 rows, as Clear and the
// filter do, on the calling stack.
//
//   listbox_bench [--benchmark_filter=...]      (offscreen unless a display
//                                                platform is set)
#include "platform/heap.h"
#include "platform/listbox.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

#include <benchmark/benchmark.h>

#include "event_loop.h"
#include "ratio_reporter.h"

#include <malloc.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 100000;

// The rows of a registration walk: number, name, preview, path, the first
// bytes (with a NUL), date, guessed name.
const std::vector<std::vector<std::string>> &sampleRows() {
    static const std::vector<std::vector<std::string>> rows = [] {
        std::vector<std::vector<std::string>> all;
        all.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            const std::string n = std::to_string(i + 1);
            all.push_back({n, "IMG_" + n + ".jpeg", "", "/home/user/Pictures/2024/holiday/IMG_" + n + ".jpeg",
                           std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\x01\0H", 16),
                           "2024-05-17 09:41:" + n.substr(0, 2), "IMG_" + n + ".jpg"});
        }
        return all;
    }();
    return rows;
}

// Runs the event loop until the view has painted with all rows known to it.
class PaintWatch : public QObject {
public:
    PaintWatch(QAbstractItemView *view) : view_(view), w_(view->viewport()) { w_->installEventFilter(this); }
    bool eventFilter(QObject *o, QEvent *e) override {
        if (o == w_ && e->type() == QEvent::Paint && view_->model()->rowCount() == kRows) painted = true;
        return false;
    }
    void waitPainted() {
        painted = false;
        w_->update();
        vt::bench::TurnEventLoopUntil([this] { return painted; });
    }
    bool painted = false;

private:
    QAbstractItemView *view_;
    QWidget *w_;
};

// Heap bytes per row of every fill, by list.
std::map<std::string, std::vector<double>> g_bytesPerRow;

void BM_ListboxAppendAndShow(benchmark::State &state) {
    for (auto _ : state) {
        // The cells exist before they are listed (a walk builds them); the
        // list takes them over.
        state.PauseTiming();
        const std::size_t before = mallinfo2().uordblks;
        std::vector<std::vector<std::string>> rows = sampleRows();
        state.ResumeTiming();
        auto *list = new vt::Listbox;
        list->SetColumnCount(6);
        list->SetColumnWidths("0,*,*,100,100,130,0");
        list->SetSelectionType(vt::Listbox::kSelectMultiple);
        list->SetRect(0, 0, 720, 400);
        list->widget()->show();
        PaintWatch watch(static_cast<QTableView *>(list->widget()));
        for (auto &r : rows) list->AddRow(std::move(r));
        watch.waitPainted();
        const std::size_t after = mallinfo2().uordblks;
        state.PauseTiming();
        // Everything the list holds, its cells included, less the emptied
        // shell of the rows it took over.
        const std::size_t shell = rows.capacity() * sizeof(rows[0]);
        g_bytesPerRow["Listbox"].push_back(double(after - before - shell) / kRows);
        delete list;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["bytes_per_row"] = g_bytesPerRow["Listbox"].back();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows);
}

void BM_StandardItemModelAppendAndShow(benchmark::State &state) {
    const auto &rows = sampleRows();
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        auto *view = new QTableView;
        auto *model = new QStandardItemModel(0, 7, view);
        view->setModel(model);
        view->verticalHeader()->hide();
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setColumnHidden(0, true);
        view->setColumnHidden(6, true);
        view->resize(720, 400);
        view->show();
        PaintWatch watch(view);
        for (const auto &r : rows) {
            QList<QStandardItem *> items;
            items.reserve(static_cast<qsizetype>(r.size()));
            for (const std::string &c : r)
                items.append(
                    new QStandardItem(QString::fromUtf8(c.data(), static_cast<qsizetype>(c.size()))));
            model->appendRow(items);
        }
        watch.waitPainted();
        const std::size_t after = mallinfo2().uordblks;
        state.PauseTiming();
        g_bytesPerRow["QStandardItemModel"].push_back(double(after - before) / kRows);
        delete view;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["bytes_per_row"] = g_bytesPerRow["QStandardItemModel"].back();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows);
}

// The least a table model over row vectors does: rows appended one at a
// time, each announced to the view, cells decoded when the view asks.
class MinimalModel : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : 7;
    }
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        const auto &row = rows_[static_cast<std::size_t>(index.row())];
        if (static_cast<std::size_t>(index.column()) >= row.size()) return QString();
        const std::string &c = row[static_cast<std::size_t>(index.column())];
        return QString::fromUtf8(c.data(), static_cast<qsizetype>(c.size()));
    }
    void append(std::vector<std::string> row) {
        const int at = static_cast<int>(rows_.size());
        beginInsertRows(QModelIndex(), at, at);
        rows_.push_back(std::move(row));
        endInsertRows();
    }

private:
    std::vector<std::vector<std::string>> rows_;
};

void BM_MinimalTableModelAppendAndShow(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = mallinfo2().uordblks;
        std::vector<std::vector<std::string>> rows = sampleRows();
        state.ResumeTiming();
        auto *view = new QTableView;
        auto *model = new MinimalModel;
        model->setParent(view);
        view->setModel(model);
        view->verticalHeader()->hide();
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setColumnHidden(0, true);
        view->setColumnHidden(6, true);
        view->resize(720, 400);
        view->show();
        PaintWatch watch(view);
        for (auto &r : rows) model->append(std::move(r));
        watch.waitPainted();
        const std::size_t after = mallinfo2().uordblks;
        state.PauseTiming();
        const std::size_t shell = rows.capacity() * sizeof(rows[0]);
        g_bytesPerRow["minimal model"].push_back(double(after - before - shell) / kRows);
        delete view;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["bytes_per_row"] = g_bytesPerRow["minimal model"].back();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows);
}

// Emptying a list of 100,000 rows (Clear, the filter's rebuild): the time
// the calling stack spends, the view's refresh included.
void BM_ListboxDeleteAllRows(benchmark::State &state) {
    std::unique_ptr<vt::Listbox> list;
    for (auto _ : state) {
        state.PauseTiming();
        list = std::make_unique<vt::Listbox>();
        list->SetColumnCount(6);
        for (const auto &r : sampleRows()) list->AddRow(r);
        list->refreshRows();
        state.ResumeTiming();
        list->DeleteAllRows();
        list->refreshRows();
        benchmark::DoNotOptimize(list->ListCount());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_ListboxDeleteAllRows)->Unit(benchmark::kMillisecond)->Iterations(5);

// The delete key's loop over 100,000 rows with every other row selected:
// walk from the top, removing each selected row as it is met.
void BM_ListboxRemoveSelectedRows(benchmark::State &state) {
    std::unique_ptr<vt::Listbox> list;
    for (auto _ : state) {
        state.PauseTiming();
        list = std::make_unique<vt::Listbox>(); // the last one goes here, untimed
        list->SetColumnCount(6);
        list->SetSelectionType(vt::Listbox::kSelectMultiple);
        for (const auto &r : sampleRows()) list->AddRow(r);
        for (int i = 0; i < kRows; i += 2) list->SetSelected(i, true);
        state.ResumeTiming();
        for (int i = 0; i < list->ListCount();) {
            if (list->Selected(i))
                list->RemoveRow(i);
            else
                ++i;
        }
        benchmark::DoNotOptimize(list->ListCount());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows / 2);
}
BENCHMARK(BM_ListboxRemoveSelectedRows)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ListboxAppendAndShow)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StandardItemModelAppendAndShow)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MinimalTableModelAppendAndShow)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv) {
    vt::TuneHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vt::bench::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    sampleRows(); // built once, outside the timed runs
    vt::bench::RatioReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    char what[160];
    std::snprintf(what, sizeof what, "Listbox vs QStandardItemModel, %d rows appended and shown", kRows);
    reporter.PrintRatio(what, "BM_ListboxAppendAndShow", "BM_StandardItemModelAppendAndShow", 10);
    std::snprintf(what, sizeof what, "Listbox vs minimal QAbstractTableModel, %d rows appended and shown",
                  kRows);
    reporter.PrintRatio(what, "BM_ListboxAppendAndShow", "BM_MinimalTableModelAppendAndShow", 1);
    if (!g_bytesPerRow.empty()) std::printf("heap per row over every fill (min / median / max):\n");
    for (const char *name : {"Listbox", "QStandardItemModel", "minimal model"}) {
        const auto it = g_bytesPerRow.find(name);
        if (it == g_bytesPerRow.end()) continue;
        const vt::bench::Spread s = vt::bench::SpreadOf(it->second);
        std::printf("  %-20s %.0f / %.0f / %.0f bytes  (%d fills)\n", name, s.min, s.median, s.max, s.rounds);
    }
    return 0;
}

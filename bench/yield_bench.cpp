// Cost of the cooperative yield that ends every loop pass of the program.
//
// Each benchmark runs a loop of 10 million passes twice in the same run: bare,
// and with YieldNow() at the end of each pass, and reports the difference per
// pass as "overhead_ns" (target: below 20 ns). On a worker fiber the slices
// are the normal 10 ms, so the loop switches to the event loop a few times;
// those switches are part of what is measured.
#include "platform/heap.h"
#include "platform/thread.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include "event_loop.h"
#include "ratio_reporter.h"

#include <chrono>

namespace {

constexpr long kPasses = 10'000'000;

double loopNs(bool yield) {
    auto start = std::chrono::steady_clock::now();
    long sum = 0;
    for (long i = 0; i < kPasses; ++i) {
        sum += i;
        benchmark::DoNotOptimize(sum);
        if (yield) vt::YieldNow();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State &state, double bare, double yielding) {
    state.counters["bare_ns"] = bare / kPasses;
    state.counters["yield_ns"] = yielding / kPasses;
    state.counters["overhead_ns"] = (yielding - bare) / kPasses;
}

void BM_YieldOnMainStack(benchmark::State &state) {
    double bare = 0, yielding = 0;
    for (auto _ : state) {
        bare += loopNs(false);
        yielding += loopNs(true);
    }
    report(state, bare / double(state.iterations()), yielding / double(state.iterations()));
}
BENCHMARK(BM_YieldOnMainStack)->Unit(benchmark::kMillisecond)->Iterations(3);

class BenchThread : public vt::Thread {
public:
    double bare = 0, yielding = 0;
    const char *className() const override { return "BenchThread"; }

protected:
    void Event_Run() override {
        bare = loopNs(false);
        yielding = loopNs(true);
    }
};

void BM_YieldOnWorker(benchmark::State &state) {
    double bare = 0, yielding = 0;
    BenchThread worker;
    for (auto _ : state) {
        worker.Run();
        vt::bench::WaitJobsDone(std::chrono::minutes(1));
        bare += worker.bare;
        yielding += worker.yielding;
    }
    report(state, bare / double(state.iterations()), yielding / double(state.iterations()));
}
BENCHMARK(BM_YieldOnWorker)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    vt::TuneHeap();
    QCoreApplication app(argc, argv);
    vt::bench::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vt::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

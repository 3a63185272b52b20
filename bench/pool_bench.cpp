// What the pool's watcher costs the pool's own work while pool threads sit in
// calls that never answer.
//
// BM_Batch/<stuck>/<per batch>: 200,000 jobs of a few hundred ns of computing
// each, handed over in batches of <per batch> jobs with up to four batches
// under way, the caller taking the results in order as the comparison's
// readers do; wall time per run of the 200,000. Meanwhile <stuck> pool threads
// sit in a job that waits on a condition variable until the benchmark lets it
// go: no file call, so the watcher finds them silent, reads each one's
// wake-ups from /proc at every look, and a second on takes them for hung and
// starts a thread in place of each. 0 to 3 x PoolThreads() stuck, each
// PoolThreads() on a disk of their own. The stuck threads are
// set up before the timed loop and let go after it, and each run waits until
// the threads beyond the base have ended (idle 2 s), so runs share no threads.
// Counters: "ns_per_job" (wall), "cpu_ms" (the process's CPU time per run of
// the 200,000, all threads), "idle_cpu_ms_per_s", the process's CPU time per second while only the
// stuck jobs are in (the watcher's looks at them), and "lock_wait_us", how
// long one look holds the pool's lock (LockWaitPerLook).
//
// BM_SilenceLook: one look of CallSilence::Long at a thread asleep on a
// condition variable, 50 ms apart (the wake-ups are read at most that often):
// "silent_us" while the silence is under kGiveUpAfter (the status file read),
// "hung_us" after it (the status file and the stat file).
//
// The summary gives each median wall time against the run with none stuck. On
// a machine shared with other work, --benchmark_enable_random_interleaving=true
// spreads the rounds of every case over the whole run.
#include "platform/heap.h"
#include "platform/pool.h"
#include "platform/thread.h"

#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kJobs = 200'000;

// A few hundred ns of computing that the compiler cannot fold.
std::uint64_t Spin(std::uint64_t x) {
    for (int n = 0; n < 100; ++n) x = (x ^ (x >> 29)) * 0xbf58476d1ce4e5b9ULL + 1;
    return x;
}

using SpinBatch = vt::MapBatch<std::uint64_t, std::uint64_t>;

// Runs kJobs jobs in batches of `per`, at most four batches under way.
std::uint64_t RunJobs(std::size_t per) {
    std::deque<std::shared_ptr<SpinBatch>> underWay;
    std::size_t handed = 0;
    std::uint64_t sum = 0;
    const auto handOver = [&] {
        const std::size_t n = std::min(per, kJobs - handed);
        std::vector<std::uint64_t> in(n);
        for (std::size_t k = 0; k < n; ++k) in[k] = handed + k;
        handed += n;
        auto batch = std::make_shared<SpinBatch>(
            std::move(in), [](const std::uint64_t &i, std::uint64_t &o, const std::atomic<bool> &) {
                o = Spin(i);
                return true;
            });
        underWay.push_back(batch);
        vt::AddToPool(std::move(batch));
    };
    while (handed < kJobs && underWay.size() < 4) handOver();
    while (!underWay.empty()) {
        SpinBatch &b = *underWay.front();
        for (std::size_t k = 0; k < b.size(); ++k) {
            while (b.State(k) == vt::PoolBatch::kPending) b.WaitFor(k, k + 2 * vt::PoolThreads(), 500us);
            sum += b.outputs[k];
        }
        underWay.pop_front();
        if (handed < kJobs) handOver();
    }
    return sum;
}

// Jobs that wait until the gate opens, doing no file call meanwhile.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<std::size_t> inside{0};

    void Open() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

void WaitUntil(const std::function<bool()> &done) {
    while (!done()) std::this_thread::sleep_for(1ms);
}

// Gets `stuck` pool threads stuck at `gate`, PoolThreads() at a time: each
// round waits for the watcher to replace the last one's threads.
void Stick(const std::shared_ptr<Gate> &gate, std::size_t stuck) {
    const std::size_t base = vt::PoolThreads();
    for (std::size_t n = 0; n < stuck; n += base) {
        auto batch =
            std::make_shared<vt::MapBatch<int, int>>(std::vector<int>(std::min(base, stuck - n)),
                                                     [gate](const int &, int &, const std::atomic<bool> &) {
                                                         ++gate->inside;
                                                         std::unique_lock lock(gate->mutex);
                                                         gate->cv.wait(lock, [&] { return gate->open; });
                                                         --gate->inside;
                                                         return true;
                                                     });
        // Each round on a disk of its own: a disk holds at most its bound
        // of silent threads.
        batch->disk = 1000 + n;
        vt::AddToPool(std::move(batch));
        WaitUntil([&] { return gate->inside.load() == std::min(n + base, stuck); });
    }
    // One job more, so that the watcher starts the threads for the work
    // before the timing does.
    auto prime = std::make_shared<SpinBatch>(
        std::vector<std::uint64_t>(1),
        [](const std::uint64_t &, std::uint64_t &, const std::atomic<bool> &) { return true; });
    vt::AddToPool(prime);
    WaitUntil([&] { return prime->State(0) != vt::PoolBatch::kPending; });
}

double ProcessCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// PoolThreadsStarted() takes the crew's lock, as a thread that starts or
// ends a batch does: asked over and over for 2 s, the longest wait of each
// 100 ms (one look of the watcher) is what a look holds them up; the median
// over the 20 stretches, in us. The watcher reads /proc with no lock held.
double LockWaitPerLook() {
    std::vector<double> longest;
    for (int n = 0; n < 20; ++n) {
        const auto end = std::chrono::steady_clock::now() + 100ms;
        double most = 0;
        for (auto at = std::chrono::steady_clock::now(); at < end;) {
            benchmark::DoNotOptimize(vt::PoolThreadsStarted());
            const auto now = std::chrono::steady_clock::now();
            most = std::max(most, std::chrono::duration<double, std::micro>(now - at).count());
            at = now;
        }
        longest.push_back(most);
    }
    return vt::bench::SpreadOf(longest).median;
}

void BM_Batch(benchmark::State &state) {
    const auto stuck = std::size_t(state.range(0));
    const auto per = std::size_t(state.range(1));
    auto gate = std::make_shared<Gate>();
    Stick(gate, stuck);
    state.counters["threads"] = double(vt::PoolThreadsStarted());
    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(1s);
    state.counters["idle_cpu_ms_per_s"] = (ProcessCpuSeconds() - cpu0) * 1e3;
    state.counters["lock_wait_us"] = LockWaitPerLook();

    const auto start = std::chrono::steady_clock::now();
    const double cpu1 = ProcessCpuSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(RunJobs(per));
    state.counters["cpu_ms"] = (ProcessCpuSeconds() - cpu1) * 1e3 / double(state.iterations());
    state.counters["ns_per_job"] =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
        double(kJobs * state.iterations());

    // Quiet again: the stuck jobs over, the threads beyond the base ended.
    gate->Open();
    WaitUntil([] { return vt::PoolJobsRunning() == 0; });
    WaitUntil([] { return vt::PoolThreadsStarted() <= vt::PoolThreads(); });
}

void BatchArgs(benchmark::internal::Benchmark *b) {
    for (const long per : {long(kJobs), 1000L})
        for (long times = 0; times <= 3; ++times) b->Args({times * long(vt::PoolThreads()), per});
}
BENCHMARK(BM_Batch)->Apply(BatchArgs)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SilenceLook(benchmark::State &state) {
    // A thread asleep as one in a call its disk never answers.
    auto gate = std::make_shared<Gate>();
    std::atomic<int> tid{0};
    std::thread sleeper([&] {
        tid.store(int(::gettid()));
        std::unique_lock lock(gate->mutex);
        gate->cv.wait(lock, [&] { return gate->open; });
    });
    WaitUntil([&] { return tid.load() != 0; });
    std::atomic<std::uint64_t> answers{0};
    vt::CallSilence silence(answers, tid);
    (void)silence.Long(); // the silence counts from here
    std::vector<double> silent, hung;
    for (auto _ : state) {
        // Two seconds of looks: half before the thread counts as hung.
        for (int n = 0; n < 40; ++n) {
            std::this_thread::sleep_for(51ms);
            const auto start = std::chrono::steady_clock::now();
            const bool long_ = silence.Long();
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            (long_ ? hung : silent).push_back(us);
        }
    }
    state.counters["silent_us"] = vt::bench::SpreadOf(silent).median;
    state.counters["hung_us"] = vt::bench::SpreadOf(hung).median;
    gate->Open();
    sleeper.join();
}
BENCHMARK(BM_SilenceLook)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each run's wall time per iteration; the summary sets every stuck
// case beside the one with none.
class WallReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && r.run_name.function_name == "BM_Batch")
                samples_[Key(r.run_name.args)].push_back(r.real_accumulated_time / double(r.iterations) *
                                                         1e3);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nWall time per %zu jobs over the rounds (min / median / max), against none stuck:\n",
                    kJobs);
        for (const auto &[key, v] : samples_) {
            const vt::bench::Spread s = vt::bench::SpreadOf(v);
            const auto none = samples_.find({key.first, 0});
            const double base = none == samples_.end() ? 0 : vt::bench::SpreadOf(none->second).median;
            std::printf("  per batch %-7ld stuck %-3ld %8.2f / %8.2f / %8.2f ms  %+6.1f%%\n", key.first,
                        key.second, s.min, s.median, s.max, base > 0 ? (s.median / base - 1) * 100 : 0.0);
        }
        std::fflush(stdout);
    }

private:
    // (per batch, stuck) from "stuck/per".
    static std::pair<long, long> Key(const std::string &args) {
        const auto slash = args.find('/');
        return {std::stol(args.substr(slash + 1)), std::stol(args.substr(0, slash))};
    }
    std::map<std::pair<long, long>, std::vector<double>> samples_;
};

} // namespace

int main(int argc, char **argv) {
    vt::TuneHeap();
    vt::bench::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t x = 0;
        for (std::uint64_t k = 0; k < 100'000; ++k) x += Spin(k);
        benchmark::DoNotOptimize(x);
        std::printf(
            "One job alone: %.0f ns\n",
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / 1e5);
    }
    WallReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

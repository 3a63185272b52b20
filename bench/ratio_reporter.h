#pragma once
// Shared by the benchmark programs: every benchmark runs several rounds, and
// each is summed up as min / median / max over its rounds, so that a claim can
// be checked on a noisy machine. The console reporter below also keeps each
// round's time per iteration, so a program can print the ratio of two
// benchmarks measured side by side in the same run, with its spread.
//
//   int main(int argc, char **argv) {
//       vt::bench::Initialize(argc, argv);          // 5 rounds unless asked
//       vt::bench::RatioReporter reporter;
//       benchmark::RunSpecifiedBenchmarks(&reporter); // prints the spreads
//       reporter.PrintRatio("...", "BM_Ours", "BM_Reference", 10);
//   }
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vt::bench {

constexpr int kDefaultRounds = 5;

// Min, median and max of a set of samples (all 0 when there is none).
struct Spread {
    double min = 0, median = 0, max = 0;
    int rounds = 0;
};

inline Spread SpreadOf(std::vector<double> samples) {
    Spread s;
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    s.min = samples.front();
    s.max = samples.back();
    s.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    s.rounds = static_cast<int>(n);
    return s;
}

// benchmark::Initialize with `rounds` repetitions of every benchmark unless
// the command line sets --benchmark_repetitions itself.
inline void Initialize(int &argc, char **&argv, int rounds = kDefaultRounds) {
    static std::vector<char *> args;
    static std::string flag;
    args.assign(argv, argv + argc);
    bool given = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) given = true;
    if (!given) {
        flag = "--benchmark_repetitions=" + std::to_string(rounds);
        args.push_back(flag.data());
    }
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred) continue;
            const std::string name = r.run_name.function_name;
            if (!samples_.count(name)) order_.push_back(name);
            samples_[name].push_back(r.cpu_accumulated_time / double(r.iterations));
        }
    }

    // After the last benchmark: one line per benchmark with its spread.
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (order_.empty()) return;
        std::printf("\nCPU time per iteration over the rounds (min / median / max):\n");
        for (const std::string &name : order_) {
            const Spread s = spread(name);
            std::printf("  %-40s %10.3f / %10.3f / %10.3f ms  (%d rounds)\n", name.c_str(), s.min * 1e3,
                        s.median * 1e3, s.max * 1e3, s.rounds);
        }
        std::fflush(stdout);
    }

    // CPU seconds per iteration over the rounds of one benchmark.
    Spread spread(const std::string &name) const {
        const auto it = samples_.find(name);
        return it == samples_.end() ? Spread{} : SpreadOf(it->second);
    }
    bool has(const std::string &name) const { return samples_.count(name) != 0; }

    // Median CPU seconds per iteration by benchmark name.
    std::map<std::string, double> seconds() const {
        std::map<std::string, double> out;
        for (const auto &[name, v] : samples_) out[name] = SpreadOf(v).median;
        return out;
    }

    // Prints how many times faster `ours` is than `reference`: the ratio of
    // the medians, and the range from the slowest round of ours against the
    // fastest of the reference to the other way round. The verdict is on the
    // median. Returns false when either benchmark did not run.
    bool PrintRatio(const char *what, const std::string &ours, const std::string &reference,
                    double target) const {
        if (!has(ours) || !has(reference)) return false;
        const Spread a = spread(ours), b = spread(reference);
        if (a.min <= 0 || a.median <= 0 || a.max <= 0) return false;
        const double median = b.median / a.median;
        std::printf("%s (CPU time): %.1fx faster (min %.1fx, median %.1fx, max %.1fx; target >= %gx) %s\n",
                    what, median, b.min / a.max, median, b.max / a.min, target,
                    median >= target ? "OK" : "BELOW TARGET");
        std::fflush(stdout);
        return true;
    }

private:
    std::map<std::string, std::vector<double>> samples_;
    std::vector<std::string> order_;
};

} // namespace vt::bench

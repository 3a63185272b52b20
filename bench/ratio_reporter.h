#pragma once
// A console reporter that also notes each benchmark's CPU time per
// iteration, so a benchmark program can print the ratio of two benchmarks
// measured side by side in the same run.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vt::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (r.iterations > 0)
                seconds_[r.run_name.function_name] = r.cpu_accumulated_time / double(r.iterations);
    }

    // CPU seconds per iteration by benchmark name.
    const std::map<std::string, double> &seconds() const { return seconds_; }

private:
    std::map<std::string, double> seconds_;
};

} // namespace vt::bench

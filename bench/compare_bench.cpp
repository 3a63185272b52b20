// The duplicate comparison over two lists of 5,000 rows each, by name and
// sampled digest (one row in ten of each list has a partner in the other),
// the source file left out of its group: the engine, which finds a source
// row's partners through an index of the target keys and holds each group
// once, beside a plain pass over every pair of rows in the same run, packing
// each group as text. Prints the ratio (target: the engine at least 20
// times faster).
//
//   compare_bench [--benchmark_filter=...]
#include "compare/engine.h"

#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 5000;

std::vector<vt::compare::CompareRow> MakeRows(int salt) {
    std::vector<vt::compare::CompareRow> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        // Every tenth row shares name and digest with the other list.
        const bool shared = i % 10 == 0;
        const std::string id = shared ? std::to_string(i) : std::to_string(i) + "-" + std::to_string(salt);
        rows.push_back({std::to_string(1000 + i), "file " + id + ".jpg", "1KB", "/photos/" + id + ".jpg",
                        std::string(200, 'x'), "2024-01-01 00:00:00", std::string(16, static_cast<char>(i % 251)) + id,
                        "1:" + std::to_string(i)});
    }
    return rows;
}

const std::vector<vt::compare::CompareRow> &Sources() {
    static const auto rows = MakeRows(1);
    return rows;
}
const std::vector<vt::compare::CompareRow> &Targets() {
    static const auto rows = MakeRows(2);
    return rows;
}

vt::compare::RowTable Table(const std::vector<vt::compare::CompareRow> &rows) {
    return {static_cast<int>(rows.size()), [&rows](int r, int c) -> const std::string & {
                const vt::compare::CompareRow &x = rows[static_cast<std::size_t>(r)];
                const std::string *cells[] = {&x.size, &x.name, &x.sizeText, &x.path,
                                              &x.data, &x.date, &x.digest,   &x.identity};
                return *cells[c];
            }};
}

void BM_EngineIndexed(benchmark::State &state) {
    vt::compare::CompareHooks hooks;
    hooks.stopRequested = [] { return false; };
    hooks.progress = [](int) {};
    hooks.fullDigest = [](const std::string &) { return std::string(); };
    hooks.includeSource = [] { return false; };
    std::size_t entries = 0;
    hooks.found = [&entries](int, const vt::compare::ResultRef &, int count) { entries += count; };
    for (auto _ : state) {
        vt::compare::ResultGroups groups;
        vt::compare::RunComparison(Table(Sources()), Table(Targets()), vt::compare::Combination::A, hooks, groups);
        benchmark::DoNotOptimize(entries);
    }
}

void BM_EveryPair(benchmark::State &state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto &s : Sources()) {
            std::string group;
            bool found = false;
            for (const auto &t : Targets()) {
                if (s.name == t.name && s.size == t.size && s.digest == t.digest) {
                    group += vt::compare::PackRecord(t);
                    found = true;
                }
            }
            if (found) bytes += group.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}

BENCHMARK(BM_EngineIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EveryPair)->Unit(benchmark::kMillisecond);


} // namespace

int main(int argc, char **argv) {
    vt::bench::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vt::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    char what[160];
    std::snprintf(what, sizeof what, "comparison of %d x %d rows by name and digest, engine vs every pair", kRows,
                  kRows);
    reporter.PrintRatio(what, "BM_EngineIndexed", "BM_EveryPair", 20);
    return 0;
}

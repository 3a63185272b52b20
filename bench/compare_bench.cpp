// The duplicate comparison over two lists of 5,000 rows each, by name and
// sampled digest (one row in ten of each list has a partner in the other),
// the source file left out of its group: the engine, which finds a source
// row's partners through an index of the target keys and holds each group
// once, beside a plain pass over every pair of rows in the same run, packing
// each group as text. Prints the ratio (target: the engine at least 20
// times faster).
//
// Then the comparison by content over real files (made under /tmp): two
// lists of 1,000 files of 4 to 64 KiB, one target in ten a copy of its
// source and one in ten of its source's length with other bytes, compared
// by whole-file MD5 digest: the engine, which reads whole only the files
// whose length (and samples) another file shares, beside hashing every
// listed file whole and matching the digests. Prints the ratio (target: the
// engine at least 2 times faster). Those two run on the calling thread and
// are timed by their CPU time; last, the engine as the window runs it (the
// listed files' facts and digests on the digest pool, several at once) is
// timed by the wall clock beside the engine reading one file after another
// and hashing every file, all three in each round, with the ratios as
// min / median / max over the rounds.
//
//   compare_bench [--benchmark_filter=...]
#include "compare/engine.h"
#include "platform/binarystream.h"
#include "platform/folderitem.h"
#include "platform/heap.h"
#include "platform/md5.h"
#include "platform/pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "ratio_reporter.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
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
                        std::string(200, 'x'), "2024-01-01 00:00:00",
                        std::string(16, static_cast<char>(i % 251)) + id, "1:" + std::to_string(i)});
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
                const std::string *cells[] = {&x.size, &x.name,   &x.sizeText, &x.path,  &x.data,
                                              &x.date, &x.digest, &x.identity, &x.state, &x.whole};
                return *cells[c];
            }};
}

void BM_EngineIndexed(benchmark::State &state) {
    vt::compare::CompareHooks hooks;
    hooks.stopRequested = [] { return false; };
    hooks.progress = [](int) {};
    hooks.includeSource = [] { return false; };
    std::size_t entries = 0;
    hooks.found = [&entries](int, const vt::compare::ResultRef &, int count) { entries += count; };
    for (auto _ : state) {
        vt::compare::ResultGroups groups;
        vt::compare::RunComparison(Table(Sources()), Table(Targets()), vt::compare::Combination::A, hooks,
                                   groups);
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

// ---- By content, over real files ------------------------------------------------

constexpr int kFiles = 1000;

std::string &FilesRoot() {
    static std::string root;
    return root;
}

// The two lists of the content comparison, read from the files made under
// FilesRoot() the way the comparison lists read them.
struct FileLists {
    std::vector<vt::compare::CompareRow> sources, targets;
};

const FileLists &Files() {
    static const FileLists lists = [] {
        FileLists out;
        char tmpl[] = "/tmp/vt-compare-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return out;
        FilesRoot() = tmpl;
        std::mt19937_64 rng(20261212);
        auto bytes = [&rng](std::size_t n) {
            std::string b(n, '\0');
            for (char &c : b) c = static_cast<char>(rng());
            return b;
        };
        std::filesystem::create_directories(FilesRoot() + "/s");
        std::filesystem::create_directories(FilesRoot() + "/t");
        for (int i = 0; i < kFiles; ++i) {
            const std::string s = bytes(4096 + rng() % (60 * 1024));
            std::string t = i % 10 == 0   ? s
                            : i % 10 == 5 ? s.substr(0, s.size() - 1) + "!"
                                          : bytes(4096 + rng() % (60 * 1024));
            std::ofstream(FilesRoot() + "/s/" + std::to_string(i), std::ios::binary) << s;
            std::ofstream(FilesRoot() + "/t/" + std::to_string(i), std::ios::binary) << t;
        }
        for (int i = 0; i < kFiles; ++i) {
            for (auto [side, list] : {std::pair{"/s/", &out.sources}, std::pair{"/t/", &out.targets}}) {
                const vt::FolderItemPtr item =
                    vt::FolderItem::FromPath(FilesRoot() + side + std::to_string(i));
                if (auto row = item ? vt::compare::ReadCompareRow(*item) : std::nullopt)
                    list->push_back(*row);
            }
        }
        return out;
    }();
    return lists;
}

// The whole-file MD5 of the file at a path, read in the comparison's blocks;
// "" when it cannot be read.
std::string FileDigest(const std::string &path) {
    const vt::FolderItemPtr item = vt::FolderItem::FromPath(path);
    const vt::BinaryStreamPtr in = item ? item->OpenAsBinaryFile(false) : nullptr;
    if (!in) return {};
    static std::vector<char> block(vt::compare::kDigestBlock);
    vt::MD5Digest digest;
    for (;;) {
        const std::int64_t got = in->Read(block.data(), block.size());
        if (got < 0) return {};
        digest.Process(block.data(), static_cast<std::size_t>(got));
        if (got < static_cast<std::int64_t>(block.size())) break;
    }
    return digest.Value();
}

// The window's hooks of the whole-file modes, all run on the pool.
void SetFileHooks(vt::compare::CompareHooks &hooks) {
    hooks.facts = vt::compare::PlainFileFactsAndOpen;
    hooks.digest = vt::compare::WholeFileDigest;
    hooks.readable = [](const std::string &path) {
        const vt::FolderItemPtr item = vt::FolderItem::FromPath(path);
        return item && item->OpenAsBinaryFile(false) != nullptr;
    };
    hooks.sampledDigest = [](const std::string &path) {
        const vt::FolderItemPtr item = vt::FolderItem::FromPath(path);
        const auto digest = item ? vt::compare::SampledDigestNow(*item) : std::nullopt;
        return digest ? *digest : std::string();
    };
    hooks.failed = [](const std::string &) {};
}

void BM_EngineWholeFile(benchmark::State &state) {
    const FileLists &files = Files();
    vt::compare::CompareHooks hooks;
    hooks.stopRequested = [] { return false; };
    hooks.progress = [](int) {};
    hooks.includeSource = [] { return false; };
    SetFileHooks(hooks);
    // One file after another, as the digests of every file beside it.
    vt::SetOneThreadPool(true);
    std::size_t found = 0;
    hooks.found = [&found](int, const vt::compare::ResultRef &, int) { ++found; };
    for (auto _ : state) {
        found = 0;
        vt::compare::ResultGroups groups;
        vt::compare::RunComparison(Table(files.sources), Table(files.targets), vt::compare::Combination::G,
                                   hooks, groups);
        benchmark::DoNotOptimize(groups);
    }
    vt::SetOneThreadPool(false);
    state.counters["sources_with_a_copy"] = static_cast<double>(found);
}

void BM_DigestEveryFile(benchmark::State &state) {
    const FileLists &files = Files();
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        std::unordered_map<std::string, std::vector<int>> byDigest;
        for (int j = 0; j < static_cast<int>(files.targets.size()); ++j) {
            const std::string digest = FileDigest(files.targets[static_cast<std::size_t>(j)].path);
            if (!digest.empty()) byDigest[digest].push_back(j);
        }
        for (const auto &s : files.sources) {
            const std::string digest = FileDigest(s.path);
            if (!digest.empty() && byDigest.count(digest)) ++found;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["sources_with_a_copy"] = static_cast<double>(found);
}

BENCHMARK(BM_EngineWholeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigestEveryFile)->Unit(benchmark::kMillisecond);

// ---- Wall time of the pooled engine ------------------------------------------------

// The engine with the window's hooks, on the whole pool or on a pool of one
// thread. Returns the number of sources with a copy.
std::size_t Engine(const FileLists &files, bool pooled) {
    vt::compare::CompareHooks hooks;
    hooks.stopRequested = [] { return false; };
    hooks.progress = [](int) {};
    hooks.includeSource = [] { return false; };
    SetFileHooks(hooks);
    vt::SetOneThreadPool(!pooled);
    std::size_t found = 0;
    hooks.found = [&found](int, const vt::compare::ResultRef &, int) { ++found; };
    vt::compare::ResultGroups groups;
    vt::compare::RunComparison(Table(files.sources), Table(files.targets), vt::compare::Combination::G, hooks,
                               groups);
    vt::SetOneThreadPool(false);
    return found;
}

// Every listed file hashed whole, one after another; the number of sources
// with a copy.
std::size_t HashEveryFile(const FileLists &files) {
    std::unordered_map<std::string, int> byDigest;
    for (const auto &t : files.targets)
        if (const std::string d = FileDigest(t.path); !d.empty()) ++byDigest[d];
    std::size_t found = 0;
    for (const auto &s : files.sources)
        if (const std::string d = FileDigest(s.path); !d.empty() && byDigest.count(d)) ++found;
    return found;
}

// The pooled engine works on several threads, so its CPU time says little:
// wall times, all three in each round, as min / median / max.
void PrintPooledWallTimes(int rounds) {
    const FileLists &files = Files();
    if (files.sources.empty()) return;
    using Clock = std::chrono::steady_clock;
    auto time = [](auto &&fn) {
        const auto start = Clock::now();
        const std::size_t found = fn();
        benchmark::DoNotOptimize(found);
        return std::pair{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), found};
    };
    std::vector<double> pooled, one, every, vsEvery, vsOne;
    std::size_t foundPooled = 0, foundEvery = 0; // SIZE_MAX: the engine's two ways differ
    for (int r = 0; r <= rounds; ++r) {          // round 0 warms up
        const auto [p, fp] = time([&] { return Engine(files, true); });
        const auto [e, fe] = time([&] { return HashEveryFile(files); });
        const auto [o, fo] = time([&] { return Engine(files, false); });
        if (fo != fp) foundPooled = SIZE_MAX;
        if (r == 0) continue;
        if (foundPooled != SIZE_MAX) foundPooled = fp;
        foundEvery = fe;
        pooled.push_back(p);
        every.push_back(e);
        one.push_back(o);
        vsEvery.push_back(e / p);
        vsOne.push_back(o / p);
    }
    auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        return std::array<double, 3>{v.front(), median, v.back()};
    };
    std::printf("\nwhole-file comparison of %d x %d files, wall time over %d rounds (min / median / max), "
                "digest pool of %u threads:\n",
                kFiles, kFiles, rounds, vt::PoolThreads());
    auto line = [&](const char *what, const std::vector<double> &v, const char *unit) {
        const auto s = spread(v);
        std::printf("  %-44s %9.2f / %9.2f / %9.2f %s\n", what, s[0], s[1], s[2], unit);
    };
    line("engine, facts and digests on the pool", pooled, "ms");
    line("engine, on a pool of one thread", one, "ms");
    line("hashing every listed file", every, "ms");
    line("hashing every file / pooled engine", vsEvery, "x");
    line("one thread / pooled engine", vsOne, "x");
    std::printf("  sources with a copy: pooled engine %zu, hashing every file %zu%s\n", foundPooled,
                foundEvery, foundPooled == foundEvery ? "" : "  DIFFER");
}

} // namespace

int main(int argc, char **argv) {
    vt::TuneHeap();
    vt::bench::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vt::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    char what[160];
    std::snprintf(what, sizeof what, "comparison of %d x %d rows by name and digest, engine vs every pair",
                  kRows, kRows);
    reporter.PrintRatio(what, "BM_EngineIndexed", "BM_EveryPair", 20);
    std::snprintf(what, sizeof what,
                  "comparison of %d x %d files by whole-file digest, engine vs hashing every file", kFiles,
                  kFiles);
    reporter.PrintRatio(what, "BM_EngineWholeFile", "BM_DigestEveryFile", 2);
    PrintPooledWallTimes(5);
    if (!FilesRoot().empty()) std::filesystem::remove_all(FilesRoot());
    return 0;
}

// The folder walk primitive: sorted children, creation date and the 256-byte
// head of every plain file, through FolderItem, the way a registration walk
// uses it (aliases and invisible items skipped).
//
//   walk_bench                      Google Benchmark over a tree of its own
//                                   (VT_WALK_DIR: walk that tree instead)
//   walk_bench --once DIR [REPS]    walk DIR REPS times and print one line
//                                   per walk: its time in ns, the files and
//                                   bytes read; bench/walk.sh times it beside
//                                   the floor
#include "platform/folderitem.h"
#include "platform/heap.h"

#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Totals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::int64_t dates = 0;
};

void Walk(const vt::FolderItem &folder, Totals &t) {
    const int n = folder.Count();
    for (int i = 1; i <= n; ++i) {
        const vt::FolderItemPtr child = folder.Child(i);
        if (!child || child->IsAlias() || !child->Visible()) continue;
        if (child->IsFolder()) {
            Walk(*child, t);
            continue;
        }
        if (const auto date = child->CreationDate()) t.dates += date->time_since_epoch().count() & 1;
        if (const auto head = child->HeadSample(256)) {
            ++t.files;
            t.bytes += head->size();
        }
    }
}

Totals WalkPath(const std::string &dir) {
    Totals t;
    if (const auto root = vt::FolderItem::FromPath(dir)) Walk(*root, t);
    return t;
}

// A small tree for a stand-alone run: 10 folders of 1,000 files.
std::string MakeTree() {
    std::string dir = (std::filesystem::temp_directory_path() / "vt-walk-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return {};
    const std::string content(300, 'w');
    for (int f = 0; f < 10; ++f) {
        const std::string sub = dir + "/Folder " + std::to_string(f);
        ::mkdir(sub.c_str(), 0755);
        for (int k = 0; k < 1000; ++k) {
            const std::string name = sub + "/File " + std::to_string(k) + ".dat";
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) continue;
            const ssize_t w = ::write(fd, content.data(), 40 + static_cast<std::size_t>(k % 260));
            (void)w;
            ::close(fd);
        }
    }
    return dir;
}

void BM_WalkFolderItems(benchmark::State &state, const std::string &dir) {
    std::uint64_t files = 0;
    for (auto _ : state) {
        const Totals t = WalkPath(dir);
        benchmark::DoNotOptimize(t.dates);
        files = t.files;
    }
    state.counters["files"] = static_cast<double>(files);
    state.SetItemsProcessed(static_cast<std::int64_t>(files) * state.iterations());
}

} // namespace

int main(int argc, char **argv) {
    vt::TuneHeap();
    if (argc >= 3 && std::strcmp(argv[1], "--once") == 0) {
        const int reps = argc >= 4 ? std::atoi(argv[3]) : 1;
        for (int r = 0; r < reps; ++r) {
            const auto a = std::chrono::steady_clock::now();
            const Totals t = WalkPath(argv[2]);
            const auto b = std::chrono::steady_clock::now();
            const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
            std::printf("%lld %llu %llu\n", ns, static_cast<unsigned long long>(t.files),
                        static_cast<unsigned long long>(t.bytes));
        }
        return 0;
    }
    const char *given = std::getenv("VT_WALK_DIR");
    const std::string dir = given ? std::string(given) : MakeTree();
    if (dir.empty()) return 1;
    benchmark::RegisterBenchmark("WalkFolderItems", BM_WalkFolderItems, dir)->Unit(benchmark::kMillisecond);
    vt::bench::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vt::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!given) std::filesystem::remove_all(dir);
    return 0;
}

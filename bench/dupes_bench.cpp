// The duplicate comparison on the main window, run the way a user runs it.
// Driven by bench/dupes.sh and bench/dupes_memory.sh; on its own it prints
// how to run them.
//
//   dupes_bench --make DIR FILES       makes a tree of FILES files in DIR
//   dupes_bench --make-two DIR FILES   the same tree of FILES files, its first
//                                      half in DIR/a, the rest in DIR/b
//   dupes_bench --tree DIR ROUNDS      lists DIR as source and target, then
//                                      compares them by whole-file digest
//                                      ROUNDS times; prints every round's time
//   dupes_bench --trees SRC DST ROUNDS the same with SRC listed as source and
//                                      DST as target
//   dupes_bench --memory name|size     compares two lists of 5,000 files in
//                                      which many files share a name, by name
//                                      or by size; prints the time and the
//                                      peak memory of the comparison
#include "compare/engine.h"
#include "platform/dragitem.h"
#include "platform/folderitem.h"
#include "platform/heap.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include <QApplication>

#include "event_loop.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long Nanoseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long long StatusKb(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
    return -1;
}

// Starts the peak-memory count afresh from the present size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool WaitIdle() { return vt::bench::WaitJobsDone(std::chrono::milliseconds(3'600'000)); }

std::unique_ptr<vt::Window1> MakeWindow() {
    vt::SetLabelLanguageForTesting("en");
    auto w = std::make_unique<vt::Window1>();
    w->construct();
    return w;
}

void Compare(vt::Window1 &w) {
    w.PushButton12_Action(*w.PushButton12());
    WaitIdle();
}

// A tree of `files` files in folders of 100: sizes spread from a few bytes to
// 256 KiB, one file in ten a copy of an earlier one, one in twenty of an
// earlier file's length with other bytes (its last byte differs). Split in
// two, the folders of the first half of the files go to `dir`/a and the
// others to `dir`/b: two trees with copies inside each and across.
int MakeTree(const std::string &dir, int files, bool split = false) {
    std::mt19937_64 rng(20261212);
    std::vector<std::pair<std::string, std::string>> made; // path, bytes (kept for the first 2,000)
    std::vector<std::string> paths;
    std::vector<std::size_t> sizes;
    for (int i = 0; i < files; ++i) {
        const std::string half = !split ? "" : i < files / 2 ? "/a" : "/b";
        const std::string folder = dir + half + "/d" + std::to_string(i / 100);
        if (i % 100 == 0) std::filesystem::create_directories(folder);
        const std::string path = folder + "/f" + std::to_string(i) + ".bin";
        std::string bytes;
        const int kind = static_cast<int>(rng() % 20);
        if (i > 10 && kind < 2) {
            // A copy of an earlier file.
            std::ifstream in(paths[rng() % paths.size()], std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        } else {
            std::size_t n;
            if (i > 10 && kind == 2) {
                n = sizes[rng() % sizes.size()]; // an earlier length, other bytes
            } else {
                const int shift = static_cast<int>(rng() % 18);
                n = static_cast<std::size_t>(1 + rng() % (std::uint64_t{1} << shift));
            }
            bytes.resize(n);
            for (std::size_t k = 0; k < n; k += 8) {
                const std::uint64_t x = rng();
                std::memcpy(bytes.data() + k, &x, std::min<std::size_t>(8, n - k));
            }
        }
        std::ofstream(path, std::ios::binary) << bytes;
        paths.push_back(path);
        sizes.push_back(bytes.size());
    }
    return 0;
}

// Lists `source` in the source list and `target` in the target list (one
// after the other, as a user drops them), then compares by whole-file
// digest. Prints the time the lists took, the number of source files with a
// copy other than themselves among the targets (with one folder on both
// lists: what fdupes and jdupes list), the source rows and result rows, then
// the time of each comparison round.
int Tree(const std::string &source, const std::string &target, int rounds) {
    auto w = MakeWindow();
    const auto listStart = Clock::now();
    for (vt::Listbox *list : {w->Listbox3(), w->Listbox4()}) {
        vt::DragItem drop({vt::FolderItem::FromPath(list == w->Listbox3() ? source : target)});
        if (list == w->Listbox3())
            w->Listbox3_DropObject(*list, drop, 0);
        else
            w->Listbox4_DropObject(*list, drop, 0);
        WaitIdle();
    }
    const long long listNs = Nanoseconds(Clock::now() - listStart);
    w->Checkbox20()->SetValue(true);
    w->Popupmenu14()->SetListIndex(1);
    std::vector<long long> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        Compare(*w);
        times.push_back(Nanoseconds(Clock::now() - start));
    }
    // Files whose group holds another file than themselves.
    std::size_t withCopy = 0;
    const vt::compare::ResultGroups &groups = *w->m_compareGroups;
    for (int i = 0; i < w->ListBox5()->ListCount(); ++i) {
        const auto ref = vt::compare::ParseRef(w->ListBox5()->Cell(i, vt::compare::kResultGroup));
        if (!ref) continue;
        const std::string &self = groups.members[ref->source].identity();
        for (std::uint32_t m : vt::compare::Entries(groups, *ref))
            if (groups.members[m].identity() != self) {
                ++withCopy;
                break;
            }
    }
    std::printf("%lld %zu %d %d", listNs, withCopy, w->Listbox3()->ListCount(), w->ListBox5()->ListCount());
    for (long long ns : times) std::printf(" %lld", ns);
    std::printf("\n");
    return 0;
}

// Two lists of 5,000 rows: 1,000 files named "README" and 1,000 named
// "copyright" in each, the rest with names of their own, one in ten shared
// with the other list. Lengths are the file's own, one in ten shared with
// the other list.
int Memory(const std::string &key) {
    constexpr int kRows = 5000;
    auto w = MakeWindow();
    for (int side = 0; side < 2; ++side) {
        vt::Listbox &list = side == 0 ? *w->Listbox3() : *w->Listbox4();
        for (int i = 0; i < kRows; ++i) {
            const bool shared = i % 10 == 0;
            const std::string own =
                shared ? std::to_string(i) : std::to_string(i) + "-" + std::to_string(side);
            const std::string name = i < 1000 ? "README" : i < 2000 ? "copyright" : "file " + own + ".txt";
            const std::string size = std::to_string(shared ? 100000 + i : 200000 + 2 * i + side);
            const std::string path =
                "/data/tree" + std::to_string(side) + "/folder" + std::to_string(i) + "/" + name;
            std::string head(256, 'x');
            head.replace(0, own.size(), own);
            list.AddRow(vt::compare::CompareRow{.size = size,
                                                .name = name,
                                                .sizeText = vt::compare::SizeText(std::stoull(size)),
                                                .path = path,
                                                .data = head,
                                                .date = "2026-01-01 00:00:00",
                                                .digest = std::string(16, static_cast<char>('a' + i % 26)),
                                                .identity = "1:" + std::to_string(side * kRows + i)}
                            .cells());
        }
    }
    w->CheckBox21()->SetValue(true);
    (key == "name" ? w->Checkbox18() : w->Checkbox19())->SetValue(true);
    const long long before = StatusKb("VmRSS");
    ResetPeak();
    const auto start = Clock::now();
    Compare(*w);
    const long long ns = Nanoseconds(Clock::now() - start);
    const long long peak = StatusKb("VmHWM");
    std::printf("%lld %lld %lld %d %d\n", ns, before, peak, 2 * kRows, w->ListBox5()->ListCount());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    vt::TuneHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--make" && argc == 4) return MakeTree(argv[2], std::atoi(argv[3]));
    if (mode == "--make-two" && argc == 4) return MakeTree(argv[2], std::atoi(argv[3]), true);
    QApplication app(argc, argv);
    if (mode == "--tree" && argc == 4) return Tree(argv[2], argv[2], std::atoi(argv[3]));
    if (mode == "--trees" && argc == 5) return Tree(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "--memory" && argc == 3) return Memory(argv[2]);
    std::printf("dupes_bench is run by bench/dupes.sh and bench/dupes_memory.sh (scripts/bench.sh dupes)\n");
    return 0;
}

// How soon a stop request is heard inside one folder tree's copy, move and
// delete.
//
// Makes a folder of many small files under /tmp and copies it (to /tmp, and
// to a tmpfs when the process may mount one), moves it to the tmpfs, and
// deletes it, each on a thread of its own as a run's helper does; half a
// second in, a second thread sets the stop flag. Two times from that moment:
// "heard", until the last file the work made or removed before it stopped
// (the fault seam's call hook only looks; undoing a copy's hidden temporary
// is not counted), and "returned", until the call returned with its hidden
// temporary removed. Goal: heard within 100 ms, on the median of the rounds.
//
//   tree_cancel_bench [files] [rounds]    (default 50000 files, 5 rounds)
#include "platform/folderitem.h"
#include "platform/fsfault.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The time of the last file or folder made, and of the last one removed.
std::atomic<Clock::rep> g_lastMade{0}, g_lastRemoved{0};

void NoteWork(vt::fsfault::Op op, std::string_view) {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    if (op == vt::fsfault::Op::Create || op == vt::fsfault::Op::Mkdir) g_lastMade.store(now);
    if (op == vt::fsfault::Op::Unlink || op == vt::fsfault::Op::Rmdir) g_lastRemoved.store(now);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void MakeFolder(const std::string &folder, int files) {
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) std::ofstream(folder + "/f" + std::to_string(i)) << "x";
}

struct Times {
    std::vector<double> heard, returned;
};

void Print(const char *what, Times &t) {
    auto line = [](const char *name, std::vector<double> &v) {
        std::sort(v.begin(), v.end());
        std::printf("  %-9s min %8.1f ms  median %8.1f ms  max %8.1f ms\n", name, v.front(), v[v.size() / 2],
                    v.back());
    };
    std::printf("%s\n", what);
    if (t.heard.empty()) return;
    line("heard", t.heard);
    line("returned", t.returned);
    std::printf("  goal: heard within 100 ms on the median: %s\n",
                t.heard[t.heard.size() / 2] <= 100.0 ? "met" : "NOT MET");
}

// Runs `work` on a thread of its own and sets the stop flag half a second
// in. A copy or move has heard the stop when it makes nothing more (what it
// removes after is its hidden temporary going); a delete, when it removes
// nothing more.
void Round(const std::function<bool(const std::atomic<bool> *)> &work, bool deleting, Times &t) {
    std::atomic<bool> stop{false};
    std::atomic<bool> over{false};
    vt::fsfault::SetCallHook(NoteWork);
    std::thread worker([&] {
        work(&stop);
        over.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Clock::time_point stopAt = Clock::now();
    stop.store(true);
    const bool early = over.load();
    worker.join();
    const Clock::time_point returned = Clock::now();
    vt::fsfault::SetCallHook(nullptr);
    if (early) {
        std::printf("  (the work was over before the stop: use more files)\n");
        return;
    }
    const Clock::time_point last{Clock::duration((deleting ? g_lastRemoved : g_lastMade).load())};
    t.heard.push_back(std::max(0.0, Ms(last - stopAt)));
    t.returned.push_back(Ms(returned - stopAt));
}

} // namespace

int main(int argc, char **argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    char tmpl[] = "/tmp/vt-cancel-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string base = tmpl;
    const std::string src = base + "/src/big", dest = base + "/dest", other = base + "/other";
    fs::create_directories(dest);
    fs::create_directories(other);
    const bool tmpfs = ::geteuid() == 0 && ::mount("vt-bench", other.c_str(), "tmpfs", 0, "size=2g") == 0;
    std::printf("a folder of %d files, %d rounds\n", files, rounds);
    MakeFolder(src, files);
    const vt::FolderItemPtr item = vt::FolderItem::FromPath(src);

    Times copy, copyOther, move, del;
    for (int r = 0; r < rounds; ++r) {
        Round(
            [&](const std::atomic<bool> *stop) {
                return item->CopyFileTo(*vt::FolderItem::FromPath(dest), stop);
            },
            false, copy);
        if (tmpfs) {
            Round(
                [&](const std::atomic<bool> *stop) {
                    return item->CopyFileTo(*vt::FolderItem::FromPath(other), stop);
                },
                false, copyOther);
            Round(
                [&](const std::atomic<bool> *stop) {
                    const vt::FolderItemPtr moving = vt::FolderItem::FromPath(src);
                    return moving->MoveFileTo(*vt::FolderItem::FromPath(other), stop);
                },
                false, move);
        }
        Round(
            [&](const std::atomic<bool> *stop) { return vt::FolderItem::FromPath(src)->Delete(true, stop); },
            true, del);
        // What the delete took is made again for the next round.
        for (int i = 0; i < files; ++i) {
            const std::string f = src + "/f" + std::to_string(i);
            if (!fs::exists(f)) std::ofstream(f) << "x";
        }
    }
    Print("copy into the same file system", copy);
    if (tmpfs) {
        Print("copy to another file system", copyOther);
        Print("move to another file system", move);
    }
    Print("delete", del);
    if (tmpfs) ::umount2(other.c_str(), MNT_DETACH);
    fs::remove_all(base);
    return 0;
}

// Renaming and copying many files on the disks people reach over a network
// or carry (NTFS through ntfs-3g, sshfs, a cloud folder through rclone with
// its cache off or full), and on a local folder, beside the
// plain loops that do the same without any of the program's checks: a
// rename(2) loop, and one `cp -p` of the same files. Each round times the
// plain loop and ours one after the other on the same disk, so that the
// ratio of one round shares one load; printed as min / median / max over
// the rounds.
//
//   newname_bench [DISKS] [FILES] [ROUNDS]
//     DISKS: a comma-separated list of local, ntfs, sshfs, rclone,
//            rclone-full (all by default)
//     FILES: files per round (5000); ROUNDS: rounds (5)
//
// Targets (on the median): renames within 1.3x of the rename loop and the
// copy within 1.3x of `cp -p` where the disk allows; a disk that cannot be
// mounted here is skipped with the reason.
#include "platform/folderitem.h"
#if __has_include("platform/newname.h")
#include "platform/newname.h"
#define VT_HAVE_NEWNAME 1
#endif

#include "support/netdisk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()> &work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Spread {
    double min, median, max;
};

Spread SpreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

void MakeFiles(const std::string &folder, int files) {
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i)
        std::ofstream(folder + "/f" + std::to_string(i) + ".jpg") << "photo " << i;
}

void Empty(const std::string &folder) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec)) fs::remove_all(e.path(), ec);
}

// One round's four times on the disk at `root`: the rename loop, our renames,
// `cp -p`, our copies.
struct Round {
    double renameLoop = 0, renameOurs = 0, cp = 0, copyOurs = 0;
};

Round RunRound(const std::string &root, const std::string &source, int files) {
    Round r;
    const std::string work = root + "/work";
    Empty(root);
    MakeFiles(work, files);
    r.renameLoop = Seconds([&] {
        for (int i = 0; i < files; ++i) {
            const std::string from = work + "/f" + std::to_string(i) + ".jpg";
            const std::string to = work + "/g" + std::to_string(i) + ".jpg";
            if (std::rename(from.c_str(), to.c_str()) != 0) std::perror("rename");
        }
    });
    r.renameOurs = Seconds([&] {
        for (int i = 0; i < files; ++i) {
            const std::string n = std::to_string(i);
            vt::FolderItem item(work + "/g" + n + ".jpg");
            if (!item.Rename("h" + n + ".jpg")) std::fprintf(stderr, "%s\n", item.LastErrorMessage().c_str());
        }
    });
    const std::string cpDest = root + "/cp", ourDest = root + "/ours";
    fs::create_directories(cpDest);
    fs::create_directories(ourDest);
    r.cp = Seconds([&] {
        // A disk without modes (rclone) makes cp -p complain of every file;
        // it still copies them all, as the count after the round shows.
        const std::string cmd = "cp -p '" + source + "'/* '" + cpDest + "'/ 2>/dev/null";
        (void)std::system(cmd.c_str());
    });
    r.copyOurs = Seconds([&] {
        const vt::FolderItemPtr dest = vt::FolderItem::FromPath(ourDest);
        for (int i = 0; i < files; ++i) {
            vt::FolderItem item(source + "/f" + std::to_string(i) + ".jpg");
            if (!item.CopyFileTo(*dest)) std::fprintf(stderr, "%s\n", item.LastErrorMessage().c_str());
        }
    });
    for (const auto &[dest, what] : {std::pair{cpDest, "cp -p"}, std::pair{ourDest, "our copies"}}) {
        const auto n = std::distance(fs::directory_iterator(dest), fs::directory_iterator());
        if (n != files) std::fprintf(stderr, "%s left %ld of %d files\n", what, static_cast<long>(n), files);
    }
    return r;
}

void Report(const char *disk, const char *what, const std::vector<double> &ours,
            const std::vector<double> &ref) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / ref[i]);
    const Spread o = SpreadOf(ours), p = SpreadOf(ref), q = SpreadOf(ratios);
    std::printf("%-11s %-7s ours %.3fs (min %.3f, max %.3f)  plain %.3fs (min %.3f, max %.3f)  "
                "ratio min %.2fx, median %.2fx, max %.2fx; target <= 1.3x %s\n",
                disk, what, o.median, o.min, o.max, p.median, p.min, p.max, q.min, q.median, q.max,
                q.median <= 1.3 ? "OK" : "ABOVE TARGET");
    std::fflush(stdout);
}

using Kind = vt::testing::NetDisk::Kind;

std::optional<Kind> KindOf(const std::string &disk) {
    if (disk == "ntfs") return Kind::Ntfs;
    if (disk == "sshfs") return Kind::Sshfs;
    if (disk == "rclone") return Kind::RcloneOff;
    if (disk == "rclone-full") return Kind::RcloneFull;
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv) {
    const std::string disks = argc > 1 ? argv[1] : "local,ntfs,sshfs,rclone,rclone-full";
    const int files = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    char tmpl[] = "/tmp/vt-bench-source-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string sourceDir = tmpl;
    MakeFiles(sourceDir, files);
    std::stringstream list(disks);
    for (std::string disk; std::getline(list, disk, ',');) {
        std::unique_ptr<vt::testing::NetDisk> net;
        std::string root;
        if (disk == "local") {
            root = sourceDir + "-local";
            fs::create_directories(root);
        } else {
            const std::optional<vt::testing::NetDisk::Kind> kind = KindOf(disk);
            if (!kind) {
                std::printf("%-8s skipped: not a disk this bench knows\n", disk.c_str());
                continue;
            }
            net = std::make_unique<vt::testing::NetDisk>(*kind, 512);
            if (!net->ok()) {
                std::printf("%-8s skipped: %s\n", disk.c_str(), net->why().c_str());
                continue;
            }
            root = net->root();
        }
        std::vector<double> loop, ours, cp, copies;
        for (int i = 0; i < rounds; ++i) {
#ifdef VT_HAVE_NEWNAME
            vt::newname::ForgetDisks(); // every round learns the disk anew
#endif
            const Round r = RunRound(root, sourceDir, files);
            loop.push_back(r.renameLoop);
            ours.push_back(r.renameOurs);
            cp.push_back(r.cp);
            copies.push_back(r.copyOurs);
        }
        Report(disk.c_str(), "rename", ours, loop);
        Report(disk.c_str(), "copy", copies, cp);
        Empty(root);
        if (disk == "local") fs::remove_all(root);
    }
    fs::remove_all(sourceDir);
    return 0;
}

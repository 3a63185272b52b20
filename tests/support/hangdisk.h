// A disk of the tests' own that hangs or lies on demand: tests/support/hangfs.c
// mounted over a backing folder in a temporary folder.
//
//   HangDisk disk;                      // mounted, or disk.ok() false (skip)
//   disk.root()                         // the mount point: work there
//   disk.backing()                      // the same files, not through FUSE
//   disk.Set("unlink");                 // every unlink now hangs ...
//   disk.Set("");                       // ... until the words are gone
//   disk.Set("lie-ino no-rename-flags") // see hangfs.c for every word
//
// The destructor lets every hung call go, then unmounts.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// A test that needs a FUSE disk: where one could not be mounted it is
// skipped, saying so, except in CI, which always has FUSE and so fails.
#define VT_NEED_DISK(mounted)                                                 \
    do {                                                                      \
        if (!(mounted)) {                                                     \
            if (std::getenv("CI") != nullptr) FAIL() << "no FUSE disk in CI"; \
            GTEST_SKIP() << "FUSE is not available here";                     \
        }                                                                     \
    } while (0)

namespace vt::testing {

class HangDisk {
public:
    // extraOptions go to vt-hangfs as they are, e.g. {"--own-ino"}.
    explicit HangDisk(std::vector<std::string> extraOptions = {}) {
        char tmpl[] = "/tmp/vt-hangdisk-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return;
        base_ = tmpl;
        backing_ = base_ + "/backing";
        root_ = base_ + "/mnt";
        control_ = base_ + "/control";
        ::mkdir(backing_.c_str(), 0755);
        ::mkdir(root_.c_str(), 0755);
        Set("");
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return;
        struct stat before {};
        if (::stat(root_.c_str(), &before) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<std::string> args = {VT_HANGFS, backing_, control_, root_, "-f"};
            args.insert(args.end(), extraOptions.begin(), extraOptions.end());
            std::vector<char *> argv;
            for (auto &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) ::dup2(devnull, 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Wait for the mount itself, with a generous ceiling.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            struct stat now {};
            if (::stat(root_.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
                ok_ = true;
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    HangDisk(const HangDisk &) = delete;
    HangDisk &operator=(const HangDisk &) = delete;

    ~HangDisk() {
        if (base_.empty()) return;
        Set("");
        if (pid_ > 0) {
            std::string cmd = "fusermount3 -u -z '" + root_ + "' 2>/dev/null";
            if (::system(cmd.c_str()) != 0) {
                // Fall through: the daemon is stopped below either way.
            }
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::string rm = "rm -rf '" + base_ + "'";
        if (::system(rm.c_str()) != 0) {
            // A leftover temporary folder is harmless.
        }
    }

    bool ok() const { return ok_; }
    const std::string &root() const { return root_; }
    const std::string &backing() const { return backing_; }

    // Replaces the control words at once (written whole, then renamed in).
    void Set(const std::string &words) const {
        std::string tmp = control_ + ".new";
        FILE *f = ::fopen(tmp.c_str(), "w");
        if (f == nullptr) return;
        ::fputs(words.c_str(), f);
        ::fclose(f);
        ::rename(tmp.c_str(), control_.c_str());
    }

private:
    std::string base_, backing_, root_, control_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

} // namespace vt::testing

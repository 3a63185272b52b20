// Scratch space for tests: a temporary folder, a tmpfs of the test's own
// (a real full disk, another file system), and what a test of the sweep of
// leftovers needs (a pid no process has, a process started later, a FIFO
// that tells whether anyone opened it).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace vt::testing {

// A fresh folder under `base`, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string &base = "/tmp") {
        std::string tmpl = base + "/vt-test-XXXXXX";
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A tmpfs of `size` mounted at a folder (made when missing) for the lifetime
// of the object. Only root can mount: skipReason() says why nothing was.
class TmpfsMount {
public:
    explicit TmpfsMount(std::string at, const std::string &size = "8m") : at_(std::move(at)) {
        std::error_code ec;
        std::filesystem::create_directories(at_, ec);
        const std::string options = "size=" + size;
        if (::geteuid() != 0)
            why_ = "mounting a tmpfs needs root";
        else if (::mount("vt-test", at_.c_str(), "tmpfs", 0, options.c_str()) != 0)
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        else
            mounted_ = true;
    }
    ~TmpfsMount() { Unmount(); }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &skipReason() const { return why_; }
    // Empties the disk and takes it away; true once nothing is mounted.
    bool Unmount() {
        if (!mounted_) return true;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(at_, ec))
            std::filesystem::remove_all(e.path(), ec);
        if (::umount2(at_.c_str(), MNT_DETACH) == 0) mounted_ = false;
        return !mounted_;
    }

private:
    std::string at_;
    std::string why_;
    bool mounted_ = false;
};

// A tmpfs of `size` on a fresh folder of its own: another file system than
// /tmp's. With `userAttributes`, a kernel whose tmpfs keeps no user.*
// attributes is a reason to skip.
class Tmpfs {
public:
    explicit Tmpfs(const std::string &size, bool userAttributes = false) : mount_(dir_.path(), size) {
        why_ = mount_.skipReason();
        if (why_.empty() && userAttributes) {
            if (::setxattr(dir_.path().c_str(), "user.probe", "1", 1, 0) != 0)
                why_ = "this kernel's tmpfs keeps no user attributes";
            else
                (void)::removexattr(dir_.path().c_str(), "user.probe");
        }
    }
    const std::string &skipReason() const { return why_; }
    const std::string &path() const { return dir_.path(); }
    std::string operator/(const std::string &name) const { return dir_ / name; }

private:
    TempDir dir_;
    TmpfsMount mount_;
    std::string why_;
};

// A pid that a process had and that no process has now.
inline pid_t DeadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A process started now, after the items made before this call (by more
// than the second the sweep allows for its clocks); the caller kills it.
inline pid_t StartedLater() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    return pid;
}

// A FIFO whose writer waits (in a thread of its own) until someone opens it
// for reading: opened() tells whether anyone did.
class FifoWatch {
public:
    explicit FifoWatch(const std::string &path) : path_(path) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        writer_ = std::thread([this] {
            const int fd = ::open(path_.c_str(), O_WRONLY);
            opened_ = true;
            if (fd >= 0) ::close(fd);
        });
    }
    ~FifoWatch() {
        int fd = -1;
        if (!opened_) fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK); // lets the writer go
        writer_.join();
        if (fd >= 0) ::close(fd);
    }
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;
    bool opened() const { return opened_; }

private:
    std::string path_;
    std::atomic<bool> opened_{false};
    std::thread writer_;
};

} // namespace vt::testing

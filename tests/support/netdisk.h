// Folders as Linux users reach a NAS, a cloud drive or a Windows disk, made
// by the test itself and taken down by it:
//
//   Sshfs        sshfs to an sshd of the test's own on a free local port,
//                with a key the test makes (sshfs's caches on)
//   SshfsNoCache the same with dir_cache=no and every timeout at 0
//   RcloneOff    rclone mount :local:<folder> with --vfs-cache-mode off
//   RcloneFull   the same with --vfs-cache-mode full (written back at once)
//   Ntfs         an NTFS image (mkntfs -F -f) mounted with ntfs-3g
//
//   NetDisk disk(NetDisk::Kind::Sshfs);  // mounted, or disk.ok() false
//   if (!disk.ok()) GTEST_SKIP() << disk.why();
//   disk.root()                          // the mount point: work there
//   disk.behind()                        // the plain folder the mount shows
//                                        // (empty for Ntfs): a look there
//                                        // passes by every cache
//   disk.Remount()                       // unmounts and mounts again
//
// The destructor unmounts, ends every process the disk started (sshd,
// sshfs, rclone, ntfs-3g) and removes its temporary folder.
#pragma once

#include "support/shelltools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Handed to posix_spawnp in Spawn, so every process the disk starts gets the test program's own
// environment.
extern char **environ;

namespace vt::testing {

class NetDisk {
public:
    enum class Kind { Sshfs, SshfsNoCache, RcloneOff, RcloneFull, Ntfs };

    // Steps run in order: temporary folder, mount point, backing folder, FUSE check, per-kind
    // preparation, then Mount. Any failure sets why_ and returns with ok_ still false. Once base_
    // is set, the destructor removes the folder even when nothing was mounted.
    explicit NetDisk(Kind kind, int ntfsMegabytes = 64) : kind_(kind) {
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array, not a
        // literal.
        char tmpl[] = "/tmp/vt-netdisk-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            why_ = "no temporary folder";
            return;
        }
        base_ = tmpl;
        root_ = base_ + "/mnt";
        ::mkdir(root_.c_str(), 0755);
        // An Ntfs disk has no plain folder behind it: its data lives in image_, so behind_ stays
        // empty.
        if (kind != Kind::Ntfs) {
            behind_ = base_ + "/behind";
            ::mkdir(behind_.c_str(), 0755);
        }
        // Checked after the folders are made, so a skipped test still leaves base_ set for the
        // destructor to clean up.
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "FUSE is not available here";
            return;
        }
        switch (kind) {
        case Kind::Sshfs:
        case Kind::SshfsNoCache:
            if (!StartSshd()) return;
            break;
        case Kind::RcloneOff:
        case Kind::RcloneFull:
            if (!Have("rclone")) {
                why_ = "rclone is not installed";
                return;
            }
            break;
        case Kind::Ntfs:
            if (!MakeNtfs(ntfsMegabytes)) return;
            break;
        }
        ok_ = Mount();
    }

    NetDisk(const NetDisk &) = delete;
    NetDisk &operator=(const NetDisk &) = delete;

    // base_ is empty only when mkdtemp failed, and then nothing exists to undo. Unmounting comes
    // before stopping sshd, so sshfs can still write out through its connection, and before rm
    // -rf, so the removal doesn't walk through the mount point.
    ~NetDisk() {
        if (base_.empty()) return;
        Unmount();
        Stop(sshd_);
        (void)Run("rm -rf '" + base_ + "'");
    }

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    const std::string &root() const { return root_; }
    const std::string &behind() const { return behind_; }
    Kind kind() const { return kind_; }
    const char *name() const {
        switch (kind_) {
        case Kind::Sshfs: return "sshfs";
        case Kind::SshfsNoCache: return "sshfs (no caches)";
        case Kind::RcloneOff: return "rclone (cache off)";
        case Kind::RcloneFull: return "rclone (cache full)";
        case Kind::Ntfs: return "ntfs-3g";
        }
        // Reached only for a value outside the enum.
        return "?";
    }

    // Unmounts and mounts again: what a test then sees is on the disk.
    bool Remount() {
        Unmount();
        ok_ = Mount();
        return ok_;
    }

private:
    static int Run(const std::string &cmd) { return RunShell(cmd); }
    static bool Have(const char *tool) { return HaveTool(tool); }
    // sshd is often outside a normal user's PATH. Returns the first executable found in these
    // folders, in this order, or an empty string.
    static std::string Sbin(const char *tool) {
        for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
            if (::access((std::string(dir) + tool).c_str(), X_OK) == 0) return std::string(dir) + tool;
        return {};
    }

    // Starts argv with its output in `log`; the pid, or -1.
    static pid_t Spawn(const std::vector<std::string> &argv, const std::string &log) {
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid_t pid = -1;
        const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        return rc == 0 ? pid : -1;
    }
    // A pid of zero or less counts as ended. waitpid with WNOHANG gives 0 while the child runs and
    // the pid once it is reaped. A reaped pid must not be waited on again, which is why every
    // caller sets its pid to -1 after a true result.
    static bool Exited(pid_t pid) {
        int status = 0;
        return pid <= 0 || ::waitpid(pid, &status, WNOHANG) == pid;
    }
    // Sends SIGTERM, polls every 5 ms for up to 20 s, then sends SIGKILL and waits without a
    // bound. waitpid returning -1 also ends the loop. Resetting pid to -1 makes a second call do
    // nothing.
    static void Stop(pid_t &pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid = -1;
    }
    // The last 400 bytes of a log, without trailing newlines, for a why_ message. A missing log
    // gives an empty string.
    std::string Tail(const std::string &log) const {
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string s = ss.str();
        if (s.size() > 400) s = s.substr(s.size() - 400);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // Binding to port 0 on loopback lets the kernel choose the port, which getsockname then reads.
    // The socket is closed before sshd binds the port, so another process may take it first;
    // StartSshd retries with a new port for that reason. Returns -1 on any failure.
    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = -1;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        return port;
    }
    // True once something listens on the loopback port; used as the sign that sshd is ready.
    static bool Answers(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    // Makes a host key and a user key with no passphrase. Copying userkey.pub to authorized_keys
    // lets sshfs log in as the current user with IdentityFile userkey. Each of up to 5 tries takes
    // a fresh port, rewrites the config and starts sshd in the foreground (-D) with its log on
    // stderr (-e). A try waits up to 30 s for the port to answer and gives up early if sshd exits.
    bool StartSshd() {
        const std::string sshd = Sbin("sshd");
        if (sshd.empty() || !Have("sshfs") || !Have("ssh-keygen")) {
            why_ = "sshd, sshfs or ssh-keygen is not installed";
            return false;
        }
        // sshd refuses to start without its privilege separation folder.
        if (::access("/run/sshd", F_OK) != 0 && ::geteuid() == 0) ::mkdir("/run/sshd", 0755);
        if (Run("ssh-keygen -q -t ed25519 -N '' -f '" + base_ + "/hostkey' >/dev/null 2>&1") != 0 ||
            Run("ssh-keygen -q -t ed25519 -N '' -f '" + base_ + "/userkey' >/dev/null 2>&1") != 0 ||
            Run("cp '" + base_ + "/userkey.pub' '" + base_ + "/authorized_keys'") != 0) {
            why_ = "ssh-keygen could not make the keys";
            return false;
        }
        const std::string log = base_ + "/sshd.log";
        for (int tries = 0; tries < 5; ++tries) {
            port_ = FreePort();
            std::ofstream cfg(base_ + "/sshd_config");
            cfg << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << base_ << "/hostkey\n"
                << "AuthorizedKeysFile " << base_ << "/authorized_keys\nPidFile none\nUsePAM no\n"
                << "StrictModes no\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                << "KbdInteractiveAuthentication no\nSubsystem sftp internal-sftp\nLogLevel ERROR\n";
            cfg.close();
            sshd_ = Spawn({sshd, "-D", "-e", "-f", base_ + "/sshd_config"}, log);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (sshd_ > 0 && std::chrono::steady_clock::now() < until) {
                if (Answers(port_)) return true;
                if (Exited(sshd_)) {
                    sshd_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Does nothing when sshd already exited (sshd_ is -1). Otherwise it ends an sshd that
            // never answered before the next port is tried.
            Stop(sshd_);
        }
        why_ = "sshd did not start: " + Tail(log);
        return false;
    }

    bool MakeNtfs(int megabytes) {
        if (!Have("mkntfs") || !Have("ntfs-3g")) {
            why_ = "mkntfs or ntfs-3g is not installed";
            return false;
        }
        image_ = base_ + "/image";
        // The image is a file of `megabytes` MiB: the default 64 gives "truncate -s 64M". PATH is
        // extended because mkntfs is often installed in an sbin folder.
        if (Run("truncate -s " + std::to_string(megabytes) + "M '" + image_ + "'") != 0 ||
            Run("PATH=$PATH:/sbin:/usr/sbin mkntfs -q -F -f '" + image_ + "' >/dev/null 2>&1") != 0) {
            why_ = "mkntfs failed";
            return false;
        }
        return true;
    }

    // Every command stays in the foreground (sshfs -f, ntfs-3g no_detach, rclone mount). That
    // makes daemon_ the filesystem process itself, so its exit means the mount is gone. The sshfs
    // options never prompt and check no host key; its remote folder is behind_ on this same
    // machine.
    std::vector<std::string> MountCommand() const {
        switch (kind_) {
        case Kind::Sshfs:
        case Kind::SshfsNoCache: {
            std::string o = "port=" + std::to_string(port_) + ",IdentityFile=" + base_ +
                            "/userkey,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                            "BatchMode=yes,LogLevel=ERROR";
            if (kind_ == Kind::SshfsNoCache)
                o += ",dir_cache=no,entry_timeout=0,attr_timeout=0,negative_timeout=0";
            return {"sshfs", "-f", "-o", o, "127.0.0.1:" + behind_, root_};
        }
        case Kind::RcloneOff:
        case Kind::RcloneFull: {
            std::vector<std::string> v = {"rclone",
                                          "mount",
                                          ":local:" + behind_,
                                          root_,
                                          "--config",
                                          base_ + "/rclone.conf",
                                          "--cache-dir",
                                          base_ + "/cache",
                                          "--vfs-cache-mode",
                                          kind_ == Kind::RcloneOff ? "off" : "full"};
            if (kind_ == Kind::RcloneFull) v.insert(v.end(), {"--vfs-write-back", "0s"});
            return v;
        }
        case Kind::Ntfs: return {"ntfs-3g", "-o", "no_detach", image_, root_};
        }
        return {};
    }

    // The mount counts as done once root_ reports a different st_dev than it had before. Opening
    // rclone.conf in append mode creates an empty file without truncating one that exists. If the
    // daemon exits early or 60 s pass, the mount fails.
    bool Mount() {
        struct stat before {};
        if (::stat(root_.c_str(), &before) != 0) return false;
        if (kind_ == Kind::RcloneOff || kind_ == Kind::RcloneFull)
            std::ofstream(base_ + "/rclone.conf", std::ios::app).close();
        const std::string log = base_ + "/mount.log";
        daemon_ = Spawn(MountCommand(), log);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (daemon_ > 0 && std::chrono::steady_clock::now() < until) {
            struct stat now {};
            if (::stat(root_.c_str(), &now) == 0 && now.st_dev != before.st_dev) return true;
            if (Exited(daemon_)) {
                daemon_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        why_ = std::string(name()) + " could not mount: " + Tail(log);
        // True only after the 60 s ran out. A lazy unmount first covers a mount that appeared
        // late, then the daemon is stopped.
        if (daemon_ > 0) {
            (void)Run("fusermount3 -u -z '" + root_ + "' 2>/dev/null");
            Stop(daemon_);
        }
        return false;
    }

    // Does nothing, and leaves ok_ unchanged, when no daemon runs. If fusermount3 fails, umount is
    // tried, then a lazy unmount. The method then waits up to 30 s for the daemon to end by
    // itself.
    void Unmount() {
        if (daemon_ <= 0) return;
        // fusermount waits for the daemon to write everything out; the
        // daemon then ends by itself.
        if (Run("fusermount3 -u '" + root_ + "' 2>/dev/null") != 0)
            (void)Run("umount '" + root_ + "' 2>/dev/null || fusermount3 -u -z '" + root_ + "' 2>/dev/null");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (Exited(daemon_)) {
                daemon_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Stop(daemon_); // only if it is still there
        ok_ = false;
    }

    Kind kind_;
    // base_ is the temporary folder holding every other file. root_ is the mount point, behind_
    // the folder the mount shows, image_ the NTFS image (Ntfs only), and why_ the reason for the
    // last failure.
    std::string base_, root_, behind_, image_, why_;
    // Chosen by StartSshd and kept across remounts, since sshd keeps running.
    int port_ = -1;
    // -1 whenever no such process runs.
    pid_t sshd_ = -1, daemon_ = -1;
    // Set only by Mount's result, and cleared by an Unmount that found a daemon.
    bool ok_ = false;
};

} // namespace vt::testing

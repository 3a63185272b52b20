// A disk as people carry it: an exFAT (or FAT) image made in a temporary
// folder, on a loop device, mounted through FUSE as a desktop mounts a
// stick (exfat-fuse, fusefat). Such disks fold letter case, refuse hard
// links and rename flags, and show another inode number for each spelling
// of a name.
//
//   StickDisk disk(StickDisk::Kind::ExFat); // mounted, or disk.ok() false
//   if (!disk.ok()) GTEST_SKIP() << disk.why();
//   disk.root()                             // the mount point: work there
//   disk.Remount()                          // unmounts and mounts again, so
//                                           // no cache hides what is on it
//   disk.Fsck()                             // the same, with the file system
//                                           // checked in between (fsck -n)
//
// The destructor unmounts and frees the loop device.
//
//   StickDisk::Listed(folder)               // what a folder holds: names
//                                           // as listed, hidden ones too,
//                                           // and bytes ("/" a folder)
#pragma once

#include "support/shelltools.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

namespace vt::testing {

class StickDisk {
public:
    enum class Kind { ExFat, Fat };

    explicit StickDisk(Kind kind = Kind::ExFat, int megabytes = 64) : kind_(kind) {
        char tmpl[] = "/tmp/vt-stick-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            why_ = "no temporary folder";
            return;
        }
        base_ = tmpl;
        image_ = base_ + "/image";
        root_ = base_ + "/mnt";
        ::mkdir(root_.c_str(), 0755);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "FUSE is not available here";
            return;
        }
        const char *mkfs = kind == Kind::ExFat ? "mkfs.exfat" : "mkfs.vfat";
        const char *mount = kind == Kind::ExFat ? "mount.exfat-fuse" : "fusefat";
        if (!HaveTool(mkfs) || !HaveTool(mount)) {
            why_ = std::string(mkfs) + " or " + mount + " is not installed";
            return;
        }
        if (RunShell("truncate -s " + std::to_string(megabytes) + "M '" + image_ + "'") != 0 ||
            RunShell(std::string(mkfs) + " '" + image_ + "' >/dev/null 2>&1") != 0) {
            why_ = std::string(mkfs) + " failed";
            return;
        }
        if (kind == Kind::ExFat) {
            // exfat-fuse wants a block device.
            FILE *p = ::popen(("losetup -f --show '" + image_ + "' 2>/dev/null").c_str(), "r");
            char buf[256] = {};
            if (p != nullptr) {
                if (::fgets(buf, sizeof buf, p) == nullptr) buf[0] = 0;
                ::pclose(p);
            }
            loop_ = buf;
            while (!loop_.empty() && (loop_.back() == '\n' || loop_.back() == ' ')) loop_.pop_back();
            if (loop_.empty()) {
                why_ = "no loop device could be set up";
                return;
            }
        }
        ok_ = Mount();
        if (!ok_) why_ = std::string(mount) + " could not mount the image";
    }

    StickDisk(const StickDisk &) = delete;
    StickDisk &operator=(const StickDisk &) = delete;

    ~StickDisk() {
        if (base_.empty()) return;
        Unmount();
        if (!loop_.empty()) (void)RunShell("losetup -d '" + loop_ + "' 2>/dev/null");
        (void)RunShell("rm -rf '" + base_ + "'");
    }

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    const std::string &root() const { return root_; }

    // What a folder holds, by path relative to it: a file's bytes, "/" for
    // a folder.
    static std::map<std::string, std::string> Listed(const std::string &folder) {
        std::map<std::string, std::string> t;
        namespace fs = std::filesystem;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
             ++it) {
            const std::string rel = it->path().lexically_relative(folder).string();
            if (it->is_directory()) {
                t[rel] = "/";
                continue;
            }
            std::ifstream in(it->path(), std::ios::binary);
            t[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return t;
    }

    // Unmounts and mounts again: what a test then sees is on the disk.
    bool Remount() {
        Unmount();
        ok_ = Mount();
        return ok_;
    }

    // Unmounts, checks the file system without changing anything (fsck -n)
    // and mounts again: the checker's report when it found a fault or could
    // not run, empty when the disk is clean.
    std::string Fsck() {
        Unmount();
        const std::string target = loop_.empty() ? image_ : loop_;
        const std::string tool = kind_ == Kind::ExFat ? "fsck.exfat" : "fsck.vfat";
        std::string report;
        if (FILE *p =
                ::popen(("PATH=$PATH:/sbin:/usr/sbin " + tool + " -n '" + target + "' 2>&1").c_str(), "r")) {
            char buf[512];
            while (::fgets(buf, sizeof buf, p) != nullptr) report += buf;
            if (::pclose(p) == 0) report.clear();
        } else {
            report = tool + " could not be run";
        }
        ok_ = Mount();
        if (!ok_) report += "\nthe disk could not be mounted again";
        return report;
    }

private:
    bool Mount() {
        struct stat before {};
        if (::stat(root_.c_str(), &before) != 0) return false;
        const std::string cmd = kind_ == Kind::ExFat ? "PATH=$PATH:/sbin:/usr/sbin mount.exfat-fuse '" +
                                                           loop_ + "' '" + root_ + "' >/dev/null 2>&1"
                                                     : "PATH=$PATH:/sbin:/usr/sbin fusefat -o rw+ '" +
                                                           image_ + "' '" + root_ + "' >/dev/null 2>&1";
        if (RunShell(cmd) != 0) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            struct stat now {};
            if (::stat(root_.c_str(), &now) == 0 && now.st_dev != before.st_dev) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void Unmount() {
        if (!ok_) return;
        // fusermount waits for the daemon to write everything out.
        if (RunShell("fusermount3 -u '" + root_ + "' 2>/dev/null") != 0)
            (void)RunShell("umount '" + root_ + "' 2>/dev/null || fusermount3 -u -z '" + root_ +
                           "' 2>/dev/null");
        // The daemon ends once the unmount is through; wait for its file
        // system to be gone before the image is mounted again.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        struct stat parent {};
        ::stat(base_.c_str(), &parent);
        while (std::chrono::steady_clock::now() < until) {
            struct stat now {};
            if (::stat(root_.c_str(), &now) == 0 && now.st_dev == parent.st_dev) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The daemon may still be writing to the image: mount it again only
        // once no process holds it open.
        const std::string held = loop_.empty() ? image_ : loop_;
        while (std::chrono::steady_clock::now() < until &&
               RunShell("ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q -- '-> " + held + "$'") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ok_ = false;
    }

    Kind kind_;
    std::string base_, image_, root_, loop_, why_;
    bool ok_ = false;
};

} // namespace vt::testing

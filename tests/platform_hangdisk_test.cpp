// The tests' own FUSE disk does what the hang and fault tests count on: it
// shows the backing folder, holds a call while told to, and lies when asked.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/hangdisk.h"
#include "support/stickdisk.h"

namespace {

using vt::testing::HangDisk;
using vt::testing::StickDisk;

TEST(HangDisk, ShowsTheBackingFolderHangsOnDemandAndLiesWhenAsked) {
    HangDisk disk;
    VT_NEED_DISK(disk.ok());
    { std::ofstream(disk.backing() + "/a") << "hello"; }
    std::string path = disk.root() + "/a";
    struct stat through {
    }, plain{};
    ASSERT_EQ(::stat(path.c_str(), &through), 0);
    ASSERT_EQ(::stat((disk.backing() + "/a").c_str(), &plain), 0);
    EXPECT_EQ(through.st_ino, plain.st_ino);
    EXPECT_NE(through.st_dev, plain.st_dev);

    disk.Set("lie-ino");
    ASSERT_EQ(::stat(path.c_str(), &through), 0);
    EXPECT_EQ(through.st_ino, plain.st_ino + 1000000);
    disk.Set("");

    // A read hangs until the word goes.
    disk.Set("read");
    std::atomic<bool> done{false};
    std::string got;
    std::thread reader([&] {
        int fd = ::open(path.c_str(), O_RDONLY);
        char buf[16] = {};
        ssize_t n = fd >= 0 ? ::read(fd, buf, sizeof buf) : -1;
        if (n > 0) got.assign(buf, static_cast<size_t>(n));
        if (fd >= 0) ::close(fd);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load()) << "the read went through a hung disk";
    disk.Set("");
    reader.join();
    EXPECT_EQ(got, "hello");
}

// The traits of a stick through FUSE that the program must live with, on the
// tests' own disk (its "stick" words) and on real exFAT and FAT images:
// names fold case, rename flags and hard links are refused, and each
// spelling of a name shows an inode number of its own.
void ExpectStickTraits(const std::string &root, bool numbersPerSpelling) {
    ASSERT_EQ(::mkdir((root + "/set").c_str(), 0755), 0);
    { std::ofstream(root + "/set/only.bin") << "only"; }
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat((root + "/set/only.bin").c_str(), &a), 0);
    ASSERT_EQ(::stat((root + "/SET/Only.BIN").c_str(), &b), 0) << "the name is found in another case";
    if (numbersPerSpelling) {
        EXPECT_NE(a.st_ino, b.st_ino);
    }
    EXPECT_EQ(::renameat2(AT_FDCWD, (root + "/set/only.bin").c_str(), AT_FDCWD,
                          (root + "/set/new.bin").c_str(), RENAME_NOREPLACE),
              -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(::link((root + "/set/only.bin").c_str(), (root + "/set/link.bin").c_str()), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(::open((root + "/set/ONLY.bin").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644), -1);
    EXPECT_EQ(errno, EEXIST);
    // A plain rename to another case of its own name changes the case.
    ASSERT_EQ(::rename((root + "/set/only.bin").c_str(), (root + "/set/ONLY.bin").c_str()), 0);
    std::ifstream in(root + "/set/only.bin");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "only");
}

TEST(HangDisk, StickWordsFoldCaseRefuseLinksAndNumberEachSpelling) {
    HangDisk disk;
    VT_NEED_DISK(disk.ok());
    disk.Set("fold-case ino-per-spelling no-links no-rename-flags");
    ExpectStickTraits(disk.root(), true);
    std::ifstream listed(disk.backing() + "/set/ONLY.bin");
    EXPECT_TRUE(listed.good()) << "the backing folder holds the new case";
}

TEST(StickDisk, RealExFatAndFatImagesShowTheSameTraits) {
    for (const auto kind : {StickDisk::Kind::ExFat, StickDisk::Kind::Fat}) {
        StickDisk disk(kind);
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        ExpectStickTraits(disk.root(), kind == StickDisk::Kind::ExFat);
        ASSERT_TRUE(disk.Remount());
        std::ifstream in(disk.root() + "/set/ONLY.bin");
        std::string text;
        in >> text;
        EXPECT_EQ(text, "only") << "kept across a remount";
    }
}

} // namespace

// The tests' own FUSE disk does what the hang and fault tests count on: it
// shows the backing folder, holds a call while told to, and lies when asked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/hangdisk.h"

namespace {

using vt::testing::HangDisk;

TEST(HangDisk, ShowsTheBackingFolderHangsOnDemandAndLiesWhenAsked) {
    HangDisk disk;
    if (!disk.ok()) {
        if (std::getenv("CI") != nullptr) FAIL() << "no FUSE disk in CI";
        GTEST_SKIP() << "FUSE is not available here";
    }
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

} // namespace

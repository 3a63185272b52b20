#pragma once
// A main window for tests, and a small file tree in a temporary folder.
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace vt::test_support {

// Bytes that differ from block to block, so a lost or repeated block shows.
inline std::string Pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A small tmpfs mounted at a folder (made when missing) for the lifetime of
// the object, so a test can put a volume boundary where it needs one. Only
// root can mount: skipReason() says why nothing was mounted.
class TmpfsMount {
public:
    explicit TmpfsMount(std::string at) : at_(std::move(at)) {
        std::filesystem::create_directories(at_);
        if (::geteuid() != 0) {
            why_ = "mounting a tmpfs needs root";
        } else if (::mount("vt-test", at_.c_str(), "tmpfs", 0, "size=8m") != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~TmpfsMount() { Unmount(); }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    const std::string &skipReason() const { return why_; }
    bool Unmount() {
        if (mounted_ && ::umount2(at_.c_str(), MNT_DETACH) == 0)
            mounted_ = false;
        return !mounted_;
    }

private:
    std::string at_;
    std::string why_;
    bool mounted_ = false;
};

// A freshly built main window with the English labels; jobs still queued
// are left to finish before it goes.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLabelLanguageForTesting("en");
        w = std::make_unique<Window1>();
        w->construct();
    }
    void TearDown() override {
        fsfault::ClearAll();
        Scheduler::waitIdle(std::chrono::milliseconds(5000));
        w.reset();
        SetLabelLanguageForTesting("");
    }

    std::unique_ptr<Window1> w;
};

// The window and a temporary folder with helpers to build and read files in it.
class TreeWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path().toStdString();
    }

    std::string p(const std::string &rel) const { return root + "/" + rel; }
    void file(const std::string &rel, const std::string &content) {
        std::filesystem::create_directories(std::filesystem::path(p(rel)).parent_path());
        std::ofstream(p(rel), std::ios::binary) << content;
    }
    void folder(const std::string &rel) { std::filesystem::create_directories(p(rel)); }
    // The file's bytes, or "<missing>".
    std::string read(const std::string &rel) const {
        std::ifstream in(p(rel), std::ios::binary);
        if (!in) return "<missing>";
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string &rel) const {
        return std::filesystem::exists(std::filesystem::symlink_status(p(rel)));
    }

    QTemporaryDir tmp;
    std::string root;
};

} // namespace vt::test_support

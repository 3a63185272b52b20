// Byte streams: reading, appending, exclusive creation, refusal of anything
// that is not a plain file, and failures from the fault seam.
#include "platform/binarystream.h"
#include "platform/fsfault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {
namespace {

// Fixture giving each test a fresh folder under /tmp, removed afterwards along with any injected
// filesystem faults.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the template must be a writable array and not
        // a string literal.
        char tmpl[] = "/tmp/vt-stream-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // Faults are cleared before the folder goes, so one left set by a test that stopped early
        // does not carry into the next test.
        fsfault::ClearAll();
        std::filesystem::remove_all(dir_);
    }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    std::string Make(const std::string &name, const std::string &bytes) const {
        // Binary mode keeps embedded zero bytes; the full path is returned so a test can pass it
        // straight to a stream call.
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }
    static std::string Slurp(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
};

TEST_F(StreamTest, ReadsInPiecesWithPositionAndEnd) {
    // The length constructor keeps the zero byte that a bare literal would end at; the data is 5 +
    // 1000 = 1005 bytes.
    const std::string data = std::string("ab\0cd", 5) + std::string(1000, 'x');
    auto s = BinaryStream::OpenRead(Make("f", data));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Length(), data.size());
    EXPECT_FALSE(s->Writable());
    EXPECT_EQ(s->Read(5), std::string("ab\0cd", 5));
    EXPECT_EQ(s->Position(), 5u);
    // From position 5, asking for 2000 bytes yields only the 1000 left, after which the stream
    // reports its end.
    EXPECT_EQ(s->Read(2000), std::string(1000, 'x'));
    EXPECT_TRUE(s->Eof());
    EXPECT_EQ(s->Read(10), "");
    EXPECT_EQ(s->LastErrorCode(), kFileOk);
    // Moving back to 1002 clears the end state, so the next read of 256 gives the last 3 bytes.
    s->SetPosition(data.size() - 3);
    EXPECT_FALSE(s->Eof());
    EXPECT_EQ(s->Read(256), "xxx");
    EXPECT_FALSE(s->Write("no")) << "a read-only stream refuses writes";
    EXPECT_EQ(s->LastErrorCode(), kFileAccessDenied);
    EXPECT_TRUE(s->Close());
    // A read after Close returns nothing and leaves an error code set.
    EXPECT_EQ(s->Read(1), "");
    EXPECT_NE(s->LastErrorCode(), kFileOk);
    EXPECT_EQ(Slurp(Path("f")), data);
}

TEST_F(StreamTest, ReadWriteOpensAtTheEndAndAppends) {
    auto s = BinaryStream::OpenReadWrite(Make("out", "head"));
    ASSERT_TRUE(s);
    // Position 4 is the length of "head": a read-write open starts at the end, so the next write
    // appends.
    EXPECT_EQ(s->Position(), 4u);
    EXPECT_TRUE(s->Write(std::string("+\0tail", 6)));
    // 4 old bytes plus 6 new, the zero in the middle counted.
    EXPECT_EQ(s->Length(), 10u);
    s->SetPosition(0);
    EXPECT_EQ(s->Read(4), "head");
    // Destroying the stream without Close is expected to leave all ten bytes in the file.
    s.reset();
    EXPECT_EQ(Slurp(Path("out")), std::string("head+\0tail", 10));
}

TEST_F(StreamTest, CreateIsExclusive) {
    auto s = BinaryStream::Create(Path("new"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->Write("abc"));
    EXPECT_TRUE(s->Close());
    EXPECT_EQ(Slurp(Path("new")), "abc");

    OpenError err;
    // A second Create on the same name fails with kFileExists and leaves the first file's bytes
    // untouched.
    EXPECT_FALSE(BinaryStream::Create(Path("new"), &err));
    EXPECT_EQ(err.code, kFileExists);
    EXPECT_EQ(Slurp(Path("new")), "abc") << "an existing file is never replaced";

    // A dangling link is a taken name too: nothing is created at its target.
    ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
    EXPECT_FALSE(BinaryStream::Create(Path("link"), &err));
    EXPECT_FALSE(std::filesystem::exists(Path("target")));
}

TEST_F(StreamTest, OnlyPlainFilesAreOpened) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
    Make("plain", "data");
    ASSERT_EQ(::symlink(Path("plain").c_str(), Path("alias").c_str()), 0);
    struct Case {
        std::string path;
        int code;
    };
    // Each case is tried with a read-only open, a read-write open and ReadHeadSample, all
    // expecting the same error code.
    const Case cases[] = {
        {Path("fifo"), kFileRefused}, // must not block waiting for a writer
        {"/dev/null", kFileRefused},      {Path("dir"), kFileWrongKind},
        {Path("alias"), kFileRefused}, // aliases are never followed
        {Path("missing"), kFileNotFound},
    };
    for (const Case &c : cases) {
        for (bool writable : {false, true}) {
            OpenError err;
            auto s =
                writable ? BinaryStream::OpenReadWrite(c.path, &err) : BinaryStream::OpenRead(c.path, &err);
            EXPECT_FALSE(s) << c.path;
            EXPECT_EQ(err.code, c.code) << c.path << ": " << err.message;
        }
        OpenError err;
        EXPECT_FALSE(ReadHeadSample(c.path, 256, false, &err)) << c.path;
        EXPECT_EQ(err.code, c.code) << c.path;
    }
    // Even when a listing claimed a plain file, the opened file is checked.
    EXPECT_FALSE(ReadHeadSample(Path("fifo"), 256, true));
}

TEST_F(StreamTest, HeadSampleTakesUpTo256Bytes) {
    std::string big;
    // 300 bytes holding every char value in turn, wrapping after 255, so zeros and high bytes are
    // included.
    for (int i = 0; i < 300; ++i) big.push_back(static_cast<char>(i));
    // Sizes 0, 3, 255, 256 and 300 straddle the limit: each sample equals the whole file up to 256
    // bytes, so the 300-byte case yields its first 256.
    const std::string cases[] = {"", std::string("\0\x01\x02", 3), std::string(255, 'a'),
                                 std::string(256, 'b'), big};
    for (const std::string &data : cases) {
        const auto head = ReadHeadSample(Make("h", data));
        ASSERT_TRUE(head) << data.size();
        EXPECT_EQ(*head, data.substr(0, 256)) << data.size();
    }
}

TEST_F(StreamTest, InjectedFailuresAreReported) {
    const std::string path = Make("f", "0123456789");
    {
        // Each fault lasts only until the block's closing brace, so the next block starts without
        // it.
        fsfault::Scoped fault(fsfault::Op::Read, EIO);
        auto s = BinaryStream::OpenRead(path);
        ASSERT_TRUE(s);
        // A read failing with EIO returns nothing, records both the mapped code and the raw errno,
        // and leaves the position at 0.
        EXPECT_EQ(s->Read(4), "");
        EXPECT_EQ(s->LastErrorCode(), kFileIOError);
        EXPECT_EQ(s->LastErrno(), EIO);
        EXPECT_EQ(s->Position(), 0u);
        EXPECT_FALSE(ReadHeadSample(path));
    }
    {
        fsfault::Scoped fault(fsfault::Op::Write, ENOSPC);
        auto s = BinaryStream::OpenReadWrite(path);
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->Write("more"));
        // ENOSPC from a write is reported as kFileDiskFull.
        EXPECT_EQ(s->LastErrorCode(), kFileDiskFull);
    }
    {
        fsfault::Scoped fault(fsfault::Op::Open, EACCES);
        OpenError err;
        EXPECT_FALSE(BinaryStream::OpenRead(path, &err));
        EXPECT_EQ(err.code, kFileAccessDenied);
    }
    {
        fsfault::Scoped fault(fsfault::Op::Create, EROFS);
        EXPECT_FALSE(BinaryStream::Create(Path("g")));
        EXPECT_FALSE(std::filesystem::exists(Path("g")));
    }
    // None of the injected failures changed the file's ten bytes.
    EXPECT_EQ(Slurp(path), "0123456789");
}

} // namespace
} // namespace vt

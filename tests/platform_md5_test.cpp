/*
 * Checks MD5 hashing against the RFC 1321 vectors, both in one call and fed to MD5Digest in
 * pieces, along with hex encoding and the progress percentage helper. MD5Digest gathers input
 * through Process, and Value reads the digest without ending it, so more input may follow.
 * ProgressPercent is checked on a table that includes zero, negative and int64 extreme inputs,
 * with every expected result between 0 and 100.
 */
#include "platform/md5.h"
#include "platform/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace vt;

namespace {

// RFC 1321, appendix A.5.
struct Vector {
    std::string input, hex;
};
// The 80-digit input spans more than one 64-byte block, so padding and multi-block processing are
// both exercised.
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

} // namespace

TEST(MD5, RfcVectorsInOneChunkAndInPieces) {
    for (const auto &v : kVectors) {
        EXPECT_EQ(EncodeHex(MD5(v.input)), v.hex) << v.input;
        // Odd-sized pieces cross the 64-byte block boundary at every offset.
        for (std::size_t piece : {1u, 3u, 7u, 63u, 65u}) {
            MD5Digest d;
            // substr clamps at the end, so the last piece may be shorter; empty input feeds
            // nothing, and Value must still give the empty-input digest.
            for (std::size_t i = 0; i < v.input.size(); i += piece)
                d.Process(std::string_view(v.input).substr(i, piece));
            const std::string value = d.Value();
            EXPECT_EQ(value.size(), 16u);
            EXPECT_EQ(EncodeHex(value), v.hex) << v.input << " in pieces of " << piece;
        }
    }
}

TEST(MD5, ValueDoesNotEndTheDigest) {
    MD5Digest d;
    d.Process("a");
    EXPECT_EQ(EncodeHex(d.Value()), "0cc175b9c0f1b6a831c399e269772661");
    // A zero-length call with a null pointer must leave the running digest unchanged.
    d.Process(nullptr, 0);
    d.Process("bc");
    EXPECT_EQ(EncodeHex(d.Value()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(d.Value(), d.Value());

    MD5Digest moved = std::move(d);
    EXPECT_EQ(EncodeHex(moved.Value()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5, BinaryInputAndHex) {
    // The length argument keeps the leading NUL, which a plain C-string constructor would stop at.
    const std::string bytes("\x00\xFF\x10\xAB", 4);
    EXPECT_EQ(EncodeHex(bytes), "00ff10ab");
    EXPECT_EQ(EncodeHex(""), "");
    // NUL bytes are data, not an end of text.
    EXPECT_NE(MD5(std::string(3, '\0')), MD5(std::string(2, '\0')));
}

TEST(Progress, PercentStaysWithinRange) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t done, total;
        int percent;
    };
    // {2, 3} expects 66, not 67, because 200/3 is truncated; {kMax - 1, kMax} expects 99, which
    // done * 100 in int64 could not give without overflowing.
    const Case cases[] = {
        {0, 10, 0},      {1, 10, 10},     {5, 10, 50},          {9, 10, 90},       {10, 10, 100},
        {2, 3, 66},      {999, 1000, 99}, {11, 10, 100},        {0, 0, 0},         {5, 0, 0},
        {-1, 10, 0},     {5, -10, 0},     {kMax - 1, kMax, 99}, {kMax, kMax, 100}, {kMax / 2, kMax, 49},
        {kMin, kMax, 0}, {kMax, 1, 100},  {1, kMax, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

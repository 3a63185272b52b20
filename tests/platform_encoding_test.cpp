#include "platform/encoding.h"

#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace vt;

namespace {

bool isWellFormed(const std::string &s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t j = i;
        if (utf8::isInvalid(utf8::next(s, j))) return false;
        i = j;
    }
    return true;
}

std::string allAscii() {
    std::string s;
    for (int b = 0; b < 0x80; ++b) s.push_back(static_cast<char>(b));
    return s;
}

} // namespace

TEST(Encoding, RoundTripIsLossless) {
    struct Case { const char *what; std::string in, want; };
    const Case cases[] = {
        {"backslash and tilde", "a\\b~c", "a\\b~c"},
        {"yen sign", "¥100", "¥100"},
        {"NFD kana composes", "\xE3\x81\x8B\xE3\x82\x99", "が"},            // か + U+3099
        {"NFD e acute composes", "e\xCC\x81", "é"},
        {"composed e acute stays", "café", "café"},
        {"emoji", "😀.txt", "😀.txt"},
        {"Hangul has no Shift_JIS code", "한글", "한글"},
        {"Shift_JIS text", "写真アルバム～ｶﾅ", "写真アルバム～ｶﾅ"},
        {"full-width tilde and wave dash", "\xEF\xBD\x9E\xE3\x80\x9C", "\xEF\xBD\x9E\xE3\x80\x9C"},
        {"invalid bytes pass through", "a\xFF\xE3\x81\x8B\xE3\x82\x99\x80", "a\xFFが\x80"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"empty", "", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(ShiftJISRoundTrip(c.in), c.want) << c.what;
    EXPECT_EQ(ShiftJISRoundTrip(allAscii()), allAscii());
}

TEST(Encoding, ShiftJISDecodesKnownBytes) {
    struct Case { std::string in, want; };
    const Case cases[] = {
        {"\x83\x65\x83\x58\x83\x67", "テスト"},
        {"\x93\xFA\x96\x7B", "日本"},
        {"a\x41" "b", "aAb"},
        {"\xB6\xC5", "ｶﾅ"},             // half-width katakana are single bytes
        {"\x81\x60", "～"},
        {"\x87\x40", "①"},              // NEC extension
    };
    for (const auto &c : cases) EXPECT_EQ(ConvertShiftJISToUTF8(c.in), c.want);
    EXPECT_EQ(ConvertShiftJISToUTF8(allAscii()), allAscii()); // 0x5C and 0x7E included
}

TEST(Encoding, ShiftJISDecodeReplacesGarbageAndNeverFails) {
    const std::string R = "\xEF\xBF\xBD"; // U+FFFD
    struct Case { std::string in, want; };
    const Case cases[] = {
        {"\x81", R},                    // lead byte at the end
        {"ab\x83", "ab" + R},
        {"\x81 x", R + " x"},           // lead byte with an invalid trail
        {"\xFF", R},
        {"\x85\x40", R},                // unassigned code
        {"\x83\x65\xFD\x83\x67", "テ" + R + "ト"},
    };
    for (const auto &c : cases) EXPECT_EQ(ConvertShiftJISToUTF8(c.in), c.want);

    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        std::string garbage(rng() % 300, '\0');
        for (char &ch : garbage) ch = static_cast<char>(rng());
        const std::string out = ConvertShiftJISToUTF8(garbage);
        EXPECT_TRUE(isWellFormed(out));
        EXPECT_TRUE(garbage.empty() ? out.empty() : !out.empty());
    }
}

TEST(Encoding, ShiftJISEncode) {
    EXPECT_EQ(ConvertUTF8ToShiftJIS("テスト"), "\x83\x65\x83\x58\x83\x67");
    EXPECT_EQ(ConvertUTF8ToShiftJIS("a日本b"), "a\x93\xFA\x96\x7B" "b");
    EXPECT_EQ(ConvertUTF8ToShiftJIS(allAscii()), allAscii());
    EXPECT_EQ(ConvertUTF8ToShiftJIS("café😀"), "caf??");
    EXPECT_EQ(ConvertUTF8ToShiftJIS("x\xFFy"), "x?y");
    const std::string text = "写真アルバム～①ｶﾅ\\~";
    EXPECT_EQ(ConvertShiftJISToUTF8(ConvertUTF8ToShiftJIS(text)), text);
}

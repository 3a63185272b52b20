/*
 * Tests the Shift_JIS conversions. `ShiftJISRoundTrip` sends UTF-8 text through Shift_JIS and
 * keeps every character, even those Shift_JIS cannot return exactly; it composes a decomposed
 * sequence only when the result comes back exact. `ConvertShiftJISToUTF8` decodes bytes, turning
 * garbage into U+FFFD without ever failing. `ConvertUTF8ToShiftJIS` encodes, writing '?' for each
 * character it cannot map. ICU's own Windows-31J converter serves as the reference for which
 * characters come back exact.
 */
#include "platform/encoding.h"

#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <random>
#include <string>

using namespace vt;

namespace {

// Walks the string with `utf8::next`, which advances `j` past one character, and stops at the
// first invalid one; an empty string counts as well formed.
bool isWellFormed(const std::string &s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t j = i;
        if (utf8::isInvalid(utf8::next(s, j))) return false;
        i = j;
    }
    return true;
}

// All 128 ASCII bytes, NUL, backslash 0x5C and tilde 0x7E among them. The tests use it to show
// these bytes pass through every conversion unchanged.
std::string allAscii() {
    std::string s;
    for (int b = 0; b < 0x80; ++b) s.push_back(static_cast<char>(b));
    return s;
}

// The character's trip through ICU's own Windows-31J converter, with ICU's
// default substitution for what the table lacks.
std::u32string icuRoundTrip(char32_t c) {
    UErrorCode ec = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("windows-31j", &ec);
    // If the converter cannot be opened, a test failure is recorded and the result is empty. The
    // empty result then matches no character, so every exact case also fails.
    EXPECT_TRUE(U_SUCCESS(ec));
    if (U_FAILURE(ec)) return {};
    UChar in[2];
    int32_t inLength = 0;
    // An emoji needs a surrogate pair, which is why `in` has two units.
    U16_APPEND_UNSAFE(in, inLength, static_cast<UChar32>(c));
    char bytes[16];
    // `ec` is shared by both calls, so a failure in either leaves the loop below unrun and the
    // result empty. A character the table lacks comes back as ICU's substitute, which differs from
    // the input.
    const int32_t n = ucnv_fromUChars(cnv, bytes, sizeof bytes, in, inLength, &ec);
    UChar back[16];
    const int32_t m = ucnv_toUChars(cnv, back, 16, bytes, n, &ec);
    ucnv_close(cnv);
    std::u32string out;
    for (int32_t i = 0; U_SUCCESS(ec) && i < m;) {
        UChar32 u;
        // `U16_NEXT` joins a surrogate pair back into one code point, so the result can be
        // compared with a one-character string.
        U16_NEXT(back, i, m, u);
        out.push_back(static_cast<char32_t>(u));
    }
    return out;
}

std::string utf8Of(std::u32string_view s) {
    std::string out;
    for (const char32_t c : s) utf8::append(out, c);
    return out;
}

} // namespace

// Each character stays itself, whether Shift_JIS gives it back exactly or
// not at all; NFC would turn the compatibility ideographs and the angstrom
// sign into other characters.
TEST(Encoding, RoundTripKeepsEveryCharacter) {
    struct Case {
        char32_t c;
        bool exact;
        const char *what;
    };
    const Case cases[] = {
        {U'\uF929', true, "compatibility ideograph, NFC gives U+6717"},
        {U'\uFA10', true, "compatibility ideograph, NFC gives U+585A"},
        {U'\uFA11', true, "IBM extension ideograph (NFC keeps it)"},
        {U'\u212B', true, "angstrom sign, NFC gives U+00C5"},
        {U'\u2160', true, "roman numeral one"},
        {U'\u2116', true, "numero sign"},
        {U'\uFF5E', true, "full-width tilde"},
        {U'\uFF76', true, "half-width katakana"},
        {U'\u304C', true, "が"},
        {U'\u3071', true, "ぱ"},
        {U'\u30F4', true, "ヴ"},
        {U'\u30F7', false, "ヷ"},
        {U'\u0451', true, "Cyrillic ё"},
        {U'\u301C', false, "wave dash, which the table folds into U+FF5E"},
        {U'\u2212', false, "minus sign, folded into U+FF0D"},
        {U'\u00A5', false, "yen sign"},
        {U'\u00C5', false, "A with ring"},
        {U'\u00E9', false, "é"},
        {U'\U0001F600', false, "emoji"},
    };
    for (const Case &c : cases) {
        const std::u32string one(1, c.c);
        // The ICU check pins down which cases are exact. Both round-trip checks then hold whatever
        // the answer, for the character alone and inside a file name.
        EXPECT_EQ(icuRoundTrip(c.c) == one, c.exact) << c.what;
        EXPECT_EQ(ShiftJISRoundTrip(utf8Of(one)), utf8Of(one)) << c.what;
        EXPECT_EQ(ShiftJISRoundTrip("a" + utf8Of(one) + ".txt"), "a" + utf8Of(one) + ".txt") << c.what;
    }
}

// A decomposed sequence is composed only into a character that Shift_JIS
// gives back exactly; everything else stays as it was written.
TEST(Encoding, RoundTripComposesOnlyIntoExactShiftJIS) {
    struct Case {
        std::u32string in, want;
        const char *what;
    };
    const Case cases[] = {
        {U"\u304B\u3099", U"\u304C", "か + voiced mark"},
        {U"\u306F\u309A.txt", U"\u3071.txt", "は + semi-voiced mark"},
        {U"\u30A6\u3099", U"\u30F4", "ウ + voiced mark"},
        {U"\u0435\u0308", U"\u0451", "Cyrillic е + diaeresis"},
        {U"\u304B\u3099\u304D\u3099", U"\u304C\u304E", "two in a row"},
        {U"\u30EF\u3099", U"\u30EF\u3099", "ヷ has no Shift_JIS code"},
        {U"A\u030A", U"A\u030A", "Å: only the angstrom sign is in the table"},
        {U"e\u0301", U"e\u0301", "é"},
        {U"\u304B\u309A", U"\u304B\u309A", "no such composition"},
        {U"\u3099\u304B", U"\u3099\u304B", "a mark before its letter"},
        {U"\u304B\u0301\u3099", U"\u304B\u0301\u3099", "a mark of a higher class blocks"},
        {U"\uF929\u304B\u3099", U"\uF929\u304C", "a kept character beside a composed one"},
    };
    for (const Case &c : cases) {
        // Example: "は + semi-voiced mark.txt" becomes "ぱ.txt", because ぱ has an exact Shift_JIS
        // code; "ヷ" has none, so "ワ + voiced mark" stays two characters.
        EXPECT_EQ(ShiftJISRoundTrip(utf8Of(c.in)), utf8Of(c.want)) << c.what;
    }
}

TEST(Encoding, RoundTripIsLossless) {
    struct Case {
        const char *what;
        std::string in, want;
    };
    const Case cases[] = {
        {"backslash and tilde", "a\\b~c", "a\\b~c"},
        {"yen sign", "¥100", "¥100"},
        {"NFD kana composes", "\xE3\x81\x8B\xE3\x82\x99", "が"}, // か + U+3099
        {"NFD e acute stays: Shift_JIS has no é", "e\xCC\x81", "e\xCC\x81"},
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
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"\x83\x65\x83\x58\x83\x67", "テスト"},
        {"\x93\xFA\x96\x7B", "日本"},
        {"a\x41"
         "b",
         "aAb"},
        {"\xB6\xC5", "ｶﾅ"}, // half-width katakana are single bytes
        {"\x81\x60", "～"},
        {"\x87\x40", "①"}, // NEC extension
    };
    for (const auto &c : cases) EXPECT_EQ(ConvertShiftJISToUTF8(c.in), c.want);
    EXPECT_EQ(ConvertShiftJISToUTF8(allAscii()), allAscii()); // 0x5C and 0x7E included
}

TEST(Encoding, ShiftJISDecodeReplacesGarbageAndNeverFails) {
    const std::string R = "\xEF\xBF\xBD"; // U+FFFD
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"\x81", R}, // lead byte at the end
        {"ab\x83", "ab" + R},
        {"\x81 x", R + " x"}, // lead byte with an invalid trail
        {"\xFF", R},
        {"\x85\x40", R}, // unassigned code
        {"\x83\x65\xFD\x83\x67", "テ" + R + "ト"},
    };
    for (const auto &c : cases) EXPECT_EQ(ConvertShiftJISToUTF8(c.in), c.want);

    // A fixed seed makes any failure repeat. Lengths run from 0 to 299; empty input must give
    // empty output, and any other input some output.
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
    EXPECT_EQ(ConvertUTF8ToShiftJIS("a日本b"), "a\x93\xFA\x96\x7B"
                                               "b");
    EXPECT_EQ(ConvertUTF8ToShiftJIS(allAscii()), allAscii());
    // Each character that cannot be mapped gives a single '?', so é and the four-byte emoji each
    // give one. The invalid byte in the next line is replaced the same way.
    EXPECT_EQ(ConvertUTF8ToShiftJIS("café😀"), "caf??");
    EXPECT_EQ(ConvertUTF8ToShiftJIS("x\xFFy"), "x?y");
    const std::string text = "写真アルバム～①ｶﾅ\\~";
    // Text made only of characters Shift_JIS holds survives encoding and decoding unchanged, the
    // ASCII backslash and tilde included.
    EXPECT_EQ(ConvertShiftJISToUTF8(ConvertUTF8ToShiftJIS(text)), text);
}

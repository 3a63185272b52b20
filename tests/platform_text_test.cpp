/*
 * Tests for the text helpers. The character functions count UTF-8 code points, treat each invalid
 * byte as one character, use 1-based positions that clamp at both ends, and fold case fully. The B
 * variants work on raw bytes and compare case-sensitively. Further tests cover number parsing,
 * number formatting, and SQL date and time strings under changing TZ settings.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using namespace vt;

namespace {

// a, あ, 写, 😀, an invalid byte, then b: six characters of 1, 3, 3, 4, 1, 1 bytes.
const std::string kMixed = "a\xE3\x81\x82\xE5\x86\x99\xF0\x9F\x98\x80\xFF"
                           "b";

} // namespace

TEST(Text, LengthCountsCodePointsAndInvalidBytes) {
    EXPECT_EQ(Len(""), 0);
    EXPECT_EQ(Len("abc"), 3);
    EXPECT_EQ(Len("写真アルバム"), 6);
    EXPECT_EQ(Len(kMixed), 6);
    EXPECT_EQ(LenB(kMixed), 13);
    // The explicit length keeps the embedded NUL, so it counts as a character instead of ending
    // the string at "a".
    EXPECT_EQ(Len(std::string("a\0b", 3)), 3);
}

// Positions are 1-based. Mid(s, 3) starts at the third character, after 写 and 真. With Len(s) = 6,
// Right(s, 7) and Left(s, 99) give the whole string.
TEST(Text, PositionFunctionsClampAtAndBeyondTheEnds) {
    struct Case {
        const char *what;
        std::string got, want;
    };
    const std::string s = "写真アルバム";
    // Each row computes its result while the array is built. The `what` label identifies a failing
    // row in the loop below.
    const Case cases[] = {
        {"Left 0", Left(s, 0), ""},
        {"Left negative", Left(s, -1), ""},
        {"Left 2", Left(s, 2), "写真"},
        {"Left past end", Left(s, 99), s},
        {"Right 0", Right(s, 0), ""},
        {"Right negative", Right(s, -3), ""},
        {"Right 4", Right(s, 4), "アルバム"},
        {"Right past end", Right(s, 7), s},
        {"Mid from 3", Mid(s, 3), "アルバム"},
        {"Mid from 1", Mid(s, 1), s},
        {"Mid from 0", Mid(s, 0), s},
        {"Mid from -5", Mid(s, -5), s},
        {"Mid one past end", Mid(s, 7), ""},
        {"Mid far past end", Mid(s, 1000), ""},
        {"Mid 3,2", Mid(s, 3, 2), "アル"},
        {"Mid length past end", Mid(s, 5, 10), "バム"},
        {"Mid length 0", Mid(s, 2, 0), ""},
        {"Mid length negative", Mid(s, 2, -1), ""},
        {"Mid start 0 keeps length", Mid(s, 0, 2), "写真"},
        {"Mid start past end", Mid(s, 8, 2), ""},
        {"emoji is one char", Mid(kMixed, 4, 1), "\xF0\x9F\x98\x80"},
        {"invalid byte is one char", Mid(kMixed, 5, 1), "\xFF"},
        {"Right through invalid", Right(kMixed, 2),
         "\xFF"
         "b"},
        {"Left of empty", Left("", 3), ""},
        {"Mid of empty", Mid("", 1, 1), ""},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Text, LeftAndMidCutATextWithoutLosingABytes) {
    // The name edits rely on Left(s, k) + Mid(s, k + 1) == s for 0 <= k <= Len(s).
    for (const std::string &s : {std::string("report"), std::string("写真.jpg"), kMixed}) {
        const std::int64_t n = Len(s);
        for (std::int64_t k = 0; k <= n; ++k) {
            // Mid is 1-based, so k + 1 is the first character after the cut. For "report" with k =
            // 2, this gives "re" + "port". For k = n, Mid(s, n + 1) is empty, which matches the
            // "Mid one past end" row.
            EXPECT_EQ(Left(s, k) + Mid(s, k + 1), s) << s << " k=" << k;
            // This is the same split seen from the other end: Right takes the n - k characters
            // that Left left out.
            EXPECT_EQ(Left(s, k) + Right(s, n - k), s) << s << " k=" << k;
        }
    }
}

TEST(Text, InStrIgnoresCaseAndCountsCharacters) {
    struct Case {
        std::int64_t start;
        std::string s, find;
        std::int64_t want;
    };
    // InStr returns a 1-based character position, or 0 when there is no match. In {3, "abcabc",
    // "ABC", 4}, the search begins at the third character, so the next match starts at 4. In
    // "Straße", ß is the fifth character and matches "SS". Starting at 2, "s" can only land inside
    // ß, so the result is 0.
    const Case cases[] = {
        {1, "Photo.JPG", "jpg", 7},
        {1, "ajpgb", "JPG", 2},
        {1, "photo.png", "jpg", 0},
        {3, "abcabc", "ABC", 4},
        {5, "abcabc", "abc", 0},
        {0, "abc", "a", 1}, // start below 1 counts as 1
        {-7, "abc", "c", 3},
        {4, "abc", "c", 0}, // start past the end
        {1, "abc", "", 0},  // empty find
        {1, "", "a", 0},
        {1, "写真アルバム.jpg", ".JPG", 7}, // position in characters, not bytes
        {1, "写真ＡＢＣ", "ａｂｃ", 3},     // full-width letters fold too
        {1, "ＡＢＣ", "abc", 0},            // ... but are not ASCII letters
        {1, "STRASSE", "straße", 1},        // full folding: ß is ss
        {1, "Straße", "SS", 5},
        {1, "Straße", "s", 1}, // the leading S; never half of ß
        {2, "Straße", "s", 0},
        {1, "ΟΔΟΣ", "οδος", 1}, // final sigma
        {1,
         "a\xFF"
         "b",
         "\xFF"
         "B",
         2}, // invalid bytes match themselves
        {1,
         "a\xFE"
         "b",
         "\xFF", 0},
        {1, kMixed, "\xF0\x9F\x98\x80\xFF", 4},
        {1, std::string("x\0---Folder---", 14), std::string("\0---FOLDER---", 13), 2},
    };
    for (const auto &c : cases) EXPECT_EQ(InStr(c.start, c.s, c.find), c.want) << c.s << " / " << c.find;
    // The two-argument form starts at the first character.
    EXPECT_EQ(InStr("Photo.JPG", "jpg"), 7);
}

TEST(Text, ReplaceAllIgnoresCaseAndInsertsLiterally) {
    struct Case {
        std::string s, find, repl, want;
    };
    // Matches are found and replaced left to right. The replacement text is not searched again.
    // For "aaa" with find "aa", the first two characters become X and the last "a" stays.
    const Case cases[] = {
        {"DSC05", "dsc", "trip", "trip05"},
        {"a-b-c", "-", "", "abc"},
        {"aaa", "aa", "X", "Xa"}, // left to right, no overlap
        {"a.b", "", "X", "a.b"},  // empty find: unchanged
        {"file", "x", "y", "file"},
        {"ver1.2", ".", "$1", "ver1$12"}, // no pattern syntax
        {"写真ＡＢＣ写真ａｂｃ", "ａＢｃ", "_", "写真_写真_"},
        {"Straße", "SS", "_", "Stra_e"},
        {"Straße", "s", "_", "_traße"}, // ß is never split
        {"a\xFF"
         "b\xFF",
         "B", "c",
         "a\xFF"
         "c\xFF"}, // invalid bytes pass through
        {"\xFF\xFE", "\xFE", "!", "\xFF!"},
        {"😀A😀a", "a", "b", "😀b😀b"},
    };
    for (const auto &c : cases) EXPECT_EQ(ReplaceAll(c.s, c.find, c.repl), c.want) << c.s;
}

TEST(Text, ByteWiseFunctionsAreExact) {
    const std::string marker("\0---Folder---", 13);
    EXPECT_EQ(InStrB("Photo.JPG", "jpg"), 0);
    EXPECT_EQ(InStrB("ajpgb", "jpg"), 2);
    EXPECT_EQ(InStrB(3, "abab", "ab"), 3);
    EXPECT_EQ(InStrB(4, "abab", "ab"), 0);
    EXPECT_EQ(InStrB(9, "abab", "b"), 0);
    EXPECT_EQ(InStrB("abab", ""), 0);
    // The marker starts with a NUL byte, which is why it is built with an explicit length of 13.
    // "head" takes bytes 1 to 4, so the marker begins at 5.
    EXPECT_EQ(InStrB("head" + marker + "tail", marker), 5);
    EXPECT_EQ(InStrB("写真", "\x9F"), 6); // byte positions, not characters
    EXPECT_EQ(ReplaceAllB("DSC05.dsc", "dsc", "x"), "DSC05.x");
    EXPECT_EQ(ReplaceAllB(std::string("\x01"
                                      "a\r\x01",
                                      4),
                          "\x01", ""),
              "a\r");
    EXPECT_EQ(ReplaceAllB("abc", "", "x"), "abc");
    // Counting by bytes can split a character. The four bytes are the three of 写 plus the first
    // byte of 真.
    EXPECT_EQ(LeftB("写真", 4), "\xE5\x86\x99\xE7");
    EXPECT_EQ(LeftB("abc", -1), "");
    EXPECT_EQ(RightB("abc", 2), "bc");
    EXPECT_EQ(RightB("abc", 9), "abc");
    // MidB clamps a start below 1 to 1, like Mid.
    EXPECT_EQ(MidB("abcdef", 0), "abcdef");
    EXPECT_EQ(MidB("abcdef", 7), "");
    EXPECT_EQ(MidB("abcdef", 2, 3), "bcd");
    EXPECT_EQ(MidB("abcdef", 5, 99), "ef");
    EXPECT_EQ(MidB("abcdef", 2, 0), "");
}

TEST(Text, FieldsAndTrim) {
    // SplitB keeps empty fields. A trailing delimiter yields an empty last field, and empty input
    // yields one empty field.
    EXPECT_EQ(SplitB("(a) (b) (c)", ") ("), (std::vector<std::string>{"(a", "b", "c)"}));
    EXPECT_EQ(SplitB("", "\r"), (std::vector<std::string>{""}));
    EXPECT_EQ(SplitB("a\r", "\r"), (std::vector<std::string>{"a", ""}));
    // NthFieldB is 1-based. Field 0, or any field past the last, gives an empty string.
    EXPECT_EQ(NthFieldB("r1\rr2\r", "\r", 2), "r2");
    EXPECT_EQ(NthFieldB("r1\rr2\r", "\r", 3), "");
    EXPECT_EQ(NthFieldB("r1\rr2\r", "\r", 4), "");
    EXPECT_EQ(NthFieldB("r1\rr2", "\r", 0), "");
    EXPECT_EQ(NthFieldB("a\x01"
                        "b\x01"
                        "c",
                        "\x01", 3),
              "c");
    // Trim strips spaces, tabs, CR and LF at both ends. Input made only of spaces becomes empty.
    EXPECT_EQ(Trim(" \t 13.0 \r\n"), "13.0");
    EXPECT_EQ(Trim("   "), "");
}

TEST(Text, CaseMapping) {
    struct Case {
        std::string got, want;
    };
    // Titlecase capitalises a letter that follows a non-letter, such as '-', '_' or an invalid
    // byte. Uppercasing ß yields two characters, so the result can be longer than the input.
    const Case cases[] = {
        {Uppercase("photo.jpg"), "PHOTO.JPG"},
        {Lowercase("DSC0042.JPG"), "dsc0042.jpg"},
        {Titlecase("my holiday photo"), "My Holiday Photo"},
        {Titlecase("MY HOLIDAY"), "My Holiday"},
        {Titlecase("photo_2024-abc"), "Photo_2024-Abc"},
        {Uppercase("café ｆｉｌｅ"), "CAFÉ ＦＩＬＥ"},
        {Lowercase("ÀÉÎ"), "àéî"},
        {Uppercase("straße"), "STRASSE"},
        {Uppercase("写真カタカナｶﾀｶﾅ123"), "写真カタカナｶﾀｶﾅ123"},
        {Titlecase("写真 アルバム"), "写真 アルバム"},
        {Uppercase("a\xFF"
                   "é\xC3"),
         "A\xFF"
         "É\xC3"}, // invalid bytes kept
        {Titlecase("abc\xFF"
                   "def"),
         "Abc\xFF"
         "Def"},
        {Uppercase(std::string("a\0b", 3)), std::string("A\0B", 3)},
        {Lowercase(""), ""},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Text, DefaultComparisonIgnoresCase) {
    const std::string marker("\0---Folder---", 13);
    // TextEquals folds case like InStr. The leading NUL and the full length still count, so the
    // marker differs from its tail alone and from a longer string.
    EXPECT_TRUE(TextEquals(marker, std::string("\0---FOLDER---", 13)));
    EXPECT_FALSE(TextEquals(marker, "---Folder---"));
    EXPECT_FALSE(TextEquals(marker, marker + "x"));
    EXPECT_FALSE(TextEquals(marker, ""));
    EXPECT_TRUE(TextEquals("Corvessa HPへ", "CORVESSA hpへ"));
    EXPECT_TRUE(TextEquals("ＡＢＣ", "ａｂｃ"));
    EXPECT_TRUE(TextEquals("STRASSE", "straße"));
    EXPECT_FALSE(TextEquals("\xFF", "\xFE"));
    // StrComp returns -1, 0 or 1 after folding case. A string that is a prefix of another sorts
    // first.
    EXPECT_EQ(StrComp("abc", "ABD"), -1);
    EXPECT_EQ(StrComp("b", "A"), 1);
    EXPECT_EQ(StrComp("ab", "AB"), 0);
    EXPECT_EQ(StrComp("ab", "abc"), -1);
    EXPECT_EQ(StrComp("é", "É"), 0);
}

TEST(Text, CharacterCodes) {
    // Chr encodes a code point as UTF-8 and returns an empty string for a surrogate or anything
    // above 0x10FFFF. Asc of an invalid leading byte returns that byte's value.
    EXPECT_EQ(Chr(0), std::string(1, '\0'));
    EXPECT_EQ(Chr(0x41), "A");
    EXPECT_EQ(Chr(0x5199), "写");
    EXPECT_EQ(Chr(0x1F600), "😀");
    EXPECT_EQ(Chr(0xD800), "");
    EXPECT_EQ(Chr(0x110000), "");
    EXPECT_EQ(Asc("写真"), 0x5199u);
    EXPECT_EQ(Asc("\xFF"
                  "a"),
              0xFFu);
    EXPECT_EQ(Asc(""), 0u);
    // ChrB keeps only the low byte, so 0x14A becomes 0x4A.
    EXPECT_EQ(ChrB(0x14A), "\x4A");
    EXPECT_EQ(AscB("\xE5"), 0xE5u);
}

TEST(Text, NumberParsing) {
    struct Case {
        const char *text;
        double want;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {".", 0},
        {"42", 42},
        {"007", 7},
        {"  12", 12},
        {"12a", 12},
        {"13.0.0", 13},
        {"-3.5", -3.5},
        {"+2", 2},
        {".5", 0.5},
        {"5.", 5},
        {"1e3", 1000},
        {"2e", 2},
        {"2e+", 2},
        {"9999999999", 9999999999.0},
        {"1e999", HUGE_VAL},
        {"1e-999", 0},
    };
    // Val reads the longest numeric prefix after leading spaces. It stops at a second '.', ignores
    // an exponent with no digits, returns HUGE_VAL on overflow and 0 on underflow.
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(Val(c.text), c.want) << c.text;

    // Octal 101 is 64 + 0 + 1 = 65. "89" starts with a digit that is not octal, so the result is
    // 0.
    EXPECT_EQ(ValOctal("101"), 65);
    EXPECT_EQ(ValOctal("777"), 511);
    EXPECT_EQ(ValOctal("12a"), 10);
    EXPECT_EQ(ValOctal("89"), 0);
    EXPECT_EQ(ValOctal(""), 0);
    EXPECT_EQ(ValHex("4a"), 0x4A);
    EXPECT_EQ(ValHex("FFz"), 0xFF);
    // The value saturates at INT64_MAX instead of wrapping.
    EXPECT_EQ(ValHex("ffffffffffffffffff"), INT64_MAX);
}

TEST(Text, NumberConversionAndFormatting) {
    // CLong truncates toward zero, clamps to the int32 range, and maps NaN to 0.
    EXPECT_EQ(CLong(3.9), 3);
    EXPECT_EQ(CLong(-3.9), -3);
    EXPECT_EQ(CLong(9999999999.0), INT32_MAX);
    EXPECT_EQ(CLong(-1e300), INT32_MIN);
    EXPECT_EQ(CLong(std::nan("")), 0);
    // Round rounds halves away from zero: 2.5 gives 3 and -0.5 gives -1. 1536 / 1024 is exactly
    // 1.5, so it gives 2.
    EXPECT_EQ(Round(1.5), 2);
    EXPECT_EQ(Round(2.5), 3);
    EXPECT_EQ(Round(-0.5), -1);
    EXPECT_EQ(Round(1536.0 / 1024.0), 2);

    EXPECT_EQ(Str(0), "0");
    EXPECT_EQ(Str(-12), "-12");
    EXPECT_EQ(Str(std::uint64_t{5368709120}), "5368709120");
    // A whole-valued double prints with no decimal point.
    EXPECT_EQ(Str(2.0), "2");
    EXPECT_EQ(Str(10000.0), "10000");
    EXPECT_EQ(Str(-3.0), "-3");
    EXPECT_EQ(Str(1.5), "1.5");
    EXPECT_EQ(Str(0.1), "0.1");

    EXPECT_EQ(Hex(0), "0");
    EXPECT_EQ(Hex(74), "4A");
    EXPECT_EQ(Hex(0xFFFFFFFFu), "FFFFFFFF");
    // DecodeHex reads pairs of hex digits and pads an odd-length input on the left: "149" decodes
    // as 01 49. A non-hex digit reads as 0, so "zz" gives one NUL byte.
    EXPECT_EQ(DecodeHex("4A"), "\x4A");
    EXPECT_EQ(DecodeHex("8365"), "\x83\x65");
    EXPECT_EQ(DecodeHex("F"), "\x0F");
    EXPECT_EQ(DecodeHex("149"), std::string("\x01\x49"));
    EXPECT_EQ(DecodeHex(""), "");
    EXPECT_EQ(DecodeHex("zz"), std::string(1, '\0'));

    struct Case {
        double v;
        const char *pattern, *want;
    };
    // '#' is an optional digit and '0' is a required one. 1023001 / 1024000 ≈ 0.999 rounds to 1.0,
    // and the trailing zero is dropped but the point is kept, giving "1.". 0.25 gives ".3": the
    // half rounds up and '#' drops the leading zero. -0.01 rounds to zero and loses its sign.
    const Case cases[] = {
        {1.5, "#.#", "1.5"},   {1023001.0 / 1024000.0, "#.#", "1."}, // rounds up to a whole value
        {10.0, "#.#", "10."},  {5368709120.0 / 1024000.0, "#.#", "5242.9"},
        {0.25, "#.#", ".3"},   {7, "000", "007"},
        {1234, "00", "1234"},  {-2.25, "0.00", "-2.25"},
        {-0.01, "0.0", "0.0"}, {3.14159, "#", "3"},
    };
    for (const auto &c : cases) EXPECT_EQ(Format(c.v, c.pattern), c.want) << c.v << " " << c.pattern;
}

// SqlDateTime prints local time as zero-padded "YYYY-MM-DD HH:MM:SS". Each setenv is followed by
// tzset so the C library rereads TZ. Tokyo is 9 hours ahead of UTC, so 07 becomes 16.
TEST(Text, SqlDateTimeIsZeroPaddedLocalTime) {
    const char *old = std::getenv("TZ");
    // The value is copied because the pointer from getenv may not stay valid once setenv changes
    // TZ.
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(SqlDateTime(std::time_t{1709622489}), "2024-03-05 07:08:09");
    // The 999 ms are truncated, so the result stays at second 0.
    EXPECT_EQ(SqlDateTime(std::chrono::system_clock::from_time_t(0) + std::chrono::milliseconds(999)),
              "1970-01-01 00:00:00");
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    EXPECT_EQ(SqlDateTime(std::time_t{1709622489}), "2024-03-05 16:08:09");
    // The original TZ is restored, or removed if it was unset, so later tests run in the zone they
    // started with.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

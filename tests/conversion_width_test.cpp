// Katakana and alphanumeric width conversions, checked against ICU's NFKC
// where the two agree by design, and leading zeros.
#include "conversion/kana_width.h"
#include "conversion/ketazoroe.h"
#include "platform/utf8.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using vt::KanaHen::MG_HanKanaToZenKana;
using vt::KanaHen::MG_ZenKanaToHanKana;
using vt::ZenHan::MG_HankakuToZenkaku;
using vt::ZenHan::MG_ZenkakuToHankaku;

std::string u8(char32_t c) {
    std::string s;
    vt::utf8::append(s, c);
    return s;
}

std::string nfkc(const std::string &s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *n = icu::Normalizer2::getNFKCInstance(status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::string out;
    n->normalize(icu::UnicodeString::fromUTF8(s), status).toUTF8String(out);
    EXPECT_TRUE(U_SUCCESS(status));
    return out;
}

// NFKC leaves a sound mark that composes with nothing as a combining mark;
// our conversion writes the spacing full-width mark instead.
std::string spacingMarks(std::string s) {
    for (auto [from, to] : {std::pair{u8(0x3099), u8(0x309B)}, std::pair{u8(0x309A), u8(0x309C)}})
        for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
    return s;
}

TEST(KanaWidth, HalfToFullAgreesWithNfkc) {
    // Not in the tables: the middle dot, and the voiced wa and wo that NFKC composes.
    const std::set<std::string> noVoicedForm = {"ﾜﾞ", "ｦﾞ"};
    for (char32_t c = 0xFF61; c <= 0xFF9F; ++c) {
        for (const std::string &tail : {std::string(), u8(0xFF9E), u8(0xFF9F)}) {
            const std::string in = u8(c) + tail;
            std::string expected = spacingMarks(nfkc(in));
            if (c == 0xFF65) expected = u8(c) + spacingMarks(nfkc(tail));
            if (noVoicedForm.count(in)) expected = nfkc(u8(c)) + u8(0x309B);
            EXPECT_EQ(MG_HanKanaToZenKana(in), expected) << in;
        }
    }
}

TEST(KanaWidth, FullToHalfInvertsNfkc) {
    std::map<std::string, std::string> halfOf; // NFKC result -> half-width text
    for (char32_t c = 0xFF61; c <= 0xFF9D; ++c)
        for (const std::string &tail : {std::string(), u8(0xFF9E), u8(0xFF9F)})
            halfOf.emplace(nfkc(u8(c) + tail), u8(c) + tail);
    // Left alone by design: the middle dot, voiced wa and wo, the combining marks.
    const std::set<char32_t> notConverted = {0x30FB, 0x30F7, 0x30FA, 0x3099, 0x309A};
    for (char32_t c = 0x3000; c <= 0x30FF; ++c) {
        const std::string in = u8(c);
        const auto it = halfOf.find(in);
        const std::string expected = (it == halfOf.end() || notConverted.count(c)) ? in : it->second;
        EXPECT_EQ(MG_ZenKanaToHanKana(in), expected) << in;
    }
}

TEST(KanaWidth, Texts) {
    const struct {
        const char *in, *full;
    } toFull[] = {
        {"", ""},
        {"ｶﾞｷﾞｸﾞ", "ガギグ"},
        {"ﾊﾞﾊﾟ", "バパ"},
        {"ﾃﾞｰﾀ.txt", "データ.txt"},
        {"ﾌｧｲﾙ", "ファイル"},
        {"｢ﾃｽﾄ｣", "「テスト」"},
        {"ガ abc ･", "ガ abc ･"},
        // A sound mark that combines with nothing stays, as the full-width mark.
        {"ﾞ", "゛"},
        {"ﾟ", "゜"},
        {"ﾞｱ", "゛ア"},
        {"ｱﾞｲ", "ア゛イ"},
        {"aﾞ", "a゛"},
        {"ｶ ﾞ", "カ ゛"},
        {"ｶﾟ", "カ゜"},
        {"ｶﾞﾞ", "ガ゛"},
        {"ｶﾞｶﾞ", "ガガ"},
        {"\xFFｱ\x80", "\xFFア\x80"},
    };
    for (const auto &c : toFull) EXPECT_EQ(MG_HanKanaToZenKana(c.in), c.full) << c.in;

    const struct {
        const char *in, *half;
    } toHalf[] = {
        {"", ""},
        {"ガパヴ", "ｶﾞﾊﾟｳﾞ"},
        {"データ.txt", "ﾃﾞｰﾀ.txt"},
        {"「テスト」、。ー", "｢ﾃｽﾄ｣､｡ｰ"},
        {"ｱあabc・゛", "ｱあabc・゛"},
        {"\xFFア", "\xFFｱ"},
    };
    for (const auto &c : toHalf) EXPECT_EQ(MG_ZenKanaToHanKana(c.in), c.half) << c.in;
}

TEST(KanaWidth, RoundTrips) {
    std::string block; // every character of U+3000..U+30FF: no half-width katakana
    for (char32_t c = 0x3000; c <= 0x30FF; ++c) block += u8(c);
    EXPECT_EQ(MG_HanKanaToZenKana(MG_ZenKanaToHanKana(block)), block);

    const std::string half = "ｶﾞｷﾞﾊﾟﾋﾟｳﾞｱｲｳｰ｢｣､｡ｧｯ";
    EXPECT_EQ(MG_ZenKanaToHanKana(MG_HanKanaToZenKana(half)), half);
}

TEST(AlnumWidth, AgreesWithNfkcOutsideTheOddRows) {
    std::map<std::string, std::string> fullOf; // ASCII -> full-width form
    fullOf[" "] = u8(0x3000);
    for (char32_t f = 0xFF01; f <= 0xFF5E; ++f) fullOf[nfkc(u8(f))] = u8(f);

    // The table's own choices for these ASCII symbols; '-' and '\' stay.
    const std::map<std::string, std::string> odd = {{"\"", "”"}, {"'", "’"}, {"`", "‘"},
                                                    {"~", "〜"}, {"-", "-"}, {"\\", "\\"}};
    for (char c = 0x20; c <= 0x7E; ++c) {
        const std::string in(1, c);
        const std::string expected = odd.count(in) ? odd.at(in) : fullOf.at(in);
        EXPECT_EQ(MG_HankakuToZenkaku(in), expected) << in;
        EXPECT_EQ(MG_ZenkakuToHankaku(expected), in == "-" || in == "\\" ? expected : in) << in;
    }
    // Full-width forms the table does not hold stay as they are.
    const std::set<char32_t> notHeld = {0xFF02, 0xFF07, 0xFF0D, 0xFF3C, 0xFF40, 0xFF5E};
    for (char32_t f = 0xFF01; f <= 0xFF5E; ++f) {
        const std::string in = u8(f);
        EXPECT_EQ(MG_ZenkakuToHankaku(in), notHeld.count(f) ? in : nfkc(in)) << in;
    }
}

TEST(AlnumWidth, Texts) {
    EXPECT_EQ(MG_ZenkakuToHankaku(""), "");
    EXPECT_EQ(MG_HankakuToZenkaku(""), "");
    EXPECT_EQ(MG_ZenkakuToHankaku("ＡＢＣ１２３"), "ABC123");
    EXPECT_EQ(MG_HankakuToZenkaku("ABC123"), "ＡＢＣ１２３");
    EXPECT_EQ(MG_ZenkakuToHankaku("ａＢ"), "aB");
    EXPECT_EQ(MG_HankakuToZenkaku("photo.jpg"), "ｐｈｏｔｏ．ｊｐｇ");
    EXPECT_EQ(MG_ZenkakuToHankaku("写真ＡＢ"), "写真AB");
    // Characters on both sides, or on neither, stay in both directions.
    for (const char *same : {"−", "￥", "¥", "“", "-\\", "ｶﾞ", "\xFF"}) {
        EXPECT_EQ(MG_ZenkakuToHankaku(same), same) << same;
        EXPECT_EQ(MG_HankakuToZenkaku(same), same) << same;
    }
}

TEST(Ketazoroe, PadsToTheReferenceWidth) {
    const struct {
        std::int64_t n, ref;
        const char *text;
    } cases[] = {
        {1, 10, "01"},
        {10, 10, "10"},
        {104, 10, "104"},
        {4, 8, "4"},
        {0, 10, "00"},
        {0, 0, "0"},
        {7, 10000000000, "00000000007"}, // beyond 32 bits
        {4294967296, 99, "4294967296"},
        {-5, 100, "-05"}, // zeros after the sign
        {5, -10, "005"},
        {INT64_MIN, 1, "-9223372036854775808"},
        {1, INT64_MIN, "00000000000000000001"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vt::GModule::MG_Ketazoroe(c.n, c.ref), c.text) << c.n << " " << c.ref;
}

} // namespace

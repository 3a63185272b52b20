/*
 * Converts UTF-8 text between full and half width: katakana through three pair tables (plain,
 * voiced, semi-voiced), and Latin letters, digits, the space and symbols through a width table
 * built at compile time. Each conversion decodes one character at a time with utf8::next, finds
 * its row by a linear scan and appends the other side of the pair, or the character itself when no
 * row matches. Half-to-full katakana looks one character ahead so that a base letter and a
 * following sound mark become one letter. All tables are constexpr and no state is shared between
 * calls.
 */
#include "conversion/kana_width.h"

#include "platform/utf8.h"

#include <array>
#include <cstddef>

namespace vt {
namespace {

// A full value of 0 marks a row with no full-width text; the search limits keep such rows out of
// every lookup.
struct Pair {
    char32_t full; // 0 for no text
    char32_t half;
};

// Full-width and half-width katakana, punctuation and the two sound marks.
// The marks pair with no full-width text: on their own they are handled by
// the conversion itself.
constexpr Pair kKanaPlain[62] = {
    {U'ア', U'ｱ'}, {U'イ', U'ｲ'}, {U'ウ', U'ｳ'}, {U'エ', U'ｴ'}, {U'オ', U'ｵ'}, {U'カ', U'ｶ'}, {U'キ', U'ｷ'},
    {U'ク', U'ｸ'}, {U'ケ', U'ｹ'}, {U'コ', U'ｺ'}, {U'サ', U'ｻ'}, {U'シ', U'ｼ'}, {U'ス', U'ｽ'}, {U'セ', U'ｾ'},
    {U'ソ', U'ｿ'}, {U'タ', U'ﾀ'}, {U'チ', U'ﾁ'}, {U'ツ', U'ﾂ'}, {U'テ', U'ﾃ'}, {U'ト', U'ﾄ'}, {U'ナ', U'ﾅ'},
    {U'ニ', U'ﾆ'}, {U'ヌ', U'ﾇ'}, {U'ネ', U'ﾈ'}, {U'ノ', U'ﾉ'}, {U'ハ', U'ﾊ'}, {U'ヒ', U'ﾋ'}, {U'フ', U'ﾌ'},
    {U'ヘ', U'ﾍ'}, {U'ホ', U'ﾎ'}, {U'マ', U'ﾏ'}, {U'ミ', U'ﾐ'}, {U'ム', U'ﾑ'}, {U'メ', U'ﾒ'}, {U'モ', U'ﾓ'},
    {U'ヤ', U'ﾔ'}, {U'ユ', U'ﾕ'}, {U'ヨ', U'ﾖ'}, {U'ラ', U'ﾗ'}, {U'リ', U'ﾘ'}, {U'ル', U'ﾙ'}, {U'レ', U'ﾚ'},
    {U'ロ', U'ﾛ'}, {U'ワ', U'ﾜ'}, {U'ヲ', U'ｦ'}, {U'ン', U'ﾝ'}, {U'ァ', U'ｧ'}, {U'ィ', U'ｨ'}, {U'ゥ', U'ｩ'},
    {U'ェ', U'ｪ'}, {U'ォ', U'ｫ'}, {U'ャ', U'ｬ'}, {U'ュ', U'ｭ'}, {U'ョ', U'ｮ'}, {U'ッ', U'ｯ'}, {U'、', U'､'},
    {U'。', U'｡'}, {U'ー', U'ｰ'}, {U'「', U'｢'}, {U'」', U'｣'}, {0, U'ﾞ'},     {0, U'ﾟ'},
};
// The last two rows of kKanaPlain are the sound marks with full 0; stopping at 60 keeps findFull
// from ever matching 0 and keeps a lone mark out of the plain lookup, since MG_HanKanaToZenKana
// handles lone marks itself.
constexpr std::size_t kKanaPlainLetters = 60; // rows searched from the full-width side

// Each half-width base occurs once here, so a base plus ﾞ has exactly one voiced letter; ヴ is
// reached from ｳ.
constexpr Pair kKanaVoiced[21] = {
    {U'ヴ', U'ｳ'}, {U'ガ', U'ｶ'}, {U'ギ', U'ｷ'}, {U'グ', U'ｸ'}, {U'ゲ', U'ｹ'}, {U'ゴ', U'ｺ'}, {U'ザ', U'ｻ'},
    {U'ジ', U'ｼ'}, {U'ズ', U'ｽ'}, {U'ゼ', U'ｾ'}, {U'ゾ', U'ｿ'}, {U'ダ', U'ﾀ'}, {U'ヂ', U'ﾁ'}, {U'ヅ', U'ﾂ'},
    {U'デ', U'ﾃ'}, {U'ド', U'ﾄ'}, {U'バ', U'ﾊ'}, {U'ビ', U'ﾋ'}, {U'ブ', U'ﾌ'}, {U'ベ', U'ﾍ'}, {U'ボ', U'ﾎ'},
};

constexpr Pair kKanaSemiVoiced[5] = {
    {U'パ', U'ﾊ'}, {U'ピ', U'ﾋ'}, {U'プ', U'ﾌ'}, {U'ペ', U'ﾍ'}, {U'ポ', U'ﾎ'},
};

constexpr char32_t kHalfVoicedMark = U'ﾞ';      // U+FF9E
constexpr char32_t kHalfSemiVoicedMark = U'ﾟ';  // U+FF9F
constexpr char32_t kFullVoicedMark = U'゛';     // U+309B
constexpr char32_t kFullSemiVoicedMark = U'゜'; // U+309C

// Returns the first matching row among the first `rows` rows, or null.
template <std::size_t N> const Pair *findHalf(const Pair (&table)[N], char32_t c, std::size_t rows = N) {
    for (std::size_t r = 0; r < rows; ++r)
        if (table[r].half == c) return &table[r];
    return nullptr;
}

template <std::size_t N> const Pair *findFull(const Pair (&table)[N], char32_t c, std::size_t rows = N) {
    for (std::size_t r = 0; r < rows; ++r)
        if (table[r].full == c) return &table[r];
    return nullptr;
}

// Peeks the character at byte offset i without consuming it; 0 at the end.
char32_t peek(std::string_view s, std::size_t i) {
    // Past the end it returns 0, which equals no sound mark, so a letter at the end of the text is
    // never combined; `i` is a copy, so the caller's offset does not move.
    if (i >= s.size()) return 0;
    return utf8::next(s, i);
}

// Width table of Latin letters, digits, the space and ASCII symbols. Rows 65
// and 76 map the minus sign and the full-width yen sign to themselves.
struct WidthTable {
    std::array<Pair, 95> rows{};
    // Rows fill in order: upper-case 0–25, lower-case 26–51, the space 52, the symbols 53–84 and
    // the digits 85–94, which is all 95 rows.
    constexpr WidthTable() {
        std::size_t r = 0;
        for (char32_t i = 0; i < 26; ++i) rows[r++] = {U'Ａ' + i, U'A' + i};
        for (char32_t i = 0; i < 26; ++i) rows[r++] = {U'ａ' + i, U'a' + i};
        rows[r++] = {U'\u3000', U' '};
        constexpr Pair symbols[32] = {
            {U'！', U'!'}, {U'”', U'"'},  {U'＃', U'#'}, {U'＄', U'$'}, {U'％', U'%'}, {U'＆', U'&'},
            {U'’', U'\''}, {U'（', U'('}, {U'）', U')'}, {U'＊', U'*'}, {U'＋', U'+'}, {U'，', U','},
            {U'−', U'−'},  {U'．', U'.'}, {U'／', U'/'}, {U'：', U':'}, {U'；', U';'}, {U'＜', U'<'},
            {U'＝', U'='}, {U'＞', U'>'}, {U'？', U'?'}, {U'＠', U'@'}, {U'［', U'['}, {U'￥', U'￥'},
            {U'］', U']'}, {U'＾', U'^'}, {U'＿', U'_'}, {U'‘', U'`'},  {U'｛', U'{'}, {U'｜', U'|'},
            {U'｝', U'}'}, {U'〜', U'~'},
        };
        for (const Pair &p : symbols) rows[r++] = p;
        for (char32_t i = 0; i < 10; ++i) rows[r++] = {U'０' + i, U'0' + i};
    }
};
constexpr WidthTable kWidth;
// The minus sign is symbol 12 (53 + 12 = 65) and the yen sign symbol 23 (53 + 23 = 76); these
// asserts fail to compile if the fill order shifts.
static_assert(kWidth.rows[65].full == 0x2212 && kWidth.rows[65].half == 0x2212);
static_assert(kWidth.rows[76].full == 0xFFE5 && kWidth.rows[76].half == 0xFFE5);
static_assert(kWidth.rows[94].half == U'9');

template <bool kToHalf> std::string convertWidth(std::string_view text) {
    std::string out;
    // ASCII becomes three-byte full-width characters, hence the tripled reserve; it only sets
    // capacity.
    out.reserve(text.size() * (kToHalf ? 1 : 3));
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = utf8::next(text, i);
        // The first matching row wins; the self-mapped rows leave their character unchanged.
        for (const Pair &p : kWidth.rows) {
            if ((kToHalf ? p.full : p.half) == c) {
                c = kToHalf ? p.half : p.full;
                break;
            }
        }
        utf8::append(out, c);
    }
    return out;
}

} // namespace

namespace KanaHen {

std::string MG_HanKanaToZenKana(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t x = utf8::next(text, i);
        const char32_t y = peek(text, i);
        const Pair *combined = nullptr;
        // For "ｶﾞ": x = ｶ, y = ﾞ, and the voiced table gives ガ. For "ｱﾞ": ｱ has no voiced row, so
        // ｱ becomes ア and the mark is converted on the next pass.
        if (y == kHalfVoicedMark)
            combined = findHalf(kKanaVoiced, x);
        else if (y == kHalfSemiVoicedMark)
            combined = findHalf(kKanaSemiVoiced, x);
        if (combined) {
            utf8::append(out, combined->full);
            // Advances past the mark, which was only peeked.
            utf8::next(text, i); // the mark is part of this letter
            continue;
        }
        // A mark that did not combine with the letter before it.
        if (x == kHalfVoicedMark) {
            utf8::append(out, kFullVoicedMark);
            continue;
        }
        if (x == kHalfSemiVoicedMark) {
            utf8::append(out, kFullSemiVoicedMark);
            continue;
        }
        // A character found in no table is appended unchanged.
        const Pair *plain = findHalf(kKanaPlain, x, kKanaPlainLetters);
        utf8::append(out, plain ? plain->full : x);
    }
    return out;
}

std::string MG_ZenKanaToHanKana(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t x = utf8::next(text, i);
        // Voiced letters are not in the plain table, so the order of these checks decides nothing;
        // ガ becomes the two characters ｶﾞ.
        if (const Pair *p = findFull(kKanaPlain, x, kKanaPlainLetters)) {
            utf8::append(out, p->half);
        } else if (const Pair *v = findFull(kKanaVoiced, x)) {
            utf8::append(out, v->half);
            utf8::append(out, kHalfVoicedMark);
        } else if (const Pair *s = findFull(kKanaSemiVoiced, x)) {
            utf8::append(out, s->half);
            utf8::append(out, kHalfSemiVoicedMark);
        } else {
            utf8::append(out, x);
        }
    }
    return out;
}

} // namespace KanaHen

namespace ZenHan {

// The template argument chooses which side of each width-table row is matched and which is
// written.
std::string MG_ZenkakuToHankaku(std::string_view text) { return convertWidth<true>(text); }
std::string MG_HankakuToZenkaku(std::string_view text) { return convertWidth<false>(text); }

} // namespace ZenHan
} // namespace vt

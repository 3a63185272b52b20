/*
 * Implements the character-wise and byte-wise string functions of text.h on UTF-8 byte strings.
 * InStr, ReplaceAll, StrComp, Uppercase and Lowercase take an ASCII fast path when every byte is
 * below 0x80. Otherwise they fold text with foldChar into code-point vectors held in a per-thread
 * Scratch. Folded maps each folded match back to the characters and bytes of the original text, so
 * replacements copy original bytes. Case mapping hands each run of well-formed UTF-8 to ICU's
 * CaseMap and copies invalid bytes between runs. The byte-wise, number and date functions use
 * neither ICU nor the scratch buffers.
 */
#include "platform/text.h"

#include "platform/utf8.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace vt {

namespace {

// True for the empty string too; the fast paths rely on every byte being a whole character, so
// byte positions equal character positions.
bool isAscii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Lowers only A-Z (adding 32 takes 'A', 65, to 'a', 97); every other byte, including UTF-8 lead
// and continuation bytes, passes unchanged.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Byte offset reached from `from` after skipping `count` characters (or the
// end of s, whichever comes first).
std::size_t skipChars(std::string_view s, std::size_t from, std::int64_t count) {
    std::size_t i = from;
    // A count of 0 or below returns `from` unchanged. Example: in "aßc" (ß is two bytes) skipping
    // 2 characters from 0 stops at byte 3.
    while (count > 0 && i < s.size()) {
        i += utf8::charLength(s, i);
        --count;
    }
    return i;
}

// ---- Case folding ----

// Appends the full default case folding of one character. Invalid bytes and
// characters that folding leaves alone are appended as they are.
void foldChar(char32_t c, std::vector<char32_t> &out) {
    // ASCII folds A-Z to a-z only, without calling ICU.
    if (c < 0x80) {
        out.push_back((c >= 'A' && c <= 'Z') ? c + 32 : c);
        return;
    }
    // Kana, CJK ideographs, Yi and Hangul syllables have no case: skip ICU.
    const bool caseless = (c >= 0x3000 && c < 0xA640) || (c >= 0xAC00 && c < 0xD800);
    // Characters that folding leaves alone, and the invalid-byte values utf8::next returns, are
    // appended as they are; testing the property first spares the UTF-16 round trip for most
    // characters.
    if (caseless || utf8::isInvalid(c) ||
        !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_CASEFOLDED)) {
        out.push_back(c);
        return;
    }
    // u_strFoldCase works on UTF-16, so the code point is encoded as one or two UTF-16 units
    // first.
    UChar src[2];
    int32_t n = 0;
    UBool err = false;
    U16_APPEND(src, n, 2, static_cast<UChar32>(c), err);
    UChar dst[8];
    UErrorCode ec = U_ZERO_ERROR;
    // Full folding may turn one character into several (ß into "ss"), so dst has room for 8 units.
    const int32_t len = u_strFoldCase(dst, 8, src, n, U_FOLD_CASE_DEFAULT, &ec);
    // If encoding or folding failed, or the result did not fit, simple one-to-one folding with
    // u_foldCase is used instead.
    if (err || U_FAILURE(ec) || len > 8) {
        out.push_back(static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)));
        return;
    }
    // Decodes the folded UTF-16 back into code points, so a surrogate pair becomes one unit.
    for (int32_t k = 0; k < len;) {
        UChar32 cp;
        U16_NEXT(dst, k, len, cp);
        out.push_back(static_cast<char32_t>(cp));
    }
}

// A text folded for case-insensitive work, with the map back to its
// characters: character i of the text folds to units[charStart[i] ..
// charStart[i + 1]) and occupies bytes [byteStart[i], byteStart[i + 1]).
struct Folded {
    std::vector<char32_t> units;
    // One entry per character plus a final one equal to units.size(), so charStart[i + 1] exists
    // for every character i.
    std::vector<std::size_t> charStart;
    // Likewise one entry per character plus a final s.size().
    std::vector<std::size_t> byteStart;

    // Example: "Aß" gives units {a, s, s}, charStart {0, 1, 3} and byteStart {0, 1, 3}.
    void assign(std::string_view s) {
        units.clear();
        charStart.clear();
        byteStart.clear();
        for (std::size_t i = 0; i < s.size();) {
            charStart.push_back(units.size());
            byteStart.push_back(i);
            foldChar(utf8::next(s, i), units);
        }
        charStart.push_back(units.size());
        byteStart.push_back(s.size());
    }
    // The final entry makes this size minus one: 0 for an empty text.
    std::size_t chars() const { return charStart.size() - 1; }

    // Number of characters matched when `find` matches at character i and
    // ends on a character boundary; 0 when it does not match there.
    std::size_t matchAt(std::size_t i, const std::vector<char32_t> &find) const {
        const std::size_t begin = charStart[i];
        const std::size_t end = begin + find.size();
        // A find longer than the rest of the folded units cannot match here.
        if (end > units.size()) return 0;
        if (!std::equal(find.begin(), find.end(), units.begin() + static_cast<std::ptrdiff_t>(begin)))
            return 0;
        // Moves j past every character whose folded units start inside the match; the final
        // charStart entry equals units.size() and end is at most that, so j never runs past it.
        std::size_t j = i + 1;
        while (charStart[j] < end) ++j;
        // A match that ends inside one character's folded units is rejected: in "ß" (units s, s)
        // the find "s" ends at unit 1 while the next character starts at 2, so the result is 0.
        return charStart[j] == end ? j - i : 0;
    }
};

// Scratch buffers reused between calls: the filter calls InStr once per row.
// None of the functions using them yields or calls back, so one set per
// thread is enough.
struct Scratch {
    Folded text;
    Folded find;
    std::vector<char32_t> a, b;
};
Scratch &scratch() {
    // Each thread gets its own buffers, built on first use and kept, so the vectors keep their
    // capacity from row to row.
    thread_local Scratch s;
    return s;
}

void foldUnits(std::string_view s, std::vector<char32_t> &out) {
    // Cleared first, so nothing from an earlier call is carried over.
    out.clear();
    for (std::size_t i = 0; i < s.size();) foldChar(utf8::next(s, i), out);
}

// Returns a 1-based byte position, which is also the character position in ASCII text. Callers
// pass a non-empty find, as find[0] is read. The loop stops once fewer than find.size() bytes
// remain, so s[i + k] stays in range; a `from` past the end gives 0.
std::int64_t asciiInStr(std::string_view s, std::string_view find, std::size_t from) {
    // The first byte is tested alone so most positions are dismissed with one comparison.
    const char first = asciiLower(find[0]);
    for (std::size_t i = from; i + find.size() <= s.size(); ++i) {
        if (asciiLower(s[i]) != first) continue;
        std::size_t k = 1;
        while (k < find.size() && asciiLower(s[i + k]) == asciiLower(find[k])) ++k;
        if (k == find.size()) return static_cast<std::int64_t>(i) + 1;
    }
    return 0;
}

// ---- Case mapping ----

// Applies an ICU UTF-8 case mapping to every run of well-formed UTF-8; an
// invalid byte is copied as it is and ends the run.
template <class Map> std::string mapRuns(std::string_view s, Map &&map) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t runStart = i;
        while (i < s.size()) {
            const std::size_t n = utf8::charLength(s, i);
            // charLength giving 1 for a byte of 0x80 or above marks an invalid byte, which ends
            // the run.
            if (n == 1 && static_cast<unsigned char>(s[i]) >= 0x80) break;
            i += n;
        }
        if (i > runStart) {
            const std::string_view run = s.substr(runStart, i - runStart);
            bool done = false;
            // icu::StringPiece takes an int32 length, so a longer run is copied unmapped.
            if (run.size() <= static_cast<std::size_t>(INT32_MAX)) {
                std::string mapped;
                icu::StringByteSink<std::string> sink(&mapped);
                UErrorCode ec = U_ZERO_ERROR;
                map(icu::StringPiece(run.data(), static_cast<int32_t>(run.size())), sink, ec);
                // On an ICU error the mapped text is dropped and the run is appended as it was.
                if (U_SUCCESS(ec)) {
                    out += mapped;
                    done = true;
                }
            }
            if (!done) out.append(run);
        }
        // Copies the invalid byte that ended the run and steps past it. Example: "a\xFFb" maps
        // "a", copies the 0xFF byte, then maps "b".
        if (i < s.size()) out.push_back(s[i++]);
    }
    return out;
}

icu::BreakIterator *wordBreaker() {
    // One root-locale word iterator per thread, built on first use; a BreakIterator holds the text
    // it walks, so threads cannot share one. It is null when ICU could not create it.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode ec = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> bi(
            icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), ec));
        if (U_FAILURE(ec)) bi.reset();
        return bi;
    }();
    return it.get();
}

// The blanks Trim strips from both ends.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only spaces and tabs, unlike isBlank: the blanks that Val, ValOctal and ValHex skip before the
// number.
std::size_t skipBlanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

// -1 for a non-digit: valDigits stops there and DecodeHex reads it as 0.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A digit not valid in the base ends the number: in base 8, "178" reads "17" and gives 15.
std::int64_t valDigits(std::string_view s, int base) {
    std::int64_t v = 0;
    for (std::size_t i = skipBlanks(s); i < s.size(); ++i) {
        const int d = hexDigit(s[i]);
        if (d < 0 || d >= base) break;
        // v * base + d exceeds INT64_MAX exactly when v > (INT64_MAX - d) / base under integer
        // division, so the test fires before the overflow and the result saturates.
        if (v > (std::numeric_limits<std::int64_t>::max() - d) / base)
            return std::numeric_limits<std::int64_t>::max();
        v = v * base + d;
    }
    return v;
}

} // namespace

// ---- Character-wise ----

std::int64_t Len(std::string_view s) { return static_cast<std::int64_t>(utf8::length(s)); }

std::string Left(std::string_view s, std::int64_t count) {
    if (count <= 0) return {};
    return std::string(s.substr(0, skipChars(s, 0, count)));
}

std::string Right(std::string_view s, std::int64_t count) {
    if (count <= 0) return {};
    const std::int64_t n = Len(s);
    if (count >= n) return std::string(s);
    // Skips the first n - count characters: Right("aßc", 2) skips one character, to byte 1, and
    // gives "ßc".
    return std::string(s.substr(skipChars(s, 0, n - count)));
}

std::string Mid(std::string_view s, std::int64_t start) {
    // Turns the 1-based start into a number of characters to skip: start 1 or below skips none,
    // start 3 skips two.
    const std::size_t from = skipChars(s, 0, std::max<std::int64_t>(start, 1) - 1);
    return std::string(s.substr(from));
}

std::string Mid(std::string_view s, std::int64_t start, std::int64_t length) {
    if (length <= 0) return {};
    const std::size_t from = skipChars(s, 0, std::max<std::int64_t>(start, 1) - 1);
    // The length is counted from the slice's own start, so a start below 1 keeps the full length.
    const std::size_t to = skipChars(s, from, length);
    return std::string(s.substr(from, to - from));
}

std::int64_t InStr(std::string_view s, std::string_view find) { return InStr(1, s, find); }

std::int64_t InStr(std::int64_t start, std::string_view s, std::string_view find) {
    if (find.empty() || s.empty()) return 0;
    if (start < 1) start = 1;
    // In ASCII text byte and character positions agree and folding lowers only A-Z, so the byte
    // search gives the same result as the folded one.
    if (isAscii(s) && isAscii(find)) {
        // start counts characters, which here are bytes; a start past the last byte leaves nothing
        // to search.
        if (static_cast<std::uint64_t>(start) > s.size()) return 0;
        return asciiInStr(s, find, static_cast<std::size_t>(start - 1));
    }
    Scratch &sc = scratch();
    sc.text.assign(s);
    foldUnits(find, sc.a);
    // Tries each character from start onward; a start past the end skips the loop and gives 0.
    for (std::size_t i = static_cast<std::size_t>(start - 1); i < sc.text.chars(); ++i)
        if (sc.text.matchAt(i, sc.a)) return static_cast<std::int64_t>(i) + 1;
    return 0;
}

std::string ReplaceAll(std::string_view s, std::string_view find, std::string_view repl) {
    if (find.empty()) return std::string(s);
    std::string out;
    if (isAscii(s) && isAscii(find)) {
        std::size_t i = 0;
        while (true) {
            const std::int64_t pos = asciiInStr(s, find, i);
            if (pos == 0) break;
            out.append(s.substr(i, static_cast<std::size_t>(pos - 1) - i));
            out.append(repl);
            // Resumes after the match, so matches do not overlap: "aa" in "aaa" is replaced once
            // and the last "a" kept.
            i = static_cast<std::size_t>(pos - 1) + find.size();
        }
        out.append(s.substr(i));
        return out;
    }
    Scratch &sc = scratch();
    sc.text.assign(s);
    foldUnits(find, sc.a);
    const Folded &t = sc.text;
    std::size_t copied = 0; // bytes of s already in out
    for (std::size_t i = 0; i < t.chars();) {
        // On a match, copies the original bytes up to its start, appends repl and jumps past the
        // matched characters; the unfolded text is what is copied.
        if (const std::size_t n = t.matchAt(i, sc.a)) {
            out.append(s.substr(copied, t.byteStart[i] - copied));
            out.append(repl);
            i += n;
            // byteStart has its final entry, so i reaching chars() after a match at the end sets
            // copied to s.size().
            copied = t.byteStart[i];
        } else {
            ++i;
        }
    }
    out.append(s.substr(copied));
    return out;
}

std::string Uppercase(std::string_view s) {
    if (isAscii(s)) {
        std::string out(s);
        for (char &c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return out;
    }
    // ICU's full mapping may change the length: ß uppercases to "SS".
    return mapRuns(s, [](icu::StringPiece run, icu::ByteSink &sink, UErrorCode &ec) {
        icu::CaseMap::utf8ToUpper("", 0, run, sink, nullptr, ec);
    });
}

std::string Lowercase(std::string_view s) {
    if (isAscii(s)) {
        std::string out(s);
        for (char &c : out) c = asciiLower(c);
        return out;
    }
    return mapRuns(s, [](icu::StringPiece run, icu::ByteSink &sink, UErrorCode &ec) {
        icu::CaseMap::utf8ToLower("", 0, run, sink, nullptr, ec);
    });
}

// No ASCII shortcut here: word boundaries decide which letters rise, even in ASCII text.
std::string Titlecase(std::string_view s) {
    icu::BreakIterator *words = wordBreaker();
    // Each run is titled on its own, which is how an invalid byte between runs ends a word.
    return mapRuns(s, [words](icu::StringPiece run, icu::ByteSink &sink, UErrorCode &ec) {
        icu::CaseMap::utf8ToTitle("", 0, words, run, sink, nullptr, ec);
    });
}

int StrComp(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto x = static_cast<unsigned char>(asciiLower(a[i]));
            const auto y = static_cast<unsigned char>(asciiLower(b[i]));
            // Compares the lowered bytes as unsigned values, so "a" orders before "B" because 'a'
            // is below 'b'.
            if (x != y) return x < y ? -1 : 1;
        }
        // On a common prefix the shorter text orders first.
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    Scratch &sc = scratch();
    foldUnits(a, sc.a);
    foldUnits(b, sc.b);
    // Compares the folded code-point sequences element by element; a sequence that is a prefix of
    // the other orders first.
    const auto cmp =
        std::lexicographical_compare_three_way(sc.a.begin(), sc.a.end(), sc.b.begin(), sc.b.end());
    return cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
}

bool TextEquals(std::string_view a, std::string_view b) { return StrComp(a, b) == 0; }

std::string Chr(std::uint32_t code) {
    // Surrogates and values above U+10FFFF are not code points UTF-8 may encode.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    std::string out;
    utf8::append(out, static_cast<char32_t>(code));
    return out;
}

std::uint32_t Asc(std::string_view s) {
    if (s.empty()) return 0;
    std::size_t i = 0;
    const char32_t c = utf8::next(s, i);
    // utf8::next returns an invalid byte as kInvalidBase plus its value; subtracting gives the
    // byte back.
    return utf8::isInvalid(c) ? static_cast<std::uint32_t>(c - utf8::kInvalidBase)
                              : static_cast<std::uint32_t>(c);
}

// ---- Byte-wise ----

std::string LeftB(std::string_view s, std::int64_t count) {
    if (count <= 0) return {};
    // The count is positive here, so converting it to unsigned for std::min keeps its value.
    return std::string(s.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(count, s.size()))));
}

std::string RightB(std::string_view s, std::int64_t count) {
    if (count <= 0) return {};
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, s.size()));
    return std::string(s.substr(s.size() - n));
}

std::string MidB(std::string_view s, std::int64_t start) {
    if (start < 1) start = 1;
    if (static_cast<std::uint64_t>(start) > s.size()) return {};
    return std::string(s.substr(static_cast<std::size_t>(start - 1)));
}

std::string MidB(std::string_view s, std::int64_t start, std::int64_t length) {
    if (length <= 0) return {};
    if (start < 1) start = 1;
    if (static_cast<std::uint64_t>(start) > s.size()) return {};
    // substr clamps the length at the end of s.
    return std::string(s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length)));
}

std::int64_t InStrB(std::string_view s, std::string_view find) { return InStrB(1, s, find); }

std::int64_t InStrB(std::int64_t start, std::string_view s, std::string_view find) {
    if (find.empty()) return 0;
    if (start < 1) start = 1;
    if (static_cast<std::uint64_t>(start) > s.size()) return 0;
    const std::size_t pos = s.find(find, static_cast<std::size_t>(start - 1));
    return pos == std::string_view::npos ? 0 : static_cast<std::int64_t>(pos) + 1;
}

std::string ReplaceAllB(std::string_view s, std::string_view find, std::string_view repl) {
    if (find.empty()) return std::string(s);
    std::string out;
    std::size_t i = 0;
    // Each search starts after the previous match, so matches do not overlap; the tail after the
    // last one is appended below.
    for (std::size_t pos; (pos = s.find(find, i)) != std::string_view::npos; i = pos + find.size()) {
        out.append(s.substr(i, pos - i));
        out.append(repl);
    }
    out.append(s.substr(i));
    return out;
}

std::string ChrB(std::uint32_t value) { return std::string(1, static_cast<char>(value & 0xFF)); }

std::uint32_t AscB(std::string_view s) { return s.empty() ? 0 : static_cast<unsigned char>(s[0]); }

std::vector<std::string> SplitB(std::string_view s, std::string_view sep) {
    std::vector<std::string> parts;
    if (sep.empty()) {
        parts.emplace_back(s);
        return parts;
    }
    std::size_t i = 0;
    // Each separator closes a piece, so n separators give n + 1 pieces: SplitB("a,,b", ",") gives
    // "a", "" and "b".
    for (std::size_t pos; (pos = s.find(sep, i)) != std::string_view::npos; i = pos + sep.size())
        parts.emplace_back(s.substr(i, pos - i));
    // The piece after the last separator, empty when s ends with sep or is empty.
    parts.emplace_back(s.substr(i));
    return parts;
}

std::string NthFieldB(std::string_view s, std::string_view sep, std::int64_t index) {
    if (index < 1) return {};
    if (sep.empty()) return index == 1 ? std::string(s) : std::string();
    std::size_t i = 0;
    // Skips index - 1 separators; running out of them means the index lies past the last piece.
    for (std::int64_t k = 1; k < index; ++k) {
        const std::size_t pos = s.find(sep, i);
        if (pos == std::string_view::npos) return {};
        i = pos + sep.size();
    }
    const std::size_t end = s.find(sep, i);
    // The field runs to the next separator or to the end: NthFieldB("a,b,c", ",", 2) starts at
    // byte 2, ends at 3 and gives "b".
    return std::string(s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
}

std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// ---- Numbers ----

double Val(std::string_view s) {
    std::size_t i = skipBlanks(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // begin marks the digits after the sign; from_chars never sees the sign, which is applied at
    // the end.
    const std::size_t begin = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    bool anyDigit = i > begin;
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1;
        while (j < s.size() && isDigit(s[j])) ++j;
        // A point counts only with a digit on one side: ".5" and "5." are numbers, "." alone is
        // not.
        if (anyDigit || j > i + 1) {
            anyDigit = true;
            i = j;
        }
    }
    if (!anyDigit) return 0.0;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) negativeExponent = s[j++] == '-';
        // An exponent without digits ("1e", "1e+") is left out of the number and its sign
        // forgotten, so "2e" reads as 2.
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) ++j;
            i = j;
        } else {
            negativeExponent = false;
        }
    }
    double v = 0.0;
    // Parses exactly the checked span [begin, i). Example: "  -1.5e3x" parses "1.5e3" as 1500 and
    // returns -1500.
    const auto r = std::from_chars(s.data() + begin, s.data() + i, v);
    // Out of range: a very negative exponent gives 0, any other gives infinity; the sign is
    // applied afterwards.
    if (r.ec == std::errc::result_out_of_range)
        v = negativeExponent ? 0.0 : HUGE_VAL;
    else if (r.ec != std::errc())
        v = 0.0;
    return negative ? -v : v;
}

std::int64_t ValOctal(std::string_view s) { return valDigits(s, 8); }
std::int64_t ValHex(std::string_view s) { return valDigits(s, 16); }

std::int32_t CLong(double v) {
    if (std::isnan(v)) return 0;
    // Both ends are exact doubles, so a value at or beyond an end returns that end and the cast
    // below sees only values strictly inside, truncated towards zero (-3.7 gives -3).
    if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

double Round(double v) { return std::round(v); }

std::string Str(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Whole values below 1e15 in magnitude fit an int64 exactly and print with no fraction or
    // exponent.
    if (v == std::trunc(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<std::int64_t>(v));
    char buf[64];
    // to_chars without a precision writes the shortest text that reads back as the same double.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string Hex(std::uint64_t n) {
    // 16 hexadecimal digits cover any 64-bit value.
    char buf[17];
    const auto r = std::to_chars(buf, buf + sizeof buf, n, 16);
    std::string out(buf, r.ptr);
    // to_chars writes lowercase letters; they are raised to upper case.
    for (char &c : out)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
    return out;
}

std::string DecodeHex(std::string_view digits) {
    std::string out;
    out.reserve(digits.size() / 2 + 1);
    std::size_t i = 0;
    // With an odd count the first digit alone makes the first byte, as if a "0" stood before it.
    if (digits.size() % 2 == 1) {
        out.push_back(static_cast<char>(std::max(hexDigit(digits[0]), 0)));
        i = 1;
    }
    for (; i < digits.size(); i += 2) { // an even number of digits is left
        // A non-digit gives -1 from hexDigit and is raised to 0.
        const int high = std::max(hexDigit(digits[i]), 0);
        const int low = std::max(hexDigit(digits[i + 1]), 0);
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

std::string Format(double v, std::string_view pattern) {
    if (!std::isfinite(v)) return Str(v);
    const std::size_t point = pattern.find('.');
    const std::string_view intPart = pattern.substr(0, point);
    const std::string_view fracPart =
        point == std::string_view::npos ? std::string_view() : pattern.substr(point + 1);
    // '0' places before the point set the fewest whole digits; '0' and '#' after it set the
    // rounding places; '0' after it sets the fewest fraction digits kept.
    const auto intZeros = static_cast<std::size_t>(std::count(intPart.begin(), intPart.end(), '0'));
    const auto fracPlaces = static_cast<int>(
        std::count_if(fracPart.begin(), fracPart.end(), [](char c) { return c == '0' || c == '#'; }));
    const auto fracMin = static_cast<std::size_t>(std::count(fracPart.begin(), fracPart.end(), '0'));

    // Round half away from zero at the last place, then print exactly.
    double rounded = std::fabs(v);
    // Beyond 15 places, or when the scaled value is not finite, the value is left to snprintf's
    // own rounding.
    if (fracPlaces <= 15) {
        const double scale = std::pow(10.0, fracPlaces);
        // Example: 1.25 with one place: round(12.5) is 13, giving 1.3.
        const double r = std::round(rounded * scale) / scale;
        if (std::isfinite(r)) rounded = r;
    }
    char buf[400];
    // Prints the magnitude; the sign is added at the end.
    std::snprintf(buf, sizeof buf, "%.*f", fracPlaces, rounded);
    std::string digits(buf);
    const std::size_t dot = digits.find('.');
    std::string whole = digits.substr(0, dot);
    std::string frac = dot == std::string::npos ? std::string() : digits.substr(dot + 1);

    // A zero whole part is dropped when the pattern has no '0' before the point: Format(0.5,
    // "#.#") gives ".5".
    if (whole == "0" && intZeros == 0) whole.clear();
    // Pads with leading zeros up to the '0' count before the point.
    if (whole.size() < intZeros) whole.insert(0, intZeros - whole.size(), '0');
    while (frac.size() > fracMin && frac.back() == '0') frac.pop_back();

    std::string out;
    // No minus sign for a value that rounded to zero: -0.01 with "0.0" gives "0.0".
    if (v < 0 && rounded != 0.0) out.push_back('-');
    out += whole;
    if (point != std::string_view::npos) {
        out.push_back('.');
        out += frac;
    }
    return out;
}

// ---- Dates ----

std::string SqlDateTime(std::time_t t) {
    std::tm tm{};
    // Fills tm with the local time; when it cannot, the result is "".
    if (!localtime_r(&t, &tm)) return {};
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string SqlDateTime(std::chrono::system_clock::time_point t) {
    // Floors to whole seconds first, so a time before the epoch with a fraction goes to the
    // earlier second.
    return SqlDateTime(std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t)));
}

} // namespace vt

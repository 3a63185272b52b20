#pragma once
// Text services: the string functions the program's code is written in.
//
// Program strings are byte strings, UTF-8 by convention (platform/utf8.h).
// Two families of functions:
//  - character-wise (Len, Left, Mid, InStr, ReplaceAll, ...): count Unicode
//    code points, positions are 1-based, and comparisons ignore letter case;
//    a byte that does not start a well-formed UTF-8 sequence counts as one
//    character and passes through unchanged;
//  - byte-wise (LenB, LeftB, MidB, InStrB, ReplaceAllB, ...): count bytes and
//    compare bytes exactly.
// No function throws. Out-of-range counts and positions clamp: a count of 0
// or below gives "", a count beyond the end gives the whole rest, a start
// below 1 counts as 1 and a start past the end gives "".
//
// Letter case is ignored by ICU's full default case folding (no Turkic
// special case): "ß" matches "ss", the full-width "Ａ" matches "ａ", a Greek
// final sigma matches sigma. A match must begin and end on character
// boundaries of the searched text, so a search never splits a character (a
// lone "s" does not match inside "ß"). Invalid bytes match only themselves.
// Texts are compared as they are: no Unicode normalisation happens here.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// ---- Character-wise ------------------------------------------------------

// Number of characters of s.
std::int64_t Len(std::string_view s);

// The first `count` characters of s.
std::string Left(std::string_view s, std::int64_t count);

// The last `count` characters of s.
std::string Right(std::string_view s, std::int64_t count);

// s from its start-th character (the first is 1) to the end.
std::string Mid(std::string_view s, std::int64_t start);

// At most `length` characters of s from its start-th character. A start below
// 1 counts as 1 and does not shorten the length.
std::string Mid(std::string_view s, std::int64_t start, std::int64_t length);

// Position (1-based, in characters) of the first occurrence of find in s at or
// after the start-th character, letter case ignored; 0 when there is none,
// when find is empty, or when start lies past the end.
std::int64_t InStr(std::string_view s, std::string_view find);
std::int64_t InStr(std::int64_t start, std::string_view s, std::string_view find);

// s with every occurrence of find (letter case ignored, scanned left to right
// without overlap) replaced by repl, inserted literally. An empty find
// leaves s unchanged.
std::string ReplaceAll(std::string_view s, std::string_view find, std::string_view repl);

// Letter case by ICU's root-locale full case mapping. Titlecase capitalises
// the first cased letter of every word (ICU word boundaries: spaces,
// punctuation and the hyphen separate words; letters, digits and the
// underscore do not) and lowers the rest. Characters without case are kept;
// an invalid byte is kept and also ends a word.
std::string Uppercase(std::string_view s);
std::string Lowercase(std::string_view s);
std::string Titlecase(std::string_view s);

// The program's default text comparison: letter case ignored. StrComp orders
// by case-folded code points (invalid bytes after every code point) and
// returns -1, 0 or 1; TextEquals is StrComp(a, b) == 0.
int StrComp(std::string_view a, std::string_view b);
bool TextEquals(std::string_view a, std::string_view b);

// The UTF-8 text of one code point ("" for a surrogate or a value above
// U+10FFFF); Chr(0) is the one-byte text NUL.
std::string Chr(std::uint32_t code);

// The code point of the first character of s; an invalid first byte gives its
// byte value; 0 for "".
std::uint32_t Asc(std::string_view s);

// ---- Byte-wise ----------------------------------------------------------

inline std::int64_t LenB(std::string_view s) { return static_cast<std::int64_t>(s.size()); }
std::string LeftB(std::string_view s, std::int64_t count);
std::string RightB(std::string_view s, std::int64_t count);
std::string MidB(std::string_view s, std::int64_t start);
std::string MidB(std::string_view s, std::int64_t start, std::int64_t length);

// 1-based byte position of find in s at or after byte `start`, bytes compared
// exactly; 0 when there is none or find is empty.
std::int64_t InStrB(std::string_view s, std::string_view find);
std::int64_t InStrB(std::int64_t start, std::string_view s, std::string_view find);

// s with every exact occurrence of find replaced by repl; "" find: s unchanged.
std::string ReplaceAllB(std::string_view s, std::string_view find, std::string_view repl);

// The one-byte text of value & 0xFF.
std::string ChrB(std::uint32_t value);

// The first byte of s; 0 for "".
std::uint32_t AscB(std::string_view s);

// s cut at every occurrence of sep (bytes, exact): the pieces in order. An
// empty s gives one empty piece; an empty sep gives s as the only piece.
std::vector<std::string> SplitB(std::string_view s, std::string_view sep);

// The index-th piece (counting from 1) of s cut at every sep; "" for an index
// below 1 or beyond the last piece.
std::string NthFieldB(std::string_view s, std::string_view sep, std::int64_t index);

// s without the blanks (space, tab, CR, LF, VT, FF) at both ends.
std::string Trim(std::string_view s);

// ---- Numbers ------------------------------------------------------------

// The leading decimal number of s: optional blanks, an optional sign, digits
// with an optional decimal point and fraction, an optional exponent. 0 when s
// starts with no number ("", "abc", "-"). "13.0.0" gives 13, "12a" 12.
double Val(std::string_view s);

// The value of the leading octal (0-7) or hexadecimal (0-9, A-F, a-f) digits
// of s, after optional blanks; 0 when there are none. Saturates at INT64_MAX.
std::int64_t ValOctal(std::string_view s);
std::int64_t ValHex(std::string_view s);

// Conversion to a 32-bit integer: the fraction is dropped (towards zero),
// values beyond the range saturate at its ends, NaN gives 0.
std::int32_t CLong(double v);

// The nearest whole number; halves go away from zero.
double Round(double v);

// Decimal text of an integer: digits, a minus sign in front of a negative
// value, no grouping.
template <std::integral T> std::string Str(T n) { return std::to_string(n); }

// Text of a floating value: the plain digits for a whole value below 1e15
// ("2", "10000", "-3"); otherwise the shortest text that reads back as the
// same value ("1.5", "0.1", "1e+20"); "nan", "inf" and "-inf" for the others.
std::string Str(double v);

// Upper-case hexadecimal digits of n without leading zeros ("0" for 0).
std::string Hex(std::uint64_t n);

// Bytes from hexadecimal digits read in pairs ("4A" gives the byte 0x4A). An
// odd number of digits is read as if a "0" stood in front ("F" gives 0x0F);
// a character that is not a hexadecimal digit counts as 0.
std::string DecodeHex(std::string_view digits);

// A number formatted by a pattern of digit places: "0" is a digit always
// shown, "#" a digit shown when it is significant, one "." the decimal point
// (always shown when the pattern has one). The value is rounded to the
// number of places after the point. Other pattern characters are ignored.
// Format(1.5, "#.#") is "1.5", Format(2.0, "#.#") "2.", Format(7, "000") "007".
std::string Format(double v, std::string_view pattern);

// ---- Dates --------------------------------------------------------------

// SQL date-time text in local time: "YYYY-MM-DD HH:MM:SS", every part
// zero-padded.
std::string SqlDateTime(std::time_t t);
std::string SqlDateTime(std::chrono::system_clock::time_point t);

} // namespace vt

#pragma once
// Conversions between UTF-8 and Shift_JIS, and the Shift_JIS round trip that
// every listed name passes through.
//
// Shift_JIS here is the Windows-31J table (ICU's ibm-943_P15A-2003: JIS X 0208
// with the NEC and IBM extensions), in which the bytes 0x00-0x7F are ASCII:
// 0x5C is the backslash and 0x7E the tilde, never the yen sign or overline.
// A text carries no declared encoding: the bytes are what they are, and a
// caller that "declares" a text Shift_JIS simply calls
// ConvertShiftJISToUTF8 on it when it wants UTF-8.
#include <string>
#include <string_view>

namespace vt {

// UTF-8 to Shift_JIS. ASCII bytes are copied as they are. A character that
// Shift_JIS cannot represent, and an invalid UTF-8 byte, become "?" (0x3F).
std::string ConvertUTF8ToShiftJIS(std::string_view utf8);

// Shift_JIS to UTF-8, for file headers and other outside bytes. Never fails:
// every byte sequence that is not valid Shift_JIS (a stray trail byte, a lead
// byte without its trail byte, an unassigned code, a truncated last
// character) becomes one U+FFFD REPLACEMENT CHARACTER, and decoding goes on
// with the next byte the converter has not consumed.
std::string ConvertShiftJISToUTF8(std::string_view sjis);

// The Shift_JIS round trip of a name, in its lossless form: every character
// stays as it is. One that comes back from Shift_JIS exactly is its own round
// trip, and one that Shift_JIS cannot hold (é, ¥, emoji, ...) or holds only
// approximately is left alone. No normalisation changes a character on its
// own: U+F929, U+FA10 and U+212B stay, although NFC would replace them. The
// one change is a decomposed sequence whose composed character Shift_JIS
// holds exactly, such as か followed by the combining sound mark U+3099,
// which becomes が as the trip through Shift_JIS would make it; a decomposed
// e + U+0301 stays, since é has no Shift_JIS code. ASCII, "\" and "~"
// included, is never touched, and invalid UTF-8 bytes are kept unchanged and
// are never composed across.
std::string ShiftJISRoundTrip(std::string_view utf8);

} // namespace vt

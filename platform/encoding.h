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

// The Shift_JIS round trip of a name, in its lossless form: the text is first
// put into Unicode normalisation form NFC (so a decomposed か+゛ becomes が),
// then each character is replaced by its round trip through Shift_JIS only
// where that round trip gives back exactly the same character; every other
// character is left as it is. Because a character is only ever replaced by
// itself, the result is the NFC form of the text: characters Shift_JIS lacks
// (é, ¥, emoji, ...) survive, and ASCII, "\" and "~" included, is never
// touched. Invalid UTF-8 bytes are kept unchanged and are not normalised
// across.
std::string ShiftJISRoundTrip(std::string_view utf8);

} // namespace vt

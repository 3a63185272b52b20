#pragma once
// Width conversions of katakana and of Latin letters, digits and symbols.
// Pure functions over UTF-8 texts; an invalid byte passes through unchanged.
#include <string>
#include <string_view>

namespace vt::KanaHen {

// Half-width katakana to full width. A base letter followed by the half-width
// voiced (ﾞ) or semi-voiced (ﾟ) sound mark of its own table becomes one
// voiced letter; a sound mark that combines with nothing becomes the
// full-width mark ゛ or ゜, and the character before it is kept.
std::string MG_HanKanaToZenKana(std::string_view text);

// Full-width katakana to half width; a voiced letter splits into its base and
// the half-width sound mark.
std::string MG_ZenKanaToHanKana(std::string_view text);

} // namespace vt::KanaHen

namespace vt::ZenHan {

// Full-width Latin letters, digits, the ideographic space and the symbols of
// the width table to their ASCII counterparts, character by character.
std::string MG_ZenkakuToHankaku(std::string_view text);

// ASCII letters, digits, the space and the symbols of the width table to full
// width. The hyphen-minus and the backslash are not in the table and stay.
std::string MG_HankakuToZenkaku(std::string_view text);

} // namespace vt::ZenHan

#pragma once
// The split of a name into base and extension, the one rule every rename
// preview with extension protection uses.
//
// The extension is the last dot that has 1 to 9 bytes after it, together with
// those bytes; the base is everything before that dot. A name without such a
// dot has an empty extension. The rule counts and compares bytes: a dot
// farther than 9 bytes from the end is never used, the last byte never begins
// an extension, and a multi-byte character counts with all its bytes. The dot
// byte never occurs inside a multi-byte UTF-8 character, so the cut always
// falls between whole characters. Base followed by extension is the name,
// byte for byte.
#include <string>
#include <string_view>

namespace vt {

struct NameSplit {
    std::string base;      // the bytes before the extension's dot; may be empty
    std::string extension; // "" or "." followed by 1 to 9 bytes
};

NameSplit MG_KakuchoshiBunri(std::string_view name);

} // namespace vt

#pragma once
// UTF-8 stepping shared by every character-wise text function.
//
// Program strings are byte strings that are UTF-8 by convention. A byte that
// does not start a well-formed sequence (a stray continuation byte, a
// truncated or overlong sequence, a surrogate, a value above U+10FFFF) counts
// as one character of its own and passes through unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::utf8 {

// Marks a character that is a single invalid byte: kInvalidBase + byte.
inline constexpr char32_t kInvalidBase = 0x110000;

inline bool isInvalid(char32_t c) { return c >= kInvalidBase; }

// Length in bytes of the character starting at s[i] (1 for an invalid byte).
inline std::size_t charLength(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t n;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else
        return 1;
    if (i + n > s.size()) return 1;
    char32_t cp = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 1;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
    return n;
}

// Decodes the character at s[i] and advances i past it.
inline char32_t next(std::string_view s, std::size_t &i) {
    const std::size_t n = charLength(s, i);
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (n == 1) {
        ++i;
        return b0 < 0x80 ? char32_t(b0) : kInvalidBase + b0;
    }
    char32_t cp = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return cp;
}

// Appends a character (a code point, or an invalid byte as returned by next).
inline void append(std::string &out, char32_t c) {
    if (isInvalid(c)) {
        out.push_back(static_cast<char>(c - kInvalidBase));
        return;
    }
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    }
    if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

// Number of characters in s.
inline std::size_t length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += charLength(s, i)) ++n;
    return n;
}

} // namespace vt::utf8

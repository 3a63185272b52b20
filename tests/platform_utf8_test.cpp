/*
 * Checks that utf8::length counts each malformed byte as a character of its own, and that stepping
 * through with utf8::next and writing back with utf8::append rebuilds the input byte for byte.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

using namespace vt;

TEST(Utf8, InvalidBytesCountAsOneCharacterAndRoundTrip) {
    struct Case {
        std::string text;
        std::size_t chars;
    };
    const Case cases[] = {
        {"abc", 3},
        {"\xE3\x81\x82\xE3\x81\x84", 2}, // あい
        {"\xF0\x9F\x98\x80", 1},         // emoji, 4 bytes
        {"\xFF\xFE", 2},                 // never valid
        {"\xE3\x81", 2},                 // truncated sequence
        {"\xC0\xAF", 2},                 // overlong '/'
        {"\xED\xA0\x80", 3},             // surrogate
        {std::string("a\0b", 3), 3},     // NUL is a character
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utf8::length(c.text), c.chars) << c.text;
        std::string out;
        // utf8::next must move i forward on every call, or this loop never ends.
        for (std::size_t i = 0; i < c.text.size();) utf8::append(out, utf8::next(c.text, i));
        EXPECT_EQ(out, c.text);
    }
}

/*
 * Exercises the RegEx wrapper through its setters and its Matches, Search and Replace calls,
 * checking replacement syntax, case folding, UTF-8 handling, match offsets and error reporting.
 * Each test builds a RegEx, sets the search pattern and options, and then runs a query. The table
 * test sends every row through replaceWith, so one helper sets all four options the same way for
 * each case. Later tests check that settings survive pattern changes and moves, and that a bad
 * pattern or replacement raises RegExException on every use.
 */
#include "platform/regex.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

using namespace vt;

namespace {

// One row of the Replace table: name labels a failing row, caseSensitive and all feed
// SetCaseSensitive and SetReplaceAllMatches, and expected is the exact byte string Replace must
// return.
struct ReplaceCase {
    const char *name;
    std::string text, pattern, replacement;
    bool caseSensitive, all;
    std::string expected;
};

// Builds a fresh RegEx for each row so that one case's options cannot leak into the next, then
// returns the result of Replace on the row's text.
std::string replaceWith(const ReplaceCase &c) {
    RegEx re;
    re.SetSearchPattern(c.pattern);
    re.SetReplacementPattern(c.replacement);
    re.SetCaseSensitive(c.caseSensitive);
    re.SetReplaceAllMatches(c.all);
    return re.Replace(c.text);
}

using vt::test_support::PatternError;

} // namespace

// Rows cover $n, ${n}, ${name}, $$ and $0 in replacements, first-only versus every match, case
// folding, empty matches and non-ASCII text. In the empty-match rows, x* matches an empty string
// before each character and at the end, so abc with its four positions gives -a-b-c-, and empty
// text still yields one match.
TEST(RegEx, Replace) {
    const ReplaceCase cases[] = {
        {"swap groups", "2024-12", "(\\d+)-(\\d+)", "$2$1", false, true, "122024"},
        {"braced groups", "ab", "(a)(b)", "${2}x${1}", false, true, "bxa"},
        {"named group", "photo.jpg", "(?<base>.+)\\.jpg", "${base}_s.jpg", false, true, "photo_s.jpg"},
        {"whole match and dollar", "cost 5", "\\d", "$$$0", false, true, "cost $5"},
        {"unset group inserts nothing", "b", "(a)?b", "[$1]", false, true, "[]"},
        {"first match only", "a.b.c", "\\.", "_", false, false, "a_b.c"},
        {"every match", "a.b.c", "\\.", "_", false, true, "a_b_c"},
        {"dot matches any character", "a.b", ".", "_", false, true, "___"},
        {"case ignored by default", "ABC", "b", "x", false, true, "AxC"},
        {"case sensitive", "ABC", "b", "x", true, true, "ABC"},
        {"no match leaves text", "hello", "z", "y", false, true, "hello"},
        {"backslash in replacement is literal", "ab", "b", "\\1\\", false, true, "a\\1\\"},
        {"yen sign in replacement is literal", "ab", "b", "\xC2\xA5", false, true, "a\xC2\xA5"},
        {"escaped backslash in pattern", "a\\b", "\\\\", "/", false, true, "a/b"},
        {"empty matches terminate", "abc", "x*", "-", false, true, "-a-b-c-"},
        {"empty match at end", "abc", "$", "!", false, true, "abc!"},
        {"empty text", "", "x*", "-", false, true, "-"},
        // ひらがな.TXT: Japanese text with case-insensitive ASCII.
        {"japanese", "\xE3\x81\xB2\xE3\x82\x89\xE3\x81\x8C\xE3\x81\xAA.TXT", "\xE3\x82\x89(.)", "[$1]", false,
         true, "\xE3\x81\xB2[\xE3\x81\x8C]\xE3\x81\xAA.TXT"},
        {"japanese per character", "\xE3\x81\x82\xE3\x81\x84", ".", "x", false, true, "xx"},
        {"non-ascii case folding", "\xC3\x84rger", "\xC3\xA4", "ae", false, true, "aerger"},
        {"nul bytes pass through", std::string("a\0b", 3), "b", "c", false, true, std::string("a\0c", 3)},
    };
    // All rows share this one assertion, so the row name is streamed in to say which one failed.
    for (const auto &c : cases) EXPECT_EQ(replaceWith(c), c.expected) << c.name;
}

TEST(RegEx, ReplacementLongerThanTheText) {
    // Each of the four a's becomes 80 x's, so the result is 4 × 80 = 320 bytes, far longer than
    // the four-byte input.
    const std::string long40(40, 'x');
    RegEx re;
    re.SetSearchPattern("a");
    re.SetReplacementPattern(long40 + long40);
    re.SetReplaceAllMatches(true);
    EXPECT_EQ(re.Replace("aaaa"), std::string(320, 'x'));
}

// Invalid UTF-8 in the subject must not raise: dot matches each valid character and steps over the
// bad bytes, so Replace leaves them exactly as they were.
TEST(RegEx, InvalidUtf8SubjectNeverFails) {
    // Lone continuation byte, truncated sequence, bytes never valid in UTF-8.
    const std::string text = "a\x80"
                             "b\xE3\x81"
                             "c\xFF\xFE"
                             "d";
    RegEx re;
    re.SetSearchPattern(".");
    re.SetReplacementPattern("_");
    re.SetReplaceAllMatches(true);
    EXPECT_TRUE(re.Matches(text));
    // Every valid character is replaced; invalid bytes pass through unchanged.
    EXPECT_EQ(re.Replace(text), "_\x80_\xE3\x81_\xFF\xFE_");

    // With x* over two invalid bytes, empty matches occur before each byte and once at the end,
    // which gives three dashes.
    re.SetSearchPattern("x*");
    re.SetReplacementPattern("-");
    EXPECT_EQ(re.Replace("\xFF\xFE"), "-\xFF-\xFE-");

    re.SetSearchPattern("c");
    const auto m = re.Search(text);
    ASSERT_TRUE(m);
    // Offsets count raw bytes: a, \x80, b, \xE3 and \x81 fill bytes 0 to 4, so c sits at byte 5.
    EXPECT_EQ(m->Start(), 5u);
}

TEST(RegEx, SearchGivesMatchGroupsAndOffsets) {
    RegEx re;
    re.SetSearchPattern("(\\d+)(x)?-(?<tail>\\w+)");
    const auto m = re.Search("img 0042-ab.jpg");
    ASSERT_TRUE(m);
    // img and the space fill bytes 0 to 3, so the match starts at 4. The named tail group begins
    // after 0042-, at byte 9.
    EXPECT_EQ(m->Start(), 4u);
    EXPECT_EQ(m->Matched(), "0042-ab");
    // The count includes group 0, the whole match, plus the three parenthesised groups.
    ASSERT_EQ(m->SubExpressionCount(), 4u);
    EXPECT_EQ(m->SubExpressionString(1), "0042");
    // The optional (x) group took no part in the match, so its string is empty and its start is
    // absent rather than zero. Index 99 is out of range and likewise gives an empty string.
    EXPECT_EQ(m->SubExpressionString(2), "");
    EXPECT_FALSE(m->SubExpressionStart(2));
    EXPECT_EQ(m->SubExpressionString(3), "ab");
    EXPECT_EQ(m->SubExpressionStart(3), 9u);
    EXPECT_EQ(m->SubExpressionString(99), "");

    EXPECT_FALSE(re.Search("no digits"));
}

TEST(RegEx, CaseOptionAndReuseAfterChanges) {
    RegEx re;
    // A new RegEx starts case-insensitive and replaces only the first match.
    EXPECT_FALSE(re.CaseSensitive());
    EXPECT_FALSE(re.ReplaceAllMatches());
    re.SetSearchPattern("\\.jpg$");
    // The $ anchor ties .jpg to the end, so photo.jpg.txt fails while both .JPG and .jpg pass
    // under the default case setting.
    EXPECT_TRUE(re.Matches("photo.JPG"));
    EXPECT_TRUE(re.Matches("photo.jpg"));
    EXPECT_FALSE(re.Matches("photo.jpg.txt"));
    re.SetCaseSensitive(true);
    EXPECT_FALSE(re.Matches("photo.JPG"));
    EXPECT_TRUE(re.Matches("photo.jpg"));
    re.SetCaseSensitive(false);
    EXPECT_TRUE(re.Matches("photo.JPG"));

    // A new pattern replaces the compiled one, including after an error.
    re.SetSearchPattern("(");
    // The error appears only when the pattern is used: SetSearchPattern("(") itself must not
    // throw, or the test would fail there.
    EXPECT_THROW(re.Matches("("), RegExException);
    re.SetSearchPattern("^img");
    // After the failed pattern, a valid one compiles and still keeps the case-insensitive default,
    // so IMG matches ^img.
    EXPECT_TRUE(re.Matches("IMG_001.jpg"));
    EXPECT_FALSE(re.Matches("photo.jpg"));

    // The moved-to object keeps the settings; the moved-from one is usable.
    RegEx moved = std::move(re);
    EXPECT_TRUE(moved.Matches("img"));
    re.SetSearchPattern("a");
    EXPECT_TRUE(re.Matches("A"));
}

TEST(RegEx, ErrorsCarryTheEngineMessage) {
    // PatternError gives the engine's message for a pattern and, as the empty-pattern line shows,
    // an empty string for one that compiles.
    EXPECT_EQ(PatternError("("), "missing closing parenthesis");
    EXPECT_EQ(PatternError("\\"), "\\ at end of pattern");
    EXPECT_NE(PatternError("a\\C"), ""); // could split a character
    EXPECT_NE(PatternError("\xFF"), ""); // a pattern must be valid UTF-8
    EXPECT_EQ(PatternError(""), "");

    // The same invalid pattern fails on every use, not only the first.
    RegEx re;
    re.SetSearchPattern("[a");
    // Two passes show that the failure is not a one-off: both must throw with the same message and
    // with offset 2, the end of [a.
    for (int i = 0; i < 2; ++i) {
        try {
            re.Search("a");
            ADD_FAILURE() << "no error on use " << i;
        } catch (const RegExException &e) {
            EXPECT_STREQ(e.what(), "missing terminating ] for character class");
            EXPECT_EQ(e.Offset(), 2u);
        }
    }

    // Bad replacement patterns are engine errors as well.
    re.SetSearchPattern("a");
    // $9 names a group that the pattern a lacks, and a trailing $ is incomplete; both fail only
    // once Replace runs.
    re.SetReplacementPattern("$9");
    EXPECT_THROW(re.Replace("a"), RegExException);
    re.SetReplacementPattern("x$");
    EXPECT_THROW(re.Replace("a"), RegExException);
}

TEST(RegEx, MatchLimitIsAnEngineError) {
    // Catastrophic backtracking stops at the engine's limit instead of hanging.
    RegEx re;
    re.SetSearchPattern("(a+)+$");
    // The nested quantifiers over 40 a's, followed by b, force exponential backtracking before $
    // fails, so the engine hits its limit instead of returning false.
    const std::string text = std::string(40, 'a') + "b";
    try {
        re.Matches(text);
        ADD_FAILURE() << "no error";
    } catch (const RegExException &e) {
        EXPECT_EQ(std::string(e.what()), "match limit exceeded");
    }
}

#pragma once
// Regular expressions as the program's patterns write them: the yen sign "¥"
// (U+00A5) stands for the backslash. The filter's built-in patterns read
// "¥.jpg$" for a literal dot and "jpg" at the end; a user's pattern is taken
// the same way.
//
// The match and replace below never pass the engine's error on: they show
// its message in a message box and give a neutral result: false, or the text
// unchanged, so that a failed replace never turns a name into another one.
//
// On their own, every call takes a fresh engine and reports an invalid
// pattern again. A loop over a list opens a RegExRun for its duration: while
// one is open, a pattern is compiled once and reused for every row, and each
// distinct error message is shown once, not once per row.
#include <string>
#include <string_view>

namespace vt {

// The pattern with every yen sign (bytes C2 A5) turned into one backslash;
// nothing else changes.
std::string YenToBackslash(std::string_view pattern);

// True when the search pattern (after the yen-sign rule) matches anywhere in
// text. Letters match without regard to case unless caseSensitive.
// An engine error: its message in a message box, then false.
bool MatchYenPattern(std::string_view text, std::string_view pattern, bool caseSensitive);

// text with every match of the search pattern (after the yen-sign rule)
// replaced by the replacement, which goes to the engine as it is (a yen sign
// in it stays a yen sign; "$1" refers to a group, see platform/regex.h).
// text unchanged when nothing matches. An engine error, whether the pattern
// is invalid or it fails only on this text (a replacement referring to a
// group the match lacks, the engine's match limit): its message in a message
// box, then text unchanged.
std::string ReplaceYenPattern(std::string_view text, std::string_view pattern, std::string_view replacement,
                              bool caseSensitive);

// One pass of a loop over a list. Scopes nest; the outermost one's end
// drops the compiled patterns and forgets the messages shown.
class RegExRun {
public:
    RegExRun();
    ~RegExRun();
    RegExRun(const RegExRun &) = delete;
    RegExRun &operator=(const RegExRun &) = delete;
};

} // namespace vt

#pragma once
// Regular-expression service over PCRE2 (8-bit, UTF mode).
//
// A RegEx holds a search pattern, a replacement pattern and two options. The
// pattern is compiled on first use and the compiled form is kept until the
// search pattern or the case option changes, so one object can test or
// rewrite any number of texts at the cost of a single compile.
//
// Dialect: PCRE2 with UTF-8 patterns. Subjects are byte strings: invalid UTF-8
// in a subject never fails: an invalid byte is never part of a match, and
// Replace copies it through unchanged. \C is refused, since it
// could split a character.
//
// Replacement syntax: "$1" or "${1}" for a numbered group, "${name}" for a
// named one, "$0" for the whole match and "$$" for a dollar sign. Every
// other character, the backslash included, stands for itself.
// A group that took no part in the match inserts nothing.
//
// Every failure of the engine (an invalid pattern, a bad replacement, a match
// that hits the engine's limits) throws RegExException, whose what() is the
// engine's own message text, unchanged.
//
// An object is not safe for concurrent use from several threads; separate
// objects are independent.
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

class RegExException : public std::runtime_error {
public:
    RegExException(const std::string &message, int errorNumber, std::size_t offset = 0)
        : std::runtime_error(message), errorNumber_(errorNumber), offset_(offset) {}
    // The engine's (negative or compile) error number.
    int ErrorNumber() const { return errorNumber_; }
    // For a pattern error, the byte offset in the pattern where it was found.
    std::size_t Offset() const { return offset_; }

private:
    int errorNumber_;
    std::size_t offset_;
};

// One match found by RegEx::Search.
class RegExMatch {
public:
    // Byte offset of the match in the searched text.
    std::size_t Start() const { return starts_.empty() ? 0 : starts_[0]; }
    // The matched text.
    const std::string &Matched() const { return groups_[0]; }
    // Number of entries: the whole match (0) plus every capture group.
    std::size_t SubExpressionCount() const { return groups_.size(); }
    // Text of entry i ("" for a group that did not take part or i out of range).
    const std::string &SubExpressionString(std::size_t i) const {
        static const std::string empty;
        return i < groups_.size() ? groups_[i] : empty;
    }
    // Byte offset of entry i, or std::nullopt when it did not take part.
    std::optional<std::size_t> SubExpressionStart(std::size_t i) const {
        if (i >= starts_.size() || starts_[i] == kUnset) return std::nullopt;
        return starts_[i];
    }

private:
    friend class RegEx;
    static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
    std::vector<std::string> groups_{std::string()};
    std::vector<std::size_t> starts_;
};

class RegEx {
public:
    RegEx();
    ~RegEx();
    RegEx(RegEx &&) noexcept;
    RegEx &operator=(RegEx &&) noexcept;
    RegEx(const RegEx &) = delete;
    RegEx &operator=(const RegEx &) = delete;

    const std::string &SearchPattern() const { return searchPattern_; }
    void SetSearchPattern(std::string pattern);

    const std::string &ReplacementPattern() const { return replacementPattern_; }
    void SetReplacementPattern(std::string pattern) { replacementPattern_ = std::move(pattern); }

    // Off (the default): letters match without regard to case.
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool on);

    // Off (the default): Replace changes the first match only.
    bool ReplaceAllMatches() const { return replaceAll_; }
    void SetReplaceAllMatches(bool on) { replaceAll_ = on; }

    // Compiles the search pattern now (it is otherwise compiled on first use).
    // Throws RegExException for an invalid pattern.
    void Compile();

    // The first match in text, searching from its start; none when there is
    // no match.
    std::optional<RegExMatch> Search(std::string_view text);

    // True when the pattern matches anywhere in text (no substrings copied).
    bool Matches(std::string_view text);

    // text with the first match (or every match) replaced by the replacement
    // pattern; text unchanged when nothing matches.
    std::string Replace(std::string_view text);

private:
    struct Compiled;
    Compiled &compiled();
    int match(std::string_view text, unsigned options);

    std::string searchPattern_;
    std::string replacementPattern_;
    bool caseSensitive_ = false;
    bool replaceAll_ = false;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace vt

/*
 * Wraps PCRE2 so that a RegEx compiles its search pattern once and reuses the result. compiled()
 * builds or returns the cached Compiled (code, match data, optional JIT match context). It caches
 * a compile failure too, so later calls rethrow it without recompiling, and the setters drop the
 * cache only when the value really changes. match() runs the engine and backs Search and Matches,
 * while Replace calls pcre2_substitute with the same cached code.
 */
#include "platform/regex.h"

#include <pcre2.h>

namespace vt {
namespace {

// pcre2_get_error_message returns the message length, or a negative code for an unknown number or
// a too-small buffer, and the fallback then gives only the number.
std::string errorText(int errorNumber) {
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(errorNumber, buffer, sizeof buffer);
    if (n < 0) return "regular expression error " + std::to_string(errorNumber);
    return std::string(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(n));
}

[[noreturn]] void throwEngineError(int errorNumber, std::size_t offset = 0) {
    throw RegExException(errorText(errorNumber), errorNumber, offset);
}

// PCRE2 wants a non-null pointer even for an empty text.
PCRE2_SPTR bytes(std::string_view s) { return reinterpret_cast<PCRE2_SPTR>(s.data() ? s.data() : ""); }

// JIT code runs on a stack of its own. Without one it borrows 32 KiB of the
// machine stack, which a worker fiber cannot spare, so every thread gets a
// heap-allocated stack that grows on demand.
pcre2_jit_stack *threadJitStack(void *) {
    struct Holder {
        pcre2_jit_stack *stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
        ~Holder() { pcre2_jit_stack_free(stack); }
    };
    // A function-local thread_local is built on a thread's first call and destroyed when the
    // thread exits, so each thread shares one stack, growing from 32 KiB up to 4 MiB, among all
    // its RegEx objects.
    thread_local Holder holder;
    return holder.stack;
}

} // namespace

struct RegEx::Compiled {
    pcre2_code *code = nullptr;
    pcre2_match_data *matchData = nullptr;
    pcre2_match_context *matchContext = nullptr;
    // Set instead of code when the pattern does not compile.
    std::optional<RegExException> error;

    Compiled() = default;
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;
    ~Compiled() {
        pcre2_match_context_free(matchContext);
        pcre2_match_data_free(matchData);
        pcre2_code_free(code);
    }
};

RegEx::RegEx() = default;
RegEx::~RegEx() = default;
RegEx::RegEx(RegEx &&) noexcept = default;
RegEx &RegEx::operator=(RegEx &&) noexcept = default;

void RegEx::SetSearchPattern(std::string pattern) {
    if (pattern == searchPattern_) return;
    searchPattern_ = std::move(pattern);
    compiled_.reset();
}

void RegEx::SetCaseSensitive(bool on) {
    if (on == caseSensitive_) return;
    caseSensitive_ = on;
    compiled_.reset();
}

RegEx::Compiled &RegEx::compiled() {
    if (compiled_) {
        if (compiled_->error) throw *compiled_->error;
        return *compiled_;
    }
    auto c = std::make_unique<Compiled>();
    // PCRE2_MATCH_INVALID_UTF lets subjects with bad UTF-8 be searched instead of failing, and
    // PCRE2_NEVER_BACKSLASH_C makes a pattern using \C fail to compile.
    std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C;
    if (!caseSensitive_) options |= PCRE2_CASELESS;
    int errorNumber = 0;
    PCRE2_SIZE errorOffset = 0;
    c->code = pcre2_compile(bytes(searchPattern_), searchPattern_.size(), options, &errorNumber, &errorOffset,
                            nullptr);
    if (!c->code) {
        c->error.emplace(errorText(errorNumber), errorNumber, errorOffset);
        compiled_ = std::move(c);
        throw *compiled_->error;
    }
    // JIT is an optimisation only: where it is unavailable the interpreter runs.
    if (pcre2_jit_compile(c->code, PCRE2_JIT_COMPLETE) == 0) {
        c->matchContext = pcre2_match_context_create(nullptr);
        if (c->matchContext) pcre2_jit_stack_assign(c->matchContext, threadJitStack, nullptr);
    }
    // Sized from the pattern, so the ovector has one pair for the whole match plus one per capture
    // group.
    c->matchData = pcre2_match_data_create_from_pattern(c->code, nullptr);
    if (!c->matchData) throwEngineError(PCRE2_ERROR_NOMEMORY);
    compiled_ = std::move(c);
    return *compiled_;
}

void RegEx::Compile() { compiled(); }

int RegEx::match(std::string_view text, unsigned options) {
    Compiled &c = compiled();
    int rc = pcre2_match(c.code, bytes(text), text.size(), 0, options, c.matchData, c.matchContext);
    // The interpreter does not use the JIT stack, so a match that exhausts it is rerun with
    // PCRE2_NO_JIT into the same match data.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(c.code, bytes(text), text.size(), 0, options | PCRE2_NO_JIT, c.matchData,
                         c.matchContext);
    // Zero means no match, a positive rc is one more than the highest group set, and any other
    // negative value throws.
    if (rc == PCRE2_ERROR_NOMATCH) return 0;
    if (rc < 0) throwEngineError(rc);
    return rc;
}

bool RegEx::Matches(std::string_view text) { return match(text, 0) > 0; }

std::optional<RegExMatch> RegEx::Search(std::string_view text) {
    if (match(text, 0) == 0) return std::nullopt;
    const Compiled &c = *compiled_;
    const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(c.matchData);
    std::uint32_t captures = 0;
    pcre2_pattern_info(c.code, PCRE2_INFO_CAPTURECOUNT, &captures);
    RegExMatch m;
    m.groups_.assign(captures + 1, std::string());
    m.starts_.assign(captures + 1, RegExMatch::kUnset);
    // The ovector holds every group of the pattern; groups after the last one
    // that took part are unset.
    const std::uint32_t pairs = pcre2_get_ovector_count(c.matchData);
    for (std::uint32_t i = 0; i <= captures && i < pairs; ++i) {
        const PCRE2_SIZE begin = ovector[2 * i], end = ovector[2 * i + 1];
        if (begin == PCRE2_UNSET || end < begin) continue;
        m.starts_[i] = begin;
        m.groups_[i] = std::string(text.substr(begin, end - begin));
    }
    return m;
}

std::string RegEx::Replace(std::string_view text) {
    Compiled &c = compiled();
    std::uint32_t options = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
    if (replaceAll_) options |= PCRE2_SUBSTITUTE_GLOBAL;
    // First guess at the output size is the text plus a quarter, the replacement and 64 bytes: a
    // 100-byte text with a 10-byte replacement starts at 199.
    std::string out(text.size() + text.size() / 4 + replacementPattern_.size() + 64, '\0');
    // Every pass, the JIT retry included, raises attempt; a too-small buffer is regrown only on
    // the first two passes, after which the error is thrown.
    for (int attempt = 0;; ++attempt) {
        PCRE2_SIZE length = out.size();
        int rc = pcre2_substitute(c.code, bytes(text), text.size(), 0, options, c.matchData, c.matchContext,
                                  bytes(replacementPattern_), replacementPattern_.size(),
                                  reinterpret_cast<PCRE2_UCHAR *>(out.data()), &length);
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT && !(options & PCRE2_NO_JIT)) {
            options |= PCRE2_NO_JIT;
            continue;
        }
        if (rc == PCRE2_ERROR_NOMEMORY && attempt < 2) {
            // length is the size needed, the terminating zero included.
            out.assign(length, '\0');
            continue;
        }
        if (rc < 0) throwEngineError(rc);
        // On success length excludes the terminating zero, so the buffer is trimmed to exactly the
        // result.
        out.resize(length);
        return out;
    }
}

} // namespace vt

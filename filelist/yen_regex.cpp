// Yen-sign patterns over the platform's regular-expression engine, with the
// engine's errors shown to the user instead of passed on.
#include "filelist/yen_regex.h"

#include "platform/notice.h"
#include "platform/regex.h"
#include "platform/text.h"

#include <memory>
#include <vector>

namespace vt {

namespace {

// The open runs. Workers are fibers on the GUI thread, so one set of state
// serves every caller; a run's loop holds no reference into it across a yield.
struct RunState {
    int depth = 0;
    struct Engine {
        std::string pattern; // as the caller wrote it, yen signs and all
        bool caseSensitive;
        RegEx re;
    };
    std::vector<std::unique_ptr<Engine>> engines;
    std::vector<std::string> shown;
};

RunState &runState() {
    static RunState state;
    return state;
}

void configure(RegEx &re, std::string_view pattern, bool caseSensitive) {
    // A fresh engine ignores letter case; the option is only ever switched on.
    if (caseSensitive) re.SetCaseSensitive(true);
    re.SetSearchPattern(YenToBackslash(pattern));
}

// The engine for the pattern: within a run the run's compiled one, otherwise
// `fresh`, set up anew.
RegEx &engineFor(std::string_view pattern, bool caseSensitive, RegEx &fresh) {
    RunState &s = runState();
    if (s.depth == 0) {
        configure(fresh, pattern, caseSensitive);
        return fresh;
    }
    for (auto &e : s.engines)
        if (e->caseSensitive == caseSensitive && e->pattern == pattern) return e->re;
    auto e = std::make_unique<RunState::Engine>();
    e->pattern = std::string(pattern);
    e->caseSensitive = caseSensitive;
    configure(e->re, pattern, caseSensitive);
    s.engines.push_back(std::move(e));
    return s.engines.back()->re;
}

void report(const RegExException &error) {
    RunState &s = runState();
    const std::string message = error.what();
    if (s.depth > 0) {
        for (const std::string &m : s.shown)
            if (m == message) return;
        s.shown.push_back(message);
    }
    ShowNotice(message);
}

} // namespace

std::string YenToBackslash(std::string_view pattern) { return ReplaceAllB(pattern, "\xC2\xA5", "\\"); }

bool MatchYenPattern(std::string_view text, std::string_view pattern, bool caseSensitive) {
    try {
        RegEx fresh;
        return engineFor(pattern, caseSensitive, fresh).Matches(text);
    } catch (const RegExException &error) {
        report(error);
        return false;
    }
}

std::string ReplaceYenPattern(std::string_view text, std::string_view pattern, std::string_view replacement,
                              bool caseSensitive) {
    try {
        RegEx fresh;
        RegEx &re = engineFor(pattern, caseSensitive, fresh);
        re.SetReplaceAllMatches(true);
        re.SetReplacementPattern(std::string(replacement));
        return re.Replace(text);
    } catch (const RegExException &error) {
        report(error);
        return std::string(text);
    }
}

RegExRun::RegExRun() { ++runState().depth; }

RegExRun::~RegExRun() {
    RunState &s = runState();
    if (--s.depth == 0) {
        s.engines.clear();
        s.shown.clear();
    }
}

} // namespace vt

#pragma once
// The calls the result page's actions make on the listed files: each one
// off the window's thread, with what a Cancel or a disk that does not
// answer makes of it (resultactions.cpp, setaside.cpp).
#include "compare/filestate.h"
#include "compare/resultactions.h"
#include "platform/fserror.h"
#include "platform/labels.h"
#include "platform/localized.h"
#include "platform/thread.h"

#include <string>
#include <string_view>
#include <utility>

namespace vt::compare {

inline void Yield(const ActionHooks &h) {
    if (h.yield)
        h.yield();
    else
        YieldNow();
}
inline bool Stop(const ActionHooks &h) { return h.stopRequested && h.stopRequested(); }

// A call on the files that did not come back: after a Cancel its disk went
// a second without an answer, and the job gave the call up. The file is not
// done, `mayStill` says what the call may yet do when the disk answers
// (empty for a look), and the action ends there.
struct NoAnswer {
    std::string mayStill;
};

// A Cancel heard before the file's delete or move began: the file is not
// reached, and the action ends there.
struct StoppedBeforeChange {};

inline std::string NoAnswerText(std::string_view language) {
    return LocalizedMessage("Compare.NoAnswer", "the disk did not answer", {}, language);
}

// Runs `call` off the window's thread (OffThread) and gives back its result. Every
// system call on a listed file goes through here. After a Cancel the call
// is waited for while its disk answers; one that goes a second without an
// answer is given up (NoAnswer, with `mayStill`): it goes on alone on its
// helper, owning all it uses (copies and shared pointers, never the
// caller's locals), and its result is never looked at. `on` is the path of
// the file or folder the call is made on: its disk (DiskOf), whose silent
// helpers are bounded.
template <class F>
auto FileCall(const ActionHooks &hooks, const std::string &on, F call, std::string mayStill = {}) {
    auto result = vt::OffThread(std::move(call), hooks.stopRequested, Patience::WhileAnswering, DiskOf(on));
    if (!result) throw NoAnswer{std::move(mayStill)};
    return std::move(*result);
}

// Before a file is deleted or moved: a Cancel heard by now leaves it alone.
inline void BeforeChange(const ActionHooks &h) {
    if (h.stopRequested && h.stopRequested()) throw StoppedBeforeChange{};
}

inline StateNow LookNow(const ActionHooks &h, const std::string &path) {
    return FileCall(h, path, [path] { return LookAtState(path); });
}

inline std::string ReasonForErrno(int e, std::string_view language) {
    return ReportText::ForError(FileErrorFromErrno(e), language);
}

} // namespace vt::compare

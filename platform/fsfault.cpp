/*
 * Keeps one failure rule per file-layer call kind and decides, call by call, whether that call
 * must fail and with which errno. Inject, Clear, ClearAll and SetCallHook change the rules under
 * one mutex and then recompute g_armed. The inline Check reads that flag without a lock, so an
 * unarmed run never reaches Hit. Hit runs the hook, then applies the rule's name filter, its skip
 * count and its times count. CheckThread reports file calls made on the window's thread: once per
 * call site when logging, and fatally when aborting.
 */
#include "platform/fsfault.h"

#include "platform/thread.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <mutex>
#include <set>
#include <unistd.h>
#include <vector>

namespace vt::fsfault {
namespace detail {
// Read relaxed by Check; true while any rule is armed or a hook is set.
std::atomic<bool> g_armed{false};
// Holds a Breach value as an int; 0 (Allow) makes CheckCaller skip CheckThread altogether.
std::atomic<int> g_watch{0};
} // namespace detail

namespace {

// times of -1 means no limit; fired counts the failures produced since Inject reset it to 0.
struct Rule {
    bool armed = false;
    int err = 0;
    int skip = 0;
    int times = -1;
    int fired = 0;
    std::string nameContains;
};

std::mutex g_mutex;
std::array<Rule, static_cast<std::size_t>(Op::kCount)> g_rules;
std::atomic<CallHook> g_hook{nullptr};

// Callers hold g_mutex, so the rules are read consistently. A relaxed store is enough because Hit
// checks the rule again under the mutex.
void UpdateArmed() {
    bool any = g_hook.load() != nullptr;
    for (const Rule &r : g_rules) any = any || r.armed;
    detail::g_armed.store(any, std::memory_order_relaxed);
}

} // namespace

void Inject(Op op, int err, int skip, int times, std::string nameContains) {
    std::lock_guard lock(g_mutex);
    Rule &r = g_rules[static_cast<std::size_t>(op)];
    // Replaces the whole rule, so a second Inject on the same op restarts skip, times and fired.
    r = Rule{true, err, skip, times, 0, std::move(nameContains)};
    UpdateArmed();
}

void Clear(Op op) {
    std::lock_guard lock(g_mutex);
    // Only disarms: fired keeps its count, so Fired can still be read after a Scoped has ended.
    g_rules[static_cast<std::size_t>(op)].armed = false;
    UpdateArmed();
}

void ClearAll() {
    std::lock_guard lock(g_mutex);
    for (Rule &r : g_rules) r.armed = false;
    UpdateArmed();
}

int Fired(Op op) {
    std::lock_guard lock(g_mutex);
    return g_rules[static_cast<std::size_t>(op)].fired;
}

void SetCallHook(CallHook hook) {
    std::lock_guard lock(g_mutex);
    g_hook.store(hook);
    UpdateArmed();
}

const char *OpName(Op op) {
    static constexpr std::array<const char *, static_cast<std::size_t>(Op::kCount)> kNames = {
        "Open",      "Read",           "Write",    "CopyWrite",    "Rename",   "Unlink", "Rmdir",
        "Mkdir",     "Create",         "Access",   "SetFlags",     "Stat",     "Sync",   "Exchange",
        "CopyRange", "NoReplace",      "Unnamed",  "CopyRangeEnd", "SetXattr", "Clone",  "Truncate",
        "Record",    "CopyRangeShort", "GetFlags", "ReadLink"};
    const auto i = static_cast<std::size_t>(op);
    // An out-of-range value gives "?" instead of reading past the table.
    return i < kNames.size() ? kNames[i] : "?";
}

void Watch(Breach breach) { detail::g_watch.store(static_cast<int>(breach), std::memory_order_relaxed); }

namespace {
// Set from the environment once, before main: the tests' processes and the
// programs they start watch the rule as VT_CHECK_WINDOW_THREAD says.
[[maybe_unused]] const bool g_watchFromEnvironment = [] {
#ifdef VT_CHECK_WINDOW_THREAD
    const char *v = std::getenv("VT_CHECK_WINDOW_THREAD");
    const std::string_view how = v ? v : "";
    if (how == "abort" || how == "1") Watch(Breach::Abort);
    if (how == "log") Watch(Breach::Log);
#endif
    return true;
}();
} // namespace

void detail::CheckThread(Op op, std::string_view name) {
    // Calls off the window's thread return here, before any backtrace is taken.
    if (!ServingTheWindow()) return;
    const int how = g_watch.load(std::memory_order_relaxed);
    void *frames[32];
    const int n = ::backtrace(frames, 32);
    if (how != static_cast<int>(Breach::Abort)) {
        // Each place once: the window's thread is the only one here.
        static std::set<std::vector<void *>> told;
        // Under Log the whole frame list is the key, so each call site prints once and a repeat
        // returns silently; under Abort every breach prints and then ends the process.
        if (!told.insert(std::vector<void *>(frames, frames + n)).second) return;
    }
    std::fprintf(
        stderr,
        "window thread: file call %s on \"%.*s\" made %s (no file call runs on the window's thread)\n",
        OpName(op), static_cast<int>(name.size()), name.data(),
        OnWorkerFiber() ? "on a worker" : "while the event loop runs");
    ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
    std::fflush(stderr);
    if (how == static_cast<int>(Breach::Abort)) std::abort();
}

int detail::Hit(Op op, std::string_view name) {
    // The hook runs before the lock is taken, so a hook that ends the process does so without
    // holding g_mutex.
    if (const CallHook hook = g_hook.load()) hook(op, name);
    std::lock_guard lock(g_mutex);
    Rule &r = g_rules[static_cast<std::size_t>(op)];
    if (!r.armed) return 0;
    // With a filter set, a call whose name lacks the text neither fails nor uses up skip or times.
    if (!r.nameContains.empty() && name.find(r.nameContains) == std::string_view::npos) return 0;
    // With skip 2 and times 1, calls 1 and 2 pass, call 3 fails with err and fired becomes 1, and
    // later calls pass because times is then 0.
    if (r.skip > 0) {
        --r.skip;
        return 0;
    }
    if (r.times == 0) return 0;
    if (r.times > 0) --r.times;
    ++r.fired;
    return r.err;
}

} // namespace vt::fsfault

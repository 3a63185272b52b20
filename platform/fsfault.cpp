#include "platform/fsfault.h"

#include <array>
#include <mutex>

namespace vt::fsfault {
namespace detail {
std::atomic<bool> g_armed{false};
} // namespace detail

namespace {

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

void UpdateArmed() {
    bool any = g_hook.load() != nullptr;
    for (const Rule &r : g_rules) any = any || r.armed;
    detail::g_armed.store(any, std::memory_order_relaxed);
}

} // namespace

void Inject(Op op, int err, int skip, int times, std::string nameContains) {
    std::lock_guard lock(g_mutex);
    Rule &r = g_rules[static_cast<std::size_t>(op)];
    r = Rule{true, err, skip, times, 0, std::move(nameContains)};
    UpdateArmed();
}

void Clear(Op op) {
    std::lock_guard lock(g_mutex);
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

int detail::Hit(Op op, std::string_view name) {
    if (const CallHook hook = g_hook.load()) hook(op, name);
    std::lock_guard lock(g_mutex);
    Rule &r = g_rules[static_cast<std::size_t>(op)];
    if (!r.armed) return 0;
    if (!r.nameContains.empty() && name.find(r.nameContains) == std::string_view::npos) return 0;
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

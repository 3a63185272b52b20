/*
 * Passes notice text to a function pointer kept in one process-wide atomic, or writes it as a line
 * to standard error when none is set.
 */
#include "platform/notice.h"

#include <atomic>
#include <cstdio>

namespace vt {

namespace {

std::atomic<NoticeRoute> &route() {
    static std::atomic<NoticeRoute> r{nullptr};
    return r;
}

} // namespace

void ShowNotice(const std::string &text) {
    // The route is loaded once, so the pointer tested for null is the same one that gets called.
    if (const NoticeRoute r = route().load()) {
        r(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

void SetNoticeRoute(NoticeRoute route_) { route().store(route_); }

} // namespace vt

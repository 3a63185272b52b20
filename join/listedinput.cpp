#include "join/listedinput.h"

#include "platform/joinfile.h"

#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vt {

namespace {
constexpr std::string_view kChanged = "changed";
}

std::string ListedTimeText(const std::string &path, const ItemIdentity &id, std::uint64_t length,
                           const timespec &listingStarted) {
    struct statx st {};
    if (staged::LookAtFully(AT_FDCWD, path.c_str(), st) != 0) return {};
    const ItemIdentity now{static_cast<dev_t>(makedev(st.stx_dev_major, st.stx_dev_minor)),
                           static_cast<ino_t>(st.stx_ino)};
    // Changed after the listing started (and not later than now: a clock
    // ahead of ours, on a network file system, tells nothing).
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    auto after = [](const statx_timestamp &t, const timespec &than) {
        return t.tv_sec > than.tv_sec || (t.tv_sec == than.tv_sec && t.tv_nsec > than.tv_nsec);
    };
    const bool changedSince = after(st.stx_ctime, listingStarted) && !after(st.stx_ctime, clock);
    if (!S_ISREG(st.stx_mode) || !(now == id) || st.stx_size != length || changedSince)
        return std::string(kChanged);
    char nsec[16];
    std::snprintf(nsec, sizeof nsec, "%09u", static_cast<unsigned>(st.stx_mtime.tv_nsec));
    return std::to_string(static_cast<long long>(st.stx_mtime.tv_sec)) + "." + nsec;
}

std::optional<ListedInput> MakeListedInput(const std::optional<ItemIdentity> &id,
                                           const std::optional<std::uint64_t> &length,
                                           std::string_view timeText) {
    if (!id || !length) return std::nullopt;
    ListedInput listed;
    listed.id = *id;
    listed.length = *length;
    if (timeText == kChanged) {
        listed.changedWhileListed = true;
        return listed;
    }
    const std::size_t dot = timeText.find('.');
    if (dot == std::string_view::npos || timeText.size() - dot - 1 != 9) return listed;
    const char *b = timeText.data();
    long long sec = 0;
    unsigned nsec = 0;
    const auto r1 = std::from_chars(b, b + dot, sec);
    const auto r2 = std::from_chars(b + dot + 1, b + timeText.size(), nsec);
    if (r1.ec != std::errc() || r1.ptr != b + dot || r2.ec != std::errc() || r2.ptr != b + timeText.size())
        return listed;
    listed.hasTime = true;
    listed.mtimeSec = sec;
    listed.mtimeNsec = nsec;
    return listed;
}

} // namespace vt

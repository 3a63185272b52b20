/*
 * Turns a listed file's times into the text kept in its row, and reads that text back.
 * ListedTimeText writes either "changed" or the modification time as seconds, a dot and nine
 * nanosecond digits. MakeListedInput accepts only that exact shape; any other text leaves the time
 * unrecorded.
 */
#include "join/listedinput.h"

#include <charconv>
#include <cstdio>

namespace vt {

namespace {
constexpr std::string_view kChanged = "changed";
}

std::string ListedTimeText(const timespec &mtime, const timespec &ctime, const timespec &listingStarted,
                           const timespec &now) {
    auto after = [](const timespec &t, const timespec &than) {
        // Strictly later: equal seconds fall back to comparing nanoseconds, and an equal time is
        // not after.
        return t.tv_sec > than.tv_sec || (t.tv_sec == than.tv_sec && t.tv_nsec > than.tv_nsec);
    };
    // Changed after the listing started (and not later than now: a clock
    // ahead of ours, on a network file system, tells nothing).
    if (after(ctime, listingStarted) && !after(ctime, now)) return std::string(kChanged);
    char nsec[16];
    // Zero-padded to nine digits, so 5 ns gives "000000005", the width MakeListedInput demands.
    std::snprintf(nsec, sizeof nsec, "%09u", static_cast<unsigned>(mtime.tv_nsec));
    return std::to_string(static_cast<long long>(mtime.tv_sec)) + "." + nsec;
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
    // For example, "12.5" has one digit after the dot, so it keeps hasTime false while the
    // identity and length are still set.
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

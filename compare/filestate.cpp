/*
 * Looks at a path with statx without following a link, turns a plain file's result into a
 * FileState, and writes that state as a colon-separated cell text that can be read back. StateText
 * and ParseState share one field order, with the birth time as an optional sixth field.
 */
#include "compare/filestate.h"

#include "platform/fssys.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace vt::compare {

StateNow LookAtState(const std::string &path) {
    StateNow now;
    struct statx st {};
    // An empty path counts as missing without a system call, as does a path with a NUL, which
    // c_str() would cut short so that it named another item.
    if (path.empty() || path.find('\0') != std::string::npos) {
        now.look = StateLook::Missing;
        return now;
    }
    int r;
    do
        r = fsys::StatxAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                          STATX_BASIC_STATS | STATX_BTIME, &st);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int e = errno;
        // ENOENT and ENOTDIR mean nothing stands at the path. Any other error is Failed, and errno
        // is kept for the reason text.
        now.look = (e == ENOENT || e == ENOTDIR) ? StateLook::Missing : StateLook::Failed;
        now.errnoValue = e;
        return now;
    }
    if (!S_ISREG(st.stx_mode)) {
        now.look = StateLook::NotAPlainFile;
        return now;
    }
    now.look = StateLook::PlainFile;
    now.state = StateOf(st);
    return now;
}

FileState StateOf(const struct ::statx &st) {
    FileState s;
    s.id = ItemIdentity{static_cast<dev_t>(makedev(st.stx_dev_major, st.stx_dev_minor)),
                        static_cast<ino_t>(st.stx_ino)};
    s.length = st.stx_size;
    s.mtimeSec = st.stx_mtime.tv_sec;
    s.mtimeNsec = st.stx_mtime.tv_nsec;
    s.ctimeSec = st.stx_ctime.tv_sec;
    s.ctimeNsec = st.stx_ctime.tv_nsec;
    // The birth time is taken only when the mask shows the file system filled it. Otherwise
    // hasBirth stays false and its fields stay zero.
    if (st.stx_mask & STATX_BTIME) {
        s.hasBirth = true;
        s.birthSec = st.stx_btime.tv_sec;
        s.birthNsec = st.stx_btime.tv_nsec;
    }
    return s;
}

namespace {

// True only for a non-empty text that from_chars reads whole. "12a", a value too big for T, or a
// sign on an unsigned T all fail.
template <class T> bool Number(std::string_view t, T &out) {
    const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && !t.empty();
}

// The fraction is a plain count of nanoseconds, as StateTextTo writes it, so "10.5" is 10 s and 5
// ns. A text with no dot, or with a count of 10^9 or more, fails.
bool ParseTime(std::string_view t, std::int64_t &sec, std::uint32_t &nsec) {
    const std::size_t dot = t.find('.');
    return dot != std::string_view::npos && Number(t.substr(0, dot), sec) &&
           Number(t.substr(dot + 1), nsec) && nsec < 1000000000u;
}

} // namespace

std::size_t StateTextTo(const FileState &s, char *out) {
    char *at = out;
    auto number = [&at](auto n) { at = std::to_chars(at, at + 24, n).ptr; };
    auto time = [&](std::int64_t sec, std::uint32_t nsec) {
        *at++ = ':';
        number(sec);
        *at++ = '.';
        number(nsec);
    };
    // Device and inode are written as 64-bit unsigned, so the text is the same whatever the widths
    // of dev_t and ino_t. For example, dev 2049, ino 12, length 5, mtime 10.0 and ctime 10.5 give
    // "2049:12:5:10.0:10.5".
    number(static_cast<std::uint64_t>(s.id.dev));
    *at++ = ':';
    number(static_cast<std::uint64_t>(s.id.ino));
    *at++ = ':';
    number(s.length);
    time(s.mtimeSec, s.mtimeNsec);
    time(s.ctimeSec, s.ctimeNsec);
    if (s.hasBirth) time(s.birthSec, s.birthNsec);
    return static_cast<std::size_t>(at - out);
}

std::string StateText(const FileState &s) {
    char text[kStateTextMax];
    return std::string(text, StateTextTo(s, text));
}

std::optional<FileState> ParseState(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t colon = text.find(':', at);
        parts.push_back(text.substr(at, colon == std::string_view::npos ? colon : colon - at));
        if (colon == std::string_view::npos) break;
        at = colon + 1;
    }
    if (parts.size() != 5 && parts.size() != 6) return std::nullopt;
    FileState s;
    std::uint64_t dev = 0, ino = 0;
    if (!Number(parts[0], dev) || !Number(parts[1], ino) || !Number(parts[2], s.length) ||
        !ParseTime(parts[3], s.mtimeSec, s.mtimeNsec) || !ParseTime(parts[4], s.ctimeSec, s.ctimeNsec))
        return std::nullopt;
    s.id = ItemIdentity{static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
    if (parts.size() == 6) {
        if (!ParseTime(parts[5], s.birthSec, s.birthNsec)) return std::nullopt;
        s.hasBirth = true;
    }
    return s;
}

} // namespace vt::compare

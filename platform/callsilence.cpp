// How long a call off the window's thread has gone without an answer of its
// disk, told from the wake-ups of the thread that runs it (/proc).

#include "platform/thread.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vt {

namespace {

// Reads the file `what` of the thread `tid` of this process under
// /proc/self/task into `text` (NUL-terminated): the length read, or -1.
template <std::size_t N> ssize_t ReadOfThread(int tid, const char *what, char (&text)[N]) {
    if (tid <= 0) return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", tid, what);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = 0;
    for (ssize_t r; n < static_cast<ssize_t>(N) - 1 &&
                    (r = ::read(fd, text + n, N - 1 - static_cast<std::size_t>(n))) > 0;)
        n += r;
    ::close(fd);
    text[n] = '\0';
    return n;
}

// Whether the thread `tid` of this process is running or waiting for a
// processor, rather than asleep in a call. Read with no lock held.
bool Runnable(int tid) {
    char line[512];
    const ssize_t n = ReadOfThread(tid, "stat", line);
    if (n <= 0) return false;
    // "tid (name) S ...": the state follows the last parenthesis.
    const char *close = std::strrchr(line, ')');
    return close != nullptr && close + 2 < line + n && close[2] == 'R';
}

// How often the thread `tid` of this process has been switched to so far
// (voluntary and involuntary context switches): it grows each time the
// thread wakes from a wait, a request of its disk answered among them.
// UINT64_MAX when not known.
std::uint64_t Wakeups(int tid) {
    char text[4096];
    if (ReadOfThread(tid, "status", text) < 0) return UINT64_MAX;
    std::uint64_t sum = 0;
    int found = 0;
    for (const char *key : {"\nvoluntary_ctxt_switches:", "\nnonvoluntary_ctxt_switches:"}) {
        const char *at = std::strstr(text, key);
        if (!at) continue;
        sum += std::strtoull(at + std::strlen(key), nullptr, 10);
        ++found;
    }
    return found == 2 ? sum : UINT64_MAX;
}

} // namespace

bool CallSilence::Long() {
    // The thread's wake-ups are read from the system at most this often.
    constexpr std::chrono::milliseconds kLookEvery{50};
    const auto now = std::chrono::steady_clock::now();
    // A call no thread has taken up yet waits for a processor, not a disk:
    // its silence counts once a thread runs it.
    if (thread_.load() <= 0) {
        started_ = false;
        return false;
    }
    const std::uint64_t answers = answers_.load(std::memory_order_relaxed);
    if (!started_ || answers != seen_) {
        started_ = true;
        seen_ = answers;
        since_ = looked_ = now;
        counting_ = false;
        return false;
    }
    // No file call started since: the wake-ups tell whether the call in
    // flight is answered. The first look is where they are counted from, and
    // the silence too, so that a wake-up before it is never missed.
    if (now - looked_ >= kLookEvery) {
        looked_ = now;
        const std::uint64_t wakeups = Wakeups(thread_.load());
        if (!counting_ || wakeups != wakeups_) {
            counting_ = true;
            wakeups_ = wakeups;
            since_ = now;
            return false;
        }
    }
    if (now - since_ < kGiveUpAfter) return false;
    // A thread that computes, or only waits for a processor on a busy
    // machine, is not hung either.
    if (Runnable(thread_.load())) {
        since_ = now;
        return false;
    }
    return true;
}

} // namespace vt

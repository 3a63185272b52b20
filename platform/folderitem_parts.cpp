#include "platform/folderitem_parts.h"

#include "platform/folderitem_copier.h"
#include "platform/folderitem_paths.h"
#include "platform/folderitem_statx.h"
#include "platform/sweeper.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vt::fileimpl {

// ---- Hidden temporaries ---------------------------------------------------------
//
// A copy is built where no one sees it and takes its final name only when it
// is complete and flushed. A plain file is built unnamed where the file
// system can (O_TMPFILE), otherwise, like a folder tree, under a hidden
// temporary name in the destination folder:
//
//     .vt-part-<process id>-<number>-<name>
//
// held locked (flock) by the process building it. A process killed while it
// builds one leaves it behind; the next copy or move into that folder removes
// it through the sweeper (platform/sweeper.h).

constexpr std::string_view kPartPrefix = ".vt-part-";

std::string PartName(std::string_view name) {
    static std::atomic<unsigned> counter{0};
    std::string s(kPartPrefix);
    s += std::to_string(::getpid());
    s += '-';
    s += std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
    s += '-';
    const std::size_t room = kMaxNameBytes - s.size();
    if (name.size() > room) {
        std::size_t cut = room; // not inside a UTF-8 sequence
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name = name.substr(0, cut);
    }
    return s.append(name);
}

// The folders this process has looked through for temporaries: the change
// time each had after this process last changed or swept it. A folder that
// still has it has not been changed by anyone else since (the system gives
// a change after a look a time of its own), so a run copying many items
// into one folder reads its listing once, not once per item.
struct SweptFolder {
    ItemIdentity id;
    std::int64_t ctimeSec = 0;
    std::uint32_t ctimeNsec = 0;
    std::chrono::steady_clock::time_point swept;
};
std::mutex g_sweptMutex;
std::vector<SweptFolder> g_swept;
constexpr auto kSweepAgainAfter = std::chrono::seconds(2);

void NoteFolderState(int dfd, bool sweptNow) {
    struct statx st {};
    if (StatFd(dfd, STATX_TYPE | STATX_INO | STATX_CTIME, st) != 0) return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(g_sweptMutex);
    for (SweptFolder &f : g_swept)
        if (f.id == IdentityOf(st)) {
            f.ctimeSec = st.stx_ctime.tv_sec;
            f.ctimeNsec = st.stx_ctime.tv_nsec;
            if (sweptNow) f.swept = now;
            return;
        }
    if (!sweptNow) return;
    if (g_swept.size() >= 64) g_swept.erase(g_swept.begin());
    g_swept.push_back({IdentityOf(st), st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec, now});
}

// Removes the hidden temporaries of processes that are gone from the folder
// (platform/sweeper.h says when one is), never one of the items `keep`.
void SweepStaleParts(int dfd, const KeptItems &keep) {
    struct statx st {};
    if (StatFd(dfd, STATX_TYPE | STATX_INO | STATX_CTIME, st) != 0) return;
    {
        std::lock_guard lock(g_sweptMutex);
        for (const SweptFolder &f : g_swept)
            if (f.id == IdentityOf(st) && f.ctimeSec == st.stx_ctime.tv_sec &&
                f.ctimeNsec == st.stx_ctime.tv_nsec &&
                std::chrono::steady_clock::now() - f.swept < kSweepAgainAfter)
                return;
    }
    sweeper::Plan plan;
    plan.copies = true;
    plan.asides = true;
    plan.keep = keep;
    (void)sweeper::Sweep(dfd, plan);
    NoteFolderState(dfd, true);
}

} // namespace vt::fileimpl

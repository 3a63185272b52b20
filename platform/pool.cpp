#include "platform/pool.h"

#include "platform/thread.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace vt {

unsigned PoolThreads() {
    // Asked once: the count is read from a file of the system each time.
    static const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    return threads;
}

namespace detail {
// The disk of the job this crew thread runs, for the watcher.
constinit thread_local std::atomic<DiskKey> *t_jobDisk = nullptr;
} // namespace detail

std::size_t SilentPerDisk() { return PoolThreads(); }

namespace {
std::atomic<std::size_t> g_jobsRunning{0};
std::atomic<bool> g_oneThread{false};
std::mutex g_oneThreadMutex; // held by the one thread at work while g_oneThread is set
} // namespace

void SetOneThreadPool(bool on) { g_oneThread.store(on); }

std::size_t PoolJobsRunning() { return g_jobsRunning.load(); }

// ---- Batches ---------------------------------------------------------------------

PoolBatch::PoolBatch(std::size_t jobs)
    : size_(jobs), states_(new std::atomic<unsigned char>[jobs]), wanted_(SIZE_MAX) {
    for (std::size_t k = 0; k < jobs; ++k) states_[k].store(kPending, std::memory_order_relaxed);
}

PoolBatch::~PoolBatch() = default;

PoolTask::~PoolTask() = default;

std::size_t PoolBatch::Wants() const {
    const std::size_t next = next_.load();
    return next >= size_
               ? 0
               : std::min({size_ - next, std::size_t{PoolThreads()}, std::max<std::size_t>(wake_, 1)});
}

void PoolBatch::Work() {
    std::unique_lock<std::mutex> oneThread;
    if (g_oneThread.load()) oneThread = std::unique_lock(g_oneThreadMutex);
    for (;;) {
        // Counted before the stop is looked at: a count of 0 read after a
        // stop means that no job of the batch runs any more.
        g_jobsRunning.fetch_add(1);
        const std::size_t k = next_.fetch_add(1);
        if (k >= size_ || stop.load()) {
            g_jobsRunning.fetch_sub(1);
            return;
        }
        NoteAnswer(); // a job starting: the one before it returned
        if (detail::t_jobDisk) detail::t_jobDisk->store(DiskOfJob(k), std::memory_order_relaxed);
        bool ok = false;
        try {
            ok = Run(k);
        } catch (...) {
            ok = false;
        }
        states_[k].store(ok ? kDone : kFailed);
        g_jobsRunning.fetch_sub(1);
        if (wanted_.load() == k) {
            { const std::lock_guard lock(mutex_); }
            ready_.notify_one();
        }
    }
}

unsigned char PoolBatch::WaitFor(std::size_t k, std::size_t until, std::chrono::microseconds patience) {
    until = std::min(std::max(until, k), size_ - 1);
    // Where the later job is over while job k still runs, the wait is for
    // job k itself: the caller would otherwise be back at once, again and
    // again, until job k ends.
    if (State(until) != kPending) until = k;
    std::unique_lock lock(mutex_);
    wanted_.store(until);
    // Read in the one order of all threads, paired with the thread that ends
    // the job: it looks at wanted_ after setting the state.
    ready_.wait_for(lock, patience, [&] { return states_[until].load() != kPending; });
    wanted_.store(SIZE_MAX);
    return State(k);
}

bool AwaitPoolJob(PoolBatch &batch, std::size_t k, const std::function<bool()> &stopRequested,
                  std::size_t stretchEnd, std::chrono::steady_clock::time_point deadline) {
    if (stretchEnd == 0) stretchEnd = k + 2 * PoolThreads();
    while (batch.State(k) == PoolBatch::kPending) {
        if (stopRequested && stopRequested()) {
            batch.stop = true;
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Never long on the event loop's thread: the wait ends with a
        // stretch of jobs or after a moment, then the slice's yield.
        batch.WaitFor(k, stretchEnd, std::chrono::microseconds(500));
        YieldNow();
    }
    return true;
}

// ---- The crews ----------------------------------------------------------------------

namespace {

// How long a thread beyond PoolThreads() that answers waits for a task
// before it ends.
constexpr std::chrono::seconds kIdleEnd{2};

// How often the watcher looks at the threads while any is busy.
constexpr std::chrono::milliseconds kWatchEvery{100};

// One thread of a crew, as the crew and its watcher see it. Never freed: a
// slot whose thread ended is taken by the next thread started, so a waiter
// that still holds it reads a slot that stands.
struct Slot {
    std::atomic<std::uint64_t> answers{0}; // its disk's answers (NoteAnswer)
    std::atomic<int> tid{0};
    std::atomic<DiskKey> disk{kAnyDisk}; // the disk of the job it runs
    CallSilence silence{answers, tid};   // asked by the watcher only
    // Under the crew's mutex:
    bool live = false;
    PoolTask *task = nullptr; // the task it works on
    std::uint64_t taken = 0;  // how many tasks it took up: a look is for one
    bool silent = false;      // silent in its task, as the watcher last saw
};

// The threads of one kind of work and their queue, under the one rule of
// pool.h. Never freed: the threads wait on it for the process's life.
class Crew {
public:
    // `boundUnnamed`: whether kAnyDisk is a disk of its own under the
    // bound, or (for calls that name no disk, such as those that touch none
    // of the user's) never held back.
    Crew(std::size_t width, std::size_t silentPerDisk, bool boundUnnamed)
        : width_(width), silentPerDisk_(silentPerDisk), boundUnnamed_(boundUnnamed) {}

    // Queues `task`; wakes `wake` free threads for it (all for SIZE_MAX) and
    // starts more under the growth rule. Tells the watcher when it sleeps.
    void Add(std::shared_ptr<PoolTask> task, std::size_t wake) {
        {
            const std::lock_guard lock(mutex);
            queue_.push_back(std::move(task));
            Grow();
        }
        if (wake >= PoolThreads()) {
            wake_.notify_all();
        } else {
            for (std::size_t n = 0; n < std::max<std::size_t>(wake, 1); ++n) wake_.notify_one();
        }
    }

    // Threads started and not ended.
    std::size_t Threads() {
        const std::lock_guard lock(mutex);
        return live_;
    }

    // Starts threads until the crew has `count`: a crew that keeps its
    // base ready from the start, as the batches' does.
    void StartBase(std::size_t count) {
        const std::lock_guard lock(mutex);
        while (live_ < count) StartThread();
    }

    std::size_t Silent() {
        const std::lock_guard lock(mutex);
        return silent_;
    }

    // Whether work on `disk` now waits for one of its silent threads to
    // answer.
    bool AtBound(DiskKey disk) {
        const std::lock_guard lock(mutex);
        return Bounded(disk) && SilentOn(disk) >= silentPerDisk_;
    }

    // Threads at work or queued tasks: the watcher has something to look at.
    bool Busy() {
        const std::lock_guard lock(mutex);
        return busy_ > 0 || !queue_.empty();
    }

    // The watcher's look, with no lock held while it reads /proc: marks
    // the threads silent in their task and grows the crew under the rule.
    void Look(std::vector<std::pair<Slot *, std::uint64_t>> &busy) {
        busy.clear();
        {
            const std::lock_guard lock(mutex);
            for (Slot &s : slots_)
                if (s.task != nullptr) busy.emplace_back(&s, s.taken);
        }
        for (auto &[slot, taken] : busy)
            if (!slot->silence.Long()) taken = 0; // answering: nothing to mark
        const std::lock_guard lock(mutex);
        bool answered = false;
        for (Slot &s : slots_) {
            const auto at =
                std::find_if(busy.begin(), busy.end(), [&](const auto &b) { return b.first == &s; });
            const bool silent = at != busy.end() && at->second == s.taken && s.task != nullptr;
            if (silent == s.silent) continue;
            s.silent = silent;
            if (silent) {
                ++silent_;
            } else {
                --silent_;
                answered = true;
            }
        }
        Grow();
        // A disk that answers again may let work held back for it go.
        if (answered && idle_ > 0) wake_.notify_all();
    }

    // Held across a fork, so that the queue is whole in both processes.
    std::mutex mutex;

private:
    // Threads that answer: not silent; under the mutex.
    std::size_t Answering() const { return live_ - silent_; }

    std::size_t SilentOn(DiskKey disk) const {
        std::size_t n = 0;
        for (const Slot &s : slots_)
            if (s.silent && s.disk.load(std::memory_order_relaxed) == disk) ++n;
        return n;
    }

    bool Bounded(DiskKey disk) const { return boundUnnamed_ || disk != kAnyDisk; }

    // Whether a free thread may take `task` up: one with jobs left and no
    // silent job, whose next job's disk holds fewer than its bound of silent
    // threads; under the mutex.
    bool Takeable(const PoolTask &task) const {
        if (task.Exhausted()) return false;
        for (const Slot &s : slots_)
            if (s.silent && s.task == &task) return false;
        const DiskKey disk = task.NextDisk();
        return !Bounded(disk) || SilentOn(disk) < silentPerDisk_;
    }

    std::shared_ptr<PoolTask> FirstTakeable() {
        for (auto it = queue_.begin(); it != queue_.end();) {
            if ((*it)->Exhausted()) {
                it = queue_.erase(it); // taken whole or stopped: nothing to start on it
                continue;
            }
            if (Takeable(**it)) return *it;
            ++it;
        }
        return nullptr;
    }

    // The growth rule: while tasks wait that free threads do not cover and
    // every thread is busy or silent, one more starts, up to the width of
    // threads that answer; under the mutex.
    void Grow() {
        std::size_t wanted = 0;
        for (const auto &t : queue_)
            if (Takeable(*t)) wanted += std::max<std::size_t>(t->Wants(), 1);
        std::size_t freeSoon = idle_;
        for (const Slot &s : slots_)
            if (s.task != nullptr && !s.silent && s.task->Finishing()) ++freeSoon;
        while (freeSoon < wanted && Answering() < width_) {
            StartThread();
            ++freeSoon;
        }
    }

    void StartThread() {
        Slot *slot = nullptr;
        for (Slot &s : slots_)
            if (!s.live && s.tid.load() == 0) {
                slot = &s;
                break;
            }
        if (!slot) slot = &slots_.emplace_back();
        slot->live = true;
        ++live_;
        ++idle_;
        std::thread([this, slot] { Serve(slot); }).detach();
    }

    void Serve(Slot *slot) {
        slot->tid.store(static_cast<int>(::gettid()));
        // Every file call of this thread tells the watcher its disk answered.
        detail::t_answers = &slot->answers;
        detail::t_jobDisk = &slot->disk;
        std::unique_lock lock(mutex);
        for (;;) {
            std::shared_ptr<PoolTask> task;
            const auto found = [&] { return (task = FirstTakeable()) != nullptr; };
            bool woken = true;
            if (Answering() > PoolThreads()) {
                woken = wake_.wait_for(lock, kIdleEnd, found);
            } else {
                wake_.wait(lock, found);
            }
            if (!woken) {
                if (Answering() <= PoolThreads()) continue;
                // A thread beyond the base, idle: it ends.
                --idle_;
                --live_;
                slot->live = false;
                detail::t_answers = nullptr;
                detail::t_jobDisk = nullptr;
                slot->tid.store(0);
                return;
            }
            --idle_;
            ++busy_;
            slot->task = task.get();
            ++slot->taken;
            slot->disk.store(task->NextDisk(), std::memory_order_relaxed);
            lock.unlock();
            task->Work();
            lock.lock();
            --busy_;
            ++idle_;
            slot->task = nullptr;
            const bool wasSilent = slot->silent;
            if (wasSilent) {
                slot->silent = false;
                --silent_;
            }
            // Nothing left to take from this task.
            if (task->Exhausted()) {
                const auto at = std::find(queue_.begin(), queue_.end(), task);
                if (at != queue_.end()) queue_.erase(at);
            }
            task.reset();
            // Its disk answered: work held back for that disk may go now.
            if (wasSilent && !queue_.empty()) wake_.notify_all();
        }
    }

    const std::size_t width_;
    const std::size_t silentPerDisk_;
    const bool boundUnnamed_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<PoolTask>> queue_;
    std::list<Slot> slots_;  // every thread's, in a list so that each stays where it is
    std::size_t live_ = 0;   // threads started and not ended
    std::size_t idle_ = 0;   // threads waiting for a task (or starting)
    std::size_t busy_ = 0;   // threads in a task
    std::size_t silent_ = 0; // slots marked silent
};

// The crews of one process and their one watcher.
struct Crews {
    // Batches: one answering thread per core, as many as the work can use.
    Crew batches{PoolThreads(), SilentPerDisk(), true};
    // Calls: one at a time from each worker, but calls given up or handed
    // ahead run beside it. A call names the disk it is made on, under the
    // same bound; one that names none is never held back.
    Crew calls{std::size_t{4} * PoolThreads(), SilentPerDisk(), false};
    std::mutex watchMutex;
    std::condition_variable watch;
    bool watcherAwake = false; // under watchMutex
    Crews *older = nullptr;    // a parent process's, kept reachable in a forked child

    Crews() {
        // The batches' threads are ready at once: the first batch finds
        // them waiting rather than starting them while its caller waits.
        batches.StartBase(PoolThreads());
        std::thread([this] { Watch(); }).detach();
    }

    void Wake() {
        {
            const std::lock_guard lock(watchMutex);
            if (watcherAwake) return;
            watcherAwake = true;
        }
        watch.notify_one();
    }

    // Every kWatchEvery while either crew is busy; asleep otherwise.
    void Watch() {
        std::vector<std::pair<Slot *, std::uint64_t>> busy;
        for (;;) {
            {
                std::unique_lock lock(watchMutex);
                if (!watcherAwake) watch.wait(lock, [this] { return watcherAwake; });
                watch.wait_for(lock, kWatchEvery);
            }
            batches.Look(busy);
            calls.Look(busy);
            // Asleep only once neither crew has work: a task added meanwhile
            // finds the watcher awake or wakes it.
            const std::lock_guard lock(watchMutex);
            if (!batches.Busy() && !calls.Busy()) watcherAwake = false;
        }
    }
};

std::mutex g_crewsMutex; // guards g_crews
Crews *g_crews = nullptr;

// fork() copies only the thread that calls it. The locks are taken around
// the fork, so no lock is left held by a thread the child does not have; the
// child then sets its parent's crews aside (their threads and wake-ups are
// not here) and starts its own with its first task.
void BeforeFork() {
    g_crewsMutex.lock();
    if (g_crews) {
        g_crews->watchMutex.lock();
        g_crews->batches.mutex.lock();
        g_crews->calls.mutex.lock();
    }
}

void AfterForkInParent() {
    if (g_crews) {
        g_crews->calls.mutex.unlock();
        g_crews->batches.mutex.unlock();
        g_crews->watchMutex.unlock();
    }
    g_crewsMutex.unlock();
}

Crews *g_parents = nullptr; // crews left by fork(), whose threads are not in this process

void AfterForkInChild() {
    if (g_crews) {
        g_crews->calls.mutex.unlock();
        g_crews->batches.mutex.unlock();
        g_crews->watchMutex.unlock();
        g_crews->older = g_parents;
        g_parents = g_crews;
        g_crews = nullptr;
    }
    g_crewsMutex.unlock();
}

Crews &TheCrews() {
    static const int registered = ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
    (void)registered;
    const std::lock_guard lock(g_crewsMutex);
    if (!g_crews) g_crews = new Crews;
    return *g_crews;
}

Crews *CrewsIfAny() {
    const std::lock_guard lock(g_crewsMutex);
    return g_crews;
}

} // namespace

void AddToPool(std::shared_ptr<PoolBatch> batch, std::size_t wake) {
    batch->wake_ = wake;
    Crews &crews = TheCrews();
    crews.batches.Add(std::move(batch), wake);
    crews.Wake();
}

void detail::HandToCallHelpers(std::shared_ptr<PoolTask> call) {
    Crews &crews = TheCrews();
    crews.calls.Add(std::move(call), 1);
    crews.Wake();
}

std::size_t PoolThreadsStarted() {
    Crews *crews = CrewsIfAny();
    return crews ? crews->batches.Threads() : 0;
}

std::size_t PoolThreadsSilent() {
    Crews *crews = CrewsIfAny();
    return crews ? crews->batches.Silent() : 0;
}

std::size_t detail::CallHelpers() {
    Crews *crews = CrewsIfAny();
    return crews ? crews->calls.Threads() : 0;
}

std::size_t detail::CallHelpersSilent() {
    Crews *crews = CrewsIfAny();
    return crews ? crews->calls.Silent() : 0;
}

bool detail::CallDiskAtBound(DiskKey disk) {
    Crews *crews = CrewsIfAny();
    return crews && crews->calls.AtBound(disk);
}

// ---- Disks ------------------------------------------------------------------------------

namespace {

// The system's mount table, read again when the system says it changed.
// A path names its mount only as it is spelled: one that passes through a
// link (a home folder's link to a network mount) spells the link's disk.
// So the folders a walk entered are remembered with the disk they were
// found on, where that is another mount than the spelling says, and the
// items in them are that disk's.
struct MountTable {
    std::mutex mutex;
    int fd = -1;
    std::vector<std::pair<std::string, DiskKey>> mounts; // longest mount point first
    std::unordered_map<std::string, DiskKey> foldersElsewhere;
    // Folders seen elsewhere kept at most; the next one starts afresh.
    static constexpr std::size_t kMostFoldersElsewhere = 4096;

    // A mount point as the table writes it: space, tab, newline and
    // backslash as octal escapes.
    static std::string Unescape(std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 3 < text.size()) {
                out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                                         (text[i + 3] - '0'));
                i += 3;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    void Read() {
        std::string text;
        char buf[8192];
        ::lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        mounts.clear();
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            // "id parent major:minor root mountpoint ..."
            const std::string_view line(text.data() + at, end - at);
            at = end + 1;
            std::size_t f[5];
            std::size_t n = 0;
            for (std::size_t i = 0; i < line.size() && n < 5; ++i)
                if (i == 0 || line[i - 1] == ' ') f[n++] = i;
            if (n < 5) continue;
            unsigned major = 0, minor = 0;
            if (std::sscanf(line.data() + f[2], "%u:%u", &major, &minor) != 2) continue;
            const std::size_t pointEnd = line.find(' ', f[4]);
            const std::string point = Unescape(line.substr(f[4], pointEnd - f[4]));
            mounts.emplace_back(point, (DiskKey{1} << 63) | ::makedev(major, minor));
        }
        // The last mount over a point hides those before it: the stable
        // sort keeps the table's order, and the search takes the last.
        std::stable_sort(mounts.begin(), mounts.end(),
                         [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
        // A folder found on a disk that is gone is spelled as it reads again
        // (other mounts come and go all the time).
        std::erase_if(foldersElsewhere, [this](const auto &f) { return !Known(f.second); });
    }

    // Reads the table first, or again when it changed; false without one.
    bool Current() {
        if (fd < 0) {
            fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            if (fd < 0) return false;
            Read();
        } else {
            pollfd p{fd, POLLPRI, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR))) Read();
        }
        return true;
    }

    // Whether a mount point lies directly in `folder` ("/a/b/"): its
    // children may lie on other disks than itself.
    bool MountPointIn(std::string_view folder) {
        const std::lock_guard lock(mutex);
        if (!Current()) return false;
        for (const auto &m : mounts) {
            const std::string_view point = m.first;
            if (point.size() > folder.size() && point.substr(0, folder.size()) == folder &&
                point.find('/', folder.size()) == std::string_view::npos)
                return true;
        }
        return false;
    }

    DiskKey Of(std::string_view path) {
        const std::lock_guard lock(mutex);
        if (!Current()) return kAnyDisk;
        const std::pair<std::string, DiskKey> *spelled = Spelled(path);
        if (foldersElsewhere.empty()) return spelled ? spelled->second : kAnyDisk;
        const std::string key(path);
        if (const auto it = foldersElsewhere.find(key); it != foldersElsewhere.end()) return it->second;
        // A mount point is its own disk, whatever the folder it lies in.
        if (spelled && spelled->first.size() == path.size()) return spelled->second;
        const std::size_t slash = path.rfind('/');
        if (slash != std::string_view::npos && slash > 0) {
            const auto it = foldersElsewhere.find(key.substr(0, slash));
            if (it != foldersElsewhere.end()) return it->second;
        }
        return spelled ? spelled->second : kAnyDisk;
    }

    void Found(std::string_view folder, dev_t device) {
        const std::lock_guard lock(mutex);
        if (!Current()) return;
        const DiskKey disk = (DiskKey{1} << 63) | device;
        const std::pair<std::string, DiskKey> *spelled = Spelled(folder);
        if (spelled && spelled->second == disk) {
            foldersElsewhere.erase(std::string(folder));
            return;
        }
        // Only a disk of the table: a device no mount names (a subvolume
        // inside one) stays with the mount it lies in.
        if (!Known(disk)) return;
        if (foldersElsewhere.size() >= kMostFoldersElsewhere) foldersElsewhere.clear();
        foldersElsewhere[std::string(folder)] = disk;
    }

    bool Known(DiskKey disk) const {
        return std::any_of(mounts.begin(), mounts.end(), [disk](const auto &m) { return m.second == disk; });
    }

    // The mount the path's spelling lies on, if any.
    const std::pair<std::string, DiskKey> *Spelled(std::string_view path) const {
        const std::pair<std::string, DiskKey> *found = nullptr;
        for (const auto &m : mounts) {
            if (found && m.first.size() < found->first.size()) break;
            const std::string &point = m.first;
            if (path.size() < point.size() || path.compare(0, point.size(), point) != 0) continue;
            if (point.size() > 1 && path.size() > point.size() && path[point.size()] != '/') continue;
            found = &m;
        }
        return found;
    }
};

MountTable &TheMountTable() {
    static MountTable table;
    return table;
}

} // namespace

DiskKey DiskOf(std::string_view absolutePath) { return TheMountTable().Of(absolutePath); }

void FolderFoundOn(std::string_view absolutePath, dev_t device) {
    TheMountTable().Found(absolutePath, device);
}

DiskKey FolderDisks::Of(std::string_view absolutePath) {
    const std::string_view folder = absolutePath.substr(0, absolutePath.rfind('/') + 1);
    if (folder.empty() || folder != folder_) {
        folder_.assign(folder);
        // A mount point in the folder is a disk of its own: its siblings
        // cannot be answered by what one of them lies on.
        mountPointIn_ = !folder.empty() && TheMountTable().MountPointIn(folder);
        disk_ = DiskOf(absolutePath);
    } else if (mountPointIn_) {
        return DiskOf(absolutePath);
    }
    return disk_;
}

} // namespace vt

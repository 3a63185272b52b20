// Kills a job for real: the job runs in a forked child of the test, which is
// ended with SIGKILL at a chosen moment, and the test then reads the disk the
// job left. One harness for every kill test.
//
//   KillHarness kill;
//   const auto count = kill.Run(job);                     // to its end: counts its calls
//   for (int n = 1; n <= count.calls; ++n)
//       kill.Run(job, KillHarness::AtCall(n));            // dies at call n of the file layer
//   kill.Run(job, KillHarness::After(1500us));            // ... after a delay from its start
//   kill.Run(job, KillHarness::AtStep(3));                // ... at its third KillHarness::Step()
//   kill.Run(job, KillHarness::AtCallOnce([&] { ... }));   // ... at the first call of the file
//                                                          //     layer once the disk shows something
//
// A point the test must hit (a kill inside a copy, say) is chosen in the
// child: a delay, or a condition the test itself would poll, can miss on a
// busy machine, where the job may run from start to end between two looks.
//
// The job is a function returning whether it succeeded; it runs in the child
// on a copy of the test's memory, so a fixture made once in the test (bytes,
// listings, a comparison's result) is used by every round without being made
// or read again. Nothing the child does reaches the test but the disk and the
// outcome: the child never reports to gtest (an EXPECT there is lost), it
// says what it found by its return value.
//
// Jobs that run on a worker (a vt::Thread) are driven in the child by
// DriveJobs(), which turns the scheduler's pump without the Qt event loop:
// the child shares the event loop's wake-up descriptors with the test.
#pragma once

#include "platform/fsfault.h"
#include "platform/thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <thread>

namespace vt::testing {

class KillHarness {
public:
    // When the child is killed.
    struct Point {
        enum class Kind { End, Call, Step, Delay, CallWhen };
        Kind kind = Kind::End;
        int n = 0; // Call, Step: the n-th, from 1
        std::chrono::microseconds delay{0};
        std::function<bool()> when; // CallWhen: asked in the child, at each call
    };
    // Not killed: the job runs to its end, its calls of the file layer counted.
    static Point ToEnd() { return {}; }
    // At the n-th call of the file layer (fsfault's call hook), before it is made.
    static Point AtCall(int n) { return {Point::Kind::Call, n, {}, {}}; }
    // At the n-th Step() the job takes (a yield, a progress event).
    static Point AtStep(int n) { return {Point::Kind::Step, n, {}, {}}; }
    // `delay` after the job started in the child.
    static Point After(std::chrono::microseconds delay) { return {Point::Kind::Delay, 0, delay, {}}; }
    // At the first call of the file layer, before it is made, at which
    // `condition` holds (asked in the child, so no moment is missed).
    static Point AtCallOnce(std::function<bool()> condition) {
        return {Point::Kind::CallWhen, 0, {}, std::move(condition)};
    }

    struct Outcome {
        pid_t pid = -1;        // the child's: names of its temporaries carry it
        bool killed = false;   // ended by SIGKILL (by the harness or at its point)
        bool finished = false; // ran to its end and the job returned true
        int calls = 0;         // calls of the file layer seen (ToEnd, AtCall)
        int steps = 0;         // Step()s taken
        bool hung = false;     // had not ended after minutes: killed then
    };

    KillHarness() {
        void *m = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m != MAP_FAILED) shared_ = new (m) Shared;
    }
    ~KillHarness() {
        if (shared_) ::munmap(shared_, sizeof(Shared));
    }
    KillHarness(const KillHarness &) = delete;
    KillHarness &operator=(const KillHarness &) = delete;

    bool ok() const { return shared_ != nullptr; }

    // Runs `job` in a child killed at `at`; returns once the child is gone.
    Outcome Run(const std::function<bool()> &job, const Point &at = ToEnd()) {
        Outcome out;
        if (!shared_) return out;
        shared_->calls = 0;
        shared_->steps = 0;
        shared_->killAtCall = at.kind == Point::Kind::Call ? at.n : 0;
        shared_->killAtStep = at.kind == Point::Kind::Step ? at.n : 0;
        int started[2];
        if (::pipe2(started, O_CLOEXEC) != 0) return out;
        std::fflush(nullptr); // nothing buffered is written twice
        WaitForQuietThreads();
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(started[0]);
            ::close(started[1]);
            return out;
        }
        if (pid == 0) {
            ::close(started[0]);
            current() = shared_;
            if (at.kind == Point::Kind::CallWhen) callWhen() = &at.when;
            if (at.kind == Point::Kind::End || at.kind == Point::Kind::Call ||
                at.kind == Point::Kind::CallWhen)
                fsfault::SetCallHook(&OnCall);
            (void)!::write(started[1], "S", 1);
            bool ok = false;
            try {
                ok = job();
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(ok ? 0 : 1);
        }
        ::close(started[1]);
        out.pid = pid;
        char go = 0;
        pollfd p{started[0], POLLIN, 0};
        const bool began = ::poll(&p, 1, 60000) == 1 && ::read(started[0], &go, 1) == 1;
        ::close(started[0]);
        int status = 0;
        if (began && at.kind == Point::Kind::Delay) {
            if (at.delay.count() > 0) std::this_thread::sleep_for(at.delay);
            ::kill(pid, SIGKILL);
        } else if (!began) {
            ::kill(pid, SIGKILL);
        }
        // A child that never ends (a job hung for good) fails its test
        // instead of holding up the suite.
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (::waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > ceiling) {
                out.hung = true;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        out.finished = began && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        out.calls = shared_->calls.load();
        out.steps = shared_->steps.load();
        return out;
    }

    // In the child: one step of the job. Dies here at the step chosen.
    static void Step() {
        Shared *s = current();
        if (!s) return;
        const int n = s->steps.fetch_add(1) + 1;
        if (s->killAtStep > 0 && n >= s->killAtStep) ::raise(SIGKILL);
    }

    // In the child: runs the queued worker jobs to their end by turning the
    // scheduler's pump; false when they have not ended within `ceiling`.
    static bool DriveJobs(std::chrono::seconds ceiling = std::chrono::seconds(120)) {
        const auto until = std::chrono::steady_clock::now() + ceiling;
        while (Scheduler::step()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }

private:
    // Waits (two seconds at most) until every other thread of the test sleeps.
    // The child has only the thread that forked: a lock another thread held
    // at that moment stays held in the child for good. glibc's allocator
    // takes its locks around fork(), the sanitizers' allocator does not, so
    // a helper thread freeing a call's leftovers just then would leave the
    // child stuck at its next allocation.
    static void WaitForQuietThreads() {
        const std::string self = std::to_string(::gettid());
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (int quiet = 0; quiet < 2 && std::chrono::steady_clock::now() < ceiling;) {
            bool asleep = true;
            if (DIR *tasks = ::opendir("/proc/self/task")) {
                while (const dirent *e = ::readdir(tasks)) {
                    if (e->d_name[0] == '.' || self == e->d_name) continue;
                    std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
                    std::string line;
                    std::getline(stat, line);
                    const std::size_t close = line.rfind(')');
                    const char state =
                        close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 'S';
                    if (state != 'S' && state != 'T' && state != 't' && state != 'Z' && state != 'X')
                        asleep = false;
                }
                ::closedir(tasks);
            }
            quiet = asleep ? quiet + 1 : 0;
            if (quiet < 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    struct Shared {
        std::atomic<int> calls{0};
        std::atomic<int> steps{0};
        int killAtCall = 0;
        int killAtStep = 0;
    };
    static Shared *&current() {
        static Shared *s = nullptr;
        return s;
    }
    static const std::function<bool()> *&callWhen() {
        static const std::function<bool()> *w = nullptr;
        return w;
    }
    static void OnCall(fsfault::Op, std::string_view) {
        Shared *s = current();
        const int n = s->calls.fetch_add(1) + 1;
        if (s->killAtCall > 0 && n >= s->killAtCall) ::raise(SIGKILL);
        if (const std::function<bool()> *w = callWhen(); w && (*w)()) ::raise(SIGKILL);
    }

    Shared *shared_ = nullptr;
};

} // namespace vt::testing

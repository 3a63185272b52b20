#pragma once
// Fault injection for the file layer.
//
// Tests make one kind of file-system call fail with a chosen errno, so that
// failure paths (permission refused, disk full, an I/O error half-way through
// a copy) can be exercised even when the tests run as root, where chmod
// cannot take rights away. When nothing is armed every check is one relaxed
// atomic load.
#include <atomic>
#include <string>
#include <string_view>

namespace vt::fsfault {

// The calls of the file layer that can be made to fail.
enum class Op {
    Open,      // opening a file or folder (streams, listings, copies)
    Read,      // reading file contents
    Write,     // writing through a byte stream
    CopyWrite, // writing one chunk of a copy
    Rename,    // renaming or moving within a file system
    Unlink,    // removing a file or link
    Rmdir,     // removing a folder
    Mkdir,     // creating a folder (copies)
    Create,    // creating a file exclusively (copies, new streams)
    Access,    // the writability test
    SetFlags,  // changing the immutable attribute
    Stat,      // reading an item's attributes
    Sync,      // flushing a copied file to disk
    Exchange,  // swapping two names in one step (also counts as a Rename);
               // EINVAL stands for a file system that cannot
    CopyRange, // copying between two files inside the kernel (copy_file_range)
    // Publishing a copy under its final name.
    NoReplace,      // a rename that must not replace (a rename or move, which
                    // also counts as a Rename, or a copy taking its final
                    // name); EINVAL stands for a file system that cannot
    Unnamed,        // creating an unnamed file to be linked in later (O_TMPFILE);
                    // EOPNOTSUPP stands for a file system that cannot
    CopyRangeEnd,   // copy_file_range returns 0 (an early end) instead of
                    // copying; the errno given is not used
    SetXattr,       // setting an extended attribute (an ACL, a capability) on a
                    // copy; the name is the attribute's (EOPNOTSUPP stands for a
                    // file system that cannot keep it)
    Clone,          // making a copy share its original's blocks (FICLONE);
                    // EOPNOTSUPP stands for a file system that cannot
    Truncate,       // setting a file's length (a sparse copy's end, a join
                    // cutting back its own bytes, its undo record)
    Record,         // writing a record of the program's own beside a user's
                    // file (the join's undo record)
    CopyRangeShort, // copy_file_range copies a third of what it is asked
                    // for (a short copy, as a kernel may); the errno given
                    // is not used
    GetFlags,       // reading an item's attribute flags (whether it is
                    // immutable)
    ReadLink,       // reading where a symbolic link leads, or resolving the
                    // links of a path
    kCount
};

// From now on, after `skip` calls of `op` have gone through, the next `times`
// calls fail with `err` (times < 0: every later call). When `nameContains`
// is not empty only calls whose path or name contains it count.
void Inject(Op op, int err, int skip = 0, int times = -1, std::string nameContains = {});
// Disarms one operation, or all of them.
void Clear(Op op);
void ClearAll();
// How many injected failures `op` has produced since it was armed.
int Fired(Op op);

// Arms a fault for the lifetime of the object.
class Scoped {
public:
    Scoped(Op op, int err, int skip = 0, int times = -1, std::string nameContains = {}) : op_(op) {
        Inject(op, err, skip, times, std::move(nameContains));
    }
    ~Scoped() { Clear(op_); }
    Scoped(const Scoped &) = delete;
    Scoped &operator=(const Scoped &) = delete;

private:
    Op op_;
};

// Calls `hook` before every call of the file layer that the seam sees, with
// the call's kind and name, until it is set to nullptr; the hook may end the
// process there (a test killing a job at a precise step). It counts as armed.
using CallHook = void (*)(Op op, std::string_view name);
void SetCallHook(CallHook hook);

// The name of a call kind, as messages give it ("Open", "Rename", ...).
const char *OpName(Op op);

// The rule that no file call runs on the window's thread (a worker fiber,
// or the main stack while the event loop runs), checked in the builds made
// with VT_CHECK_WINDOW_THREAD (the test builds): from Watch(Breach::Abort)
// on, such a call ends the process with a message naming the call and its
// path; Breach::Log writes the message and where the call came from and
// lets the call go on (for listing every place at once); Breach::Allow
// stops watching. The tests' main sets it from the environment variable
// VT_CHECK_WINDOW_THREAD ("abort", "log", "0"). Elsewhere it does nothing.
enum class Breach { Allow, Log, Abort };
void Watch(Breach breach);

namespace detail {
extern std::atomic<bool> g_armed;
extern std::atomic<int> g_watch;
int Hit(Op op, std::string_view name);
void CheckThread(Op op, std::string_view name);
} // namespace detail

// Called by the seam first: the window-thread rule (a relaxed load unless a
// test build watches it; nothing at all in other builds).
inline void CheckCaller([[maybe_unused]] Op op, [[maybe_unused]] std::string_view name) {
#ifdef VT_CHECK_WINDOW_THREAD
    if (detail::g_watch.load(std::memory_order_relaxed) != 0) [[unlikely]]
        detail::CheckThread(op, name);
#endif
}

// 0 when the call may proceed, otherwise the errno it must fail with. Never a
// reason to take another path: a fast path puts each of its calls through
// Check (a combined call under the Op and name of the calls it stands for),
// so tests meet the path users take.
inline int Check(Op op, std::string_view name = {}) {
    if (!detail::g_armed.load(std::memory_order_relaxed)) [[likely]]
        return 0;
    return detail::Hit(op, name);
}

} // namespace vt::fsfault

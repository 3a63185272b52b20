#pragma once
// The one loop that copies bytes between two open files, for the copier (a
// copy or the copy half of a move) and the join (a new output or an append).
// Every call goes through the fault seam (platform/fssys.h).
#include "platform/fsfault.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vt::staged {

// Errors of a copy that only its output can cause (a full disk, a quota, a
// file too big, a read-only or refusing destination).
bool OutputErrno(int e);

// Copies bytes between two open files: a clone where the file system shares
// blocks (a whole new file), else the kernel's copy (copy_file_range), else
// reading and writing, one step at a time. A failure tells its side: a
// kernel step that fails other than by refusing these files, or copies
// nothing, is read and written instead, which tells which file failed (and
// an input that ended early).
class ByteCopier {
public:
    enum class Side { None, Input, Output };
    struct Result {
        std::uint64_t copied = 0; // bytes that reached the output, also before a failure
        Side failed = Side::None;
        int err = 0;
        bool cancelled = false; // `stopped` said so between two steps
        bool ok() const { return failed == Side::None && !cancelled; }
    };

    // `writeOp`: how the fault seam sees each write of the copy, and a kernel
    // step too when `kernelStepIsWrite`. `block`: the most bytes one read or
    // write moves.
    ByteCopier(fsfault::Op writeOp, bool kernelStepIsWrite, std::size_t block)
        : writeOp_(writeOp), kernelStepIsWrite_(kernelStepIsWrite), block_(block) {}

    // A new pair of files: the kernel's copy is tried again unless it was
    // refused for good (no such call, or not between these file systems).
    // An output open with O_APPEND passes false: the kernel's copy does not
    // write at the end that way.
    void StartFiles(bool kernel) { kernel_ = kernel && kernelHere_; }

    // When set, asked before every write of Step: false ends the step there
    // (`cancelled`), nothing more written (a copy given up while its disk did
    // not answer).
    void SetMayWrite(std::function<bool()> mayWrite) { mayWrite_ = std::move(mayWrite); }

    // Copies up to `want` bytes of `in` from `inAt` into `out` at `outAt`
    // (with O_APPEND the system writes at its end). Fewer only at the end of
    // the input (0: at its end; a kernel step that copies nothing at
    // `inputEnd`, its expected length, is that end) or after a short kernel
    // step.
    Result Step(int in, std::uint64_t inAt, int out, std::uint64_t outAt, std::uint64_t want,
                std::uint64_t inputEnd);

    // Copies the whole of `in` (expected to hold `size` bytes) into the new,
    // empty file `out`, at the same places, in steps of `block`, asking
    // `stopped` before each. A sparse file (`sparse`: fewer blocks than its
    // length needs) keeps its holes: only its data is copied, and the copy
    // is given the input's length as it is at the end. `copied` of the
    // result is the length the copy reached.
    Result CopyFile(int in, int out, std::uint64_t size, bool sparse, const std::function<bool()> &stopped);

private:
    Result Range(int in, int out, std::uint64_t from, std::uint64_t to, std::uint64_t size,
                 const std::function<bool()> &stopped);

    fsfault::Op writeOp_;
    bool kernelStepIsWrite_;
    std::size_t block_;
    bool kernel_ = true;     // tried for the files under way
    bool kernelHere_ = true; // not refused for good
    std::vector<char> buf_;
    std::function<bool()> mayWrite_;
};

} // namespace vt::staged

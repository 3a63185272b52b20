/*
 * Copies bytes between two open files. CopyFile first tries a clone that shares blocks. Otherwise
 * it walks the input through Range, which repeats Step over pieces of at most block_ bytes. Step
 * tries the kernel's copy while kernel_ holds, and falls back to pread and pwrite through the
 * reused buf_. A sparse input is copied one data run at a time, and the output is then given the
 * input's current length.
 */
#include "platform/folderitem_bytecopy.h"

#include "platform/folderitem_staged.h"
#include "platform/fssys.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::staged {

// These errors are charged to the output even when the kernel's copy reports them, so they fail
// the step instead of falling back to reading and writing.
bool OutputErrno(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG || e == EROFS || e == EPERM; }

ByteCopier::Result ByteCopier::Step(int in, std::uint64_t inAt, int out, std::uint64_t outAt,
                                    std::uint64_t want, std::uint64_t inputEnd) {
    Result res;
    // Asked before the kernel call and before each write. A refusal marks the result cancelled,
    // while copied still counts the bytes already written.
    auto mayNotWrite = [&] {
        if (!mayWrite_ || mayWrite_()) return false;
        res.cancelled = true;
        return true;
    };
    if (kernel_) {
        if (mayNotWrite()) return res;
        // An injected fault ends the step as an output failure before any byte moves.
        if (kernelStepIsWrite_ && fsys::Injected(writeOp_, {})) {
            res.failed = Side::Output;
            res.err = errno;
            return res;
        }
        loff_t a = static_cast<loff_t>(inAt), b = static_cast<loff_t>(outAt);
        const ssize_t n = fsys::CopyFileRange(in, &a, out, &b, static_cast<std::size_t>(want));
        if (n > 0) {
            res.copied = static_cast<std::uint64_t>(n);
            return res;
        }
        // Zero bytes at or past the expected length is the end. Zero bytes earlier falls through
        // to reading, which tells a truly short input (pread gives 0) from a kernel copy that
        // moved nothing.
        if (n == 0 && inAt >= inputEnd) return res; // the end
        if (n < 0) {
            const int e = errno;
            if (OutputErrno(e)) {
                res.failed = Side::Output;
                res.err = e;
                return res;
            }
            // A refusal stops kernel copies for these files only. EXDEV or ENOSYS also clears
            // kernelHere_, so StartFiles never turns the kernel copy on again.
            if (CannotThisWay(Way::KernelCopy, e)) kernel_ = false;
            if (e == EXDEV || e == ENOSYS) kernelHere_ = false;
        }
        // Any other failure, or an early end: this step is read and written.
    }
    if (buf_.empty()) buf_.resize(block_);
    while (res.copied < want) {
        const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(block_, want - res.copied));
        const ssize_t r = fsys::PRead(in, buf_.data(), block, static_cast<off_t>(inAt + res.copied));
        if (r < 0) {
            res.failed = Side::Input;
            res.err = errno;
            return res;
        }
        if (r == 0) break;
        // Writes can be partial; w counts the bytes of this block already written.
        for (std::size_t w = 0; w < static_cast<std::size_t>(r);) {
            if (mayNotWrite()) {
                res.copied += w;
                return res;
            }
            const ssize_t k = fsys::PWrite(out, buf_.data() + w, static_cast<std::size_t>(r) - w,
                                           static_cast<off_t>(outAt + res.copied + w), writeOp_);
            if (k <= 0) {
                res.failed = Side::Output;
                // A write that moves nothing would loop forever, so it fails as EIO.
                res.err = k < 0 ? errno : EIO;
                res.copied += w;
                return res;
            }
            w += static_cast<std::size_t>(k);
        }
        res.copied += static_cast<std::uint64_t>(r);
    }
    return res;
}

ByteCopier::Result ByteCopier::Range(int in, int out, std::uint64_t from, std::uint64_t to,
                                     std::uint64_t size, const std::function<bool()> &stopped) {
    Result res;
    std::uint64_t off = from;
    while (off < to) {
        if (stopped && stopped()) {
            res.cancelled = true;
            break;
        }
        // Input and output use the same offset. For example, with a 1 MiB block and to - from of
        // 2.5 MiB, the steps want 1, 1 and 0.5 MiB.
        const Result step = Step(in, off, out, off, std::min<std::uint64_t>(block_, to - off), size);
        off += step.copied;
        if (!step.ok()) {
            res.failed = step.failed;
            res.err = step.err;
            break;
        }
        if (step.copied == 0) break; // the end of the input
    }
    // copied is the offset reached, not the byte count since from.
    res.copied = off;
    return res;
}

ByteCopier::Result ByteCopier::CopyFile(int in, int out, std::uint64_t size, bool sparse,
                                        const std::function<bool()> &stopped) {
    Result res;
    // An empty input skips the clone. After a clone, the copied length is read back from the
    // output.
    if (size > 0 && fsys::Clone(out, in) == 0) {
        struct stat cst {};
        if (::fstat(out, &cst) != 0) { // (as the copier always looked)
            res.failed = Side::Output;
            res.err = errno;
            return res;
        }
        res.copied = static_cast<std::uint64_t>(cst.st_size);
        return res;
    }
    constexpr std::uint64_t kToEnd = ~std::uint64_t{0};
    if (!sparse) return Range(in, out, 0, kToEnd, size, stopped);
    std::uint64_t at = 0, reached = 0;
    for (;;) {
        std::uint64_t from = at, to = kToEnd;
        const off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
        // ENXIO means there is no data at or after `at`.
        if (data < 0 && errno == ENXIO) break; // nothing but a hole from here on
        if (data >= 0) {
            from = static_cast<std::uint64_t>(data);
            const off_t hole = ::lseek(in, data, SEEK_HOLE);
            // If SEEK_HOLE fails, to stays kToEnd and the rest is copied as data.
            if (hole > data) to = static_cast<std::uint64_t>(hole);
        } // else no holes are told here: the rest is data
        const Result part = Range(in, out, from, to, size, stopped);
        if (!part.ok()) return part;
        reached = std::max(reached, part.copied);
        // Copying stopped before the hole, so the input ended there.
        if (part.copied < to) break; // the file ended
        at = part.copied;
    }
    // The copy takes the original's length as it is now, a hole at its end
    // included.
    struct stat now {};
    if (::fstat(in, &now) != 0) {
        res.failed = Side::Input;
        res.err = errno;
        return res;
    }
    // For example, if the data ends at 4 KiB of a 1 MiB file, the output is truncated up to 1 MiB,
    // which keeps the trailing hole.
    const std::uint64_t length = std::max(reached, static_cast<std::uint64_t>(now.st_size));
    if (length > reached && fsys::Ftruncate(out, static_cast<off_t>(length)) != 0) {
        res.failed = Side::Output;
        res.err = errno;
        return res;
    }
    res.copied = length;
    return res;
}

} // namespace vt::staged

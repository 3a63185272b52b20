#include "join/filejointthread.h"

#include "join/jointexts.h"
#include "platform/dialogs.h"
#include "platform/fssys.h"
#include "platform/labels.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <random>

namespace vt {

namespace {

// Hidden temporaries of new outputs where the file system has no unnamed
// files: ".vt-join-<pid>-<8 hex digits>.part".
constexpr std::string_view kTempPrefix = ".vt-join-";
constexpr std::string_view kTempSuffix = ".part";

std::string Reason(int err) { return ReportText::ForError(FileErrorFromErrno(err == 0 ? EIO : err)); }

ItemIdentity IdentityOf(const struct stat &st) { return ItemIdentity{st.st_dev, st.st_ino}; }

// The pid in a temporary's name, or 0 when the name is not one.
pid_t TemporaryOwner(std::string_view name) {
    if (name.size() <= kTempPrefix.size() + kTempSuffix.size() || name.substr(0, kTempPrefix.size()) != kTempPrefix ||
        name.substr(name.size() - kTempSuffix.size()) != kTempSuffix)
        return 0;
    const std::string_view mid = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
    const std::size_t dash = mid.find('-');
    if (dash == std::string_view::npos || mid.size() - dash - 1 != 8) return 0;
    for (char c : mid.substr(dash + 1))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
    long long pid = 0;
    const auto r = std::from_chars(mid.data(), mid.data() + dash, pid);
    if (r.ec != std::errc() || r.ptr != mid.data() + dash || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return 0;
    return static_cast<pid_t>(pid);
}

// Removes the temporaries in the folder that were left by processes that
// have died: the owner named in the temporary no longer runs, and no one
// holds the lock its owner takes while writing it.
void RemoveStaleTemporaries(int dirfd) {
    const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return;
    DIR *dir = ::fdopendir(dup);
    if (!dir) {
        fsys::Close(dup);
        return;
    }
    ::rewinddir(dir);
    while (const dirent *e = ::readdir(dir)) {
        const pid_t owner = TemporaryOwner(e->d_name);
        if (owner == 0 || owner == ::getpid()) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        fsys::Fd f(fsys::OpenAt(dirfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat st {};
        if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat now {};
        if (::fstatat(dirfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOf(now) == IdentityOf(st))
            fsys::UnlinkAt(dirfd, e->d_name, 0);
    }
    ::closedir(dir);
}

// Errors of a copy that only the output can cause.
bool OutputErrno(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG || e == EROFS || e == EPERM; }
// Errors that mean the kernel cannot copy between these files at all.
bool KernelCopyRefused(int e) {
    return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP || e == EBADF;
}

} // namespace

// The output of one run: the destination folder held open, and in it either
// an existing file appended to or a new one being built unseen.
class FileJointThread::Output {
public:
    // What went wrong: the file to name, the reason, and a further line.
    struct Failure {
        std::string path, reason, note;
    };

    ~Output() { Discard(); }

    // Opens the destination folder and, in it, the output `name`. False
    // with failure() set when the folder or an existing output cannot be
    // used; a missing output is made new.
    bool Open(const FolderItem &folder, const std::string &name, const std::string &shownPath) {
        name_ = name;
        shown_ = shownPath;
        dir_ = fsys::Fd(fsys::OpenAt(AT_FDCWD, folder.AbsolutePath().c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
        if (!dir_) return Fail(folder.AbsolutePath(), Reason(errno));
        RemoveStaleTemporaries(dir_.get());
        struct stat st {};
        if (::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode)) return Fail(shown_, ReportText::ForError(kFileExists));
            fsys::Fd fd(fsys::OpenAt(dir_.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
            if (!fd) {
                const int e = errno;
                return Fail(shown_, e == ELOOP ? ReportText::ForError(kFileExists) : Reason(e));
            }
            struct stat opened {};
            if (::fstat(fd.get(), &opened) != 0) return Fail(shown_, Reason(errno));
            if (!S_ISREG(opened.st_mode) || !(IdentityOf(opened) == IdentityOf(st)))
                return Fail(shown_, ReportText::ForError(kFileExists));
            fd_ = std::move(fd);
            id_ = IdentityOf(opened);
            end_ = static_cast<std::uint64_t>(opened.st_size);
            appending_ = true;
            return true;
        }
        if (errno != ENOENT) return Fail(shown_, Reason(errno));
        return CreateUnseen();
    }

    bool appending() const { return appending_; }
    int fd() const { return fd_.get(); }
    const ItemIdentity &identity() const { return id_; }
    const std::string &path() const { return shown_; }
    // The end of the last whole input: where the next input goes.
    std::uint64_t end() const { return end_; }
    // The `n` bytes past end() are a whole input: they stay.
    void Keep(std::uint64_t n) { end_ += n; }

    // Takes back the `written` bytes of an input that did not go in whole.
    // An existing output is cut back to end(); the note tells how that went.
    // A new output simply goes on from end(), and is cut back too so that it
    // holds nothing but whole inputs when it is published.
    std::string CutBack(std::uint64_t written) {
        struct stat st {};
        int e = 0;
        if (::fstat(fd_.get(), &st) != 0) {
            e = errno;
        } else {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            // Only what this run wrote past the end of its last whole input
            // is taken back; bytes anyone else added are left alone.
            if (size > end_ + written) e = EBUSY;
            else if (size > end_ && ::ftruncate(fd_.get(), static_cast<off_t>(end_)) != 0) e = errno;
        }
        if (!appending_) return {};
        if (e != 0) return JoinText::NotCutBack(shown_, end_, Reason(e));
        return JoinText::CutBack(shown_, end_);
    }

    // Gives a new output its name, flushed first, never replacing an item
    // of that name. An appended output is flushed as well.
    bool Finish() {
        if (fsys::Fsync(fd_.get()) != 0) return Fail(shown_, Reason(errno));
        if (appending_) {
            if (::close(fd_.release()) != 0 && errno != EINTR) return Fail(shown_, Reason(errno));
            return true;
        }
        int e = 0;
        if (temp_.empty()) {
            if (const int injected = fsfault::Check(fsfault::Op::Rename, name_)) {
                e = injected;
            } else {
                char proc[64];
                std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_.get());
                if (::linkat(AT_FDCWD, proc, dir_.get(), name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                    e = errno;
                    if (e == ENOENT &&
                        ::linkat(fd_.get(), "", dir_.get(), name_.c_str(), AT_EMPTY_PATH) == 0)
                        e = 0;
                    else if (e == ENOENT)
                        e = errno;
                }
            }
        } else if (fsys::RenameAt2(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str(), RENAME_NOREPLACE) == 0) {
            temp_.clear();
        } else {
            e = errno;
            // A file system without no-replace renames: a link never
            // replaces either; the temporary name then goes.
            if ((e == EINVAL || e == ENOSYS) &&
                fsys::LinkAt(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) == 0) {
                e = 0;
                fsys::UnlinkAt(dir_.get(), temp_.c_str(), 0);
                temp_.clear();
            } else if (e == EINVAL || e == ENOSYS) {
                e = errno;
            }
        }
        if (e != 0) return Fail(shown_, Reason(e));
        ::fsync(dir_.get());
        fd_ = fsys::Fd();
        return true;
    }

    // Leaves nothing of a new output that was not given its name.
    void Discard() {
        if (!temp_.empty() && fd_) {
            struct stat mine {}, there {};
            if (::fstat(fd_.get(), &mine) == 0 &&
                ::fstatat(dir_.get(), temp_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                IdentityOf(mine) == IdentityOf(there))
                fsys::UnlinkAt(dir_.get(), temp_.c_str(), 0);
        }
        temp_.clear();
        fd_ = fsys::Fd();
    }

    const Failure &failure() const { return failure_; }
    bool Fail(const std::string &path, const std::string &reason) {
        failure_ = Failure{path, reason, {}};
        return false;
    }

private:
    bool CreateUnseen() {
        int e = fsfault::Check(fsfault::Op::Create, "<unnamed>");
        if (e == 0) {
            fd_ = fsys::Fd(::openat(dir_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
            if (!fd_) e = errno;
        }
        if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL || e == ENOENT) return CreateNamed();
        if (e != 0) return Fail(shown_, Reason(e));
        return Created();
    }

    bool CreateNamed() {
        static std::mt19937 rng{std::random_device{}()};
        for (int attempt = 0; attempt < 64; ++attempt) {
            char name[64];
            std::snprintf(name, sizeof name, "%.*s%ld-%08x%.*s", static_cast<int>(kTempPrefix.size()),
                          kTempPrefix.data(), static_cast<long>(::getpid()), static_cast<unsigned>(rng()),
                          static_cast<int>(kTempSuffix.size()), kTempSuffix.data());
            fsys::Fd fd(fsys::OpenAt(dir_.get(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0666));
            if (!fd) {
                if (errno == EEXIST) continue;
                return Fail(shown_, Reason(errno));
            }
            // Held until the process ends: the next join here removes the
            // temporary only when no one holds it.
            ::flock(fd.get(), LOCK_EX | LOCK_NB);
            fd_ = std::move(fd);
            temp_ = name;
            return Created();
        }
        return Fail(shown_, ReportText::ForError(kFileExists));
    }

    bool Created() {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) {
            const int e = errno;
            Discard();
            return Fail(shown_, Reason(e));
        }
        id_ = IdentityOf(st);
        end_ = 0;
        appending_ = false;
        return true;
    }

    std::string name_, shown_, temp_;
    fsys::Fd dir_, fd_;
    ItemIdentity id_;
    std::uint64_t end_ = 0;
    bool appending_ = false;
    Failure failure_;
};

void FileJointThread::complete(bool &completed, bool ok, const std::string &status) {
    completed = true;
    BindingComplete.raise(*this, ok, status);
}

void FileJointThread::Event_Run() {
    bool completed = false;
    try {
        runJoin(completed);
    } catch (const WorkerCancelled &) {
        throw; // the program is closing: leave the window alone
    } catch (...) {
        // A handler failed: the run still ends through its completion event
        // (which unlocks the window), then the error is reported.
        if (!completed) complete(completed, false, kFailed);
        throw;
    }
}

namespace {

void ShowFailure(const std::string &path, const std::string &reason, const std::string &note = {}) {
    std::string text = std::string(FileJointThread::kJointError) + "\n" + path + " : " + reason;
    if (!note.empty()) text += "\n" + note;
    MsgBox(text);
}

} // namespace

void FileJointThread::runJoin(bool &completed) {
    BindingStart.raise(*this);
    const std::int32_t last = static_cast<std::int32_t>(std::min<std::size_t>(
                                  p_inF.size(), std::numeric_limits<std::int32_t>::max())) -
                              1;
    // The folder chosen may since have been replaced by another (or its disk
    // unmounted, leaving the bare mount point): nothing is written there.
    if (!p_outF || !p_outF->StillThePinnedItem()) {
        complete(completed, false, kNoDestination);
        return;
    }
    if (last < 0) {
        complete(completed, false, kNoSources);
        return;
    }

    const FolderItemPtr target = p_outF->Child(p_FileName);
    if (!target) {
        MsgBox(kBadOutputName);
        complete(completed, false, kFailed);
        return;
    }

    // An existing output is appended to; it must not be one of the inputs.
    // (Each input is checked again against the output when it is opened.)
    if (const std::optional<ItemIdentity> existing = target->Identity()) {
        for (std::int32_t i = 0; i <= last; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const std::optional<ItemIdentity> id = p_inF[k] ? p_inF[k]->Identity() : std::nullopt;
            if (id && *id == *existing) {
                MsgBox(kOutputIsInput);
                complete(completed, false, kFailed);
                return;
            }
            YieldNow();
        }
    }

    Output out;
    if (!out.Open(*p_outF, p_FileName, target->AbsolutePath())) {
        ShowFailure(out.failure().path, out.failure().reason);
        complete(completed, false, kFailed);
        return;
    }
    bool ok = true;
    for (std::int32_t i = 0; i <= last; ++i) {
        BindingProgress.raise(*this, i, last);
        if (p_Stop) break;
        const auto k = static_cast<std::size_t>(i);
        const ListedInput *listed = k < p_inListed.size() && p_inListed[k] ? &*p_inListed[k] : nullptr;
        if (!joinInto(out, p_inF[k], listed)) {
            ok = false;
            break;
        }
        YieldNow();
    }

    // A new output is named only when every input went in; an appended one
    // keeps its whole inputs also after a stop or a failure.
    if (out.appending() || (ok && !p_Stop)) {
        if (!out.Finish()) {
            ShowFailure(out.failure().path, out.failure().reason);
            ok = false;
        }
    }
    out.Discard();

    if (p_Stop)
        complete(completed, false, kCancelled);
    else if (ok)
        complete(completed, true, kCompleted);
    else
        complete(completed, false, kFailed);
}

bool FileJointThread::joinInto(Output &out, const FolderItemPtr &input, const ListedInput *listed) {
    if (!input) return false;
    const std::string &path = input->AbsolutePath();
    // Look before opening: opening a device can have effects of its own.
    struct stat seen {};
    if (fsys::Injected(fsfault::Op::Stat, path) || ::fstatat(AT_FDCWD, path.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        const int e = errno;
        if (e == ENOENT) return false; // gone since it was listed: the run simply ends
        ShowFailure(path, Reason(e));
        return false;
    }
    // A listed file was a plain file: anything else at its path is another
    // item, whatever inode number it was given.
    if (listed && (!(IdentityOf(seen) == listed->id) || !S_ISREG(seen.st_mode))) {
        ShowFailure(path, JoinText::NotTheListedFile());
        return false;
    }
    if (!S_ISREG(seen.st_mode)) {
        ShowFailure(path, ReportText::NotAPlainFile());
        return false;
    }
    fsys::Fd in(fsys::OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!in) {
        const int e = errno;
        if (e == ENOENT) return false;
        ShowFailure(path, e == ELOOP ? (listed ? JoinText::NotTheListedFile() : ReportText::NotAPlainFile())
                                     : Reason(e));
        return false;
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) {
        ShowFailure(path, Reason(errno));
        return false;
    }
    if (IdentityOf(st) == out.identity()) {
        MsgBox(kOutputIsInput);
        return false;
    }
    if (listed && (!(IdentityOf(st) == listed->id) || !S_ISREG(st.st_mode))) {
        ShowFailure(path, JoinText::NotTheListedFile());
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ShowFailure(path, ReportText::NotAPlainFile());
        return false;
    }
    if (listed && listed->changedWhileListed) {
        ShowFailure(path, JoinText::ChangedWhileListed());
        return false;
    }
    if (listed && (static_cast<std::uint64_t>(st.st_size) != listed->length ||
                   (listed->hasTime && (st.st_mtim.tv_sec != listed->mtimeSec ||
                                        static_cast<std::uint32_t>(st.st_mtim.tv_nsec) != listed->mtimeNsec)))) {
        ShowFailure(path, JoinText::ChangedSinceListed());
        return false;
    }
    const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);

    // What this input wrote so far: taken back unless the input goes in whole.
    std::uint64_t written = 0;
    bool whole = false;
    struct TakeBack {
        Output &out;
        const std::uint64_t &written;
        const bool &whole;
        ~TakeBack() {
            if (!whole) out.CutBack(written);
        }
    } takeBack{out, written, whole};
    auto fail = [&](const std::string &failed, const std::string &reason) {
        const std::string note = out.CutBack(written);
        whole = true; // taken back already
        ShowFailure(failed, reason, note);
        return false;
    };

    const int outFd = out.fd();
    std::unique_ptr<char[]> buffer;
    bool kernelCopy = true;
    while (written < length) {
        if (p_Stop) {
            out.CutBack(written);
            whole = true;
            return true;
        }
        const std::uint64_t want = std::min<std::uint64_t>(kCopyStep, length - written);
        std::uint64_t got = 0;
        if (kernelCopy) {
            loff_t inAt = static_cast<loff_t>(written), outAt = static_cast<loff_t>(out.end() + written);
            const ssize_t r = fsys::CopyFileRange(in.get(), &inAt, outFd, &outAt, static_cast<std::size_t>(want));
            if (r > 0) {
                got = static_cast<std::uint64_t>(r);
            } else if (r < 0) {
                const int e = errno;
                if (OutputErrno(e)) return fail(out.path(), Reason(e));
                // Refused for these files: they are read and written from now
                // on. Any other error: this step is read and written, which
                // tells which file failed.
                if (KernelCopyRefused(e)) kernelCopy = false;
            }
            // Nothing copied in the kernel: this step is read and written,
            // which also tells an input that ended early.
        }
        if (got == 0) {
            if (!buffer) buffer.reset(new char[kBlockSize]);
            while (got < want) {
                const std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, want - got));
                const ssize_t r = fsys::PRead(in.get(), buffer.get(), block, static_cast<off_t>(written + got));
                if (r < 0) {
                    const int e = errno;
                    written += got;
                    return fail(path, Reason(e));
                }
                if (r == 0) break;
                for (ssize_t w = 0; w < r;) {
                    const ssize_t k =
                        fsys::PWrite(outFd, buffer.get() + w, static_cast<std::size_t>(r - w),
                                     static_cast<off_t>(out.end() + written + got + static_cast<std::uint64_t>(w)));
                    if (k < 0) {
                        const int e = errno;
                        written += got + static_cast<std::uint64_t>(w);
                        return fail(out.path(), Reason(e));
                    }
                    if (k == 0) {
                        written += got + static_cast<std::uint64_t>(w);
                        return fail(out.path(), Reason(EIO));
                    }
                    w += k;
                }
                got += static_cast<std::uint64_t>(r);
            }
            if (got == 0) return fail(path, JoinText::EndedEarly(written, length));
        }
        written += got;
        YieldNow();
    }

    // The input must still be as it was opened: rewritten, grown or cut
    // while it was read, its bytes may be a mix.
    struct stat after {};
    if (::fstat(in.get(), &after) != 0) return fail(path, Reason(errno));
    if (after.st_size != st.st_size || after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != st.st_mtim.tv_nsec || after.st_ctim.tv_sec != st.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != st.st_ctim.tv_nsec)
        return fail(path, JoinText::ChangedWhileJoined());
    whole = true;
    out.Keep(length);
    return true;
}

bool FileJointThread::MP_Joint(const FolderItemPtr &input, const FolderItemPtr &output) {
    if (!input || !output) return false;
    const FolderItemPtr folder = output->Parent();
    if (!folder) return false;
    if (const auto existing = output->Identity(); existing && input->Identity() == existing) {
        MsgBox(kOutputIsInput);
        return false;
    }
    Output out;
    if (!out.Open(*folder, output->Name(), output->AbsolutePath())) {
        ShowFailure(out.failure().path, out.failure().reason);
        return false;
    }
    if (!joinInto(out, input, nullptr)) return false;
    if (!out.appending() && p_Stop) return true;
    if (!out.Finish()) {
        ShowFailure(out.failure().path, out.failure().reason);
        return false;
    }
    return true;
}

} // namespace vt

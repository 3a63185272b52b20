#include "join/filejointthread.h"

#include "join/jointexts.h"
#include "platform/fssys.h"
#include "platform/labels.h"
#include "platform/notice.h"
#include "platform/sweeper.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace vt {

namespace {

// Hidden temporaries of new outputs where the file system has no unnamed
// files: ".vt-join-<pid>-<8 hex digits>.part"; and the record an append
// keeps beside its output while it writes an input, so that the next join
// there can take back an input a killed process left half-written:
// ".vt-join-<pid>-<8 hex digits>.undo".
constexpr std::string_view kTempPrefix = ".vt-join-";
constexpr std::string_view kTempSuffix = ".part";
constexpr std::string_view kUndoSuffix = ".undo";
constexpr std::string_view kUndoMagic = "vt-join-undo 1\n";

std::string Reason(int err) { return ReportText::ForError(FileErrorFromErrno(err == 0 ? EIO : err)); }

ItemIdentity IdentityOf(const struct stat &st) { return ItemIdentity{st.st_dev, st.st_ino}; }

// What an append records before it writes an input: the output (its name in
// the folder, identity, and the end of its last whole input) and the input
// (path, identity, length and modification time).
struct UndoRecord {
    std::string outputName, inputPath;
    ItemIdentity output, input;
    std::uint64_t end = 0, length = 0;
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;

    std::string Text() const {
        std::string t(kUndoMagic);
        auto num = [&](auto v) { t += std::to_string(v) + " "; };
        num(static_cast<std::uint64_t>(output.dev));
        num(static_cast<std::uint64_t>(output.ino));
        num(end);
        num(length);
        num(static_cast<std::uint64_t>(input.dev));
        num(static_cast<std::uint64_t>(input.ino));
        num(mtimeSec);
        num(mtimeNsec);
        num(outputName.size());
        num(inputPath.size());
        t += "\n" + outputName + inputPath;
        return t;
    }
    // Nothing from a record that is not whole.
    static std::optional<UndoRecord> Parse(std::string_view t) {
        if (t.substr(0, kUndoMagic.size()) != kUndoMagic) return std::nullopt;
        t.remove_prefix(kUndoMagic.size());
        std::uint64_t v[10];
        for (std::uint64_t &x : v) {
            std::int64_t y = 0;
            const auto r = std::from_chars(t.data(), t.data() + t.size(), y);
            if (r.ec != std::errc() || r.ptr == t.data() + t.size() || *r.ptr != ' ') return std::nullopt;
            x = static_cast<std::uint64_t>(y);
            t.remove_prefix(static_cast<std::size_t>(r.ptr - t.data()) + 1);
        }
        if (t.empty() || t[0] != '\n' || t.size() - 1 < v[8] + v[9]) return std::nullopt;
        t.remove_prefix(1);
        UndoRecord rec;
        rec.output = ItemIdentity{static_cast<dev_t>(v[0]), static_cast<ino_t>(v[1])};
        rec.end = v[2];
        rec.length = v[3];
        rec.input = ItemIdentity{static_cast<dev_t>(v[4]), static_cast<ino_t>(v[5])};
        rec.mtimeSec = static_cast<std::int64_t>(v[6]);
        rec.mtimeNsec = static_cast<std::int64_t>(v[7]);
        rec.outputName = std::string(t.substr(0, v[8]));
        rec.inputPath = std::string(t.substr(v[8], v[9]));
        if (rec.outputName.empty() || rec.outputName.find('/') != std::string::npos) return std::nullopt;
        return rec;
    }
};

// Takes back the part of an input that a killed append left at the end of
// its output, where that part is proven to be the input's: the output is
// still the file recorded, it ends after its last whole input but before
// the end of the input being written, and the bytes past that end are the
// input's first bytes, read again from the input, which is still the file
// recorded. Otherwise the output is left as it is. Each file is looked at
// before it is opened (a FIFO or a device at its name is never opened).
// Returns what the user is to be told, or "".
std::string TakeBackKilledAppend(int dirfd, const std::string &folderPath, const UndoRecord &rec) {
    const std::string outputPath = folderPath + "/" + rec.outputName;
    struct stat seen {};
    if (::fstatat(dirfd, rec.outputName.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
        !(IdentityOf(seen) == rec.output))
        return {};
    fsys::Fd out(fsys::OpenAt(dirfd, rec.outputName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat ost {};
    if (!out || ::fstat(out.get(), &ost) != 0 || !S_ISREG(ost.st_mode) || !(IdentityOf(ost) == rec.output))
        return {};
    const auto size = static_cast<std::uint64_t>(ost.st_size);
    if (size <= rec.end || size >= rec.end + rec.length) return {};
    bool proven = false;
    struct stat iseen {};
    fsys::Fd in;
    if (::fstatat(AT_FDCWD, rec.inputPath.c_str(), &iseen, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(iseen.st_mode) && IdentityOf(iseen) == rec.input)
        in = fsys::Fd(
            fsys::OpenAt(AT_FDCWD, rec.inputPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat ist {};
    if (in && ::fstat(in.get(), &ist) == 0 && S_ISREG(ist.st_mode) && IdentityOf(ist) == rec.input &&
        static_cast<std::uint64_t>(ist.st_size) == rec.length && ist.st_mtim.tv_sec == rec.mtimeSec &&
        ist.st_mtim.tv_nsec == rec.mtimeNsec) {
        constexpr std::size_t kBlock = 256 * 1024;
        std::unique_ptr<char[]> a(new char[kBlock]), b(new char[kBlock]);
        proven = true;
        for (std::uint64_t at = 0; proven && at < size - rec.end;) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - rec.end - at));
            const ssize_t ra = fsys::PRead(out.get(), a.get(), want, static_cast<off_t>(rec.end + at));
            const ssize_t rb = fsys::PRead(in.get(), b.get(), want, static_cast<off_t>(at));
            proven = ra > 0 && ra == rb && std::memcmp(a.get(), b.get(), static_cast<std::size_t>(ra)) == 0;
            at += ra > 0 ? static_cast<std::uint64_t>(ra) : 0;
        }
    }
    if (proven && ::ftruncate(out.get(), static_cast<off_t>(rec.end)) == 0) {
        ::fsync(out.get());
        return JoinText::KilledAppendTakenBack(outputPath, rec.end);
    }
    return JoinText::KilledAppendLeft(outputPath, rec.end, rec.inputPath);
}

// The join's own clean-up of the destination folder, through the one
// sweeper (platform/sweeper.h): hidden outputs and records of processes that
// are gone, never one of the run's inputs; a record's half-written input is
// taken back first where that is proven safe. Returns what the user is to
// be told.
std::vector<std::string> SweepJoinLeftovers(int dirfd, const std::string &folderPath,
                                            std::vector<ItemIdentity> inputs) {
    sweeper::Plan plan;
    plan.joins = true;
    plan.keep = std::move(inputs);
    plan.takeBack = [&folderPath](int dir, int record) -> std::string {
        struct stat st {};
        if (::fstat(record, &st) != 0 || st.st_size >= 64 * 1024) return {};
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        if (::pread(record, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return {};
        const auto rec = UndoRecord::Parse(text);
        return rec ? TakeBackKilledAppend(dir, folderPath, *rec) : std::string();
    };
    return sweeper::Sweep(dirfd, plan);
}

std::string FailureText(const std::string &path, const std::string &reason, const std::string &note = {}) {
    std::string text = std::string(FileJointThread::kJointError) + "\n" + path + " : " + reason;
    if (!note.empty()) text += "\n" + note;
    return text;
}

FileJointThread::KernelCopy &KernelCopyForTesting() {
    static FileJointThread::KernelCopy copy;
    return copy;
}

ssize_t CopyInKernel(int in, loff_t *inAt, int out, loff_t *outAt, std::size_t n) {
    if (const auto &replaced = KernelCopyForTesting()) {
        std::int64_t a = *inAt, b = *outAt;
        const std::int64_t r = replaced(in, &a, out, &b, n);
        *inAt = a;
        *outAt = b;
        return static_cast<ssize_t>(r);
    }
    return fsys::CopyFileRange(in, inAt, out, outAt, n);
}

// Errors of a copy that only the output can cause.
bool OutputErrno(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG || e == EROFS || e == EPERM; }
// Errors that mean the kernel cannot copy between these files at all.
bool KernelCopyRefused(int e) {
    return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP || e == EBADF;
}

} // namespace

// The output of one run: the destination folder held open, and in it either
// an existing file appended to or a new one being built unseen. Used only on
// the run's file thread.
class FileJointThread::Output {
public:
    // What one input's append came to: whether it went in whole, and the
    // message box to show ("" for none).
    struct Step {
        bool ok = false;
        std::string box;
    };

    ~Output() {
        Abort();
        Discard();
        DropRecord();
    }

    // Opens the destination folder and, in it, the output `name`; an
    // existing output is opened to append (O_APPEND: a write never lands
    // anywhere but at its end). Empty when it went well, else the box to
    // show; notes() holds what the clean-up found to tell.
    std::string Open(const std::string &folderPath, const std::string &name, const std::string &shownPath,
                     std::vector<ItemIdentity> inputs) {
        name_ = name;
        shown_ = shownPath;
        dir_ = fsys::Fd(
            fsys::OpenAt(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
        if (!dir_) return FailureText(folderPath, Reason(errno));
        notes_ = SweepJoinLeftovers(dir_.get(), folderPath, std::move(inputs));
        struct stat st {};
        if (::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode)) return FailureText(shown_, ReportText::ForError(kFileExists));
            fsys::Fd fd(fsys::OpenAt(dir_.get(), name.c_str(),
                                     O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
            if (!fd) {
                const int e = errno;
                return FailureText(shown_, e == ELOOP ? ReportText::ForError(kFileExists) : Reason(e));
            }
            struct stat opened {};
            if (::fstat(fd.get(), &opened) != 0) return FailureText(shown_, Reason(errno));
            if (!S_ISREG(opened.st_mode) || !(IdentityOf(opened) == IdentityOf(st)))
                return FailureText(shown_, ReportText::ForError(kFileExists));
            fd_ = std::move(fd);
            id_ = IdentityOf(opened);
            end_ = static_cast<std::uint64_t>(opened.st_size);
            appending_ = true;
            return {};
        }
        if (errno != ENOENT) return FailureText(shown_, Reason(errno));
        return CreateUnseen();
    }

    bool appending() const { return appending_; }
    const std::vector<std::string> &notes() const { return notes_; }

    // Opens the input at `path` to append the whole of it (as long as it is
    // now), after the checks of FileJointThread::MP_Joint.
    Step Begin(const std::string &path, const ListedInput *listed);
    // Copies the next step of the input begun; `done` once it went in whole
    // (or failed: then `ok` is false and the box says why).
    struct Copied {
        bool ok = false, done = false;
        std::string box;
    };
    Copied CopyStep();
    // Takes back what the input begun wrote so far (a stop).
    void Abort() {
        if (!inProgress_) return;
        inProgress_ = false;
        CutBack(written_);
        in_ = fsys::Fd();
    }

    // Gives a new output its name, never replacing an item of that name. It
    // is not flushed first: its inputs stay where they were, so a power cut
    // takes nothing that cannot be joined again, and a copy is not flushed
    // file by file either. An appended output is flushed. Empty when it went
    // well, else the box to show.
    std::string Finish() {
        if (appending_) {
            // (Once another program's change was told, it is not told again.)
            if (!changedByOther_)
                if (const std::string changed = Changed(0); !changed.empty()) return changed;
            if (fsys::Fsync(fd_.get()) != 0) return FailureText(shown_, Reason(errno));
            if (::close(fd_.release()) != 0 && errno != EINTR) return FailureText(shown_, Reason(errno));
            return {};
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
                    if (e == ENOENT && ::linkat(fd_.get(), "", dir_.get(), name_.c_str(), AT_EMPTY_PATH) == 0)
                        e = 0;
                    else if (e == ENOENT)
                        e = errno;
                }
            }
        } else if (fsys::RenameAt2(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str(), RENAME_NOREPLACE) ==
                   0) {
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
        if (e != 0) return FailureText(shown_, Reason(e));
        fd_ = fsys::Fd();
        return {};
    }

    // Leaves nothing of a new output that was not given its name.
    void Discard() {
        if (!temp_.empty() && fd_) {
            struct stat mine {
            }, there{};
            if (::fstat(fd_.get(), &mine) == 0 &&
                ::fstatat(dir_.get(), temp_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                IdentityOf(mine) == IdentityOf(there))
                fsys::UnlinkAt(dir_.get(), temp_.c_str(), 0);
        }
        temp_.clear();
        if (!appending_) fd_ = fsys::Fd();
    }

    void DropRecord() {
        if (!record_) return;
        struct stat mine {
        }, there{};
        if (::fstat(record_.get(), &mine) == 0 &&
            ::fstatat(dir_.get(), recordName_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            IdentityOf(mine) == IdentityOf(there))
            ::unlinkat(dir_.get(), recordName_.c_str(), 0);
        record_ = fsys::Fd();
    }

private:
    // "" while the output is exactly as long as this run left it (its last
    // whole input's end plus `written` bytes of the input under way); else
    // the box that says another program changed it, naming it. Nothing is
    // then taken back: every byte of theirs stays.
    std::string Changed(std::uint64_t written) {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return FailureText(shown_, Reason(errno));
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size == end_ + written) return {};
        changedByOther_ = true;
        return FailureText(shown_, JoinText::OutputChangedByOther(end_ + written, size),
                           JoinText::OutputLeftAsItIs(shown_, end_));
    }

    // Takes back the `written` bytes of an input that did not go in whole,
    // only while the output is as long as this run left it: an existing
    // output is cut back to the end of its last whole input, and the note
    // tells how that went. A new output is cut back too so that it holds
    // nothing but whole inputs when it is published.
    std::string CutBack(std::uint64_t written) {
        struct stat st {};
        int e = 0;
        if (::fstat(fd_.get(), &st) != 0) {
            e = errno;
        } else {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            // Another program has changed it since: nothing of theirs is cut.
            if (size != end_ + written) {
                changedByOther_ = true;
                return appending_ ? JoinText::NotCutBackChanged(shown_, end_, end_ + written, size)
                                  : std::string();
            }
            if (size > end_ && ::ftruncate(fd_.get(), static_cast<off_t>(end_)) != 0) e = errno;
        }
        if (!appending_) return {};
        if (e != 0) return JoinText::NotCutBack(shown_, end_, Reason(e));
        return JoinText::CutBack(shown_, end_);
    }

    // Appending: records, before an input is written, what the next join
    // here needs to take it back should this process be killed meanwhile.
    void Record(const std::string &inputPath, const struct stat &input) {
        if (!appending_) return;
        UndoRecord rec;
        rec.outputName = name_;
        rec.inputPath = inputPath;
        rec.output = id_;
        rec.input = IdentityOf(input);
        rec.end = end_;
        rec.length = static_cast<std::uint64_t>(input.st_size);
        rec.mtimeSec = input.st_mtim.tv_sec;
        rec.mtimeNsec = input.st_mtim.tv_nsec;
        if (!record_ && !CreateRecord()) return;
        const std::string text = rec.Text();
        if (::pwrite(record_.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
            ::ftruncate(record_.get(), static_cast<off_t>(text.size()));
    }

    // A hidden file of this process's own in the folder, locked while the
    // process lives.
    fsys::Fd CreateHidden(std::string_view suffix, std::string &name, int &err) {
        static std::mutex rngMutex;
        static std::mt19937 rng{std::random_device{}()};
        for (int attempt = 0; attempt < 64; ++attempt) {
            unsigned n = 0;
            {
                std::lock_guard lock(rngMutex);
                n = static_cast<unsigned>(rng());
            }
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*s%ld-%08x%.*s", static_cast<int>(kTempPrefix.size()),
                          kTempPrefix.data(), static_cast<long>(::getpid()), n,
                          static_cast<int>(suffix.size()), suffix.data());
            fsys::Fd fd(
                fsys::OpenAt(dir_.get(), buf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0666));
            if (!fd) {
                if (errno == EEXIST) continue;
                err = errno;
                return fd;
            }
            // Held until the process ends: the next join here removes the
            // file only when no one holds it.
            ::flock(fd.get(), LOCK_EX | LOCK_NB);
            name = buf;
            return fd;
        }
        err = EEXIST;
        return fsys::Fd();
    }

    bool CreateRecord() {
        int err = 0;
        record_ = CreateHidden(kUndoSuffix, recordName_, err);
        return static_cast<bool>(record_);
    }

    std::string CreateUnseen() {
        int e = fsfault::Check(fsfault::Op::Create, "<unnamed>");
        if (e == 0) {
            fd_ = fsys::Fd(::openat(dir_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
            if (!fd_) e = errno;
        }
        if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL || e == ENOENT) return CreateNamed();
        if (e != 0) return FailureText(shown_, Reason(e));
        return Created();
    }

    std::string CreateNamed() {
        int err = 0;
        std::string name;
        fsys::Fd fd = CreateHidden(kTempSuffix, name, err);
        if (!fd) return FailureText(shown_, Reason(err));
        fd_ = std::move(fd);
        temp_ = name;
        return Created();
    }

    std::string Created() {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) {
            const int e = errno;
            Discard();
            return FailureText(shown_, Reason(e));
        }
        id_ = IdentityOf(st);
        end_ = 0;
        appending_ = false;
        return {};
    }

    std::string name_, shown_, temp_, recordName_;
    fsys::Fd dir_, fd_, record_;
    std::vector<std::string> notes_;
    ItemIdentity id_;
    std::uint64_t end_ = 0;
    bool appending_ = false;
    // The input under way: open, as it was when opened, and how much of it
    // went in so far.
    fsys::Fd in_;
    std::string inPath_;
    struct stat inSt_ {};
    std::uint64_t written_ = 0, length_ = 0;
    bool inProgress_ = false, kernelCopy_ = true;
    bool changedByOther_ = false;
    std::unique_ptr<char[]> buffer_;
};

FileJointThread::Output::Step FileJointThread::Output::Begin(const std::string &path,
                                                             const ListedInput *listed) {
    auto failed = [&](const std::string &file, const std::string &reason) {
        return Step{false, FailureText(file, reason)};
    };
    // Look before opening: opening a device can have effects of its own.
    struct stat seen {};
    if (fsys::Injected(fsfault::Op::Stat, path) ||
        ::fstatat(AT_FDCWD, path.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(path, errno == ENOENT ? JoinText::InputMissing() : Reason(errno));
    // A listed file was a plain file: anything else at its path is another
    // item, whatever inode number it was given.
    if (listed && (!(IdentityOf(seen) == listed->id) || !S_ISREG(seen.st_mode)))
        return failed(path, JoinText::NotTheListedFile());
    if (!S_ISREG(seen.st_mode)) return failed(path, ReportText::NotAPlainFile());
    fsys::Fd in(fsys::OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!in) {
        const int e = errno;
        if (e == ENOENT) return failed(path, JoinText::InputMissing());
        return failed(path, e == ELOOP ? (listed ? JoinText::NotTheListedFile() : ReportText::NotAPlainFile())
                                       : Reason(e));
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return failed(path, Reason(errno));
    if (IdentityOf(st) == id_) return Step{false, FileJointThread::kOutputIsInput};
    if (listed && (!(IdentityOf(st) == listed->id) || !S_ISREG(st.st_mode)))
        return failed(path, JoinText::NotTheListedFile());
    if (!S_ISREG(st.st_mode)) return failed(path, ReportText::NotAPlainFile());
    if (listed && listed->changedWhileListed) return failed(path, JoinText::ChangedWhileListed());
    if (listed &&
        (static_cast<std::uint64_t>(st.st_size) != listed->length ||
         (listed->hasTime && (st.st_mtim.tv_sec != listed->mtimeSec ||
                              static_cast<std::uint32_t>(st.st_mtim.tv_nsec) != listed->mtimeNsec))))
        return failed(path, JoinText::ChangedSinceListed());
    // Before anything of it is written, the output must still be as this
    // run left it.
    if (std::string box = Changed(0); !box.empty()) return Step{false, std::move(box)};
    Record(path, st);
    in_ = std::move(in);
    inPath_ = path;
    inSt_ = st;
    written_ = 0;
    length_ = static_cast<std::uint64_t>(st.st_size);
    inProgress_ = true;
    // An appended output is written at its end by the system (O_APPEND),
    // never where another program's bytes may already be; the kernel's copy
    // does not write that way, so it serves new outputs only.
    kernelCopy_ = !appending_;
    return Step{true, {}};
}

FileJointThread::Output::Copied FileJointThread::Output::CopyStep() {
    if (!inProgress_) return Copied{false, true, {}};
    // A failure: what this input wrote so far is taken back.
    auto fail = [&](const std::string &file, const std::string &reason) {
        inProgress_ = false;
        in_ = fsys::Fd();
        const std::string note = CutBack(written_);
        return Copied{false, true, FailureText(file, reason, note)};
    };
    // Another program changed the output: stop, leave every byte of theirs.
    auto changed = [&](std::string box) {
        inProgress_ = false;
        in_ = fsys::Fd();
        return Copied{false, true, std::move(box)};
    };
    if (written_ < length_) {
        const std::uint64_t want = std::min<std::uint64_t>(kCopyStep, length_ - written_);
        std::uint64_t got = 0;
        if (kernelCopy_) {
            loff_t inAt = static_cast<loff_t>(written_), outAt = static_cast<loff_t>(end_ + written_);
            const ssize_t r =
                CopyInKernel(in_.get(), &inAt, fd_.get(), &outAt, static_cast<std::size_t>(want));
            if (r > 0) {
                got = static_cast<std::uint64_t>(r);
            } else if (r < 0) {
                const int e = errno;
                if (OutputErrno(e)) return fail(shown_, Reason(e));
                // Refused for these files: they are read and written from now
                // on. Any other error: this step is read and written, which
                // tells which file failed.
                if (KernelCopyRefused(e)) kernelCopy_ = false;
            }
            // Nothing copied in the kernel: this step is read and written,
            // which also tells an input that ended early.
        }
        if (got == 0) {
            if (!buffer_) buffer_.reset(new char[kBlockSize]);
            while (got < want) {
                const std::size_t block =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, want - got));
                const ssize_t r =
                    fsys::PRead(in_.get(), buffer_.get(), block, static_cast<off_t>(written_ + got));
                if (r < 0) {
                    const int e = errno;
                    written_ += got;
                    return fail(inPath_, Reason(e));
                }
                if (r == 0) break;
                for (ssize_t w = 0; w < r;) {
                    // (With O_APPEND the system writes at the file's end,
                    // whatever position is passed.)
                    const ssize_t k = fsys::PWrite(
                        fd_.get(), buffer_.get() + w, static_cast<std::size_t>(r - w),
                        static_cast<off_t>(end_ + written_ + got + static_cast<std::uint64_t>(w)));
                    if (k <= 0) {
                        const int e = k < 0 ? errno : EIO;
                        written_ += got + static_cast<std::uint64_t>(w);
                        if (std::string box = Changed(written_); !box.empty()) return changed(std::move(box));
                        return fail(shown_, Reason(e));
                    }
                    w += k;
                }
                got += static_cast<std::uint64_t>(r);
            }
            if (got == 0) return fail(inPath_, JoinText::EndedEarly(written_, length_));
        }
        written_ += got;
        // After each step the output must be exactly as long as this run
        // left it.
        if (std::string box = Changed(written_); !box.empty()) return changed(std::move(box));
        if (written_ < length_) return Copied{true, false, {}};
    }

    // The input must still be as it was opened: rewritten, grown or cut
    // while it was read, its bytes may be a mix.
    struct stat after {};
    if (::fstat(in_.get(), &after) != 0) return fail(inPath_, Reason(errno));
    if (after.st_size != inSt_.st_size || after.st_mtim.tv_sec != inSt_.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != inSt_.st_mtim.tv_nsec || after.st_ctim.tv_sec != inSt_.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != inSt_.st_ctim.tv_nsec)
        return fail(inPath_, JoinText::ChangedWhileJoined());
    inProgress_ = false;
    in_ = fsys::Fd();
    end_ += length_;
    return Copied{true, true, {}};
}

// The file work of one run is done on a thread of its own, one task at a
// time, while the run's fiber waits for each task and the event loop turns:
// no call on a user's file is made on the main thread, and a disk that
// hangs holds up only this thread. What the thread uses it owns (this
// record, its Output, copies of paths), so a run that stops waiting for a
// hung call leaves the thread nothing that can be freed under it; when the
// call returns, the thread takes back what it wrote and ends.
struct FileJointThread::Work {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void(Output &)>> tasks;
    std::uint64_t submitted = 0, finished = 0;
    bool closed = false;                // no task will come
    bool exited = false;                // the thread's Output is gone
    std::atomic<bool> abandoned{false}; // the run no longer waits: skip what is queued

    static void Serve(const std::shared_ptr<Work> &w) {
        {
            Output out;
            Loop(*w, out);
            // `out` goes here: an input under way is taken back, a new output
            // never named leaves nothing, the record goes.
        }
        {
            std::lock_guard lock(w->mutex);
            w->exited = true;
        }
        w->cv.notify_all();
    }

    static void Loop(Work &work, Output &out) {
        Work *w = &work;
        for (;;) {
            std::function<void(Output &)> task;
            {
                std::unique_lock lock(w->mutex);
                w->cv.wait(lock, [&] { return !w->tasks.empty() || w->closed; });
                if (w->tasks.empty()) break;
                task = std::move(w->tasks.front());
                w->tasks.pop_front();
            }
            if (!w->abandoned.load()) {
                try {
                    task(out);
                } catch (...) {
                    // The task's result stays as it was made: failed.
                }
            }
            {
                std::lock_guard lock(w->mutex);
                ++w->finished;
            }
            w->cv.notify_all();
        }
    }
};

namespace {

// How long a stop request waits for the call under way before the run ends
// without it (a call on a healthy disk is over in far less).
constexpr auto kStopGrace = std::chrono::seconds(1);
// How long a run being unwound (the program closing) waits for its thread
// to take back what it wrote.
// (Should it not, the record beside the output lets the next join there
// take the part back.)
constexpr auto kCloseWait = std::chrono::seconds(1);
// How often the waiting fiber looks at a stop request.
constexpr auto kLookAtStop = std::chrono::milliseconds(50);

// The file thread of one run; closing it lets the thread end once its
// queued tasks are done (or skipped, when the run stopped waiting).
class FileSession {
public:
    FileSession() : work_(std::make_shared<FileJointThread::Work>()) {
        std::thread([w = work_] { FileJointThread::Work::Serve(w); }).detach();
    }
    // Once the run's last task is done the thread only closes its files, so
    // this waits no time; a run unwound mid-way (the program closing) waits
    // a little for the thread to take back its part. A run that stopped
    // waiting for a hung disk does not wait.
    ~FileSession() {
        std::unique_lock lock(work_->mutex);
        work_->closed = true;
        work_->cv.notify_all();
        if (!work_->abandoned.load()) work_->cv.wait_for(lock, kCloseWait, [this] { return work_->exited; });
    }
    FileSession(const FileSession &) = delete;
    FileSession &operator=(const FileSession &) = delete;
    const std::shared_ptr<FileJointThread::Work> &work() const { return work_; }

private:
    std::shared_ptr<FileJointThread::Work> work_;
};

} // namespace

bool FileJointThread::await(const std::shared_ptr<Work> &w, std::function<void(Output &)> task) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(w->mutex);
        w->tasks.push_back(std::move(task));
        ticket = ++w->submitted;
    }
    w->cv.notify_all();
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;
    for (;;) {
        bool done = false;
        // A helper waits for the task (the fiber meanwhile gives the event
        // loop its turns), a little at a time so that a stop is heard.
        RunBlocking([&w, ticket, &done] {
            std::unique_lock lock(w->mutex);
            done = w->cv.wait_for(lock, kLookAtStop, [&] { return w->finished >= ticket; });
        });
        if (done) return true;
        // Cancel takes effect between two inputs; only a call that does not
        // return (a hung disk) is given up, after a short grace.
        if (stopAsked()) {
            const auto now = std::chrono::steady_clock::now();
            if (!giveUpAt) {
                giveUpAt = now + kStopGrace;
            } else if (now >= *giveUpAt) {
                w->abandoned = true;
                return false;
            }
        }
    }
}

bool FileJointThread::stopAsked() const { return p_Stop || (p_StopRequested && p_StopRequested()); }

void FileJointThread::SetKernelCopyForTesting(KernelCopy copy) { KernelCopyForTesting() = std::move(copy); }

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

void ShowNotes(const std::vector<std::string> &notes) {
    if (notes.empty()) return;
    std::string text;
    for (const std::string &n : notes) text += (text.empty() ? "" : "\n") + n;
    ShowNotice(text);
}

void ShowBox(const std::string &box) {
    if (!box.empty()) ShowNotice(box);
}

// What the run's first task finds before anything is written.
struct Opening {
    bool pinned = false; // the destination folder is still the one chosen
    bool outputIsInput = false;
    std::vector<std::pair<std::string, std::string>> unusable; // inputs missing or unreadable, and why
    std::string box;                                           // the output could not be opened
    std::vector<std::string> notes;
    bool appending = false;
};

// Every input that is missing or cannot be opened for reading, with why;
// only plain files are opened (anything else is refused by name later).
void FindUnusableInputs(const std::vector<std::string> &paths, Opening &res) {
    for (const std::string &path : paths) {
        if (path.empty()) continue; // no item: the run ends there
        struct stat st {};
        if (fsys::Injected(fsfault::Op::Stat, path) ||
            ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            res.unusable.emplace_back(path, errno == ENOENT ? JoinText::InputMissing() : Reason(errno));
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        fsys::Fd in(fsys::OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!in && errno != ELOOP)
            res.unusable.emplace_back(path, errno == ENOENT ? JoinText::InputMissing() : Reason(errno));
    }
}

std::vector<ItemIdentity> IdentitiesOf(const std::vector<std::string> &paths) {
    std::vector<ItemIdentity> ids;
    for (const std::string &path : paths) {
        struct stat st {};
        if (!path.empty() && ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            ids.push_back(IdentityOf(st));
    }
    return ids;
}

} // namespace

void FileJointThread::runJoin(bool &completed) {
    BindingStart.raise(*this);
    if (p_Gather) p_Gather(*this);
    const std::int32_t last = static_cast<std::int32_t>(std::min<std::size_t>(
                                  p_inF.size(), std::numeric_limits<std::int32_t>::max())) -
                              1;
    if (!p_outF) {
        complete(completed, false, kNoDestination);
        return;
    }
    const FolderItemPtr target = p_outF->Child(p_FileName);

    std::vector<std::string> paths;
    for (std::int32_t i = 0; i <= last; ++i) {
        const FolderItemPtr &in = p_inF[static_cast<std::size_t>(i)];
        paths.push_back(in ? in->AbsolutePath() : std::string());
        YieldNow();
    }

    FileSession session;
    const std::shared_ptr<Work> &work = session.work();
    auto diskDidNotAnswer = [&](const std::string &path) {
        ShowNotice(JoinText::DiskDidNotAnswer(path));
        complete(completed, false, kCancelled);
    };

    // The first task: the folder chosen may since have been replaced by
    // another (or its disk unmounted, leaving the bare mount point), the
    // output must not be one of the inputs, every input must be there and
    // readable; then the folder's leftovers are swept and the output opened.
    auto opening = std::make_shared<Opening>();
    {
        auto folder = std::make_shared<FolderItem>(*p_outF);
        const bool haveInputs = last >= 0;
        std::string targetPath = target ? target->AbsolutePath() : std::string();
        std::string name = p_FileName;
        const bool ran = await(work, [opening, folder, haveInputs, paths, targetPath, name](Output &out) {
            if (!folder->StillThePinnedItem()) return;
            opening->pinned = true;
            if (!haveInputs || targetPath.empty()) return;
            // An existing output is appended to; it must not be one of the
            // inputs. (Each input is checked again when it is opened.)
            const std::vector<ItemIdentity> inputs = IdentitiesOf(paths);
            struct stat st {};
            if (::fstatat(AT_FDCWD, targetPath.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                std::find(inputs.begin(), inputs.end(), IdentityOf(st)) != inputs.end()) {
                opening->outputIsInput = true;
                return;
            }
            FindUnusableInputs(paths, *opening);
            if (!opening->unusable.empty()) return;
            opening->box = out.Open(folder->AbsolutePath(), name, targetPath, inputs);
            opening->notes = out.notes();
            opening->appending = out.appending();
        });
        if (!ran) return diskDidNotAnswer(p_outF->AbsolutePath());
    }
    if (!opening->pinned) return complete(completed, false, kNoDestination);
    if (last < 0) return complete(completed, false, kNoSources);
    if (!target) {
        ShowNotice(kBadOutputName);
        return complete(completed, false, kFailed);
    }
    if (opening->outputIsInput) {
        ShowNotice(kOutputIsInput);
        return complete(completed, false, kFailed);
    }
    if (!opening->unusable.empty()) {
        std::string text = std::string(kJointError) + "\n" + JoinText::InputsUnusable();
        for (const auto &[path, reason] : opening->unusable) text += "\n" + path + " : " + reason;
        ShowNotice(text);
        return complete(completed, false, kFailed);
    }
    ShowNotes(opening->notes);
    if (!opening->box.empty()) {
        ShowNotice(opening->box);
        return complete(completed, false, kFailed);
    }

    bool ok = true;
    for (std::int32_t i = 0; i <= last && ok; ++i) {
        BindingProgress.raise(*this, i, last);
        if (p_Stop) break;
        const auto k = static_cast<std::size_t>(i);
        const std::optional<ListedInput> listed = k < p_inListed.size() ? p_inListed[k] : std::nullopt;
        const std::string &path = paths[k];
        if (path.empty()) {
            ok = false;
            break;
        }
        auto begun = std::make_shared<Output::Step>();
        if (!await(work, [begun, path, listed](Output &out) {
                *begun = out.Begin(path, listed ? &*listed : nullptr);
            }))
            return diskDidNotAnswer(path);
        ShowBox(begun->box);
        if (!begun->ok) {
            ok = false;
            break;
        }
        for (;;) {
            // A stop (the program closing) ends the copy at its next step,
            // the part copied taken back.
            if (p_Stop) {
                if (!await(work, [](Output &out) { out.Abort(); })) return diskDidNotAnswer(path);
                break;
            }
            auto copied = std::make_shared<Output::Copied>();
            if (!await(work, [copied](Output &out) { *copied = out.CopyStep(); }))
                return diskDidNotAnswer(path);
            ShowBox(copied->box);
            if (!copied->ok) ok = false;
            if (copied->done) break;
            YieldNow();
        }
        YieldNow();
    }

    // A new output is named only when every input went in; an appended one
    // keeps its whole inputs also after a stop or a failure.
    const bool stopped = p_Stop;
    auto finish = std::make_shared<std::string>();
    const bool publish = opening->appending || (ok && !stopped);
    const bool ran = await(work, [finish, publish](Output &out) {
        if (publish) *finish = out.Finish();
        out.Discard();
        out.DropRecord();
    });
    if (!ran) return diskDidNotAnswer(target->AbsolutePath());
    if (!finish->empty()) {
        ShowNotice(*finish);
        ok = false;
    }

    if (stopped)
        complete(completed, false, kCancelled);
    else if (ok)
        complete(completed, true, kCompleted);
    else
        complete(completed, false, kFailed);
}

bool FileJointThread::MP_Joint(const FolderItemPtr &input, const FolderItemPtr &output) {
    if (!input || !output) return false;
    const FolderItemPtr folder = output->Parent();
    if (!folder) return false;
    FileSession session;
    const std::shared_ptr<Work> &work = session.work();
    auto opening = std::make_shared<Opening>();
    const std::string in = input->AbsolutePath(), folderPath = folder->AbsolutePath(), name = output->Name(),
                      shown = output->AbsolutePath();
    if (!await(work, [opening, in, folderPath, name, shown](Output &out) {
            const std::vector<ItemIdentity> inputs = IdentitiesOf({in});
            struct stat st {};
            if (::fstatat(AT_FDCWD, shown.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                std::find(inputs.begin(), inputs.end(), IdentityOf(st)) != inputs.end()) {
                opening->outputIsInput = true;
                return;
            }
            opening->box = out.Open(folderPath, name, shown, inputs);
            opening->notes = out.notes();
            opening->appending = out.appending();
        })) {
        ShowNotice(JoinText::DiskDidNotAnswer(shown));
        return false;
    }
    if (opening->outputIsInput) {
        ShowNotice(kOutputIsInput);
        return false;
    }
    ShowNotes(opening->notes);
    if (!opening->box.empty()) {
        ShowNotice(opening->box);
        return false;
    }
    auto begun = std::make_shared<Output::Step>();
    if (!await(work, [begun, in](Output &out) { *begun = out.Begin(in, nullptr); })) {
        ShowNotice(JoinText::DiskDidNotAnswer(in));
        return false;
    }
    ShowBox(begun->box);
    if (!begun->ok) return false;
    bool ok = true;
    for (;;) {
        if (p_Stop) {
            if (!await(work, [](Output &out) { out.Abort(); })) {
                ShowNotice(JoinText::DiskDidNotAnswer(in));
                return false;
            }
            break;
        }
        auto copied = std::make_shared<Output::Copied>();
        if (!await(work, [copied](Output &out) { *copied = out.CopyStep(); })) {
            ShowNotice(JoinText::DiskDidNotAnswer(in));
            return false;
        }
        ShowBox(copied->box);
        if (!copied->ok) ok = false;
        if (copied->done) break;
        YieldNow();
    }
    if (!ok) return false;
    auto finish = std::make_shared<std::string>();
    const bool publish = opening->appending || !p_Stop;
    if (!await(work, [finish, publish](Output &out) {
            if (publish) *finish = out.Finish();
            out.Discard();
            out.DropRecord();
        })) {
        ShowNotice(JoinText::DiskDidNotAnswer(shown));
        return false;
    }
    ShowBox(*finish);
    return finish->empty();
}

} // namespace vt

#include "join/filejointthread.h"

#include "join/jointexts.h"
#include "platform/fssys.h"
#include "platform/labels.h"
#include "platform/notice.h"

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
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <random>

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

bool EndsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The pid in the name of a temporary or record, or 0 when the name is not
// one.
pid_t TemporaryOwner(std::string_view name) {
    const std::string_view suffix = EndsWith(name, kTempSuffix) ? kTempSuffix : kUndoSuffix;
    if (name.size() <= kTempPrefix.size() + suffix.size() ||
        name.substr(0, kTempPrefix.size()) != kTempPrefix || !EndsWith(name, suffix))
        return 0;
    const std::string_view mid =
        name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - suffix.size());
    const std::size_t dash = mid.find('-');
    if (dash == std::string_view::npos || mid.size() - dash - 1 != 8) return 0;
    for (char c : mid.substr(dash + 1))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
    long long pid = 0;
    const auto r = std::from_chars(mid.data(), mid.data() + dash, pid);
    if (r.ec != std::errc() || r.ptr != mid.data() + dash || pid <= 0 ||
        pid > std::numeric_limits<pid_t>::max())
        return 0;
    return static_cast<pid_t>(pid);
}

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
// recorded. Otherwise the output is left as it is. Returns what the user
// is to be told, or "".
std::string TakeBackKilledAppend(int dirfd, const std::string &folderPath, const UndoRecord &rec) {
    const std::string outputPath = folderPath + "/" + rec.outputName;
    fsys::Fd out(fsys::OpenAt(dirfd, rec.outputName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat ost {};
    if (!out || ::fstat(out.get(), &ost) != 0 || !S_ISREG(ost.st_mode) || !(IdentityOf(ost) == rec.output))
        return {};
    const auto size = static_cast<std::uint64_t>(ost.st_size);
    if (size <= rec.end || size >= rec.end + rec.length) return {};
    bool proven = false;
    fsys::Fd in(fsys::OpenAt(AT_FDCWD, rec.inputPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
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
            YieldNow();
        }
    }
    if (proven && ::ftruncate(out.get(), static_cast<off_t>(rec.end)) == 0) {
        ::fsync(out.get());
        return JoinText::KilledAppendTakenBack(outputPath, rec.end);
    }
    return JoinText::KilledAppendLeft(outputPath, rec.end, rec.inputPath);
}

// Removes the temporaries and records in the folder that were left by
// processes that have died: the owner named in the name no longer runs, and
// no one holds the lock its owner takes while writing it. A record's
// half-written input is taken back first where that is proven safe. Returns
// what the user is to be told.
std::vector<std::string> RemoveStaleTemporaries(int dirfd, const std::string &folderPath) {
    std::vector<std::string> notes;
    const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return notes;
    DIR *dir = ::fdopendir(dup);
    if (!dir) {
        fsys::Close(dup);
        return notes;
    }
    ::rewinddir(dir);
    std::vector<std::string> stale;
    while (const dirent *e = ::readdir(dir)) {
        const pid_t owner = TemporaryOwner(e->d_name);
        if (owner == 0 || owner == ::getpid()) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        stale.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const std::string &name : stale) {
        fsys::Fd f(fsys::OpenAt(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat st {};
        // Only this user's own: another user's file in a shared folder is
        // never acted on.
        if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (EndsWith(name, kUndoSuffix) && st.st_size < 64 * 1024) {
            std::string text(static_cast<std::size_t>(st.st_size), '\0');
            if (::pread(f.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
                if (const auto rec = UndoRecord::Parse(text))
                    if (std::string note = TakeBackKilledAppend(dirfd, folderPath, *rec); !note.empty())
                        notes.push_back(std::move(note));
        }
        struct stat now {};
        if (::fstatat(dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            IdentityOf(now) == IdentityOf(st))
            fsys::UnlinkAt(dirfd, name.c_str(), 0);
    }
    return notes;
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
// an existing file appended to or a new one being built unseen.
class FileJointThread::Output {
public:
    // What went wrong: the file to name, the reason, and a further line.
    struct Failure {
        std::string path, reason, note;
    };

    ~Output() {
        Discard();
        DropRecord();
    }

    // Opens the destination folder and, in it, the output `name`. False
    // with failure() set when the folder or an existing output cannot be
    // used; a missing output is made new.
    bool Open(const FolderItem &folder, const std::string &name, const std::string &shownPath) {
        name_ = name;
        shown_ = shownPath;
        dir_ = fsys::Fd(fsys::OpenAt(AT_FDCWD, folder.AbsolutePath().c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
        if (!dir_) return Fail(folder.AbsolutePath(), Reason(errno));
        notes_ = RemoveStaleTemporaries(dir_.get(), folder.AbsolutePath());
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
            if (size > end_ + written)
                e = EBUSY;
            else if (size > end_ && ::ftruncate(fd_.get(), static_cast<off_t>(end_)) != 0)
                e = errno;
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
        if (e != 0) return Fail(shown_, Reason(e));
        ::fsync(dir_.get());
        fd_ = fsys::Fd();
        return true;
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
        fd_ = fsys::Fd();
    }

    // What the folder's clean-up found to tell the user.
    const std::vector<std::string> &notes() const { return notes_; }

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

    const Failure &failure() const { return failure_; }
    bool Fail(const std::string &path, const std::string &reason) {
        failure_ = Failure{path, reason, {}};
        return false;
    }

private:
    // A hidden file of this process's own in the folder, locked while the
    // process lives.
    fsys::Fd CreateHidden(std::string_view suffix, std::string &name, int &err) {
        static std::mt19937 rng{std::random_device{}()};
        for (int attempt = 0; attempt < 64; ++attempt) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*s%ld-%08x%.*s", static_cast<int>(kTempPrefix.size()),
                          kTempPrefix.data(), static_cast<long>(::getpid()), static_cast<unsigned>(rng()),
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
        int err = 0;
        std::string name;
        fsys::Fd fd = CreateHidden(kTempSuffix, name, err);
        if (!fd) return Fail(shown_, Reason(err));
        fd_ = std::move(fd);
        temp_ = name;
        return Created();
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

    std::string name_, shown_, temp_, recordName_;
    fsys::Fd dir_, fd_, record_;
    std::vector<std::string> notes_;
    ItemIdentity id_;
    std::uint64_t end_ = 0;
    bool appending_ = false;
    Failure failure_;
};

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

void ShowFailure(const std::string &path, const std::string &reason, const std::string &note = {}) {
    std::string text = std::string(FileJointThread::kJointError) + "\n" + path + " : " + reason;
    if (!note.empty()) text += "\n" + note;
    ShowNotice(text);
}

} // namespace

void FileJointThread::runJoin(bool &completed) {
    BindingStart.raise(*this);
    if (p_Gather) p_Gather(*this);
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
        ShowNotice(kBadOutputName);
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
                ShowNotice(kOutputIsInput);
                complete(completed, false, kFailed);
                return;
            }
            YieldNow();
        }
    }

    Output out;
    const bool opened = out.Open(*p_outF, p_FileName, target->AbsolutePath());
    ShowNotes(out.notes());
    if (!opened) {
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
    out.DropRecord();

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
    if (fsys::Injected(fsfault::Op::Stat, path) ||
        ::fstatat(AT_FDCWD, path.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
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
        ShowNotice(kOutputIsInput);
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
    if (listed &&
        (static_cast<std::uint64_t>(st.st_size) != listed->length ||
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

    out.Record(path, st);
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
            const ssize_t r = CopyInKernel(in.get(), &inAt, outFd, &outAt, static_cast<std::size_t>(want));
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
                const std::size_t block =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, want - got));
                const ssize_t r =
                    fsys::PRead(in.get(), buffer.get(), block, static_cast<off_t>(written + got));
                if (r < 0) {
                    const int e = errno;
                    written += got;
                    return fail(path, Reason(e));
                }
                if (r == 0) break;
                for (ssize_t w = 0; w < r;) {
                    const ssize_t k = fsys::PWrite(
                        outFd, buffer.get() + w, static_cast<std::size_t>(r - w),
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
        ShowNotice(kOutputIsInput);
        return false;
    }
    Output out;
    const bool opened = out.Open(*folder, output->Name(), output->AbsolutePath());
    ShowNotes(out.notes());
    if (!opened) {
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

#include "platform/folderitem.h"

#include "platform/binarystream.h"
#include "platform/fssys.h"
#include "platform/localized.h"
#include "platform/thread.h"
#include "platform/utf8.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unicode/uchar.h>
#include <unistd.h>

namespace vt {

namespace {

using Kind = FolderItem::Kind;

constexpr std::size_t kMaxNameBytes = 255;

std::string JoinPath(std::string_view dir, std::string_view name) {
    std::string p;
    p.reserve(dir.size() + 1 + name.size());
    p.append(dir);
    if (p != "/") p += '/';
    p.append(name);
    return p;
}

// The folder part of a normalised absolute path (not "/"), viewing it.
std::string_view ParentView(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
}

// The last name of a normalised absolute path (not "/"), as a C string
// inside it: valid while the path is not changed.
const char *LastNameIn(const std::string &path) { return path.c_str() + path.rfind('/') + 1; }

// Splits a normalised absolute path (not "/") into its folder and last name.
std::pair<std::string, std::string> SplitPath(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    return {parent, path.substr(slash + 1)};
}

Kind KindFromMode(unsigned mode) {
    if (S_ISREG(mode)) return Kind::File;
    if (S_ISDIR(mode)) return Kind::Folder;
    if (S_ISLNK(mode)) return Kind::Alias;
    return Kind::Special;
}

Kind KindFromDirent(unsigned char type) {
    switch (type) {
    case DT_REG: return Kind::File;
    case DT_DIR: return Kind::Folder;
    case DT_LNK: return Kind::Alias;
    case DT_UNKNOWN: return Kind::Unknown;
    default: return Kind::Special;
    }
}

ItemIdentity IdentityOf(const struct statx &st) {
    return ItemIdentity{makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino)};
}

ItemIdentity IdentityOf(const struct stat &st) { return ItemIdentity{st.st_dev, st.st_ino}; }

bool IsMountRoot(const struct statx &st) {
    return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

bool HasAttr(const struct statx &st, std::uint64_t attr) {
    return (st.stx_attributes_mask & attr) && (st.stx_attributes & attr);
}

int LStatAt(int dfd, const char *name, unsigned mask, struct statx &st) {
    return fsys::StatxAt(dfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &st);
}

int StatFd(int fd, unsigned mask, struct statx &st) {
    return fsys::StatxAt(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, mask, &st);
}

ItemStamp ItemStampOf(const struct statx &st) {
    ItemStamp s;
    s.id = IdentityOf(st);
    s.folder = S_ISDIR(st.stx_mode);
    if (st.stx_mask & STATX_BTIME) {
        s.hasBirth = true;
        s.birthSec = st.stx_btime.tv_sec;
        s.birthNsec = st.stx_btime.tv_nsec;
    }
    return s;
}

// Opens the folder at a normalised absolute path one name at a time from
// "/", never following a symbolic link. The folders on the way are opened
// for reaching only; the last one with `flags`. On failure returns -1 with
// the error recorded; a symbolic link on the way is refused by name.
// The last folder reached for an item's change, while a ReachedFolderCache
// lives (see folderitem.h): one per thread, the worker's on the GUI thread and
// a blocking helper's for the batch it runs. A folder that changes its path
// or goes, on any thread, makes every kept folder stale.
struct ReachedFolder {
    int users = 0;
    std::string path;
    fsys::Fd fd;
    std::uint64_t switches = 0;
    std::uint64_t generation = 0;
};
std::atomic<std::uint64_t> g_reachedGeneration{0};
ReachedFolder &Reached() {
    thread_local ReachedFolder r;
    return r;
}

// `what`, which begins an error message, is made only on a failure.
using WhatFn = std::function<std::string()>;

int OpenFolderNoFollowUncached(const std::string &folder, int flags, const WhatFn &what, FileErrorState &err);

void ForgetReachedFolder() { g_reachedGeneration.fetch_add(1, std::memory_order_acq_rel); }

// A worker keeps its folder until it yields; a blocking helper for the batch
// it runs, while the worker waits for it.
bool MayKeepReachedFolder() { return OnWorkerFiber() || OnBlockingHelper(); }

int OpenFolderNoFollow(std::string_view folder, int flags, const WhatFn &what, FileErrorState &err,
                       bool *borrowed = nullptr) {
    ReachedFolder &r = Reached();
    if (r.users == 0 || flags != O_PATH || !MayKeepReachedFolder() || fsfault::Armed())
        return OpenFolderNoFollowUncached(std::string(folder), flags, what, err);
    const std::uint64_t generation = g_reachedGeneration.load(std::memory_order_acquire);
    const std::uint64_t switches = OnWorkerFiber() ? WorkerSwitches() : 0;
    if (!r.fd || r.generation != generation || r.switches != switches || r.path != folder) {
        r.fd = fsys::Fd(OpenFolderNoFollowUncached(std::string(folder), flags, what, err));
        if (!r.fd) return -1;
        r.path = folder;
        r.switches = switches;
        r.generation = generation;
    }
    if (borrowed) {
        *borrowed = true;
        return r.fd.get();
    }
    const int fd = ::fcntl(r.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        const int e = errno;
        err.FromErrno(e, what());
    }
    return fd;
}

int OpenFolderNoFollowUncached(const std::string &folder, int flags, const WhatFn &what,
                               FileErrorState &err) {
    // The kernel can do the same walk in one call; whatever it refuses (a
    // link on the way, a missing folder, an old kernel) is walked again one
    // name at a time below, which tells precisely why.
    if (folder != "/" && !fsfault::Armed()) {
        struct open_how how {};
        how.flags = static_cast<std::uint64_t>(flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
    }
    fsys::Fd cur(fsys::OpenAt(AT_FDCWD, "/", (folder == "/" ? flags : O_PATH) | O_DIRECTORY));
    if (!cur) {
        const int e = errno;
        err.FromErrno(e, what());
        return -1;
    }
    std::size_t start = 1;
    while (start < folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string name = folder.substr(start, end - start);
        const bool last = end == folder.size();
        fsys::Fd next(
            fsys::OpenAt(cur.get(), name.c_str(), (last ? flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW));
        if (!next) {
            const int e = errno;
            struct statx st {};
            if ((e == ELOOP || e == ENOTDIR) && LStatAt(cur.get(), name.c_str(), STATX_TYPE, st) == 0 &&
                S_ISLNK(st.stx_mode)) {
                err.Set(kFileRefused, LocalizedMessage("File.LinkOnPath",
                                                       "%1: the folder \"%2\" on its path is a symbolic link",
                                                       {what(), folder.substr(0, end)}));
            } else {
                err.FromErrno(e, what());
            }
            return -1;
        }
        cur = std::move(next);
        start = end + 1;
    }
    return cur.release();
}

// The sort key of a name: case-folded code points; an invalid byte keeps its
// place above every code point.
std::u32string FoldKey(std::string_view name) {
    std::u32string key;
    key.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            key.push_back(b >= 'A' && b <= 'Z' ? char32_t(b + 32) : char32_t(b));
            ++i;
            continue;
        }
        const char32_t c = utf8::next(name, i);
        key.push_back(
            utf8::isInvalid(c) ? c : char32_t(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)));
    }
    return key;
}

int CompareKeyed(const std::u32string &ka, std::string_view a, const std::u32string &kb, std::string_view b) {
    if (const int c = ka.compare(kb)) return c < 0 ? -1 : 1;
    if (const int c = a.compare(b)) return c < 0 ? -1 : 1;
    return 0;
}

// Reads the names in an open folder (without "." and ".."). The descriptor
// stays open and owned by the caller.
bool ReadNames(int dirfd, std::vector<std::pair<std::string, unsigned char>> &out) {
    const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return false;
    DIR *d = ::fdopendir(dup);
    if (!d) {
        fsys::Close(dup);
        return false;
    }
    ::rewinddir(d);
    errno = 0;
    while (struct dirent *e = ::readdir(d)) {
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        out.emplace_back(n, e->d_type);
        errno = 0;
    }
    const int readErr = errno;
    ::closedir(d);
    errno = readErr;
    return readErr == 0;
}

// Clears the immutable attribute of a plain file or folder given by an open
// descriptor. True when it is (now) clear.
bool ClearImmutableFd(int fd, std::string_view name) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
    if (!(flags & FS_IMMUTABLE_FL)) return true;
    flags &= ~FS_IMMUTABLE_FL;
    return fsys::SetFlags(fd, flags, name) == 0;
}

// The same for an entry of a folder; devices and the like are not opened.
bool ClearImmutableAt(int dfd, const char *name) {
    struct statx st {};
    if (LStatAt(dfd, name, STATX_TYPE, st) != 0) return false;
    if (!S_ISREG(st.stx_mode) && !S_ISDIR(st.stx_mode)) {
        errno = EPERM;
        return false;
    }
    fsys::Fd fd(fsys::OpenAt(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return false;
    const bool ok = ClearImmutableFd(fd.get(), name);
    const int e = errno;
    errno = e;
    return ok;
}

// The source entries a move has copied: identity, and for all but folders
// the size and modification time the copy was made from.
struct CopiedStamp {
    std::uint64_t size = 0;
    std::int64_t mtimeSec = 0;
    std::uint32_t mtimeNsec = 0;
};
using CopiedSet = std::map<std::pair<dev_t, ino_t>, CopiedStamp>;

CopiedStamp StampOf(const struct statx &st) {
    if (S_ISDIR(st.stx_mode)) return {};
    return {st.stx_size, st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
}

// Removes files and folder trees relative to open folder descriptors, never
// following a link and never entering another file system. Given the set of
// entries a move copied, it removes only those, unchanged since their copy:
// whatever appeared or changed meanwhile is kept.
class Deleter {
public:
    Deleter(bool unlock, FileErrorState &err, const CopiedSet *onlyCopied = nullptr)
        : unlock_(unlock), err_(err), only_(onlyCopied) {}

    bool failed() const { return failed_; }

    bool RemoveNonFolder(int dfd, const char *name, const std::string &shown, dev_t dev) {
        if (only_) {
            struct statx st {};
            if (LStatAt(dfd, name, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME, st) != 0) {
                const int e = errno;
                Fail(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {shown}));
                return false;
            }
            if (S_ISDIR(st.stx_mode)) return RemoveFolder(dfd, name, shown, dev);
            const auto it =
                only_->find({makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino)});
            const CopiedStamp now = StampOf(st);
            if (it == only_->end() || it->second.size != now.size || it->second.mtimeSec != now.mtimeSec ||
                it->second.mtimeNsec != now.mtimeNsec) {
                Refuse(LocalizedMessage("File.AppearedOrChangedAfterItWasCopiedItIsKept",
                                        "\"%1\" appeared or changed after it was copied; it is kept",
                                        {shown}));
                return false;
            }
        }
        if (fsys::UnlinkAt(dfd, name, 0) == 0) return true;
        int e = errno;
        if (e == EISDIR) { // replaced meanwhile
            ForgetReachedFolder();
            return RemoveFolder(dfd, name, shown, dev);
        }
        if (e == EPERM && unlock_ && ClearImmutableAt(dfd, name)) {
            if (fsys::UnlinkAt(dfd, name, 0) == 0) return true;
            e = errno;
        }
        Fail(e, LocalizedMessage("File.CannotDelete", "cannot delete \"%1\"", {shown}));
        return false;
    }

    bool RemoveFolder(int dfd, const char *name, const std::string &shown, dev_t dev) {
        bool ok = true;
        {
            fsys::Fd fd(fsys::OpenAt(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
            if (!fd) {
                const int e = errno;
                if (e == ENOTDIR || e == ELOOP) return RemoveNonFolder(dfd, name, shown, dev);
                Fail(e, LocalizedMessage("File.CannotOpen", "cannot open \"%1\"", {shown}));
                return false;
            }
            struct statx st {};
            if (StatFd(fd.get(), STATX_TYPE | STATX_INO, st) != 0) {
                const int e = errno;
                Fail(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {shown}));
                return false;
            }
            if (makedev(st.stx_dev_major, st.stx_dev_minor) != dev || IsMountRoot(st)) {
                Refuse(LocalizedMessage("File.IsAMountPointItIsNotDeleted",
                                        "\"%1\" is a mount point; it is not deleted", {shown}));
                return false;
            }
            if (only_ && !only_->count(
                             {makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino)})) {
                Refuse(LocalizedMessage("File.AppearedAfterItWasCopiedItIsKept",
                                        "\"%1\" appeared after it was copied; it is kept", {shown}));
                return false;
            }
            if (unlock_ && HasAttr(st, STATX_ATTR_IMMUTABLE)) ClearImmutableFd(fd.get(), name);
            std::vector<std::pair<std::string, unsigned char>> names;
            if (!ReadNames(fd.get(), names)) {
                const int e = errno;
                Fail(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {shown}));
                return false;
            }
            for (const auto &[child, type] : names) {
                const std::string childShown = JoinPath(shown, child);
                Kind k = KindFromDirent(type);
                if (k == Kind::Unknown) {
                    struct statx cs {};
                    k = LStatAt(fd.get(), child.c_str(), STATX_TYPE, cs) == 0 ? KindFromMode(cs.stx_mode)
                                                                              : Kind::Special;
                }
                if (k == Kind::Folder)
                    ok = RemoveFolder(fd.get(), child.c_str(), childShown, dev) && ok;
                else
                    ok = RemoveNonFolder(fd.get(), child.c_str(), childShown, dev) && ok;
            }
        }
        if (fsys::UnlinkAt(dfd, name, AT_REMOVEDIR) == 0) return ok;
        int e = errno;
        if (e == EPERM && unlock_ && ClearImmutableAt(dfd, name)) {
            if (fsys::UnlinkAt(dfd, name, AT_REMOVEDIR) == 0) return ok;
            e = errno;
        }
        Fail(e, LocalizedMessage("File.CannotDelete", "cannot delete \"%1\"", {shown}));
        return false;
    }

private:
    void Fail(int e, const std::string &what) {
        if (!failed_) err_.FromErrno(e, what);
        failed_ = true;
    }
    void Refuse(const std::string &what) {
        if (!failed_) err_.Set(kFileRefused, what);
        failed_ = true;
    }

    bool unlock_;
    FileErrorState &err_;
    const CopiedSet *only_;
    bool failed_ = false;
};

// Removes an entry that a failed copy created, with everything in it.
void RemovePartialCopy(int dfd, const std::string &name) {
    FileErrorState ignored;
    Deleter d(false, ignored);
    struct statx st {};
    if (LStatAt(dfd, name.c_str(), STATX_TYPE, st) != 0) return;
    const dev_t dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    if (S_ISDIR(st.stx_mode))
        d.RemoveFolder(dfd, name.c_str(), name, dev);
    else
        d.RemoveNonFolder(dfd, name.c_str(), name, dev);
}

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
// every such temporary whose process is gone and which nobody holds locked.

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

// The process that made the hidden temporary `name`; 0 when it is not one.
pid_t PartOwner(std::string_view name) {
    if (name.substr(0, kPartPrefix.size()) != kPartPrefix) return 0;
    name.remove_prefix(kPartPrefix.size());
    std::size_t i = 0;
    long long pid = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < (1LL << 40))
        pid = pid * 10 + (name[i++] - '0');
    if (i == 0 || i >= name.size() || name[i] != '-' || pid <= 0 || pid > INT32_MAX) return 0;
    std::size_t j = ++i;
    while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
    if (j == i || j >= name.size() || name[j] != '-') return 0;
    return static_cast<pid_t>(pid);
}

bool ProcessAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes one hidden temporary left by a process that is gone, unless some
// process still holds it locked.
void RemoveStalePart(int dfd, const char *name) {
    struct statx st {};
    if (LStatAt(dfd, name, STATX_TYPE | STATX_INO, st) != 0) return;
    if (!S_ISREG(st.stx_mode) && !S_ISDIR(st.stx_mode)) return; // never one of ours
    fsys::Fd fd(::openat(dfd, name,
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                             (S_ISDIR(st.stx_mode) ? O_DIRECTORY : 0)));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    struct statx now {};
    if (StatFd(fd.get(), STATX_TYPE | STATX_INO, now) != 0 || IdentityOf(now) != IdentityOf(st)) return;
    if (S_ISDIR(st.stx_mode))
        RemovePartialCopy(dfd, name);
    else
        (void)::unlinkat(dfd, name, 0);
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

// Removes the hidden temporaries of processes that are gone from the folder.
void SweepStaleParts(int dfd) {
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
    std::vector<std::pair<std::string, unsigned char>> names;
    if (!ReadNames(dfd, names)) return;
    const pid_t self = ::getpid();
    for (const auto &entry : names) {
        const pid_t owner = PartOwner(entry.first);
        if (owner == 0 || owner == self || ProcessAlive(owner)) continue;
        RemoveStalePart(dfd, entry.first.c_str());
    }
    NoteFolderState(dfd, true);
}

// How a rename that must not replace anything ended.
enum class NoReplace { Done, Failed, FolderUnsafe };

// Renames without ever replacing an item at the new name. Where the file
// system cannot rename that way, anything but a folder is linked under the
// new name and then unlinked from the old one (a link never replaces
// either); a folder cannot be, and is refused (FolderUnsafe). errno tells
// why it failed.
NoReplace RenameNoReplace(int odfd, const char *oldName, int ndfd, const char *newName) {
    if (fsys::RenameAt2(odfd, oldName, ndfd, newName, RENAME_NOREPLACE) == 0) return NoReplace::Done;
    const int e = errno;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) {
        errno = e;
        return NoReplace::Failed;
    }
    struct statx st {};
    if (LStatAt(odfd, oldName, STATX_TYPE, st) != 0) return NoReplace::Failed;
    if (S_ISDIR(st.stx_mode)) {
        errno = e;
        return NoReplace::FolderUnsafe;
    }
    if (fsys::LinkAt(odfd, oldName, ndfd, newName) != 0) return NoReplace::Failed;
    if (fsys::UnlinkAt(odfd, oldName, 0) == 0) return NoReplace::Done;
    const int e2 = errno;
    (void)::unlinkat(ndfd, newName, 0);
    errno = e2;
    return NoReplace::Failed;
}

// Gives the copy built under the hidden temporary `part` its final name in
// the same folder, never replacing: as RenameNoReplace, but seen by the fault
// seam as the making of the final name (a test that makes every rename fail
// to force a copy still gets its copy).
NoReplace PublishNoReplace(int dfd, const char *part, const char *name) {
    if (!fsys::Injected(fsfault::Op::NoReplace, name) &&
        ::renameat2(dfd, part, dfd, name, RENAME_NOREPLACE) == 0)
        return NoReplace::Done;
    const int e = errno;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) {
        errno = e;
        return NoReplace::Failed;
    }
    struct statx st {};
    if (LStatAt(dfd, part, STATX_TYPE, st) != 0) return NoReplace::Failed;
    if (S_ISDIR(st.stx_mode)) {
        errno = e;
        return NoReplace::FolderUnsafe;
    }
    if (fsys::Injected(fsfault::Op::Create, name) || ::linkat(dfd, part, dfd, name, 0) != 0)
        return NoReplace::Failed;
    // Published. Should the temporary's name stay, it is the same file, and
    // a later run removes it.
    (void)fsys::UnlinkAt(dfd, part, 0);
    return NoReplace::Done;
}

std::string FolderUnsafeMessage(const std::string &what) {
    return LocalizedMessage("File.FolderNoSafeRename",
                            "%1: this file system cannot give a folder a new name without the risk of "
                            "replacing another item, so the folder is left as it is",
                            {what});
}

// Whether nothing stands at `name` in the folder; errno set (EEXIST when
// something does) otherwise.
bool NameFree(int dfd, const char *name) {
    struct statx st {};
    if (LStatAt(dfd, name, STATX_TYPE, st) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT;
}

bool CopyRefused(int e) { return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF; }

// Copies files, links, FIFOs and folder trees relative to open folder
// descriptors, creating every entry exclusively. The top item is built out
// of sight (see above) and takes its name complete and flushed; a failed
// copy leaves nothing under that name. In checked mode (the copy half of a
// move across file systems) each file's size is compared, a source that
// changes during its copy fails, and locked items or other file systems
// inside a folder fail before anything is deleted.
class Copier {
public:
    Copier(bool checked, dev_t rootDev, FileErrorState &err)
        : checked_(checked), rootDev_(rootDev), err_(err) {}

    // Set once the top entry stands under its final name.
    bool createdTop = false;
    // The hidden temporary the top entry is built under, while there is one.
    std::string partName;
    // Checked mode: every source entry copied completely.
    CopiedSet copied;

    bool CopyEntry(int sdfd, const char *sname, int ddfd, const char *dname, const std::string &shown,
                   bool top) {
        if (!checked_) return CopyOne(sdfd, sname, ddfd, dname, shown, top);
        struct statx st {};
        if (!CopyOne(sdfd, sname, ddfd, dname, shown, top, &st)) return false;
        copied[{makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino)}] = StampOf(st);
        return true;
    }

    // After a failure: removes the hidden temporary, and what took the
    // final name when flushing it afterwards failed.
    void Undo(int ddfd, const char *dname) {
        if (!partName.empty()) RemovePartialCopy(ddfd, partName);
        partName.clear();
        if (createdTop && published_) {
            struct statx st {};
            if (LStatAt(ddfd, dname, STATX_TYPE | STATX_INO, st) == 0 && IdentityOf(st) == *published_)
                RemovePartialCopy(ddfd, dname);
        }
    }

private:
    bool CopyOne(int sdfd, const char *sname, int ddfd, const char *dname, const std::string &shown, bool top,
                 struct statx *seen = nullptr) {
        struct statx st {};
        const unsigned mask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_ATIME | STATX_MTIME |
                              STATX_SIZE | STATX_INO;
        if (LStatAt(sdfd, sname, mask, st) != 0) {
            const int e = errno;
            return Fail(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {shown}));
        }
        if (seen) *seen = st;
        if (checked_ && (HasAttr(st, STATX_ATTR_IMMUTABLE) || HasAttr(st, STATX_ATTR_APPEND)))
            return Refuse(kFileAccessDenied, LocalizedMessage("File.IsLocked", "\"%1\" is locked", {shown}));
        const mode_t perms = st.stx_mode & 07777;
        if (top && !NameFree(ddfd, dname)) {
            const int e = errno;
            return Fail(e, CannotCreate(dname));
        }
        if (S_ISREG(st.stx_mode)) return CopyFile(sdfd, sname, ddfd, dname, shown, st, top);
        if (S_ISDIR(st.stx_mode)) return CopyFolder(sdfd, sname, ddfd, dname, shown, st, top);
        // A link or FIFO is made complete in one call: it takes its name at once.
        if (S_ISLNK(st.stx_mode)) {
            std::string target(std::max<std::uint64_t>(st.stx_size, 64) + 1, '\0');
            for (;;) {
                const ssize_t n = ::readlinkat(sdfd, sname, target.data(), target.size());
                if (n < 0) {
                    const int e = errno;
                    return Fail(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {shown}));
                }
                if (static_cast<std::size_t>(n) < target.size()) {
                    target.resize(static_cast<std::size_t>(n));
                    break;
                }
                target.resize(target.size() * 2);
            }
            if (fsys::SymlinkAt(target.c_str(), ddfd, dname) != 0) {
                const int e = errno;
                return Fail(e, CannotCreate(dname));
            }
            if (top) NoteCreated(ddfd, dname);
            if (::geteuid() == 0) (void)::fchownat(ddfd, dname, st.stx_uid, st.stx_gid, AT_SYMLINK_NOFOLLOW);
            SetTimesAt(ddfd, dname, st, AT_SYMLINK_NOFOLLOW);
            return !top || !checked_ || SyncFolder(ddfd, shown);
        }
        if (S_ISFIFO(st.stx_mode)) {
            if (fsys::MkfifoAt(ddfd, dname, perms) != 0) {
                const int e = errno;
                return Fail(e, CannotCreate(dname));
            }
            if (top) NoteCreated(ddfd, dname);
            if (::geteuid() == 0) (void)::fchownat(ddfd, dname, st.stx_uid, st.stx_gid, AT_SYMLINK_NOFOLLOW);
            (void)::fchmodat(ddfd, dname, perms, 0);
            SetTimesAt(ddfd, dname, st, AT_SYMLINK_NOFOLLOW);
            return !top || !checked_ || SyncFolder(ddfd, shown);
        }
        return Refuse(kFileRefused,
                      LocalizedMessage("File.IsADeviceOrSocketAndCannotBeCopied",
                                       "\"%1\" is a device or socket and cannot be copied", {shown}));
    }

    void NoteCreated(int ddfd, const char *dname) {
        createdTop = true;
        struct statx st {};
        if (LStatAt(ddfd, dname, STATX_TYPE | STATX_INO, st) == 0) published_ = IdentityOf(st);
    }

    static std::string CannotCreate(const char *dname) {
        return LocalizedMessage("File.CannotCreate", "cannot create \"%1\"", {std::string_view(dname)});
    }
    static std::string CannotWrite(const std::string &shown) {
        return LocalizedMessage("File.CannotWriteTheCopyOf", "cannot write the copy of \"%1\"", {shown});
    }

    static void SetTimesAt(int dfd, const char *name, const struct statx &st, int flags) {
        const struct timespec ts[2] = {{st.stx_atime.tv_sec, st.stx_atime.tv_nsec},
                                       {st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec}};
        (void)::utimensat(dfd, name, ts, flags);
    }

    static void SetAttributes(int fd, const struct statx &st) {
        if (::geteuid() == 0) (void)::fchown(fd, st.stx_uid, st.stx_gid);
        (void)::fchmod(fd, st.stx_mode & 07777);
        const struct timespec ts[2] = {{st.stx_atime.tv_sec, st.stx_atime.tv_nsec},
                                       {st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec}};
        (void)::futimens(fd, ts);
    }

    // Flushes the destination folder once the top item stands in it.
    bool SyncFolder(int ddfd, const std::string &shown) {
        if (fsys::Fsync(ddfd) == 0) return true;
        const int e = errno;
        return Fail(e, CannotWrite(shown));
    }

    // Takes the final name for the top item built under `partName` (or the
    // unnamed file `fd` when there is none), never replacing, and flushes
    // the folder.
    bool Publish(int ddfd, const char *dname, int fd, const std::string &shown) {
        struct stat own {};
        if (::fstat(fd, &own) != 0) {
            const int e = errno;
            return Fail(e, CannotWrite(shown));
        }
        if (partName.empty()) {
            if (fsys::LinkFd(fd, ddfd, dname) != 0) {
                const int e = errno;
                return Fail(e, CannotCreate(dname));
            }
        } else {
            const NoReplace r = PublishNoReplace(ddfd, partName.c_str(), dname);
            if (r == NoReplace::FolderUnsafe)
                return Refuse(kFileRefused, FolderUnsafeMessage(LocalizedMessage(
                                                "File.CannotCopy", "cannot copy \"%1\"", {shown})));
            if (r == NoReplace::Failed) {
                const int e = errno;
                return Fail(e, CannotCreate(dname));
            }
            partName.clear();
        }
        createdTop = true;
        published_ = IdentityOf(own);
        return !checked_ || SyncFolder(ddfd, shown);
    }

    // Copies the bytes of `in` (expected to hold `size` bytes) into `out`:
    // a clone where the file system shares blocks, else the kernel's copy,
    // else reading and writing, one step at a time. `copiedBytes` is what
    // was copied.
    bool CopyBytes(int in, int out, std::uint64_t size, const std::string &shown,
                   std::uint64_t &copiedBytes) {
        std::uint64_t off = 0;
        copiedBytes = 0;
        if (size > 0 && !fsfault::Armed() && fsys::Clone(out, in) == 0) {
            struct stat cst {};
            if (::fstat(out, &cst) != 0) {
                const int e = errno;
                return Fail(e, CannotWrite(shown));
            }
            copiedBytes = static_cast<std::uint64_t>(cst.st_size);
            return true;
        }
        constexpr std::size_t kStep = std::size_t{1} << 20;
        bool kernel = kernelCopy_;
        for (;;) {
            if (kernel) {
                // The fault seam sees each step of a copy as one write.
                if (fsys::Injected(fsfault::Op::CopyWrite, {})) {
                    const int e = errno;
                    return Fail(e, CannotWrite(shown));
                }
                loff_t inAt = static_cast<loff_t>(off), outAt = static_cast<loff_t>(off);
                const ssize_t n = fsys::CopyFileRange(in, &inAt, out, &outAt, kStep);
                if (n > 0) {
                    off += static_cast<std::uint64_t>(n);
                    continue;
                }
                if (n == 0 && off >= size) break;
                if (n < 0) {
                    const int e = errno;
                    // Not between these two files: read and write from now
                    // on. Any other failure: this step is read and written,
                    // which tells which side failed.
                    if (CopyRefused(e)) kernel = false;
                    if (e == EXDEV || e == ENOSYS) kernelCopy_ = false;
                }
                // An early end: this step is read and written too.
            }
            if (buf_.empty()) buf_.resize(kStep);
            const ssize_t r = fsys::PRead(in, buf_.data(), buf_.size(), static_cast<off_t>(off));
            if (r < 0) {
                const int e = errno;
                return Fail(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {shown}));
            }
            if (r == 0) break;
            std::size_t done = 0;
            while (done < static_cast<std::size_t>(r)) {
                const ssize_t w = fsys::PWrite(out, buf_.data() + done, static_cast<std::size_t>(r) - done,
                                               static_cast<off_t>(off + done), fsfault::Op::CopyWrite);
                if (w <= 0) {
                    const int e = w < 0 ? errno : EIO;
                    return Fail(e, CannotWrite(shown));
                }
                done += static_cast<std::size_t>(w);
            }
            off += static_cast<std::uint64_t>(r);
        }
        copiedBytes = off;
        return true;
    }

    bool CopyFile(int sdfd, const char *sname, int ddfd, const char *dname, const std::string &shown,
                  const struct statx &st, bool top) {
        fsys::Fd in(fsys::OpenAt(sdfd, sname, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!in) {
            const int e = errno;
            return Fail(e, LocalizedMessage("File.CannotOpen", "cannot open \"%1\"", {shown}));
        }
        struct stat before {};
        if (::fstat(in.get(), &before) != 0) {
            const int e = errno;
            return Fail(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {shown}));
        }
        if (!S_ISREG(before.st_mode) || before.st_ino != st.stx_ino)
            return Refuse(kFileIOError, LocalizedMessage("File.ChangedWhileItWasCopied",
                                                         "\"%1\" changed while it was copied", {shown}));
        fsys::Fd out;
        if (top) {
            out = fsys::Fd(fsys::OpenUnnamed(ddfd, dname, 0600));
            if (!out) {
                const int e = errno;
                if (e != EOPNOTSUPP && e != EISDIR && e != EINVAL && e != ENOSYS)
                    return Fail(e, CannotCreate(dname));
                // No unnamed files here: a hidden temporary instead.
                // A name left by an earlier process of the same number is
                // passed over.
                std::string part = PartName(dname);
                for (int tries = 0;; ++tries) {
                    out = fsys::Fd(
                        fsys::OpenAt(ddfd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
                    if (out || errno != EEXIST || tries == 8) break;
                    part = PartName(dname);
                }
                if (!out) {
                    const int e2 = errno;
                    return Fail(e2, CannotCreate(dname));
                }
                partName = std::move(part);
                (void)::flock(out.get(), LOCK_EX | LOCK_NB);
            }
        } else {
            out = fsys::Fd(fsys::OpenAt(ddfd, dname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
            if (!out) {
                const int e = errno;
                return Fail(e, CannotCreate(dname));
            }
        }
        std::uint64_t off = 0;
        if (!CopyBytes(in.get(), out.get(), static_cast<std::uint64_t>(before.st_size), shown, off))
            return false;
        SetAttributes(out.get(), st);
        // The copy half of a move is flushed before it takes its name (the
        // files of a folder tree together, before the tree takes its name),
        // since the original goes next. A plain copy leaves its original in
        // place and is not flushed: a process killed at any moment still
        // leaves nothing half-made under the final name, and a run of many
        // small files is not held to the disk's flush time per file.
        if (top && checked_ && fsys::Fsync(out.get()) != 0) {
            const int e = errno;
            return Fail(e, CannotWrite(shown));
        }
        if (checked_) {
            struct stat after {
            }, copy{};
            if (::fstat(in.get(), &after) != 0 || ::fstat(out.get(), &copy) != 0) {
                const int e = errno;
                return Fail(e, LocalizedMessage("File.CannotCheckTheCopyOf",
                                                "cannot check the copy of \"%1\"", {shown}));
            }
            if (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
                static_cast<std::uint64_t>(after.st_size) != off)
                return Refuse(kFileIOError, LocalizedMessage("File.ChangedWhileItWasCopied",
                                                             "\"%1\" changed while it was copied", {shown}));
            if (static_cast<std::uint64_t>(copy.st_size) != off)
                return Refuse(kFileIOError, LocalizedMessage("File.CopyIncomplete",
                                                             "the copy of \"%1\" is incomplete", {shown}));
        }
        if (top && !Publish(ddfd, dname, out.get(), shown)) return false;
        const int fd = out.release();
        if (::close(fd) != 0 && errno != EINTR) {
            const int e = errno;
            return Fail(e, CannotWrite(shown));
        }
        return true;
    }

    bool CopyFolder(int sdfd, const char *sname, int ddfd, const char *dname, const std::string &shown,
                    const struct statx &st, bool top) {
        fsys::Fd in(fsys::OpenAt(sdfd, sname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
        if (!in) {
            const int e = errno;
            return Fail(e, LocalizedMessage("File.CannotOpen", "cannot open \"%1\"", {shown}));
        }
        struct statx ist {};
        if (StatFd(in.get(), STATX_TYPE | STATX_INO, ist) != 0) {
            const int e = errno;
            return Fail(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {shown}));
        }
        if (checked_ &&
            (makedev(ist.stx_dev_major, ist.stx_dev_minor) != rootDev_ || (!top && IsMountRoot(ist))))
            return Refuse(kFileRefused,
                          LocalizedMessage("File.IsAMountPointItIsNotMoved",
                                           "\"%1\" is a mount point; it is not moved", {shown}));
        std::vector<std::pair<std::string, unsigned char>> names;
        if (!ReadNames(in.get(), names)) {
            const int e = errno;
            return Fail(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {shown}));
        }
        // The top folder is built under a hidden temporary name.
        std::string part = top ? PartName(dname) : std::string();
        const char *made = top ? part.c_str() : dname;
        for (int tries = 0; fsys::MkdirAt(ddfd, made, 0700) != 0; ++tries) {
            const int e = errno;
            if (!top || e != EEXIST || tries == 8) return Fail(e, CannotCreate(dname));
            part = PartName(dname); // left by an earlier process of the same number
            made = part.c_str();
        }
        if (top) partName = part;
        fsys::Fd out(fsys::OpenAt(ddfd, made, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!out) {
            const int e = errno;
            return Fail(
                e, LocalizedMessage("File.CannotOpenTheCopyOf", "cannot open the copy of \"%1\"", {shown}));
        }
        if (top) (void)::flock(out.get(), LOCK_EX | LOCK_NB);
        for (const auto &entry : names) {
            const char *n = entry.first.c_str();
            if (!CopyEntry(in.get(), n, out.get(), n, JoinPath(shown, entry.first), false)) return false;
        }
        SetAttributes(out.get(), st);
        if (!top) return true;
        // For a move, everything in the tree reaches the disk before the tree
        // takes its name: one flush of the file system instead of one per file.
        if (checked_ && (fsys::Syncfs(out.get()) != 0 || fsys::Fsync(out.get()) != 0)) {
            const int e = errno;
            return Fail(e, CannotWrite(shown));
        }
        return Publish(ddfd, dname, out.get(), shown);
    }

    bool Fail(int e, const std::string &what) {
        err_.FromErrno(e, what);
        return false;
    }
    bool Refuse(int code, const std::string &what) {
        err_.Set(code, what);
        return false;
    }

    bool checked_;
    dev_t rootDev_;
    FileErrorState &err_;
    std::vector<char> buf_;
    bool kernelCopy_ = true;
    std::optional<ItemIdentity> published_;
};

// True when the folder open at dirfd is `target` or lies inside it, judged by
// walking the real ".." chain up to the root.
bool FolderIsOrIsInside(int dirfd, const ItemIdentity &target) {
    struct stat st {};
    if (::fstat(dirfd, &st) != 0) return false;
    fsys::Fd cur;
    int curfd = dirfd;
    for (int guard = 0; guard < 4096; ++guard) {
        if (IdentityOf(st) == target) return true;
        fsys::Fd up(::openat(curfd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up) return false;
        struct stat ust {};
        if (::fstat(up.get(), &ust) != 0) return false;
        if (IdentityOf(ust) == IdentityOf(st)) return false; // reached the root
        cur = std::move(up);
        curfd = cur.get();
        st = ust;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------

std::optional<std::string> ValidateNewName(std::string_view name) {
    if (name.empty()) return LocalizedMessage("File.NameEmpty", "the name is empty");
    if (name == "." || name == "..")
        return LocalizedMessage("File.NameReserved", "the name \"%1\" is reserved", {name});
    if (name.find('/') != std::string_view::npos)
        return LocalizedMessage("File.NameSlash", "the name contains \"/\"");
    if (name.find('\0') != std::string_view::npos)
        return LocalizedMessage("File.NameNul", "the name contains a NUL byte");
    if (name.size() > kMaxNameBytes)
        return LocalizedMessage("File.NameTooLong", "the name is longer than 255 bytes");
    return std::nullopt;
}

int CompareNames(std::string_view a, std::string_view b) {
    return CompareKeyed(FoldKey(a), a, FoldKey(b), b);
}

// ---- Looking at the items of a listed folder ---------------------------------

struct ListedFolderLook::State {
    std::string folder; // the folder's path, "" for "/"
    fsys::Fd fd;
    std::uint64_t switches = 0;
};

namespace {

thread_local std::vector<ListedFolderLook::State *> t_listedLooks;

// The folder `path` lies in, open, when the innermost ListedFolderLook
// stands for it, with *name set to the item's name in it; -1 otherwise.
int ListedFolderOf(const std::string &path, const char **name) {
    if (t_listedLooks.empty() || fsfault::Armed()) return -1;
    ListedFolderLook::State &look = *t_listedLooks.back();
    const std::string &folder = look.folder;
    if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/' || path.find('/', folder.size() + 1) != std::string::npos)
        return -1;
    // Whatever ran while the worker let others have their turn may have
    // moved the folder: it is opened again by its path.
    if (!look.fd || look.switches != WorkerSwitches()) {
        look.fd = fsys::Fd(::open(folder.empty() ? "/" : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        look.switches = WorkerSwitches();
        if (!look.fd) return -1;
    }
    *name = path.c_str() + folder.size() + 1;
    return look.fd.get();
}

} // namespace

ListedFolderLook::ListedFolderLook(const FolderItem &folder) : state_(std::make_unique<State>()) {
    state_->folder = folder.AbsolutePath() == "/" ? std::string() : folder.AbsolutePath();
    t_listedLooks.push_back(state_.get());
}

ListedFolderLook::~ListedFolderLook() {
    const auto it = std::find(t_listedLooks.rbegin(), t_listedLooks.rend(), state_.get());
    if (it != t_listedLooks.rend()) t_listedLooks.erase(std::next(it).base());
}

ReachedFolderCache::ReachedFolderCache() { ++Reached().users; }

ReachedFolderCache::~ReachedFolderCache() {
    ReachedFolder &r = Reached();
    if (--r.users == 0) {
        r.fd = fsys::Fd();
        r.path.clear();
    }
}

FolderItem::FolderItem(std::string path, Kind kind) : path_(std::move(path)), kind_(kind) {}

FolderItemPtr FolderItem::FromPath(std::string_view absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/' ||
        absolutePath.find('\0') != std::string_view::npos)
        return nullptr;
    std::string norm;
    norm.reserve(absolutePath.size());
    std::size_t i = 0;
    while (i < absolutePath.size()) {
        while (i < absolutePath.size() && absolutePath[i] == '/') ++i;
        if (i == absolutePath.size()) break;
        std::size_t j = absolutePath.find('/', i);
        if (j == std::string_view::npos) j = absolutePath.size();
        const std::string_view part = absolutePath.substr(i, j - i);
        if (part == "." || part == "..") return nullptr;
        norm += '/';
        norm.append(part);
        i = j;
    }
    if (norm.empty()) norm = "/";
    return std::make_shared<FolderItem>(std::move(norm));
}

FolderItemPtr FolderItem::FromPathFollowingLinks(std::string_view absolutePath) {
    const FolderItemPtr given = FromPath(absolutePath);
    if (!given) return nullptr;
    char *resolved = ::realpath(given->AbsolutePath().c_str(), nullptr);
    if (!resolved) return nullptr;
    FolderItemPtr item = FromPath(resolved);
    ::free(resolved);
    return item;
}

std::string FolderItem::Name() const {
    if (path_ == "/") return path_;
    return path_.substr(path_.rfind('/') + 1);
}

FolderItemPtr FolderItem::Parent() const {
    if (path_ == "/") return nullptr;
    return std::make_shared<FolderItem>(SplitPath(path_).first, Kind::Unknown);
}

void FolderItem::Observe(unsigned mode) const { kind_ = KindFromMode(mode); }

Kind FolderItem::ObservedKind() const {
    if (kind_ == Kind::Unknown) (void)Exists();
    return kind_;
}

bool FolderItem::Exists() const {
    err_.Ok();
    struct statx st {};
    if (LStatAt(AT_FDCWD, path_.c_str(), STATX_TYPE, st) != 0) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.Item", "\"%1\"", {path_}));
        kind_ = (e == ENOENT || e == ENOTDIR) ? Kind::Missing : Kind::Unknown;
        return false;
    }
    Observe(st.stx_mode);
    return true;
}

bool FolderItem::IsFolder() const { return ObservedKind() == Kind::Folder; }
bool FolderItem::IsAlias() const { return ObservedKind() == Kind::Alias; }
bool FolderItem::IsRegularFile() const { return ObservedKind() == Kind::File; }

bool FolderItem::Visible() const {
    const std::string name = Name();
    return name.empty() || name[0] != '.';
}

bool FolderItem::Locked() const {
    err_.Ok();
    struct statx st {};
    if (LStatAt(AT_FDCWD, path_.c_str(), STATX_TYPE, st) != 0) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.Item", "\"%1\"", {path_}));
        return false;
    }
    Observe(st.stx_mode);
    if (st.stx_attributes_mask & STATX_ATTR_IMMUTABLE) return (st.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
    if (!S_ISREG(st.stx_mode) && !S_ISDIR(st.stx_mode)) return false;
    fsys::Fd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int flags = 0;
    return fd && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
}

bool FolderItem::Unlock() {
    if (!Locked()) return err_.code == kFileOk;
    const Kind k = kind_;
    if (k != Kind::File && k != Kind::Folder) {
        err_.Set(kFileRefused,
                 LocalizedMessage("File.CannotBeUnlocked", "\"%1\" cannot be unlocked", {path_}));
        return false;
    }
    fsys::Fd fd(fsys::OpenAt(AT_FDCWD, path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd || !ClearImmutableFd(fd.get(), path_)) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.CannotUnlock", "cannot unlock \"%1\"", {path_}));
        return false;
    }
    return true;
}

bool FolderItem::IsWriteable() const {
    err_.Ok();
    const Kind k = ObservedKind();
    if (k != Kind::Folder && k != Kind::File) {
        err_.Set(k == Kind::Missing ? kFileNotFound : kFileWrongKind,
                 LocalizedMessage("File.CannotBeWritten", "\"%1\" cannot be written", {path_}));
        return false;
    }
    const int mode = k == Kind::Folder ? (W_OK | X_OK) : W_OK;
    if (fsys::FaccessAt(AT_FDCWD, path_.c_str(), mode) != 0) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.CannotBeWritten", "\"%1\" cannot be written", {path_}));
        return false;
    }
    return true;
}

std::uint64_t FolderItem::Length() const {
    err_.Ok();
    struct statx st {};
    if (LStatAt(AT_FDCWD, path_.c_str(), STATX_TYPE | STATX_SIZE, st) != 0) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.Item", "\"%1\"", {path_}));
        return 0;
    }
    Observe(st.stx_mode);
    return S_ISREG(st.stx_mode) ? st.stx_size : 0;
}

std::optional<std::chrono::system_clock::time_point> FolderItem::CreationDate() const {
    err_.Ok();
    struct statx st {};
    if (LStatAt(AT_FDCWD, path_.c_str(), STATX_TYPE | STATX_BTIME | STATX_MTIME, st) != 0) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.Item", "\"%1\"", {path_}));
        return std::nullopt;
    }
    Observe(st.stx_mode);
    const struct statx_timestamp &t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));
}

std::optional<ItemIdentity> FolderItem::Identity() const {
    err_.Ok();
    struct statx st {};
    if (LStatAt(AT_FDCWD, path_.c_str(), STATX_TYPE | STATX_INO, st) != 0) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.Item", "\"%1\"", {path_}));
        return std::nullopt;
    }
    Observe(st.stx_mode);
    return IdentityOf(st);
}

std::optional<std::pair<ItemIdentity, std::uint64_t>> FolderItem::PlainFileIdentityAndLength() const {
    err_.Ok();
    struct statx st {};
    if (LStatAt(AT_FDCWD, path_.c_str(), STATX_TYPE | STATX_INO | STATX_SIZE, st) != 0) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.Item", "\"%1\"", {path_}));
        return std::nullopt;
    }
    Observe(st.stx_mode);
    if (!S_ISREG(st.stx_mode)) return std::nullopt;
    return std::make_pair(IdentityOf(st), static_cast<std::uint64_t>(st.stx_size));
}

std::optional<ItemStamp>
FolderItem::Stamp(std::optional<std::chrono::system_clock::time_point> *created) const {
    err_.Ok();
    struct statx st {};
    const char *name = path_.c_str();
    int dfd = ListedFolderOf(path_, &name);
    if (dfd < 0) dfd = AT_FDCWD;
    if (LStatAt(dfd, name, STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MTIME, st) != 0) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.Item", "\"%1\"", {path_}));
        kind_ = (e == ENOENT || e == ENOTDIR) ? Kind::Missing : Kind::Unknown;
        return std::nullopt;
    }
    Observe(st.stx_mode);
    if (created) {
        using namespace std::chrono;
        const struct statx_timestamp &t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
        *created = system_clock::time_point(
            duration_cast<system_clock::duration>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));
    }
    return ItemStampOf(st);
}

void FolderItem::ExpectItem(const ItemStamp &stamp) { expected_ = stamp; }

int FolderItem::OpenParent(int flags, const std::function<std::string()> &what, bool *borrowed,
                           struct ::statx *seen) const {
    const std::string_view parent = ParentView(path_);
    const char *name = LastNameIn(path_);
    if (borrowed) *borrowed = false;
    if (!expected_) {
        const int fd = fsys::OpenAt(AT_FDCWD, std::string(parent).c_str(), flags | O_DIRECTORY);
        if (fd < 0) {
            const int e = errno;
            err_.FromErrno(e, what());
        }
        return fd;
    }
    bool held = false;
    const int raw = OpenFolderNoFollow(parent, flags, what, err_, borrowed ? &held : nullptr);
    if (raw < 0) return -1;
    fsys::Fd pfd(held ? -1 : raw); // closes what this call opened
    struct statx st {};
    if (LStatAt(raw, name, STATX_TYPE | STATX_INO | STATX_BTIME, st) != 0) {
        const int e = errno;
        if (e == ENOENT) {
            kind_ = Kind::Missing;
            err_.Set(kFileNotFound, LocalizedMessage("File.Gone", "%1: it no longer exists", {what()}));
        } else {
            err_.FromErrno(e, what());
        }
        return -1;
    }
    if (!ItemStampOf(st).SameItem(*expected_)) {
        err_.Set(kFileChanged,
                 LocalizedMessage("File.Changed",
                                  "%1: another item stands there now, not the one that was listed",
                                  {what()}));
        return -1;
    }
    Observe(st.stx_mode);
    if (seen) *seen = st;
    if (held) *borrowed = true;
    return held ? raw : pfd.release();
}

bool FolderItem::IsExpectedItem() const {
    err_.Ok();
    if (path_ == "/") {
        const std::optional<ItemStamp> now = Stamp();
        if (!now || !expected_ || now->SameItem(*expected_)) return now.has_value();
        err_.Set(kFileChanged,
                 LocalizedMessage("File.Changed",
                                  "%1: another item stands there now, not the one that was listed",
                                  {LocalizedMessage("File.Item", "\"%1\"", {path_})}));
        return false;
    }
    bool borrowed = false;
    const int raw = OpenParent(
        O_PATH, [this] { return LocalizedMessage("File.Item", "\"%1\"", {path_}); }, &borrowed);
    if (raw < 0) return false;
    const fsys::Fd pfd(borrowed ? -1 : raw);
    if (expected_) return true;
    struct statx st {};
    if (LStatAt(raw, SplitPath(path_).second.c_str(), STATX_TYPE, st) != 0) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.Item", "\"%1\"", {path_}));
        return false;
    }
    return true;
}

std::optional<ItemIdentity> FolderItem::IdentityInFolder(const std::string &folder, std::string_view name) {
    if (ValidateNewName(name)) return std::nullopt;
    char entry[kMaxNameBytes + 1]; // a valid name fits
    std::memcpy(entry, name.data(), name.size());
    entry[name.size()] = '\0';
    struct statx st {};
    // Through the kept folder while a run keeps one; a path look-up costs
    // one call otherwise too.
    FileErrorState ignored;
    bool borrowed = false;
    const bool kept = Reached().users > 0 && MayKeepReachedFolder() && !fsfault::Armed();
    const int raw = kept ? OpenFolderNoFollow(
                               folder, O_PATH, [] { return std::string(); }, ignored, &borrowed)
                         : -1;
    if (raw >= 0) {
        const fsys::Fd owned(borrowed ? -1 : raw);
        if (LStatAt(raw, entry, STATX_TYPE | STATX_INO, st) != 0) return std::nullopt;
        return IdentityOf(st);
    }
    // Otherwise, or when the folder cannot be reached without following a
    // link, as the path says.
    if (LStatAt(AT_FDCWD, JoinPath(folder, entry).c_str(), STATX_TYPE | STATX_INO, st) != 0)
        return std::nullopt;
    return IdentityOf(st);
}

bool FolderItem::IsOnPseudoFileSystem() const {
    for (const char *prefix : {"/proc", "/sys", "/dev"}) {
        const std::size_t n = std::strlen(prefix);
        if (path_.compare(0, n, prefix) == 0 && (path_.size() == n || path_[n] == '/')) return true;
    }
    struct statfs fs {};
    if (::statfs(path_.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case BINFMTFS_MAGIC:
    case EFIVARFS_MAGIC: return true;
    default: return false;
    }
}

FolderItemPtr FolderItem::VolumeRoot() const {
    err_.Ok();
    struct statx st {};
    if (LStatAt(AT_FDCWD, path_.c_str(), STATX_TYPE, st) != 0) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.Item", "\"%1\"", {path_}));
        return nullptr;
    }
    const dev_t dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    std::string cur = path_;
    bool curIsMountRoot = S_ISDIR(st.stx_mode) && IsMountRoot(st);
    while (cur != "/" && !curIsMountRoot) {
        const std::string parent = SplitPath(cur).first;
        struct statx pst {};
        if (fsys::StatxAt(AT_FDCWD, parent.c_str(), AT_NO_AUTOMOUNT, STATX_TYPE, &pst) != 0) break;
        if (makedev(pst.stx_dev_major, pst.stx_dev_minor) != dev) break;
        cur = parent;
        curIsMountRoot = IsMountRoot(pst);
    }
    return std::make_shared<FolderItem>(cur, cur == path_ ? kind_ : Kind::Unknown);
}

bool FolderItem::IsMountPoint() const {
    err_.Ok();
    if (path_ == "/") return true;
    struct statx st {};
    if (LStatAt(AT_FDCWD, path_.c_str(), STATX_TYPE, st) != 0) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.Item", "\"%1\"", {path_}));
        return false;
    }
    Observe(st.stx_mode);
    if (!S_ISDIR(st.stx_mode)) return false;
    if (IsMountRoot(st)) return true;
    struct statx pst {};
    if (fsys::StatxAt(AT_FDCWD, SplitPath(path_).first.c_str(), AT_NO_AUTOMOUNT, STATX_TYPE, &pst) != 0)
        return false;
    return makedev(st.stx_dev_major, st.stx_dev_minor) != makedev(pst.stx_dev_major, pst.stx_dev_minor);
}

bool FolderItem::Pin() {
    pinned_ = Identity();
    return pinned_.has_value();
}

bool FolderItem::StillThePinnedItem() const {
    if (!pinned_) return true;
    const std::optional<ItemIdentity> now = Identity();
    return now && *now == *pinned_;
}

// --- Children ----------------------------------------------------------------

bool FolderItem::ReadListing() const {
    err_.Ok();
    listing_.emplace();
    if (ObservedKind() != Kind::Folder) return false;
    fsys::Fd fd(fsys::OpenAt(AT_FDCWD, path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
    std::vector<std::pair<std::string, unsigned char>> names;
    if (!fd || !ReadNames(fd.get(), names)) {
        err_.FromErrno(
            errno, LocalizedMessage("File.CannotReadTheFolder", "cannot read the folder \"%1\"", {path_}));
        return false;
    }
    struct Keyed {
        std::u32string key;
        std::size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) keyed.push_back({FoldKey(names[i].first), i});
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed &a, const Keyed &b) {
        return CompareKeyed(a.key, names[a.index].first, b.key, names[b.index].first) < 0;
    });
    listing_->reserve(names.size());
    for (const Keyed &k : keyed)
        listing_->push_back({std::move(names[k.index].first), KindFromDirent(names[k.index].second)});
    return true;
}

int FolderItem::Count() const {
    if (!listing_) ReadListing();
    return static_cast<int>(listing_->size());
}

FolderItemPtr FolderItem::Child(int index) const {
    if (index < 1 || index > Count()) return nullptr;
    const Entry &e = (*listing_)[static_cast<std::size_t>(index - 1)];
    return std::make_shared<FolderItem>(JoinPath(path_, e.name), e.kind);
}

FolderItemPtr FolderItem::Child(std::string_view name) const {
    if (ValidateNewName(name)) return nullptr;
    return std::make_shared<FolderItem>(JoinPath(path_, name), Kind::Unknown);
}

void FolderItem::Refresh() {
    listing_.reset();
    kind_ = Kind::Unknown;
}

// --- Contents ------------------------------------------------------------------

std::optional<std::string> FolderItem::HeadSample(std::size_t n) const {
    const Kind k = ObservedKind();
    if (k != Kind::File) {
        err_.Set(k == Kind::Missing  ? kFileNotFound
                 : k == Kind::Folder ? kFileWrongKind
                                     : kFileRefused,
                 LocalizedMessage("File.IsNotAPlainFile", "\"%1\" is not a plain file", {path_}));
        return std::nullopt;
    }
    const char *name = path_.c_str();
    int dfd = ListedFolderOf(path_, &name);
    if (dfd < 0) dfd = AT_FDCWD;
    return ReadHeadSampleAt(dfd, name, path_, n, true, &err_);
}

BinaryStreamPtr FolderItem::OpenAsBinaryFile(bool writable) const {
    return writable ? BinaryStream::OpenReadWrite(path_, &err_) : BinaryStream::OpenRead(path_, &err_);
}

BinaryStreamPtr FolderItem::CreateBinaryFile(std::string_view) const {
    BinaryStreamPtr s = BinaryStream::Create(path_, &err_);
    if (s) kind_ = Kind::File;
    return s;
}

// --- Changes -------------------------------------------------------------------

void FolderItem::MoveTo(std::string newPath) {
    // A folder that changes its path takes the paths of everything in it
    // along: a folder kept open for its path may no longer be at it.
    if (kind_ != Kind::File) ForgetReachedFolder();
    path_ = std::move(newPath);
}

bool FolderItem::Rename(std::string_view newName) {
    err_.Ok();
    if (auto why = ValidateNewName(newName)) {
        err_.Set(kFileBadName,
                 LocalizedMessage("File.CannotRenameBecause", "cannot rename \"%1\": %2", {path_, *why}));
        return false;
    }
    if (path_ == "/") {
        err_.Set(kFileRefused, LocalizedMessage("File.RootNotRenamed", "the root folder cannot be renamed"));
        return false;
    }
    // Both view the path, which changes only when the item has its new name.
    const std::string_view parent = ParentView(path_);
    const std::string_view oldName(LastNameIn(path_));
    if (oldName == newName) return true;
    const std::string newStr(newName);
    // Made only when something fails: most renames of a run go through.
    const std::function<std::string()> what = [this, &newStr] {
        return LocalizedMessage("File.CannotRename", "cannot rename \"%1\" to \"%2\"", {path_, newStr});
    };
    auto failErrno = [this, &what](int e) { err_.FromErrno(e, what()); };
    bool borrowed = false;
    const int dirFd = OpenParent(O_PATH, what, &borrowed);
    if (dirFd < 0) return false;
    const fsys::Fd ownedDir(borrowed ? -1 : dirFd);
    const auto unsafe = [this, &what] {
        err_.Set(kFileRefused, FolderUnsafeMessage(what()));
        return false;
    };
    const NoReplace r = RenameNoReplace(dirFd, oldName.data(), dirFd, newStr.c_str());
    if (r == NoReplace::Done) {
        MoveTo(JoinPath(parent, newStr));
        return true;
    }
    if (r == NoReplace::FolderUnsafe) return unsafe();
    const int e = errno;
    if (e == EEXIST && FoldKey(oldName) == FoldKey(newStr)) {
        // On a case-insensitive file system the new name finds the item
        // itself; go through a temporary name.
        struct statx a {
        }, b{};
        if (LStatAt(dirFd, oldName.data(), STATX_INO, a) == 0 &&
            LStatAt(dirFd, newStr.c_str(), STATX_INO, b) == 0 && IdentityOf(a) == IdentityOf(b)) {
            const std::string tmp =
                ".vt-rename-" + std::to_string(::getpid()) + "-" + std::to_string(a.stx_ino);
            const NoReplace r1 = RenameNoReplace(dirFd, oldName.data(), dirFd, tmp.c_str());
            if (r1 == NoReplace::FolderUnsafe) return unsafe();
            if (r1 != NoReplace::Done) {
                const int e1 = errno;
                failErrno(e1);
                return false;
            }
            if (RenameNoReplace(dirFd, tmp.c_str(), dirFd, newStr.c_str()) == NoReplace::Done) {
                MoveTo(JoinPath(parent, newStr));
                return true;
            }
            const int e2 = errno;
            if (RenameNoReplace(dirFd, tmp.c_str(), dirFd, oldName.data()) != NoReplace::Done) {
                // Not back under its own name: say where it is, and follow it.
                const std::string message = what();
                MoveTo(JoinPath(parent, tmp));
                err_.FromErrno(e2, message);
                err_.message +=
                    LocalizedMessage("File.LeftUnderName", "; it was left under the name \"%1\"", {tmp});
                return false;
            }
            failErrno(e2);
            return false;
        }
    }
    failErrno(e);
    return false;
}

bool FolderItem::ExchangeWith(std::string_view siblingName, const ItemStamp *sibling) {
    err_.Ok();
    if (auto why = ValidateNewName(siblingName)) {
        err_.Set(kFileBadName,
                 LocalizedMessage("File.CannotExchangeBecause", "cannot exchange \"%1\": %2", {path_, *why}));
        return false;
    }
    if (path_ == "/") {
        err_.Set(kFileRefused, LocalizedMessage("File.RootNotRenamed", "the root folder cannot be renamed"));
        return false;
    }
    const auto [parent, oldName] = SplitPath(path_);
    if (oldName == siblingName) return true;
    const std::string other(siblingName);
    const std::function<std::string()> what = [this, &other] {
        return LocalizedMessage("File.CannotExchange", "cannot exchange the names of \"%1\" and \"%2\"",
                                {path_, other});
    };
    auto failErrno = [this, &what](int e) { err_.FromErrno(e, what()); };
    bool borrowed = false;
    const int dirFd = OpenParent(O_PATH, what, &borrowed);
    if (dirFd < 0) return false;
    const fsys::Fd ownedDir(borrowed ? -1 : dirFd);
    if (sibling) {
        struct statx st {};
        if (LStatAt(dirFd, other.c_str(), STATX_TYPE | STATX_INO | STATX_BTIME, st) != 0) {
            const int e = errno;
            failErrno(e);
            return false;
        }
        if (!ItemStampOf(st).SameItem(*sibling)) {
            err_.Set(kFileChanged,
                     LocalizedMessage("File.Changed",
                                      "%1: another item stands there now, not the one that was listed",
                                      {what()}));
            return false;
        }
    }
    if (fsys::ExchangeAt(dirFd, oldName.c_str(), other.c_str()) != 0) {
        const int e = errno;
        failErrno(e);
        return false;
    }
    if (!sibling || sibling->folder) ForgetReachedFolder();
    MoveTo(JoinPath(parent, other));
    return true;
}

bool FolderItem::Delete(bool unlockLocked) {
    err_.Ok();
    if (path_ == "/") {
        err_.Set(kFileRefused, LocalizedMessage("File.RootNotDeleted", "the root folder is never deleted"));
        return false;
    }
    const std::string name = SplitPath(path_).second;
    // The folder is reached for its path only (kept by a run for the next
    // items), and the message is made only when something fails.
    // An expected item was looked at as the folder was reached.
    bool borrowed = false;
    struct statx pst {
    }, st{};
    const int raw = OpenParent(
        O_PATH, [this] { return LocalizedMessage("File.CannotDelete", "cannot delete \"%1\"", {path_}); },
        &borrowed, &st);
    if (raw < 0) return false;
    const fsys::Fd pfd(borrowed ? -1 : raw);
    if ((!expected_ && LStatAt(raw, name.c_str(), STATX_TYPE | STATX_INO, st) != 0) ||
        (S_ISDIR(st.stx_mode) && StatFd(raw, STATX_TYPE, pst) != 0)) {
        const int e = errno;
        err_.FromErrno(e, LocalizedMessage("File.CannotDelete", "cannot delete \"%1\"", {path_}));
        if (err_.sysErrno == ENOENT) kind_ = Kind::Missing;
        return false;
    }
    // A folder that goes takes the paths of everything in it along.
    if (S_ISDIR(st.stx_mode)) ForgetReachedFolder();
    const dev_t dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    Deleter d(unlockLocked, err_);
    bool ok;
    if (S_ISDIR(st.stx_mode)) {
        if (dev != makedev(pst.stx_dev_major, pst.stx_dev_minor) || IsMountRoot(st)) {
            err_.Set(kFileRefused, LocalizedMessage("File.IsAMountPointItIsNotDeleted",
                                                    "\"%1\" is a mount point; it is not deleted", {path_}));
            return false;
        }
        ok = d.RemoveFolder(raw, name.c_str(), path_, dev);
    } else {
        ok = d.RemoveNonFolder(raw, name.c_str(), path_, dev);
    }
    listing_.reset();
    kind_ = ok ? Kind::Missing : Kind::Unknown;
    return ok && !d.failed();
}

namespace {

// What a copy or move needs open: the item's folder, the destination folder
// and the item's attributes.
struct Transfer {
    fsys::Fd srcParent;
    fsys::Fd dest;
    std::string name;
    struct statx st {};
    struct statx parentSt {};
};

bool PrepareTransfer(const std::string &path, const FolderItem &folder, Transfer &t, FileErrorState &err,
                     const char *verb, const std::function<int(const std::string &what)> &openParent) {
    const std::string what = verb[0] == 'c'
                                 ? LocalizedMessage("File.CannotCopy", "cannot copy \"%1\"", {path})
                                 : LocalizedMessage("File.CannotMove", "cannot move \"%1\"", {path});
    if (path == "/") {
        err.Set(kFileRefused, verb[0] == 'c'
                                  ? LocalizedMessage("File.RootNotCopied", "the root folder cannot be copied")
                                  : LocalizedMessage("File.RootNotMoved", "the root folder cannot be moved"));
        return false;
    }
    t.name = SplitPath(path).second;
    t.srcParent = fsys::Fd(openParent(what));
    if (!t.srcParent) return false;
    if (StatFd(t.srcParent.get(), STATX_TYPE | STATX_INO, t.parentSt) != 0 ||
        LStatAt(t.srcParent.get(), t.name.c_str(), STATX_TYPE | STATX_INO, t.st) != 0) {
        const int e = errno;
        err.FromErrno(e, what);
        return false;
    }
    t.dest =
        fsys::Fd(fsys::OpenAt(AT_FDCWD, folder.AbsolutePath().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!t.dest) {
        const int e = errno;
        if (e == ENOENT)
            err.Set(kFileNotFound,
                    LocalizedMessage("File.DestinationMissing", "%1: the folder \"%2\" does not exist",
                                     {what, folder.AbsolutePath()}));
        else if (e == ENOTDIR || e == ELOOP)
            err.Set(kFileWrongKind,
                    LocalizedMessage("File.DestinationNotFolder", "%1: \"%2\" is not a folder",
                                     {what, folder.AbsolutePath()}));
        else
            err.FromErrno(e, what);
        return false;
    }
    if (S_ISDIR(t.st.stx_mode) && FolderIsOrIsInside(t.dest.get(), IdentityOf(t.st))) {
        err.Set(kFileRefused,
                LocalizedMessage("File.DestinationInside", "%1: the destination lies inside it", {what}));
        return false;
    }
    return true;
}

} // namespace

bool FolderItem::CopyFileTo(const FolderItem &folder) {
    err_.Ok();
    Transfer t;
    if (!PrepareTransfer(path_, folder, t, err_, "copy",
                         [this](const std::string &what) { return OpenParent(O_PATH, what); }))
        return false;
    SweepStaleParts(t.dest.get());
    Copier c(false, makedev(t.st.stx_dev_major, t.st.stx_dev_minor), err_);
    const bool ok = c.CopyEntry(t.srcParent.get(), t.name.c_str(), t.dest.get(), t.name.c_str(), path_, true);
    if (!ok) c.Undo(t.dest.get(), t.name.c_str());
    NoteFolderState(t.dest.get(), false);
    return ok;
}

bool FolderItem::MoveFileTo(const FolderItem &folder) {
    err_.Ok();
    Transfer t;
    if (!PrepareTransfer(path_, folder, t, err_, "move",
                         [this](const std::string &what) { return OpenParent(O_PATH, what); }))
        return false;
    const std::string what = LocalizedMessage("File.CannotMove", "cannot move \"%1\"", {path_});
    const std::string newPath = JoinPath(folder.AbsolutePath(), t.name);
    struct stat dst {};
    if (::fstat(t.dest.get(), &dst) == 0 && IdentityOf(dst) == IdentityOf(t.parentSt))
        return true; // already there
    SweepStaleParts(t.dest.get());
    const NoReplace r = RenameNoReplace(t.srcParent.get(), t.name.c_str(), t.dest.get(), t.name.c_str());
    if (r == NoReplace::Done) {
        NoteFolderState(t.dest.get(), false);
        MoveTo(newPath);
        return true;
    }
    if (r == NoReplace::FolderUnsafe) {
        err_.Set(kFileRefused, FolderUnsafeMessage(what));
        return false;
    }
    const int e = errno;
    if (e != EXDEV) {
        err_.FromErrno(e, what);
        return false;
    }

    // Another file system: copy, check, then delete the original. Refuse up
    // front what could not be deleted afterwards.
    const dev_t dev = makedev(t.st.stx_dev_major, t.st.stx_dev_minor);
    if (S_ISDIR(t.st.stx_mode) &&
        (dev != makedev(t.parentSt.stx_dev_major, t.parentSt.stx_dev_minor) || IsMountRoot(t.st))) {
        err_.Set(kFileRefused, LocalizedMessage("File.IsMountPoint", "%1: it is a mount point", {what}));
        return false;
    }
    if (fsys::FaccessAt(t.srcParent.get(), ".", W_OK | X_OK) != 0) {
        const int e2 = errno;
        err_.FromErrno(
            e2, LocalizedMessage("File.FolderNotWritable", "%1: its folder cannot be written", {what}));
        return false;
    }
    Copier c(true, dev, err_);
    const bool copiedAll =
        c.CopyEntry(t.srcParent.get(), t.name.c_str(), t.dest.get(), t.name.c_str(), path_, true);
    if (!copiedAll) c.Undo(t.dest.get(), t.name.c_str());
    NoteFolderState(t.dest.get(), false);
    if (!copiedAll) return false;
    // The copy stands complete and flushed under its name: from here on it
    // is kept whatever happens.
    FileErrorState delErr;
    Deleter d(false, delErr, &c.copied);
    const bool removed = S_ISDIR(t.st.stx_mode)
                             ? d.RemoveFolder(t.srcParent.get(), t.name.c_str(), path_, dev)
                             : d.RemoveNonFolder(t.srcParent.get(), t.name.c_str(), path_, dev);
    if (!removed || d.failed()) {
        err_.code = delErr.code;
        err_.sysErrno = delErr.sysErrno;
        err_.message = LocalizedMessage(
            "File.CopiedButNotRemoved",
            "\"%1\" was copied to \"%2\", but the original could not be removed completely: %3",
            {path_, newPath, delErr.message});
        listing_.reset();
        return false;
    }
    listing_.reset();
    MoveTo(newPath);
    expected_.reset(); // the item there is the copy
    return true;
}

bool FolderItem::Launch() const {
    err_.Ok();
    const QByteArray raw(path_.data(), static_cast<qsizetype>(path_.size()));
    const QUrl url = QUrl::fromEncoded(QByteArray("file://") + raw.toPercentEncoding("/"), QUrl::StrictMode);
    if (!QDesktopServices::openUrl(url)) {
        err_.Set(kFileIOError, LocalizedMessage("File.CannotOpen", "cannot open \"%1\"", {path_}));
        return false;
    }
    return true;
}

} // namespace vt

#include "platform/folderitem_copier.h"

#include "platform/binarystream.h"
#include "platform/folderitem_attrs.h"
#include "platform/folderitem_bytecopy.h"
#include "platform/folderitem_deleter.h"
#include "platform/folderitem_parts.h"
#include "platform/folderitem_reached.h"
#include "platform/folderitem_staged.h"
#include "platform/fssys.h"
#include "platform/localized.h"
#include "platform/sweeper.h"
#include "platform/thread.h"
#include "platform/utf8.h"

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
#include <optional>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unicode/uchar.h>
#include <unistd.h>

namespace vt {

namespace fileimpl {

// Whether the item published as `dname` in the folder `ddfd` holds what was
// copied of `sname` in `sdfd` (the entries of `copied`): the same kind, a
// file the length it was copied with while its original still has it, a
// folder every entry copied into it, read from the disk's own listing
// (a disk may still show from its cache what it has lost), and theirs in
// turn. Some disks lose a renamed folder's contents. `missing` gets the
// path, from the top item, of the first entry that is missing or short.
bool HoldsWhatWasCopied(int sdfd, const char *sname, int ddfd, const char *dname, const CopiedSet &copied,
                        std::string &missing, const std::string &shown, int depth = 0) {
    missing = shown;
    struct statx src {
    }, dst{};
    const unsigned mask = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME;
    if (LStatAt(sdfd, sname, mask, src) != 0) return true; // gone since: nothing to hold
    const auto hit =
        copied.find({makedev(src.stx_dev_major, src.stx_dev_minor), static_cast<ino_t>(src.stx_ino)});
    if (hit == copied.end()) return true; // not copied (it appeared since)
    if (LStatAt(ddfd, dname, mask, dst) != 0 || (dst.stx_mode & S_IFMT) != (src.stx_mode & S_IFMT))
        return false;
    if (S_ISREG(src.stx_mode)) {
        const CopiedStamp now = StampOf(src);
        const bool unchanged = now.size == hit->second.size && now.mtimeSec == hit->second.mtimeSec &&
                               now.mtimeNsec == hit->second.mtimeNsec;
        return !unchanged || dst.stx_size == hit->second.size;
    }
    if (!S_ISDIR(src.stx_mode)) return true;
    if (depth > 256) return true;
    const fsys::Fd in(
        fsys::OpenAt(sdfd, sname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const fsys::Fd out(
        fsys::OpenAt(ddfd, dname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) return true;
    std::vector<std::pair<std::string, unsigned char>> names, there;
    if (!out || !ReadNames(in.get(), names) || !ReadNames(out.get(), there)) return false;
    std::vector<std::string> held;
    held.reserve(there.size());
    for (auto &entry : there) held.push_back(std::move(entry.first));
    std::sort(held.begin(), held.end());
    for (const auto &entry : names) {
        const std::string inner = shown + "/" + entry.first;
        if (!std::binary_search(held.begin(), held.end(), entry.first)) {
            // Missing there: only an entry that was copied counts.
            struct statx st {};
            if (LStatAt(in.get(), entry.first.c_str(), STATX_TYPE | STATX_INO, st) != 0 ||
                copied.count({makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino)}) ==
                    0)
                continue;
            missing = inner;
            return false;
        }
        if (!HoldsWhatWasCopied(in.get(), entry.first.c_str(), out.get(), entry.first.c_str(), copied,
                                missing, inner, depth + 1))
            return false;
    }
    return true;
}

// A look at `name` answered by the disk, not by what the kernel keeps.
int FreshLookAt(int dfd, const char *name, unsigned mask, struct statx &st) {
    return fsys::StatxAt(dfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_FORCE_SYNC, mask, &st);
}

// Whether the entry `name` of `ddfd` still is the item a move published
// there, by its identity where the disk keeps one (`kept`); elsewhere only
// what HoldsWhatWasCopied checks can be told.
bool StillThePublished(int ddfd, const char *name, const std::optional<ItemIdentity> &kept) {
    if (!kept) return true;
    struct statx st {};
    return FreshLookAt(ddfd, name, STATX_TYPE | STATX_INO, st) == 0 && IdentityOf(st) == *kept;
}

// Copies files, links, FIFOs and folder trees relative to open folder
// descriptors, creating every entry exclusively. The top item is built out
// of sight (see above) and takes its name complete and flushed; a failed
// copy leaves nothing under that name. In checked mode (the copy half of a
// move across file systems) each file's size is compared, a source that
// changes during its copy fails, and locked items or other file systems
// inside a folder fail before anything is deleted.
class Copier {
public:
    // `stop`, when given, is read between the entries of a folder and the
    // steps of a file: once it is set the copy ends as failed (kFileCancelled)
    // and the caller's Undo removes what was built.
    Copier(bool checked, dev_t rootDev, FileErrorState &err, const std::atomic<bool> *stop = nullptr)
        : checked_(checked), rootDev_(rootDev), err_(err), stop_(stop) {}

    // A plain copy: the attributes the destination could not take, the
    // first of them told (a move fails instead, keeping its original).
    int lostCount = 0;
    std::string lostFirst;

    // Set once the top entry stands under its final name.
    bool createdTop = false;
    // The identity the published top item has, where its disk keeps one.
    std::optional<ItemIdentity> publishedKept;
    // The hidden temporary the top entry is built under, while there is one.
    std::string partName;
    // Every source entry copied completely (a move's deletes only these).
    CopiedSet copied;

    bool CopyEntry(int sdfd, const char *sname, int ddfd, const char *dname, const std::string &shown,
                   bool top) {
        if (top) {
            topShown_ = shown;
            handedDown_ = HandsDownAcl(ddfd);
        }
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
            return FailCreate(e, ddfd, dname);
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
                return FailCreate(e, ddfd, dname);
            }
            if (top) NoteCreated(ddfd, dname);
            if (::geteuid() == 0) (void)::fchownat(ddfd, dname, st.stx_uid, st.stx_gid, AT_SYMLINK_NOFOLLOW);
            const std::string from = EntryPath(sdfd, sname), to = EntryPath(ddfd, dname);
            if (!CarryXattrs({-1, from.c_str()}, {-1, to.c_str()}, shown, true, false, top)) return false;
            SetTimesAt(ddfd, dname, st, AT_SYMLINK_NOFOLLOW);
            return !top || !checked_ || SyncFolder(ddfd, shown);
        }
        if (S_ISFIFO(st.stx_mode)) {
            if (fsys::MkfifoAt(ddfd, dname, perms) != 0) {
                const int e = errno;
                return FailCreate(e, ddfd, dname);
            }
            if (top) NoteCreated(ddfd, dname);
            if (::geteuid() == 0) (void)::fchownat(ddfd, dname, st.stx_uid, st.stx_gid, AT_SYMLINK_NOFOLLOW);
            const std::string from = EntryPath(sdfd, sname), to = EntryPath(ddfd, dname);
            if (!CarryXattrs({-1, from.c_str()}, {-1, to.c_str()}, shown, false, false, top)) return false;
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

    // Gives the copy open at `fd` the owner, extended attributes, mode and
    // times of its original `st`, open at `in`, in that order: a change of
    // owner clears file capabilities, and the times come last.
    bool SetAttributes(int in, int fd, const struct statx &st, const std::string &shown, bool folder,
                       bool top) {
        if (::geteuid() == 0) (void)::fchown(fd, st.stx_uid, st.stx_gid);
        if (!CarryXattrs({in, nullptr}, {fd, nullptr}, shown, false, folder, top)) return false;
        (void)::fchmod(fd, st.stx_mode & 07777);
        const struct timespec ts[2] = {{st.stx_atime.tv_sec, st.stx_atime.tv_nsec},
                                       {st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec}};
        (void)::futimens(fd, ts);
        return true;
    }

    // Sets the extended attributes of `from` on `to` (platform/folderitem_attrs.h).
    // One the destination cannot take fails the copy half of a move (its
    // original keeps it) and is noted for a plain copy. An ACL handed down
    // by the destination folder (to the top item, and through it to every
    // item built inside) that the original has not is taken away again.
    bool CarryXattrs(const XattrItem &from, const XattrItem &to, const std::string &shown, bool link,
                     bool folder, bool top) {
        return attrs_.Carry(from, to, shown, link, folder, top || handedDown_,
                            [this](int e, std::string what) { return NotCarried(e, std::move(what)); });
    }

    bool NotCarried(int e, std::string detail) {
        if (checked_) {
            err_.Set(kFileRefused,
                     LocalizedMessage("File.MoveKeepsOriginalForAttributes",
                                      "cannot move \"%1\": the destination cannot take %2; the original is "
                                      "kept, and nothing of it is left at the destination",
                                      {topShown_, detail}));
            err_.sysErrno = e;
            return false;
        }
        if (lostCount++ == 0) lostFirst = std::move(detail);
        return true;
    }

    bool Stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

    // Ends the copy at a stop request.
    bool Cancelled() {
        err_.Set(kFileCancelled,
                 checked_ ? LocalizedMessage("File.MoveCancelled",
                                             "cancelled: \"%1\" was not moved; it is still where it was, "
                                             "and nothing of it is left at the destination",
                                             {topShown_})
                          : LocalizedMessage("File.CopyCancelled",
                                             "cancelled: \"%1\" was not copied; nothing of it is left at "
                                             "the destination",
                                             {topShown_}));
        return false;
    }

    // Flushes the destination folder once the top item stands in it.
    bool SyncFolder(int ddfd, const std::string &shown) {
        if (fsys::Fsync(ddfd) == 0) return true;
        const int e = errno;
        return Fail(e, CannotWrite(shown));
    }

    // Takes the final name for the top item: the staged file `file`, or the
    // folder tree built under `partName`; never replacing. A move's copy is
    // flushed before (CopyFile, CopyFolder) and its folder after.
    bool Publish(int ddfd, const char *dname, int fd, const std::string &shown, staged::StagedFile *file) {
        struct stat own {};
        if (::fstat(fd, &own) != 0) {
            const int e = errno;
            return Fail(e, CannotWrite(shown));
        }
        if (file) {
            if (!file->Publish(ddfd, dname)) {
                const int e = errno;
                return FailCreate(e, ddfd, dname);
            }
        } else if (PublishNoReplace(ddfd, partName.c_str(), dname) == NoReplace::Failed) {
            const int e = errno;
            return FailCreate(e, ddfd, dname);
        }
        partName.clear();
        createdTop = true;
        published_ = IdentityOf(own);
        // Where the disk shows the published item by the number it was
        // built with, a move's last check holds the name to it.
        struct statx there {};
        if (checked_ && FreshLookAt(ddfd, dname, STATX_TYPE | STATX_INO, there) == 0 &&
            IdentityOf(there) == *published_)
            publishedKept = published_;
        return !checked_ || SyncFolder(ddfd, shown);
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
        // The top file is staged (platform/folderitem_staged.h); a file
        // inside a folder tree is out of sight with its tree.
        staged::StagedFile file;
        fsys::Fd inner;
        if (top) {
            if (!file.Create(
                    ddfd, dname, 0600, O_WRONLY, [dname] { return PartName(dname); }, 9)) {
                const int e = errno;
                return FailCreate(e, ddfd, dname);
            }
            partName = file.hiddenName();
        } else {
            inner = fsys::Fd(fsys::OpenAt(ddfd, dname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
            if (!inner) {
                const int e = errno;
                return FailCreate(e, ddfd, dname);
            }
        }
        const int out = top ? file.fd() : inner.get();
        const bool sparse =
            static_cast<std::uint64_t>(before.st_blocks) * 512 < static_cast<std::uint64_t>(before.st_size);
        bytes_.StartFiles(true);
        const staged::ByteCopier::Result copied = bytes_.CopyFile(
            in.get(), out, static_cast<std::uint64_t>(before.st_size), sparse, [this] { return Stopped(); });
        if (copied.cancelled) return Cancelled();
        if (copied.failed == staged::ByteCopier::Side::Input)
            return Fail(copied.err, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {shown}));
        if (copied.failed == staged::ByteCopier::Side::Output) return Fail(copied.err, CannotWrite(shown));
        const std::uint64_t off = copied.copied;
        if (!SetAttributes(in.get(), out, st, shown, false, top)) return false;
        // The copy half of a move is flushed before it takes its name (the
        // files of a folder tree together, before the tree takes its name),
        // since the original goes next. A plain copy leaves its original in
        // place and is not flushed: a process killed at any moment still
        // leaves nothing half-made under the final name, and a run of many
        // small files is not held to the disk's flush time per file.
        if (top && checked_ && file.Flush() != 0) {
            const int e = errno;
            return Fail(e, CannotWrite(shown));
        }
        if (checked_) {
            struct stat after {
            }, copy{};
            if (::fstat(in.get(), &after) != 0 || ::fstat(out, &copy) != 0) {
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
        if (top && !Publish(ddfd, dname, out, shown, &file)) return false;
        if (fsys::CloseReporting(top ? file.Release().release() : inner.release()) != 0) {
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
            if (!top || e != EEXIST || tries == 8) return FailCreate(e, ddfd, dname);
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
            if (Stopped()) return Cancelled();
            const char *n = entry.first.c_str();
            if (!CopyEntry(in.get(), n, out.get(), n, JoinPath(shown, entry.first), false)) return false;
        }
        if (!SetAttributes(in.get(), out.get(), st, shown, true, top)) return false;
        if (!top) return true;
        // For a move, everything in the tree reaches the disk before the tree
        // takes its name: one flush of the file system instead of one per file.
        if (checked_ && (fsys::Syncfs(out.get()) != 0 || fsys::Fsync(out.get()) != 0)) {
            const int e = errno;
            return Fail(e, CannotWrite(shown));
        }
        return Publish(ddfd, dname, out.get(), shown, nullptr);
    }

    bool Fail(int e, const std::string &what) {
        err_.FromErrno(e, what);
        return false;
    }
    // `dname` could not be made in the folder `ddfd`: a name the disk
    // refuses, or a folder that takes none, is told as such (NameRefused).
    bool FailCreate(int e, int ddfd, const char *dname) {
        errno = e;
        if (e != EEXIST) {
            (void)newname::NameRefused(ddfd);
            e = errno;
        }
        return Fail(e, CannotCreate(dname));
    }
    bool Refuse(int code, const std::string &what) {
        err_.Set(code, what);
        return false;
    }

    bool checked_;
    dev_t rootDev_;
    FileErrorState &err_;
    const std::atomic<bool> *stop_;
    std::string topShown_;
    // Whether the destination folder hands an ACL down to what is made in
    // it. A folder of the copy takes its own ACLs only once everything in
    // it is made, so nothing else in the tree hands one down.
    bool handedDown_ = false;
    AttributeCarrier attrs_;
    // The one copy loop; the fault seam sees each of its steps as a write.
    staged::ByteCopier bytes_{fsfault::Op::CopyWrite, true, std::size_t{1} << 20};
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

} // namespace fileimpl

using namespace fileimpl;

namespace {

// What a copy or move needs open: the item's folder, the destination folder
// and the item's attributes.
struct Transfer {
    int src = -1; // the item's folder: srcOwned, or one a run keeps reached
    fsys::Fd srcOwned;
    int dest = -1; // the destination folder: destOwned, or one a run keeps
    fsys::Fd destOwned;
    bool destFresh = true; // opened for this item (not kept from the last one)
    ItemIdentity destId;
    std::string name;
    struct statx st {};
    struct statx parentSt {};

    // The destination was changed: noted now, or when a run leaves the
    // folder it keeps.
    void NoteDestinationChanged() const {
        if (!NoteKeptDestinationChanged(dest)) NoteFolderState(dest, false);
    }
    // Leftovers of killed processes are swept from a destination as it is
    // opened; a folder kept for the next item was swept then.
    void SweepDestination(const KeptItems &keep) const {
        if (destFresh) SweepStaleParts(dest, keep);
    }
};

bool PrepareTransfer(const std::string &path, const FolderItem &folder, Transfer &t, FileErrorState &err,
                     const char *verb,
                     const std::function<int(const std::function<std::string()> &what, bool *borrowed,
                                             struct ::statx *seen)> &openParent) {
    // Made only when something fails: most items of a run go through.
    const std::function<std::string()> what = [&path, verb] {
        return verb[0] == 'c' ? LocalizedMessage("File.CannotCopy", "cannot copy \"%1\"", {path})
                              : LocalizedMessage("File.CannotMove", "cannot move \"%1\"", {path});
    };
    if (path == "/") {
        err.Set(kFileRefused, verb[0] == 'c'
                                  ? LocalizedMessage("File.RootNotCopied", "the root folder cannot be copied")
                                  : LocalizedMessage("File.RootNotMoved", "the root folder cannot be moved"));
        return false;
    }
    t.name = SplitPath(path).second;
    // An expected item is looked at as its folder is reached: that look
    // stands for the item's own.
    bool borrowed = false;
    bool seen = false;
    t.st.stx_mask = 0;
    t.src = openParent(what, &borrowed, &t.st);
    if (t.src < 0) return false;
    if (!borrowed) t.srcOwned = fsys::Fd(t.src);
    seen = t.st.stx_mask != 0;
    // A kept folder's identity is looked at once.
    if ((borrowed ? ReachedFolderStat(t.src, t.parentSt)
                  : StatFd(t.src, STATX_TYPE | STATX_INO, t.parentSt)) != 0 ||
        (!seen && LStatAt(t.src, t.name.c_str(), STATX_TYPE | STATX_INO, t.st) != 0)) {
        const int e = errno;
        err.FromErrno(e, what());
        return false;
    }
    t.dest = ReachDestination(folder.AbsolutePath(), t.destOwned, t.destFresh, t.destId);
    if (t.dest < 0) {
        const int e = errno;
        if (e == ENOENT)
            err.Set(kFileNotFound,
                    LocalizedMessage("File.DestinationMissing", "%1: the folder \"%2\" does not exist",
                                     {what(), folder.AbsolutePath()}));
        else if (e == ENOTDIR || e == ELOOP)
            err.Set(kFileWrongKind,
                    LocalizedMessage("File.DestinationNotFolder", "%1: \"%2\" is not a folder",
                                     {what(), folder.AbsolutePath()}));
        else
            err.FromErrno(e, what());
        return false;
    }
    if (S_ISDIR(t.st.stx_mode) && FolderIsOrIsInside(t.dest, IdentityOf(t.st))) {
        err.Set(kFileRefused,
                LocalizedMessage("File.DestinationInside", "%1: the destination lies inside it", {what()}));
        return false;
    }
    return true;
}

std::string TakenWhileNamed(const std::string &what) {
    return LocalizedMessage("File.TakenWhileNamed",
                            "%1: another item took that name while it was being given; nothing was removed",
                            {what});
}

// Whether the item of `t` (on device `dev`) may be moved off its disk,
// where its original is deleted once copied: false, with the reason in
// `err`, for a mount point and for an item whose folder cannot be written.
// `what` makes the start of the reason.
template <class What>
bool MayLeaveItsDisk(const Transfer &t, dev_t dev, const What &what, FileErrorState &err) {
    if (S_ISDIR(t.st.stx_mode) &&
        (dev != makedev(t.parentSt.stx_dev_major, t.parentSt.stx_dev_minor) || IsMountRoot(t.st))) {
        err.Set(kFileRefused, LocalizedMessage("File.IsMountPoint", "%1: it is a mount point", {what()}));
        return false;
    }
    if (fsys::FaccessAt(t.src, ".", W_OK | X_OK) != 0) {
        const int e = errno;
        err.FromErrno(
            e, LocalizedMessage("File.FolderNotWritable", "%1: its folder cannot be written", {what()}));
        return false;
    }
    return true;
}

} // namespace

bool FolderItem::CopyFileTo(const FolderItem &folder, const std::atomic<bool> *stop, const KeptItems &keep) {
    err_.Ok();
    Transfer t;
    if (!PrepareTransfer(path_, folder, t, err_, "copy",
                         [this](const std::function<std::string()> &what, bool *borrowed,
                                struct ::statx *seen) { return OpenParent(O_PATH, what, borrowed, seen); }))
        return false;
    t.SweepDestination(keep);
    Copier c(false, makedev(t.st.stx_dev_major, t.st.stx_dev_minor), err_, stop);
    const bool ok = c.CopyEntry(t.src, t.name.c_str(), t.dest, t.name.c_str(), path_, true);
    if (!ok) c.Undo(t.dest, t.name.c_str());
    t.NoteDestinationChanged();
    std::string missing;
    if (ok && !HoldsWhatWasCopied(t.src, t.name.c_str(), t.dest, t.name.c_str(), c.copied, missing, t.name)) {
        err_.Set(kFileIOError,
                 LocalizedMessage("File.CopyShort",
                                  "\"%1\" was copied to \"%2\", but the copy there does not hold all of it: "
                                  "\"%3\" is missing or short",
                                  {path_, JoinPath(folder.AbsolutePath(), t.name), missing}));
        return false;
    }
    if (ok && c.lostCount > 0) {
        // The copy stands, but it is not all its original is.
        std::string lost = c.lostFirst;
        if (c.lostCount > 1)
            lost = LocalizedMessage("File.AndMoreAttributes", "%1, and %2 more",
                                    {lost, std::to_string(c.lostCount - 1)});
        err_.Set(kFileAttributesLost,
                 LocalizedMessage("File.CopiedWithoutAttributes",
                                  "\"%1\" was copied to \"%2\", but the destination could not take %3: "
                                  "the copy lacks it",
                                  {path_, JoinPath(folder.AbsolutePath(), t.name), lost}));
        return false;
    }
    return ok;
}

namespace {

// The last step of a move across disks: the original goes, now that its copy
// is proven whole. False, with the reason in `err`, when it was cancelled or
// not all of it could be removed.
bool RemoveMovedOriginal(const Transfer &t, Copier &c, dev_t dev, const std::string &path,
                         const std::string &newPath, const std::atomic<bool> *stop, FileErrorState &err) {
    FileErrorState delErr;
    Deleter d(false, delErr, &c.copied, stop);
    const bool removed = S_ISDIR(t.st.stx_mode) ? d.RemoveFolder(t.src, t.name.c_str(), path, dev)
                                                : d.RemoveNonFolder(t.src, t.name.c_str(), path, dev);
    if (d.stopped()) {
        err.Set(kFileCancelled,
                LocalizedMessage("File.MoveCancelledWhileRemoving",
                                 "cancelled: \"%1\" was copied to \"%2\" completely, but only %3 items of "
                                 "the original were removed; the rest of it is still where it was",
                                 {path, newPath, std::to_string(d.removed())}));
        if (d.failed()) err.message += " (" + delErr.message + ")";
        return false;
    }
    if (!removed || d.failed()) {
        err.code = delErr.code;
        err.sysErrno = delErr.sysErrno;
        err.message = LocalizedMessage(
            "File.CopiedButNotRemoved",
            "\"%1\" was copied to \"%2\", but the original could not be removed completely: %3",
            {path, newPath, delErr.message});
        return false;
    }
    return true;
}

} // namespace

bool FolderItem::MoveFileTo(const FolderItem &folder, const std::atomic<bool> *stop, const KeptItems &keep) {
    err_.Ok();
    Transfer t;
    if (!PrepareTransfer(path_, folder, t, err_, "move",
                         [this](const std::function<std::string()> &what, bool *borrowed,
                                struct ::statx *seen) { return OpenParent(O_PATH, what, borrowed, seen); }))
        return false;
    const auto what = [this] { return LocalizedMessage("File.CannotMove", "cannot move \"%1\"", {path_}); };
    const std::string newPath = JoinPath(folder.AbsolutePath(), t.name);
    if (t.destId == IdentityOf(t.parentSt)) return true; // already there
    t.SweepDestination(keep);
    struct statx linked {};
    const NoReplace r = RenameNoReplace(t.src, t.name.c_str(), t.dest, t.name.c_str(), &linked);
    if (r == NoReplace::Done) {
        t.NoteDestinationChanged();
        FollowLink(linked);
        MoveTo(newPath);
        return true;
    }
    const int e = errno;
    if (r == NoReplace::Taken) {
        err_.Set(kFileExists, TakenWhileNamed(what()));
        return false;
    }
    if (e != EXDEV) {
        err_.FromErrno(e, what());
        return false;
    }

    // Another file system: copy, check, then delete the original. Refuse up
    // front what could not be deleted afterwards.
    const dev_t dev = makedev(t.st.stx_dev_major, t.st.stx_dev_minor);
    if (!MayLeaveItsDisk(t, dev, what, err_)) return false;
    Copier c(true, dev, err_, stop);
    const bool copiedAll = c.CopyEntry(t.src, t.name.c_str(), t.dest, t.name.c_str(), path_, true);
    if (!copiedAll) c.Undo(t.dest, t.name.c_str());
    t.NoteDestinationChanged();
    if (!copiedAll) return false;
    // The copy stands complete and flushed under its name: from here on it
    // is kept whatever happens. The original goes only once the copy, under
    // that name, is seen to hold what was copied.
    if (!StillThePublished(t.dest, t.name.c_str(), c.publishedKept)) {
        err_.Set(
            kFileChanged,
            LocalizedMessage("File.MovedCopyReplaced",
                             "cannot move \"%1\": another item took the place of its copy at \"%2\"; the "
                             "original is kept",
                             {path_, newPath}));
        return false;
    }
    std::string missing;
    if (!HoldsWhatWasCopied(t.src, t.name.c_str(), t.dest, t.name.c_str(), c.copied, missing, t.name)) {
        err_.Set(kFileIOError,
                 LocalizedMessage("File.MovedCopyShort",
                                  "cannot move \"%1\": its copy at \"%2\" does not hold all of it (\"%3\" is "
                                  "missing or short there); the original is kept, and the copy left as it is",
                                  {path_, newPath, missing}));
        return false;
    }
    const bool removed = RemoveMovedOriginal(t, c, dev, path_, newPath, stop, err_);
    listing_.reset();
    if (!removed) return false;
    MoveTo(newPath);
    expected_.reset(); // the item there is the copy
    return true;
}

} // namespace vt

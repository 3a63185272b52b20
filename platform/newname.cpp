#include "platform/newname.h"

#include "platform/folderitem_copier.h"
#include "platform/folderitem_parts.h"
#include "platform/folderitem_statx.h"
#include "platform/fssys.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vt::newname {

using fileimpl::IdentityOf;
using fileimpl::LStatAt;
using fileimpl::PartName;

namespace {

// ---- What each disk showed it can do ------------------------------------------

// A road a disk showed it has not: learned once a later road gave the name.
struct Learned {
    bool flagRefused = false;  // RENAME_NOREPLACE refused where a later road worked
    bool linkRefused = false;  // a link failed where a plain rename worked
    bool linkUnproven = false; // a link worked but could not be proven
    bool linkProven = false;   // a link of the probe's own was proven
};

// A mount's number that the kernel never gives another mount (Linux 6.8 and
// later). Device numbers of FUSE disks and tmpfs mounts come back for the
// next such mount, and so do plain mount numbers: where the kernel gives no
// number of its own to a mount, nothing is learned and every road is tried.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

using DiskKey = std::pair<dev_t, std::uint64_t>;
std::mutex g_learnedMutex;
std::map<DiskKey, Learned> g_learned;

dev_t DevOf(const struct statx &st) { return makedev(st.stx_dev_major, st.stx_dev_minor); }

std::optional<DiskKey> KeyOf(const struct statx &st) {
    if ((st.stx_mask & STATX_MNT_ID_UNIQUE) == 0) return std::nullopt;
    return DiskKey{DevOf(st), st.stx_mnt_id};
}

Learned LearnedOf(const std::optional<DiskKey> &disk) {
    if (!disk) return {};
    const std::lock_guard<std::mutex> lock(g_learnedMutex);
    const auto it = g_learned.find(*disk);
    return it == g_learned.end() ? Learned{} : it->second;
}

void Learn(const std::optional<DiskKey> &disk, const std::function<void(Learned &)> &note) {
    if (!disk) return;
    const std::lock_guard<std::mutex> lock(g_learnedMutex);
    note(g_learned[*disk]);
}

// Whether any disk refused the rename flag in this process: until one did,
// the first road is tried before anything is looked at, so a local name
// still costs one call.
std::atomic<bool> g_someFlagRefused{false};

// The mount of the folder open at `dfd`, from the kernel alone: no disk is
// asked (the mount is the kernel's), and so no fault the seam makes a disk
// call fail changes which road is taken (a look under the window-thread
// rule, with no fault of its own).
std::optional<DiskKey> MountOf(int dfd) {
    struct statx st {};
    if (fsys::StatxSeen(dfd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID_UNIQUE, &st) != 0)
        return std::nullopt;
    return KeyOf(st);
}

// ---- Names given by a plain rename ----------------------------------------------

// The last names the third road gave: the folder, the name, and the item's
// numbers before and right after.
struct GivenName {
    ItemIdentity folder;
    std::string name;
    ItemIdentity before, after;
};
std::mutex g_givenMutex;
std::vector<GivenName> g_given; // the newest last
constexpr std::size_t kGivenKept = 256;

// The folder open at `dfd` as the kernel holds it: the folder a given name
// is noted under is told by the kernel's own item, without a disk asked.
int FolderLook(int dfd, struct statx &folder) {
    return fsys::StatxAt(dfd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &folder);
}

void NoteGiven(int dfd, const char *name, const struct statx &before, const struct statx *after) {
    struct statx folder {};
    if (FolderLook(dfd, folder) != 0) return;
    const std::lock_guard<std::mutex> lock(g_givenMutex);
    const ItemIdentity at = IdentityOf(folder);
    std::erase_if(g_given, [&](const GivenName &g) { return g.folder == at && g.name == name; });
    if (g_given.size() >= kGivenKept) g_given.erase(g_given.begin());
    g_given.push_back({at, name, IdentityOf(before),
                       after != nullptr && after->stx_mask != 0 ? IdentityOf(*after) : ItemIdentity{}});
}

// ---- The calls, as the fault seam sees them -----------------------------------

constexpr unsigned kLooked =
    STATX_TYPE | STATX_INO | STATX_BTIME | STATX_SIZE | STATX_NLINK | STATX_MTIME | STATX_CTIME;

struct Calls {
    Seen seen;
    int odfd, ndfd;
    const char *oldName, *newName;
    // Set once the fault seam made a call fail: what a road did then is no
    // lesson about the disk.
    mutable bool faked = false;

    bool Fault(fsfault::Op op, const char *name) const {
        if (!fsys::Injected(op, name)) return false;
        faked = true;
        return true;
    }
    bool RenameFault() const {
        return seen == Seen::Rename
                   ? Fault(fsfault::Op::Rename, oldName) || Fault(fsfault::Op::Rename, newName)
                   : Fault(fsfault::Op::Create, newName);
    }
    int NoReplaceRename() const {
        const bool fault = seen == Seen::Rename
                               ? Fault(fsfault::Op::Rename, oldName) || Fault(fsfault::Op::Rename, newName) ||
                                     Fault(fsfault::Op::NoReplace, oldName) ||
                                     Fault(fsfault::Op::NoReplace, newName)
                               : Fault(fsfault::Op::NoReplace, newName);
        return fault ? -1 : ::renameat2(odfd, oldName, ndfd, newName, RENAME_NOREPLACE);
    }
    int Link() const { return RenameFault() ? -1 : ::linkat(odfd, oldName, ndfd, newName, 0); }
    int PlainRename() const { return RenameFault() ? -1 : ::renameat2(odfd, oldName, ndfd, newName, 0); }
    int UnlinkOld() const {
        if (seen == Seen::Rename && Fault(fsfault::Op::Unlink, oldName)) return -1;
        return ::unlinkat(odfd, oldName, 0);
    }
};

// A look at `name` that the kernel answers from the disk, not from what it
// keeps of the item: a disk that numbers its items by their paths shows the
// renamed item's new number only so (rclone).
int FreshLook(int dfd, const char *name, struct statx &st) {
    return fsys::StatxAt(dfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_FORCE_SYNC, kLooked,
                         &st);
}

// Whether a failed road's error means the name cannot be given this way for
// reasons of this item (the name is taken, the item would leave its disk):
// every other error sends the item down the next road.
bool ItemsOwnFailure(int e) { return e == EEXIST || e == ENOTEMPTY || e == EXDEV; }

// Whether a rename with RENAME_NOREPLACE failed for the flag itself: the
// kernel answers a flag it or the disk does not know with EINVAL (ENOSYS
// and EOPNOTSUPP where the call or the flag is missing), as sshfs, rclone,
// exFAT and NTFS through FUSE do. Any other failure is the rename's own: a
// plain rename would meet it too. The later roads learn from what they do.
bool RenameFlagRefused(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

// Whether the item still stands under its old name as `before` showed it:
// the next road is taken only then.
bool StillAsBefore(const Calls &c, const struct statx &before) {
    struct statx now {};
    if (LStatAt(c.odfd, c.oldName, kLooked, now) != 0) return false;
    return IdentityOf(now) == IdentityOf(before) && (now.stx_mode & S_IFMT) == (before.stx_mode & S_IFMT) &&
           now.stx_size == before.stx_size && now.stx_mtime.tv_sec == before.stx_mtime.tv_sec &&
           now.stx_mtime.tv_nsec == before.stx_mtime.tv_nsec;
}

// Whether `made` shows the file `own` as it was: the kind, length and
// modification time, all a disk that cannot prove its links still shows
// alike for both names of one file.
bool LooksAlike(const struct statx &own, const struct statx &made) {
    return DevOf(own) == DevOf(made) && (own.stx_mode & S_IFMT) == (made.stx_mode & S_IFMT) &&
           own.stx_size == made.stx_size && own.stx_mtime.tv_sec == made.stx_mtime.tv_sec &&
           own.stx_mtime.tv_nsec == made.stx_mtime.tv_nsec;
}

// ---- Whether a disk can prove its links: a probe of this process's own --------

// Links a hidden file of this process's own in the folder `dfd` under a
// second hidden name and looks at both: whether the disk shows them as one
// file (the same number, or a link count of 2) is learned without a link of
// the user's file ever being made where it could not be proven. Both names
// are hidden temporaries a later sweep removes should the process end here.
enum class Probe { Proven, Unproven, Refused, Unknown };

Probe ProbeLinks(int dfd) {
    std::string first;
    fsys::Fd fd = CreateHidden(
        dfd, 0600, O_WRONLY, [] { return PartName("link-probe"); }, 4, first);
    if (!fd) return Probe::Unknown;
    // Closed first: a cloud folder writes a new file out when it is closed.
    fd = fsys::Fd();
    const std::string second = PartName("link-probe");
    Probe result = Probe::Unknown;
    if (::linkat(dfd, first.c_str(), dfd, second.c_str(), 0) != 0) {
        result = errno == EEXIST ? Probe::Unknown : Probe::Refused;
    } else {
        struct statx a {
        }, b{};
        if (FreshLook(dfd, first.c_str(), a) == 0 && FreshLook(dfd, second.c_str(), b) == 0)
            result = ProvenLink(a, b) ? Probe::Proven : Probe::Unproven;
        (void)::unlinkat(dfd, second.c_str(), 0);
    }
    (void)::unlinkat(dfd, first.c_str(), 0);
    return result;
}

// ---- The third road: a plain rename once the name is seen free -----------------

// Makes `name` as an empty folder in `dfd`, never replacing, and removes it
// again: whether the disk took the name. A folder, not a file: a folder
// removed right away stays removed (a file closed and removed at once comes
// back on rclone without its cache), and rmdir can take away nothing but an
// empty folder. A check, not a making the fault seam counts.
bool MadeAndRemoved(int dfd, const char *name) {
    if (::mkdirat(dfd, name, 0700) != 0) return false;
    (void)::unlinkat(dfd, name, AT_REMOVEDIR);
    return true;
}

// Whether a publish's hidden name holds the whole of its final name: the
// disk took every character of that name already.
bool NameInHidden(const Calls &c) {
    const std::string_view hidden(c.oldName), name(c.newName);
    return c.seen == Seen::Publish && hidden.size() > name.size() &&
           hidden.substr(hidden.size() - name.size()) == name;
}

// Some disks (fusefat) lose an item a plain rename gives a name they do not
// take: the name is first made as an empty file of this process's own and
// removed (TakesName), unless the disk took it already.
Result PlainRoad(const Calls &c, const struct statx &before, bool folder, struct statx *given) {
    if (!(NameInHidden(c) ? NameFree(c.ndfd, c.newName) : TakesName(c.ndfd, c.newName)))
        return Result::Failed;
    if (c.PlainRename() != 0) {
        const int e = errno;
        // Someone took the name between the look and the rename: a folder
        // there, or one with anything in it, is not replaced.
        errno = e == EISDIR || e == ENOTEMPTY || (folder && e == ENOTDIR) ? EEXIST : e;
        return Result::Failed;
    }
    // Known from here on as its new name shows it (some disks number an
    // item by its path).
    if (given != nullptr && FreshLook(c.ndfd, c.newName, *given) != 0) given->stx_mask = 0;
    if (given != nullptr) NoteGiven(c.ndfd, c.newName, before, given);
    return Result::Done;
}

// ---- The second road: a link, proven, then the old name removed -----------------

enum class LinkEnd { Done, Failed, Taken, Refused, Unproven };

// Takes away the link `c.newName` just made while it still shows the file
// `own` as it was; false when it does not (another item took the name).
bool TakeBackLink(const Calls &c, const struct statx &own) {
    struct statx again {};
    if (FreshLook(c.ndfd, c.newName, again) != 0 || !LooksAlike(own, again)) return false;
    return ::unlinkat(c.ndfd, c.newName, 0) == 0;
}

// `provesLinks`: the disk is known to prove its links. Where that is not
// known yet, a link of the item that is not proven is told from another
// item at the name by a probe of the process's own (ProbeLinks).
LinkEnd LinkRoad(const Calls &c, const struct statx &before, const std::optional<DiskKey> &disk,
                 bool provesLinks, struct statx *given) {
    if (c.Link() != 0) {
        const int e = errno;
        if (ItemsOwnFailure(e) || !StillAsBefore(c, before)) {
            errno = e;
            return LinkEnd::Failed;
        }
        return LinkEnd::Refused;
    }
    // The old name goes only while the new one is proven to hold the file
    // just linked: another program may have put its own item there.
    struct statx made {
    }, own{};
    if (FreshLook(c.ndfd, c.newName, made) != 0) {
        const int e = errno;
        errno = e == ENOENT ? EEXIST : e;
        return e == ENOENT ? LinkEnd::Taken : LinkEnd::Failed;
    }
    // The same number as the item had before the link proves it at once;
    // otherwise the old name is looked at again for a link count of two.
    if (made.stx_ino == before.stx_ino && DevOf(made) == DevOf(before))
        own = made;
    else if (FreshLook(c.odfd, c.oldName, own) != 0)
        return LinkEnd::Failed;
    if (ProvenLink(own, made)) {
        if (!provesLinks) Learn(disk, [](Learned &l) { l.linkProven = true; });
    } else {
        const Probe probe = provesLinks ? Probe::Proven : ProbeLinks(c.ndfd);
        if (probe == Probe::Proven) Learn(disk, [](Learned &l) { l.linkProven = true; });
        if (probe == Probe::Proven || !LooksAlike(own, made)) {
            // Whatever stands at the new name is not this process's to remove.
            errno = EEXIST;
            return LinkEnd::Taken;
        }
        // A disk that cannot prove its links (sshfs): the link goes again
        // while it still shows the file, and the name is given plainly.
        if (probe == Probe::Unproven) Learn(disk, [](Learned &l) { l.linkUnproven = true; });
        if (!TakeBackLink(c, own)) {
            errno = EEXIST;
            return LinkEnd::Taken;
        }
        return LinkEnd::Unproven;
    }
    if (given != nullptr) *given = made;
    if (c.UnlinkOld() == 0) return LinkEnd::Done;
    const int e = errno;
    // Only the link just made goes again, proven as before.
    struct statx again {};
    if (FreshLook(c.ndfd, c.newName, again) == 0 && ProvenLink(own, again))
        (void)::unlinkat(c.ndfd, c.newName, 0);
    if (given != nullptr) given->stx_mask = 0;
    errno = e;
    return LinkEnd::Failed;
}

// Whether the second road is taken for the item `before`: not for a folder,
// nor where the disk showed its links fail or cannot be proven.
bool LinkRoadOpen(const struct statx &before, const Learned &learned) {
    return !S_ISDIR(before.stx_mode) && !learned.linkRefused && !learned.linkUnproven;
}

// Notes, once a later road gave the name, that the disk refused the rename
// flag (not where the fault seam made the first road fail).
void LearnFlagRefused(const Calls &c, const std::optional<DiskKey> &disk) {
    if (c.faked || !disk) return;
    Learn(disk, [](Learned &l) { l.flagRefused = true; });
    g_someFlagRefused.store(true, std::memory_order_relaxed);
}

} // namespace

bool ProvenLink(const struct statx &own, const struct statx &made) {
    if (DevOf(own) != DevOf(made)) return false;
    if (own.stx_ino == made.stx_ino) return true;
    return (own.stx_mode & S_IFMT) == (made.stx_mode & S_IFMT) && own.stx_size == made.stx_size &&
           own.stx_nlink >= 2 && own.stx_nlink == made.stx_nlink &&
           own.stx_mtime.tv_sec == made.stx_mtime.tv_sec && own.stx_mtime.tv_nsec == made.stx_mtime.tv_nsec &&
           own.stx_ctime.tv_sec == made.stx_ctime.tv_sec && own.stx_ctime.tv_nsec == made.stx_ctime.tv_nsec;
}

bool NameFree(int dfd, const char *name) {
    struct statx st {};
    if (LStatAt(dfd, name, STATX_TYPE, st) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT;
}

bool NameRefused(int dfd) {
    const int e = errno;
    // What a refusal of the name looks like on the disks that refuse names;
    // any other error is the call's own.
    if (e != ENOENT && e != EPERM && e != EINVAL && e != EILSEQ) return false;
    // Opening the folder asks the disk itself (no cache answers for it),
    // and so does making a name in it.
    const int folder = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        errno = e;
        return false;
    }
    ::close(folder);
    // A plain file of a private name: the kind of item the failed call was
    // to make, and nobody else's to take.
    const std::string probe = PartName("probe");
    const int fd =
        ::openat(dfd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Not found, yet the folder is there: it takes no name at all.
        errno = e == ENOENT && errno == ENOENT ? kErrNoNewItem : e;
        return false;
    }
    ::close(fd);
    (void)::unlinkat(dfd, probe.c_str(), 0);
    errno = kErrNameRefused;
    return true;
}

bool TakesName(int dfd, const char *name) {
    if (!NameFree(dfd, name)) return false;
    // The name's characters are tried in a private hidden name that holds
    // them all: nobody else makes or takes that name, so it goes again
    // without a look at what it is (some disks number an item anew at each
    // look, rclone by its path and late). Made in the folder itself, it also
    // shows the folder has room for the name: fusefat loses an item it has
    // no room to rename, so no earlier probe stands in for this one.
    const std::string probe = PartName(name);
    const std::string_view p(probe), n(name);
    const bool whole = p.size() > n.size() && p.substr(p.size() - n.size()) == n;
    if (!MadeAndRemoved(dfd, whole ? probe.c_str() : name)) {
        if (errno != EEXIST) (void)NameRefused(dfd);
        return false;
    }
    return true;
}

Result Give(int odfd, const char *oldName, int ndfd, const char *newName, struct statx *given, Seen seen) {
    if (given != nullptr) given->stx_mask = 0;
    const Calls c{seen, odfd, ndfd, oldName, newName};
    // The first road is tried before anything else is asked: on a local
    // disk it is the only call a name costs. On a disk that refused its
    // flag already it is tried again only where the plain road follows:
    // the kernel looks a rename's new name up at the disk afresh before it
    // refuses the flag, and the look before the plain rename stands on that
    // (a cache may answer that look on its own: a case-insensitive disk
    // keeps showing a spelling whose item was renamed away). A link looks
    // the new name up afresh itself.
    std::optional<DiskKey> disk;
    Learned learned;
    struct statx before {};
    bool looked = false;
    if (g_someFlagRefused.load(std::memory_order_relaxed)) {
        disk = MountOf(odfd);
        learned = LearnedOf(disk);
    }
    if (learned.flagRefused) {
        // What the rename would have said first: no name is given across
        // two mounts (a move then copies), and nothing is probed there.
        if (MountOf(ndfd) != disk) {
            errno = EXDEV;
            return Result::Failed;
        }
        if (LStatAt(odfd, oldName, kLooked, before) != 0) return Result::Failed;
        looked = true;
    }
    if (!looked || !LinkRoadOpen(before, learned)) {
        if (c.NoReplaceRename() == 0) return Result::Done;
        if (!RenameFlagRefused(errno)) return Result::Failed;
        if (!disk) {
            disk = MountOf(odfd);
            learned = LearnedOf(disk);
        }
    }
    // The item as it stands now: what the next road is checked against.
    if (!looked && LStatAt(odfd, oldName, kLooked, before) != 0) return Result::Failed;
    const std::optional<DiskKey> &dev = disk;
    const bool folder = S_ISDIR(before.stx_mode);
    bool linkRefused = false;
    if (LinkRoadOpen(before, learned)) {
        switch (LinkRoad(c, before, dev, learned.linkProven, given)) {
        case LinkEnd::Done: LearnFlagRefused(c, dev); return Result::Done;
        case LinkEnd::Failed: return Result::Failed;
        case LinkEnd::Taken: return Result::Taken;
        case LinkEnd::Refused: linkRefused = true; break;
        case LinkEnd::Unproven: break;
        }
    }
    const Result r = PlainRoad(c, before, folder, given);
    if (r == Result::Done && !c.faked)
        Learn(dev, [&](Learned &l) { l.linkRefused = l.linkRefused || linkRefused; });
    if (r == Result::Done) LearnFlagRefused(c, dev);
    return r;
}

fsys::Fd CreateHidden(int dfd, mode_t mode, int access, const std::function<std::string()> &hiddenName,
                      int tries, std::string &name) {
    for (int attempt = 0; attempt < tries; ++attempt) {
        std::string candidate = hiddenName();
        fsys::Fd fd(
            fsys::OpenAt(dfd, candidate.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, mode));
        if (!fd) {
            // A name left by an earlier process of the same number, or
            // taken meanwhile: another one.
            if (errno == EEXIST) continue;
            return fd;
        }
        // Held until the file is published or the process ends.
        fsys::LockHeld(fd.get());
        name = std::move(candidate);
        return fd;
    }
    errno = EEXIST;
    return fsys::Fd();
}

bool GaveNameTo(int dfd, const char *name, const ItemIdentity &expected) {
    struct statx folder {};
    if (FolderLook(dfd, folder) != 0) return false;
    const ItemIdentity at = IdentityOf(folder);
    const std::lock_guard<std::mutex> lock(g_givenMutex);
    for (auto it = g_given.rbegin(); it != g_given.rend(); ++it)
        if (it->folder == at && it->name == name) return it->before == expected || it->after == expected;
    return false;
}

void ForgetDisks() {
    const std::lock_guard<std::mutex> lock(g_learnedMutex);
    g_learned.clear();
}

} // namespace vt::newname

#pragma once
// Every new name the file layer gives, in one place: a rename or move within
// a disk, the publishing of a copy or joined file built under a hidden name,
// the hidden names themselves (a copy's or a join's private temporary, an
// item set aside, a run's parked item, a case rename's step), and a swap's
// steps where the disk cannot exchange two names. Nothing here ever
// replaces an item that stands at the new name.
//
// The roads, tried in this order, each written once below:
//   1. renameat2(RENAME_NOREPLACE): atomic.
//   2. For anything but a folder, a hard link under the new name (a link
//      never replaces), then the old name removed, but only once the new
//      one is proven to hold the very file just linked: the same inode
//      number, or a link count that counts both names (looked at with
//      AT_STATX_FORCE_SYNC, so the kernel asks the disk). Where the user's
//      link is not proven, a link of a file of the process's own (a probe,
//      once per disk) tells another item at the name from a disk that cannot
//      prove its links at all (sshfs numbers every link anew and counts one
//      link for each): then the link just made is taken away again while it
//      still shows the file as it was, and the third road is taken; else
//      nothing is removed and the item keeps its old name (Taken).
//   3. A plain rename right after the new name is seen free. For a folder a
//      plain rename can replace only an empty folder; for a file, only an
//      item another program makes under that very name in that instant.
// What a disk cannot do is learned from what it does, not from a list of
// error numbers: when the link fails for any reason but the name being
// taken, the third road is tried while the item still stands under its old
// name as it was looked at before (rclone answers a link with EIO). The
// first road is left for the next where the rename flag itself is refused
// (EINVAL, the kernel's answer to a flag it or the disk does not know); on a
// disk that refused it once, it is tried again only before the plain road,
// whose look at the new name stands on the disk's fresh answer the refused
// rename brings (the link of the second road asks the disk itself). What a
// disk showed it cannot do is kept for that disk (its mount) for the rest
// of the process, so later names there go straight to the road
// that works, which is also what keeps a disk's round trips down.
#include "platform/fserror.h"
#include "platform/fssys.h"

#include <functional>
#include <string>
#include <sys/stat.h>

namespace vt::newname {

// How giving a name ended. Taken: the item was linked under the new name
// and another item stood there when it was proven (errno EEXIST); nothing
// was removed and the item keeps its old name.
enum class Result { Done, Failed, Taken };

// How the fault seam (platform/fsfault.h) sees the call: a rename (Rename,
// and NoReplace for the first road) or the publishing of a hidden item as
// the making of its final name (NoReplace, then Create), so that a test
// that makes every rename fail to force a copy still gets its copy.
enum class Seen { Rename, Publish };

// Gives the entry `oldName` of the folder `odfd` the name `newName` in the
// folder `ndfd`, never replacing (see above). errno tells why it failed
// (EXDEV: another disk; EEXIST: the name is taken). `given`, where passed,
// gets the item as it was looked at under its new name right after it was
// given where that was not an atomic rename (a link on a disk that numbers
// links anew, a plain rename on a disk that numbers names): the item is
// known by that from then on. Its stx_mask stays 0 otherwise.
Result Give(int odfd, const char *oldName, int ndfd, const char *newName, struct ::statx *given = nullptr,
            Seen seen = Seen::Rename);

// Whether nothing stands at `name` in the folder `dfd`; errno set (EEXIST
// when something does) otherwise.
bool NameFree(int dfd, const char *name);

// After a call that was to make a name in the folder `dfd` failed: whether
// the disk refused that name itself, learned from what it does rather than
// from errno alone: the error is one a refusal gives (ENOENT on exFAT,
// EPERM on FAT), yet the folder still opens and takes a plain name of this
// process's own (made and removed at once). errno is then kErrNameRefused;
// kErrNoNewItem where the disk answered ENOENT and the folder opens yet
// takes no plain name either; otherwise it is left as it was.
bool NameRefused(int dfd);

// Whether nothing stands at `name` in the folder `dfd` and the disk takes
// that name: an empty folder is made under a private hidden name that holds
// the whole name (under the name itself where that has no room), never
// replacing, and removed at once. A plain rename that follows then never meets a name the
// disk refuses: some disks (fusefat) lose the item a rename to such a name
// was given. errno set otherwise (EEXIST when something stands there,
// kErrNameRefused when the disk refuses the name).
bool TakesName(int dfd, const char *name);

// Makes a new empty plain file in the folder `dfd` under a fresh hidden name
// from `hiddenName`, exclusively (another name is taken while one is there,
// at most `tries` names), and locks it for this process. `name` receives the
// name. An empty Fd with errno set when it cannot.
fsys::Fd CreateHidden(int dfd, mode_t mode, int access, const std::function<std::string()> &hiddenName,
                      int tries, std::string &name);

// Whether the entry `made`, looked at right after it was linked, is proven
// to be the file `own` (looked at under its old name just after): the same
// identity, or on a disk that numbers each link anew the same kind, length,
// times and a link count that counts both names.
bool ProvenLink(const struct ::statx &own, const struct ::statx &made);

// Whether this process gave the entry `name` of the folder `dfd` its name by
// a plain rename (the third road) from an item numbered `expected` (as it
// was before, or as it was looked at right after), and nothing has been
// named so in that folder since. A disk that numbers its items by their
// paths (rclone) shows such an item a number of its path, late and not
// always alike: that it is the same item is known only from having renamed
// it, and the number it shows now proves nothing either way.
bool GaveNameTo(int dfd, const char *name, const ItemIdentity &expected);

// Forgets what this process has learned of every disk's roads (for tests and
// benchmarks): the next name on each tries every road again.
void ForgetDisks();

} // namespace vt::newname

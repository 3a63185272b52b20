#pragma once
// Inside the file layer (platform/folderitem*.cpp): renames that never
// replace anything, as the copier's publishing, a staged file's publishing
// and FolderItem::Rename use them.
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace vt::fileimpl {

// How a rename that must not replace anything ended. Taken: it went by a
// link, and another item took the new name before the old one went (errno
// EEXIST); nothing was removed.
enum class NoReplace { Done, Failed, Taken };

// Renames without ever replacing an item at the new name; where the file
// system refuses RENAME_NOREPLACE a file goes by link and unlink, a folder by
// a plain rename once its new name is seen to be free, and so does a file
// where the file system has no hard links either (RenameFilePlainly). The
// old name of a linked file goes only while the new name still holds the
// file just linked (the same identity or, on a disk that numbers each link
// anew, the same kind, length, times and link count). errno tells why it
// failed. When a file went by a new link, `linked` (where given) gets that
// link as it was looked at right after it was made, in its folder: some
// disks (FUSE ones that number their inodes themselves) number every link anew, so the
// item is known by that from then on. Its stx_mask stays 0 when no link
// was made.
NoReplace RenameNoReplace(int odfd, const char *oldName, int ndfd, const char *newName,
                          struct ::statx *linked = nullptr);

// Notes the state of the folder open at `dfd` after this process changed
// it (and swept it, with `sweptNow`): a copy or move into it next time does
// not read its listing again for leftovers while no one else changed it.
void NoteFolderState(int dfd, bool sweptNow);

// Whether nothing stands at `name` in the folder; errno set (EEXIST when
// something does) otherwise.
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
// that name: an empty file is made under it, never replacing (O_EXCL), and
// removed at once. A plain rename that follows then never meets a name the
// disk refuses: some disks (fusefat) lose the item a rename to such a name
// was given. errno set otherwise (EEXIST when something stands there,
// kErrNameRefused when the disk refuses the name).
bool TakesName(int dfd, const char *name);

// Where the file system refuses RENAME_NOREPLACE: a folder is renamed plainly
// once its new name is seen to be free and taken by the disk (TakesName). A
// plain rename of a folder can replace nothing but an empty folder (a file
// there gives ENOTDIR, a folder with anything in it ENOTEMPTY), so the only
// item that could ever be lost is an empty folder made by someone else
// between the look and the rename. `rename` is the plain rename itself.
// `proven`: the disk took that name already, in the hidden name the item was
// built under (a copy's publishing); its being free is then enough.
template <class RenameFn>
NoReplace RenameFolderPlainly(int ndfd, const char *newName, RenameFn rename, bool proven = false) {
    if (!(proven ? NameFree(ndfd, newName) : TakesName(ndfd, newName))) return NoReplace::Failed;
    if (rename() != 0) {
        const int e = errno;
        // Someone took the name between the look and the rename.
        errno = e == ENOTEMPTY || e == ENOTDIR ? EEXIST : e;
        return NoReplace::Failed;
    }
    return NoReplace::Done;
}

// Where the file system has neither RENAME_NOREPLACE nor hard links: a file
// is renamed plainly right after its new name is seen to be free and taken
// by the disk (TakesName). Only an item another program makes under that very
// name in that instant could be replaced (a folder there gives EISDIR, told
// as EEXIST). `rename` is the plain rename itself; `proven` as for
// RenameFolderPlainly.
template <class RenameFn>
NoReplace RenameFilePlainly(int ndfd, const char *newName, RenameFn rename, bool proven = false) {
    if (!(proven ? NameFree(ndfd, newName) : TakesName(ndfd, newName))) return NoReplace::Failed;
    if (rename() != 0) {
        const int e = errno;
        errno = e == EISDIR || e == ENOTEMPTY ? EEXIST : e;
        return NoReplace::Failed;
    }
    return NoReplace::Done;
}

// Gives the item built under the hidden name `part` its final name in the
// same folder, never replacing (a folder tree, or a staged file): seen by
// the fault seam as the making of the final name (NoReplace, then Create), so
// a test that makes every rename fail to force a copy still gets its copy.
NoReplace PublishNoReplace(int dfd, const char *part, const char *name);

} // namespace vt::fileimpl

#pragma once
// Folder items: the program's reference to a file, folder or alias.
//
// Linux meanings:
//   path       a POSIX absolute path kept as raw bytes ("/" separated)
//   alias      a symbolic link; never followed by listings, deletes or reads,
//              removed as the link itself
//   invisible  a name beginning with "."
//   locked     the immutable attribute
//   children   one directory read per visit, sorted by case-folded code point
//              with a byte-order tie-break, numbered from 1
//
// Nothing here ever replaces an existing item: renames and moves use
// renameat2(RENAME_NOREPLACE) (where the file system cannot, a file goes by
// link and unlink, and a folder by a plain rename once its new name is seen
// to be free: a folder's rename can replace only an empty folder made in
// that instant), copies create with O_EXCL.
// A copy is built out of sight and takes its final name complete and
// flushed (see CopyFileTo). Failures are recorded in
// LastErrorCode()/LastErrorMessage(), their errno read before anything else;
// nothing is thrown.
//
// Items are held as FolderItemPtr; nullptr stands for "no item".
#include "platform/fserror.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct statx;

namespace vt {

class FolderItem;
using FolderItemPtr = std::shared_ptr<FolderItem>;
class BinaryStream;
using BinaryStreamPtr = std::shared_ptr<BinaryStream>;

// A stop request (Cancel) set on the event loop and read by the job it
// stops, also from the helper thread carrying out one of the job's off-thread
// calls (a copy, move or delete of a folder tree, see CopyFileTo): a Boolean
// that may be read from any thread. `flag()` is what such a call is given.
class StopFlag {
public:
    StopFlag(bool value = false) : value_(value) {} // NOLINT: reads as a Boolean
    StopFlag(const StopFlag &o) : value_(o.value_.load()) {}
    StopFlag &operator=(const StopFlag &o) {
        value_.store(o.value_.load());
        return *this;
    }
    StopFlag &operator=(bool value) {
        value_.store(value);
        return *this;
    }
    operator bool() const { return value_.load(); } // NOLINT: reads as a Boolean
    const std::atomic<bool> *flag() const { return &value_; }

private:
    std::atomic<bool> value_;
};

// Checks a new name for a rename, move or created file. Returns the reason it
// cannot be used, or nothing when it is acceptable: not empty, not "." or
// "..", no "/", no NUL byte, at most 255 bytes.
std::optional<std::string> ValidateNewName(std::string_view name);

// Orders two names as folder listings do: case-folded code points first, raw
// bytes to break ties. Returns <0, 0 or >0.
int CompareNames(std::string_view a, std::string_view b);

// Whether the item at `path` is on a FUSE or network file system (bindfs,
// sshfs, NFS, SMB, 9P, Ceph, AFS and the like) or an overlay: there a file
// of another disk may be seen under another device and inode number, so
// two paths that look like two files may be one. True also when the file
// system cannot be asked: nothing then shows that it is not one.
bool IsOnViewFileSystem(const std::string &path);

// While one lives, on a worker, the last folder reached without following a
// link for an item's change (ExpectItem) is kept open and used again for the
// next item in that folder, as long as the worker has not given the event
// loop its turn since it was reached: a run renaming many items of a folder
// then walks to the folder once per time slice instead of once per item.
// The items themselves are still checked one by one in that folder.
class ReachedFolderCache {
public:
    ReachedFolderCache();
    ~ReachedFolderCache();
    ReachedFolderCache(const ReachedFolderCache &) = delete;
    ReachedFolderCache &operator=(const ReachedFolderCache &) = delete;
};

// While one lives, the items of `folder` are looked at (Stamp, HeadSample)
// through the folder opened once, by their names, instead of each through
// its whole path; the folder is opened again by its path whenever a worker
// has given the event loop its turn since. A walk makes one for the folder
// whose listing it goes through; the innermost one counts. Looks are kept
// per thread. With `heldOpen` the folder, once opened, stays so for the
// look's whole life: for a look that lives within one batch of a helper
// thread, where no turn of the event loop comes between its items.
class ListedFolderLook {
public:
    explicit ListedFolderLook(const FolderItem &folder, bool heldOpen = false);
    ~ListedFolderLook();
    ListedFolderLook(const ListedFolderLook &) = delete;
    ListedFolderLook &operator=(const ListedFolderLook &) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

class FolderItem {
public:
    // The item at an absolute path. An alias at that path is the item itself.
    // Repeated and trailing slashes are dropped. Nothing when the path is not
    // absolute, holds a NUL byte or has a "." or ".." part. The item need not
    // exist.
    static FolderItemPtr FromPath(std::string_view absolutePath);
    // The item a path leads to with every symbolic link on it followed (a
    // folder the user chose through a link is the folder itself). Nothing
    // when the path leads nowhere.
    static FolderItemPtr FromPathFollowingLinks(std::string_view absolutePath);

    // --- Names and places -------------------------------------------------
    const std::string &AbsolutePath() const { return path_; }
    // The last part of the path ("/" for the root).
    std::string Name() const;
    // The folder holding the item, or nullptr for "/".
    FolderItemPtr Parent() const;
    // The root folder of the file system holding the item (walking up while
    // the device stays the same), or nullptr when the item does not exist.
    FolderItemPtr VolumeRoot() const;
    // True for "/" and for the top folder of a mounted file system (a mount
    // point, or a folder on another device than the folder holding it).
    bool IsMountPoint() const;

    // --- Queries ----------------------------------------------------------
    // Queries about the kind (IsFolder, IsAlias) answer from what was last
    // observed (the folder listing or an earlier query); Exists, Length,
    // CreationDate and Identity always ask the system and refresh it.
    // Operations that change the file system always check afresh.
    bool Exists() const;
    bool IsFolder() const;        // a folder; an alias to a folder is not one
    bool IsAlias() const;         // a symbolic link
    bool IsRegularFile() const;   // a plain file (not a FIFO, socket or device)
    bool Visible() const;         // the name does not begin with "."
    bool Locked() const;          // the immutable attribute is set
    bool IsWriteable() const;     // folder: can create and remove entries in it
    std::uint64_t Length() const; // size in bytes; 0 for folders and missing items
    // Birth time when the file system records it, else the modification time.
    std::optional<std::chrono::system_clock::time_point> CreationDate() const;
    std::optional<ItemIdentity> Identity() const;
    // Identity and length of a plain file in one look; nothing for anything
    // else and when the item cannot be reached.
    std::optional<std::pair<ItemIdentity, std::uint64_t>> PlainFileIdentityAndLength() const;
    // The item as it is now (identity, kind, birth time), with its creation
    // date as CreationDate gives it when `created` is given; one system call.
    // Nothing when the item does not exist.
    std::optional<ItemStamp>
    Stamp(std::optional<std::chrono::system_clock::time_point> *created = nullptr) const;
    // True for items on /proc, /sys, /dev and similar pseudo file systems,
    // which walks do not enter.
    bool IsOnPseudoFileSystem() const;
    // Remembers the identity the item has now (a chosen destination folder),
    // so that a later look can tell whether the path still leads to it.
    // False, with nothing remembered, when the item cannot be found.
    bool Pin();
    // False when the item was pinned and its path now leads to another item
    // or to none (a folder replaced, a disk unmounted from its mount point).
    bool StillThePinnedItem() const;

    // --- Children ---------------------------------------------------------
    // The folder is read once, on the first call after construction or
    // Refresh(); later calls use that listing.
    int Count() const;
    // Child by 1-based position in the sorted listing, an alias not resolved.
    // nullptr outside 1..Count().
    FolderItemPtr Child(int index) const;
    FolderItemPtr TrueItem(int index) const { return Child(index); }
    // The item of that name inside this folder (it need not exist); nullptr
    // when the name is not a valid name.
    FolderItemPtr Child(std::string_view name) const;
    // Forgets the listing and the observed kind.
    void Refresh();

    // --- Contents ---------------------------------------------------------
    // The first `n` bytes of a plain file (fewer for a shorter file).
    // Nothing for folders, aliases, FIFOs, sockets, devices, and unreadable
    // files. Never blocks on a FIFO.
    std::optional<std::string> HeadSample(std::size_t n = 256) const;
    // Opens the plain file for reading only, or for reading and writing
    // positioned at its end. nullptr on failure (see LastErrorCode).
    BinaryStreamPtr OpenAsBinaryFile(bool writable) const;
    // Creates the file, which must not exist yet. `fileType` is accepted for
    // the program's file-type names and has no effect.
    BinaryStreamPtr CreateBinaryFile(std::string_view fileType = {}) const;

    // --- Staying with one item ---------------------------------------------
    // From now on this object stands only for the item `stamp` describes.
    // Rename, Delete, CopyFileTo and MoveFileTo then reach the folder holding
    // the item from "/" one folder at a time without following a symbolic
    // link, check in that folder that the entry is the expected item, and
    // act relative to that same folder; otherwise they refuse: kFileNotFound
    // when it is gone, kFileChanged when another item stands there,
    // kFileRefused when a folder on the way is a symbolic link. A rename or a
    // move keeps the expectation (a move to another file system drops it:
    // the item there is a copy). One that went by a new link holds to that
    // link as it was seen right after it was made: some disks number every
    // link anew.
    void ExpectItem(const ItemStamp &stamp);
    // The item this object stands for now (see ExpectItem), if any.
    const std::optional<ItemStamp> &ExpectedItem() const { return expected_; }
    // Whether the item is there and, reached that way, is the expected one
    // (any item when none is expected); the reason in LastErrorMessage.
    bool IsExpectedItem() const;

    // --- Changes ----------------------------------------------------------
    // Clears the immutable attribute. True when the item is no longer locked.
    bool Unlock();
    // Gives the item a new name in the same folder; never replaces an item of
    // that name. Afterwards this object stands for the item under its new
    // name. A change of letter case alone works on case-insensitive file
    // systems too.
    bool Rename(std::string_view newName);
    // Swaps the names of this item and the item called `siblingName` in the
    // same folder in one atomic step, so neither name is missing at any
    // moment. Afterwards this object stands for the item under the sibling's
    // old name. Fails (nothing changed) where the file system cannot. With
    // an expected item (ExpectItem) the folder is reached as for Rename, and
    // a given `sibling` stamp is checked in that folder too.
    bool ExchangeWith(std::string_view siblingName, const ItemStamp *sibling = nullptr);
    // Deletes permanently: a file or alias (the link itself), or a folder
    // with everything in it. Links are never followed. "/" and mount points
    // are refused, as are other file systems met inside a folder. With
    // `unlockLocked`, locked items are unlocked before their delete. Deletes
    // what it can and reports the first failure. `stop`, when given, may be
    // set from another thread: it is read before each item inside a folder,
    // and once set nothing more is deleted (kFileCancelled; the message
    // tells how many items inside the folder went).
    bool Delete(bool unlockLocked = false, const std::atomic<bool> *stop = nullptr);
    // Copies the item (a folder with all its contents) into `folder` under
    // its own name. Refuses an existing name and a folder inside the item.
    // The copy is built where no one sees it (an unnamed file, or a hidden
    // ".vt-part-<pid>-<n>-<name>" in `folder`) and takes its name only once
    // complete and flushed: whenever the process stops, the name holds
    // nothing or the whole copy. A failed copy leaves nothing behind; a
    // hidden temporary left by a process that died is removed by the next
    // copy or move into that folder. The bytes go by the file system's clone
    // or the kernel's copy where they can, and only the data of a sparse
    // file is copied: its holes stay holes. The copy carries what its
    // original carries: owner (when the process may give it), mode, times,
    // extended attributes, POSIX ACLs and file capabilities. Where the
    // destination cannot take one of the attributes (security labels it
    // gives items itself aside), the copy stands and the call still fails,
    // with kFileAttributesLost and a message naming what is missing. `stop`,
    // when given, may be set from another thread: it is read between the
    // items of a folder and the steps of a file, and once set the copy ends
    // (kFileCancelled) and what was built is removed before the call
    // returns. This object stays the original. The clean-up of leftovers in
    // `folder` never removes one of the items `keep` (the rows of the run
    // the copy is part of, whatever their names).
    bool CopyFileTo(const FolderItem &folder, const std::atomic<bool> *stop = nullptr,
                    const KeptItems &keep = {});
    // Moves the item into `folder` under its own name, never replacing an
    // item there. Across file systems the item is copied completely (as
    // CopyFileTo), the copy checked and published under its name, and only
    // then the original deleted; when anything fails before the
    // delete, the original stays and the partial copy is removed. Only what
    // was copied and has not changed since is deleted: an entry that appeared
    // or changed during the copy stays, and the move reports it. A copy that
    // cannot carry every attribute of its original (see CopyFileTo) fails the
    // move: the original stays, the copy is removed. A stop request (`stop`)
    // during the copy ends the move the same way (kFileCancelled); one while
    // the original is removed leaves the complete copy and what is not yet
    // removed of the original, and says so. Afterwards this object stands
    // for the moved item. Moving into the folder the item is already in
    // succeeds without change. `keep` as for CopyFileTo.
    bool MoveFileTo(const FolderItem &folder, const std::atomic<bool> *stop = nullptr,
                    const KeptItems &keep = {});
    // Opens the item with its default application (a folder in the file
    // manager). No shell is involved.
    bool Launch() const;

    // --- Outcome of the last operation --------------------------------------
    int LastErrorCode() const { return err_.code; }
    int LastErrno() const { return err_.sysErrno; }
    const std::string &LastErrorMessage() const { return err_.message; }

    // --- The run's look-ups --------------------------------------------------
    // Who holds `name` in the folder at the normalised absolute path `folder`
    // right now: its identity, or nothing when the name is free or cannot be
    // looked at. The folder is reached as for an expected item's change (no
    // link followed, the folder kept by a ReachedFolderCache used again); a
    // folder that cannot be reached that way is looked at through its path.
    // No object is made and no message kept: a run asks this of every new
    // name before it renames anything.
    static std::optional<ItemIdentity> IdentityInFolder(const std::string &folder, std::string_view name);

    // The name under which the folder at `folder` lists the item that
    // `name` reaches there: `name` itself where an entry is spelled so, else,
    // on a disk that folds letter case, the spelling the item was given;
    // nothing when `name` reaches no item or the spelling is not known. On a
    // disk that numbers each spelling anew (exFAT through FUSE) this, not
    // the identity, tells that another spelling of a name is that item.
    static std::optional<std::string> SpellingInFolder(const std::string &folder, std::string_view name);
    // Whether the disk of the folder at `folder` takes a name in another
    // letter case as the same name: asked with the name `name` of an item
    // there (false where `name` has no letter with another case).
    static bool FoldsCaseIn(const std::string &folder, std::string_view name);
    // A name case-folded, code point by code point: two names a disk that
    // folds letter case takes as one have the same.
    static std::u32string FoldedName(std::string_view name);

    // The path of the item called `name` in `folder` ("/" included); no
    // call is made.
    static std::string PathInFolder(std::string_view folder, std::string_view name);

    // Kind of an item as last observed.
    enum class Kind : unsigned char { Unknown, Missing, File, Folder, Alias, Special };

    explicit FolderItem(std::string path, Kind kind = Kind::Unknown);

private:
    struct Entry {
        std::string name;
        Kind kind;
    };

    Kind ObservedKind() const;
    // The folder holding the item, opened with `flags` (checked as above when
    // an item is expected); -1 with the error recorded. `what` begins the
    // error message.
    int OpenParent(int flags, const std::string &what) const {
        return OpenParent(
            flags, [&what] { return what; }, nullptr);
    }
    // The same; with `borrowed`, an O_PATH folder may come from the folder
    // kept by a ReachedFolderCache (*borrowed set): not to be closed. The
    // message's beginning is made only when something fails. With an
    // expected item, `seen` (when given) gets the entry as it was checked.
    int OpenParent(int flags, const std::function<std::string()> &what, bool *borrowed,
                   struct ::statx *seen = nullptr) const;
    void Observe(unsigned mode) const;
    bool ReadListing() const;
    void MoveTo(std::string newPath);
    // The item went by the new link `linked` (RenameNoReplace): an expected
    // item is that link from now on.
    void FollowLink(const struct ::statx &linked);

    std::string path_;
    mutable Kind kind_ = Kind::Unknown;
    mutable std::optional<std::vector<Entry>> listing_;
    std::optional<ItemIdentity> pinned_;
    mutable FileErrorState err_;
    std::optional<ItemStamp> expected_;
};

} // namespace vt

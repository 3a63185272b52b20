#include "platform/folderitem.h"

#include "platform/folderitem_copier.h"
#include "platform/folderitem_deleter.h"
#include "platform/folderitem_names.h"
#include "platform/folderitem_paths.h"
#include "platform/folderitem_reached.h"
#include "platform/folderitem_statx.h"

#include "platform/binarystream.h"
#include "platform/fssys.h"
#include "platform/localized.h"
#include "platform/newname.h"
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

using namespace fileimpl;

// ---- Looking at the items of a listed folder ---------------------------------

struct ListedFolderLook::State {
    std::string folder; // the folder's path, "" for "/"
    fsys::Fd fd;
    std::uint64_t switches = 0;
    bool heldOpen = false;
};

namespace {

thread_local std::vector<ListedFolderLook::State *> t_listedLooks;

// The folder `path` lies in, open, when the innermost ListedFolderLook
// stands for it, with *name set to the item's name in it; -1 otherwise.
int ListedFolderOf(const std::string &path, const char **name) {
    if (t_listedLooks.empty()) return -1;
    ListedFolderLook::State &look = *t_listedLooks.back();
    const std::string &folder = look.folder;
    if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/' || path.find('/', folder.size() + 1) != std::string::npos)
        return -1;
    // Whatever ran while the worker let others have their turn may have
    // moved the folder: it is opened again by its path.
    if (!look.fd || (!look.heldOpen && look.switches != WorkerSwitches())) {
        if (look.heldOpen && look.switches != 0) return -1; // could not be opened
        look.fd =
            fsys::Fd(fsys::OpenAt(AT_FDCWD, folder.empty() ? "/" : folder.c_str(), O_PATH | O_DIRECTORY));
        look.switches = look.heldOpen ? 1 : WorkerSwitches();
        if (!look.fd) return -1;
    }
    *name = path.c_str() + folder.size() + 1;
    return look.fd.get();
}

// Whether `other`, another spelling of `name` that reaches an item in the
// folder `dfd`, reaches the item called `name` itself: the same identity, or,
// on a disk that numbers each spelling anew, the folder's listing holds no
// entry spelled `other` and the one that folds to it is `name`.
bool IsOwnOtherSpelling(int dfd, const char *name, const char *other) {
    struct statx a {
    }, b{};
    if (LStatAt(dfd, name, STATX_INO, a) != 0 || LStatAt(dfd, other, STATX_INO, b) != 0) return false;
    if (IdentityOf(a) == IdentityOf(b)) return true;
    const std::optional<std::string> listed = ListedSpelling(dfd, other);
    return listed && *listed == name;
}

// `name` with every letter in the other case; empty when it has no letter
// with another case (or is not UTF-8).
std::string FlippedCase(std::string_view name) {
    std::string other;
    other.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const char32_t c = utf8::next(name, i);
        if (utf8::isInvalid(c)) return {};
        const auto u = static_cast<UChar32>(c);
        const UChar32 flipped = u_isupper(u) ? u_tolower(u) : u_toupper(u);
        utf8::append(other, static_cast<char32_t>(flipped));
    }
    return other == name ? std::string() : other;
}

// Whether the disk of the folder `dfd` numbers its items as they are looked
// up rather than keeping a number with each: the name `name` in the other
// letter case reaches the item listed as `name`, under another number (a
// FUSE disk such as exfat-fuse or fusefat). Such a disk also numbers an item
// anew once the system has forgotten it, under memory pressure or after a
// remount, so a number seen earlier tells nothing there.
bool NumbersAnew(int dfd, const char *name) {
    const std::string other = FlippedCase(name);
    if (other.empty()) return false;
    struct statx a {
    }, b{};
    if (LStatAt(dfd, name, STATX_INO, a) != 0 || LStatAt(dfd, other.c_str(), STATX_INO, b) != 0 ||
        IdentityOf(a) == IdentityOf(b))
        return false;
    const std::optional<std::string> listed = ListedSpelling(dfd, other);
    return listed && *listed == name;
}

// Whether the disk itself says nothing stands at `name`, which a look just
// found: the kernel answers a look from what it keeps of each spelling it
// was asked for, and on a disk that gives each spelling its own number
// (exfat-fuse) it keeps showing one for about a second after the item went
// under another. A look forced through to the disk tells. A check: under
// the window-thread rule, with no fault of its own.
bool GoneOnDisk(int dfd, const char *name) {
    constexpr int kForced = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_FORCE_SYNC;
    struct statx st {};
    return fsys::StatxSeen(dfd, name, kForced, STATX_TYPE, &st) != 0 && errno == ENOENT;
}

// Whether the item at `path` may be given `newName` at all: false, with
// the reason in `err`, for a name no item may have and for the root.
bool MayBeRenamed(const std::string &path, std::string_view newName, FileErrorState &err) {
    if (auto why = ValidateNewName(newName)) {
        err.Set(kFileBadName,
                LocalizedMessage("File.CannotRenameBecause", "cannot rename \"%1\": %2", {path, *why}));
        return false;
    }
    if (path == "/") {
        err.Set(kFileRefused, LocalizedMessage("File.RootNotRenamed", "the root folder cannot be renamed"));
        return false;
    }
    return true;
}

} // namespace

ListedFolderLook::ListedFolderLook(const FolderItem &folder, bool heldOpen)
    : state_(std::make_unique<State>()) {
    state_->folder = folder.AbsolutePath() == "/" ? std::string() : folder.AbsolutePath();
    state_->heldOpen = heldOpen;
    t_listedLooks.push_back(state_.get());
}

ListedFolderLook::~ListedFolderLook() {
    const auto it = std::find(t_listedLooks.rbegin(), t_listedLooks.rend(), state_.get());
    if (it != t_listedLooks.rend()) t_listedLooks.erase(std::next(it).base());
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
    char *resolved = fsys::RealPath(given->AbsolutePath().c_str());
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
    fsys::Fd fd(fsys::OpenAt(AT_FDCWD, path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    int flags = 0;
    return fd && fsys::GetFlags(fd.get(), &flags, path_) == 0 && (flags & FS_IMMUTABLE_FL);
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
    if (LStatAt(dfd, name, STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MTIME, st, path_) != 0) {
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

void FolderItem::FollowLink(const struct ::statx &linked) {
    if (linked.stx_mask != 0 && expected_) expected_ = ItemStampOf(linked);
}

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
    // A disk that numbers its items by their paths (rclone) shows a renamed
    // item's new number only to a look that reaches the disk: the kernel
    // keeps showing the old one for a while; a number this process's own
    // plain rename gave is followed by the name it gave.
    if (!ItemStampOf(st).SameItem(*expected_) &&
        (fsys::StatxAt(raw, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_FORCE_SYNC,
                       STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0 ||
         !ItemStampOf(st).SameItem(*expected_)) &&
        !(S_ISDIR(st.stx_mode) == expected_->folder && newname::GaveNameTo(raw, name, expected_->id))) {
        // Where the disk gives numbers as items are looked up, another
        // number is no sign of another item: the reason says what is known.
        if (NumbersAnew(raw, name)) {
            err_.Set(kFileChanged,
                     LocalizedMessage("File.Failure", "%1: %2", {what(), ErrnoText(kErrNumberedAnew)}));
            err_.sysErrno = kErrNumberedAnew;
        } else {
            err_.Set(kFileChanged,
                     LocalizedMessage("File.Changed",
                                      "%1: another item stands there now, not the one that was listed",
                                      {what()}));
        }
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

std::string FolderItem::PathInFolder(std::string_view folder, std::string_view name) {
    return fileimpl::JoinPath(folder, name);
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
    const bool kept = Reached().users > 0 && MayKeepReachedFolder();
    const int raw = kept ? OpenFolderNoFollow(
                               folder, O_PATH, [] { return std::string(); }, ignored, &borrowed)
                         : -1;
    if (raw >= 0) {
        const fsys::Fd owned(borrowed ? -1 : raw);
        // Seen by the fault seam by its path, as below.
        if (LStatAt(raw, entry, STATX_TYPE | STATX_INO, st, JoinPath(folder, entry)) != 0 ||
            GoneOnDisk(raw, entry))
            return std::nullopt;
        return IdentityOf(st);
    }
    // Otherwise, or when the folder cannot be reached without following a
    // link, as the path says.
    const std::string path = JoinPath(folder, entry);
    if (LStatAt(AT_FDCWD, path.c_str(), STATX_TYPE | STATX_INO, st) != 0 ||
        GoneOnDisk(AT_FDCWD, path.c_str()))
        return std::nullopt;
    return IdentityOf(st);
}

std::optional<std::string> FolderItem::SpellingInFolder(const std::string &folder, std::string_view name) {
    if (ValidateNewName(name)) return std::nullopt;
    const fsys::Fd dir(fsys::OpenAt(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY));
    if (!dir) return std::nullopt;
    struct statx st {};
    if (LStatAt(dir.get(), std::string(name).c_str(), STATX_TYPE, st) != 0) return std::nullopt;
    return ListedSpelling(dir.get(), name);
}

bool FolderItem::FoldsCaseIn(const std::string &folder, std::string_view name) {
    const std::string other = FlippedCase(name);
    if (other.empty()) return false;
    const std::optional<std::string> listed = SpellingInFolder(folder, other);
    return listed && *listed == name;
}

std::u32string FolderItem::FoldedName(std::string_view name) { return FoldKey(name); }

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
    if (!MayBeRenamed(path_, newName, err_)) return false;
    // Both view the path, which changes only when the item has its new name.
    const std::string_view parent = ParentView(path_);
    const std::string_view oldName(LastNameIn(path_));
    if (oldName == newName) return true;
    const std::string newStr(newName);
    // Made only when something fails: most renames of a run go through.
    const std::function<std::string()> what = [this, &newStr] {
        return LocalizedMessage("File.CannotRename", "cannot rename \"%1\" to \"%2\"", {path_, newStr});
    };
    bool borrowed = false;
    const int dirFd = OpenParent(O_PATH, what, &borrowed);
    if (dirFd < 0) return false;
    const fsys::Fd ownedDir(borrowed ? -1 : dirFd);
    // A file linked under its new name that another item took meanwhile
    // keeps its own name: the reason says so.
    auto failTaken = [this, &what](NoReplace r, int e) {
        if (r == NoReplace::Taken)
            err_.Set(kFileExists,
                     LocalizedMessage("File.TakenWhileNamed",
                                      "%1: another item took that name while it was being given; nothing "
                                      "was removed",
                                      {what()}));
        else
            err_.FromErrno(e, what());
    };
    struct statx linked {};
    const NoReplace r = RenameNoReplace(dirFd, oldName.data(), dirFd, newStr.c_str(), &linked);
    if (r == NoReplace::Done) {
        FollowLink(linked);
        MoveTo(JoinPath(parent, newStr));
        return true;
    }
    const int e = errno;
    if (r == NoReplace::Failed && e == EEXIST && FoldKey(oldName) == FoldKey(newStr) &&
        IsOwnOtherSpelling(dirFd, oldName.data(), newStr.c_str())) {
        // On a case-insensitive file system the new name finds the item
        // itself; go through a temporary name.
        struct statx a {};
        if (LStatAt(dirFd, oldName.data(), STATX_INO, a) == 0) {
            const std::string tmp =
                ".vt-rename-" + std::to_string(::getpid()) + "-" + std::to_string(a.stx_ino);
            const NoReplace r1 = RenameNoReplace(dirFd, oldName.data(), dirFd, tmp.c_str(), &linked);
            if (r1 != NoReplace::Done) {
                const int e1 = errno;
                failTaken(r1, e1);
                return false;
            }
            FollowLink(linked);
            const NoReplace r2 = RenameNoReplace(dirFd, tmp.c_str(), dirFd, newStr.c_str(), &linked);
            if (r2 == NoReplace::Done) {
                FollowLink(linked);
                MoveTo(JoinPath(parent, newStr));
                return true;
            }
            const int e2 = errno;
            const NoReplace back = RenameNoReplace(dirFd, tmp.c_str(), dirFd, oldName.data(), &linked);
            if (back == NoReplace::Done) FollowLink(linked);
            if (back != NoReplace::Done) {
                // Not back under its own name: say where it is, and follow it.
                failTaken(r2, e2);
                MoveTo(JoinPath(parent, tmp));
                err_.message +=
                    LocalizedMessage("File.LeftUnderName", "; it was left under the name \"%1\"", {tmp});
                return false;
            }
            failTaken(r2, e2);
            return false;
        }
    }
    failTaken(r, e);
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

bool FolderItem::Delete(bool unlockLocked, const std::atomic<bool> *stop) {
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
    Deleter d(unlockLocked, err_, nullptr, stop);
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
    if (d.stopped()) {
        const std::string failure = d.failed() ? err_.message : std::string();
        err_.Set(
            kFileCancelled,
            LocalizedMessage("File.DeleteCancelled",
                             "cancelled: %1 items inside \"%2\" were deleted; it and the rest of what it "
                             "holds are still there",
                             {std::to_string(d.removed()), path_}));
        if (!failure.empty()) err_.message += " (" + failure + ")";
        return false;
    }
    return ok && !d.failed();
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

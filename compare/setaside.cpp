#include "compare/setaside.h"

#include "compare/filecalls.h"
#include "platform/fserror.h"
#include "platform/fssys.h"
#include "platform/localized.h"
#include "platform/sweeper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace vt::compare {

namespace {

// The states files were left in after this process set them aside and put
// them back (a rename moves a file's change time), by the state they had
// before: such a file is still as it was compared. Shared by the helper
// threads that set files aside.
std::mutex g_putBackMutex;
std::unordered_map<std::string, FileState> g_putBack;

} // namespace

void NotePutBack(const FileState &before, const std::string &path) {
    const StateNow after = LookAtState(path);
    if (after.look != StateLook::PlainFile || !(after.state.id == before.id) ||
        after.state.length != before.length || after.state == before)
        return;
    std::lock_guard lock(g_putBackMutex);
    if (g_putBack.size() > 65536) g_putBack.clear();
    g_putBack[StateText(before)] = after.state;
}

bool PutBackSince(const FileState &recorded, const FileState &now) {
    std::lock_guard lock(g_putBackMutex);
    FileState at = recorded;
    for (int step = 0; step < 8; ++step) {
        const auto hit = g_putBack.find(StateText(at));
        if (hit == g_putBack.end()) return false;
        if (hit->second == now) return true;
        at = hit->second;
    }
    return false;
}

// The item at `path` reached through the folder it really is in (a folder
// listed through a link is that folder), held to the file of `state`: its
// change acts on that file or on nothing.
FolderItemPtr ExpectedFile(const std::string &path, const FileState &state) {
    FolderItemPtr item;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (const FolderItemPtr parent = FolderItem::FromPathFollowingLinks(path.substr(0, slash)))
            item = parent->Child(std::string_view(path).substr(slash + 1));
    }
    if (!item) item = FolderItem::FromPath(path);
    if (item) item->ExpectItem(state.Stamp());
    return item;
}

std::string OneFile(const std::string &otherPath, std::string_view language) {
    return LocalizedMessage("Compare.KeptOneFile", "kept: it and \"%1\" are one file reached by two paths",
                            {otherPath}, language);
}

namespace {

std::string NoProof(const std::string &otherPath, std::string_view language) {
    return LocalizedMessage("Compare.KeptNoProof",
                            "kept: it and \"%1\" are both on disks that may answer from a cache (FUSE, "
                            "network or overlay), so nothing can show that they are two files; if they are, "
                            "delete it yourself, or compare it with a copy on a local disk",
                            {otherPath}, language);
}

std::string NotSetAside(const std::string &otherPath, int e, std::string_view language) {
    return LocalizedMessage("Compare.KeptNotSetAside",
                            "kept: it could not be set aside to show that \"%1\" is another file (%2); if "
                            "they are two files, delete it yourself",
                            {otherPath, ErrnoText(e)}, language);
}

std::string OtherNotSetAside(const std::string &otherPath, int e, std::string_view language) {
    return LocalizedMessage("Compare.KeptOtherNotSetAside",
                            "kept: \"%1\" could not be set aside to show that it is another file (%2); if "
                            "they are two files, delete it yourself",
                            {otherPath, ErrnoText(e)}, language);
}

// A file set aside as `asidePath` that could not take its name back: the
// member itself, set aside to check `otherPath`, or (`keeper`) the member
// that stays, `otherPath`.
std::string LeftAside(bool keeper, const std::string &asidePath, const std::string &otherPath, int e,
                      std::string_view language) {
    if (keeper)
        return LocalizedMessage("Compare.KeeperAside",
                                "kept: \"%1\" was set aside as \"%2\" to check that it is another file and "
                                "could not take its name back (%3); rename it yourself",
                                {otherPath, asidePath, ErrnoText(e)}, language);
    return LocalizedMessage("Compare.KeptAside",
                            "kept as \"%1\": it was set aside to check \"%2\" and could not take its name "
                            "back (%3); rename it yourself",
                            {asidePath, otherPath, ErrnoText(e)}, language);
}

// How setting a file aside ended.
enum class AsideEnd {
    Done,
    OneFile,
    NoProof,
    NotSetAside,
    OtherNotSetAside,
    LeftAside,
    KeeperLeftAside,
    Failed
};
struct AsideResult {
    AsideEnd end = AsideEnd::Failed;
    int code = 0;      // Failed: what the file layer said
    int err = 0;       // NotSetAside, LeftAside: the errno
    std::string other; // the member that went with it, or that no act could watch
    std::string aside; // LeftAside, KeeperLeftAside: where the file is now
};

// Whether the file at `path`, on a disk that does not cache, still opens as
// the file of `s` and gives its first bytes. A file that may not be opened
// stands as its look showed it.
bool StillReads(const std::string &path, const FileState &s) {
    const fsys::Fd fd(fsys::OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return errno == EACCES || errno == EPERM;
    struct stat st {};
    bool same = fsys::Fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == s.id.dev &&
                st.st_ino == s.id.ino && static_cast<std::uint64_t>(st.st_size) == s.length;
    if (same) {
        char buf[4096];
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(s.length, sizeof buf));
        same = fsys::PRead(fd.get(), buf, want, 0) == static_cast<ssize_t>(want);
    }
    return same;
}

// Whether a watched member stands as it was (`before`: its state right
// before the set-aside, for a member without cells).
bool Stands(const Watched &w, const StateNow &before) {
    const StateNow now = LookAtState(w.path);
    if (now.look != StateLook::PlainFile) return false;
    if (w.stateCell.empty()) {
        if (!(now.state == before.state)) return false;
    } else {
        const std::optional<FileState> recorded = ParseState(w.stateCell);
        const std::optional<ItemIdentity> listed = ParseIdentity(w.identityCell);
        if (!recorded || !listed || !(*listed == now.state.id) ||
            !(*recorded == now.state || PutBackSince(*recorded, now.state)))
            return false;
    }
    return StillReads(w.path, now.state);
}

// A member to watch, as it stands right before the act.
struct Member {
    const Watched *w;
    FileState was;
    bool onView;
};

// The members the act watches, each with the state it has now; members
// that are not there are not watched. Stops at a member that, like the
// file, is on a disk that may answer from a cache: nothing can watch the
// two (NoProof).
bool MembersToWatch(const std::vector<Watched> &watched, bool fileOnView, std::vector<Member> &members,
                    AsideResult &r) {
    for (const Watched &w : watched) {
        FileState was;
        if (w.stateCell.empty()) {
            const StateNow before = LookAtState(w.path);
            if (before.look != StateLook::PlainFile) continue;
            was = before.state;
        } else if (const std::optional<FileState> recorded = ParseState(w.stateCell)) {
            was = *recorded;
        }
        const bool onView = IsOnViewFileSystem(w.path);
        if (onView && fileOnView) {
            r.end = AsideEnd::NoProof;
            r.other = w.path;
            return false;
        }
        members.push_back({&w, was, onView});
    }
    return true;
}

// The file at `path` (state `now`) is on a local disk, the member on a
// view: the member is set aside through its view and the file looked at
// and read on its own disk, which does not cache. Gone or changed with the
// member, it is the member; the member is put back either way. False (with
// `r` filled) when the file is to be kept.
bool FromTheOtherSide(const std::string &path, const FileState &now, const Member &m, AsideResult &r) {
    const std::string &memberPath = m.w->path;
    const FolderItemPtr item = ExpectedFile(memberPath, m.was);
    const std::string folder = memberPath.substr(0, memberPath.rfind('/'));
    const std::string name = memberPath.substr(memberPath.rfind('/') + 1),
                      asideName = sweeper::AsideName(name);
    const auto fileStands = [&] {
        const StateNow n = LookAtState(path);
        return n.look == StateLook::PlainFile && n.state == now && StillReads(path, now);
    };
    const bool recorded = item && sweeper::WriteAsideRecord(folder, asideName, name);
    if (!item || !item->Rename(asideName)) {
        if (recorded) sweeper::RemoveAsideRecord(folder, asideName);
        const int code = item ? item->LastErrorCode() : static_cast<int>(kFileNotFound);
        // A member gone or replaced since is not the file while the file stands.
        if ((code == kFileNotFound || code == kFileChanged) && fileStands()) return true;
        r.end = AsideEnd::OtherNotSetAside;
        r.other = memberPath;
        r.err = item && item->LastErrno() != 0 ? item->LastErrno() : EIO;
        return false;
    }
    sweeper::PendingAside pending(item->AbsolutePath(), name);
    const bool stands = fileStands();
    if (!pending.Claim() || !item->Rename(name)) {
        r.end = AsideEnd::KeeperLeftAside;
        r.other = memberPath;
        r.aside = item->AbsolutePath();
        r.err = item->LastErrno() != 0 ? item->LastErrno() : EEXIST;
        return false;
    }
    sweeper::RemoveAsideRecord(folder, asideName);
    NotePutBack(m.was, memberPath);
    if (stands) return true;
    NotePutBack(now, path); // the file itself, put back with the member
    r.end = AsideEnd::OneFile;
    r.other = memberPath;
    return false;
}

// Sets the file at `path` (still in state `now`) aside as `asideName`,
// looks at the members on local disks again, and then deletes it
// (`remove`) or puts it back under its own name.
AsideResult WatchFromTheFile(const std::string &path, const FileState &now, const std::vector<Member> &local,
                             bool remove, const std::string &asideName) {
    AsideResult r;
    const FolderItemPtr item = ExpectedFile(path, now);
    if (!item) {
        r.code = kFileNotFound;
        return r;
    }
    const std::string name = path.substr(path.rfind('/') + 1), folder = path.substr(0, path.rfind('/'));
    const bool recorded = sweeper::WriteAsideRecord(folder, asideName, name);
    if (!item->Rename(asideName)) {
        if (recorded) sweeper::RemoveAsideRecord(folder, asideName);
        const int code = item->LastErrorCode();
        if (code == kFileNotFound || code == kFileChanged || code == kFileRefused) {
            r.code = code;
            return r;
        }
        r.end = AsideEnd::NotSetAside;
        r.other = local.front().w->path;
        r.err = item->LastErrno() != 0 ? item->LastErrno() : EIO;
        return r;
    }
    // Should the program quit while a member is watched, it puts the file back.
    sweeper::PendingAside pending(item->AbsolutePath(), name);
    // From here on the file is the one under the hidden name, as it shows
    // there now (a disk may number it anew under its new name).
    const StateNow aside = LookAtState(item->AbsolutePath());
    if (aside.look == StateLook::PlainFile && aside.state.length == now.length &&
        aside.state.mtimeSec == now.mtimeSec && aside.state.mtimeNsec == now.mtimeNsec)
        item->ExpectItem(aside.state.Stamp());
    auto putBack = [&](AsideEnd end) {
        if (pending.Claim() && item->Rename(name)) {
            sweeper::RemoveAsideRecord(folder, asideName);
            r.end = end;
            NotePutBack(now, path);
        } else {
            r.end = AsideEnd::LeftAside;
            r.err = item->LastErrno() != 0 ? item->LastErrno() : EEXIST;
            r.aside = item->AbsolutePath();
        }
        return r;
    };
    for (const Member &m : local) {
        StateNow before;
        before.look = StateLook::PlainFile;
        before.state = m.was;
        if (!Stands(*m.w, before)) {
            r.other = m.w->path;
            putBack(AsideEnd::OneFile);
            // The member, the file itself, is back too.
            if (r.end == AsideEnd::OneFile) NotePutBack(m.was, m.w->path);
            return r;
        }
    }
    if (!remove) return putBack(AsideEnd::Done);
    if (!pending.Claim()) return putBack(AsideEnd::Failed);
    if (item->Delete(false)) {
        sweeper::RemoveAsideRecord(folder, asideName);
        r.end = AsideEnd::Done;
        return r;
    }
    const int code = item->LastErrorCode();
    r.other = local.front().w->path;
    putBack(AsideEnd::Failed);
    if (r.end == AsideEnd::Failed) r.code = code;
    return r;
}

// The proof by the act, as one call off the window's thread: a call given
// up after a Cancel still ends the same way on its own. Every member is
// watched through a disk that does not cache: a member on a view by setting
// it aside and looking at the file on its local disk, the members on local
// disks by setting the file aside and looking at them. Where the file and
// a member are both on views, nothing can watch them (NoProof).
AsideResult ProveBySettingAside(const std::string &path, const FileState &now,
                                const std::vector<Watched> &watched, bool remove,
                                const std::string &asideName) {
    AsideResult r;
    std::vector<Member> members, local;
    if (!MembersToWatch(watched, IsOnViewFileSystem(path), members, r)) return r;
    for (const Member &m : members) {
        if (!m.onView) {
            local.push_back(m);
            continue;
        }
        if (!FromTheOtherSide(path, now, m, r)) return r;
    }
    if (!local.empty()) return WatchFromTheFile(path, now, local, remove, asideName);
    if (!remove) {
        r.end = AsideEnd::Done;
        return r;
    }
    const FolderItemPtr item = ExpectedFile(path, now);
    if (item && item->Delete(false)) {
        r.end = AsideEnd::Done;
        return r;
    }
    r.code = item ? item->LastErrorCode() : static_cast<int>(kFileNotFound);
    return r;
}

} // namespace

ActOutcome ByTheAct(const ActionHooks &hooks, const std::string &path, const FileState &fileNow,
                    const std::vector<Watched> &watched, bool remove, std::string_view language) {
    BeforeChange(hooks);
    const std::string asideName = sweeper::AsideName(path.substr(path.rfind('/') + 1));
    const std::string asidePath = path.substr(0, path.rfind('/') + 1) + asideName;
    const AsideResult r = FileCall(
        hooks, path,
        [path, fileNow, watched, remove, asideName] {
            return ProveBySettingAside(path, fileNow, watched, remove, asideName);
        },
        remove
            ? LocalizedMessage("Compare.MayStillDeleteAside",
                               "it may still be deleted when its disk answers, or stay set aside as \"%1\"",
                               {asidePath}, language)
            : LocalizedMessage("Compare.MayStayAside", "it may stay set aside as \"%1\"", {asidePath},
                               language));
    ActOutcome out;
    switch (r.end) {
    case AsideEnd::Done: out.deleted = remove; break;
    case AsideEnd::OneFile:
        out.oneWith = r.other;
        out.why = OneFile(r.other, language);
        break;
    case AsideEnd::NoProof:
        out.noProofWith = r.other;
        out.why = NoProof(r.other, language);
        break;
    case AsideEnd::NotSetAside: out.why = NotSetAside(r.other, r.err, language); break;
    case AsideEnd::OtherNotSetAside:
        out.noProofWith = r.other;
        out.why = OtherNotSetAside(r.other, r.err, language);
        break;
    case AsideEnd::LeftAside:
        out.why = LeftAside(false, r.aside, r.other.empty() ? path : r.other, r.err, language);
        break;
    case AsideEnd::KeeperLeftAside: out.why = LeftAside(true, r.aside, r.other, r.err, language); break;
    case AsideEnd::Failed:
        out.why = ReportText::ForError(r.code != 0 ? r.code : kFileNotFound, language);
        break;
    }
    return out;
}

void AsidesPutBack::In(const ActionHooks &hooks, const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string folder = path.substr(0, slash);
    if (!done_.insert(folder).second) return;
    std::vector<std::string> some = FileCall(hooks, folder, [folder] {
        const fsys::Fd fd(fsys::OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK));
        if (!fd) return std::vector<std::string>();
        sweeper::Plan plan;
        plan.asides = true;
        plan.folder = folder;
        return sweeper::Sweep(fd.get(), plan);
    });
    for (std::string &note : some) notes.push_back(std::move(note));
}

} // namespace vt::compare

#include "compare/setaside.h"

#include "compare/filecalls.h"
#include "platform/fserror.h"
#include "platform/localized.h"
#include "platform/sweeper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Whether two modification times are at most kViewTimeSlackSec apart; any
// times a file system gives, far ones included, without overflow.
bool MtimesClose(const FileState &a, const FileState &b) {
    const bool aFirst = a.mtimeSec < b.mtimeSec || (a.mtimeSec == b.mtimeSec && a.mtimeNsec <= b.mtimeNsec);
    const FileState &early = aFirst ? a : b, &late = aFirst ? b : a;
    // Unsigned, the seconds between them are exact for any two times.
    const std::uint64_t apartSec =
        static_cast<std::uint64_t>(late.mtimeSec) - static_cast<std::uint64_t>(early.mtimeSec);
    if (apartSec > kViewTimeSlackSec) return false;
    const std::int64_t apartNs = static_cast<std::int64_t>(apartSec) * 1'000'000'000 +
                                 static_cast<std::int64_t>(late.mtimeNsec) -
                                 static_cast<std::int64_t>(early.mtimeNsec);
    return apartNs <= static_cast<std::int64_t>(kViewTimeSlackSec) * 1'000'000'000;
}

// Two files on different file systems of one length whose modification
// times are at most 2 seconds apart. The change time is not asked: a view
// may show another one (taken from the modification time, or its own). Real
// copies made with their times kept pass too, and are kept: that errs on the
// safe side.
bool AlikeAcrossFileSystems(const FileState &a, const FileState &b) {
    if (a.id.dev == b.id.dev || a.length != b.length) return false;
    return MtimesClose(a, b);
}

// Whether the files at two paths, now in states `a` and `b`, may be one file
// seen through two mounts: alike across file systems, and one of them on a
// file system that shows files kept elsewhere (FUSE, network, overlay).
bool MayBeOneFile(const ActionHooks &h, const std::string &pathA, const FileState &a,
                  const std::string &pathB, const FileState &b) {
    if (!AlikeAcrossFileSystems(a, b)) return false;
    return FileCall(h, [pathA, pathB] { return IsOnViewFileSystem(pathA) || IsOnViewFileSystem(pathB); });
}

std::string SeenTwice(const std::string &otherPath, std::string_view language) {
    return LocalizedMessage("Compare.KeptSeenTwice",
                            "kept: it and \"%1\" may be one file seen through two mounts (they are on "
                            "different file systems, of one length, and modified within 2 seconds of "
                            "each other)",
                            {otherPath}, language);
}

std::string NotSetAside(const std::string &otherPath, int e, std::string_view language) {
    return LocalizedMessage("Compare.KeptNotSetAside",
                            "kept: it could not be set aside to show that \"%1\" is another file (%2)",
                            {otherPath, ErrnoText(e)}, language);
}

std::string LeftAside(const std::string &asidePath, const std::string &otherPath, int e,
                      std::string_view language) {
    return LocalizedMessage("Compare.KeptAside",
                            "kept as \"%1\": it was set aside to check \"%2\" and could not take its name "
                            "back (%3); rename it yourself",
                            {asidePath, otherPath, ErrnoText(e)}, language);
}

// How setting a file aside ended.
enum class AsideEnd { Done, OneFile, NotSetAside, LeftAside, Failed };
struct AsideResult {
    AsideEnd end = AsideEnd::Failed;
    int code = 0;      // Failed: what the file layer said
    int err = 0;       // NotSetAside, LeftAside: the errno
    std::string other; // OneFile, LeftAside: the member that went with it
    std::string aside; // LeftAside: where the file is now
};

// Whether the file at `path` still opens as the file of `s`: a name a FUSE
// disk still shows from its cache fails to open once it is gone. A file
// that may not be opened says nothing either way.
bool StillOpens(const std::string &path, const FileState &s) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM;
    struct stat st {};
    const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == s.id.dev &&
                      st.st_ino == s.id.ino && static_cast<std::uint64_t>(st.st_size) == s.length;
    ::close(fd);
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
    return StillOpens(w.path, now.state);
}

// Sets the file at `path` (still in state `now`) aside, looks at the
// watched members again, and then deletes it (`remove`) or puts it back
// under its own name. Runs as one call off the window's thread: a call
// given up after a Cancel still ends the same way on its own.
AsideResult ProveBySettingAside(const std::string &path, const FileState &now,
                                const std::vector<Watched> &watched, bool remove) {
    AsideResult r;
    const FolderItemPtr item = ExpectedFile(path, now);
    if (!item) {
        r.code = kFileNotFound;
        return r;
    }
    std::vector<StateNow> before;
    before.reserve(watched.size());
    for (const Watched &w : watched) before.push_back(w.stateCell.empty() ? LookAtState(w.path) : StateNow{});
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!item->Rename(sweeper::AsideName(name))) {
        const int code = item->LastErrorCode();
        if (code == kFileNotFound || code == kFileChanged || code == kFileRefused) {
            r.code = code;
            return r;
        }
        r.end = AsideEnd::NotSetAside;
        r.err = item->LastErrno() != 0 ? item->LastErrno() : EIO;
        return r;
    }
    // From here on the file is the one under the hidden name, as it shows
    // there now (a disk may number it anew under its new name).
    const StateNow aside = LookAtState(item->AbsolutePath());
    if (aside.look == StateLook::PlainFile && aside.state.length == now.length &&
        aside.state.mtimeSec == now.mtimeSec && aside.state.mtimeNsec == now.mtimeNsec)
        item->ExpectItem(aside.state.Stamp());
    auto putBack = [&](AsideEnd end) {
        if (item->Rename(name)) {
            r.end = end;
            NotePutBack(now, path);
        } else {
            r.end = AsideEnd::LeftAside;
            r.err = item->LastErrno() != 0 ? item->LastErrno() : EEXIST;
            r.aside = item->AbsolutePath();
        }
        return r;
    };
    for (std::size_t i = 0; i < watched.size(); ++i) {
        if (watched[i].stateCell.empty() && before[i].look != StateLook::PlainFile) continue;
        if (!Stands(watched[i], before[i])) {
            r.other = watched[i].path;
            putBack(AsideEnd::OneFile);
            // The member, the file itself, is back too.
            const std::optional<FileState> was = watched[i].stateCell.empty()
                                                     ? std::optional<FileState>(before[i].state)
                                                     : ParseState(watched[i].stateCell);
            if (r.end == AsideEnd::OneFile && was) NotePutBack(*was, watched[i].path);
            return r;
        }
    }
    if (!remove) return putBack(AsideEnd::Done);
    if (item->Delete(false)) {
        r.end = AsideEnd::Done;
        return r;
    }
    const int code = item->LastErrorCode();
    if (!watched.empty()) r.other = watched.front().path;
    putBack(AsideEnd::Failed);
    if (r.end == AsideEnd::Failed) r.code = code;
    return r;
}

// Where the file cannot be set aside, nothing proves that the members
// watched are other files; the old rule is what is left: a member on the
// file's own disk may be the file under another spelling, and one on
// another disk may be the file seen through a mount when the two are alike
// and one is on a FUSE, network or overlay disk (the view rule). Empty when
// none of them may be the file; otherwise why the file is kept.
std::string WithoutTheProof(const ActionHooks &hooks, const std::string &path, const FileState &fileNow,
                            const std::vector<Watched> &watched, int err, std::string_view language) {
    for (const Watched &w : watched) {
        const StateNow other = LookNow(hooks, w.path);
        if (other.look != StateLook::PlainFile) continue;
        if (other.state.id.dev == fileNow.id.dev) return NotSetAside(w.path, err, language);
        if (MayBeOneFile(hooks, path, fileNow, w.path, other.state)) return SeenTwice(w.path, language);
        Yield(hooks);
    }
    return {};
}

} // namespace

// Acts on a file (delete, or for a move set it aside and put it back) once
// the members watched are shown by the act to be other files (see
// ProveBySettingAside). Empty when it may go on (deleted: `deleted` set);
// otherwise why it is kept. `oneWith` gets the member found to be the file.
std::string ByTheAct(const ActionHooks &hooks, const std::string &path, const FileState &fileNow,
                     const std::vector<Watched> &watched, bool remove, bool &deleted, std::string &oneWith,
                     std::string_view language) {
    BeforeChange(hooks);
    const AsideResult r = FileCall(
        hooks,
        [path, fileNow, watched, remove] { return ProveBySettingAside(path, fileNow, watched, remove); },
        remove ? LocalizedMessage("Compare.MayStillDelete", "it may still be deleted when its disk answers",
                                  {}, language)
               : std::string());
    switch (r.end) {
    case AsideEnd::Done: deleted = remove; return {};
    case AsideEnd::OneFile: oneWith = r.other; return OneFile(r.other, language);
    case AsideEnd::LeftAside: return LeftAside(r.aside, r.other.empty() ? path : r.other, r.err, language);
    case AsideEnd::NotSetAside: {
        std::string why = WithoutTheProof(hooks, path, fileNow, watched, r.err, language);
        if (why.empty() && remove) {
            const int code = FileCall(
                hooks,
                [path, fileNow] {
                    const FolderItemPtr item = ExpectedFile(path, fileNow);
                    if (!item) return static_cast<int>(kFileNotFound);
                    return item->Delete(false) ? 0 : item->LastErrorCode();
                },
                LocalizedMessage("Compare.MayStillDelete", "it may still be deleted when its disk answers",
                                 {}, language));
            if (code != 0) return ReportText::ForError(code, language);
            deleted = true;
        }
        return why;
    }
    case AsideEnd::Failed: break;
    }
    return ReportText::ForError(r.code != 0 ? r.code : kFileNotFound, language);
}

void AsidesPutBack::In(const ActionHooks &hooks, const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string folder = path.substr(0, slash);
    if (!done_.insert(folder).second) return;
    std::vector<std::string> some = FileCall(hooks, [folder] {
        std::vector<std::string> found;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return found;
        sweeper::Plan plan;
        plan.asides = true;
        plan.folder = folder;
        found = sweeper::Sweep(fd, plan);
        ::close(fd);
        return found;
    });
    for (std::string &note : some) notes.push_back(std::move(note));
}

} // namespace vt::compare

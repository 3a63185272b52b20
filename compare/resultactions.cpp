#include "compare/resultactions.h"

#include "compare/filestate.h"
#include "platform/binarystream.h"
#include "platform/localized.h"
#include "platform/progress.h"
#include "platform/sweeper.h"
#include "platform/text.h"
#include "platform/thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace vt::compare {

// ---- The group listing ---------------------------------------------------------

GroupListing::GroupListing(const ResultGroups &groups, std::string refText, std::int32_t count, bool once)
    : groups_(&groups), refText_(std::move(refText)), count_(std::max<std::int32_t>(count, 0)), once_(once) {
    const std::optional<ResultRef> ref = ParseRef(refText_);
    if (!ref) return;
    entries_ = Entries(groups, *ref);
    // The first two paths of each file in the whole group, hidden repeats
    // and a source outside the group included: one file listed twice (the
    // same path, a hard link, a path through a link) is not two copies of it.
    const std::vector<std::uint32_t> all = Entries(groups, ResultRef{ref->group, ref->source, true});
    pathsOfFile_.reserve(all.size());
    for (std::uint32_t m : all) {
        const GroupMember &r = groups.members[m];
        if (r.identity().empty()) continue;
        FirstPaths &p = pathsOfFile_[r.identity()];
        if (!p.first)
            p.first = &r.path();
        else if (!p.second)
            p.second = &r.path();
    }
    if (once_) shown_.reserve(static_cast<std::size_t>(count_));
}

bool GroupListing::Next(std::vector<std::string> &cells) {
    static const GroupMember kNoRow;
    while (next_ < count_) {
        const std::size_t k = static_cast<std::size_t>(next_++);
        const GroupMember &r = k < entries_.size() ? groups_->members[entries_[k]] : kNoRow;
        if (once_ && !shown_.insert(r.path()).second) continue;
        std::string sameFile;
        if (const auto p = pathsOfFile_.find(r.identity()); p != pathsOfFile_.end() && p->second.second)
            sameFile = *p->second.first == r.path() ? *p->second.second : *p->second.first;
        cells.assign(kFileRowCellCount, std::string());
        for (int c : {kSize, kName, kSizeText, kPath, kData, kDate})
            cells[static_cast<std::size_t>(c)] = r.cell(c);
        cells[kFileRowIdentity] = r.identity();
        cells[kFileRowSameFile] = std::move(sameFile);
        cells[kFileRowGroup] = refText_;
        cells[kFileRowState] = r.state();
        return true;
    }
    return false;
}

bool ComparedContents(Combination c) {
    switch (c) {
    case Combination::A:
    case Combination::B:
    case Combination::C:
    case Combination::F:
    case Combination::G: return true;
    default: return false;
    }
}

// ---- Delete, move and open -----------------------------------------------------

namespace {

// Bytes of the comparison of two files read in one hand-over to the off-thread
// helper.
constexpr std::size_t kCompareBlock = std::size_t{4} << 20;

void Yield(const ActionHooks &h) {
    if (h.yield)
        h.yield();
    else
        YieldNow();
}
bool Stop(const ActionHooks &h) { return h.stopRequested && h.stopRequested(); }

// A call on the files that did not come back: after a Cancel its disk went
// a second without an answer, and the job gave the call up. The file is not
// done, `mayStill` says what the call may yet do when the disk answers
// (empty for a look), and the action ends there.
struct NoAnswer {
    std::string mayStill;
};

// A Cancel heard before the file's delete or move began: the file is not
// reached, and the action ends there.
struct StoppedBeforeChange {};

std::string NoAnswerText(std::string_view language) {
    return LocalizedMessage("Compare.NoAnswer", "the disk did not answer", {}, language);
}

// Runs `call` off the window's thread (OffThread) and gives back its result. Every
// system call on a listed file goes through here. After a Cancel the call
// is waited for while its disk answers; one that goes a second without an
// answer is given up (NoAnswer, with `mayStill`): it goes on alone on its
// helper, owning all it uses (copies and shared pointers, never the
// caller's locals), and its result is never looked at.
template <class F> auto FileCall(const ActionHooks &hooks, F call, std::string mayStill = {}) {
    auto result = vt::OffThread(std::move(call), hooks.stopRequested, Patience::WhileAnswering);
    if (!result) throw NoAnswer{std::move(mayStill)};
    return std::move(*result);
}

// Before a file is deleted or moved: a Cancel heard by now leaves it alone.
void BeforeChange(const ActionHooks &h) {
    if (h.stopRequested && h.stopRequested()) throw StoppedBeforeChange{};
}

StateNow LookNow(const ActionHooks &h, const std::string &path) {
    return FileCall(h, [path] { return LookAtState(path); });
}

std::string ReasonForErrno(int e, std::string_view language) {
    return ReportText::ForError(FileErrorFromErrno(e), language);
}

// A file of the list as the comparison recorded it, and how it stands now.
struct Checked {
    FileState now;
    std::string why; // empty: still the file compared, unchanged
};

// The states files were left in after this process set them aside and put
// them back (a rename moves a file's change time), by the state they had
// before: such a file is still as it was compared. Shared by the helper
// threads that set files aside.
std::mutex g_putBackMutex;
std::unordered_map<std::string, FileState> g_putBack;

void NotePutBack(const FileState &before, const std::string &path) {
    const StateNow after = LookAtState(path);
    if (after.look != StateLook::PlainFile || !(after.state.id == before.id) ||
        after.state.length != before.length || after.state == before)
        return;
    std::lock_guard lock(g_putBackMutex);
    if (g_putBack.size() > 65536) g_putBack.clear();
    g_putBack[StateText(before)] = after.state;
}

// Whether `now` is `recorded` after this process put the file back.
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

// Whether the file seen as `n` is still the plain file that was compared,
// in the state it was compared in.
Checked Judge(const StateNow &n, const std::string &identityCell, const std::string &stateCell,
              std::string_view language) {
    Checked c;
    switch (n.look) {
    case StateLook::Missing: c.why = ReportText::ForError(kFileNotFound, language); return c;
    case StateLook::NotAPlainFile: c.why = ReportText::NotAPlainFile(language); return c;
    case StateLook::Failed: c.why = ReasonForErrno(n.errnoValue, language); return c;
    case StateLook::PlainFile: break;
    }
    c.now = n.state;
    const std::optional<ItemIdentity> listed = ParseIdentity(identityCell);
    const std::optional<FileState> recorded = ParseState(stateCell);
    if (!listed || !(*listed == n.state.id) || !recorded || !(recorded->id == n.state.id) ||
        (recorded->hasBirth && n.state.hasBirth &&
         (recorded->birthSec != n.state.birthSec || recorded->birthNsec != n.state.birthNsec))) {
        c.why = ReportText::NotTheComparedFile(language);
        return c;
    }
    if (!(*recorded == n.state) && !PutBackSince(*recorded, n.state))
        c.why = ReportText::ChangedSinceComparison(language);
    return c;
}

Checked CheckAsCompared(const ActionHooks &h, const std::string &path, const std::string &identityCell,
                        const std::string &stateCell, std::string_view language) {
    return Judge(LookNow(h, path), identityCell, stateCell, language);
}

// How far apart the modification times of one file seen through two mounts
// may be: a view passes them through floating point, cuts them to whole
// seconds, or keeps the 2-second times of FAT-backed and some network disks.
constexpr std::uint64_t kViewTimeSlackSec = 2;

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

std::string OneFile(const std::string &otherPath, std::string_view language) {
    return LocalizedMessage("Compare.KeptOneFile", "kept: it and \"%1\" are one file reached by two paths",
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

enum class Bytes { Same, Differ, Failed, Stopped };

// Two files being read side by side on the off-thread helper; only one call
// at a time uses it, and the event loop's side reads it between calls.
struct ByteReading {
    BinaryStreamPtr a, b;
    int openError = 0;
    bool notTheFiles = false;
    std::unique_ptr<char[]> bufA, bufB;
    std::size_t block = 0;
    std::uint64_t at = 0, length = 0;
    bool differ = false, failed = false;
};

// Compares the bytes of two files, each of which must still be the file of
// the given state when it is opened. The reading is handed to the off-thread
// helper a few megabytes at a time, with the progress and Cancel between.
Bytes CompareBytes(const std::string &pathA, const FileState &a, const std::string &pathB, const FileState &b,
                   const ActionHooks &hooks, std::string &error, std::string_view language) {
    if (a.length != b.length) return Bytes::Differ;
    auto r = std::make_shared<ByteReading>();
    r->length = a.length;
    r->block = static_cast<std::size_t>(
        std::min<std::uint64_t>(kCompareBlock, std::max<std::uint64_t>(a.length, 1)));
    // The files are closed on the helper too: closing one on a network disk
    // may wait for it. (A call given up keeps them until it comes back.)
    auto finish = [&hooks, &r](Bytes result) {
        FileCall(hooks, [r] {
            r->a.reset();
            r->b.reset();
            return true;
        });
        return result;
    };
    FileCall(hooks, [r, pathA, pathB, idA = a.id, idB = b.id] {
        OpenError errA, errB;
        r->a = BinaryStream::OpenRead(pathA, &errA);
        if (!r->a) {
            r->openError = errA.code;
            return true;
        }
        r->b = BinaryStream::OpenRead(pathB, &errB);
        if (!r->b) {
            r->openError = errB.code;
            return true;
        }
        const std::optional<ItemIdentity> ia = r->a->Identity(), ib = r->b->Identity();
        r->notTheFiles = !ia || !ib || !(*ia == idA) || !(*ib == idB);
        if (r->notTheFiles) return true;
        r->bufA.reset(new char[r->block]);
        r->bufB.reset(new char[r->block]);
        return true;
    });
    if (r->openError) {
        error = ReportText::ForError(r->openError, language);
        return finish(Bytes::Failed);
    }
    if (r->notTheFiles) {
        error = ReportText::NotTheComparedFile(language);
        return finish(Bytes::Failed);
    }
    while (r->at < r->length && !r->differ && !r->failed) {
        if (Stop(hooks)) return finish(Bytes::Stopped);
        FileCall(hooks, [r] {
            const std::uint64_t until = std::min<std::uint64_t>(r->length, r->at + kCompareBlock);
            const std::atomic<bool> *stopped = CallStopFlag();
            while (r->at < until && !r->differ && !r->failed && !(stopped && stopped->load())) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(r->block, until - r->at));
                const std::int64_t ra = r->a->Read(r->bufA.get(), n);
                const std::int64_t rb = r->b->Read(r->bufB.get(), n);
                if (ra < 0 || rb < 0)
                    r->failed = true;
                else if (ra != static_cast<std::int64_t>(n) || rb != static_cast<std::int64_t>(n) ||
                         std::memcmp(r->bufA.get(), r->bufB.get(), n) != 0)
                    r->differ = true; // cut short or other bytes
                else
                    r->at += n;
            }
            return true;
        });
        Yield(hooks);
    }
    if (r->failed) {
        error = ReportText::ForError(
            r->a->LastErrorCode() >= 100 ? r->a->LastErrorCode() : r->b->LastErrorCode(), language);
        return finish(Bytes::Failed);
    }
    return finish(r->differ ? Bytes::Differ : Bytes::Same);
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

// ---- The proof by the act --------------------------------------------------------
//
// A disk's inode numbers, devices and times do not show that two paths are
// two files: a FUSE disk may number each spelling of a name anew, a view
// shows another disk's file under its own device. So before a file goes as a
// duplicate, it is set aside under a hidden name in its own folder
// (platform/sweeper.h: AsideName, never removed by a sweep, put back after a
// kill) and the members it is to leave behind are looked at again: one that
// went, or changed, with it is the file itself reached by another path. The
// file is then put back under its own name and kept. Only when every member
// watched still stands does the file go. A member is looked at by its path
// and opened: a FUSE disk may still show a name it no longer has from its
// cache, never open it.

// A member to look at again once the file is set aside: the keeper, still
// as it was compared (its cells), or another member that may be the file,
// as it was right before (no cells).
struct Watched {
    std::string path, identityCell, stateCell;
};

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

std::string Message(bool deleting, const ActionReport &r, std::string_view language) {
    // One set of counts: a stop says so first, and how many of the files
    // not done it left unreached.
    std::string text;
    if (r.cancelled) text = LocalizedMessage("Compare.Stopped", "Stopped.", {}, language) + "\n";
    const std::string done = std::to_string(r.done), selected = std::to_string(r.selected),
                      notDone = std::to_string(r.notDone + r.notReached),
                      unreached = std::to_string(r.notReached);
    if (r.notReached > 0)
        text +=
            deleting
                ? LocalizedMessage("Compare.DeleteSummaryUnreached",
                                   "%1 of %2 selected files deleted, %3 not deleted (%4 of them not reached "
                                   "before the stop).",
                                   {done, selected, notDone, unreached}, language)
                : LocalizedMessage("Compare.MoveSummaryUnreached",
                                   "%1 of %2 selected files moved, %3 not moved (%4 of them not reached "
                                   "before the stop).",
                                   {done, selected, notDone, unreached}, language);
    else
        text += deleting
                    ? LocalizedMessage("Compare.DeleteSummary",
                                       "%1 of %2 selected files deleted, %3 not deleted.",
                                       {done, selected, notDone}, language)
                    : LocalizedMessage("Compare.MoveSummary", "%1 of %2 selected files moved, %3 not moved.",
                                       {done, selected, notDone}, language);
    if (!r.failed.empty())
        text += "\n" + ReportText::FailureReport(ReportText::FailureHeader(r.failed.size(), language),
                                                 r.failed, language);
    return text;
}

// The selected rows, counted, with the progress over them. A call on the
// files that does not come back ends the action at its row.
template <class Act> void WalkSelected(const RowAccess &rows, const ActionHooks &hooks, ActionReport &report,
                                       std::string_view language, Act act) {
    const int n = rows.count;
    for (int i = 0; i < n; ++i)
        if (rows.selected(i)) ++report.selected;
    int passed = 0;
    for (int i = 0; i < n; ++i) {
        if (!rows.selected(i)) continue;
        if (report.cancelled || Stop(hooks)) {
            report.cancelled = true;
            ++report.notReached;
            continue;
        }
        if (hooks.progress) hooks.progress(ProgressPercent(passed, report.selected));
        ++passed;
        try {
            act(i);
        } catch (const StoppedBeforeChange &) {
            report.cancelled = true;
            ++report.notReached;
        } catch (const NoAnswer &e) {
            ++report.notDone;
            report.failed.push_back(
                {rows.cell(i, kPath), e.mayStill.empty() ? NoAnswerText(language)
                                                         : LocalizedMessage("Compare.NoAnswerMayStill",
                                                                            "the disk did not answer; %1",
                                                                            {e.mayStill}, language)});
            report.cancelled = true;
        }
        Yield(hooks);
    }
    if (hooks.progress) hooks.progress(100);
}

// The members of a group that may stay for a file to go: one delete run
// keeps what it learnt (members found changed, files it deleted, the last
// few members that stayed), so that deleting most files of a big group
// compares each with a member that stays at the first try.
class Keepers {
public:
    Keepers(const ResultGroups *groups, std::string_view language) : groups_(groups), language_(language) {}

    void Deleted(const std::string &identity) { deleted_.insert(identity); }
    // The file and the member `other` (at `otherPath`) were found to be one
    // file reached by two paths.
    void OneFile(const std::string &identity, const std::string &other) {
        oneWith_.emplace(identity, other);
        oneWith_.emplace(other, identity);
    }

    // Finds a member of the file's group, other than the file itself (a
    // member found to be the file reached by another path included), that
    // is still as it was compared and holds the file's bytes now: `keeper`
    // gets it. Empty when one is found; otherwise why the file is kept.
    // `stopped` is set when a stop came during a comparison of bytes.
    std::string Find(const std::string &refText, const std::string &path, const std::string &identity,
                     const FileState &fileNow, const ActionHooks &hooks, bool &stopped,
                     const std::string &stateCell, Watched &keeper) {
        const std::optional<ResultRef> ref = ParseRef(refText);
        if (!ref || !groups_) return ReportText::LastCopyKept(language_);
        Group &g = group(*ref);
        const std::size_t n = g.entries.size();
        std::string problem, seenTwice;
        std::string fileChanged;
        Watched found;
        // Tries the member at `at`: true when it stays for the file.
        auto tryMember = [&](std::size_t at) {
            const std::uint32_t m = g.entries[at];
            const GroupMember &member = groups_->members[m];
            if (member.identity() == identity || bad_.count(m) || deleted_.count(member.identity()))
                return false;
            // Its cells are copied: the calls below give the event loop its turns.
            const std::string otherPath = member.path(), otherIdentity = member.identity(),
                              otherState = member.state();
            // The file itself reached by another path is no copy of it.
            if (IsOneWith(identity, otherIdentity)) {
                if (seenTwice.empty()) seenTwice = vt::compare::OneFile(otherPath, language_);
                return false;
            }
            const Checked keeper = CheckAsCompared(hooks, otherPath, otherIdentity, otherState, language_);
            if (!keeper.why.empty()) {
                bad_.insert(m);
                if (problem.empty()) problem = OtherChanged(otherPath);
                return false;
            }
            std::string error;
            const Bytes bytes = CompareBytes(path, fileNow, otherPath, keeper.now, hooks, error, language_);
            if (bytes == Bytes::Stopped) {
                stopped = true;
                return false;
            }
            // Both looked at again after their bytes: a write meanwhile counts.
            const Checked fileAfter = CheckAsCompared(hooks, path, identity, stateCell, language_);
            if (!fileAfter.why.empty()) {
                fileChanged = fileAfter.why;
                return false;
            }
            const Checked keeperAfter =
                CheckAsCompared(hooks, otherPath, otherIdentity, otherState, language_);
            if (!keeperAfter.why.empty()) {
                bad_.insert(m);
                if (problem.empty()) problem = OtherChanged(otherPath);
                return false;
            }
            if (bytes == Bytes::Same) {
                found = Watched{otherPath, otherIdentity, otherState};
                return true;
            }
            if (problem.empty())
                problem = bytes == Bytes::Differ
                              ? LocalizedMessage("Compare.KeptDiffers",
                                                 "kept: its bytes are not the same as those of \"%1\"",
                                                 {otherPath}, language_)
                              : LocalizedMessage("Compare.KeptNotCompared",
                                                 "kept: it could not be compared again with \"%1\" (%2)",
                                                 {otherPath, error}, language_);
            return false;
        };
        // The members that stayed for the last files first (a group whose
        // samples agree may hold more than one content), then the rest.
        for (std::size_t k = 0; k < g.recent.size(); ++k) {
            const std::size_t at = g.recent[k];
            if (tryMember(at)) {
                std::rotate(g.recent.begin(), g.recent.begin() + static_cast<std::ptrdiff_t>(k),
                            g.recent.begin() + static_cast<std::ptrdiff_t>(k) + 1);
                keeper = std::move(found);
                return {};
            }
            if (stopped) return {};
            if (!fileChanged.empty()) return fileChanged;
        }
        for (std::size_t at = 0; at < n; ++at) {
            if (std::find(g.recent.begin(), g.recent.end(), at) != g.recent.end()) continue;
            if (tryMember(at)) {
                g.recent.insert(g.recent.begin(), at);
                if (g.recent.size() > kRecentKeepers) g.recent.pop_back();
                keeper = std::move(found);
                return {};
            }
            if (stopped) return {};
            if (!fileChanged.empty()) return fileChanged;
            Yield(hooks);
        }
        if (!seenTwice.empty()) return seenTwice;
        return problem.empty() ? ReportText::LastCopyKept(language_) : problem;
    }

private:
    static constexpr std::size_t kRecentKeepers = 4;
    struct Group {
        std::vector<std::uint32_t> entries; // the whole group, its source included
        std::vector<std::size_t> recent;    // where members that stayed were found, latest first
    };

    std::string OtherChanged(const std::string &otherPath) const {
        return LocalizedMessage("Compare.KeptOtherChanged",
                                "kept: the other copy \"%1\" is no longer as it was compared", {otherPath},
                                language_);
    }

    Group &group(const ResultRef &ref) {
        const std::uint64_t key = (static_cast<std::uint64_t>(ref.group) << 32) | ref.source;
        auto hit = groupsSeen_.find(key);
        if (hit == groupsSeen_.end()) {
            Group g;
            g.entries = Entries(*groups_, ResultRef{ref.group, ref.source, true});
            hit = groupsSeen_.emplace(key, std::move(g)).first;
        }
        return hit->second;
    }

    bool IsOneWith(const std::string &identity, const std::string &other) const {
        const auto [from, to] = oneWith_.equal_range(identity);
        return std::any_of(from, to, [&](const auto &p) { return p.second == other; });
    }

    const ResultGroups *groups_;
    std::string language_;
    std::unordered_map<std::uint64_t, Group> groupsSeen_;
    std::unordered_multimap<std::string, std::string> oneWith_; // identities found to be one file
    std::unordered_set<std::uint32_t> bad_;                     // members no longer as compared
    std::unordered_set<std::string> deleted_;                   // identities this run deleted
};

// The members of each group met by a move, by what the listing recorded of
// them: a file moved away while another member shows the same length and
// times on another file system may be taking that member with it.
class LookAlikes {
public:
    explicit LookAlikes(const ResultGroups *groups) : groups_(groups) {}

    struct Candidate {
        std::string path, identity;
        bool otherDisk = false;
    };

    // The other members of the file's group that may be the file itself
    // reached by another path, by what the listing recorded of them: of its
    // length, modified within a few seconds of it, and under its name seen
    // through another mount, or on its own disk under its path spelled in
    // another letter case.
    std::vector<Candidate> Find(const std::string &refText, const std::string &path,
                                const std::string &identity, const FileState &fileNow,
                                const ActionHooks &hooks) {
        std::vector<Candidate> found;
        const std::optional<ResultRef> ref = ParseRef(refText);
        if (!ref || !groups_) return found;
        const auto &byLook = group(*ref);
        const std::int64_t sec = fileNow.mtimeSec, slack = static_cast<std::int64_t>(kViewTimeSlackSec);
        const std::int64_t from = sec < std::numeric_limits<std::int64_t>::min() + slack
                                      ? std::numeric_limits<std::int64_t>::min()
                                      : sec - slack,
                           to = sec > std::numeric_limits<std::int64_t>::max() - slack
                                    ? std::numeric_limits<std::int64_t>::max()
                                    : sec + slack;
        std::string foldedPath, foldedName;
        std::size_t looked = 0;
        for (auto it = byLook.lower_bound(Key_{fileNow.length, from}),
                  end = byLook.upper_bound(Key_{fileNow.length, to});
             it != end; ++it) {
            const GroupMember &member = groups_->members[it->second.member];
            if (member.identity() == identity) continue; // the same file listed again: it goes as one
            const std::string &otherPath = member.path();
            if (foldedPath.empty()) {
                foldedPath = Lowercase(path);
                foldedName = foldedPath.substr(foldedPath.rfind('/') + 1);
            }
            const std::string other = Lowercase(otherPath);
            const bool otherDisk = it->second.dev != fileNow.id.dev;
            if (otherDisk ? other.substr(other.rfind('/') + 1) == foldedName : other == foldedPath)
                found.push_back({otherPath, member.identity(), otherDisk});
            if (++looked % 256 == 0) Yield(hooks);
        }
        return found;
    }

private:
    // Length and modification second.
    using Key_ = std::pair<std::uint64_t, std::int64_t>;
    static Key_ Key(const FileState &s) { return {s.length, s.mtimeSec}; }

    struct Listed {
        std::uint32_t member;
        dev_t dev;
    };

    const std::multimap<Key_, Listed> &group(const ResultRef &ref) {
        const std::uint64_t key = (static_cast<std::uint64_t>(ref.group) << 32) | ref.source;
        auto hit = seen_.find(key);
        if (hit == seen_.end()) {
            std::multimap<Key_, Listed> byLook;
            for (std::uint32_t m : Entries(*groups_, ResultRef{ref.group, ref.source, true}))
                if (const std::optional<FileState> s = ParseState(groups_->members[m].state()))
                    byLook.emplace(Key(*s), Listed{m, s->id.dev});
            hit = seen_.emplace(key, std::move(byLook)).first;
        }
        return hit->second;
    }

    const ResultGroups *groups_;
    std::unordered_map<std::uint64_t, std::multimap<Key_, Listed>> seen_;
};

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

namespace {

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

// Puts back, once per folder of the action's rows, the files a result page
// action that was killed left set aside there (the row's own file may be
// one); what could not be put back is noted. Before the row's file is
// looked at.
class AsidesPutBack {
public:
    void In(const ActionHooks &hooks, const std::string &path) {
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
    std::vector<std::string> notes;

private:
    std::unordered_set<std::string> done_;
};

void AddNotes(ActionReport &report, const std::vector<std::string> &notes) {
    for (const std::string &note : notes) report.message += "\n" + note;
}

} // namespace

ActionReport DeleteSelected(const RowAccess &rows, const ResultGroups *groups, const ActionHooks &hooks,
                            std::string_view language) {
    ActionReport report;
    const bool content = groups && ComparedContents(groups->combination);
    Keepers keepers(groups, language);
    LookAlikes lookAlikes(groups);
    AsidesPutBack asides;
    WalkSelected(rows, hooks, report, language, [&](int row) {
        // The cells are copied: the calls below give the event loop its turns.
        const std::string path = rows.cell(row, kPath), identity = rows.cell(row, kFileRowIdentity),
                          state = rows.cell(row, kFileRowState), sameFile = rows.cell(row, kFileRowSameFile),
                          groupRef = rows.cell(row, kFileRowGroup);
        asides.In(hooks, path);
        Checked file = CheckAsCompared(hooks, path, identity, state, language);
        std::string why = std::move(file.why);
        bool deleted = false;
        std::string fileState = state;
        // A member found by the act to be this file, tried again for another
        // keeper a few times.
        for (int round = 0; why.empty() && !deleted && round < 4; ++round) {
            std::vector<Watched> watched;
            if (content) {
                // Deleting "the duplicate" would delete the file itself.
                if (!sameFile.empty()) {
                    why = ReportText::SameFileAs(sameFile, language);
                    break;
                }
                bool stopped = false;
                Watched keeper;
                why = keepers.Find(groupRef, path, identity, file.now, hooks, stopped, fileState, keeper);
                if (stopped) {
                    report.cancelled = true;
                    ++report.notReached;
                    return;
                }
                if (!why.empty()) break;
                watched.push_back(std::move(keeper));
            } else {
                // Compared by name or length, the confirmed delete goes on,
                // but never onto another member that is the file itself:
                // that delete would take the member with it.
                for (LookAlikes::Candidate &c : lookAlikes.Find(groupRef, path, identity, file.now, hooks))
                    watched.push_back({std::move(c.path), {}, {}});
            }
            std::string oneWith;
            if (watched.empty()) {
                BeforeChange(hooks);
                const int code = FileCall(
                    hooks,
                    [path, now = file.now] {
                        const FolderItemPtr item = ExpectedFile(path, now);
                        if (!item) return static_cast<int>(kFileNotFound);
                        return item->Delete(false) ? 0 : item->LastErrorCode();
                    },
                    LocalizedMessage("Compare.MayStillDelete",
                                     "it may still be deleted when its disk answers", {}, language));
                if (code != 0) why = ReportText::ForError(code, language);
                deleted = code == 0;
                break;
            }
            why = ByTheAct(hooks, path, file.now, watched, true, deleted, oneWith, language);
            if (oneWith.empty() || !content) break;
            // Another keeper may stay for it; the file, set aside and put
            // back, has a new change time.
            for (const Watched &w : watched)
                if (w.path == oneWith) keepers.OneFile(identity, w.identityCell);
            const StateNow again = LookNow(hooks, path);
            if (again.look != StateLook::PlainFile || !(again.state.id == file.now.id)) break;
            file.now = again.state;
            fileState = StateText(again.state);
            why.clear();
            // (Another round finds no keeper but the ones left: when none
            // is left, the reason is that it is one file with the other.)
        }
        if (deleted) {
            ++report.done;
            keepers.Deleted(identity);
        } else {
            ++report.notDone;
            report.failed.push_back({path, std::move(why)});
        }
    });
    report.message = Message(true, report, language);
    AddNotes(report, asides.notes);
    return report;
}

namespace {

// The files a move's clean-up of leftovers in its destination never
// removes, whatever their names: every file of the list (the selected ones
// among them) and every member of the groups compared.
KeptItems ComparedFiles(const RowAccess &rows, const ResultGroups *groups, const ActionHooks &hooks) {
    std::vector<ItemIdentity> ids;
    std::size_t looked = 0;
    const auto add = [&](std::string_view cell) {
        if (const std::optional<ItemIdentity> id = ParseIdentity(cell)) ids.push_back(*id);
        if (++looked % 4096 == 0) Yield(hooks);
    };
    for (int i = 0; i < rows.count; ++i) add(rows.cell(i, kFileRowIdentity));
    if (groups)
        for (const GroupMember &member : groups->members) add(member.identity());
    return KeptItems(std::move(ids));
}

} // namespace

ActionReport MoveSelected(const RowAccess &rows, const ResultGroups *groups, const FolderItemPtr &folder,
                          const ActionHooks &hooks, std::string_view language) {
    // The chosen folder is there but is another item than the one chosen.
    constexpr int kNotTheChosenFolder = -1;
    ActionReport report;
    LookAlikes lookAlikes(groups);
    const KeptItems keep = ComparedFiles(rows, groups, hooks);
    AsidesPutBack asides;
    WalkSelected(rows, hooks, report, language, [&](int row) {
        const std::string path = rows.cell(row, kPath), identity = rows.cell(row, kFileRowIdentity),
                          state = rows.cell(row, kFileRowState), groupRef = rows.cell(row, kFileRowGroup);
        asides.In(hooks, path);
        Checked file = CheckAsCompared(hooks, path, identity, state, language);
        std::string why = std::move(file.why);
        // Moving away "the duplicate" that is the other member itself would
        // take that member away too: the act shows that it is not.
        if (why.empty()) {
            std::vector<Watched> watched;
            for (LookAlikes::Candidate &c : lookAlikes.Find(groupRef, path, identity, file.now, hooks))
                watched.push_back({std::move(c.path), {}, {}});
            if (!watched.empty()) {
                bool deleted = false;
                std::string oneWith;
                why = ByTheAct(hooks, path, file.now, watched, false, deleted, oneWith, language);
            }
        }
        bool stopped = false;
        if (why.empty()) {
            BeforeChange(hooks);
            const std::string name = path.substr(path.rfind('/') + 1);
            const std::string to = folder ? FolderItem::PathInFolder(folder->AbsolutePath(), name) : name;
            // A Cancel stops a move across disks at its next 1 MiB step, or
            // before it removes the original; the reason then says what
            // became of the file.
            const auto [code, message] = FileCall(
                hooks,
                [path, now = file.now, folder, keep] {
                    // A destination folder replaced since it was chosen (or its
                    // disk unmounted, leaving the bare mount point) takes nothing.
                    if (!folder) return std::pair(static_cast<int>(kFileNotFound), std::string());
                    if (!folder->StillThePinnedItem())
                        return std::pair(static_cast<int>(kNotTheChosenFolder), std::string());
                    const FolderItemPtr item = ExpectedFile(path, now);
                    if (!item) return std::pair(static_cast<int>(kFileNotFound), std::string());
                    if (item->MoveFileTo(*folder, CallStopFlag(), keep)) return std::pair(0, std::string());
                    return std::pair(item->LastErrorCode(), item->LastErrorMessage());
                },
                LocalizedMessage("Compare.MayStillMove",
                                 "when its disk answers, a complete copy may still appear at \"%1\", and the "
                                 "original may still be removed",
                                 {to}, language));
            stopped = code == kFileCancelled;
            if (stopped)
                why = message;
            else if (code == kNotTheChosenFolder)
                why =
                    LocalizedMessage("Compare.DestinationNotTheChosen",
                                     "\"%1\" is not the folder that was chosen: it was replaced, or its disk "
                                     "has numbered it anew since",
                                     {folder->AbsolutePath()}, language);
            else if (code != 0)
                why = ReportText::ForError(code, language);
        }
        if (why.empty()) {
            ++report.done;
        } else {
            report.cancelled = report.cancelled || stopped;
            ++report.notDone;
            report.failed.push_back({path, std::move(why)});
        }
    });
    report.message = Message(false, report, language);
    AddNotes(report, asides.notes);
    return report;
}

std::vector<std::string> SelectedExistingPaths(const RowAccess &rows, const ActionHooks &hooks) {
    std::vector<std::string> paths;
    try {
        for (int i = 0; i < rows.count; ++i) {
            if (Stop(hooks)) break;
            if (rows.selected(i)) {
                std::string found = FileCall(hooks, [path = rows.cell(i, kPath)] {
                    const FolderItemPtr item = FolderItem::FromPath(path);
                    return item && item->Exists() ? item->AbsolutePath() : std::string();
                });
                if (!found.empty()) paths.push_back(std::move(found));
            }
            Yield(hooks);
        }
    } catch (const NoAnswer &) {
        // The rows after a file whose disk does not answer are not looked at.
    }
    return paths;
}

} // namespace vt::compare

#include "compare/resultactions.h"

#include "compare/filecalls.h"
#include "compare/filestate.h"
#include "compare/lookalikes.h"
#include "compare/setaside.h"
#include "platform/binarystream.h"
#include "platform/localized.h"
#include "platform/progress.h"
#include "platform/text.h"
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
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

// A file of the list as the comparison recorded it, and how it stands now.
struct Checked {
    FileState now;
    std::string why; // empty: still the file compared, unchanged
};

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
    auto finish = [&hooks, &r, &pathA](Bytes result) {
        FileCall(hooks, pathA, [r] {
            r->a.reset();
            r->b.reset();
            return true;
        });
        return result;
    };
    FileCall(hooks, pathA, [r, pathA, pathB, idA = a.id, idB = b.id] {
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
        FileCall(hooks, pathA, [r] {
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
        text.append("\n").append(ReportText::FailureReport(
            ReportText::FailureHeader(r.failed.size(), language), r.failed, language));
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
    // The member `other` does not stay for the file: the act found them to
    // be one file reached by two paths, or could not watch the two (`why`).
    // (One file is so either way round; a member the act could not watch
    // with this file may yet be watched as the file, with another keeper.)
    void NotWith(const std::string &identity, const std::string &other, const std::string &why,
                 bool oneFile) {
        oneWith_.emplace(identity, Pair{other, why, oneFile});
        if (oneFile) oneWith_.emplace(other, Pair{identity, {}, true});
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
        Search s{path, identity, stateCell, fileNow, hooks, stopped, {}, {}, {}, {}};
        auto tryMember = [&](std::size_t at) { return TryMember(g, at, s); };
        // The members that stayed for the last files first (a group whose
        // samples agree may hold more than one content), then the rest.
        for (std::size_t k = 0; k < g.recent.size(); ++k) {
            const std::size_t at = g.recent[k];
            if (tryMember(at)) {
                std::rotate(g.recent.begin(), g.recent.begin() + static_cast<std::ptrdiff_t>(k),
                            g.recent.begin() + static_cast<std::ptrdiff_t>(k) + 1);
                keeper = std::move(s.found);
                return {};
            }
            if (stopped) return {};
            if (!s.fileChanged.empty()) return s.fileChanged;
        }
        for (std::size_t at = 0; at < n; ++at) {
            if (std::find(g.recent.begin(), g.recent.end(), at) != g.recent.end()) continue;
            if (tryMember(at)) {
                g.recent.insert(g.recent.begin(), at);
                if (g.recent.size() > kRecentKeepers) g.recent.pop_back();
                keeper = std::move(s.found);
                return {};
            }
            if (stopped) return {};
            if (!s.fileChanged.empty()) return s.fileChanged;
            Yield(hooks);
        }
        if (!s.seenTwice.empty()) return s.seenTwice;
        return s.problem.empty() ? ReportText::LastCopyKept(language_) : s.problem;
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

    // What one Find learns as it tries the members of the file's group.
    struct Search {
        const std::string &path, &identity, &stateCell;
        const FileState &fileNow;
        const ActionHooks &hooks;
        bool &stopped;
        std::string problem, seenTwice, fileChanged;
        Watched found;
    };

    // Tries the member at `at` of `g`: true when it stays for the file.
    bool TryMember(Group &g, std::size_t at, Search &s) {
        const std::uint32_t m = g.entries[at];
        const GroupMember &member = groups_->members[m];
        if (member.identity() == s.identity || bad_.count(m) || deleted_.count(member.identity()))
            return false;
        // Its cells are copied: the calls below give the event loop its turns.
        const std::string otherPath = member.path(), otherIdentity = member.identity(),
                          otherState = member.state();
        // The file itself reached by another path is no copy of it, nor
        // one that cannot be shown to be another file.
        if (const Pair *p = NotWithWhy(s.identity, otherIdentity)) {
            if (s.seenTwice.empty())
                s.seenTwice = p->oneFile ? vt::compare::OneFile(otherPath, language_) : p->why;
            return false;
        }
        // The keeper is no keeper once it differs from what was compared.
        auto keeperChanged = [&] {
            bad_.insert(m);
            if (s.problem.empty()) s.problem = OtherChanged(otherPath);
            return false;
        };
        const Checked keeper = CheckAsCompared(s.hooks, otherPath, otherIdentity, otherState, language_);
        if (!keeper.why.empty()) return keeperChanged();
        std::string error;
        const Bytes bytes = CompareBytes(s.path, s.fileNow, otherPath, keeper.now, s.hooks, error, language_);
        if (bytes == Bytes::Stopped) {
            s.stopped = true;
            return false;
        }
        // Both looked at again after their bytes: a write meanwhile counts.
        const Checked fileAfter = CheckAsCompared(s.hooks, s.path, s.identity, s.stateCell, language_);
        if (!fileAfter.why.empty()) {
            s.fileChanged = fileAfter.why;
            return false;
        }
        const Checked keeperAfter = CheckAsCompared(s.hooks, otherPath, otherIdentity, otherState, language_);
        if (!keeperAfter.why.empty()) return keeperChanged();
        if (bytes == Bytes::Same) {
            s.found = Watched{otherPath, otherIdentity, otherState};
            return true;
        }
        if (s.problem.empty())
            s.problem = bytes == Bytes::Differ
                            ? LocalizedMessage("Compare.KeptDiffers",
                                               "kept: its bytes are not the same as those of \"%1\"",
                                               {otherPath}, language_)
                            : LocalizedMessage("Compare.KeptNotCompared",
                                               "kept: it could not be compared again with \"%1\" (%2)",
                                               {otherPath, error}, language_);
        return false;
    }

    struct Pair {
        std::string other, why;
        bool oneFile = false;
    };
    const Pair *NotWithWhy(const std::string &identity, const std::string &other) const {
        const auto [from, to] = oneWith_.equal_range(identity);
        for (auto it = from; it != to; ++it)
            if (it->second.other == other) return &it->second;
        return nullptr;
    }

    const ResultGroups *groups_;
    std::string language_;
    std::unordered_map<std::uint64_t, Group> groupsSeen_;
    std::unordered_multimap<std::string, Pair> oneWith_; // members that do not stay for each other
    std::unordered_set<std::uint32_t> bad_;              // members no longer as compared
    std::unordered_set<std::string> deleted_;            // identities this run deleted
};

// Deletes the file at `path`, still in state `now`, with no member to
// watch as it goes: 0 when it went, otherwise the file layer's code.
int DeleteAlone(const ActionHooks &hooks, const std::string &path, const FileState &now,
                std::string_view language) {
    BeforeChange(hooks);
    return FileCall(
        hooks, path,
        [path, now] {
            const FolderItemPtr item = ExpectedFile(path, now);
            if (!item) return static_cast<int>(kFileNotFound);
            return item->Delete(false) ? 0 : item->LastErrorCode();
        },
        LocalizedMessage("Compare.MayStillDelete", "it may still be deleted when its disk answers", {},
                         language));
}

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
        // A member found by the act to be this file, or one the act cannot
        // watch, tried again for another keeper a few times.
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
            if (watched.empty()) {
                const int code = DeleteAlone(hooks, path, file.now, language);
                if (code != 0) why = ReportText::ForError(code, language);
                deleted = code == 0;
                break;
            }
            ActOutcome act = ByTheAct(hooks, path, file.now, watched, true, language);
            why = std::move(act.why);
            deleted = act.deleted;
            const std::string &other = act.oneWith.empty() ? act.noProofWith : act.oneWith;
            if (other.empty() || !content) break;
            // Another keeper may stay for it (one the act can watch); the
            // file, set aside and put back, may have a new change time.
            for (const Watched &w : watched)
                if (w.path == other) keepers.NotWith(identity, w.identityCell, why, !act.oneWith.empty());
            const StateNow again = LookNow(hooks, path);
            if (again.look != StateLook::PlainFile || !(again.state.id == file.now.id)) break;
            file.now = again.state;
            fileState = StateText(again.state);
            why.clear();
            // (Another round finds no keeper but the ones left: when none
            // is left, the reason is the one the act gave.)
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
            if (!watched.empty()) why = ByTheAct(hooks, path, file.now, watched, false, language).why;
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
                hooks, path,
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
                const std::string path = rows.cell(i, kPath);
                std::string found = FileCall(hooks, path, [path] {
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

#include "compare/resultactions.h"

#include "compare/filestate.h"
#include "platform/binarystream.h"
#include "platform/localized.h"
#include "platform/progress.h"
#include "platform/thread.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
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
        const CompareRow &r = groups.members[m];
        if (r.identity.empty()) continue;
        FirstPaths &p = pathsOfFile_[r.identity];
        if (!p.first)
            p.first = &r.path;
        else if (!p.second)
            p.second = &r.path;
    }
    if (once_) shown_.reserve(static_cast<std::size_t>(count_));
}

bool GroupListing::Next(std::vector<std::string> &cells) {
    static const CompareRow kNoRow;
    while (next_ < count_) {
        const std::size_t k = static_cast<std::size_t>(next_++);
        const CompareRow &r = k < entries_.size() ? groups_->members[entries_[k]] : kNoRow;
        if (once_ && !shown_.insert(r.path).second) continue;
        std::string sameFile;
        if (const auto p = pathsOfFile_.find(r.identity); p != pathsOfFile_.end() && p->second.second)
            sameFile = *p->second.first == r.path ? *p->second.second : *p->second.first;
        cells.assign(kFileRowCellCount, std::string());
        cells[kSize] = r.size;
        cells[kName] = r.name;
        cells[kSizeText] = r.sizeText;
        cells[kPath] = r.path;
        cells[kData] = r.data;
        cells[kDate] = r.date;
        cells[kFileRowIdentity] = r.identity;
        cells[kFileRowSameFile] = std::move(sameFile);
        cells[kFileRowGroup] = refText_;
        cells[kFileRowState] = r.state;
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

// Blocks of the comparison of bytes handed to the blocking helper at once;
// files up to kInlineBytes are compared in place.
constexpr std::size_t kCompareBlock = std::size_t{4} << 20;
constexpr std::uint64_t kInlineBytes = 256 * 1024;

void Yield(const ActionHooks &h) {
    if (h.yield)
        h.yield();
    else
        YieldNow();
}
bool Stop(const ActionHooks &h) { return h.stopRequested && h.stopRequested(); }

std::string ReasonForErrno(int e, std::string_view language) {
    return ReportText::ForError(FileErrorFromErrno(e), language);
}

// A file of the list as the comparison recorded it, and how it stands now.
struct Checked {
    FileState now;
    std::string why; // empty: still the file compared, unchanged
};

// Whether the file at `path` is still the plain file that was compared, in
// the state it was compared in.
Checked CheckAsCompared(const std::string &path, const std::string &identityCell,
                        const std::string &stateCell, std::string_view language) {
    Checked c;
    const StateNow n = LookAtState(path);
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
    if (!(*recorded == n.state)) c.why = ReportText::ChangedSinceComparison(language);
    return c;
}

enum class Bytes { Same, Differ, Failed, Stopped };

// Compares the bytes of two files, each of which must still be the file of
// the given state when it is opened.
Bytes CompareBytes(const std::string &pathA, const FileState &a, const std::string &pathB, const FileState &b,
                   const ActionHooks &hooks, std::string &error, std::string_view language) {
    if (a.length != b.length) return Bytes::Differ;
    OpenError errA, errB;
    const BinaryStreamPtr inA = BinaryStream::OpenRead(pathA, &errA);
    if (!inA) {
        error = ReportText::ForError(errA.code, language);
        return Bytes::Failed;
    }
    const BinaryStreamPtr inB = BinaryStream::OpenRead(pathB, &errB);
    if (!inB) {
        error = ReportText::ForError(errB.code, language);
        return Bytes::Failed;
    }
    const std::optional<ItemIdentity> idA = inA->Identity(), idB = inB->Identity();
    if (!idA || !idB || !(*idA == a.id) || !(*idB == b.id)) {
        error = ReportText::NotTheComparedFile(language);
        return Bytes::Failed;
    }
    const std::uint64_t length = a.length;
    const std::size_t block =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCompareBlock, std::max<std::uint64_t>(length, 1)));
    std::unique_ptr<char[]> bufA(new char[block]), bufB(new char[block]);
    std::uint64_t at = 0;
    bool differ = false, failed = false;
    while (at < length && !differ && !failed) {
        if (Stop(hooks)) return Bytes::Stopped;
        // As much as one hand-over takes, block by block.
        const std::uint64_t until = std::min<std::uint64_t>(length, at + kCompareBlock);
        auto step = [&] {
            while (at < until && !differ && !failed) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, until - at));
                const std::int64_t ra = inA->Read(bufA.get(), n);
                const std::int64_t rb = inB->Read(bufB.get(), n);
                if (ra < 0 || rb < 0) {
                    failed = true;
                } else if (ra != static_cast<std::int64_t>(n) || rb != static_cast<std::int64_t>(n) ||
                           std::memcmp(bufA.get(), bufB.get(), n) != 0) {
                    differ = true; // cut short or other bytes
                } else {
                    at += n;
                }
            }
        };
        if (length > kInlineBytes && hooks.blocking)
            hooks.blocking(step);
        else
            step();
        Yield(hooks);
    }
    if (failed) {
        error = ReportText::ForError(
            inA->LastErrorCode() >= 100 ? inA->LastErrorCode() : inB->LastErrorCode(), language);
        return Bytes::Failed;
    }
    return differ ? Bytes::Differ : Bytes::Same;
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

std::string Message(bool deleting, const ActionReport &r, std::string_view language) {
    std::string text;
    if (r.cancelled)
        text = LocalizedMessage("Compare.Cancelled", "Cancelled: %1 of the selected files were not reached.",
                                {std::to_string(r.notReached)}, language) +
               "\n";
    const std::string done = std::to_string(r.done), selected = std::to_string(r.selected),
                      notDone = std::to_string(r.notDone + r.notReached);
    text += deleting ? LocalizedMessage("Compare.DeleteSummary",
                                        "%1 of %2 selected files deleted, %3 not deleted.",
                                        {done, selected, notDone}, language)
                     : LocalizedMessage("Compare.MoveSummary", "%1 of %2 selected files moved, %3 not moved.",
                                        {done, selected, notDone}, language);
    if (!r.failed.empty())
        text += "\n" + ReportText::FailureReport(ReportText::FailureHeader(r.failed.size(), language),
                                                 r.failed, language);
    return text;
}

// The selected rows, counted, with the progress over them.
template <class Act>
void WalkSelected(const RowAccess &rows, const ActionHooks &hooks, ActionReport &report, Act act) {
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
        act(i);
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

    // Finds a member of the file's group, other than the file itself, that is
    // still as it was compared and holds the file's bytes now. Empty when
    // one is found; otherwise why the file is kept. `stopped` is set when a
    // stop came during a comparison of bytes.
    std::string Find(const std::string &refText, const std::string &path, const std::string &identity,
                     const FileState &fileNow, const ActionHooks &hooks, bool &stopped,
                     const std::string &stateCell) {
        const std::optional<ResultRef> ref = ParseRef(refText);
        if (!ref || !groups_) return ReportText::LastCopyKept(language_);
        Group &g = group(*ref);
        const std::size_t n = g.entries.size();
        std::string problem;
        std::string fileChanged;
        // Tries the member at `at`: true when it stays for the file.
        auto tryMember = [&](std::size_t at) {
            const std::uint32_t m = g.entries[at];
            const CompareRow &other = groups_->members[m];
            if (other.identity == identity || bad_.count(m) || deleted_.count(other.identity)) return false;
            const Checked keeper = CheckAsCompared(other.path, other.identity, other.state, language_);
            if (!keeper.why.empty()) {
                bad_.insert(m);
                if (problem.empty()) problem = OtherChanged(other.path);
                return false;
            }
            std::string error;
            const Bytes bytes = CompareBytes(path, fileNow, other.path, keeper.now, hooks, error, language_);
            if (bytes == Bytes::Stopped) {
                stopped = true;
                return false;
            }
            // Both looked at again after their bytes: a write meanwhile counts.
            const Checked fileAfter = CheckAsCompared(path, identity, stateCell, language_);
            if (!fileAfter.why.empty()) {
                fileChanged = fileAfter.why;
                return false;
            }
            const Checked keeperAfter = CheckAsCompared(other.path, other.identity, other.state, language_);
            if (!keeperAfter.why.empty()) {
                bad_.insert(m);
                if (problem.empty()) problem = OtherChanged(other.path);
                return false;
            }
            if (bytes == Bytes::Same) return true;
            if (problem.empty())
                problem = bytes == Bytes::Differ
                              ? LocalizedMessage("Compare.KeptDiffers",
                                                 "kept: its bytes are not the same as those of \"%1\"",
                                                 {other.path}, language_)
                              : LocalizedMessage("Compare.KeptNotCompared",
                                                 "kept: it could not be compared again with \"%1\" (%2)",
                                                 {other.path, error}, language_);
            return false;
        };
        // The members that stayed for the last files first (a group whose
        // samples agree may hold more than one content), then the rest.
        for (std::size_t k = 0; k < g.recent.size(); ++k) {
            const std::size_t at = g.recent[k];
            if (tryMember(at)) {
                std::rotate(g.recent.begin(), g.recent.begin() + static_cast<std::ptrdiff_t>(k),
                            g.recent.begin() + static_cast<std::ptrdiff_t>(k) + 1);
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
                return {};
            }
            if (stopped) return {};
            if (!fileChanged.empty()) return fileChanged;
            Yield(hooks);
        }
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

    const ResultGroups *groups_;
    std::string language_;
    std::unordered_map<std::uint64_t, Group> groupsSeen_;
    std::unordered_set<std::uint32_t> bad_;   // members no longer as compared
    std::unordered_set<std::string> deleted_; // identities this run deleted
};

} // namespace

ActionReport DeleteSelected(const RowAccess &rows, const ResultGroups *groups, const ActionHooks &hooks,
                            std::string_view language) {
    ActionReport report;
    const bool content = groups && ComparedContents(groups->combination);
    Keepers keepers(groups, language);
    WalkSelected(rows, hooks, report, [&](int row) {
        const std::string &path = rows.cell(row, kPath);
        const std::string &identity = rows.cell(row, kFileRowIdentity);
        const std::string &state = rows.cell(row, kFileRowState);
        Checked file = CheckAsCompared(path, identity, state, language);
        std::string why = std::move(file.why);
        if (why.empty() && content) {
            // Deleting "the duplicate" would delete the file itself.
            if (!rows.cell(row, kFileRowSameFile).empty())
                why = ReportText::SameFileAs(rows.cell(row, kFileRowSameFile), language);
            bool stopped = false;
            if (why.empty())
                why = keepers.Find(rows.cell(row, kFileRowGroup), path, identity, file.now, hooks, stopped,
                                   state);
            if (stopped) {
                report.cancelled = true;
                ++report.notReached;
                return;
            }
        }
        if (why.empty()) {
            const FolderItemPtr item = ExpectedFile(path, file.now);
            if (!item || !item->Delete(false))
                why = ReportText::ForError(item ? item->LastErrorCode() : kFileNotFound, language);
        }
        if (why.empty()) {
            ++report.done;
            keepers.Deleted(identity);
        } else {
            ++report.notDone;
            report.failed.push_back({path, std::move(why)});
        }
    });
    report.message = Message(true, report, language);
    return report;
}

ActionReport MoveSelected(const RowAccess &rows, const FolderItem &folder, const ActionHooks &hooks,
                          std::string_view language) {
    ActionReport report;
    WalkSelected(rows, hooks, report, [&](int row) {
        const std::string &path = rows.cell(row, kPath);
        Checked file =
            CheckAsCompared(path, rows.cell(row, kFileRowIdentity), rows.cell(row, kFileRowState), language);
        std::string why = std::move(file.why);
        // A destination folder replaced since it was chosen (or its disk
        // unmounted, leaving the bare mount point) takes nothing.
        if (why.empty() && !folder.StillThePinnedItem()) why = ReportText::ForError(kFileNotFound, language);
        if (why.empty()) {
            const FolderItemPtr item = ExpectedFile(path, file.now);
            if (!item || !item->MoveFileTo(folder))
                why = ReportText::ForError(item ? item->LastErrorCode() : kFileNotFound, language);
        }
        if (why.empty()) {
            ++report.done;
        } else {
            ++report.notDone;
            report.failed.push_back({path, std::move(why)});
        }
    });
    report.message = Message(false, report, language);
    return report;
}

std::vector<std::string> SelectedExistingPaths(const RowAccess &rows, const ActionHooks &hooks) {
    std::vector<std::string> paths;
    for (int i = 0; i < rows.count; ++i) {
        if (Stop(hooks)) break;
        if (rows.selected(i)) {
            const FolderItemPtr item = FolderItem::FromPath(rows.cell(i, kPath));
            if (item && item->Exists()) paths.push_back(item->AbsolutePath());
        }
        Yield(hooks);
    }
    return paths;
}

} // namespace vt::compare

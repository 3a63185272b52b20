#include "compare/engine.h"

#include "compare/wholefilekeys.h"

#include "platform/flatindex.h"
#include "platform/progress.h"
#include "platform/text.h"
#include "platform/thread.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vt::compare {

Combination ChooseCombination(bool name, bool size, bool content, int contentMode) {
    const bool fast = content && contentMode == 0;
    const bool exact = content && contentMode == 1;
    if (name && fast) return Combination::A;
    if (size && fast) return Combination::B;
    if (name && exact) return Combination::C;
    if (name && size) return Combination::D;
    if (name) return Combination::E;
    if (fast) return Combination::F;
    if (exact) return Combination::G;
    if (size) return Combination::H;
    return Combination::None;
}

bool UsesFullDigest(Combination c) { return c == Combination::C || c == Combination::G; }

int RowProgress(int index, int count) { return count <= 1 ? 100 : ProgressPercent(index, count - 1); }

namespace {

constexpr std::uint32_t kNone = NumberIndex::kNone;

// Two keys in one text that cannot be confused with another pair.
std::string Pair(const std::string &a, const std::string &b) { return Str(a.size()) + ":" + a + b; }

// The key of a row under a combination of the row's cells alone; nothing
// when the row cannot match. C and G key the rows by their files' contents
// (TargetIndex).
std::optional<std::string> KeyOf(Combination c, const RowTable &t, int row) {
    auto cell = [&](int n) -> const std::string & { return t.cell(row, n); };
    switch (c) {
    // Files of different lengths are never identical, whatever their samples.
    case Combination::A: return Pair(cell(kName), Pair(cell(kSize), cell(kDigest)));
    case Combination::B:
    case Combination::F: return Pair(cell(kSize), cell(kDigest));
    case Combination::D: return Pair(cell(kName), cell(kSize));
    case Combination::E: return cell(kName);
    case Combination::H: return cell(kSize);
    case Combination::C:
    case Combination::G:
    case Combination::None: break;
    }
    return std::nullopt;
}

// A row's cells as one set, where its list hands them out.
std::optional<CellSet> SetOf(const RowTable &t, int row) {
    if (!t.cells) return std::nullopt;
    return t.cells(row);
}

// A row as a group member keeps it: the set of its cells where its list
// hands one out (`set`), else a copy of what the result page shows and its
// actions check (the digests are the comparison's alone).
GroupMember MemberOf(const RowTable &t, int row, std::optional<CellSet> set) {
    if (set) return GroupMember(std::move(*set));
    std::vector<std::string> cells(kState + 1);
    for (int c : {kSize, kName, kSizeText, kPath, kData, kDate, kIdentity, kState})
        cells[static_cast<std::size_t>(c)] = t.cell(row, c);
    return GroupMember(CellSet(std::move(cells)));
}

// The target rows by key, each key's rows in list order and, once a source
// row has asked for it, the group they make. In C and G a row's key is its
// file's content (and its name in C), found by number; in the other
// combinations a text made of its cells.
class TargetIndex {
public:
    struct Slot {
        std::span<const int> rows;
        std::int64_t group = -1;
    };

    TargetIndex(Combination c, const RowTable &sources, const RowTable &targets)
        : c_(c), full_(UsesFullDigest(c)), sources_(sources), targets_(targets) {
        const auto rows = static_cast<std::size_t>(std::max(targets.count, 0));
        slotOfTarget_.reserve(rows);
        if (c_ == Combination::C) byName_.Reset(rows);
        if (!full_) byText_.reserve(rows);
    }

    // Target row j (in order), whose file's content is `content` in C and G.
    void Add(int j, ContentId content) {
        std::uint32_t slot = kNone;
        if (!full_) {
            if (std::optional<std::string> key = compare::KeyOf(c_, targets_, j))
                slot = byText_.try_emplace(std::move(*key), slotCount_).first->second;
        } else if (!content.none() && c_ == Combination::C) {
            const std::string_view name = targets_.cell(j, kName);
            slot = byName_
                       .Insert(NameHash(content, name), slotCount_,
                               [&](std::uint32_t s) { return SameName(s, content, name); })
                       .first;
            if (slot == slotCount_) named_.push_back({content, name});
        } else if (!content.none()) {
            std::vector<std::uint32_t> &of = content.kind == ContentId::Kind::Digest ? ofDigest_ : ofFile_;
            const std::uint32_t n = content.number;
            if (n >= of.size()) of.resize(n + 1, kNone);
            if (of[n] == kNone) of[n] = slotCount_;
            slot = of[n];
        }
        if (slot == slotCount_) ++slotCount_;
        slotOfTarget_.push_back(slot);
    }

    // Room for the slots of `files` files, each its own content.
    void ExpectFiles(std::size_t files) { ofFile_.reserve(files); }

    // Lays out the rows of each key once every target is added.
    void Finish() {
        std::vector<std::uint32_t> start(slotCount_ + 1, 0);
        for (std::uint32_t s : slotOfTarget_)
            if (s != kNone) ++start[s + 1];
        for (std::size_t s = 1; s < start.size(); ++s) start[s] += start[s - 1];
        rows_.resize(start.back());
        slots_.resize(slotCount_);
        for (std::uint32_t s = 0; s < slotCount_; ++s)
            slots_[s].rows = std::span<const int>(rows_.data() + start[s], start[s + 1] - start[s]);
        for (std::size_t j = 0; j < slotOfTarget_.size(); ++j)
            if (const std::uint32_t s = slotOfTarget_[j]; s != kNone) rows_[start[s]++] = static_cast<int>(j);
        slotOfTarget_ = {};
    }

    // The slot of source row i's key (with its file's content in C and G),
    // or nullptr.
    Slot *Find(int i, ContentId content) {
        std::uint32_t slot = kNone;
        if (!full_) {
            if (const std::optional<std::string> key = compare::KeyOf(c_, sources_, i)) {
                if (const auto hit = byText_.find(*key); hit != byText_.end()) slot = hit->second;
            }
        } else if (!content.none() && c_ == Combination::C) {
            const std::string_view name = sources_.cell(i, kName);
            slot = byName_.Find(NameHash(content, name),
                                [&](std::uint32_t s) { return SameName(s, content, name); });
        } else if (!content.none()) {
            const std::vector<std::uint32_t> &of =
                content.kind == ContentId::Kind::Digest ? ofDigest_ : ofFile_;
            const std::uint32_t n = content.number;
            if (n < of.size()) slot = of[n];
        }
        return slot == kNone ? nullptr : &slots_[slot];
    }

    void Release() {
        byText_ = {};
        byName_ = {};
        named_ = {};
        ofFile_ = {};
        ofDigest_ = {};
        slots_ = {};
        rows_ = {};
    }

private:
    static std::uint64_t NameHash(ContentId content, std::string_view name) {
        return MixHash((static_cast<std::uint64_t>(content.kind) << 32 | content.number) ^ HashText(name));
    }
    bool SameName(std::uint32_t slot, ContentId content, std::string_view name) const {
        return named_[slot].first == content && named_[slot].second == name;
    }

    const Combination c_;
    const bool full_;
    const RowTable &sources_, &targets_;
    std::uint32_t slotCount_ = 0;
    std::vector<std::uint32_t> slotOfTarget_; // until Finish
    std::vector<Slot> slots_;
    std::vector<int> rows_; // the slots' rows, slot after slot
    // G: the slot of each file and each digest; C: of each content and name;
    // the others: of each key text.
    std::vector<std::uint32_t> ofFile_, ofDigest_;
    NumberIndex byName_;
    std::vector<std::pair<ContentId, std::string_view>> named_;
    std::unordered_map<std::string, std::uint32_t> byText_;
};

// The first target row listed at the path of a source row: by the path
// numbers of the whole-file survey where there was one, otherwise through an
// index of the targets' paths.
class TargetsByPath {
public:
    TargetsByPath(const RowTable &sources, const RowTable &targets, const WholeFileKeys *surveyed)
        : sources_(sources), targets_(targets), surveyed_(surveyed) {
        if (surveyed) {
            firstTarget_.assign(surveyed->PathCount(), -1);
            for (int j = 0; j < targets.count; ++j) {
                int &first = firstTarget_[surveyed->PathOf(1, j)];
                if (first < 0) first = j;
                YieldNow();
            }
            return;
        }
        byPath_.Reset(static_cast<std::size_t>(std::max(targets.count, 0)));
        for (int j = 0; j < targets.count; ++j) {
            const std::string &path = targets.cell(j, kPath);
            byPath_.Insert(HashText(path), static_cast<std::uint32_t>(j),
                           [&](std::uint32_t k) { return targets.cell(static_cast<int>(k), kPath) == path; });
            YieldNow();
        }
    }

    // The target row, or -1.
    int Find(int i) const {
        if (surveyed_) return firstTarget_[surveyed_->PathOf(0, i)];
        const std::string &path = sources_.cell(i, kPath);
        const std::uint32_t j = byPath_.Find(HashText(path), [&](std::uint32_t k) {
            return targets_.cell(static_cast<int>(k), kPath) == path;
        });
        return j == kNone ? -1 : static_cast<int>(j);
    }

private:
    const RowTable &sources_, &targets_;
    const WholeFileKeys *surveyed_;
    std::vector<int> firstTarget_; // per path number
    NumberIndex byPath_;
};

// One comparison: the pre-pass over the targets (their whole-file keys in C
// and G) and the targets by key, then every source row looked up in them.
class Comparison {
public:
    Comparison(const RowTable &sources, const RowTable &targets, Combination c, const CompareHooks &hooks,
               ResultGroups &out)
        : sources_(sources), targets_(targets), hooks_(hooks), out_(out), full_(UsesFullDigest(c)),
          wholeFile_(sources, targets, c == Combination::C, hooks), byKey_(c, sources, targets),
          targetMember_(static_cast<std::size_t>(std::max(targets.count, 0)), -1),
          sharedWithSource_(static_cast<std::size_t>(std::max(targets.count, 0)), 0) {}

    void Run() {
        if (IndexTargets()) {
            // Every source and target row becomes a member at most once: room
            // for all of them, so that the members are never moved while the
            // run goes on (pages not filled cost nothing).
            out_.members.reserve(out_.members.size() + static_cast<std::size_t>(sources_.count) +
                                 targetMember_.size());
            CompareSources();
        }
        // The index and the whole-file keys are freed.
        byKey_.Release();
        wholeFile_.Release();
    }

private:
    static constexpr int kSource = 0, kTarget = 1;
    using Slot = TargetIndex::Slot;

    bool Surveyed() const { return full_ && targets_.count > 0; }

    // The pre-pass: the targets by key, in C and G after the whole-file
    // survey, each target's content keyed; false on Cancel.
    bool IndexTargets() {
        const int T = targets_.count;
        if (Surveyed()) {
            if (!wholeFile_.Survey()) return false;
            wholeFile_.StartDigests();
            byKey_.ExpectFiles(wholeFile_.FileCount());
            // The bar is told of each new value, not of every row.
            int shown = -1;
            for (int j = 0; j < T; ++j) {
                if (hooks_.stopRequested()) return false;
                if (const int value = RowProgress(j, T); value != shown) hooks_.progress(shown = value);
                byKey_.Add(j, wholeFile_.Key(kTarget, j));
                YieldNow();
            }
        } else {
            for (int j = 0; j < T; ++j) {
                byKey_.Add(j, ContentId{});
                YieldNow();
            }
        }
        byKey_.Finish();
        // A source row listed exactly as a target row (one folder on both
        // lists) shares that row's member rather than a member of its own.
        targetOfPath_.emplace(sources_, targets_, Surveyed() ? &wholeFile_ : nullptr);
        return true;
    }

    void CompareSources() {
        const int S = sources_.count;
        // The bar is told of each new value, not of every row.
        int shown = -1;
        for (int i = 0; i < S; ++i) {
            if (hooks_.stopRequested()) break;
            const bool include = hooks_.includeSource();
            if (const int value = RowProgress(i, S); value != shown) hooks_.progress(shown = value);
            if (targets_.count > 0) CompareSource(i, include);
            YieldNow();
        }
    }

    // Source row i: its result row where targets share its key.
    void CompareSource(int i, bool include) {
        const ContentId content = full_ ? wholeFile_.Key(kSource, i) : ContentId{};
        // A file that cannot match has no key.
        if (full_ && content.none()) return;
        Slot *const slot = byKey_.Find(i, content);
        if (!slot) return;
        const std::uint32_t group = GroupOf(*slot);
        std::optional<CellSet> set = SetOf(sources_, i);
        std::int64_t member = SharedMember(i, set ? &*set : nullptr);
        if (member < 0) {
            member = static_cast<std::int64_t>(out_.members.size());
            out_.members.push_back(MemberOf(sources_, i, std::move(set)));
        }
        const ResultRef ref{group, static_cast<std::uint32_t>(member), include};
        const int count = static_cast<int>(slot->rows.size()) + (include ? 1 : 0);
        hooks_.found(i, ref, count);
    }

    // The group of a key's target rows, made when a source first asks for
    // it; each target row's member is made when it first joins a group.
    std::uint32_t GroupOf(Slot &slot) {
        if (slot.group < 0) {
            std::vector<std::uint32_t> members;
            members.reserve(slot.rows.size());
            for (int j : slot.rows) {
                std::int64_t &m = targetMember_[static_cast<std::size_t>(j)];
                if (m < 0) {
                    m = static_cast<std::int64_t>(out_.members.size());
                    out_.members.push_back(MemberOf(targets_, j, SetOf(targets_, j)));
                }
                members.push_back(static_cast<std::uint32_t>(m));
                YieldNow();
            }
            slot.group = static_cast<std::int64_t>(out_.groups.size());
            out_.groups.push_back(std::move(members));
        }
        return static_cast<std::uint32_t>(slot.group);
    }

    // The member of the target row listed exactly as source row i, or -1;
    // each target row's member serves one source row at most, so that every
    // result row keeps a reference of its own. `set`: the source row's
    // cells, where its list hands them out. The target's member reads as its
    // row did: rows holding one set (shared between the lists) are equal
    // unread, others are compared, the cells most apt to differ first.
    std::int64_t SharedMember(int i, const CellSet *set) {
        const int target = targetOfPath_->Find(i);
        if (target < 0) return -1;
        const auto j = static_cast<std::size_t>(target);
        if (targetMember_[j] < 0 || sharedWithSource_[j]) return -1;
        const GroupMember &twin = out_.members[static_cast<std::size_t>(targetMember_[j])];
        if (!set || !set->sameAs(twin.cells()))
            for (int cell : {kIdentity, kState, kSize, kName, kSizeText, kDate, kData})
                if ((set ? set->at(static_cast<std::size_t>(cell)) : sources_.cell(i, cell)) !=
                    twin.cell(cell))
                    return -1;
        sharedWithSource_[j] = 1;
        return targetMember_[j];
    }

    const RowTable &sources_, &targets_;
    const CompareHooks &hooks_;
    ResultGroups &out_;
    const bool full_;
    WholeFileKeys wholeFile_;
    TargetIndex byKey_;
    std::optional<TargetsByPath> targetOfPath_;
    std::vector<std::int64_t> targetMember_; // each target row's member, or -1
    std::vector<char> sharedWithSource_;     // whether it serves a source row as well
};

} // namespace

void RunComparison(const RowTable &sources, const RowTable &targets, Combination c, const CompareHooks &hooks,
                   ResultGroups &out) {
    out.combination = c;
    if (c == Combination::None || sources.count <= 0) return;
    Comparison(sources, targets, c, hooks, out).Run();
}

} // namespace vt::compare

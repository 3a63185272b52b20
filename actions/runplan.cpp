#include "actions/runplan.h"

#include "platform/flatindex.h"

#include "platform/folderitem.h"
#include "platform/localized.h"
#include "platform/scope.h"
#include "platform/thread.h"

#include <algorithm>
#include <deque>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace vt::runplan {

namespace {

std::uint64_t NameHash(std::uint64_t folderHash, const std::string &name) {
    return MixHash(folderHash * 31 + std::hash<std::string_view>()(name));
}
std::uint64_t IdHash(std::uint64_t folderHash, const ItemIdentity &id) {
    return MixHash(folderHash ^ MixHash(static_cast<std::uint64_t>(id.ino) * 0x9e3779b97f4a7c15ULL + id.dev));
}

// The longest name a folder takes, in bytes.
constexpr std::size_t kLongestName = 255;

int Depth(const std::string &folder) {
    if (folder == "/") return 0;
    return static_cast<int>(std::count(folder.begin(), folder.end(), '/'));
}

// `n` copies of `value`, made a slice at a time with a yield after each.
template <class T> std::vector<T> MadeYielding(std::size_t n, const T &value = T()) {
    std::vector<T> v;
    FillYielding(v, n, value);
    return v;
}

// A decision that accepts the entry.
Decision Accepted() {
    Decision d;
    d.accepted = true;
    return d;
}

// What the passes of the planner share. The indexes view the entries' own
// strings.
struct PlanState {
    PlanState(const std::vector<Entry> &e, const std::function<void()> &as, const CaseLook &cl)
        : entries(e), afterStep(as), caseLook(cl), n(e.size()) {}

    const std::vector<Entry> &entries;
    const std::function<void()> &afterStep;
    const CaseLook &caseLook;
    // Per folder: whether its disk was seen to fold letter case (asked
    // again, of another name, while it was not).
    std::map<std::string, bool, std::less<>> folds;
    const std::size_t n;
    std::vector<Decision> dec = MadeYielding(n, Accepted());
    std::vector<std::uint64_t> folderHash = MadeYielding<std::uint64_t>(n);
    FlatIndex holderByName{n}; // folder and name -> entry
    FlatIndex holdersById{n};  // folder and item -> entry; -1: more than one entry

    void Step() const {
        if (afterStep) afterStep();
    }
    void Refuse(std::size_t i, std::string reason) {
        dec[i].accepted = false;
        dec[i].waitsFor = -1;
        dec[i].reason = std::move(reason);
    }
};

// Notes where each item sits now; a source listed twice is renamed once.
void IndexSources(PlanState &s) {
    for (std::size_t i = 0; i < s.n; ++i) {
        s.Step();
        const Entry &e = s.entries[i];
        s.folderHash[i] = std::hash<std::string_view>()(e.folder);
        const auto sameName = [&](int k) {
            const Entry &o = s.entries[static_cast<std::size_t>(k)];
            return o.name == e.name && o.folder == e.folder;
        };
        if (!s.holderByName
                 .Insert(NameHash(s.folderHash[i], e.name), static_cast<int>(i), static_cast<int>(i),
                         sameName)
                 .second) {
            s.Refuse(i, LocalizedMessage("Run.ItemListedTwice", "the item is listed twice"));
            continue;
        }
        const auto sameItem = [&](int k) {
            const Entry &o = s.entries[static_cast<std::size_t>(k)];
            return o.id == e.id && o.folder == e.folder;
        };
        if (auto [value, first] = s.holdersById.Insert(IdHash(s.folderHash[i], e.id), static_cast<int>(i),
                                                       static_cast<int>(i), sameItem);
            !first)
            *value = -1;
    }
}

// Refuses a new name that is not valid.
void RefuseBadNames(PlanState &s) {
    for (std::size_t i = 0; i < s.n; ++i) {
        s.Step();
        if (!s.dec[i].accepted) continue;
        if (auto why = ValidateNewName(s.entries[i].newName))
            s.Refuse(i, LocalizedMessage("Run.BadNewName", "the new name \"%1\" cannot be used: %2",
                                         {s.entries[i].newName, *why}));
    }
}

// Two rows to one name: none of them gets it.
void RefuseSharedNames(PlanState &s) {
    FlatIndex firstWanting(s.n); // folder and new name -> entry; -1 once refused
    for (std::size_t i = 0; i < s.n; ++i) {
        s.Step();
        if (!s.dec[i].accepted) continue;
        const Entry &e = s.entries[i];
        const auto sameWish = [&](int k) {
            const Entry &o = s.entries[static_cast<std::size_t>(k)];
            return o.newName == e.newName && o.folder == e.folder;
        };
        auto [value, fresh] = firstWanting.Insert(NameHash(s.folderHash[i], e.newName), static_cast<int>(i),
                                                  static_cast<int>(i), sameWish);
        if (fresh) continue;
        const std::string why =
            LocalizedMessage("Run.SameNewName", "another row asks for the same name \"%1\"", {e.newName});
        if (*value >= 0) s.Refuse(static_cast<std::size_t>(*value), why);
        *value = -1;
        s.Refuse(i, why);
    }
}

// Whether the disk of entry i's folder folds letter case, asked with the
// entry's own name until one name shows it (a name without letters tells
// nothing).
bool FolderFolds(PlanState &s, std::size_t i) {
    if (!s.caseLook.folds) return false;
    const Entry &e = s.entries[i];
    const auto it = s.folds.find(e.folder);
    if (it != s.folds.end() && it->second) return true;
    // Not known yet, or not known from a name without letters.
    const bool folds = s.caseLook.folds(e.folder, e.name);
    if (folds || it == s.folds.end()) s.folds[e.folder] = folds;
    return folds;
}

// New names of one folder that a disk folding letter case takes as one:
// none of them is given, each row naming another's.
void RefuseFoldedNames(PlanState &s) {
    if (!s.caseLook.folds) return;
    std::map<std::pair<std::string_view, std::u32string>, std::vector<std::size_t>> byFolded;
    for (std::size_t i = 0; i < s.n; ++i) {
        s.Step();
        if (!s.dec[i].accepted) continue;
        byFolded[{s.entries[i].folder, FolderItem::FoldedName(s.entries[i].newName)}].push_back(i);
    }
    for (const auto &[key, rows] : byFolded) {
        s.Step();
        if (rows.size() < 2) continue;
        bool folds = false;
        for (std::size_t r : rows)
            if ((folds = FolderFolds(s, r))) break;
        if (!folds) continue;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const Entry &e = s.entries[rows[k]];
            const Entry &o = s.entries[rows[(k + 1) % rows.size()]];
            s.Refuse(rows[k], LocalizedMessage("Run.SameNewNameFolded",
                                               "another row asks for \"%2\" (now \"%3\"), which this disk "
                                               "takes as the same name as \"%1\" whatever the letter case",
                                               {e.newName, o.newName, o.name}));
        }
    }
}

// The entry renaming `occ`, the item that holds entry i's new name in its
// folder now, or -1 when none does.
int HolderOf(PlanState &s, std::size_t i, const ItemIdentity &occ) {
    const Entry &e = s.entries[i];
    const auto holdsName = [&](int k) {
        const Entry &o = s.entries[static_cast<std::size_t>(k)];
        return o.name == e.newName && o.folder == e.folder;
    };
    const auto isItem = [&](int k) {
        const Entry &o = s.entries[static_cast<std::size_t>(k)];
        return o.id == occ && o.folder == e.folder;
    };
    if (const int *h = s.holderByName.Find(NameHash(s.folderHash[i], e.newName), holdsName))
        return s.entries[static_cast<std::size_t>(*h)].id == occ ? *h : -1;
    // A case-insensitive file system finds the holder under another spelling
    // of its name.
    if (const int *k = s.holdersById.Find(IdHash(s.folderHash[i], occ), isItem); k && *k >= 0) return *k;
    return -1;
}

// The entry whose item the folder lists as `listed`, or -1.
int HolderNamed(PlanState &s, std::size_t i, const std::string &listed) {
    const Entry &e = s.entries[i];
    const auto holdsName = [&](int k) {
        const Entry &o = s.entries[static_cast<std::size_t>(k)];
        return o.name == listed && o.folder == e.folder;
    };
    const int *h = s.holderByName.Find(NameHash(s.folderHash[i], listed), holdsName);
    return h ? *h : -1;
}

// A name held by another item: waits for it when that item is renamed away.
void WaitForHolders(PlanState &s, const Occupants &occupants) {
    for (std::size_t i = 0; i < s.n; ++i) {
        s.Step();
        if (!s.dec[i].accepted) continue;
        const Entry &e = s.entries[i];
        const std::optional<ItemIdentity> &occ = occupants[i];
        if (!occ || *occ == e.id) continue;
        int holder = HolderOf(s, i, *occ);
        if (holder < 0 && s.caseLook.spelling && FolderFolds(s, i)) {
            // A disk that numbers each spelling anew: the holder is the item
            // the folder lists under the spelling the new name reaches.
            const std::optional<std::string> listed = s.caseLook.spelling(e.folder, e.newName);
            if (listed && *listed == e.name) continue; // its own name in another case
            if (listed && *listed != e.newName) holder = HolderNamed(s, i, *listed);
        }
        if (holder < 0 || holder == static_cast<int>(i)) {
            s.Refuse(i, LocalizedMessage("Run.NameTaken", "the name \"%1\" is already taken by another item",
                                         {e.newName}));
            continue;
        }
        s.dec[i].waitsFor = holder;
    }
}

// A refused entry keeps its name: whoever waited for it cannot go on.
void PassOnRefusals(PlanState &s) {
    std::vector<std::vector<int>> waiters;
    FillYielding(waiters, s.n);
    for (std::size_t i = 0; i < s.n; ++i)
        if (s.dec[i].accepted && s.dec[i].waitsFor >= 0)
            waiters[static_cast<std::size_t>(s.dec[i].waitsFor)].push_back(static_cast<int>(i));
    std::deque<int> work;
    for (std::size_t i = 0; i < s.n; ++i)
        if (!s.dec[i].accepted) work.push_back(static_cast<int>(i));
    while (!work.empty()) {
        s.Step();
        const auto r = static_cast<std::size_t>(work.front());
        work.pop_front();
        for (int w : waiters[r]) {
            const auto wi = static_cast<std::size_t>(w);
            if (!s.dec[wi].accepted) continue;
            s.Refuse(wi,
                     LocalizedMessage("Run.NameStaysTaken",
                                      "the name \"%1\" stays taken: the item holding it is not renamed (%2)",
                                      {s.entries[wi].newName, s.dec[r].reason}));
            work.push_back(w);
        }
    }
}

} // namespace

std::vector<Decision> Plan(const std::vector<Entry> &entries, const Occupants &occupants,
                           const std::function<void()> &afterStep, const CaseLook &caseLook) {
    PlanState s(entries, afterStep, caseLook);
    IndexSources(s);
    RefuseBadNames(s);
    RefuseSharedNames(s);
    RefuseFoldedNames(s);
    WaitForHolders(s, occupants);
    PassOnRefusals(s);
    return std::move(s.dec);
}

std::vector<Decision> Plan(const std::vector<Entry> &entries, const OccupantFn &occupant,
                           const std::function<void()> &afterStep, const CaseLook &caseLook) {
    Occupants occupants;
    occupants.reserve(entries.size());
    for (const Entry &e : entries) {
        if (afterStep) afterStep();
        occupants.push_back(ValidateNewName(e.newName) ? std::nullopt : occupant(e.folder, e.newName));
    }
    return Plan(entries, occupants, afterStep, caseLook);
}

namespace {

// What the steps of an executed plan share.
struct ExecState {
    ExecState(const std::vector<Entry> &e, const std::vector<Decision> &p, const RenameFn &r,
              const std::string &sa, const std::function<void()> &as, const ExchangeFn &ex,
              const StrandedFn &st, const std::function<bool()> &sr)
        : entries(e), plan(p), rename(r), salt(sa), afterStep(as), exchange(ex), stranded(st),
          stopRequested(sr), n(e.size()), pending(n, false), inTemp(n, false), renamedAlone(n, false) {}

    const std::vector<Entry> &entries;
    const std::vector<Decision> &plan;
    const RenameFn &rename;
    const std::string &salt;
    const std::function<void()> &afterStep;
    const ExchangeFn &exchange;
    const StrandedFn &stranded;
    const std::function<bool()> &stopRequested;
    const std::size_t n;

    std::vector<Result> res;
    std::vector<bool> pending, inTemp;
    // Given its new name by a rename of its own (not by an exchange): such
    // an item can be given its own name back the same way.
    std::vector<bool> renamedAlone;
    // Whom each entry waits for, and the name that one must leave; both
    // change as exchanges pass names on.
    std::vector<int> waitsFor;
    std::vector<std::string> awaited;
    std::vector<std::vector<int>> waiters;          // the entries waiting for each entry
    std::map<std::string, std::vector<int>> groups; // the accepted entries of each folder
    int tempCounter = 0;
    // Marks of the members met while looking for a cycle, one mark value per
    // look, so that no look costs more than the members it meets.
    std::vector<unsigned> seenMark;
    unsigned mark = 0;
    // Set once the run is stopped: every entry not yet renamed stays as it is.
    bool stopped = false;

    void Step() const {
        if (afterStep) afterStep();
    }
};

// The renames of one folder under way.
struct FolderRun {
    FolderRun(const std::vector<int> &m, bool ex) : members(m), exchanges(ex) {}

    const std::vector<int> &members;
    // Entries whose names are free: first those free from the start, the
    // heads of chains; an entry whose name a rename has just freed goes in
    // front, so that a chain, once begun, is finished before the next one
    // begins.
    std::deque<int> ready;
    std::size_t continuing = 0; // entries of begun chains in `ready`
    int parked = 0;             // members under a temporary name
    bool exchanges;             // the file system may exchange names
    // Members before `firstOpen` are finished or parked, and stay so: a
    // member never goes back to waiting. After an exchange the member that
    // took over the old name is known to be on the shorter cycle.
    std::size_t firstOpen = 0;
    int knownOnCycle = -1;
};

// Ends the refused entries and sorts the accepted ones into their folders.
void SortIntoFolders(ExecState &s) {
    for (std::size_t i = 0; i < s.n; ++i) {
        YieldNow();
        s.res[i].currentName = s.entries[i].name;
        if (!s.plan[i].accepted) {
            s.res[i].state = Result::State::Refused;
            s.res[i].reason = s.plan[i].reason;
            continue;
        }
        s.pending[i] = true;
        s.waitsFor[i] = s.plan[i].waitsFor;
        if (s.waitsFor[i] >= 0) s.awaited[i] = s.entries[static_cast<std::size_t>(s.waitsFor[i])].name;
        s.groups[s.entries[i].folder].push_back(static_cast<int>(i));
    }
}

// The folders, deepest first.
std::vector<const std::string *> FolderOrder(const ExecState &s) {
    std::vector<const std::string *> order;
    for (const auto &g : s.groups) order.push_back(&g.first);
    std::sort(order.begin(), order.end(),
              [](const std::string *a, const std::string *b) { return FolderComesFirst(*a, *b); });
    return order;
}

// Notes for each entry who waits for its name.
void FindWaiters(ExecState &s) {
    FillYielding(s.waiters, s.n);
    for (std::size_t i = 0; i < s.n; ++i, YieldNow())
        if (s.pending[i] && s.plan[i].waitsFor >= 0)
            s.waiters[static_cast<std::size_t>(s.plan[i].waitsFor)].push_back(static_cast<int>(i));
}

// Ends every entry not yet renamed as not done.
void StopAll(ExecState &s) {
    s.stopped = true;
    for (std::size_t i = 0; i < s.n; ++i)
        if (s.pending[i]) {
            s.pending[i] = false;
            s.res[i].state = Result::State::NotDone;
        }
}

// Puts back the cycle of a parked entry that cannot be finished: the members
// that took each other's names since it was parked go back to their own
// names, the last one first (each name is free once its taker has left it),
// and then the parked item. Stops at the first that cannot go back; true
// when the parked item has its own name again. `why` says why the cycle
// could not be finished; `steps`: each rename is a step of the run.
bool PutCycleBack(ExecState &s, std::size_t parked, const std::string &why, bool steps = true) {
    // taken[k + 1] took the own name of taken[k].
    std::vector<std::size_t> taken{parked};
    while (taken.size() <= s.n) {
        const std::size_t j = taken.back();
        int taker = -1;
        for (int w : s.waiters[j]) {
            const auto wi = static_cast<std::size_t>(w);
            if (s.renamedAlone[wi] && s.res[wi].state == Result::State::Done &&
                s.res[wi].currentName == s.entries[j].name)
                taker = w;
        }
        if (taker < 0) break;
        taken.push_back(static_cast<std::size_t>(taker));
    }
    for (std::size_t k = taken.size(); k-- > 0;) {
        const std::size_t j = taken[k];
        std::string backWhy;
        if (s.rename(s.entries[j], s.res[j].currentName, s.entries[j].name, backWhy) != 0) {
            if (steps) s.Step();
            return false;
        }
        s.res[j].currentName = s.entries[j].name;
        if (j != parked) {
            s.renamedAlone[j] = false;
            s.res[j].state = Result::State::Failed;
            s.res[j].reason = LocalizedMessage(
                "Run.CyclePutBack",
                "it keeps its own name: the names it swaps with other rows could not all be given (%1)",
                {why});
        }
        if (steps) s.Step();
    }
    return true;
}

// A run broken off while an item is parked under a temporary name: takes it
// on to its new name (its predecessor has left it), or else puts its cycle
// back; the window gets no turn meanwhile.
void Unpark(ExecState &s) {
    for (std::size_t i = 0; i < s.n; ++i) {
        if (!s.inTemp[i]) continue;
        const std::string temp = s.res[i].currentName;
        std::string why;
        bool placed = false;
        try {
            placed = s.rename(s.entries[i], temp, s.entries[i].newName, why) == 0 ||
                     PutCycleBack(s, i, why, false);
        } catch (...) {}
        s.inTemp[i] = false;
        if (!placed && s.stranded) s.stranded(s.entries[i], temp);
    }
}

// Ends an entry as failed; an item parked under a temporary name is put back
// under its own name, with the rest of its cycle, where the names are still
// free.
void Fail(ExecState &s, FolderRun &f, std::size_t i, std::string why) {
    s.pending[i] = false;
    s.res[i].state = Result::State::Failed;
    if (s.inTemp[i]) {
        const std::string temp = s.res[i].currentName;
        if (!PutCycleBack(s, i, why))
            why += LocalizedMessage("File.LeftUnderName", "; it was left under the name \"%1\"", {temp});
        s.inTemp[i] = false;
        --f.parked;
    } else if (s.res[i].currentName != s.entries[i].name) {
        // An exchange in its cycle has passed it another row's name.
        why += LocalizedMessage("Run.NowCalled", "; it is now called \"%1\"", {s.res[i].currentName});
    }
    s.res[i].reason = std::move(why);
}

// The name the entry held for its waiters is free now, or will never be:
// passes that on to the entries waiting for it.
void Settle(ExecState &s, FolderRun &f, std::size_t first) {
    std::vector<std::size_t> work{first};
    while (!work.empty()) {
        const std::size_t i = work.back();
        work.pop_back();
        for (int w : s.waiters[i]) {
            const auto wi = static_cast<std::size_t>(w);
            if (!s.pending[wi] || s.waitsFor[wi] != static_cast<int>(i)) continue;
            if (s.res[i].currentName != s.awaited[wi]) {
                f.ready.push_front(w);
                ++f.continuing;
                continue;
            }
            Fail(s, f, wi,
                 LocalizedMessage("Run.NameStaysTakenFailed",
                                  "the name \"%1\" stays taken: the item holding it could not be renamed",
                                  {s.entries[wi].newName}));
            work.push_back(wi);
        }
    }
}

// Nothing is half-done here: the run may stop.
bool MayStop(const ExecState &s, const FolderRun &f) {
    return s.stopRequested && f.continuing == 0 && f.parked == 0 && f.knownOnCycle < 0 && s.stopRequested();
}

// Renames the entries whose names are free, until none is left or the run
// may stop.
void RenameReady(ExecState &s, FolderRun &f) {
    while (!f.ready.empty()) {
        if (MayStop(s, f)) break;
        const auto i = static_cast<std::size_t>(f.ready.front());
        f.ready.pop_front();
        if (s.plan[i].waitsFor >= 0) --f.continuing;
        if (!s.pending[i]) continue;
        std::string why;
        if (s.rename(s.entries[i], s.res[i].currentName, s.entries[i].newName, why) == 0) {
            s.pending[i] = false;
            if (s.inTemp[i]) --f.parked;
            s.inTemp[i] = false;
            s.res[i].state = Result::State::Done;
            s.res[i].currentName = s.entries[i].newName;
            s.renamedAlone[i] = true;
            s.Step();
        } else {
            s.Step();
            Fail(s, f, i, why);
        }
        Settle(s, f, i);
    }
}

// Moves `firstOpen` to the first member still waiting; when none is left,
// fails the members still pending and returns false.
bool FindOpenMember(ExecState &s, FolderRun &f) {
    while (f.firstOpen < f.members.size() && (!s.pending[static_cast<std::size_t>(f.members[f.firstOpen])] ||
                                              s.inTemp[static_cast<std::size_t>(f.members[f.firstOpen])]))
        ++f.firstOpen;
    if (f.firstOpen < f.members.size()) return true;
    for (int m : f.members)
        if (s.pending[static_cast<std::size_t>(m)])
            Fail(s, f, static_cast<std::size_t>(m),
                 LocalizedMessage("Run.NoOrder", "the renames could not be ordered"));
    return false;
}

// The member to break a cycle at: one on a cycle where the first open
// member's chain of waits leads into one (`onCycle`), else that member.
std::size_t CycleMember(ExecState &s, FolderRun &f, bool &onCycle) {
    const int start = f.members[f.firstOpen];
    int c = -1;
    if (f.knownOnCycle >= 0 && s.pending[static_cast<std::size_t>(f.knownOnCycle)] &&
        !s.inTemp[static_cast<std::size_t>(f.knownOnCycle)]) {
        c = f.knownOnCycle;
        onCycle = true;
    } else {
        ++s.mark;
        c = start;
        while (c >= 0 && s.seenMark[static_cast<std::size_t>(c)] != s.mark) {
            s.seenMark[static_cast<std::size_t>(c)] = s.mark;
            c = s.waitsFor[static_cast<std::size_t>(c)];
        }
        onCycle = c >= 0 && !s.inTemp[static_cast<std::size_t>(c)] && s.pending[static_cast<std::size_t>(c)];
        if (!onCycle) c = start;
    }
    f.knownOnCycle = -1;
    return static_cast<std::size_t>(c);
}

// One exchange gives the member its new name and hands its old one to the
// member it waited for; the cycle is one shorter. False when no exchange
// was made (the file system cannot: exchanges end for the folder).
bool ExchangeOnCycle(ExecState &s, FolderRun &f, std::size_t ci, bool onCycle) {
    const int h = s.waitsFor[ci];
    if (!f.exchanges || !onCycle || h < 0 || !s.pending[static_cast<std::size_t>(h)] ||
        s.inTemp[static_cast<std::size_t>(h)] ||
        s.res[static_cast<std::size_t>(h)].currentName != s.entries[ci].newName)
        return false;
    const auto hi = static_cast<std::size_t>(h);
    std::string why;
    if (s.exchange(s.entries[ci], s.res[ci].currentName, s.entries[hi], s.res[hi].currentName, why) != 0) {
        s.Step();
        f.exchanges = false; // the file system cannot: temporary names
        return false;
    }
    const std::string former = s.res[ci].currentName;
    s.res[ci].currentName = s.entries[ci].newName;
    s.res[ci].state = Result::State::Done;
    s.pending[ci] = false;
    s.res[hi].currentName = former;
    for (int w : s.waiters[ci]) {
        const auto wi = static_cast<std::size_t>(w);
        if (!s.pending[wi] || w == h) continue;
        s.waitsFor[wi] = h;
        s.awaited[wi] = former;
        s.waiters[hi].push_back(w);
    }
    if (former == s.entries[hi].newName) {
        s.res[hi].state = Result::State::Done;
        s.pending[hi] = false;
    } else {
        // The cycle closes over h now, one member shorter.
        f.knownOnCycle = h;
    }
    s.Step();
    return true;
}

// Parks the member under a temporary name, freeing its own for its waiters.
void Park(ExecState &s, FolderRun &f, std::size_t ci) {
    for (int attempt = 0;; ++attempt) {
        const std::string temp = TemporaryName(s.salt, s.tempCounter++, s.entries[ci].name);
        std::string why;
        const int rc = s.rename(s.entries[ci], s.res[ci].currentName, temp, why);
        if (rc == 0) {
            // Recorded before the step, which may end the run.
            s.res[ci].currentName = temp;
            s.inTemp[ci] = true;
            ++f.parked;
            s.Step();
            break;
        }
        s.Step();
        if (rc != kFileExists || attempt >= 100) {
            Fail(s, f, ci, why);
            break;
        }
    }
    Settle(s, f, ci);
}

// Renames the accepted members of one folder, each once its new name is
// free; what is left waits in cycles, broken by an exchange or a parking.
void RenameFolder(ExecState &s, const std::vector<int> &members) {
    FolderRun f(members, static_cast<bool>(s.exchange));
    for (int m : members)
        if (s.plan[static_cast<std::size_t>(m)].waitsFor < 0) f.ready.push_back(m);
    for (;;) {
        RenameReady(s, f);
        if (MayStop(s, f)) {
            StopAll(s);
            return;
        }
        if (!FindOpenMember(s, f)) return;
        bool onCycle = false;
        const std::size_t ci = CycleMember(s, f, onCycle);
        if (ExchangeOnCycle(s, f, ci, onCycle)) continue;
        Park(s, f, ci);
    }
}

} // namespace

bool FolderComesFirst(const std::string &a, const std::string &b) {
    const int da = Depth(a), db = Depth(b);
    return da != db ? da > db : a < b;
}

std::vector<Result> Execute(const std::vector<Entry> &entries, const std::vector<Decision> &plan,
                            const RenameFn &rename, const std::string &salt,
                            const std::function<void()> &afterStep, const ExchangeFn &exchange,
                            const StrandedFn &stranded, const std::function<bool()> &stopRequested) {
    ExecState s(entries, plan, rename, salt, afterStep, exchange, stranded, stopRequested);
    FillYielding(s.res, s.n);
    FillYielding(s.waitsFor, s.n, -1);
    FillYielding(s.awaited, s.n);
    // Whatever is parked is unparked however the run is left, an exception
    // included.
    const auto unpark = OnScopeExit([&s] {
        try {
            Unpark(s);
        } catch (...) {}
    });
    SortIntoFolders(s);
    const std::vector<const std::string *> order = FolderOrder(s);
    FindWaiters(s);
    FillYielding(s.seenMark, s.n, 0u);
    for (const std::string *folder : order) {
        if (s.stopped) break;
        RenameFolder(s, s.groups[*folder]);
    }
    ClearYielding(s.waiters);
    ClearYielding(s.awaited);
    Unpark(s); // nothing is parked at the end: a no-op, before the results leave
    return std::move(s.res);
}

std::string TemporaryName(const std::string &salt, int counter, const std::string &name) {
    std::string temp = "vt-swap-" + salt + "-" + std::to_string(counter) + "-";
    std::size_t room = temp.size() < kLongestName ? kLongestName - temp.size() : 0;
    if (room < name.size()) {
        // Never half a character: back to the start of the one cut through.
        while (room > 0 && (static_cast<unsigned char>(name[room]) & 0xC0) == 0x80) --room;
    } else {
        room = name.size();
    }
    temp.append(name, 0, room);
    return temp;
}

void PathRemap::Add(const std::string &oldPath, const std::string &newName) { renamed_[oldPath] = newName; }

std::string PathRemap::Apply(const std::string &path) const {
    if (renamed_.empty() || path.empty() || path[0] != '/') return path;
    std::string out;
    out.reserve(path.size());
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            auto it = renamed_.find(std::string_view(path).substr(0, end));
            out += '/';
            if (it != renamed_.end())
                out += it->second;
            else
                out.append(path, start, end - start);
        }
        start = end + 1;
    }
    return out.empty() ? std::string("/") : out;
}

} // namespace vt::runplan

#include "actions/runplan.h"

#include "actions/flatindex.h"

#include "platform/folderitem.h"
#include "platform/localized.h"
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

} // namespace

std::vector<Decision> Plan(const std::vector<Entry> &entries, const OccupantFn &occupant,
                           const std::function<void()> &afterStep) {
    const std::size_t n = entries.size();
    auto step = [&afterStep] {
        if (afterStep) afterStep();
    };
    std::vector<Decision> dec;
    Decision open;
    open.accepted = true;
    FillYielding(dec, n, open);
    auto refuse = [&](std::size_t i, std::string reason) {
        dec[i].accepted = false;
        dec[i].waitsFor = -1;
        dec[i].reason = std::move(reason);
    };

    // Where each item sits now; a source listed twice is renamed once. The
    // indexes view the entries' own strings.
    std::vector<std::uint64_t> folderHash;
    FillYielding(folderHash, n);
    FlatIndex holderByName(n); // folder and name -> entry
    FlatIndex holdersById(n);  // folder and item -> entry; -1: more than one entry
    for (std::size_t i = 0; i < n; ++i) {
        step();
        const Entry &e = entries[i];
        folderHash[i] = std::hash<std::string_view>()(e.folder);
        const auto sameName = [&](int k) {
            const Entry &o = entries[static_cast<std::size_t>(k)];
            return o.name == e.name && o.folder == e.folder;
        };
        if (!holderByName
                 .Insert(NameHash(folderHash[i], e.name), static_cast<int>(i), static_cast<int>(i), sameName)
                 .second) {
            refuse(i, LocalizedMessage("Run.ItemListedTwice", "the item is listed twice"));
            continue;
        }
        const auto sameItem = [&](int k) {
            const Entry &o = entries[static_cast<std::size_t>(k)];
            return o.id == e.id && o.folder == e.folder;
        };
        if (auto [value, first] = holdersById.Insert(IdHash(folderHash[i], e.id), static_cast<int>(i),
                                                     static_cast<int>(i), sameItem);
            !first)
            *value = -1;
    }

    for (std::size_t i = 0; i < n; ++i) {
        step();
        if (!dec[i].accepted) continue;
        if (auto why = ValidateNewName(entries[i].newName))
            refuse(i, LocalizedMessage("Run.BadNewName", "the new name \"%1\" cannot be used: %2",
                                       {entries[i].newName, *why}));
    }

    // Two rows to one name: none of them gets it.
    {
        FlatIndex firstWanting(n); // folder and new name -> entry; -1 once refused
        for (std::size_t i = 0; i < n; ++i) {
            step();
            if (!dec[i].accepted) continue;
            const Entry &e = entries[i];
            const auto sameWish = [&](int k) {
                const Entry &o = entries[static_cast<std::size_t>(k)];
                return o.newName == e.newName && o.folder == e.folder;
            };
            auto [value, fresh] = firstWanting.Insert(NameHash(folderHash[i], e.newName), static_cast<int>(i),
                                                      static_cast<int>(i), sameWish);
            if (fresh) continue;
            const std::string why =
                LocalizedMessage("Run.SameNewName", "another row asks for the same name \"%1\"", {e.newName});
            if (*value >= 0) refuse(static_cast<std::size_t>(*value), why);
            *value = -1;
            refuse(i, why);
        }
    }

    // A name held by another item: wait for it when that item is renamed away.
    for (std::size_t i = 0; i < n; ++i) {
        step();
        if (!dec[i].accepted) continue;
        const Entry &e = entries[i];
        const std::optional<ItemIdentity> occ = occupant(e.folder, e.newName);
        if (!occ || *occ == e.id) continue;
        int holder = -1;
        const auto holdsName = [&](int k) {
            const Entry &o = entries[static_cast<std::size_t>(k)];
            return o.name == e.newName && o.folder == e.folder;
        };
        const auto isItem = [&](int k) {
            const Entry &o = entries[static_cast<std::size_t>(k)];
            return o.id == *occ && o.folder == e.folder;
        };
        if (const int *h = holderByName.Find(NameHash(folderHash[i], e.newName), holdsName)) {
            if (entries[static_cast<std::size_t>(*h)].id == *occ) holder = *h;
        } else if (const int *k = holdersById.Find(IdHash(folderHash[i], *occ), isItem); k && *k >= 0) {
            // A case-insensitive file system finds the holder under another
            // spelling of its name.
            holder = *k;
        }
        if (holder < 0 || holder == static_cast<int>(i)) {
            refuse(i, LocalizedMessage("Run.NameTaken", "the name \"%1\" is already taken by another item",
                                       {e.newName}));
            continue;
        }
        dec[i].waitsFor = holder;
    }

    // A refused entry keeps its name: whoever waited for it cannot go on.
    std::vector<std::vector<int>> waiters;
    FillYielding(waiters, n);
    for (std::size_t i = 0; i < n; ++i)
        if (dec[i].accepted && dec[i].waitsFor >= 0)
            waiters[static_cast<std::size_t>(dec[i].waitsFor)].push_back(static_cast<int>(i));
    std::deque<int> work;
    for (std::size_t i = 0; i < n; ++i)
        if (!dec[i].accepted) work.push_back(static_cast<int>(i));
    while (!work.empty()) {
        step();
        const auto r = static_cast<std::size_t>(work.front());
        work.pop_front();
        for (int w : waiters[r]) {
            const auto wi = static_cast<std::size_t>(w);
            if (!dec[wi].accepted) continue;
            refuse(wi,
                   LocalizedMessage("Run.NameStaysTaken",
                                    "the name \"%1\" stays taken: the item holding it is not renamed (%2)",
                                    {entries[wi].newName, dec[r].reason}));
            work.push_back(w);
        }
    }
    return dec;
}

namespace {

// Runs its closing act however the scope is left, an exception included.
class OnScopeExit {
public:
    explicit OnScopeExit(std::function<void()> act) : act_(std::move(act)) {}
    ~OnScopeExit() {
        try {
            act_();
        } catch (...) {}
    }
    OnScopeExit(const OnScopeExit &) = delete;
    OnScopeExit &operator=(const OnScopeExit &) = delete;

private:
    std::function<void()> act_;
};

} // namespace

std::vector<Result> Execute(const std::vector<Entry> &entries, const std::vector<Decision> &plan,
                            const RenameFn &rename, const std::string &salt,
                            const std::function<void()> &afterStep, const ExchangeFn &exchange,
                            const StrandedFn &stranded, const std::function<bool()> &stopRequested) {
    const std::size_t n = entries.size();
    std::vector<Result> res;
    FillYielding(res, n);
    std::vector<bool> pending(n, false), inTemp(n, false);
    // Whom each entry waits for, and the name that one must leave; both
    // change as exchanges pass names on.
    std::vector<int> waitsFor;
    FillYielding(waitsFor, n, -1);
    std::vector<std::string> awaited;
    FillYielding(awaited, n);

    // A run broken off while an item is parked under a temporary name: take
    // it on to its new name (its predecessor has left it) or back to its own.
    const OnScopeExit unpark([&] {
        for (std::size_t i = 0; i < n; ++i) {
            if (!inTemp[i]) continue;
            const std::string temp = res[i].currentName;
            std::string why;
            bool placed = false;
            try {
                placed = rename(entries[i], temp, entries[i].newName, why) == 0 ||
                         rename(entries[i], temp, entries[i].name, why) == 0;
            } catch (...) {}
            inTemp[i] = false;
            if (!placed && stranded) stranded(entries[i], temp);
        }
    });
    std::map<std::string, std::vector<int>> groups;
    for (std::size_t i = 0; i < n; ++i) {
        YieldNow();
        res[i].currentName = entries[i].name;
        if (!plan[i].accepted) {
            res[i].state = Result::State::Refused;
            res[i].reason = plan[i].reason;
            continue;
        }
        pending[i] = true;
        waitsFor[i] = plan[i].waitsFor;
        if (waitsFor[i] >= 0) awaited[i] = entries[static_cast<std::size_t>(waitsFor[i])].name;
        groups[entries[i].folder].push_back(static_cast<int>(i));
    }

    std::vector<const std::string *> order;
    for (const auto &g : groups) order.push_back(&g.first);
    std::stable_sort(order.begin(), order.end(),
                     [](const std::string *a, const std::string *b) { return Depth(*a) > Depth(*b); });

    std::vector<std::vector<int>> waiters;
    FillYielding(waiters, n);
    for (std::size_t i = 0; i < n; ++i, YieldNow())
        if (pending[i] && plan[i].waitsFor >= 0)
            waiters[static_cast<std::size_t>(plan[i].waitsFor)].push_back(static_cast<int>(i));

    int tempCounter = 0;
    auto step = [&] {
        if (afterStep) afterStep();
    };
    // Marks of the members met while looking for a cycle, one mark value per
    // look, so that no look costs more than the members it meets.
    std::vector<unsigned> seenMark;
    FillYielding(seenMark, n, 0u);
    unsigned mark = 0;

    // Set once the run is stopped: every entry not yet renamed stays as it is.
    bool stopped = false;
    auto stopAll = [&] {
        stopped = true;
        for (std::size_t i = 0; i < n; ++i)
            if (pending[i]) {
                pending[i] = false;
                res[i].state = Result::State::NotDone;
            }
    };

    for (const std::string *folderPtr : order) {
        if (stopped) break;
        const std::string &folder = *folderPtr;
        const std::vector<int> &members = groups[folder];
        // Entries whose names are free: first those free from the start, the
        // heads of chains; an entry whose name a rename has just freed goes
        // in front, so that a chain, once begun, is finished before the next
        // one begins.
        std::deque<int> ready;
        std::size_t continuing = 0; // entries of begun chains in `ready`
        int parked = 0;             // members under a temporary name
        bool exchanges = static_cast<bool>(exchange);

        // Ends an entry as failed; an item parked under a temporary name is
        // put back under its own name where that is still free.
        auto fail = [&](std::size_t i, std::string why) {
            pending[i] = false;
            res[i].state = Result::State::Failed;
            if (inTemp[i]) {
                std::string backWhy;
                const std::string temp = res[i].currentName;
                if (rename(entries[i], temp, entries[i].name, backWhy) == 0)
                    res[i].currentName = entries[i].name;
                else
                    why +=
                        LocalizedMessage("File.LeftUnderName", "; it was left under the name \"%1\"", {temp});
                inTemp[i] = false;
                --parked;
                step();
            } else if (res[i].currentName != entries[i].name) {
                // An exchange in its cycle has passed it another row's name.
                why += LocalizedMessage("Run.NowCalled", "; it is now called \"%1\"", {res[i].currentName});
            }
            res[i].reason = std::move(why);
        };
        // The name the entry held for its waiters is free now, or will never
        // be: pass that on to the entries waiting for it.
        auto settle = [&](std::size_t first) {
            std::vector<std::size_t> work{first};
            while (!work.empty()) {
                const std::size_t i = work.back();
                work.pop_back();
                for (int w : waiters[i]) {
                    const auto wi = static_cast<std::size_t>(w);
                    if (!pending[wi] || waitsFor[wi] != static_cast<int>(i)) continue;
                    if (res[i].currentName != awaited[wi]) {
                        ready.push_front(w);
                        ++continuing;
                        continue;
                    }
                    fail(wi, LocalizedMessage(
                                 "Run.NameStaysTakenFailed",
                                 "the name \"%1\" stays taken: the item holding it could not be renamed",
                                 {entries[wi].newName}));
                    work.push_back(wi);
                }
            }
        };

        for (int m : members)
            if (plan[static_cast<std::size_t>(m)].waitsFor < 0) ready.push_back(m);

        // Members before `firstOpen` are finished or parked, and stay so: a
        // member never goes back to waiting. After an exchange the member
        // that took over the old name is known to be on the shorter cycle.
        std::size_t firstOpen = 0;
        int knownOnCycle = -1;

        // Nothing is half-done here: the run may stop.
        auto mayStop = [&] {
            return stopRequested && continuing == 0 && parked == 0 && knownOnCycle < 0 && stopRequested();
        };

        for (;;) {
            while (!ready.empty()) {
                if (mayStop()) break;
                const auto i = static_cast<std::size_t>(ready.front());
                ready.pop_front();
                if (plan[i].waitsFor >= 0) --continuing;
                if (!pending[i]) continue;
                std::string why;
                if (rename(entries[i], res[i].currentName, entries[i].newName, why) == 0) {
                    pending[i] = false;
                    if (inTemp[i]) --parked;
                    inTemp[i] = false;
                    res[i].state = Result::State::Done;
                    res[i].currentName = entries[i].newName;
                    step();
                } else {
                    step();
                    fail(i, why);
                }
                settle(i);
            }

            if (mayStop()) {
                stopAll();
                break;
            }

            // What is left waits in cycles (or on one): park one member of a
            // cycle under a temporary name.
            while (firstOpen < members.size() && (!pending[static_cast<std::size_t>(members[firstOpen])] ||
                                                  inTemp[static_cast<std::size_t>(members[firstOpen])]))
                ++firstOpen;
            if (firstOpen == members.size()) {
                for (int m : members)
                    if (pending[static_cast<std::size_t>(m)])
                        fail(static_cast<std::size_t>(m),
                             LocalizedMessage("Run.NoOrder", "the renames could not be ordered"));
                break;
            }
            const int start = members[firstOpen];
            int c = -1;
            bool onCycle = false;
            if (knownOnCycle >= 0 && pending[static_cast<std::size_t>(knownOnCycle)] &&
                !inTemp[static_cast<std::size_t>(knownOnCycle)]) {
                c = knownOnCycle;
                onCycle = true;
            } else {
                ++mark;
                c = start;
                while (c >= 0 && seenMark[static_cast<std::size_t>(c)] != mark) {
                    seenMark[static_cast<std::size_t>(c)] = mark;
                    c = waitsFor[static_cast<std::size_t>(c)];
                }
                onCycle =
                    c >= 0 && !inTemp[static_cast<std::size_t>(c)] && pending[static_cast<std::size_t>(c)];
                if (!onCycle) c = start;
            }
            knownOnCycle = -1;
            const auto ci = static_cast<std::size_t>(c);

            // One exchange gives this member its new name and hands its old
            // one to the member it waited for; the cycle is one shorter.
            const int h = waitsFor[ci];
            if (exchanges && onCycle && h >= 0 && pending[static_cast<std::size_t>(h)] &&
                !inTemp[static_cast<std::size_t>(h)] &&
                res[static_cast<std::size_t>(h)].currentName == entries[ci].newName) {
                const auto hi = static_cast<std::size_t>(h);
                std::string why;
                const int rc =
                    exchange(entries[ci], res[ci].currentName, entries[hi], res[hi].currentName, why);
                if (rc == 0) {
                    const std::string former = res[ci].currentName;
                    res[ci].currentName = entries[ci].newName;
                    res[ci].state = Result::State::Done;
                    pending[ci] = false;
                    res[hi].currentName = former;
                    for (int w : waiters[ci]) {
                        const auto wi = static_cast<std::size_t>(w);
                        if (!pending[wi] || w == h) continue;
                        waitsFor[wi] = h;
                        awaited[wi] = former;
                        waiters[hi].push_back(w);
                    }
                    if (former == entries[hi].newName) {
                        res[hi].state = Result::State::Done;
                        pending[hi] = false;
                    } else {
                        // The cycle closes over h now, one member shorter.
                        knownOnCycle = h;
                    }
                    step();
                    continue;
                }
                step();
                exchanges = false; // the file system cannot: temporary names
            }
            for (int attempt = 0;; ++attempt) {
                const std::string temp = TemporaryName(salt, tempCounter++, entries[ci].name);
                std::string why;
                const int rc = rename(entries[ci], res[ci].currentName, temp, why);
                if (rc == 0) {
                    // Recorded before the step, which may end the run.
                    res[ci].currentName = temp;
                    inTemp[ci] = true;
                    ++parked;
                    step();
                    break;
                }
                step();
                if (rc != kFileExists || attempt >= 100) {
                    fail(ci, why);
                    break;
                }
            }
            settle(ci);
        }
    }
    ClearYielding(waiters);
    ClearYielding(awaited);
    return res;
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

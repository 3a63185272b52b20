// Planning and ordering the renames of a run, on a simulated folder tree.
// A Qt header comes first: the index builds after one too (`slots` is one of
// Qt's macros).
#include <QObject>

#include "actions/runplan.h"
#include "platform/flatindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

using namespace vt;
using namespace vt::runplan;

namespace {

// Folders of named items; optionally case-insensitive like some mounted
// file systems. Renames never replace, as on the real file system.
struct FakeFs {
    // When true, `fold` lowercases names, so lookups by destination name match any spelling. A
    // source name is still looked up by its exact spelling.
    bool caseInsensitive = false;
    std::map<std::string, std::map<std::string, ItemIdentity>> folders;
    // Every attempt is recorded before any check runs, so failed and refused renames are counted
    // too. The long-chain test depends on this to prove there were no retries.
    std::vector<std::string> calls;      // "folder:from>to"
    // Names here fail every time they are the target, so any later retry toward the same name
    // fails again.
    std::vector<std::string> failTo;     // renames to these names fail
    // Each name is erased on its first use, so an empty list afterwards proves the injected
    // failure was actually reached.
    std::vector<std::string> failOnceTo; // the first rename to each of these fails

    // The byte is cast to unsigned char before `tolower`, because a negative `char` would be an
    // invalid argument. When case-sensitive, the name comes back unchanged.
    std::string fold(const std::string &s) const {
        if (!caseInsensitive) return s;
        std::string r = s;
        for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return r;
    }
    // This is a linear scan over the folder rather than `map::find`. The map orders keys
    // case-sensitively, so it could not find "X" when asked for "x". Indexing `folders[folder]`
    // creates an empty folder if none exists.
    std::map<std::string, ItemIdentity>::iterator find(const std::string &folder, const std::string &name) {
        auto &f = folders[folder];
        for (auto it = f.begin(); it != f.end(); ++it)
            if (fold(it->first) == fold(name)) return it;
        return f.end();
    }
    // This is the lookup handed to `Plan`: the identity that holds `name` in `folder` under the
    // current case rule, or nothing.
    std::optional<ItemIdentity> occupant(const std::string &folder, const std::string &name) {
        auto it = find(folder, name);
        if (it == folders[folder].end()) return std::nullopt;
        return it->second;
    }
    // The checks run in a fixed order: missing source, then injected failures, then an occupied
    // destination. A rename therefore never replaces an item, and a source missing under its exact
    // spelling wins over every other error. It returns 0 on success.
    int rename(const Entry &e, const std::string &from, const std::string &to, std::string &why) {
        calls.push_back(e.folder + ":" + from + ">" + to);
        auto &f = folders[e.folder];
        auto src = f.find(from);
        if (src == f.end()) {
            why = "missing";
            return kFileNotFound;
        }
        if (std::find(failTo.begin(), failTo.end(), to) != failTo.end()) {
            why = "injected failure";
            return kFileIOError;
        }
        if (auto once = std::find(failOnceTo.begin(), failOnceTo.end(), to); once != failOnceTo.end()) {
            failOnceTo.erase(once);
            why = "injected failure";
            return kFileIOError;
        }
        auto dst = find(e.folder, to);
        // A destination that folds to the source itself is allowed. On a case-insensitive folder,
        // "a" to "A" finds "a" and still succeeds.
        if (dst != f.end() && dst != src) {
            why = "exists";
            return kFileExists;
        }
        // The identity is copied before `erase`, because erasing invalidates `src`.
        const ItemIdentity id = src->second;
        f.erase(src);
        f[to] = id;
        return 0;
    }
    // The name each identity has in `folder`.
    std::map<ino_t, std::string> names(const std::string &folder) {
        std::map<ino_t, std::string> r;
        for (const auto &[n, id] : folders[folder]) r[id.ino] = n;
        return r;
    }
};

// Every test item shares the first field, 1, so items differ only by inode.
ItemIdentity Id(ino_t ino) { return ItemIdentity{1, ino}; }

struct Outcome {
    std::vector<Decision> plan;
    std::vector<Result> results;
};

// The test plans against the fake folders, then executes with the fake rename. The "t" argument
// shows up in temporary names: the swap tests expect the prefix "vt-swap-t-".
Outcome PlanAndExecute(FakeFs &fs, std::vector<Entry> entries) {
    Outcome r;
    r.plan = Plan(entries, [&](const std::string &f, const std::string &n) { return fs.occupant(f, n); });
    r.results = Execute(
        entries, r.plan,
        [&](const Entry &e, const std::string &from, const std::string &to, std::string &why) {
            return fs.rename(e, from, to, why);
        },
        "t");
    return r;
}

// Builds one folder "/d" holding `items` (name -> inode) and renames
// `renames` (old -> new) in that order.
struct Case {
    const char *what;
    std::vector<std::pair<std::string, ino_t>> items;
    std::vector<std::pair<std::string, std::string>> renames;
    // This holds one expected verdict per rename, in the order `renames` lists them.
    std::vector<bool> accepted;
    std::map<ino_t, std::string> after; // the names afterwards
    bool caseInsensitive = false;
};

} // namespace

TEST(RunPlan, RefusesUnsafeRowsAndOrdersChainsAndSwaps) {
    // In "refusal cascades along a chain", b to c is refused because c is held by inode 9 outside
    // the run. That leaves b taken, so a to b is refused as well, and nothing moves.
    const Case cases[] = {
        {"free name", {{"a", 1}}, {{"a", "b"}}, {true}, {{1, "b"}}},
        {"two rows to one name",
         {{"a", 1}, {"b", 2}},
         {{"a", "x"}, {"b", "x"}},
         {false, false},
         {{1, "a"}, {2, "b"}}},
        {"name held outside the run", {{"a", 1}, {"x", 9}}, {{"a", "x"}}, {false}, {{1, "a"}, {9, "x"}}},
        {"chain in its naive order",
         {{"1", 1}, {"2", 2}, {"3", 3}},
         {{"1", "2"}, {"2", "3"}, {"3", "4"}},
         {true, true, true},
         {{1, "2"}, {2, "3"}, {3, "4"}}},
        {"swap", {{"a", 1}, {"b", 2}}, {{"a", "b"}, {"b", "a"}}, {true, true}, {{1, "b"}, {2, "a"}}},
        {"three-cycle with a tail",
         {{"a", 1}, {"b", 2}, {"c", 3}, {"t", 4}},
         {{"t", "a"}, {"a", "b"}, {"b", "c"}, {"c", "a2"}},
         {true, true, true, true},
         {{1, "b"}, {2, "c"}, {3, "a2"}, {4, "a"}}},
        {"rotation",
         {{"a", 1}, {"b", 2}, {"c", 3}},
         {{"a", "b"}, {"b", "c"}, {"c", "a"}},
         {true, true, true},
         {{1, "b"}, {2, "c"}, {3, "a"}}},
        {"refusal cascades along a chain",
         {{"a", 1}, {"b", 2}, {"c", 9}},
         {{"a", "b"}, {"b", "c"}},
         {false, false},
         {{1, "a"}, {2, "b"}, {9, "c"}}},
        {"bad names",
         {{"a", 1}, {"b", 2}, {"c", 3}},
         {{"a", ""}, {"b", "x/y"}, {"c", ".."}},
         {false, false, false},
         {{1, "a"}, {2, "b"}, {3, "c"}}},
        {"source listed twice", {{"a", 1}}, {{"a", "b"}, {"a", "c"}}, {true, false}, {{1, "b"}}},
        {"case only, case-insensitive", {{"a", 1}}, {{"a", "A"}}, {true}, {{1, "A"}}, true},
        {"chain under another spelling, case-insensitive",
         {{"a", 1}, {"b", 2}},
         {{"a", "B"}, {"b", "c"}},
         {true, true},
         {{1, "B"}, {2, "c"}},
         true},
        {"other spelling of an outside name, case-insensitive",
         {{"a", 1}, {"X", 9}},
         {{"a", "x"}},
         {false},
         {{1, "a"}, {9, "X"}},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeFs fs;
        fs.caseInsensitive = c.caseInsensitive;
        std::map<std::string, ino_t> inode;
        for (const auto &[n, ino] : c.items) {
            fs.folders["/d"][n] = Id(ino);
            inode[n] = ino;
        }
        std::vector<Entry> entries;
        // Listing a source twice gives both entries the same identity, because `inode[from]` is
        // looked up by the old name.
        for (const auto &[from, to] : c.renames) entries.push_back({"/d", from, to, Id(inode[from])});
        const Outcome r = PlanAndExecute(fs, entries);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The reason is printed on mismatch so a wrong verdict shows why the planner decided
            // it.
            EXPECT_EQ(r.plan[i].accepted, c.accepted[i]) << "entry " << i << ": " << r.plan[i].reason;
            if (!c.accepted[i]) {
                EXPECT_FALSE(r.plan[i].reason.empty());
                EXPECT_EQ(r.results[i].state, Result::State::Refused);
            } else {
                EXPECT_EQ(r.results[i].state, Result::State::Done) << r.results[i].reason;
                EXPECT_EQ(r.results[i].currentName, entries[i].newName);
            }
        }
        EXPECT_EQ(fs.names("/d"), c.after);
        for (const std::string &call : fs.calls) EXPECT_EQ(call.find("exists"), std::string::npos);
    }
}

// Entry i targets the name of entry i+1, so in listed order every rename would hit an occupied
// name. With no-replace renames and exactly kN calls, the run must start at the far end (3000 to
// 3001) and work back, with no temporary names and no failed attempts.
TEST(RunPlan, ALongChainInTheWorstOrderNeedsNoTemporaryNames) {
    FakeFs fs;
    constexpr int kN = 3000;
    std::vector<Entry> entries;
    for (int i = 1; i <= kN; ++i) {
        fs.folders["/d"][std::to_string(i)] = Id(static_cast<ino_t>(i));
        entries.push_back({"/d", std::to_string(i), std::to_string(i + 1), Id(static_cast<ino_t>(i))});
    }
    const Outcome r = PlanAndExecute(fs, entries);
    for (const Result &res : r.results) ASSERT_EQ(res.state, Result::State::Done) << res.reason;
    // Because `calls` also counts failed attempts, equality here rules out any retried rename.
    EXPECT_EQ(fs.calls.size(), static_cast<std::size_t>(kN));
    EXPECT_EQ(fs.names("/d")[1], "2");
    EXPECT_EQ(fs.names("/d")[kN], std::to_string(kN + 1));
}

TEST(RunPlan, AFailedRenameStopsItsWaitersAndLosesNothing) {
    {
        // a to b waits for b to leave. When b to c fails, a cannot move either, and its reason
        // says its target stays taken. Both items keep their names.
        SCOPED_TRACE("the holder of a chain fails");
        FakeFs fs;
        fs.folders["/d"] = {{"a", Id(1)}, {"b", Id(2)}};
        fs.failTo = {"c"};
        const Outcome r = PlanAndExecute(fs, {{"/d", "a", "b", Id(1)}, {"/d", "b", "c", Id(2)}});
        EXPECT_EQ(r.results[1].state, Result::State::Failed);
        EXPECT_EQ(r.results[0].state, Result::State::Failed);
        EXPECT_NE(r.results[0].reason.find("stays taken"), std::string::npos) << r.results[0].reason;
        EXPECT_EQ(fs.names("/d"), (std::map<ino_t, std::string>{{1, "a"}, {2, "b"}}));
    }
    {
        // In the swap, one item is parked under a temporary name, b moves to a, and then the
        // parked item's move to b fails every time. It is left parked, and its result names that
        // temporary place.
        SCOPED_TRACE("the last step of a swap fails: the parked item says where it is");
        FakeFs fs;
        fs.folders["/d"] = {{"a", Id(1)}, {"b", Id(2)}};
        fs.failTo = {"b"};
        const Outcome r = PlanAndExecute(fs, {{"/d", "a", "b", Id(1)}, {"/d", "b", "a", Id(2)}});
        EXPECT_EQ(r.results[0].state, Result::State::Failed);
        EXPECT_EQ(r.results[1].state, Result::State::Done);
        const std::string parked = r.results[0].currentName;
        EXPECT_EQ(parked.rfind("vt-swap-t-", 0), 0u) << parked;
        EXPECT_NE(r.results[0].reason.find(parked), std::string::npos) << r.results[0].reason;
        EXPECT_EQ(fs.names("/d"), (std::map<ino_t, std::string>{{1, parked}, {2, "a"}}));
    }
    {
        // Both pre-existing "vt-swap-t-0-" names belong to other inodes (7 and 8). The swap must
        // pick free names instead, leaving those items untouched.
        SCOPED_TRACE("a temporary name already taken is passed over");
        FakeFs fs;
        fs.folders["/d"] = {{"a", Id(1)}, {"b", Id(2)}, {"vt-swap-t-0-a", Id(7)}, {"vt-swap-t-0-b", Id(8)}};
        const Outcome r = PlanAndExecute(fs, {{"/d", "a", "b", Id(1)}, {"/d", "b", "a", Id(2)}});
        EXPECT_EQ(r.results[0].state, Result::State::Done);
        EXPECT_EQ(r.results[1].state, Result::State::Done);
        EXPECT_EQ(fs.names("/d"), (std::map<ino_t, std::string>{
                                      {1, "b"}, {2, "a"}, {7, "vt-swap-t-0-a"}, {8, "vt-swap-t-0-b"}}));
    }
}

// A swap or cycle that cannot be finished once an item is parked is put
// back whole: every member under its own name, none done.
TEST(RunPlan, ACycleThatCannotBeFinishedIsPutBackWhole) {
    struct Failing {
        const char *what;
        // This is the cycle length: member k is renamed to the name of member k+1, and the last
        // member to the first.
        std::size_t members;
        // This is the target whose first rename fails once; a later rename to the same name
        // succeeds.
        std::string failingOnce;
        int putBack; // a member put back after it was renamed, or -1
    };
    const Failing cases[] = {
        {"a swap's last step", 2, "b", 1},
        {"a 3-cycle's middle step", 3, "c", 2},
        {"a 3-cycle's last step", 3, "b", 1},
        {"a 4-cycle's first step after the parking", 4, "a", -1},
    };
    // With 3 members, the entries are a to b, b to c and c to a.
    const std::string names = "abcd";
    for (const Failing &c : cases) {
        SCOPED_TRACE(c.what);
        FakeFs fs;
        std::vector<Entry> entries;
        std::map<ino_t, std::string> own;
        for (std::size_t k = 0; k < c.members; ++k) {
            const auto ino = static_cast<ino_t>(k + 1);
            own[ino] = names.substr(k, 1);
            fs.folders["/d"][own[ino]] = Id(ino);
            entries.push_back({"/d", own[ino], names.substr((k + 1) % c.members, 1), Id(ino)});
        }
        fs.failOnceTo = {c.failingOnce};
        const Outcome r = PlanAndExecute(fs, entries);
        // An empty list proves the run actually attempted the failing rename, so the rest of the
        // checks are not vacuous.
        EXPECT_TRUE(fs.failOnceTo.empty()) << "the failure never came";
        // Every member is back under its own name, including any member already renamed and any
        // parked one.
        EXPECT_EQ(fs.names("/d"), own);
        for (std::size_t k = 0; k < c.members; ++k) {
            EXPECT_EQ(r.results[k].state, Result::State::Failed) << k;
            EXPECT_EQ(r.results[k].currentName, entries[k].name) << k;
            // No reason mentions a temporary name, since no item is left under one.
            EXPECT_EQ(r.results[k].reason.find("vt-swap-"), std::string::npos) << r.results[k].reason;
        }
        if (c.putBack >= 0) {
            const std::string &why = r.results[static_cast<std::size_t>(c.putBack)].reason;
            EXPECT_NE(why.find("keeps its own name"), std::string::npos) << why;
        }
    }
}

// The entries are listed outermost first, yet the calls must go deepest first. The inner items are
// renamed while their parent folders still have the paths the entries hold.
TEST(RunPlan, ItemsInsideAFolderAreRenamedBeforeTheFolder) {
    FakeFs fs;
    fs.folders["/top"] = {{"F", Id(1)}};
    fs.folders["/top/F"] = {{"x", Id(2)}};
    fs.folders["/top/F/x"] = {{"y", Id(3)}};
    // Listed folder first, as a walk lists them.
    const Outcome r = PlanAndExecute(
        fs, {{"/top", "F", "G", Id(1)}, {"/top/F", "x", "x2", Id(2)}, {"/top/F/x", "y", "y2", Id(3)}});
    ASSERT_EQ(fs.calls.size(), 3u);
    EXPECT_EQ(fs.calls[0], "/top/F/x:y>y2");
    EXPECT_EQ(fs.calls[1], "/top/F:x>x2");
    EXPECT_EQ(fs.calls[2], "/top:F>G");

    // Each `Add` gives an old path and the new last component. `Apply` rewrites every matching
    // leading component, so "/top/F/x/y" becomes "/top/G/x2/y2".
    PathRemap remap;
    remap.Add("/top/F", "G");
    remap.Add("/top/F/x", "x2");
    remap.Add("/top/F/x/y", "y2");
    const std::pair<const char *, const char *> paths[] = {
        {"/top/F", "/top/G"},
        {"/top/F/x", "/top/G/x2"},
        {"/top/F/x/y", "/top/G/x2/y2"},
        {"/top/F/z", "/top/G/z"},
        {"/top/Fz", "/top/Fz"},
        {"/other/F", "/other/F"},
        {"/", "/"},
    };
    // "/top/F/z" follows its renamed parent even though it was never added. "/top/Fz" stays
    // unchanged because only whole components match.
    for (const auto &[before, after] : paths) EXPECT_EQ(remap.Apply(before), after) << before;
}

// Big cycles next to swaps and chains in one folder: each item ends under
// its new name, a cycle of k names costs k - 1 exchanges where the file
// system can exchange and k + 1 renames where it cannot, and no name is
// ever taken twice.
TEST(RunPlan, ManyCyclesEndRightWithAndWithoutExchanges) {
    // The run builds one rotation of 1500 names, 500 two-item swaps and one open chain of 300
    // renames.
    constexpr int kRotation = 1500, kPairs = 500, kChain = 300;
    for (const bool canExchange : {true, false}) {
        SCOPED_TRACE(canExchange ? "exchanges" : "temporary names");
        FakeFs fs;
        std::vector<Entry> entries;
        std::map<ino_t, std::string> after;
        ino_t ino = 0;
        // Each call creates a new item with the next inode and records the name it should end
        // under.
        auto add = [&](const std::string &from, const std::string &to) {
            fs.folders["/d"][from] = Id(++ino);
            entries.push_back({"/d", from, to, Id(ino)});
            after[ino] = to;
        };
        for (int i = 0; i < kRotation; ++i)
            add("r" + std::to_string(i), "r" + std::to_string((i + 1) % kRotation));
        for (int i = 0; i < kPairs; ++i) {
            add("p" + std::to_string(i), "q" + std::to_string(i));
            add("q" + std::to_string(i), "p" + std::to_string(i));
        }
        for (int i = 0; i < kChain; ++i) add("c" + std::to_string(i), "c" + std::to_string(i + 1));
        int exchanges = 0;
        const std::vector<Decision> plan =
            Plan(entries, [&](const std::string &f, const std::string &n) { return fs.occupant(f, n); });
        // The exchange function stays empty unless `canExchange` is set, and the counts below show
        // that cycles then go through temporary names.
        ExchangeFn exchange;
        if (canExchange)
            exchange = [&](const Entry &a, const std::string &aName, const Entry &b, const std::string &bName,
                           std::string &) {
                auto &f = fs.folders[a.folder];
                // This checks that every exchange is asked of the items that really hold those two
                // names at that moment.
                EXPECT_EQ(f.at(aName), a.id);
                EXPECT_EQ(f.at(bName), b.id);
                // Swapping the identities models an atomic exchange: both names stay taken
                // throughout, so nothing is ever overwritten.
                std::swap(f[aName], f[bName]);
                ++exchanges;
                return 0;
            };
        const std::vector<Result> results = Execute(
            entries, plan,
            [&](const Entry &e, const std::string &from, const std::string &to, std::string &why) {
                return fs.rename(e, from, to, why);
            },
            "t", {}, exchange);
        for (std::size_t i = 0; i < results.size(); ++i)
            ASSERT_EQ(results[i].state, Result::State::Done) << entries[i].name << ": " << results[i].reason;
        EXPECT_EQ(fs.names("/d"), after);
        // There are 501 cycles: the rotation plus each of the 500 pairs.
        const std::size_t cycles = 1 + kPairs;
        if (canExchange) {
            // A k-cycle costs k - 1 exchanges: 1499 for the rotation and 1 per pair, 1999 in all.
            // Only the open chain then needs renames, which is 300 calls.
            EXPECT_EQ(exchanges, (kRotation - 1) + kPairs);
            EXPECT_EQ(fs.calls.size(), static_cast<std::size_t>(kChain));
        } else {
            // A k-cycle costs k + 1 renames: 1501 for the rotation, 3 per pair and 300 for the
            // chain. That totals 1500 + 1000 + 300 + 501 = 3301.
            EXPECT_EQ(fs.calls.size(), static_cast<std::size_t>(kRotation + 2 * kPairs + kChain) + cycles);
        }
    }
}

// A stop request ends the renames only where nothing is half-done: a chain
// or cycle once begun is finished, no item is left under a temporary name,
// and every item has either its own name or its new one.
TEST(RunPlan, AStopEndsTheRenamesOnlyBetweenWholeChainsAndCycles) {
    constexpr int kRotation = 40, kPairs = 30, kChain = 20;
    for (const bool canExchange : {true, false}) {
        // The stop points fall before, inside and after the first folder's units of work.
        for (const std::size_t stopAfter : {0u, 1u, 25u, 61u, 75u, 200u}) {
            SCOPED_TRACE(std::string(canExchange ? "exchanges" : "temporary names") + ", stop after " +
                         std::to_string(stopAfter) + " changes");
            FakeFs fs;
            std::vector<Entry> entries;
            ino_t ino = 0;
            auto add = [&](const std::string &from, const std::string &to) {
                fs.folders["/d"][from] = Id(++ino);
                entries.push_back({"/d", from, to, Id(ino)});
            };
            for (int i = 0; i < kChain; ++i) add("c" + std::to_string(i), "c" + std::to_string(i + 1));
            for (int i = 0; i < kRotation; ++i)
                add("r" + std::to_string(i), "r" + std::to_string((i + 1) % kRotation));
            for (int i = 0; i < kPairs; ++i) {
                add("p" + std::to_string(i), "q" + std::to_string(i));
                add("q" + std::to_string(i), "p" + std::to_string(i));
            }
            // A second folder, begun after the first one.
            fs.folders["/e"]["x"] = Id(++ino);
            entries.push_back({"/e", "x", "y", Id(ino)});
            // This counts both renames and exchanges, and the stop predicate reads it.
            std::size_t changes = 0;
            ExchangeFn exchange;
            if (canExchange)
                exchange = [&](const Entry &a, const std::string &aName, const Entry &,
                               const std::string &bName, std::string &) {
                    auto &f = fs.folders[a.folder];
                    std::swap(f[aName], f[bName]);
                    ++changes;
                    return 0;
                };
            const std::vector<Decision> plan =
                Plan(entries, [&](const std::string &f, const std::string &n) { return fs.occupant(f, n); });
            const std::vector<Result> results = Execute(
                entries, plan,
                [&](const Entry &e, const std::string &from, const std::string &to, std::string &why) {
                    ++changes;
                    return fs.rename(e, from, to, why);
                },
                "t", {}, exchange, {}, [&] { return changes >= stopAfter; });

            auto state = [&](std::size_t i) { return results[i].state; };
            const auto names = fs.names("/d");
            std::size_t notDone = 0;
            // The check covers only folder "/d". The last entry, in "/e", is checked separately
            // below.
            for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
                ASSERT_TRUE(state(i) == Result::State::Done || state(i) == Result::State::NotDone)
                    << entries[i].name << ": " << results[i].reason;
                // `at` fails if an item has vanished, so every item must still be found under some
                // name. The next line pins that name to its old or new one.
                const std::string &now = names.at(entries[i].id.ino);
                EXPECT_EQ(now, state(i) == Result::State::Done ? entries[i].newName : entries[i].name);
                notDone += state(i) == Result::State::NotDone ? 1 : 0;
            }
            // The chain, the rotation and each pair are done whole or not at all.
            auto wholeOrNothing = [&](std::size_t first, std::size_t count) {
                for (std::size_t k = first; k < first + count; ++k)
                    EXPECT_EQ(state(k), state(first)) << entries[k].name;
            };
            wholeOrNothing(0, kChain);
            wholeOrNothing(kChain, kRotation);
            for (int i = 0; i < kPairs; ++i) wholeOrNothing(kChain + kRotation + 2 * i, 2);
            // The other folder is begun only when no stop was asked for.
            const bool otherDone = state(entries.size() - 1) == Result::State::Done;
            // The other folder is done exactly when fewer than `stopAfter` changes came before its
            // own rename. Without exchanges, "/d" costs 20 + 41 + 90 = 151 changes, so a stop
            // after 200 still lets "/e" run while a stop after 75 does not.
            EXPECT_EQ(otherDone, changes - (otherDone ? 1 : 0) < stopAfter);
            EXPECT_EQ(fs.names("/e").at(ino), otherDone ? "y" : "x");
            if (otherDone) {
                EXPECT_EQ(notDone, 0u);
            }
            // Any stop asked for before 60 changes must leave at least 60 entries not done, which
            // is as many as all the pairs together.
            if (stopAfter < 60) {
                EXPECT_GT(notDone, 2u * kPairs - 1);
            }
            // With a stop asked for from the start, not a single rename or exchange may happen.
            if (stopAfter == 0) {
                EXPECT_EQ(changes, 0u);
            }
        }
    }
}

// The planner's index keeps keys apart when their hashes agree, and keeps
// finding them after it has grown past the room it was made with.
TEST(RunPlan, FlatIndexKeepsKeysApartThatShareAHash) {
    std::vector<std::string> keys;
    // Entries k0 to k29 are followed by k0 to k9 again, so the last ten inserts are duplicates.
    for (int i = 0; i < 40; ++i) keys.push_back("k" + std::to_string(i % 30)); // 10 keys twice
    // The index starts with room for 4, so holding 30 keys forces it to grow several times.
    FlatIndex index(4);
    for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
        // Only three hashes are used. Because 30 is a multiple of 3, a repeat gets the same hash
        // as its first insert: i = 35 and i = 5 both hash to 2 for k5.
        const std::uint64_t hash = i % 3; // many keys per hash
        // Stored values are positions in `keys`, so equality is decided by comparing the strings
        // at those positions.
        auto same = [&](int k) {
            return keys[static_cast<std::size_t>(k)] == keys[static_cast<std::size_t>(i)];
        };
        const auto [value, fresh] = index.Insert(hash, i, i, same);
        // The first 30 inserts add new keys. Each repeat reports not fresh and points at the value
        // stored by its first insert, i % 30.
        EXPECT_EQ(fresh, i < 30) << i;
        EXPECT_EQ(*value, i % 30) << i;
    }
    for (int i = 0; i < 30; ++i) {
        const std::string key = "k" + std::to_string(i);
        // The search uses the same hash as the insert, and the predicate picks the one key among
        // all those sharing it.
        const int *found = index.Find(static_cast<std::uint64_t>(i % 3),
                                      [&](int k) { return keys[static_cast<std::size_t>(k)] == key; });
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(*found, i);
    }
    // "k1x" shares hash 1 with stored keys but matches none, so it is not found.
    EXPECT_EQ(index.Find(1, [&](int k) { return keys[static_cast<std::size_t>(k)] == "k1x"; }), nullptr);
}

#pragma once
// Planning and carrying out the renames of a run.
//
// A run gives many items new names at once. Done one after another in list
// order, such a batch can go wrong in several ways: two rows may ask for the
// same name, a new name may already belong to an item that is not part of the
// run, and renames that depend on each other (a chain 1 -> 2, 2 -> 3, or a
// swap a <-> b) fail when the name they need is still held by the item that is
// about to leave it. The planner looks at the whole batch first and refuses
// only the rows that cannot be done safely; the executor then renames in an
// order that frees each name before it is needed, breaking cycles through a
// temporary name. Nothing here touches the file system directly: the caller
// answers "who holds this name now" and performs the single renames, so the
// logic can be exercised on a simulated folder.
#include "platform/fserror.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vt::runplan {

// One item to be renamed inside its folder.
struct Entry {
    std::string folder;  // absolute path of the folder holding the item
    std::string name;    // its name there now
    std::string newName; // the name it is to get (differs from name)
    ItemIdentity id;     // the item, as found when the run was planned
};

// The planner's decision for one entry.
struct Decision {
    bool accepted = false;
    std::string reason; // why it was refused
    int waitsFor = -1;  // accepted: the entry whose item holds newName now
};

// Who holds `name` in `folder` right now: the item's identity, or nothing
// when the name is free.
using OccupantFn =
    std::function<std::optional<ItemIdentity>(const std::string &folder, const std::string &name)>;

// What the planner asks of a disk that may fold letter case; either may be
// empty (no folding is then looked for).
struct CaseLook {
    // Whether the file system of `folder` takes a name in another letter
    // case as the same: asked with the name of an item there.
    std::function<bool(const std::string &folder, const std::string &name)> folds;
    // The spelling under which `folder` lists the item `name` reaches there,
    // or nothing (FolderItem::SpellingInFolder).
    std::function<std::optional<std::string>(const std::string &folder, const std::string &name)> spelling;
};

// Decides which entries may be renamed. Refused, with a reason, are: a new
// name that is not valid; a name wanted by two entries of the same folder
// (all of them); a source listed twice (the later ones); a name held by an
// item that is not itself renamed away by an accepted entry (repeated until
// nothing changes, since a refused entry keeps holding its own name). A name
// held by the item itself (a change of letter case on a case-insensitive file
// system) counts as free. On a disk that folds letter case (`caseLook`) the
// item holding a name is the one the folder lists under the spelling it
// reaches, whatever identity each spelling shows (exFAT through FUSE numbers
// each anew): the item's own name in another case is free, another row's
// item is waited for; and new names of one folder that fold together are
// refused, all of them, each naming the other.
// `occupants` tells, for each entry in order, who holds its new name in its
// folder now (looked at beforehand, off the window's thread: the planner
// itself asks no disk but through `caseLook`). `afterStep` runs after every
// entry of each pass (yielding).
using Occupants = std::vector<std::optional<ItemIdentity>>;
std::vector<Decision> Plan(const std::vector<Entry> &entries, const Occupants &occupants,
                           const std::function<void()> &afterStep = {}, const CaseLook &caseLook = {});
// The same with the occupants asked of `occupant` first, for every entry
// whose new name is valid.
std::vector<Decision> Plan(const std::vector<Entry> &entries, const OccupantFn &occupant,
                           const std::function<void()> &afterStep = {}, const CaseLook &caseLook = {});

// How one entry of an executed plan ended.
struct Result {
    // NotDone: the run was stopped before this entry was reached.
    enum class State { Refused, Done, Failed, NotDone };
    State state = State::Refused;
    std::string reason;      // refused or failed: why
    std::string currentName; // the item's name after the run
};

// Renames the entry's item from `from` to `to` inside its folder without
// ever replacing an item. Returns 0, kFileExists when `to` is taken, or
// another code; `why` gets a readable reason on failure.
using RenameFn =
    std::function<int(const Entry &entry, const std::string &from, const std::string &to, std::string &why)>;

// Swaps the names of two entries' items in their folder in one atomic step:
// `a`, now called `aName`, takes `bName` and `b` takes `aName`. Returns 0,
// or another code when nothing was changed (the file system cannot, or an
// item is not the one planned).
using ExchangeFn = std::function<int(const Entry &a, const std::string &aName, const Entry &b,
                                     const std::string &bName, std::string &why)>;

// Told about an item that stays under the temporary name `tempName` because
// the run was broken off (the program quits) and neither its new name nor
// its own could be given back to it.
using StrandedFn = std::function<void(const Entry &entry, const std::string &tempName)>;

// Carries out the accepted entries. Folders are handled deepest first, so an
// item is renamed before the folder holding it, while its path still leads to
// it. Within a folder an entry waits until the item holding its new name has
// left that name. A cycle of k names takes k - 1 exchanges where `exchange`
// is given and the file system can (no name is ever missing); otherwise one
// member moves to a temporary name (see TemporaryName). An entry whose
// name stays taken because its predecessor failed fails too. A cycle that
// cannot be finished once an item is under a temporary name is put back
// whole where the names are still free: the members that took each other's
// names go back to their own (failed, the reason saying so), then the item;
// otherwise the reason says where it was left. Should the run be broken off
// by an exception (a job unwound when the program quits) while an item is
// under a temporary name, the item is first taken on to its new name, or
// else back to its own with the rest of its cycle put back as above;
// `stranded` hears of one that can have neither.
// `afterStep` runs after every single rename (progress, yielding).
// `stopRequested` is asked between renames at the points where nothing is
// half-done: no item under a temporary name, no chain or cycle begun and
// not finished. True there ends the run: every entry not yet renamed is
// NotDone and keeps its own name.
std::vector<Result> Execute(const std::vector<Entry> &entries, const std::vector<Decision> &plan,
                            const RenameFn &rename, const std::string &salt,
                            const std::function<void()> &afterStep = {}, const ExchangeFn &exchange = {},
                            const StrandedFn &stranded = {}, const std::function<bool()> &stopRequested = {});

// Whether Execute renames the items of folder `a` before those of folder
// `b`: the deeper folder first, folders of one depth in the order of their
// paths.
bool FolderComesFirst(const std::string &a, const std::string &b);

// The temporary name of the `counter`th item a run parks: "vt-swap-", the
// salt, the counter and the item's own name, "vt-swap-<salt>-<n>-<name>",
// cut at a character boundary to fit the longest name a folder takes.
std::string TemporaryName(const std::string &salt, int counter, const std::string &name);

// Maps paths listed before a run to where the items are after its renames.
// Record every renamed item's old path with its new name; Apply then
// substitutes the new names of the item and of all its renamed folders.
class PathRemap {
public:
    void Add(const std::string &oldPath, const std::string &newName);
    bool Empty() const { return renamed_.empty(); }
    std::string Apply(const std::string &path) const;

private:
    std::map<std::string, std::string, std::less<>> renamed_;
};

} // namespace vt::runplan

#pragma once
// The looks a run takes at the disk before it changes anything, off the
// window's thread: the looks of a stretch of rows, the occupants of the new
// names and the letter-case looks of the planner, each handed to a helper
// in batches that end with the worker's time slice (TimeLeftInSlice), so
// that a disk that answers slowly or not at all never holds up the window
// and a Cancel is heard meanwhile. On the main stack (a test calling the
// run itself) they simply run there.
#include "actions/runplan.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::runlooks {

// The path look k is made on (an item, or the folder it is looked for in),
// asked on the window's thread before the looks are handed over: a batch
// holds the looks of one disk only, so that a disk that does not answer is
// the one its silent helper counts against (DiskOf), and the looks of
// another disk go on being answered however often the dead one is tried.
// Paths of one folder are best given one after another: the disk is looked
// up once for each run of them.
using LookPlace = std::function<std::string_view(std::size_t k)>;

// Runs `look(k)` for every k from 0 to n - 1, in order, off the window's
// thread; `look` owns what it uses (a batch given up runs on alone). Each
// batch holds the folders it reaches open (ReachedFolderCache). False when
// `stop` came first or a Cancel gave up a look its disk did not answer:
// the looks not made are moot then, since nothing has changed yet.
bool InBatches(std::size_t n, std::function<void(std::size_t k)> look, const LookPlace &place,
               const std::function<bool()> &stop);

// As InBatches, for looks made whether or not a Cancel came (what a run
// tells once it has ended): each batch is waited for while its disk answers
// and given up once it goes kGiveUpAfter without an answer. False when one
// was given up; the looks not made are then not made at all.
bool InBatchesWhileAnswering(std::size_t n, std::function<void(std::size_t k)> look, const LookPlace &place);

// The occupant of every entry's new name, looked at off the window's
// thread; nothing when stopped first.
std::optional<runplan::Occupants>
OccupantsOf(const std::shared_ptr<const std::vector<runplan::Entry>> &entries,
            const std::function<bool()> &stop);

// The letter-case looks of the planner (runplan::CaseLook), answered from
// what was looked at. A question not yet looked at is noted and answered
// "no"; the plan is then made again once the noted questions were looked
// at off the window's thread, until a plan asks nothing new.
class CaseBook {
public:
    runplan::CaseLook Look();
    bool Missed() const { return !missed_.empty(); }
    // Looks at the noted questions; false when stopped first.
    bool LookAtMissed(const std::function<bool()> &stop);

private:
    using Key = std::pair<std::string, std::string>; // folder, name
    struct Question {
        bool folds = false; // FoldsCaseIn, else SpellingInFolder
        Key key;
    };
    std::map<Key, bool> folds_;
    std::map<Key, std::optional<std::string>> spelling_;
    std::vector<Question> missed_;
};

} // namespace vt::runlooks

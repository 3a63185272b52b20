#pragma once
// The closing text of a run (rundriver.h): the bare success text, or the
// failed rows with their reasons; after a Cancel, how many rows were done,
// failed and not done; and the rows not carried whose items are gone from
// under the run. Internal to actions/.
#include "actions/rundriver.h"
#include "actions/runplan.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vt::rundriver {

// What the closing text reads of the rows besides their outcomes.
struct ReportRows {
    const std::vector<RowResult> *rows = nullptr;
    // A row skipped for listing an item an earlier row lists: that row;
    // -1 for every other row.
    std::function<int(std::size_t row)> duplicateOf;
    // The row's path as the text names it.
    std::function<std::string(std::size_t row)> listedPath;
};

// The closing text: the bare success text when every row went through,
// otherwise the failed rows with their reasons; after a stop, how many rows
// were done, failed and not done, which add up to every row of the run (a
// row listing an item again counts as that item's first row does; an
// unselected row of a selected-only run is no row of the run), and the rows
// not done among them.
std::string ClosingMessage(const ReportRows &in, bool cancelled);

// Whether the run looks for a row's item once it has ended: a row not done
// or failed, unless its reason is already `notFound` (NotFoundReason).
bool MayBeGone(const RowResult &r, const std::string &notFound);

// A row the run looks for once it has ended, and every place its item may
// stand: where it was listed, under its new name, where the run put it.
struct GoneLook {
    std::size_t row = 0;
    std::vector<std::string> places;
    // The new name the run did not give it (empty: none), where only the
    // listed item itself counts: another item may hold that name.
    std::string newName;
    ItemStamp listed;
};

// The part of the closing text that names the rows whose items stand at
// none of their places (each place answered "not found", and the new name
// not found or holding another item), after a line
// break; empty when there is none. The looks are made off the window's
// thread in batches, waited for while their disk answers; a disk that goes
// a second without an answer ends them, and nothing is told then.
std::string GoneRowsText(const ReportRows &in, std::vector<GoneLook> looks);

// The renames given up on their silent disk (`underWay`, indices into
// `entries`) that their helper has ended since, as `namesNow` tells (the
// disk answered before the report is written): the row of each (`rowOf`)
// is told as its rename ended, renamed (done; for a move, copy or delete,
// renamed and not carried) or not renamed (not done). An entry still under
// a temporary name, or whose rename the helper is still in (`inFlight`: it
// may yet end either way), keeps its reason.
void TellGivenUpRenames(const std::vector<runplan::Entry> &entries, const std::vector<std::size_t> &underWay,
                        const std::vector<std::string> &namesNow, const std::vector<std::size_t> &inFlight,
                        int action, const std::function<RowResult &(std::size_t entry)> &rowOf);

} // namespace vt::rundriver

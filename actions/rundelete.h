#pragma once
// The permanent delete's own steps of a run (rundriver.h): which rows went
// with a folder whose delete a stop cut short. DeleteForGood (rundriver.h)
// lives beside them. Internal to actions/.
#include "actions/rundriver.h"
#include "actions/runfilestep.h"

#include <functional>
#include <string>
#include <vector>

namespace vt::rundriver {

// After a stop: a row still pending from `from` on, inside a folder whose
// delete was stopped part-way, is done when its item went with what the
// folder lost. `pathNow` tells where a row's item is now. The look is made
// off the window's thread and given up with the rest of the run when the
// disk does not answer.
void FinishRowsGoneWithTheirFolder(const FileStep &step, std::vector<RowResult> &rows, int from,
                                   const std::function<std::string(int row)> &pathNow);

} // namespace vt::rundriver

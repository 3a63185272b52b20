#pragma once
// What a join run's first step finds before anything is written: the
// destination folder still the one chosen, the output not one of the inputs
// (under any spelling of its path on a disk that folds letter case), every
// input there and readable; then the output opened.
#include "join/takeback.h"
#include "platform/folderitem.h"

#include <string>
#include <utility>
#include <vector>

namespace vt::joinwork {

class Output;

struct Opening {
    bool pinned = false; // the destination folder is still the one chosen
    bool outputIsInput = false;
    // The output at `outputPath` is the input `inputSpelledOtherwise`, its
    // path spelled otherwise (a disk that folds letter case).
    std::string outputPath, inputSpelledOtherwise;
    std::vector<std::pair<std::string, std::string>> unusable; // inputs missing or unreadable, and why
    std::string box;                                           // the output could not be opened
    std::vector<std::string> notes;
    bool appending = false;
    std::vector<PendingProof> proofs; // take-backs waiting for their proofs
    bool opened = false;              // the folder was opened and swept: the proofs are to be made
};

// What the run asks of its first step.
struct OpeningAsked {
    std::shared_ptr<FolderItem> pinned; // the folder chosen, pinned (none: any)
    std::string folderPath, name, targetPath;
    std::vector<std::string> paths; // the inputs
    bool checkInputs = false;       // every input looked at and opened first
};

// The first half of the first step, on a helper: the looks, then the folder
// opened and swept by `out` (its proofs to be made next).
Opening LookBeforeOpening(const OpeningAsked &asked, Output &out);

} // namespace vt::joinwork

#pragma once
// The join's sweep of its destination folder and the take-back of what a
// killed append left: a record of an append whose maker is gone names the
// output, the end of its last whole input and the input being written; the
// part past that end is cut back only where it is proven to be the input's
// and nothing was written after it.
#include "join/undorecord.h"
#include "platform/fserror.h"
#include "platform/fssys.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vt::joinwork {

// A take-back waiting for its proof: the record that asks for it (by its
// identity), what it says, the output open to cut and its length when it
// was looked at; then what the proof came to.
struct PendingProof {
    ItemIdentity record;
    UndoRecord rec;
    std::string outputPath;
    std::shared_ptr<fsys::Fd> out;
    std::uint64_t size = 0;
    bool answered = false, proven = false;
};

// A part of an input that a broken-off append left in its output and that
// was not taken back: bytes `from` to `to` of the output, the record that
// tells of it (kept until the part is dealt with), and the note told of it.
// Nothing is joined into that output meanwhile.
struct PartLeft {
    ItemIdentity output;
    std::uint64_t from = 0, to = 0;
    std::string outputPath, inputPath, recordPath, note;
};

// Makes each take-back's proof on a helper, from the run's fiber, with the
// one patience (platform/thread.h): waited for while the input's disk
// answers, given up once it goes kGiveUpAfter without an answer, Cancel
// asked or not. An output whose proof was given up is held until it
// answers: nothing is joined into it meanwhile.
void ProveTakeBacks(std::vector<PendingProof> &proofs);

// The join's own clean-up of the destination folder, through the one
// sweeper (platform/sweeper.h): hidden outputs and records of processes that
// are gone, never one of the run's inputs. What a record's append left is
// taken back where that is proven safe: the proofs are handed back
// (`proofs`), and once made, a second sweep (`proven`) finishes them, each
// with its record locked again. Returns what the user is to be told, and
// the parts left.
struct SweepFound {
    std::vector<std::string> notes;
    std::vector<PartLeft> parts;
};
SweepFound SweepJoinLeftovers(int dirfd, const std::string &folderPath, std::vector<ItemIdentity> inputs,
                              std::vector<PendingProof> *proofs, const std::vector<PendingProof> *proven);

} // namespace vt::joinwork

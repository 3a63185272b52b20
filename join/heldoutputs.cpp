/*
 * A process-wide registry, guarded by one mutex, of output identities that sessions hold and of
 * take-backs still waiting on a disk, with their paths. Hold refuses a duplicate, so each identity
 * is held at most once; Release and Answered each remove only the first match.
 */
#include "join/heldoutputs.h"

#include "join/jointexts.h"

#include <algorithm>

namespace vt::joinwork {

HeldOutputs &HeldOutputs::get() {
    static HeldOutputs *held = new HeldOutputs; // (outlives calls given up at exit)
    return *held;
}

bool HeldOutputs::Hold(const ItemIdentity &id) {
    std::lock_guard lock(mutex_);
    if (std::find(sessions_.begin(), sessions_.end(), id) != sessions_.end()) return false;
    sessions_.push_back(id);
    return true;
}

void HeldOutputs::Release(const ItemIdentity &id) {
    std::lock_guard lock(mutex_);
    if (auto it = std::find(sessions_.begin(), sessions_.end(), id); it != sessions_.end())
        sessions_.erase(it);
}

bool HeldOutputs::Holds(const ItemIdentity &id) {
    std::lock_guard lock(mutex_);
    return std::find(sessions_.begin(), sessions_.end(), id) != sessions_.end();
}

std::string HeldOutputs::Waiting(const ItemIdentity &id) {
    std::lock_guard lock(mutex_);
    // The message is built from the stored paths on each call, for the first wait whose output
    // matches.
    for (const Waits &w : waiting_)
        if (w.output == id) return JoinText::TakeBackNoAnswer(w.outputPath, w.inputPath);
    return {};
}

void HeldOutputs::Wait(const ItemIdentity &id, const std::string &outputPath, const std::string &inputPath) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(Waits{id, outputPath, inputPath});
}

void HeldOutputs::Answered(const ItemIdentity &id) {
    std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (it->output == id) {
            // Only the first matching wait is removed; another Wait with the same identity stays
            // until answered too.
            waiting_.erase(it);
            return;
        }
}

} // namespace vt::joinwork

#pragma once
// The outputs this process holds: each appended output open in a run's
// session (one given up on a hung disk included, until its call returns),
// and each whose earlier record waits for a disk that did not answer, with
// the message that says so. A join into one of them is refused.
#include "platform/fserror.h"

#include <mutex>
#include <string>
#include <vector>

namespace vt::joinwork {

class HeldOutputs {
public:
    static HeldOutputs &get();
    // Registers `id` as held by a session; false when it is held already.
    bool Hold(const ItemIdentity &id);
    void Release(const ItemIdentity &id);
    // Whether a session of this process holds `id`.
    bool Holds(const ItemIdentity &id);
    // The message of a take-back that waits for a disk, in the user's
    // language, or "".
    std::string Waiting(const ItemIdentity &id);
    void Wait(const ItemIdentity &id, const std::string &outputPath, const std::string &inputPath);
    void Answered(const ItemIdentity &id);

private:
    std::mutex mutex_;
    std::vector<ItemIdentity> sessions_;
    struct Waits {
        ItemIdentity output;
        std::string outputPath, inputPath;
    };
    std::vector<Waits> waiting_;
};

} // namespace vt::joinwork

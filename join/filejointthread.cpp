#include "join/filejointthread.h"

#include "platform/binarystream.h"
#include "platform/dialogs.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <random>

namespace vt {

namespace {

// A new output while it is being built: a hidden file of its own in the
// destination folder, named after the join only when it is complete.
class StagedOutput {
public:
    explicit StagedOutput(const FolderItem &folder) : folder_(folder) {}
    ~StagedOutput() { Discard(); }
    StagedOutput(const StagedOutput &) = delete;
    StagedOutput &operator=(const StagedOutput &) = delete;

    const FolderItemPtr &item() const { return item_; }

    // Creates the file under a name nobody uses; never opens an existing one.
    bool Create() {
        static std::mt19937 rng{std::random_device{}()};
        for (int attempt = 0; attempt < 64; ++attempt) {
            char name[40];
            std::snprintf(name, sizeof name, ".vt-join-%08x.part", static_cast<unsigned>(rng()));
            FolderItemPtr candidate = folder_.Child(name);
            if (!candidate) return false;
            if (BinaryStreamPtr s = candidate->CreateBinaryFile("All")) {
                identity_ = s->Identity();
                s->Close();
                item_ = std::move(candidate);
                return identity_.has_value();
            }
            if (candidate->LastErrorCode() != kFileExists) return false;
        }
        return false;
    }

    // Gives the file the output's name, never replacing an item of that name.
    bool Publish(const std::string &name) {
        if (!item_ || !StillOurs() || !item_->Rename(name)) return false;
        item_.reset();
        return true;
    }

    // Removes the file when it is still the one created here.
    void Discard() {
        if (item_ && StillOurs())
            item_->Delete(false);
        item_.reset();
    }

private:
    bool StillOurs() const {
        const auto now = item_->Identity();
        return now && identity_ && *now == *identity_ && !item_->IsAlias() && !item_->IsFolder();
    }

    const FolderItem &folder_;
    FolderItemPtr item_;
    std::optional<ItemIdentity> identity_;
};

} // namespace

void FileJointThread::complete(bool &completed, bool ok, const std::string &status) {
    completed = true;
    BindingComplete.raise(*this, ok, status);
}

void FileJointThread::Event_Run() {
    bool completed = false;
    try {
        runJoin(completed);
    } catch (const WorkerCancelled &) {
        throw; // the program is closing: leave the window alone
    } catch (...) {
        // A handler failed: the run still ends through its completion event
        // (which unlocks the window), then the error is reported.
        if (!completed)
            complete(completed, false, kFailed);
        throw;
    }
}

void FileJointThread::runJoin(bool &completed) {
    BindingStart.raise(*this);
    const std::int32_t last = static_cast<std::int32_t>(
        std::min<std::size_t>(p_inF.size(), std::numeric_limits<std::int32_t>::max())) - 1;
    // The folder chosen may since have been replaced by another (or its disk
    // unmounted, leaving the bare mount point): nothing is written there.
    if (!p_outF || !p_outF->StillThePinnedItem()) {
        complete(completed, false, kNoDestination);
        return;
    }
    if (last < 0) {
        complete(completed, false, kNoSources);
        return;
    }

    const FolderItemPtr target = p_outF->Child(p_FileName);
    if (!target) {
        MsgBox(kBadOutputName);
        complete(completed, false, kFailed);
        return;
    }

    // An existing output is appended to; it must not be one of the inputs.
    const std::optional<ItemIdentity> existing = target->Identity();
    if (existing) {
        for (std::int32_t i = 0; i <= last; ++i) {
            if (const FolderItemPtr &in = p_inF[static_cast<std::size_t>(i)]) {
                const auto id = in->Identity();
                if (id && *id == *existing) {
                    MsgBox(kOutputIsInput);
                    complete(completed, false, kFailed);
                    return;
                }
            }
            YieldNow();
        }
    }

    StagedOutput staged(*p_outF);
    bool ok = true;
    for (std::int32_t i = 0; i <= last; ++i) {
        BindingProgress.raise(*this, i, last);
        if (p_Stop)
            break;
        FolderItemPtr out = target;
        if (!existing) {
            if (!staged.item() && !staged.Create()) {
                MsgBox(kJointError);
                ok = false;
                break;
            }
            out = staged.item();
        }
        if (!MP_Joint(p_inF[static_cast<std::size_t>(i)], out)) {
            ok = false;
            break;
        }
        YieldNow();
    }

    if (!existing) {
        if (!p_Stop && ok && !staged.Publish(p_FileName)) {
            MsgBox(kJointError);
            ok = false;
        }
        staged.Discard();
    }

    if (p_Stop)
        complete(completed, false, kCancelled);
    else if (ok)
        complete(completed, true, kCompleted);
    else
        complete(completed, false, kFailed);
}

bool FileJointThread::MP_Joint(const FolderItemPtr &input, const FolderItemPtr &output) {
    if (!input || !output)
        return false;
    BinaryStreamPtr in = input->OpenAsBinaryFile(false);
    if (!in)
        return false;

    BinaryStreamPtr out;
    bool failed = false;
    try {
        // Never replaces: an output that exists but cannot be opened makes the
        // create fail as well.
        out = output->OpenAsBinaryFile(true);
        if (!out)
            out = output->CreateBinaryFile("All");
        if (!out) {
            failed = true;
        } else {
            const auto inId = in->Identity();
            const auto outId = out->Identity();
            if (!inId || !outId) {
                failed = true;
            } else if (*inId == *outId) {
                in->Close();
                out->Close();
                MsgBox(kOutputIsInput);
                return false;
            }
        }
        // The input as long as it was when opened, so a file that grows
        // meanwhile cannot keep the copy going.
        const std::uint64_t end = failed ? 0 : in->Length();
        while (!failed && in->Position() < end) {
            if (p_Stop)
                break;
            const std::uint64_t want = std::min<std::uint64_t>(kBlockSize, end - in->Position());
            const std::string block = in->Read(static_cast<std::size_t>(want));
            if (block.empty()) {
                failed = in->LastErrorCode() != kFileOk;
                break; // the input ended early
            }
            if (!out->Write(block)) {
                failed = true;
                break;
            }
            YieldNow();
        }
        if (!failed && !out->Close())
            failed = true;
        in->Close();
    } catch (const std::exception &) {
        failed = true;
    }
    if (failed) {
        if (out)
            out->Close();
        in->Close();
        MsgBox(kJointError);
        return false;
    }
    return true;
}

} // namespace vt

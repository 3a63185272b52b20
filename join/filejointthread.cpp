#include "join/filejointthread.h"

#include "platform/binarystream.h"
#include "platform/dialogs.h"
#include "platform/labels.h"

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
    // Why the last Create or Publish failed.
    int lastError() const { return error_; }

    // Creates the file under a name nobody uses; never opens an existing one.
    bool Create() {
        static std::mt19937 rng{std::random_device{}()};
        for (int attempt = 0; attempt < 64; ++attempt) {
            char name[40];
            std::snprintf(name, sizeof name, ".vt-join-%08x.part", static_cast<unsigned>(rng()));
            FolderItemPtr candidate = folder_.Child(name);
            error_ = kFileBadName;
            if (!candidate) return false;
            if (BinaryStreamPtr s = candidate->CreateBinaryFile("All")) {
                identity_ = s->Identity();
                s->Close();
                item_ = std::move(candidate);
                error_ = kFileIOError;
                return identity_.has_value();
            }
            error_ = candidate->LastErrorCode();
            if (error_ != kFileExists) return false;
        }
        return false;
    }

    // Gives the file the output's name, never replacing an item of that name.
    bool Publish(const std::string &name) {
        error_ = kFileRefused;
        if (!item_ || !StillOurs()) return false;
        if (!item_->Rename(name)) {
            error_ = item_->LastErrorCode();
            return false;
        }
        item_.reset();
        return true;
    }

    // Removes the file when it is still the one created here.
    void Discard() {
        if (item_ && StillOurs()) item_->Delete(false);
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
    int error_ = kFileIOError;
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
        if (!completed) complete(completed, false, kFailed);
        throw;
    }
}

void FileJointThread::runJoin(bool &completed) {
    BindingStart.raise(*this);
    const std::int32_t last = static_cast<std::int32_t>(std::min<std::size_t>(
                                  p_inF.size(), std::numeric_limits<std::int32_t>::max())) -
                              1;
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

    // Reports name the output by its own name, not the hidden one it is
    // built under.
    outputShown_ = target->AbsolutePath();
    struct Forget {
        std::string &shown;
        ~Forget() { shown.clear(); }
    } forget{outputShown_};
    StagedOutput staged(*p_outF);
    bool ok = true;
    for (std::int32_t i = 0; i <= last; ++i) {
        BindingProgress.raise(*this, i, last);
        if (p_Stop) break;
        FolderItemPtr out = target;
        if (!existing) {
            if (!staged.item() && !staged.Create()) {
                reportError(outputShown_, staged.lastError());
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
            reportError(outputShown_, staged.lastError());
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

void FileJointThread::reportError(const std::string &path, int fileErrorCode) {
    MsgBox(std::string(kJointError) + "\n" + path + " : " + ReportText::ForError(fileErrorCode));
}

bool FileJointThread::MP_Joint(const FolderItemPtr &input, const FolderItemPtr &output) {
    if (!input || !output) return false;
    BinaryStreamPtr in = input->OpenAsBinaryFile(false);
    if (!in) return false;
    const std::string &outputPath = outputShown_.empty() ? output->AbsolutePath() : outputShown_;

    BinaryStreamPtr out;
    // What failed: the file to name and the reason.
    std::string failedPath;
    int failedCode = kFileOk;
    auto fail = [&](const std::string &path, int code) {
        failedPath = path;
        failedCode = code >= 100 ? code : kFileIOError;
    };
    try {
        // Never replaces: an output that exists but cannot be opened makes the
        // create fail as well.
        out = output->OpenAsBinaryFile(true);
        if (!out) out = output->CreateBinaryFile("All");
        if (!out) {
            fail(outputPath, output->LastErrorCode());
        } else {
            const auto inId = in->Identity();
            const auto outId = out->Identity();
            if (!inId || !outId) {
                fail(inId ? outputPath : input->AbsolutePath(), kFileIOError);
            } else if (*inId == *outId) {
                in->Close();
                out->Close();
                MsgBox(kOutputIsInput);
                return false;
            }
        }
        // The input as long as it was when opened, so a file that grows
        // meanwhile cannot keep the copy going. Each step is copied in the
        // kernel where it can be.
        const std::uint64_t end = failedPath.empty() ? in->Length() : 0;
        while (failedPath.empty() && in->Position() < end) {
            if (p_Stop) break;
            const std::uint64_t want = std::min<std::uint64_t>(kCopyStep, end - in->Position());
            const std::int64_t copied = in->CopyTo(*out, static_cast<std::size_t>(want));
            if (copied < 0) {
                fail(input->AbsolutePath(), in->LastErrorCode());
                break;
            }
            if (copied == 0) break; // the input ended early
            YieldNow();
        }
        if (failedPath.empty() && !out->Close()) fail(outputPath, out->LastErrorCode());
        in->Close();
    } catch (const std::exception &) {
        fail(input->AbsolutePath(), kFileIOError);
    }
    if (!failedPath.empty()) {
        if (out) out->Close();
        in->Close();
        reportError(failedPath, failedCode);
        return false;
    }
    return true;
}

} // namespace vt

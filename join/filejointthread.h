#pragma once
// The joining worker: appends its input files, in order, to one output file
// in a destination folder, reporting through three events raised on its own
// fiber.
//
// A run raises BindingStart first, BindingProgress(index, last) before each
// input, and BindingComplete(ok, status) exactly once at the end, also when
// an event handler throws (the error then goes on to the scheduler).
//
// Where the output goes:
//   - An output that exists is appended to, never replaced. A run whose
//     output is one of its inputs (same device and inode) is refused before
//     anything is written, since reading a file while appending to it would
//     never reach its end.
//   - A new output is built under a hidden temporary name in the destination
//     folder and given its name (never replacing anything) only once every
//     input went in. A run that fails or is cancelled removes it, so no
//     partial file appears under the output name.
#include "platform/control.h"
#include "platform/folderitem.h"
#include "platform/thread.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

class FileJointThread : public Thread {
public:
    const char *className() const override { return "FileJointThread"; }
    bool isA(const std::string &cls) const override { return cls == "FileJointThread" || Thread::isA(cls); }

    // Bytes copied per step; the run yields and looks at a stop request
    // after each. A step is copied inside the kernel where the file systems
    // allow it, else by reads and writes of kBlockSize bytes.
    static constexpr std::size_t kCopyStep = 4 * 1024 * 1024;
    static constexpr std::size_t kBlockSize = 262144;

    // Status texts of BindingComplete.
    static constexpr const char *kNoDestination = "結合先フォルダ不明";
    static constexpr const char *kNoSources = "結合元ファイル不明";
    static constexpr const char *kCancelled = "結合キャンセル";
    static constexpr const char *kCompleted = "結合完了";
    static constexpr const char *kFailed = "結合エラー";
    // Message boxes.
    static constexpr const char *kJointError = "Error<MG_Joint>";
    static constexpr const char *kOutputIsInput =
        "結合ファイルが結合元ファイルと同じファイルのため、結合できません";
    static constexpr const char *kBadOutputName = "結合ファイル名が正しくないため、結合できません";

    std::vector<FolderItemPtr> p_inF; // the input files, in joining order
    FolderItemPtr p_outF;             // the destination folder
    std::string p_FileName;           // the name of the joined file
    bool p_Stop = false;              // stop requested

    EventSlot<void(FileJointThread &)> BindingStart;
    EventSlot<void(FileJointThread &, std::int32_t, std::int32_t)> BindingProgress;
    EventSlot<void(FileJointThread &, bool, const std::string &)> BindingComplete;

    // Appends the whole of `input` (as long as it was when opened) to
    // `output`, which is opened at its end or, when it does not exist,
    // created; never replaced. True when the input went in to its end, or
    // when a stop request ended the copy early. False without a message when
    // either item is missing or the input cannot be opened; False after the
    // message box "Error<MG_Joint>" when the output cannot be opened or
    // created or a read, write or close fails (what was written stays), and
    // after a refusal message when both are the same file. The error box
    // names the file and the reason, in the user's language.
    bool MP_Joint(const FolderItemPtr &input, const FolderItemPtr &output);
    void MP_Stop() { p_Stop = true; }
    void MP_Initialize() {
        p_FileName.clear();
        p_inF.clear();
        p_outF.reset();
        p_Stop = false;
    }

protected:
    void Event_Run() override;
    std::function<void()> captureJob() override {
        return [this, in = p_inF, out = p_outF, name = p_FileName, stop = p_Stop] {
            p_inF = in;
            p_outF = out;
            p_FileName = name;
            p_Stop = stop;
        };
    }

private:
    void runJoin(bool &completed);
    void reportError(const std::string &path, int fileErrorCode);
    // The output's name as the user knows it, for reports while the output is
    // built under a hidden name.
    std::string outputShown_;
    void complete(bool &completed, bool ok, const std::string &status);
};

} // namespace vt

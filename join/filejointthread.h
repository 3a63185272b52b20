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
//   - An output that exists is appended to, never replaced, and only whole
//     inputs stay appended: when an input cannot be appended to its end (a
//     full disk, a read error, an input changed, replaced or cut short, the
//     program closing) the output is cut back to the end of the last whole
//     input, and the error box says so. It is written only at its end
//     (O_APPEND), and before and after every step it must be exactly as long
//     as the run left it: when another program has written to it or cut it
//     meanwhile, the run stops, leaves every byte of the file as it is (its
//     own part of the input too: cutting it back would cut theirs) and the
//     box names the output and says so. While it writes an input, a hidden
//     record ".vt-join-<pid>-<n>.undo" beside the output tells the next join
//     into that folder what to take back if this process is killed (no
//     record, no append: where it cannot be made the output is refused by
//     name before anything is written). A record is written in full under a
//     hidden temporary name and only then named, so no record is ever seen
//     empty or half-written (join/undorecord.h). That join takes the part
//     back only when its bytes prove to be the input's and the output's
//     length, looked at again right before the cut, did not change during
//     the proof, and only where that look and the cut are local calls
//     (never on FUSE or a network disk); it looks again after the cut and
//     says what it did. A part it does not take back stays with its record,
//     and a join into that output is refused, naming the part's bytes and
//     what the user can do, until the part is cut off or the record removed
//     (join/takeback.h). The proof is waited for while the input's disk
//     answers; once it goes a second without an answer it is given up: the
//     record stays, the message names that input, and a join into that
//     output is refused until the disk answers. A record that cannot be read
//     is kept and told.
//   - A run whose output is one of its inputs is refused before anything is
//     written: the same device and inode, the same path under another
//     spelling on a disk that folds letter case, or, where the output or an
//     input lies on a view (FUSE, a network disk, whose inode numbers and
//     caches prove nothing), an input whose bytes are all those the output
//     begins with, or that cannot be compared with it.
//   - No two joins of this program write into one output at once, in one
//     process or in several, on any disk: a run holds a lock keyed by the
//     output's path in a local folder of the user's own
//     (joinfile::LockJoinsInto) from its first look until its end, and a
//     join into an output that another holds is refused by name; so is one
//     into an output that a run of this process given up on a hung disk
//     still holds.
//   - A new output is built where no one sees it: an unnamed file in the
//     destination folder (O_TMPFILE), linked in under its name only once
//     every input went in, never replacing anything; like a copy it is not
//     flushed first (its inputs stay where they were). Where the file system
//     has no unnamed files, a hidden ".vt-join-<pid>-<n>.part" takes its
//     place and is renamed into place. A run that fails or is cancelled
//     leaves nothing.
//   - Leftovers of a process that died are swept by the next join into the
//     folder through platform/sweeper.h, never one of the run's inputs.
//
// Every input must be there and readable before anything is written: the
// box names each one that is missing or cannot be read. Each input is the
// file that was listed: when `p_inListed` holds what its row recorded, the
// file opened must have that identity, length and modification time, or it
// is refused by name. An input that ends before its length, or changes
// while it is read, is an error; an input whose times alone changed (a view
// that caches shows the times of its cache, then those of the disk behind)
// is judged by its bytes, read again and compared with those that went in.
//
// The run's file work is done on off the window's thread (OffThread) while
// its fiber gives the event loop its turns; a stop asked while a call on a
// hung disk does not return for a second ends the run without it, and the
// box says the disk did not answer. The call given up owns the run's output
// and writes nothing more (every write asks first); once the disk answers it
// cuts back what it wrote while nothing follows it, and otherwise keeps its
// record with the byte range left, which the next join into the folder
// tells.
#include "join/listedinput.h"
#include "platform/eventslot.h"
#include "platform/folderitem.h"
#include "platform/thread.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vt {

namespace joinwork {
class Output;
struct Session;
struct Opening;
struct OpeningAsked;
} // namespace joinwork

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
    // What the list recorded of each input, by the index of p_inF; an input
    // without an entry is taken as it is when opened.
    std::vector<std::optional<ListedInput>> p_inListed;
    // When set, called as the job starts (the window locked, every yield
    // giving the event loop its turn) to fill p_inF and p_inListed: a long
    // list's inputs are gathered there rather than where the join is asked for.
    std::function<void(FileJointThread &)> p_Gather;
    FolderItemPtr p_outF;   // the destination folder
    std::string p_FileName; // the name of the joined file
    bool p_Stop = false;    // stop requested
    // When set, also asked while the run waits for a file call: true stops
    // the run (the window's Cancel).
    std::function<bool()> p_StopRequested;

    EventSlot<void(FileJointThread &)> BindingStart;
    EventSlot<void(FileJointThread &, std::int32_t, std::int32_t)> BindingProgress;
    EventSlot<void(FileJointThread &, bool, const std::string &)> BindingComplete;

    // Appends the whole of `input` (as long as it was when opened) to
    // `output`, which is appended to when it exists and otherwise made new
    // and published as above; never replaced. True when the input went in to
    // its end, or when a stop request ended the copy early (the part copied
    // is then taken back). False without a message when either item is
    // nil; False after the message box "Error<MG_Joint>" when anything else
    // fails, the input being gone included (the output keeps none of the
    // input), and after a refusal message when both are the same file.
    // The error box names the file and the reason, in the user's language.
    bool MP_Joint(const FolderItemPtr &input, const FolderItemPtr &output);
    void MP_Stop() { p_Stop = true; }

    void MP_Initialize() {
        p_FileName.clear();
        p_inF.clear();
        p_inListed.clear();
        p_Gather = nullptr;
        p_StopRequested = nullptr;
        p_outF.reset();
        p_Stop = false;
    }

protected:
    void Event_Run() override;
    std::function<void()> captureJob() override {
        return [this, in = p_inF, listed = p_inListed, gather = p_Gather, out = p_outF, name = p_FileName,
                stop = p_Stop, asked = p_StopRequested] {
            p_StopRequested = asked;
            p_inF = in;
            p_inListed = listed;
            p_Gather = gather;
            p_outF = out;
            p_FileName = name;
            p_Stop = stop;
        };
    }

private:
    void runJoin();
    // The steps of a run (and of MP_Joint), each handed to a helper
    // (joinwork::Output's calls) and nothing when its disk did not answer:
    // the checks before anything is written and the output opened; the
    // refusal those checks came to, shown (true when refused); one input
    // appended whole or taken back (false when it did not go in); the output
    // named (`publish`) or dropped, and closed (the box to show, or "").
    std::optional<joinwork::Opening> openOutput(const std::shared_ptr<joinwork::Session> &s,
                                                const joinwork::OpeningAsked &asked);
    bool refusedAtOpening(const joinwork::Opening &opening);
    std::optional<bool> appendInput(const std::shared_ptr<joinwork::Session> &s, const std::string &path,
                                    const std::optional<ListedInput> &listed);
    std::optional<std::string> finishOutput(const std::shared_ptr<joinwork::Session> &s, bool publish);
    // Hands `task` to a helper and waits for it, the event loop turning
    // meanwhile; its result (a default one when it threw). Nothing when a
    // stop was asked and the task did not end within a short grace (a disk
    // that does not answer): the run then goes on without it, and the task,
    // owning the session, finishes and closes it on its own.
    template <class T> std::optional<T> await(const std::shared_ptr<joinwork::Session> &s,
                                              std::function<T(joinwork::Output &)> task);
    bool stopAsked() const;
    void complete(bool ok, const std::string &status);
    bool completed_ = false; // BindingComplete was raised
};

} // namespace vt

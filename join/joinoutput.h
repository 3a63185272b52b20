#pragma once
// The output of one join run: the destination folder held open, and in it
// either an existing file appended to or a new one staged unseen
// (platform/folderitem_staged.h). Its states: opened (OpenFolder, then
// OpenOutput), an input under way (Begin, CopyStep until done, or Abort),
// finished (Finish: a new output named, an appended one flushed) and closed
// (Close: what is left goes). Used by one call at a time on the helper pool,
// through the run's Session.
#include "join/listedinput.h"
#include "join/takeback.h"
#include "join/undorecord.h"
#include "platform/folderitem_bytecopy.h"
#include "platform/folderitem_staged.h"
#include "platform/fserror.h"
#include "platform/fssys.h"
#include "platform/pool.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vt::joinwork {

class Output {
public:
    // What one input's append came to: whether it went in whole, and the
    // message box to show ("" for none).
    struct Step {
        bool ok = false;
        std::string box;
    };
    // What a step of the copy came to: `done` once the input went in whole
    // (or failed: then `ok` is false and the box says why).
    struct Copied {
        bool ok = false, done = false;
        std::string box;
    };

    // Every write of an input asks first whether the run gave it up.
    Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    // What is left goes: an input under way is taken back, a new output
    // never named leaves nothing, the record goes (see Abort).
    ~Output() { Close(); }

    // Opens the destination folder and sweeps it (SweepJoinLeftovers): the
    // take-backs that wait for a proof are handed back (`proofs`), to be
    // made before OpenOutput. Empty when it went well, else the box to show;
    // notes() holds what the clean-up found to tell.
    std::string OpenFolder(const std::string &folderPath, const std::string &name,
                           const std::vector<std::string> &paths, std::vector<ItemIdentity> inputs,
                           std::vector<PendingProof> &proofs);
    // Finishes the take-backs whose proofs were made (`proven`), then opens
    // the output `name` in the folder: an existing output is opened to
    // append (O_APPEND: a write never lands anywhere but at its end). Empty
    // when it went well, else the box to show.
    std::string OpenOutput(const std::string &shownPath, const std::vector<PendingProof> &proven);

    bool appending() const { return appending_; }
    const std::vector<std::string> &notes() const { return notes_; }

    // Opens the input at `path` to append the whole of it (as long as it is
    // now), after the checks of the opening.
    Step Begin(const std::string &path, const ListedInput *listed);
    // Copies the next step of the input begun.
    Copied CopyStep();
    // Takes back what the input begun wrote so far (a stop). A run given up
    // on a disk that did not answer keeps its record where its part could
    // not be cut back, telling where that part lies and why.
    void Abort();

    // The run gave up waiting for this session's call (its disk did not
    // answer): nothing more is written from now on. Any thread.
    void GiveUp() { givenUp_ = true; }

    // Gives a new output its name, never replacing an item of that name. It
    // is not flushed first (the flush rule of platform/folderitem_staged.h):
    // its inputs stay where they were, so a power cut takes nothing that
    // cannot be joined again. An appended output is flushed. Empty when it
    // went well, else the box to show.
    std::string Finish();

    // Ends the run's file work: an input under way is taken back, a new
    // output never named leaves nothing, the record goes, and every file
    // is closed.
    void Close();

private:
    int out() const { return appending_ ? fd_.get() : new_.fd(); }
    std::string OpenExisting(const struct stat &st);
    std::string CreateUnseen();
    void Discard();
    void DropRecord();
    std::string Changed(std::uint64_t written);
    std::string CutBack(std::uint64_t written);
    int Record(const std::string &inputPath, const struct stat &input);
    int PublishRecord(const std::string &text);
    bool StillOurRecord() const;
    std::string InputThatMayBeTheOutput(std::uint64_t length) const;
    std::optional<Step> Refusal(const std::string &path, const struct stat &st, const ListedInput *listed,
                                bool opened) const;
    Copied Failed(const std::string &file, const std::string &reason);
    Copied Stopped(std::string box);
    std::string InputChanged();

    std::string name_, shown_, recordName_, folder_;
    std::vector<ItemIdentity> inputs_; // kept by the clean-up
    std::vector<std::string> inputPaths_;
    std::vector<PartLeft> parts_; // parts that broken-off joins left in the folder's files
    fsys::Fd lock_;               // this program's joins into the output (joinfile::LockJoinsInto)
    fsys::Fd dir_, fd_, record_;  // fd_: an output appended to
    staged::StagedFile new_;      // a new output
    std::vector<std::string> notes_;
    ItemIdentity id_;
    std::uint64_t end_ = 0;
    bool appending_ = false;
    // The input under way: open, as it was when opened, and how much of it
    // went in so far.
    fsys::Fd in_;
    std::string inPath_;
    struct stat inSt_ {};
    std::uint64_t written_ = 0, length_ = 0;
    bool inProgress_ = false;
    bool changedByOther_ = false;
    // The record of the input under way; kept after the run when a run given
    // up could not cut its part back.
    UndoRecord rec_;
    ItemIdentity recordId_;  // as its name showed it once named
    std::string recordText_; // what it holds
    bool keepRecord_ = false;
    int cutErr_ = -1;
    std::atomic<bool> givenUp_{false};
    bool held_ = false; // the output is registered in HeldOutputs
    // Steps of kCopyStep bytes, read and written in blocks of kBlockSize
    // where the kernel does not copy; the fault seam sees those writes as
    // writes (Op::Write).
    staged::ByteCopier bytes_;
};

// The run's file work on the helper pool: no call on a user's file is made
// on the event loop's thread; each step of a run goes to a helper while the
// run's fiber gives the event loop its turns, and a disk that hangs holds up
// only that helper. Every step owns the run's session (the output and its
// lock), so a step given up keeps it until its call returns; whoever lets go
// of the session last closes it there, on a helper.
struct Session {
    std::mutex mutex;
    Output out;
    DiskKey disk = kAnyDisk; // the output's folder's: every call of the run names it
};

// A run's hold on its session. Once the run's last step closed the session
// nothing of it is left to do; otherwise (a step given up, a refusal, the
// run unwound) letting go hands the session to a helper, so that its closing
// (by its last owner) never runs on the event loop's thread, and a run being
// unwound (the program closing) waits for it while its disk answers. (Should
// the disk go silent, the record beside the output lets the next join there
// take the part back.)
class SessionHold {
public:
    // `disk`: the disk of the output's folder (DiskOf).
    explicit SessionHold(DiskKey disk) : session_(std::make_shared<Session>()) { session_->disk = disk; }
    ~SessionHold();
    // The run's last step closed the session: no file of it is open any more.
    void Closed() { closed_ = true; }
    SessionHold(const SessionHold &) = delete;
    SessionHold &operator=(const SessionHold &) = delete;
    const std::shared_ptr<Session> &session() const { return session_; }

private:
    std::shared_ptr<Session> session_;
    bool closed_ = false;
};

} // namespace vt::joinwork

#include "join/joinoutput.h"

#include "join/filejointthread.h"
#include "join/heldoutputs.h"
#include "join/jointexts.h"
#include "platform/folderitem.h"
#include "platform/joinfile.h"
#include "platform/labels.h"
#include "platform/sweeper.h"
#include "platform/thread.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace vt::joinwork {

using JoinText::FailureBox;
using JoinText::Reason;

Output::Output() : bytes_{fsfault::Op::Write, false, FileJointThread::kBlockSize} {
    bytes_.SetMayWrite([this] { return !givenUp_ && !OffThreadCallGivenUp(); });
}

std::string Output::OpenFolder(const std::string &folderPath, const std::string &name,
                               const std::vector<std::string> &paths, std::vector<ItemIdentity> inputs,
                               std::vector<PendingProof> &proofs) {
    name_ = name;
    folder_ = folderPath;
    inputPaths_ = paths;
    dir_ = joinfile::OpenFolder(folderPath);
    if (!dir_) return FailureBox(folderPath, Reason(errno));
    // No two joins of this program write into one output at once, from any
    // process, on any disk: the lock is taken before the clean-up, which may
    // cut the output back, and held until the run's end.
    const std::string resolved = joinfile::PathOfOpenFolder(dir_.get());
    lock_ = joinfile::LockJoinsInto((resolved.empty() ? folderPath : resolved) + "/" + name);
    const int lockErr = errno;
    if (!lock_ && lockErr != EWOULDBLOCK)
        return FailureBox(folderPath + "/" + name, JoinText::NoJoinLock(Reason(lockErr)));
    struct stat named {};
    const bool exists = joinfile::LookAt(dir_.get(), name.c_str(), named) == 0;
    if (!lock_)
        return exists && HeldOutputs::get().Holds(IdentityOf(named))
                   ? JoinText::HeldByGivenUpJoin(folderPath + "/" + name)
                   : JoinText::JoinedByAnother(folderPath + "/" + name);
    // An existing output is the user's file whatever its name: the clean-up
    // keeps it as it keeps the inputs.
    if (exists) inputs.push_back(IdentityOf(named));
    inputs_ = inputs;
    SweepFound found = SweepJoinLeftovers(dir_.get(), folderPath, std::move(inputs), &proofs, nullptr);
    notes_ = std::move(found.notes);
    parts_ = std::move(found.parts);
    return {};
}

std::string Output::OpenOutput(const std::string &shownPath, const std::vector<PendingProof> &proven) {
    shown_ = shownPath;
    if (!proven.empty()) {
        SweepFound more = SweepJoinLeftovers(dir_.get(), folder_, inputs_, nullptr, &proven);
        notes_.insert(notes_.end(), more.notes.begin(), more.notes.end());
        parts_.insert(parts_.end(), more.parts.begin(), more.parts.end());
    }
    struct stat st {};
    if (joinfile::LookAt(dir_.get(), name_.c_str(), st) == 0) return OpenExisting(st);
    if (errno != ENOENT) return FailureBox(shown_, Reason(errno));
    return CreateUnseen();
}

// The existing output, looked at as `st`, opened to append.
std::string Output::OpenExisting(const struct stat &st) {
    if (!S_ISREG(st.st_mode)) return FailureBox(shown_, ReportText::ForError(kFileExists));
    fsys::Fd fd = joinfile::OpenToAppend(dir_.get(), name_.c_str());
    if (!fd) {
        const int e = errno;
        return FailureBox(shown_, e == ELOOP ? ReportText::ForError(kFileExists) : Reason(e));
    }
    struct stat opened {};
    if (joinfile::FactsOf(fd.get(), opened) != 0) return FailureBox(shown_, Reason(errno));
    if (!S_ISREG(opened.st_mode) || !(IdentityOf(opened) == IdentityOf(st)))
        return FailureBox(shown_, ReportText::ForError(kFileExists));
    // An earlier append into it, given up on a disk that did not answer, may
    // still hold it, or its take-back wait for a disk.
    if (std::string waiting = HeldOutputs::get().Waiting(IdentityOf(opened)); !waiting.empty()) {
        std::erase(notes_, waiting);
        return waiting;
    }
    // A part of an input that a broken-off join left at its end: nothing
    // goes after it until the user has dealt with it.
    for (const PartLeft &part : parts_)
        if (part.output == IdentityOf(opened)) {
            std::erase(notes_, part.note);
            return JoinText::PartLeftRefused(shown_, part.from, part.to, part.inputPath, part.recordPath);
        }
    if (!HeldOutputs::get().Hold(IdentityOf(opened))) return JoinText::HeldByGivenUpJoin(shown_);
    held_ = true;
    id_ = IdentityOf(opened);
    const auto length = static_cast<std::uint64_t>(opened.st_size);
    if (std::string refused = InputThatMayBeTheOutput(length); !refused.empty()) return refused;
    fd_ = std::move(fd);
    end_ = length;
    appending_ = true;
    return {};
}

// Where the output or an input lies on a view (FUSE, a network disk), that
// input may be the output itself reached by another path, whatever identity
// the view shows, and a cache may answer any look: its bytes are the proof
// that it is not. The box that refuses the input whose bytes are all those
// at the start of the output (`length` bytes long), or that cannot be
// compared with it; "" when no input is such.
std::string Output::InputThatMayBeTheOutput(std::uint64_t length) const {
    const bool outputOnView = IsOnViewFileSystem(folder_);
    for (const std::string &path : inputPaths_) {
        if (path.empty() || (!outputOnView && !IsOnViewFileSystem(path))) continue;
        struct stat seen {};
        if (joinfile::LookAt(AT_FDCWD, path.c_str(), seen) != 0 || !S_ISREG(seen.st_mode)) continue;
        const fsys::Fd in = joinfile::OpenToRead(AT_FDCWD, path.c_str());
        struct stat st {};
        if (!in || joinfile::FactsOf(in.get(), st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size == 0 || size > length) continue;
        // (Read apart from the append: a view may not read what it appends to.)
        const fsys::Fd out = joinfile::OpenToRead(dir_.get(), name_.c_str());
        const joinfile::Compared compared =
            out ? joinfile::CompareBytes(in.get(), 0, out.get(), 0, size) : joinfile::Compared::Failed;
        const std::string refused = std::string(FileJointThread::kOutputIsInput) + "\n";
        if (compared == joinfile::Compared::Same) return refused + JoinText::SameBytesAsOutput(path, shown_);
        if (compared == joinfile::Compared::Failed)
            return refused + JoinText::NotComparedWithOutput(path, shown_, Reason(errno));
    }
    return {};
}

// A new output: unnamed where the file system can, else a hidden
// ".vt-join-<pid>-<n>.part"; with the mode a new file gets (0666 less the
// umask), as the joined file is to have.
std::string Output::CreateUnseen() {
    if (!new_.Create(
            dir_.get(), name_.c_str(), 0666, O_RDWR, [] { return HiddenName(kTempSuffix); }, kHiddenTries))
        return FailureBox(shown_, Reason(errno));
    struct stat st {};
    if (joinfile::FactsOf(new_.fd(), st) != 0) {
        const int e = errno;
        Discard();
        return FailureBox(shown_, Reason(e));
    }
    id_ = IdentityOf(st);
    end_ = 0;
    appending_ = false;
    return {};
}

void Output::Abort() {
    if (!inProgress_) return;
    inProgress_ = false;
    CutBack(written_);
    in_ = fsys::Fd();
    if (givenUp_ && appending_ && cutErr_ >= 0 && written_ > 0 && record_) {
        rec_.left = written_;
        rec_.cause = cutErr_ == 0 ? UndoRecord::OthersFollow : UndoRecord::CutFailed;
        rec_.err = static_cast<std::uint64_t>(cutErr_);
        if (PublishRecord(rec_.Text()) == 0) keepRecord_ = true;
    }
}

std::string Output::Finish() {
    if (appending_) {
        // (Once another program's change was told, it is not told again.)
        if (!changedByOther_)
            if (const std::string changed = Changed(0); !changed.empty()) return changed;
        if (joinfile::Flush(fd_.get()) != 0) return FailureBox(shown_, Reason(errno));
        if (joinfile::Close(std::move(fd_)) != 0) return FailureBox(shown_, Reason(errno));
        return {};
    }
    if (!new_.Publish(dir_.get(), name_.c_str())) return FailureBox(shown_, Reason(errno));
    (void)new_.Release();
    return {};
}

// Leaves nothing of a new output that was not given its name.
void Output::Discard() {
    if (!appending_) new_.Discard(dir_.get());
}

void Output::DropRecord() {
    if (!record_) return;
    if (!keepRecord_ && StillOurRecord()) (void)fsys::UnlinkAt(dir_.get(), recordName_.c_str(), 0);
    record_ = fsys::Fd();
    recordText_.clear();
}

// Whether the record's name still names the record this run made: the
// identity its name showed once named, or, where a view shows other inode
// numbers from one look to the next, the very text this run wrote there
// (it names this process and the input).
bool Output::StillOurRecord() const {
    struct stat there {};
    if (joinfile::LookAt(dir_.get(), recordName_.c_str(), there) != 0 || !S_ISREG(there.st_mode))
        return false;
    if (IdentityOf(there) == recordId_) return true;
    const fsys::Fd named = joinfile::OpenToRead(dir_.get(), recordName_.c_str());
    const std::optional<std::string> text =
        named ? joinfile::ReadSmall(named.get(), kRecordMost) : std::nullopt;
    return text && *text == recordText_;
}

void Output::Close() {
    Abort();
    Discard();
    DropRecord();
    in_ = fsys::Fd();
    fd_ = fsys::Fd();
    dir_ = fsys::Fd();
    if (held_) HeldOutputs::get().Release(id_);
    held_ = false;
    lock_ = fsys::Fd();
}

// "" while the output is exactly as long as this run left it (its last whole
// input's end plus `written` bytes of the input under way); else the box that
// says another program changed it, naming it. Nothing is then taken back:
// every byte of theirs stays.
std::string Output::Changed(std::uint64_t written) {
    const std::optional<std::uint64_t> size = joinfile::LengthOf(out());
    if (!size) return FailureBox(shown_, Reason(errno));
    if (*size == end_ + written) return {};
    changedByOther_ = true;
    return FailureBox(shown_, JoinText::OutputChangedByOther(end_ + written, *size),
                      written > 0 ? JoinText::OutputLeftAsItIs(shown_, end_)
                                  : JoinText::OutputLeftAsItIsNothingWritten(shown_, end_));
}

// Takes back the `written` bytes of an input that did not go in whole, only
// while the output is as long as this run left it: an existing output is cut
// back to the end of its last whole input, and the note tells how that went.
// A new output is cut back too so that it holds nothing but whole inputs when
// it is published. (cutErr_: -1 cut back, 0 not since another program
// changed it, else the error of the cut.)
std::string Output::CutBack(std::uint64_t written) {
    int e = 0;
    cutErr_ = -1;
    if (const std::optional<std::uint64_t> size = joinfile::LengthOf(out()); !size) {
        e = errno;
    } else {
        // Another program has changed it since: nothing of theirs is cut.
        if (*size != end_ + written) {
            changedByOther_ = true;
            cutErr_ = 0;
            return appending_ ? JoinText::NotCutBackChanged(shown_, end_, end_ + written, *size)
                              : std::string();
        }
        if (*size > end_ && joinfile::CutBackTo(out(), end_) != 0) e = errno;
    }
    if (e != 0) cutErr_ = e;
    if (!appending_) return {};
    if (e != 0) return JoinText::NotCutBack(shown_, end_, Reason(e));
    return JoinText::CutBack(shown_, end_);
}

// Appending: records, before an input is written, what the next join here
// needs to take it back should this process be killed meanwhile. No record,
// no append: 0 when it is made, else the error.
int Output::Record(const std::string &inputPath, const struct stat &input) {
    if (!appending_) return 0;
    UndoRecord rec;
    rec.maker = sweeper::ThisProcess();
    rec.outputName = name_;
    rec.inputPath = inputPath;
    rec.output = id_;
    rec.input = IdentityOf(input);
    rec.end = end_;
    rec.length = static_cast<std::uint64_t>(input.st_size);
    rec.mtimeSec = input.st_mtim.tv_sec;
    rec.mtimeNsec = input.st_mtim.tv_nsec;
    if (const int e = PublishRecord(rec.Text()); e != 0) return e;
    rec_ = std::move(rec);
    return 0;
}

// Puts the record `text` beside the output: written in full unseen, then
// named under a fresh hidden name of this process's own, so that no record
// is ever seen empty or half-written; locked while the process lives (the
// next join here removes it only when no one holds it). The record it
// replaces goes once it stands. 0 when it stands, else the error.
int Output::PublishRecord(const std::string &text) {
    std::string part;
    fsys::Fd made = staged::CreateHidden(
        dir_.get(), 0666, O_RDWR, [] { return HiddenName(kTempSuffix); }, kHiddenTries, part);
    if (!made) return errno != 0 ? errno : EIO;
    errno = 0;
    int e = joinfile::ReplaceContents(made.get(), text) ? 0 : (errno != 0 ? errno : EIO);
    std::string name;
    for (int attempt = 0; e == 0 && attempt < kHiddenTries; ++attempt) {
        name = HiddenName(kUndoSuffix);
        if (joinfile::NameAfresh(dir_.get(), part.c_str(), name.c_str()) == 0) break;
        e = errno != EEXIST ? (errno != 0 ? errno : EIO) : (attempt + 1 < kHiddenTries ? 0 : EEXIST);
    }
    if (e != 0) {
        staged::RemoveIfStill(dir_.get(), part.c_str(), made.get());
        return e;
    }
    DropRecord();
    struct stat named {};
    recordId_ = joinfile::LookAt(dir_.get(), name.c_str(), named) == 0 ? IdentityOf(named) : ItemIdentity{};
    record_ = std::move(made);
    recordName_ = std::move(name);
    recordText_ = text;
    return 0;
}

// Why the input at `path` cannot be appended, looked at (`st`) before it is
// opened or, `opened`, as the file opened: it must be the item listed and a
// plain file; once open also not the output, and as long and as old as
// listed. Nothing when it may go in.
std::optional<Output::Step> Output::Refusal(const std::string &path, const struct stat &st,
                                            const ListedInput *listed, bool opened) const {
    auto failed = [&](const std::string &reason) { return Step{false, FailureBox(path, reason)}; };
    if (opened && IdentityOf(st) == id_) return Step{false, FileJointThread::kOutputIsInput};
    // A listed file was a plain file: anything else at its path is another
    // item, whatever inode number it was given.
    if (listed && (!(IdentityOf(st) == listed->id) || !S_ISREG(st.st_mode)))
        return failed(JoinText::NotTheListedFile());
    if (!S_ISREG(st.st_mode)) return failed(ReportText::NotAPlainFile());
    if (!opened || !listed) return std::nullopt;
    if (listed->changedWhileListed) return failed(JoinText::ChangedWhileListed());
    if (static_cast<std::uint64_t>(st.st_size) != listed->length ||
        (listed->hasTime && (st.st_mtim.tv_sec != listed->mtimeSec ||
                             static_cast<std::uint32_t>(st.st_mtim.tv_nsec) != listed->mtimeNsec)))
        return failed(JoinText::ChangedSinceListed());
    return std::nullopt;
}

Output::Step Output::Begin(const std::string &path, const ListedInput *listed) {
    auto failed = [&](const std::string &reason) { return Step{false, FailureBox(path, reason)}; };
    // Look before opening: opening a device can have effects of its own.
    struct stat seen {};
    if (joinfile::LookAt(AT_FDCWD, path.c_str(), seen) != 0)
        return failed(errno == ENOENT ? JoinText::InputMissing() : Reason(errno));
    if (std::optional<Step> refused = Refusal(path, seen, listed, false)) return std::move(*refused);
    fsys::Fd in = joinfile::OpenToRead(AT_FDCWD, path.c_str());
    if (!in) {
        const int e = errno;
        if (e == ENOENT) return failed(JoinText::InputMissing());
        return failed(e == ELOOP ? (listed ? JoinText::NotTheListedFile() : ReportText::NotAPlainFile())
                                 : Reason(e));
    }
    struct stat st {};
    if (joinfile::FactsOf(in.get(), st) != 0) return failed(Reason(errno));
    if (std::optional<Step> refused = Refusal(path, st, listed, true)) return std::move(*refused);
    // Before anything of it is written, the output must still be as this run
    // left it.
    if (std::string box = Changed(0); !box.empty()) return Step{false, std::move(box)};
    if (const int e = Record(path, st); e != 0)
        return Step{false, FailureBox(shown_, JoinText::NoUndoRecord(Reason(e)))};
    in_ = std::move(in);
    inPath_ = path;
    inSt_ = st;
    written_ = 0;
    length_ = static_cast<std::uint64_t>(st.st_size);
    inProgress_ = true;
    // An appended output is written at its end by the system (O_APPEND),
    // never where another program's bytes may already be; the kernel's copy
    // does not write that way, so it serves new outputs only.
    bytes_.StartFiles(!appending_);
    return Step{true, {}};
}

// A failure: what this input wrote so far is taken back.
Output::Copied Output::Failed(const std::string &file, const std::string &reason) {
    inProgress_ = false;
    in_ = fsys::Fd();
    const std::string note = CutBack(written_);
    return Copied{false, true, FailureBox(file, reason, note)};
}

// Another program changed the output: stop, leave every byte of theirs.
Output::Copied Output::Stopped(std::string box) {
    inProgress_ = false;
    in_ = fsys::Fd();
    return Copied{false, true, std::move(box)};
}

// The input must still be as it was opened: rewritten, grown or cut while it
// was read, its bytes may be a mix. "" when it is, else why not.
std::string Output::InputChanged() {
    struct stat after {};
    if (joinfile::FactsOf(in_.get(), after) != 0) return Reason(errno);
    if (after.st_size != inSt_.st_size) return JoinText::ChangedWhileJoined();
    if (after.st_mtim.tv_sec == inSt_.st_mtim.tv_sec && after.st_mtim.tv_nsec == inSt_.st_mtim.tv_nsec &&
        after.st_ctim.tv_sec == inSt_.st_ctim.tv_sec && after.st_ctim.tv_nsec == inSt_.st_ctim.tv_nsec)
        return {};
    // Other times, the same length: a view that caches may have refreshed
    // the times it shows (a file written through it, once stored). The
    // bytes decide: read again, they must be those that went in.
    // (An appended output is read apart: a view may not read what it
    // appends to.)
    const fsys::Fd reader = appending_ ? joinfile::OpenToRead(dir_.get(), name_.c_str()) : fsys::Fd();
    if (joinfile::SameBytes(in_.get(), 0, appending_ ? reader.get() : out(), end_, length_)) return {};
    return JoinText::ChangedWhileJoined();
}

Output::Copied Output::CopyStep() {
    if (!inProgress_) return Copied{false, true, {}};
    if (written_ < length_) {
        const std::uint64_t want = std::min<std::uint64_t>(FileJointThread::kCopyStep, length_ - written_);
        const staged::ByteCopier::Result step =
            bytes_.Step(in_.get(), written_, out(), end_ + written_, want, length_);
        written_ += step.copied;
        // Given up: nothing more is written; the session's closing takes
        // back what went in.
        if (step.cancelled) return Copied{false, true, {}};
        if (step.failed == staged::ByteCopier::Side::Input) return Failed(inPath_, Reason(step.err));
        if (step.failed == staged::ByteCopier::Side::Output) {
            if (std::string box = Changed(written_); !box.empty()) return Stopped(std::move(box));
            return Failed(shown_, Reason(step.err));
        }
        if (step.copied == 0) return Failed(inPath_, JoinText::EndedEarly(written_, length_));
        // After each step the output must be exactly as long as this run
        // left it.
        if (std::string box = Changed(written_); !box.empty()) return Stopped(std::move(box));
        if (written_ < length_) return Copied{true, false, {}};
    }
    if (std::string why = InputChanged(); !why.empty()) return Failed(inPath_, why);
    inProgress_ = false;
    in_ = fsys::Fd();
    end_ += length_;
    return Copied{true, true, {}};
}

SessionHold::~SessionHold() {
    if (closed_) return;
    const DiskKey disk = session_->disk;
    const HandedOver closing = HandOverToHelper([s = std::move(session_)]() mutable { s.reset(); }, disk);
    if (std::uncaught_exceptions() > 0) (void)closing.WaitWhileAnswering();
}

} // namespace vt::joinwork

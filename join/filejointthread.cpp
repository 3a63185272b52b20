#include "join/filejointthread.h"

#include "join/jointexts.h"
#include "platform/folderitem.h"
#include "platform/folderitem_bytecopy.h"
#include "platform/folderitem_staged.h"
#include "platform/joinfile.h"
#include "platform/labels.h"
#include "platform/notice.h"
#include "platform/sweeper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <random>

namespace vt {

namespace {

// Hidden temporaries of new outputs where the file system has no unnamed
// files: ".vt-join-<pid>-<8 hex digits>.part"; and the record an append
// keeps beside its output while it writes an input, so that the next join
// there can take back an input a killed process left half-written:
// ".vt-join-<pid>-<8 hex digits>.undo".
constexpr std::string_view kTempPrefix = ".vt-join-";
constexpr std::string_view kTempSuffix = ".part";
constexpr std::string_view kUndoSuffix = ".undo";
constexpr std::string_view kUndoMagic1 = "vt-join-undo 1\n";
constexpr std::string_view kUndoMagic = "vt-join-undo 2\n";

std::string Reason(int err) {
    // A disk on which a new output can take its name by no safe way says so.
    if (err == kErrNoRenameNoLink) return ErrnoText(err);
    return ReportText::ForError(FileErrorFromErrno(err == 0 ? EIO : err));
}

ItemIdentity IdentityOf(const struct stat &st) { return ItemIdentity{st.st_dev, st.st_ino}; }

// What an append records before it writes an input: who made the record
// (platform/sweeper.h), the output (its name in the folder, identity, and
// the end of its last whole input) and the input (path, identity, length and
// modification time). A join given up on a disk that did not answer, which
// could not cut its part back, keeps the record with that part's length
// (`left`) and why (`cause`, `err`).
//
//   vt-join-undo 2
//   maker <pid> <start ticks> <boot id>
//   <output dev> <ino> <end> <length> <input dev> <ino> <mtime s> <ns> <left> <cause> <err>
//     <name length> <path length>
//   <output name><input path>
//
// (A record of the first form, without the maker and the part left, is read
// too: its maker is judged by its times.)
struct UndoRecord {
    enum Cause : std::uint64_t { Writing = 0, OthersFollow = 1, CutFailed = 2 };
    std::optional<sweeper::Maker> maker;
    std::string outputName, inputPath;
    ItemIdentity output, input;
    std::uint64_t end = 0, length = 0;
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;
    std::uint64_t left = 0, cause = Writing, err = 0;

    std::string Text() const {
        std::string t(kUndoMagic);
        t += "maker " + sweeper::MakerText(maker ? *maker : sweeper::ThisProcess()) + "\n";
        auto num = [&](auto v) { t += std::to_string(v) + " "; };
        num(static_cast<std::uint64_t>(output.dev));
        num(static_cast<std::uint64_t>(output.ino));
        num(end);
        num(length);
        num(static_cast<std::uint64_t>(input.dev));
        num(static_cast<std::uint64_t>(input.ino));
        num(mtimeSec);
        num(mtimeNsec);
        num(left);
        num(cause);
        num(err);
        num(outputName.size());
        num(inputPath.size());
        t += "\n" + outputName + inputPath;
        return t;
    }
    // Nothing from a record that is not whole.
    static std::optional<UndoRecord> Parse(std::string_view t) {
        UndoRecord rec;
        const bool first = t.substr(0, kUndoMagic1.size()) == kUndoMagic1;
        if (!first && t.substr(0, kUndoMagic.size()) != kUndoMagic) return std::nullopt;
        t.remove_prefix(kUndoMagic.size());
        if (!first) {
            constexpr std::string_view kMaker = "maker ";
            const std::size_t eol = t.find('\n');
            if (t.substr(0, kMaker.size()) != kMaker || eol == std::string_view::npos) return std::nullopt;
            rec.maker = sweeper::ParseMaker(t.substr(kMaker.size(), eol - kMaker.size()));
            if (!rec.maker) return std::nullopt;
            t.remove_prefix(eol + 1);
        }
        std::uint64_t v[13];
        const std::size_t count = first ? 10 : 13;
        for (std::size_t k = 0; k < count; ++k) {
            std::int64_t y = 0;
            const auto r = std::from_chars(t.data(), t.data() + t.size(), y);
            if (r.ec != std::errc() || r.ptr == t.data() + t.size() || *r.ptr != ' ') return std::nullopt;
            v[k] = static_cast<std::uint64_t>(y);
            t.remove_prefix(static_cast<std::size_t>(r.ptr - t.data()) + 1);
        }
        const std::uint64_t nameLength = v[count - 2], pathLength = v[count - 1];
        if (t.empty() || t[0] != '\n' || t.size() - 1 < nameLength + pathLength) return std::nullopt;
        t.remove_prefix(1);
        rec.output = ItemIdentity{static_cast<dev_t>(v[0]), static_cast<ino_t>(v[1])};
        rec.end = v[2];
        rec.length = v[3];
        rec.input = ItemIdentity{static_cast<dev_t>(v[4]), static_cast<ino_t>(v[5])};
        rec.mtimeSec = static_cast<std::int64_t>(v[6]);
        rec.mtimeNsec = static_cast<std::int64_t>(v[7]);
        if (!first) {
            rec.left = v[8];
            rec.cause = v[9];
            rec.err = v[10];
        }
        rec.outputName = std::string(t.substr(0, nameLength));
        rec.inputPath = std::string(t.substr(nameLength, pathLength));
        if (rec.outputName.empty() || rec.outputName.find('/') != std::string::npos) return std::nullopt;
        return rec;
    }

    // What a record that is not whole (cut short, as a power cut leaves it)
    // still tells: its maker and the output's identity, where they made it
    // to the disk.
    struct Remains {
        std::optional<sweeper::Maker> maker;
        std::optional<ItemIdentity> output;
    };
    static Remains PartOf(std::string_view t) {
        Remains part;
        const bool first = t.substr(0, kUndoMagic1.size()) == kUndoMagic1;
        if (!first && t.substr(0, kUndoMagic.size()) != kUndoMagic) return part;
        t.remove_prefix(kUndoMagic.size());
        if (!first) {
            constexpr std::string_view kMaker = "maker ";
            const std::size_t eol = t.find('\n');
            if (t.substr(0, kMaker.size()) != kMaker || eol == std::string_view::npos) return part;
            part.maker = sweeper::ParseMaker(t.substr(kMaker.size(), eol - kMaker.size()));
            t.remove_prefix(eol + 1);
        }
        std::uint64_t v[2];
        for (std::uint64_t &n : v) {
            const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
            if (r.ec != std::errc() || r.ptr == t.data() + t.size() || *r.ptr != ' ') return part;
            t.remove_prefix(static_cast<std::size_t>(r.ptr - t.data()) + 1);
        }
        part.output = ItemIdentity{static_cast<dev_t>(v[0]), static_cast<ino_t>(v[1])};
        return part;
    }
};

// The outputs this process holds: each appended output open in a run's
// session (one given up on a hung disk included, until its call returns),
// and each whose earlier record waits for a disk that did not answer, with
// the message that says so. A join into one of them is refused.
class HeldOutputs {
public:
    static HeldOutputs &get() {
        static HeldOutputs *held = new HeldOutputs; // (outlives calls given up at exit)
        return *held;
    }
    // Registers `id` as held by a session; false when it is held already.
    bool Hold(const ItemIdentity &id) {
        std::lock_guard lock(mutex_);
        if (std::find(sessions_.begin(), sessions_.end(), id) != sessions_.end()) return false;
        sessions_.push_back(id);
        return true;
    }
    void Release(const ItemIdentity &id) {
        std::lock_guard lock(mutex_);
        if (auto it = std::find(sessions_.begin(), sessions_.end(), id); it != sessions_.end())
            sessions_.erase(it);
    }
    // The message of a take-back that waits for a disk, in the user's
    // language, or "".
    std::string Waiting(const ItemIdentity &id) {
        std::lock_guard lock(mutex_);
        for (const Waits &w : waiting_)
            if (w.output == id) return JoinText::TakeBackNoAnswer(w.outputPath, w.inputPath);
        return {};
    }
    void Wait(const ItemIdentity &id, const std::string &outputPath, const std::string &inputPath) {
        std::lock_guard lock(mutex_);
        waiting_.push_back(Waits{id, outputPath, inputPath});
    }
    void Answered(const ItemIdentity &id) {
        std::lock_guard lock(mutex_);
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
            if (it->output == id) {
                waiting_.erase(it);
                return;
            }
    }

private:
    std::mutex mutex_;
    std::vector<ItemIdentity> sessions_;
    struct Waits {
        ItemIdentity output;
        std::string outputPath, inputPath;
    };
    std::vector<Waits> waiting_;
};

// Whether the `count` bytes of `out` past `end` are the first bytes of the
// input recorded: the input is still the file recorded (looked at before it
// is opened: a FIFO or a device at its path is never opened), as long and
// as old, and its bytes read again are those.
bool ProvenInputBytes(int out, const UndoRecord &rec, std::uint64_t count) {
    struct stat iseen {};
    fsys::Fd in;
    if (joinfile::LookAt(AT_FDCWD, rec.inputPath.c_str(), iseen) == 0 && S_ISREG(iseen.st_mode) &&
        IdentityOf(iseen) == rec.input)
        in = joinfile::OpenToRead(AT_FDCWD, rec.inputPath.c_str());
    struct stat ist {};
    if (!in || joinfile::FactsOf(in.get(), ist) != 0 || !S_ISREG(ist.st_mode) ||
        !(IdentityOf(ist) == rec.input) || static_cast<std::uint64_t>(ist.st_size) != rec.length ||
        ist.st_mtim.tv_sec != rec.mtimeSec || ist.st_mtim.tv_nsec != rec.mtimeNsec)
        return false;
    constexpr std::size_t kBlock = 256 * 1024;
    std::unique_ptr<char[]> a(new char[kBlock]), b(new char[kBlock]);
    for (std::uint64_t at = 0; at < count;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, count - at));
        const ssize_t ra = joinfile::ReadAt(out, a.get(), want, rec.end + at);
        const ssize_t rb = joinfile::ReadAt(in.get(), b.get(), want, at);
        if (ra <= 0 || ra != rb || std::memcmp(a.get(), b.get(), static_cast<std::size_t>(ra)) != 0)
            return false;
        at += static_cast<std::uint64_t>(ra);
    }
    return true;
}

using TakenBack = sweeper::Plan::TakenBack;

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

// What a record of an earlier append in the folder `dirfd` asks for, its
// maker gone. A killed append's part at the end of its output is taken
// back where that part is proven to be the input's: the output is still
// the file recorded, it ends after its last whole input but before the end
// of the input being written, and the bytes past that end are the input's.
// The proof reads the input, whose disk may not answer: it is not made
// here but handed back (`pending`), to be made off the window's thread with
// the one patience (ProveTakeBacks) and finished by FinishTakeBack. An
// output on a disk where its length look and its cut are not one local
// call (a view: FUSE or a network disk) is never cut: another program's
// bytes written between the two would go with the part. A join given up on
// a hung disk that could not cut its own part back left the record telling
// where that part lies. Otherwise the output is left as it is. Returns what
// the user is to be told, and whether the record stays.
TakenBack TakeBackEarlierAppend(int dirfd, const std::string &folderPath, const UndoRecord &rec,
                                std::optional<PendingProof> &pending) {
    const std::string outputPath = folderPath + "/" + rec.outputName;
    struct stat seen {};
    if (joinfile::LookAt(dirfd, rec.outputName.c_str(), seen) != 0 || !S_ISREG(seen.st_mode) ||
        !(IdentityOf(seen) == rec.output))
        return {};
    if (rec.cause != UndoRecord::Writing) {
        const std::string why = rec.cause == UndoRecord::OthersFollow ? JoinText::OthersBytesFollow()
                                                                      : Reason(static_cast<int>(rec.err));
        return {JoinText::GivenUpAppendLeft(outputPath, rec.end, rec.end + rec.left, why), false};
    }
    if (std::string waiting = HeldOutputs::get().Waiting(rec.output); !waiting.empty())
        return {std::move(waiting), true};
    auto out = std::make_shared<fsys::Fd>(joinfile::OpenToUpdate(dirfd, rec.outputName.c_str()));
    struct stat ost {};
    if (!*out || joinfile::FactsOf(out->get(), ost) != 0 || !S_ISREG(ost.st_mode) ||
        !(IdentityOf(ost) == rec.output))
        return {};
    const auto size = static_cast<std::uint64_t>(ost.st_size);
    // Nothing past the last whole input, or the input went in whole.
    if (size <= rec.end || size == rec.end + rec.length) return {};
    if (size > rec.end + rec.length)
        return {JoinText::KilledAppendLeft(outputPath, rec.end, rec.inputPath), false};
    if (IsOnViewFileSystem(folderPath))
        return {JoinText::KilledAppendLeftOnView(outputPath, rec.end, rec.inputPath), false};
    pending = PendingProof{{}, rec, outputPath, std::move(out), size};
    return {{}, true};
}

// Makes each take-back's proof on a helper, from the run's fiber, with the
// one patience (platform/thread.h): waited for while the input's disk
// answers, given up once it goes kGiveUpAfter without an answer, Cancel
// asked or not. An output whose proof was given up is held until it
// answers: nothing is joined into it meanwhile.
void ProveTakeBacks(std::vector<PendingProof> &proofs) {
    for (PendingProof &p : proofs) {
        HeldOutputs::get().Wait(p.rec.output, p.outputPath, p.rec.inputPath);
        const std::optional<bool> proven = OffThread(
            [out = p.out, rec = p.rec, count = p.size - p.rec.end] {
                const bool bytes = ProvenInputBytes(out->get(), rec, count);
                HeldOutputs::get().Answered(rec.output);
                return bytes;
            },
            [] { return true; }, Patience::WhileAnswering);
        p.answered = proven.has_value();
        p.proven = proven.value_or(false);
    }
}

// Cuts a proven part back. The output's length is looked at again right
// before the cut, as the appends look: when another program wrote to it
// while the input was read, nothing is cut and the record stays. After the
// cut it is looked at once more: a file that is not as long as the cut left
// it was written meanwhile, and the message says so.
TakenBack FinishTakeBack(const PendingProof &p) {
    const UndoRecord &rec = p.rec;
    if (!p.answered) return {JoinText::TakeBackNoAnswer(p.outputPath, rec.inputPath), true};
    if (!p.proven) return {JoinText::KilledAppendLeft(p.outputPath, rec.end, rec.inputPath), false};
    const int out = p.out->get();
    if (const std::optional<std::uint64_t> now = joinfile::LengthOf(out); !now || *now != p.size)
        return {JoinText::KilledAppendGrew(p.outputPath, rec.end, rec.inputPath), true};
    if (joinfile::CutBackTo(out, rec.end) != 0)
        return {JoinText::NotCutBack(p.outputPath, rec.end, Reason(errno)), true};
    (void)joinfile::Flush(out);
    if (const std::optional<std::uint64_t> after = joinfile::LengthOf(out); after && *after != rec.end)
        return {JoinText::KilledAppendCutChanged(p.outputPath, rec.end, *after), false};
    return {JoinText::KilledAppendTakenBack(p.outputPath, rec.end), false};
}

// A record that cannot be read (cut short) is never removed: the user is
// told of it, with the output beside it where its remains name it, since
// that output's end may hold part of an input. But for an empty one made
// since this boot: its maker was killed between making it and writing it,
// before any byte of its inputs went in (a record's text is written before
// its input, and only a power cut, which ends the boot, loses a text
// written), so it goes without a word. Only where this kernel set its time
// from its own clock: a view (FUSE, a network disk) tells times of its own.
TakenBack UnreadableRecord(int dirfd, const std::string &folderPath, int record) {
    struct stat st {};
    std::string recordPath = folderPath;
    const bool looked = joinfile::FactsOf(record, st) == 0;
    if (looked && st.st_size == 0 && !IsOnViewFileSystem(folderPath))
        if (const std::optional<std::int64_t> boot = sweeper::BootStart();
            boot && static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec >= *boot)
            return {{}, false};
    if (looked)
        if (std::optional<std::string> name = joinfile::NameOf(dirfd, st.st_dev, st.st_ino))
            recordPath += "/" + *name;
    const std::optional<std::string> text = joinfile::ReadSmall(record, 64 * 1024);
    const UndoRecord::Remains part = UndoRecord::PartOf(text ? *text : std::string());
    std::optional<std::string> output;
    if (part.output) output = joinfile::NameOf(dirfd, part.output->dev, part.output->ino);
    return {output ? JoinText::UnreadableRecordBeside(recordPath, folderPath + "/" + *output)
                   : JoinText::UnreadableRecord(recordPath),
            true};
}

// The join's own clean-up of the destination folder, through the one
// sweeper (platform/sweeper.h): hidden outputs and records of processes that
// are gone, never one of the run's inputs. What a record's append left is
// taken back where that is proven safe: the proofs are handed back
// (`proofs`), and once made, a second sweep (`proven`) finishes them, each
// with its record locked again. Returns what the user is to be told.
std::vector<std::string> SweepJoinLeftovers(int dirfd, const std::string &folderPath,
                                            std::vector<ItemIdentity> inputs,
                                            std::vector<PendingProof> *proofs,
                                            const std::vector<PendingProof> *proven) {
    sweeper::Plan plan;
    plan.joins = true;
    plan.keep = std::move(inputs);
    auto textOf = [](int record) { return joinfile::ReadSmall(record, 64 * 1024); };
    plan.makerOf = [textOf](int record) -> std::optional<sweeper::Maker> {
        const std::optional<std::string> text = textOf(record);
        if (!text) return std::nullopt;
        if (const std::optional<UndoRecord> rec = UndoRecord::Parse(*text)) return rec->maker;
        return UndoRecord::PartOf(*text).maker;
    };
    plan.takeBack = [&folderPath, textOf, proofs, proven](int dir, int record) -> TakenBack {
        struct stat st {};
        const ItemIdentity id = joinfile::FactsOf(record, st) == 0 ? IdentityOf(st) : ItemIdentity{};
        if (proven) {
            for (const PendingProof &p : *proven)
                if (p.record == id) return FinishTakeBack(p);
            return {{}, true}; // told of in the first sweep
        }
        const std::optional<std::string> text = textOf(record);
        const std::optional<UndoRecord> rec = text ? UndoRecord::Parse(*text) : std::nullopt;
        if (!rec) return UnreadableRecord(dir, folderPath, record);
        std::optional<PendingProof> pending;
        TakenBack taken = TakeBackEarlierAppend(dir, folderPath, *rec, pending);
        if (pending && proofs) {
            pending->record = id;
            proofs->push_back(std::move(*pending));
        }
        return taken;
    };
    return sweeper::Sweep(dirfd, plan);
}

std::string FailureText(const std::string &path, const std::string &reason, const std::string &note = {}) {
    std::string text = std::string(FileJointThread::kJointError) + "\n" + path + " : " + reason;
    if (!note.empty()) text += "\n" + note;
    return text;
}

// A fresh name for a hidden file of this process's own in the destination
// folder: ".vt-join-<pid>-<8 hex digits><suffix>".
std::string HiddenName(std::string_view suffix) {
    static std::mutex rngMutex;
    static std::mt19937 rng{std::random_device{}()};
    unsigned n = 0;
    {
        std::lock_guard lock(rngMutex);
        n = static_cast<unsigned>(rng());
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*s%ld-%08x%.*s", static_cast<int>(kTempPrefix.size()),
                  kTempPrefix.data(), static_cast<long>(::getpid()), n, static_cast<int>(suffix.size()),
                  suffix.data());
    return buf;
}

// How many fresh names a hidden file is tried under.
constexpr int kHiddenTries = 64;

} // namespace

// The output of one run: the destination folder held open, and in it either
// an existing file appended to or a new one staged unseen
// (platform/folderitem_staged.h). Used by one call at a time on the helper
// pool.
class FileJointThread::Output {
public:
    // What one input's append came to: whether it went in whole, and the
    // message box to show ("" for none).
    struct Step {
        bool ok = false;
        std::string box;
    };

    // Every write of an input asks first whether the run gave it up.
    Output() {
        bytes_.SetMayWrite([this] { return !givenUp_ && !OffThreadCallGivenUp(); });
    }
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
                           std::vector<ItemIdentity> inputs, std::vector<PendingProof> &proofs) {
        name_ = name;
        folder_ = folderPath;
        dir_ = joinfile::OpenFolder(folderPath);
        if (!dir_) return FailureText(folderPath, Reason(errno));
        // An existing output is the user's file whatever its name: the
        // clean-up keeps it as it keeps the inputs.
        if (struct stat named{}; joinfile::LookAt(dir_.get(), name.c_str(), named) == 0)
            inputs.push_back(IdentityOf(named));
        inputs_ = inputs;
        notes_ = SweepJoinLeftovers(dir_.get(), folderPath, std::move(inputs), &proofs, nullptr);
        return {};
    }

    // Finishes the take-backs whose proofs were made (`proven`), then opens
    // the output `name` in the folder: an existing output is opened to
    // append (O_APPEND: a write never lands anywhere but at its end). Empty
    // when it went well, else the box to show.
    std::string OpenOutput(const std::string &shownPath, const std::vector<PendingProof> &proven) {
        const std::string &name = name_;
        shown_ = shownPath;
        if (!proven.empty()) {
            std::vector<std::string> more =
                SweepJoinLeftovers(dir_.get(), folder_, inputs_, nullptr, &proven);
            notes_.insert(notes_.end(), more.begin(), more.end());
        }
        struct stat st {};
        if (joinfile::LookAt(dir_.get(), name.c_str(), st) == 0) {
            if (!S_ISREG(st.st_mode)) return FailureText(shown_, ReportText::ForError(kFileExists));
            fsys::Fd fd = joinfile::OpenToAppend(dir_.get(), name.c_str());
            if (!fd) {
                const int e = errno;
                return FailureText(shown_, e == ELOOP ? ReportText::ForError(kFileExists) : Reason(e));
            }
            struct stat opened {};
            if (joinfile::FactsOf(fd.get(), opened) != 0) return FailureText(shown_, Reason(errno));
            if (!S_ISREG(opened.st_mode) || !(IdentityOf(opened) == IdentityOf(st)))
                return FailureText(shown_, ReportText::ForError(kFileExists));
            // An earlier append into it, given up on a disk that did not
            // answer, may still hold it, or its take-back wait for a disk.
            if (std::string waiting = HeldOutputs::get().Waiting(IdentityOf(opened)); !waiting.empty()) {
                std::erase(notes_, waiting);
                return waiting;
            }
            if (!HeldOutputs::get().Hold(IdentityOf(opened))) return JoinText::HeldByGivenUpJoin(shown_);
            held_ = true;
            fd_ = std::move(fd);
            id_ = IdentityOf(opened);
            end_ = static_cast<std::uint64_t>(opened.st_size);
            appending_ = true;
            return {};
        }
        if (errno != ENOENT) return FailureText(shown_, Reason(errno));
        return CreateUnseen();
    }

    bool appending() const { return appending_; }
    const std::vector<std::string> &notes() const { return notes_; }

    // Opens the input at `path` to append the whole of it (as long as it is
    // now), after the checks of FileJointThread::MP_Joint.
    Step Begin(const std::string &path, const ListedInput *listed);
    // Copies the next step of the input begun; `done` once it went in whole
    // (or failed: then `ok` is false and the box says why).
    struct Copied {
        bool ok = false, done = false;
        std::string box;
    };
    Copied CopyStep();
    // Takes back what the input begun wrote so far (a stop). A run given up
    // on a disk that did not answer keeps its record where its part could
    // not be cut back, telling where that part lies and why.
    void Abort() {
        if (!inProgress_) return;
        inProgress_ = false;
        CutBack(written_);
        in_ = fsys::Fd();
        if (givenUp_ && appending_ && cutErr_ >= 0 && written_ > 0 && record_) {
            rec_.left = written_;
            rec_.cause = cutErr_ == 0 ? UndoRecord::OthersFollow : UndoRecord::CutFailed;
            rec_.err = static_cast<std::uint64_t>(cutErr_);
            if (joinfile::ReplaceContents(record_.get(), rec_.Text())) keepRecord_ = true;
        }
    }

    // The run gave up waiting for this session's call (its disk did not
    // answer): nothing more is written from now on. Any thread.
    void GiveUp() { givenUp_ = true; }

    // Gives a new output its name, never replacing an item of that name. It
    // is not flushed first (the flush rule of platform/folderitem_staged.h):
    // its inputs stay where they were, so a power cut takes nothing that
    // cannot be joined again. An appended output is flushed. Empty when it
    // went well, else the box to show.
    std::string Finish() {
        if (appending_) {
            // (Once another program's change was told, it is not told again.)
            if (!changedByOther_)
                if (const std::string changed = Changed(0); !changed.empty()) return changed;
            if (joinfile::Flush(fd_.get()) != 0) return FailureText(shown_, Reason(errno));
            if (joinfile::Close(std::move(fd_)) != 0) return FailureText(shown_, Reason(errno));
            return {};
        }
        if (!new_.Publish(dir_.get(), name_.c_str())) return FailureText(shown_, Reason(errno));
        (void)new_.Release();
        return {};
    }

    // Leaves nothing of a new output that was not given its name.
    void Discard() {
        if (!appending_) new_.Discard(dir_.get());
    }

    void DropRecord() {
        if (!record_) return;
        if (!keepRecord_) staged::RemoveIfStill(dir_.get(), recordName_.c_str(), record_.get());
        record_ = fsys::Fd();
    }

    // Ends the run's file work: an input under way is taken back, a new
    // output never named leaves nothing, the record goes, and every file
    // is closed.
    void Close() {
        Abort();
        Discard();
        DropRecord();
        in_ = fsys::Fd();
        fd_ = fsys::Fd();
        dir_ = fsys::Fd();
        if (held_) HeldOutputs::get().Release(id_);
        held_ = false;
    }

private:
    int out() const { return appending_ ? fd_.get() : new_.fd(); }

    // "" while the output is exactly as long as this run left it (its last
    // whole input's end plus `written` bytes of the input under way); else
    // the box that says another program changed it, naming it. Nothing is
    // then taken back: every byte of theirs stays.
    std::string Changed(std::uint64_t written) {
        const std::optional<std::uint64_t> size = joinfile::LengthOf(out());
        if (!size) return FailureText(shown_, Reason(errno));
        if (*size == end_ + written) return {};
        changedByOther_ = true;
        return FailureText(shown_, JoinText::OutputChangedByOther(end_ + written, *size),
                           written > 0 ? JoinText::OutputLeftAsItIs(shown_, end_)
                                       : JoinText::OutputLeftAsItIsNothingWritten(shown_, end_));
    }

    // Takes back the `written` bytes of an input that did not go in whole,
    // only while the output is as long as this run left it: an existing
    // output is cut back to the end of its last whole input, and the note
    // tells how that went. A new output is cut back too so that it holds
    // nothing but whole inputs when it is published.
    // (cutErr_: -1 cut back, 0 not since another program changed it, else
    // the error of the cut.)
    std::string CutBack(std::uint64_t written) {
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

    // Appending: records, before an input is written, what the next join
    // here needs to take it back should this process be killed meanwhile.
    // No record, no append: 0 when it is made, else the error.
    int Record(const std::string &inputPath, const struct stat &input) {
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
        // A hidden file of this process's own, locked while the process
        // lives: the next join here removes it only when no one holds it.
        if (!record_)
            record_ = staged::CreateHidden(
                dir_.get(), 0666, O_RDWR, [] { return HiddenName(kUndoSuffix); }, kHiddenTries, recordName_);
        if (!record_) return errno != 0 ? errno : EIO;
        errno = 0;
        if (!joinfile::ReplaceContents(record_.get(), rec.Text())) return errno != 0 ? errno : EIO;
        rec_ = std::move(rec);
        return 0;
    }

    // A new output: unnamed where the file system can, else a hidden
    // ".vt-join-<pid>-<n>.part"; with the mode a new file gets (0666 less
    // the umask), as the joined file is to have.
    std::string CreateUnseen() {
        if (!new_.Create(
                dir_.get(), name_.c_str(), 0666, O_RDWR, [] { return HiddenName(kTempSuffix); },
                kHiddenTries))
            return FailureText(shown_, Reason(errno));
        struct stat st {};
        if (joinfile::FactsOf(new_.fd(), st) != 0) {
            const int e = errno;
            Discard();
            return FailureText(shown_, Reason(e));
        }
        id_ = IdentityOf(st);
        end_ = 0;
        appending_ = false;
        return {};
    }

    // Why the input at `path` cannot be appended, looked at (`st`) before it
    // is opened or, `opened`, as the file opened: it must be the item listed
    // and a plain file; once open also not the output, and as long and as
    // old as listed. Nothing when it may go in.
    std::optional<Step> Refusal(const std::string &path, const struct stat &st, const ListedInput *listed,
                                bool opened) const {
        auto failed = [&](const std::string &reason) { return Step{false, FailureText(path, reason)}; };
        if (opened && IdentityOf(st) == id_) return Step{false, FileJointThread::kOutputIsInput};
        // A listed file was a plain file: anything else at its path is
        // another item, whatever inode number it was given.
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

    std::string name_, shown_, recordName_, folder_;
    std::vector<ItemIdentity> inputs_; // kept by the clean-up
    fsys::Fd dir_, fd_, record_;       // fd_: an output appended to
    staged::StagedFile new_;           // a new output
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
    bool keepRecord_ = false;
    int cutErr_ = -1;
    std::atomic<bool> givenUp_{false};
    bool held_ = false; // the output is registered in HeldOutputs
    // Steps of kCopyStep bytes, read and written in blocks of kBlockSize
    // where the kernel does not copy; the fault seam sees those writes as
    // writes (Op::Write).
    staged::ByteCopier bytes_{fsfault::Op::Write, false, kBlockSize};
};

FileJointThread::Output::Step FileJointThread::Output::Begin(const std::string &path,
                                                             const ListedInput *listed) {
    auto failed = [&](const std::string &reason) { return Step{false, FailureText(path, reason)}; };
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
    // Before anything of it is written, the output must still be as this
    // run left it.
    if (std::string box = Changed(0); !box.empty()) return Step{false, std::move(box)};
    if (const int e = Record(path, st); e != 0)
        return Step{false, FailureText(shown_, JoinText::NoUndoRecord(Reason(e)))};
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

FileJointThread::Output::Copied FileJointThread::Output::CopyStep() {
    if (!inProgress_) return Copied{false, true, {}};
    // A failure: what this input wrote so far is taken back.
    auto fail = [&](const std::string &file, const std::string &reason) {
        inProgress_ = false;
        in_ = fsys::Fd();
        const std::string note = CutBack(written_);
        return Copied{false, true, FailureText(file, reason, note)};
    };
    // Another program changed the output: stop, leave every byte of theirs.
    auto changed = [&](std::string box) {
        inProgress_ = false;
        in_ = fsys::Fd();
        return Copied{false, true, std::move(box)};
    };
    if (written_ < length_) {
        const std::uint64_t want = std::min<std::uint64_t>(kCopyStep, length_ - written_);
        const staged::ByteCopier::Result step =
            bytes_.Step(in_.get(), written_, out(), end_ + written_, want, length_);
        written_ += step.copied;
        // Given up: nothing more is written; the session's closing takes
        // back what went in.
        if (step.cancelled) return Copied{false, true, {}};
        if (step.failed == staged::ByteCopier::Side::Input) return fail(inPath_, Reason(step.err));
        if (step.failed == staged::ByteCopier::Side::Output) {
            if (std::string box = Changed(written_); !box.empty()) return changed(std::move(box));
            return fail(shown_, Reason(step.err));
        }
        if (step.copied == 0) return fail(inPath_, JoinText::EndedEarly(written_, length_));
        // After each step the output must be exactly as long as this run
        // left it.
        if (std::string box = Changed(written_); !box.empty()) return changed(std::move(box));
        if (written_ < length_) return Copied{true, false, {}};
    }

    // The input must still be as it was opened: rewritten, grown or cut
    // while it was read, its bytes may be a mix.
    struct stat after {};
    if (joinfile::FactsOf(in_.get(), after) != 0) return fail(inPath_, Reason(errno));
    if (after.st_size != inSt_.st_size || after.st_mtim.tv_sec != inSt_.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != inSt_.st_mtim.tv_nsec || after.st_ctim.tv_sec != inSt_.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != inSt_.st_ctim.tv_nsec)
        return fail(inPath_, JoinText::ChangedWhileJoined());
    inProgress_ = false;
    in_ = fsys::Fd();
    end_ += length_;
    return Copied{true, true, {}};
}

// ---- The run's file work on the helper pool ------------------------------------------
//
// No call on a user's file is made on the event loop's thread: each step of
// a run goes to a helper (OffThread) while the run's fiber gives
// the event loop its turns, and a disk that hangs holds up only that
// helper. Every step owns the run's session (the output and its lock), so a
// step given up keeps it until its call returns; whoever lets go of the
// session last closes it there, on a helper: the part of an input it wrote
// is taken back, a new output never named leaves nothing, the record goes.
struct FileJointThread::Session {
    std::mutex mutex;
    Output out;
};

namespace {

// A run's hold on its session. Once the run's last step closed the session
// nothing of it is left to do; otherwise (a step given up, a refusal, the
// run unwound) letting go hands the session to a helper, so that its closing
// (by its last owner) never runs on the event loop's thread, and a run being
// unwound (the program closing) waits for it while its disk answers. (Should
// the disk go silent, the record beside the output lets the next join there
// take the part back.)
class SessionHold {
public:
    SessionHold() : session_(std::make_shared<FileJointThread::Session>()) {}
    ~SessionHold() {
        if (closed_) return;
        const HandedOver closing = HandOverToHelper([s = std::move(session_)]() mutable { s.reset(); });
        if (std::uncaught_exceptions() > 0) (void)closing.WaitWhileAnswering();
    }
    // The run's last step closed the session (FileJointThread::finishOutput
    // went on): no file of it is open any more.
    void Closed() { closed_ = true; }
    SessionHold(const SessionHold &) = delete;
    SessionHold &operator=(const SessionHold &) = delete;
    const std::shared_ptr<FileJointThread::Session> &session() const { return session_; }

private:
    std::shared_ptr<FileJointThread::Session> session_;
    bool closed_ = false;
};

void ShowNotes(const std::vector<std::string> &notes) {
    if (notes.empty()) return;
    std::string text;
    for (const std::string &n : notes) text += (text.empty() ? "" : "\n") + n;
    ShowNotice(text);
}

void ShowBox(const std::string &box) {
    if (!box.empty()) ShowNotice(box);
}

std::vector<ItemIdentity> IdentitiesOf(const std::vector<std::string> &paths) {
    std::vector<ItemIdentity> ids;
    for (const std::string &path : paths) {
        struct stat st {};
        if (!path.empty() && joinfile::LookAt(AT_FDCWD, path.c_str(), st) == 0) ids.push_back(IdentityOf(st));
    }
    return ids;
}

// Whether the item at `path` is one of `inputs`.
bool IsOneOf(const std::string &path, const std::vector<ItemIdentity> &inputs) {
    struct stat st {};
    return joinfile::LookAt(AT_FDCWD, path.c_str(), st) == 0 &&
           std::find(inputs.begin(), inputs.end(), IdentityOf(st)) != inputs.end();
}

// The names of an absolute path, in order.
std::vector<std::string> NamesOf(const std::string &path) {
    std::vector<std::string> names;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Whether `a` and `b`, two paths of the same number of names that fold
// together name by name, reach one item: where a name differs, each is
// resolved to the spelling its folder lists (a disk folding letter case).
bool ListedAlike(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    std::string folder = "/";
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k] != b[k]) {
            const std::optional<std::string> sa = FolderItem::SpellingInFolder(folder, a[k]);
            const std::optional<std::string> sb = FolderItem::SpellingInFolder(folder, b[k]);
            if (!sa || !sb || *sa != *sb) return false;
        }
        folder = FolderItem::PathInFolder(folder, a[k]);
    }
    return true;
}

// The input that the existing item at `path` is under another spelling of
// its path, on a disk that folds letter case; such a disk may show another
// identity for each spelling, so identity alone is no proof there. Empty
// when none is.
std::string InputSpelledOtherwise(const std::string &path, const std::vector<std::string> &inputs) {
    struct stat st {};
    if (path.empty() || path[0] != '/' || joinfile::LookAt(AT_FDCWD, path.c_str(), st) != 0 ||
        !S_ISREG(st.st_mode))
        return {};
    const std::vector<std::string> target = NamesOf(path);
    for (const std::string &input : inputs) {
        if (input.empty() || input[0] != '/' || input == path) continue;
        const std::vector<std::string> names = NamesOf(input);
        if (names.size() != target.size()) continue;
        bool folds = true;
        for (std::size_t k = 0; k < names.size() && folds; ++k)
            folds = FolderItem::FoldedName(names[k]) == FolderItem::FoldedName(target[k]);
        struct stat ist {};
        if (folds && joinfile::LookAt(AT_FDCWD, input.c_str(), ist) == 0 && ist.st_size == st.st_size &&
            ListedAlike(target, names))
            return input;
    }
    return {};
}

} // namespace

// What the run's first step finds before anything is written.
struct FileJointThread::Opening {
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
};

namespace {

// Every input that is missing or cannot be opened for reading, with why;
// only plain files are opened (anything else is refused by name later).
void FindUnusableInputs(const std::vector<std::string> &paths, FileJointThread::Opening &res) {
    for (const std::string &path : paths) {
        if (path.empty()) continue; // no item: the run ends there
        struct stat st {};
        if (joinfile::LookAt(AT_FDCWD, path.c_str(), st) != 0) {
            res.unusable.emplace_back(path, errno == ENOENT ? JoinText::InputMissing() : Reason(errno));
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        fsys::Fd in = joinfile::OpenToRead(AT_FDCWD, path.c_str());
        if (!in && errno != ELOOP)
            res.unusable.emplace_back(path, errno == ENOENT ? JoinText::InputMissing() : Reason(errno));
    }
}

} // namespace

bool FileJointThread::await(const std::shared_ptr<Session> &s, std::function<void(Output &)> task) {
    // Cancel takes effect between two steps; the call under way is waited
    // for while its disk answers, and given up only once it goes a second
    // without an answer (a hung disk).
    const bool ran = OffThread(
        [s, task = std::move(task)] {
            std::lock_guard lock(s->mutex);
            try {
                task(s->out);
            } catch (...) {
                // The task's result stays as it was made: failed.
            }
        },
        [this] { return stopAsked(); }, Patience::WhileAnswering);
    if (!ran) s->out.GiveUp();
    return ran;
}

bool FileJointThread::stopAsked() const { return p_Stop || (p_StopRequested && p_StopRequested()); }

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

// ---- The steps of a run -------------------------------------------------------------

FileJointThread::Went FileJointThread::openOutput(const std::shared_ptr<Session> &s, Opening &opening,
                                                  const std::string &folderPath, const std::string &name,
                                                  const std::string &targetPath,
                                                  const std::vector<std::string> &paths, bool checkInputs,
                                                  const FolderItemPtr &pinned) {
    auto found = std::make_shared<Opening>();
    auto folder = pinned ? std::make_shared<FolderItem>(*pinned) : nullptr;
    auto opened = std::make_shared<bool>(false);
    if (!await(s, [found, folder, folderPath, name, targetPath, paths, checkInputs, opened](Output &out) {
            // The folder chosen may since have been replaced by another (or its
            // disk unmounted, leaving the bare mount point).
            if (folder && !folder->StillThePinnedItem()) return;
            found->pinned = true;
            if (paths.empty() || targetPath.empty()) return;
            // An existing output is appended to; it must not be one of the
            // inputs. (Each input is checked again when it is opened.)
            const std::vector<ItemIdentity> inputs = IdentitiesOf(paths);
            if (IsOneOf(targetPath, inputs)) {
                found->outputIsInput = true;
                return;
            }
            found->inputSpelledOtherwise = InputSpelledOtherwise(targetPath, paths);
            if (!found->inputSpelledOtherwise.empty()) {
                found->outputPath = targetPath;
                found->outputIsInput = true;
                return;
            }
            if (checkInputs) FindUnusableInputs(paths, *found);
            if (!found->unusable.empty()) return;
            found->box = out.OpenFolder(folderPath, name, inputs, found->proofs);
            found->notes = out.notes();
            *opened = found->box.empty();
        }))
        return Went::NoAnswer;
    if (*opened) {
        // The proofs of what killed appends left read their inputs, on
        // disks that may not answer: each is waited for while its disk
        // answers, and the run goes on without it once it stops.
        ProveTakeBacks(found->proofs);
        if (!await(s, [found, targetPath](Output &out) {
                found->box = out.OpenOutput(targetPath, found->proofs);
                found->notes = out.notes();
                found->appending = out.appending();
            }))
            return Went::NoAnswer;
    }
    opening = *found;
    return Went::On;
}

bool FileJointThread::refusedAtOpening(const Opening &opening) {
    if (opening.outputIsInput) {
        // Under another spelling both paths are named: neither alone shows it.
        ShowNotice(opening.inputSpelledOtherwise.empty()
                       ? std::string(kOutputIsInput)
                       : std::string(kOutputIsInput) + "\n" + opening.outputPath + "\n" +
                             opening.inputSpelledOtherwise);
        return true;
    }
    if (!opening.unusable.empty()) {
        std::string text = std::string(kJointError) + "\n" + JoinText::InputsUnusable();
        for (const auto &[path, reason] : opening.unusable) text += "\n" + path + " : " + reason;
        ShowNotice(text);
        return true;
    }
    ShowNotes(opening.notes);
    if (!opening.box.empty()) {
        ShowNotice(opening.box);
        return true;
    }
    return false;
}

FileJointThread::Went FileJointThread::appendInput(const std::shared_ptr<Session> &s, const std::string &path,
                                                   const std::optional<ListedInput> &listed, bool &ok) {
    auto begun = std::make_shared<Output::Step>();
    if (!await(s,
               [begun, path, listed](Output &out) { *begun = out.Begin(path, listed ? &*listed : nullptr); }))
        return Went::NoAnswer;
    ShowBox(begun->box);
    if (!begun->ok) {
        ok = false;
        return Went::On;
    }
    for (;;) {
        // A stop (the program closing) ends the copy at its next step, the
        // part copied taken back.
        if (p_Stop) return await(s, [](Output &out) { out.Abort(); }) ? Went::On : Went::NoAnswer;
        auto copied = std::make_shared<Output::Copied>();
        if (!await(s, [copied](Output &out) { *copied = out.CopyStep(); })) return Went::NoAnswer;
        ShowBox(copied->box);
        if (!copied->ok) ok = false;
        if (copied->done) return Went::On;
        YieldNow();
    }
}

FileJointThread::Went FileJointThread::finishOutput(const std::shared_ptr<Session> &s, bool publish,
                                                    std::string &box) {
    auto finish = std::make_shared<std::string>();
    const bool ran = await(s, [finish, publish](Output &out) {
        if (publish) *finish = out.Finish();
        out.Close();
    });
    if (!ran) return Went::NoAnswer;
    box = *finish;
    return Went::On;
}

void FileJointThread::runJoin(bool &completed) {
    BindingStart.raise(*this);
    if (p_Gather) p_Gather(*this);
    const std::int32_t last = static_cast<std::int32_t>(std::min<std::size_t>(
                                  p_inF.size(), std::numeric_limits<std::int32_t>::max())) -
                              1;
    if (!p_outF) return complete(completed, false, kNoDestination);
    const FolderItemPtr target = p_outF->Child(p_FileName);
    std::vector<std::string> paths;
    for (std::int32_t i = 0; i <= last; ++i) {
        const FolderItemPtr &in = p_inF[static_cast<std::size_t>(i)];
        paths.push_back(in ? in->AbsolutePath() : std::string());
        YieldNow();
    }
    SessionHold hold;
    const std::shared_ptr<Session> &s = hold.session();
    auto diskDidNotAnswer = [&](const std::string &path) {
        ShowNotice(JoinText::DiskDidNotAnswer(path));
        complete(completed, false, kCancelled);
    };

    // The first step: the folder is still the one chosen, the output is not
    // one of the inputs, every input is there and readable; then the
    // folder's leftovers are swept and the output opened.
    Opening opening;
    if (openOutput(s, opening, p_outF->AbsolutePath(), p_FileName, target ? target->AbsolutePath() : "",
                   paths, true, p_outF) == Went::NoAnswer)
        return diskDidNotAnswer(p_outF->AbsolutePath());
    if (!opening.pinned) return complete(completed, false, kNoDestination);
    if (last < 0) return complete(completed, false, kNoSources);
    if (!target) {
        ShowNotice(kBadOutputName);
        return complete(completed, false, kFailed);
    }
    if (refusedAtOpening(opening)) return complete(completed, false, kFailed);

    // Each input in order, whole or not at all.
    bool ok = true;
    for (std::int32_t i = 0; i <= last && ok; ++i) {
        BindingProgress.raise(*this, i, last);
        if (p_Stop) break;
        const auto k = static_cast<std::size_t>(i);
        if (paths[k].empty()) {
            ok = false;
            break;
        }
        if (appendInput(s, paths[k], k < p_inListed.size() ? p_inListed[k] : std::nullopt, ok) ==
            Went::NoAnswer)
            return diskDidNotAnswer(paths[k]);
        YieldNow();
    }

    // A new output is named only when every input went in; an appended one
    // keeps its whole inputs also after a stop or a failure.
    const bool stopped = p_Stop;
    std::string box;
    if (finishOutput(s, opening.appending || (ok && !stopped), box) == Went::NoAnswer)
        return diskDidNotAnswer(target->AbsolutePath());
    hold.Closed();
    if (!box.empty()) {
        ShowNotice(box);
        ok = false;
    }
    if (stopped)
        complete(completed, false, kCancelled);
    else if (ok)
        complete(completed, true, kCompleted);
    else
        complete(completed, false, kFailed);
}

bool FileJointThread::MP_Joint(const FolderItemPtr &input, const FolderItemPtr &output) {
    if (!input || !output) return false;
    const FolderItemPtr folder = output->Parent();
    if (!folder) return false;
    SessionHold hold;
    const std::shared_ptr<Session> &s = hold.session();
    const std::string in = input->AbsolutePath(), shown = output->AbsolutePath();
    auto diskDidNotAnswer = [](const std::string &path) {
        ShowNotice(JoinText::DiskDidNotAnswer(path));
        return false;
    };
    Opening opening;
    if (openOutput(s, opening, folder->AbsolutePath(), output->Name(), shown, {in}, false, nullptr) ==
        Went::NoAnswer)
        return diskDidNotAnswer(shown);
    if (refusedAtOpening(opening)) return false;
    bool ok = true;
    if (appendInput(s, in, std::nullopt, ok) == Went::NoAnswer) return diskDidNotAnswer(in);
    std::string box;
    if (!ok) {
        // (What the input wrote is taken back already.)
        if (finishOutput(s, false, box) == Went::NoAnswer) return diskDidNotAnswer(shown);
        hold.Closed();
        return false;
    }
    if (finishOutput(s, opening.appending || !p_Stop, box) == Went::NoAnswer) return diskDidNotAnswer(shown);
    hold.Closed();
    ShowBox(box);
    return box.empty();
}

} // namespace vt

#include "join/takeback.h"

#include "join/heldoutputs.h"
#include "join/jointexts.h"
#include "platform/folderitem.h"
#include "platform/joinfile.h"
#include "platform/sweeper.h"
#include "platform/thread.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace vt::joinwork {

namespace {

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
    return joinfile::SameBytes(out, rec.end, in.get(), 0, count);
}

using TakenBack = sweeper::Plan::TakenBack;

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
                                std::optional<PendingProof> &pending, std::optional<PartLeft> &part) {
    const std::string outputPath = folderPath + "/" + rec.outputName;
    struct stat seen {};
    if (joinfile::LookAt(dirfd, rec.outputName.c_str(), seen) != 0 || !S_ISREG(seen.st_mode) ||
        !(IdentityOf(seen) == rec.output))
        return {};
    if (rec.cause != UndoRecord::Writing) {
        const std::string why = rec.cause == UndoRecord::OthersFollow
                                    ? JoinText::OthersBytesFollow()
                                    : JoinText::Reason(static_cast<int>(rec.err));
        part = PartLeft{rec.output, rec.end, rec.end + rec.left, outputPath, rec.inputPath, {}, {}};
        return {JoinText::GivenUpAppendLeft(outputPath, rec.end, rec.end + rec.left, why), true};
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
    if (IsOnViewFileSystem(folderPath)) {
        part = PartLeft{rec.output, rec.end, size, outputPath, rec.inputPath, {}, {}};
        return {JoinText::KilledAppendLeftOnView(outputPath, rec.end, rec.inputPath), true};
    }
    pending = PendingProof{{}, rec, outputPath, std::move(out), size};
    return {{}, true};
}

// Cuts a proven part back. The output's length is looked at again right
// before the cut, as the appends look: when another program wrote to it
// while the input was read, nothing is cut and the record stays. After the
// cut it is looked at once more: a file that is not as long as the cut left
// it was written meanwhile, and the message says so.
TakenBack FinishTakeBack(const PendingProof &p, std::optional<PartLeft> &part) {
    const UndoRecord &rec = p.rec;
    if (!p.answered) return {JoinText::TakeBackNoAnswer(p.outputPath, rec.inputPath), true};
    part = PartLeft{rec.output, rec.end, p.size, p.outputPath, rec.inputPath, {}, {}};
    if (!p.proven) return {JoinText::KilledAppendLeft(p.outputPath, rec.end, rec.inputPath), true};
    const int out = p.out->get();
    if (const std::optional<std::uint64_t> now = joinfile::LengthOf(out); !now || *now != p.size)
        return {JoinText::KilledAppendGrew(p.outputPath, rec.end, rec.inputPath), true};
    if (joinfile::CutBackTo(out, rec.end) != 0)
        return {JoinText::NotCutBack(p.outputPath, rec.end, JoinText::Reason(errno)), true};
    part.reset();
    (void)joinfile::Flush(out);
    if (const std::optional<std::uint64_t> after = joinfile::LengthOf(out); after && *after != rec.end)
        return {JoinText::KilledAppendCutChanged(p.outputPath, rec.end, *after), false};
    return {JoinText::KilledAppendTakenBack(p.outputPath, rec.end), false};
}

// A record that cannot be read (cut short, or empty: a record is named only
// once its text is written, so only a power cut or another program leaves
// one so) is never removed: the user is told of it, with the output beside
// it where its remains name it, since that output's end may hold part of an
// input.
TakenBack UnreadableRecord(int dirfd, const std::string &folderPath, int record) {
    struct stat st {};
    std::string recordPath = folderPath;
    if (joinfile::FactsOf(record, st) == 0)
        if (std::optional<std::string> name = joinfile::NameOf(dirfd, st.st_dev, st.st_ino))
            recordPath += "/" + *name;
    const std::optional<std::string> text = joinfile::ReadSmall(record, kRecordMost);
    const UndoRecord::Remains part = UndoRecord::PartOf(text ? *text : std::string());
    std::optional<std::string> output;
    if (part.output) output = joinfile::NameOf(dirfd, part.output->dev, part.output->ino);
    return {output ? JoinText::UnreadableRecordBeside(recordPath, folderPath + "/" + *output)
                   : JoinText::UnreadableRecord(recordPath),
            true};
}

} // namespace

void ProveTakeBacks(std::vector<PendingProof> &proofs) {
    for (PendingProof &p : proofs) {
        HeldOutputs::get().Wait(p.rec.output, p.outputPath, p.rec.inputPath);
        const std::optional<bool> proven = OffThread(
            [out = p.out, rec = p.rec, count = p.size - p.rec.end] {
                const bool bytes = ProvenInputBytes(out->get(), rec, count);
                HeldOutputs::get().Answered(rec.output);
                return bytes;
            },
            [] { return true; }, Patience::WhileAnswering, DiskOf(p.outputPath));
        p.answered = proven.has_value();
        p.proven = proven.value_or(false);
    }
}

SweepFound SweepJoinLeftovers(int dirfd, const std::string &folderPath, std::vector<ItemIdentity> inputs,
                              std::vector<PendingProof> *proofs, const std::vector<PendingProof> *proven) {
    sweeper::Plan plan;
    plan.joins = true;
    plan.keep = std::move(inputs);
    auto textOf = [](int record) { return joinfile::ReadSmall(record, kRecordMost); };
    plan.makerOf = [textOf](int record) -> std::optional<sweeper::Maker> {
        const std::optional<std::string> text = textOf(record);
        if (!text) return std::nullopt;
        if (const std::optional<UndoRecord> rec = UndoRecord::Parse(*text)) return rec->maker;
        return UndoRecord::PartOf(*text).maker;
    };
    SweepFound found;
    plan.takeBack = [&folderPath, &found, textOf, proofs, proven](int dir, int record) -> TakenBack {
        struct stat st {};
        const ItemIdentity id = joinfile::FactsOf(record, st) == 0 ? IdentityOf(st) : ItemIdentity{};
        std::optional<PartLeft> part;
        TakenBack taken{{}, true}; // (a record of the second sweep not proven: told of in the first)
        if (proven) {
            for (const PendingProof &p : *proven)
                if (p.record == id) taken = FinishTakeBack(p, part);
        } else {
            const std::optional<std::string> text = textOf(record);
            const std::optional<UndoRecord> rec = text ? UndoRecord::Parse(*text) : std::nullopt;
            if (!rec) return UnreadableRecord(dir, folderPath, record);
            std::optional<PendingProof> pending;
            taken = TakeBackEarlierAppend(dir, folderPath, *rec, pending, part);
            if (pending && proofs) {
                pending->record = id;
                proofs->push_back(std::move(*pending));
            }
        }
        if (part) {
            const std::optional<std::string> name = joinfile::NameOf(dir, st.st_dev, st.st_ino);
            part->recordPath = folderPath + "/" + name.value_or("");
            part->note = taken.note;
            found.parts.push_back(std::move(*part));
        }
        return taken;
    };
    found.notes = sweeper::Sweep(dirfd, plan);
    return found;
}

} // namespace vt::joinwork

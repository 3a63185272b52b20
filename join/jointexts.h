#pragma once
// The reasons and notes of the join's error box, looked up by key ("Join." +
// name) in the user's language with English defaults. The box names the file
// that failed and the reason, and after a failed append, what became of the
// output.
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::JoinText {

// The reason a file call failed with the error `err` (0: EIO), as the error
// box gives it.
std::string Reason(int err);
// The join's error box: "Error<MG_Joint>", the file and the reason, and a
// note of what became of the output.
std::string FailureBox(const std::string &path, const std::string &reason, const std::string &note = {});

// The file at an input's path is another file than the one listed.
std::string NotTheListedFile(std::string_view language = {});
// The listed file's length or modification time differs from its listing.
std::string ChangedSinceListed(std::string_view language = {});
// The file changed while the list was being made.
std::string ChangedWhileListed(std::string_view language = {});
// The file changed while its bytes were being appended.
std::string ChangedWhileJoined(std::string_view language = {});
// The input ended before its length: `got` of `length` bytes were there.
std::string EndedEarly(std::uint64_t got, std::uint64_t length, std::string_view language = {});
// After a failed append: the output was cut back to the end of the last
// whole input, `length` bytes.
std::string CutBack(const std::string &outputPath, std::uint64_t length, std::string_view language = {});
// After a failed append: the output could not be cut back, and why.
std::string NotCutBack(const std::string &outputPath, std::uint64_t length, const std::string &reason,
                       std::string_view language = {});

// An earlier join into the folder was killed while it appended an input to
// `outputPath`: the part of that input it left was taken back, to the end
// of the last whole input, `length` bytes.
std::string KilledAppendTakenBack(const std::string &outputPath, std::uint64_t length,
                                  std::string_view language = {});
// The same, where the part could not be proven to be the input's (the
// output or the input changed since): the output is left as it is.
std::string KilledAppendLeft(const std::string &outputPath, std::uint64_t length,
                             const std::string &inputPath, std::string_view language = {});

// The same, where the output lies on a disk on which its length cannot be
// looked at and cut in one local call (FUSE, a network disk): a cut could
// take another program's bytes written in between, so it was left as it is.
std::string KilledAppendLeftOnView(const std::string &outputPath, std::uint64_t length,
                                   const std::string &inputPath, std::string_view language = {});
// The part was taken back to `length` bytes, but the output was `now`
// bytes long right after the cut: another program wrote to it meanwhile.
std::string KilledAppendCutChanged(const std::string &outputPath, std::uint64_t length, std::uint64_t now,
                                   std::string_view language = {});
// A record of an earlier join, `recordPath`, cannot be read (it was cut
// short): it was kept, and the end of `outputPath` beside it may hold part
// of an input. Without the output's name: a file beside the record.
std::string UnreadableRecordBeside(const std::string &recordPath, const std::string &outputPath,
                                   std::string_view language = {});
std::string UnreadableRecord(const std::string &recordPath, std::string_view language = {});

// An input that is no longer at its path.
std::string InputMissing(std::string_view language = {});
// The head of the list of inputs that are missing or cannot be read.
std::string InputsUnusable(std::string_view language = {});
// Another program changed the output while the join wrote to it: it is
// `now` bytes long where the join left `expected`.
std::string OutputChangedByOther(std::uint64_t expected, std::uint64_t now, std::string_view language = {});
// After that: the join stopped and left the file as it is; past `end` it may
// hold part of the input under way.
std::string OutputLeftAsItIs(const std::string &outputPath, std::uint64_t end,
                             std::string_view language = {});
// The same, where the join had written nothing of an input to it after
// `end`.
std::string OutputLeftAsItIsNothingWritten(const std::string &outputPath, std::uint64_t end,
                                           std::string_view language = {});
// After a failed append: not cut back, since another program changed the
// output since the join wrote to it.
std::string NotCutBackChanged(const std::string &outputPath, std::uint64_t end, std::uint64_t expected,
                              std::uint64_t now, std::string_view language = {});
// A file call on the disk of `path` did not return; the join was ended
// without waiting for it, and what it will do once the disk answers.
std::string DiskDidNotAnswer(const std::string &path, std::string_view language = {});

// A join of this program given up on a disk that did not answer still holds
// `outputPath`: nothing is joined into it meanwhile.
std::string HeldByGivenUpJoin(const std::string &outputPath, std::string_view language = {});
// A join given up on a disk that did not answer left bytes `from` to `to`
// (part of the input it was appending) in `outputPath`, and did not cut them
// out, for `why`.
std::string GivenUpAppendLeft(const std::string &outputPath, std::uint64_t from, std::uint64_t to,
                              const std::string &why, std::string_view language = {});
// Why: another program wrote to the output after that part.
std::string OthersBytesFollow(std::string_view language = {});
// The part of the input that a killed join left in `outputPath` was not
// taken back: the disk of its input, `inputPath`, did not answer while the
// part was checked. Nothing is joined into the output meanwhile.
std::string TakeBackNoAnswer(const std::string &outputPath, const std::string &inputPath,
                             std::string_view language = {});
// The same, where another program wrote to the output while the part was
// checked: nothing was cut.
std::string KilledAppendGrew(const std::string &outputPath, std::uint64_t length,
                             const std::string &inputPath, std::string_view language = {});
// The reason of a refused append: the record that lets an interrupted
// append be taken back could not be made beside the output (`reason`).
std::string NoUndoRecord(const std::string &reason, std::string_view language = {});

// Another join of this program (in this process or another) is writing
// into `outputPath`: nothing was joined into it.
std::string JoinedByAnother(const std::string &outputPath, std::string_view language = {});
// The reason of a refused join: the lock that keeps this program's joins
// into one output apart could not be made (`reason`).
std::string NoJoinLock(const std::string &reason, std::string_view language = {});
// Nothing was joined into `outputPath`: bytes `from` to `to` of it may be
// part of `inputPath`, left by a join that was broken off, and said by the
// record `recordPath`; what the user can do.
std::string PartLeftRefused(const std::string &outputPath, std::uint64_t from, std::uint64_t to,
                            const std::string &inputPath, const std::string &recordPath,
                            std::string_view language = {});
// The input `inputPath` holds the very bytes of the start of `outputPath`,
// one of them on a view: it may be that file reached by another path.
std::string SameBytesAsOutput(const std::string &inputPath, const std::string &outputPath,
                              std::string_view language = {});

// The same where their bytes could not be compared (`reason`).
std::string NotComparedWithOutput(const std::string &inputPath, const std::string &outputPath,
                                  const std::string &reason, std::string_view language = {});

} // namespace vt::JoinText

/*
 * Builds the texts of the join's error box. Reason turns an errno value into a reason and
 * FailureBox lays out the box; every other function fetches one localized message by its key,
 * filling the message's numbered placeholders from its arguments. Lowercase fragments with no
 * final period serve as the reason after a path, or after a colon or inside parentheses in another
 * message. Whole sentences serve as a closing note. Numbers go in through std::to_string, so they
 * appear in plain decimal with no grouping.
 */
#include "join/jointexts.h"

#include "join/filejointthread.h"
#include "platform/fserror.h"
#include "platform/labels.h"
#include "platform/localized.h"

#include <cerrno>

namespace vt::JoinText {

// Zero is mapped to EIO before the lookup, so Reason(0) and Reason(EIO) give one text and a zero
// code never reaches FileErrorFromErrno. The special code above takes its text from ErrnoText
// rather than from ReportText.
std::string Reason(int err) {
    // A disk on which a new output can take its name by no safe way says so.
    if (err == kErrNoRenameNoLink) return ErrnoText(err);
    return ReportText::ForError(FileErrorFromErrno(err == 0 ? EIO : err));
}

std::string FailureBox(const std::string &path, const std::string &reason, const std::string &note) {
    // The title constant comes first. Then, on the next line, the failing path and the reason
    // joined by " : ". For path "/d/out", the reason InputMissing() and no note, the result has
    // two lines and no trailing newline.
    std::string text = std::string(FileJointThread::kJointError) + "\n" + path + " : " + reason;
    // The note gets a third line only when it is not empty, so an omitted note leaves no blank
    // line.
    if (!note.empty()) text += "\n" + note;
    return text;
}

// This function and the three below return fragments for the reason slot of FailureBox, after the
// path and " : ".
std::string NotTheListedFile(std::string_view language) {
    return LocalizedMessage("Join.NotTheListedFile",
                            "another file now stands at its path, not the one listed", {}, language);
}
std::string ChangedSinceListed(std::string_view language) {
    return LocalizedMessage("Join.ChangedSinceListed", "it has changed since it was listed", {}, language);
}
std::string ChangedWhileListed(std::string_view language) {
    return LocalizedMessage("Join.ChangedWhileListed", "it changed while the list was being made", {},
                            language);
}
std::string ChangedWhileJoined(std::string_view language) {
    return LocalizedMessage("Join.ChangedWhileJoined", "it changed while it was being joined", {}, language);
}
std::string EndedEarly(std::uint64_t got, std::uint64_t length, std::string_view language) {
    // Placeholders are numbered by their place in the argument list: got fills %1 and length fills
    // %2. EndedEarly(100, 4096) therefore reads "it ended after 100 of its 4096 bytes".
    return LocalizedMessage("Join.EndedEarly", "it ended after %1 of its %2 bytes",
                            {std::to_string(got), std::to_string(length)}, language);
}
std::string CutBack(const std::string &outputPath, std::uint64_t length, std::string_view language) {
    // This is a whole sentence for the note line. The quotes around %1 come from the template
    // itself.
    return LocalizedMessage("Join.CutBack",
                            "\"%1\" was cut back to %2 bytes, the end of the last whole input.",
                            {outputPath, std::to_string(length)}, language);
}
std::string NotCutBack(const std::string &outputPath, std::uint64_t length, const std::string &reason,
                       std::string_view language) {
    // The reason fills %3 after the colon, so the note ends with that reason's own text, such as a
    // result of Reason().
    return LocalizedMessage("Join.NotCutBack",
                            "\"%1\" could not be cut back to %2 bytes, the end of the last whole input: %3",
                            {outputPath, std::to_string(length), reason}, language);
}

std::string KilledAppendTakenBack(const std::string &outputPath, std::uint64_t length,
                                  std::string_view language) {
    // Only the path and the length go in; no input is named, unlike in the variants below.
    return LocalizedMessage(
        "Join.KilledAppendTakenBack",
        "An earlier join into \"%1\" was broken off while it appended an input; the part it "
        "left was taken back, to %2 bytes, the end of the last whole input.",
        {outputPath, std::to_string(length)}, language);
}
std::string KilledAppendLeft(const std::string &outputPath, std::uint64_t length,
                             const std::string &inputPath, std::string_view language) {
    // %3 comes before %2 in the English text, but the arguments stay in the order output, length,
    // input. A placeholder's number, not its place in the text, picks its argument.
    return LocalizedMessage(
        "Join.KilledAppendLeft",
        "An earlier join into \"%1\" was broken off while it appended \"%3\"; after byte %2 "
        "it may hold part of that input. It was left as it is, since it or the input has changed "
        "since.",
        {outputPath, std::to_string(length), inputPath}, language);
}

std::string KilledAppendLeftOnView(const std::string &outputPath, std::uint64_t length,
                                   const std::string &inputPath, std::string_view language) {
    // This takes the same arguments and numbering as KilledAppendLeft; only the stated cause
    // differs.
    return LocalizedMessage(
        "Join.KilledAppendLeftOnView",
        "An earlier join into \"%1\" was broken off while it appended \"%3\"; after byte %2 it may hold "
        "part of that input. It was left as it is: on this disk its length cannot be checked and cut in "
        "one step, so a cut could take bytes another program writes meanwhile.",
        {outputPath, std::to_string(length), inputPath}, language);
}
std::string KilledAppendCutChanged(const std::string &outputPath, std::uint64_t length, std::uint64_t now,
                                   std::string_view language) {
    // now fills %3. For example, KilledAppendCutChanged(p, 4096, 4200) tells of a cut to 4096
    // bytes, after which the file was found to be 4200 bytes long.
    return LocalizedMessage(
        "Join.KilledAppendCutChanged",
        "An earlier join into \"%1\" was broken off while it appended an input; the part it left was cut "
        "back to %2 bytes, the end of the last whole input, but right after the cut the file was %3 bytes "
        "long: another program wrote to it meanwhile.",
        {outputPath, std::to_string(length), std::to_string(now)}, language);
}
std::string UnreadableRecordBeside(const std::string &recordPath, const std::string &outputPath,
                                   std::string_view language) {
    // %2 appears twice in the template, and both places take outputPath from the single second
    // argument.
    return LocalizedMessage(
        "Join.UnreadableRecordBeside",
        "The record \"%1\" of an earlier join into \"%2\" is cut short and cannot be read; the end of "
        "\"%2\" may hold part of an input that join was appending. The record was kept: remove it once "
        "the file is checked.",
        {recordPath, outputPath}, language);
}
std::string UnreadableRecord(const std::string &recordPath, std::string_view language) {
    // With no output path, only %1 is filled, and the text speaks of the files beside the record
    // instead.
    return LocalizedMessage(
        "Join.UnreadableRecord",
        "The record \"%1\" of an earlier join is cut short and cannot be read; the end of a file beside "
        "it may hold part of an input that join was appending. The record was kept: remove it once the "
        "files beside it are checked.",
        {recordPath}, language);
}

std::string InputMissing(std::string_view language) {
    // A fragment for the reason slot; InputsUnusable below is a whole sentence instead.
    return LocalizedMessage("Join.InputMissing", "it is no longer there", {}, language);
}
std::string InputsUnusable(std::string_view language) {
    return LocalizedMessage("Join.InputsUnusable",
                            "Nothing was joined: these inputs are missing or cannot be read.", {}, language);
}
std::string OutputChangedByOther(std::uint64_t expected, std::uint64_t now, std::string_view language) {
    // %2 comes before %1 in the text: now fills %2 and expected fills %1.
    // OutputChangedByOther(4096, 5000) reads "... it is 5000 bytes long, where the join left
    // 4096".
    return LocalizedMessage("Join.OutputChangedByOther",
                            "another program changed it while the join wrote to it (it is %2 bytes long, "
                            "where the join left %1)",
                            {std::to_string(expected), std::to_string(now)}, language);
}
std::string OutputLeftAsItIs(const std::string &outputPath, std::uint64_t end, std::string_view language) {
    // This differs from OutputLeftAsItIsNothingWritten only in what it says lies past end. Both
    // fill %1 with the path and %2 with end.
    return LocalizedMessage("Join.OutputLeftAsItIs",
                            "The join stopped and left \"%1\" as it is, the other program's bytes included; "
                            "after byte %2 it may hold part of the input being joined.",
                            {outputPath, std::to_string(end)}, language);
}
std::string OutputLeftAsItIsNothingWritten(const std::string &outputPath, std::uint64_t end,
                                           std::string_view language) {
    return LocalizedMessage("Join.OutputLeftAsItIsNothingWritten",
                            "The join stopped and left \"%1\" as it is, the other program's bytes included; "
                            "it had written no part of an input to it after byte %2.",
                            {outputPath, std::to_string(end)}, language);
}
std::string NotCutBackChanged(const std::string &outputPath, std::uint64_t end, std::uint64_t expected,
                              std::uint64_t now, std::string_view language) {
    // %1 is the path and %2 the cut point end. expected fills %3 and now fills %4, and these last
    // two appear in the text in the reverse of the parameter order.
    return LocalizedMessage(
        "Join.NotCutBackChanged",
        "\"%1\" was not cut back to %2 bytes, the end of the last whole input: another "
        "program changed it since the join wrote to it (it is %4 bytes long, where the join "
        "left %3), so it was left as it is.",
        {outputPath, std::to_string(end), std::to_string(expected), std::to_string(now)}, language);
}
std::string DiskDidNotAnswer(const std::string &path, std::string_view language) {
    // Only the path is filled in; the text itself describes what happens once the disk answers.
    return LocalizedMessage(
        "Join.DiskDidNotAnswer",
        "The disk of \"%1\" did not answer: the join was ended without waiting for it and "
        "writes nothing more. When the disk answers, the part of an input it wrote is cut "
        "back if nothing has been written after it; otherwise the next join into that "
        "folder tells where it lies.",
        {path}, language);
}

std::string HeldByGivenUpJoin(const std::string &outputPath, std::string_view language) {
    return LocalizedMessage("Join.HeldByGivenUpJoin",
                            "Nothing was joined into \"%1\": an earlier join into it, ended while a disk did "
                            "not answer, still holds it until that disk answers.",
                            {outputPath}, language);
}
std::string GivenUpAppendLeft(const std::string &outputPath, std::uint64_t from, std::uint64_t to,
                              const std::string &why, std::string_view language) {
    // why fills %4 at the very end, with no period after it. OthersBytesFollow ends in its own
    // period, so passing it closes the sentence.
    return LocalizedMessage("Join.GivenUpAppendLeft",
                            "An earlier join into \"%1\", ended while a disk did not answer, left part of an "
                            "input in it, bytes %2 to %3; it was not cut out: %4",
                            {outputPath, std::to_string(from), std::to_string(to), why}, language);
}
std::string OthersBytesFollow(std::string_view language) {
    // A fragment meant as the why of GivenUpAppendLeft.
    return LocalizedMessage(
        "Join.OthersBytesFollow",
        "another program wrote to the file after it, and cutting it out would cut theirs.", {}, language);
}
std::string TakeBackNoAnswer(const std::string &outputPath, const std::string &inputPath,
                             std::string_view language) {
    // %1 and %2 each appear more than once: every %1 takes outputPath and every %2 takes
    // inputPath.
    return LocalizedMessage(
        "Join.TakeBackNoAnswer",
        "An earlier join into \"%1\" was broken off while it appended \"%2\"; the disk of \"%2\" did not "
        "answer, so the part it left could not be checked and is left as it is. Nothing is joined into "
        "\"%1\" until that disk answers.",
        {outputPath, inputPath}, language);
}
std::string KilledAppendGrew(const std::string &outputPath, std::uint64_t length,
                             const std::string &inputPath, std::string_view language) {
    // Same numbering as KilledAppendLeft, where %3, the input, comes last among the arguments.
    return LocalizedMessage(
        "Join.KilledAppendGrew",
        "An earlier join into \"%1\" was broken off while it appended \"%3\"; after byte %2 it holds part "
        "of that input. Nothing was cut, since another program wrote to \"%1\" while that part was "
        "checked.",
        {outputPath, std::to_string(length), inputPath}, language);
}
std::string NoUndoRecord(const std::string &reason, std::string_view language) {
    // This and NoJoinLock are lowercase fragments for the reason slot; each puts its own cause in
    // parentheses as %1.
    return LocalizedMessage("Join.NoUndoRecord",
                            "nothing was joined into it: the record that lets an interrupted join be taken "
                            "back could not be made beside it (%1)",
                            {reason}, language);
}

std::string JoinedByAnother(const std::string &outputPath, std::string_view language) {
    return LocalizedMessage(
        "Join.JoinedByAnother",
        "Nothing was joined into \"%1\": another join of this program is writing into it. "
        "Join again once it has ended.",
        {outputPath}, language);
}
std::string NoJoinLock(const std::string &reason, std::string_view language) {
    return LocalizedMessage(
        "Join.NoJoinLock",
        "nothing was joined into it: the lock that keeps two joins of this program out of "
        "one file could not be made in this user's runtime folder (%1)",
        {reason}, language);
}
std::string PartLeftRefused(const std::string &outputPath, std::uint64_t from, std::uint64_t to,
                            const std::string &inputPath, const std::string &recordPath,
                            std::string_view language) {
    // from fills %2 twice: first as the start of the suspect bytes, then as the length to cut the
    // file back to. The record path comes last, as %5.
    return LocalizedMessage(
        "Join.PartLeftRefused",
        "Nothing was joined into \"%1\": bytes %2 to %3 of it may be part of \"%4\", left there by an "
        "earlier "
        "join that was broken off, and a join would add its inputs after them. Check the file: cut it back "
        "to "
        "%2 bytes if those bytes are not wanted (the record then goes by itself), or, to keep them, remove "
        "the record \"%5\"; then join again.",
        {outputPath, std::to_string(from), std::to_string(to), inputPath, recordPath}, language);
}
std::string SameBytesAsOutput(const std::string &inputPath, const std::string &outputPath,
                              std::string_view language) {
    // %1 is the input and %2 the output, matching the order of the parameters.
    return LocalizedMessage(
        "Join.SameBytesAsOutput",
        "The input \"%1\" holds the very bytes that \"%2\" begins with, and one of them is on a disk that "
        "shows files kept elsewhere (FUSE or a network disk): it may be the same file reached by another "
        "path. "
        "Nothing was joined; join into a new file instead.",
        {inputPath, outputPath}, language);
}

std::string NotComparedWithOutput(const std::string &inputPath, const std::string &outputPath,
                                  const std::string &reason, std::string_view language) {
    // The reason fills %3 inside parentheses, so a fragment such as a result of Reason() fits
    // there.
    return LocalizedMessage(
        "Join.NotComparedWithOutput",
        "The input \"%1\" could not be compared with \"%2\" byte by byte (%3), and one of them is on a disk "
        "that shows files kept elsewhere (FUSE or a network disk): it may be the same file reached by "
        "another "
        "path. Nothing was joined; join into a new file instead.",
        {inputPath, outputPath, reason}, language);
}

} // namespace vt::JoinText

// The destination folder of a move, a copy, a join or the comparison's move:
// one set of checks for all of them (DestinationFolder), and one chooser
// (ChooseDestination) for the first three; the comparison's move checks the
// folder it chose inside its file action. Each page shows its own text when
// a folder is refused.
#pragma once

#include "platform/folderitem.h"

#include <functional>
#include <optional>
#include <string>

namespace vt {

// Why a chosen folder is not taken.
enum class DestinationRefusal {
    Missing,     // nothing at the path, or it vanished while being looked at
    NotAFolder,  // a file (or a link to one)
    NotWritable, // a folder the user may not write into
};

// A folder the user chose: pinned, so that a run can tell whether the path
// still leads to it. `folder` is null when the choice was cancelled or refused.
struct DestinationChoice {
    FolderItemPtr folder;
    std::optional<DestinationRefusal> refused;
    bool cancelled() const { return !folder && !refused; }
};

// Checks `path` as a destination. A link to a folder stands for the folder it
// leads to; the folder must exist, be a folder and be writable, and is pinned.
DestinationChoice DestinationFolder(const std::string &path);

class Label;
class Window1;

// Lets the user choose a destination folder for `destination`, shown in
// `label` after `prefix`; a folder refused (`notWritable` says why) leaves
// the one chosen before in place. The folder is checked by a job, off the
// main thread: a disk that does not answer never freezes the window, and
// Cancel chooses nothing (a check that then goes a second without an answer
// is given up, and says so).
void ChooseDestination(Window1 &w, FolderItemPtr &destination, Label &label, const std::string &prefix,
                       const std::string &notWritable);

// DestinationFolder(path) from a job: the check runs on an off-thread helper
// while the event loop keeps its turns. Nothing when it was given up (after
// `stop`, its disk went a second without an answer; or the program is
// ending).
std::optional<DestinationChoice> DestinationFolderOffMain(const std::string &path,
                                                          const std::function<bool()> &stop);

// The message for a chosen folder whose disk did not answer: nothing was
// chosen.
std::string DestinationNoAnswerText(const std::string &path);

} // namespace vt

/*
 * Checks a path as a destination folder and lets the user pick one. ChooseDestination asks with a
 * folder dialog, then inside a locked job hands the path to DestinationFolderOffMain, which runs
 * DestinationFolder on a helper thread. A successful check is the only case that replaces the
 * caller's folder and label.
 */
#include "window1/destination.h"

#include "platform/dialogs.h"
#include "platform/localized.h"
#include "platform/thread.h"
#include "window1/window1.h"

namespace vt {

DestinationChoice DestinationFolder(const std::string &path) {
    DestinationChoice choice;
    FolderItemPtr folder = FolderItem::FromPathFollowingLinks(path);
    // Checks run in order and the first failure names the refusal; a folder that cannot be pinned
    // counts as Missing.
    if (!folder || !folder->Exists())
        choice.refused = DestinationRefusal::Missing;
    else if (!folder->IsFolder())
        choice.refused = DestinationRefusal::NotAFolder;
    else if (!folder->IsWriteable())
        choice.refused = DestinationRefusal::NotWritable;
    else if (!folder->Pin())
        choice.refused = DestinationRefusal::Missing;
    else
        choice.folder = std::move(folder);
    return choice;
}

void ChooseDestination(Window1 &w, FolderItemPtr &destination, Label &label, const std::string &prefix,
                       const std::string &notWritable) {
    const std::optional<std::string> chosen = SelectFolder();
    if (!chosen) return;
    // prefix, notWritable and path are captured by copy; w, destination and label are captured by
    // reference and must outlive the job.
    w.runLockedJob([&w, &destination, &label, prefix, notWritable, path = *chosen] {
        const std::optional<DestinationChoice> choice =
            DestinationFolderOffMain(path, [&w] { return w.p_Stop; });
        if (!choice) {
            MsgBox(DestinationNoAnswerText(path));
            return;
        }
        // p_Stop is tested after the answer, so a Stop pressed while waiting chooses nothing even
        // if the check passed.
        if (choice->cancelled() || w.p_Stop) return; // a Cancel chooses nothing
        if (!choice->folder) {
            MsgBox(notWritable);
            return;
        }
        destination = choice->folder;
        label.SetText(prefix + destination->AbsolutePath());
    });
}

std::optional<DestinationChoice> DestinationFolderOffMain(const std::string &path,
                                                          const std::function<bool()> &stop) {
    // The helper gets its own copy of path.
    return OffThread([path] { return DestinationFolder(path); }, stop, Patience::WhileAnswering,
                     DiskOf(path));
}

std::string DestinationNoAnswerText(const std::string &path) {
    return LocalizedMessage("Destination.NoAnswer",
                            "The folder \"%1\" was not chosen: its disk did not answer.", {path});
}

} // namespace vt

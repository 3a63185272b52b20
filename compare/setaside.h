#pragma once
// The proof by the act for the result page's delete and move
// (resultactions.cpp): a file set aside while the members it is to leave
// behind are looked at again.
#include "compare/filestate.h"
#include "compare/resultactions.h"
#include "platform/folderitem.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vt::compare {

// The states files were left in after this process set them aside and put
// them back (a rename moves a file's change time), by the state they had
// before: such a file is still as it was compared. Shared by the helper
// threads that set files aside. NotePutBack records the file at `path`
// (in state `before` until it was set aside) as it is now.
void NotePutBack(const FileState &before, const std::string &path);
// Whether `now` is `recorded` after this process put the file back.
bool PutBackSince(const FileState &recorded, const FileState &now);

// Why a file is kept that is one file with the member at `otherPath`.
std::string OneFile(const std::string &otherPath, std::string_view language);

// The item at `path` reached through the folder it really is in (a folder
// listed through a link is that folder), held to the file of `state`: its
// change acts on that file or on nothing.
FolderItemPtr ExpectedFile(const std::string &path, const FileState &state);

// ---- The proof by the act --------------------------------------------------------
//
// A disk's inode numbers, devices and times do not show that two paths are
// two files: a FUSE disk may number each spelling of a name anew, a view
// shows another disk's file under its own device. So before a file goes as a
// duplicate, it is set aside under a hidden name in its own folder
// (platform/sweeper.h: AsideName, never removed by a sweep, put back after a
// kill) and the members it is to leave behind are looked at again: one that
// went, or changed, with it is the file itself reached by another path. The
// file is then put back under its own name and kept. Only when every member
// watched still stands does the file go. A member is looked at by its path
// and opened: a FUSE disk may still show a name it no longer has from its
// cache, never open it. A look, an open and even a read may be answered
// from the cache of a view (rclone's mount answers the first two for a name
// it no longer has): so every member is watched through a disk that does not
// cache. A member on a view is set aside through the view while the file is
// looked at and read on its local disk; members on local disks are looked
// at and read while the file is set aside. Where the file and a member are
// both on views, or a set-aside is refused, nothing proves them two files,
// and the file is kept.

// A member to look at again once the file is set aside: the keeper, still
// as it was compared (its cells), or another member that may be the file,
// as it was right before (no cells).
struct Watched {
    std::string path, identityCell, stateCell;
};

// How the act on a file ended: `why` is empty when it may go on (deleted:
// `deleted` set), otherwise why it is kept; `oneWith` names the member found
// to be the file, `noProofWith` one that no act could show to be another
// file (another may be tried in its place).
struct ActOutcome {
    std::string why;
    bool deleted = false;
    std::string oneWith, noProofWith;
};

// Acts on a file (delete, or for a move set it aside and put it back) once
// the members watched are shown by the act to be other files.
ActOutcome ByTheAct(const ActionHooks &hooks, const std::string &path, const FileState &fileNow,
                    const std::vector<Watched> &watched, bool remove, std::string_view language);

// Puts back, once per folder of the action's rows, the files a result page
// action that was killed left set aside there (the row's own file may be
// one); what could not be put back is noted. Before the row's file is
// looked at.
class AsidesPutBack {
public:
    void In(const ActionHooks &hooks, const std::string &path);
    std::vector<std::string> notes;

private:
    std::unordered_set<std::string> done_;
};

} // namespace vt::compare

#pragma once
// Open-document requests: the paths the program is started with (the
// desktop file passes them as %F). Each becomes a folder item and is handed
// on, in the order given, once the main window is not busy: requests that
// come while it is busy (a job has the window locked, a confirmation is
// open, or the work it started goes on) wait until it no longer is.
#include "platform/folderitem.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace vt {

// Who handed a path over: this process (the command line, a drop), or
// another program through the session bus.
enum class PathGiver { ThisProcess, AnotherProcess };

// The absolute path of the item a path names, as the process that was given
// it sees it. A relative path is taken against `cwd` (nothing when `cwd` is
// not absolute); "." and ".." parts and links among the folders are resolved
// through the folders that hold the item, while the item itself is kept as
// named (a symbolic link stays the link). Names that mean something else in
// every process (/proc/self/..., /dev/fd/N, /dev/stdin and links into them)
// are resolved here to the item they stand for in this process: a path given
// by another program that still leads into this process's own entries is
// refused, since it would name this process's item, not the giver's. Bytes
// are kept as they are. Nothing for an empty path, a missing folder, or an
// entry of this process that stands for no file (a pipe, a socket, a file
// since deleted).
std::optional<std::string> ResolveOpenDocumentPath(const std::string &path, const std::string &cwd,
                                                   PathGiver giver = PathGiver::ThisProcess);

// The item for a path given to open (ResolveOpenDocumentPath); nothing for a
// missing item.
FolderItemPtr OpenDocumentItem(const std::string &path, const std::string &cwd,
                               PathGiver giver = PathGiver::ThisProcess);

// Tells the user that a path given to open names no item.
void ReportUnopened(const std::string &path);

// The current working directory ("" when it cannot be read).
std::string CurrentDirectory();

class OpenDocumentQueue {
public:
    using Busy = std::function<bool()>;
    using Deliver = std::function<void(const FolderItemPtr &)>;

    using Settled = std::function<void()>;

    // `settled`, when given, runs once after each turn that delivered items,
    // when the items waiting then have all been delivered or the window has
    // become busy again.
    OpenDocumentQueue(Busy busy, Deliver deliver, Settled settled = {});
    ~OpenDocumentQueue();
    OpenDocumentQueue(const OpenDocumentQueue &) = delete;
    OpenDocumentQueue &operator=(const OpenDocumentQueue &) = delete;

    // Queues an item; it is delivered from the event loop, after the items
    // queued before it, as soon as the window is not busy.
    void request(FolderItemPtr item);
    // Delivers waiting items in order while the window is not busy; looks
    // again a little later when some are left.
    void drain();
    std::size_t pending() const { return waiting_.size(); }

private:
    void schedule(int ms);

    Busy busy_;
    Deliver deliver_;
    Settled settled_;
    std::deque<FolderItemPtr> waiting_;
    std::unique_ptr<QTimer> timer_;
};

} // namespace vt

#pragma once
// Open-document requests: the paths the program is started with (the
// desktop file passes them as %F). Each becomes a folder item and is handed
// on, in the order given, once the main window is not busy: requests that
// come while a job has the window locked wait until it is unlocked.
#include "platform/folderitem.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace vt {

// The item for a path given on the command line. A relative path is taken
// against `cwd` (nothing when `cwd` is not absolute); "." and ".." parts are resolved through the folders that
// hold the item, while the item itself is kept as named (a symbolic link
// stays the link). Nothing for an empty path or a missing item.
FolderItemPtr OpenDocumentItem(const std::string &path, const std::string &cwd);

// Tells the user that a path given to open names no item.
void ReportUnopened(const std::string &path);

// The current working directory ("" when it cannot be read).
std::string CurrentDirectory();

class OpenDocumentQueue {
public:
    using Busy = std::function<bool()>;
    using Deliver = std::function<void(const FolderItemPtr &)>;

    OpenDocumentQueue(Busy busy, Deliver deliver);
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
    std::deque<FolderItemPtr> waiting_;
    std::unique_ptr<QTimer> timer_;
};

} // namespace vt

#include "join/filejointthread.h"

namespace vt {

// The joining itself comes with the join page; until then a run reports
// that nothing was joined, through the same events a real run raises.
void FileJointThread::Event_Run() {
    BindingStart.raise(*this);
    BindingComplete.raise(*this, false, "結合エラー");
}

bool FileJointThread::MP_Joint(const FolderItemPtr &, const FolderItemPtr &) { return false; }

} // namespace vt

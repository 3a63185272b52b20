// The workers' side of every job: the busy lock taken first and released
// last, whatever happens to the work in between.
#include "filelist/listlook.h"
#include "window1/window1.h"

#include "join/filejointthread.h"
#include "platform/dialogs.h"
#include "platform/labels.h"
#include "platform/opendoc.h"
#include "platform/progress.h"
#include "platform/text.h"

namespace vt {

// A Cancel request belongs to the job it was meant for: every job starts with
// none, so one pressed while nothing ran never stops the next job.
void Window1::beginJob() {
    MP_WindowProtect(true);
    p_Stop = false;
}

void Window1::MyThread1_Run(MyThread &sender) {
    beginJob();
    p_ReadDropFileCheck = true;
    JobGuard guard([this] {
        p_ReadDropFileCheck = false;
        MP_WindowProtect(false);
    });
    // A dropped item reached through a linked folder is listed under the
    // folders it really sits in, so that a run reaches every listed item
    // without following a link.
    FolderItemPtr item = sender.p_Folder;
    if (item)
        if (FolderItemPtr real = OpenDocumentItem(item->AbsolutePath(), std::string())) item = real;
    StaticText1()->SetText(item ? item->AbsolutePath() : std::string());
    std::int32_t count = 0;
    MP_FolderItemCount(item, count);
    p_MaxCount = count;
    p_TotalCount = 0;
    p_NotListed = 0;
    ProgressBar1()->SetMaximum(100);
    MP_FolderItem(item, 1);
    ProgressBar1()->SetVisible(false);
    ProgressBar1()->SetMaximum(0);
    MP_Filtering();
    MP_SelectAction();
    reportNotListed();
}

void Window1::MyThread2_Run(MyThread &sender) {
    beginJob();
    JobGuard guard([this] { MP_WindowProtect(false); });
    MP_Action(sender.p_SelectCheck);
}

// The list builder's walk shared by the comparison and join lists: the
// pre-count, then the walk into the worker's list with the given bar.
void Window1::buildList(MyThread &sender, ProgressBar &bar) {
    const FolderItemPtr item = sender.p_Folder;
    p_TotalCount = 0;
    std::int32_t count = 0;
    MP_FolderItemCount(item, count);
    p_MaxCount = count;
    p_NotListed = 0;
    bar.SetMaximum(100);
    MP_FolderItem2(item, &bar, sender.p_ListBox, 1);
    bar.SetVisible(false);
    bar.SetMaximum(0);
    p_TotalCount = 0;
    reportNotListed();
}

// Items a walk met but could not list are never left out silently.
void Window1::reportNotListed() {
    if (p_NotListed > 0) MsgBox(NotListedMessage(p_NotListed));
    p_NotListed = 0;
}

void Window1::MyThread3_Run(MyThread &sender) {
    beginJob();
    JobGuard guard([this] { MP_WindowProtect(false); });
    buildList(sender, *ProgressBar2());
    if (sender.p_ListBox == Listbox3())
        StaticText42()->SetText(ItemCountText(*Listbox3()));
    else if (sender.p_ListBox == Listbox4())
        StaticText43()->SetText(ItemCountText(*Listbox4()));
}

void Window1::MyThread5_Run(MyThread &sender) {
    beginJob();
    JobGuard guard([this] { MP_WindowProtect(false); });
    buildList(sender, *ProgressBar4());
    if (sender.p_ListBox) StaticText45()->SetText(ItemCountText(*sender.p_ListBox));
}

void Window1::FileJointThread1_BindingStart(FileJointThread &) {
    beginJob();
    ProgressBar4()->SetMaximum(0);
    ProgressBar4()->SetVisible(true);
}

void Window1::FileJointThread1_BindingProgress(FileJointThread &sender, std::int32_t index,
                                               std::int32_t last) {
    if (p_Stop) sender.MP_Stop();
    ProgressBar4()->SetMaximum(100);
    ProgressBar4()->SetValue(ProgressPercent(index, last));
}

void Window1::FileJointThread1_BindingComplete(FileJointThread &, bool, const std::string &message) {
    ProgressBar4()->SetVisible(false);
    ProgressBar4()->SetMaximum(0);
    StaticText48()->SetText(message);
    MP_WindowProtect(false);
}

} // namespace vt

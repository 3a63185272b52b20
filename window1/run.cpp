// The run of an action on the main window (the run itself is
// actions/rundriver.h), with the move and copy destinations.
#include "actions/rundriver.h"
#include "platform/dialogs.h"
#include "platform/progress.h"
#include "platform/thread.h"
#include "window1/destination.h"
#include "window1/window1.h"

#include <optional>
#include <utility>

namespace vt {

namespace {} // namespace

// ---- Move and copy pages --------------------------------------------------

void Window1::PushButton8_Action(PushButton &) {
    ChooseDestination(*this, p_MoveFolder, *StaticText29(),
                      "移動先 :  ", "書き込み出来ないため、このフォルダへは移動できません");
}

void Window1::PushButton9_Action(PushButton &) {
    ChooseDestination(*this, p_CopyFolder, *StaticText30(),
                      "複製先 :  ", "書き込み出来ないため、このフォルダへの複製はできません");
}

void Window1::PopupMenu15_Open(PopupMenu &sender) {
    sender.AddRow("指定した場所に移動");
    sender.AddRow("ディレクトリ移動");
    sender.SetListIndex(0);
}

void Window1::PopupMenu15_Change(PopupMenu &sender) {
    const int row = sender.ListIndex();
    if (row != 0 && row != 1) return;
    const bool chosenPlace = row == 0;
    PushButton8()->SetVisible(chosenPlace);
    StaticText29()->SetVisible(chosenPlace);
    PopupMenu16()->SetVisible(!chosenPlace);
}

void Window1::PopupMenu16_Open(PopupMenu &sender) {
    sender.AddRow("一つ上のディレクトリに移動");
    sender.AddRow("ルートディレクトリに移動");
    sender.SetListIndex(0);
}

// ---- The run ----------------------------------------------------------------

void Window1::MP_Action(bool selectedOnly) {
    Listbox &list = *ListBox1();
    ProgressBar &bar = *ProgressBar1();
    bar.SetVisible(true);
    bar.SetMaximum(100);
    p_TotalCount = 0;

    rundriver::RunOptions options;
    options.action = ActionIndex();
    options.selectedOnly = selectedOnly;
    const int mode = PopupMenu15()->ListIndex();
    const int directoryMove = PopupMenu16()->ListIndex();
    if (mode == 0)
        options.moveMode = rundriver::MoveMode::IntoChosen;
    else if (mode == 1 && directoryMove == 0)
        options.moveMode = rundriver::MoveMode::OneLevelUp;
    else if (mode == 1 && directoryMove == 1)
        options.moveMode = rundriver::MoveMode::ToVolumeRoot;
    options.moveFolder = p_MoveFolder;
    options.copyFolder = p_CopyFolder;

    rundriver::RunRows rows;
    rows.count = list.ListCount();
    rows.cell = [&list](int row, FileListCell cell) -> const std::string & { return list.Cell(row, cell); };
    rows.selected = [&list](int row) { return list.Selected(row); };
    rundriver::RunHooks hooks;
    hooks.yield = YieldNow;
    hooks.progress = [&bar](int percent) { bar.SetValue(percent); };
    hooks.rowStarted = [this](int passed) { p_TotalCount = passed; };
    // Cancel (or Escape) stops the run at its next safe point.
    hooks.stopRequested = [this] { return p_Stop; };
    hooks.stopFlag = p_Stop.flag();

    rundriver::RunResult result = rundriver::Run(rows, options, hooks);
    ClearYielding(result.rows);
    if (!result.message.empty()) MsgBox(result.message);
    bar.SetVisible(false);
    bar.SetMaximum(0);
}

// Deletes the item for good (see rundriver::DeleteForGood); the outcome is
// left in the item's last error.
void Window1::MP_Delete(const FolderItemPtr &item, bool recursive) {
    rundriver::DeleteForGood(item, recursive);
}

// ---- The run job --------------------------------------------------------

void Window1::MyThread2_Run(MyThread &sender) {
    // The rows stay held until the run has ended (after the unlock below).
    const RowHold confirmed = std::exchange(sender.p_Hold, nullptr);
    beginJob();
    JobGuard guard([this] { MP_WindowProtect(false); });
    MP_Action(sender.p_SelectCheck);
}

} // namespace vt

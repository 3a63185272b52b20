// The action menu: its rows, the page each row shows and the preview
// dispatch. The previews themselves live with their pages
// (textedit_page.cpp, conversion_page.cpp); the run is in run.cpp.
#include "actions/actionrows.h"
#include "filelist/listcells.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/listrows.h"
#include "window1/window1.h"

#include <utility>

namespace vt {

namespace {
// A menu row text: the labels write a literal ampersand doubled.
std::string rowText(const std::string &label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        out.push_back(label[i]);
        if (label[i] == '&' && i + 1 < label.size() && label[i + 1] == '&') ++i;
    }
    return out;
}

// The options page of PagePanel1 for an action row; -1 for a separator,
// which keeps the page shown.
int optionsPage(int row) {
    switch (row) {
    case kNoAction: return 0;
    case kReplaceAction: return 1;
    case kInsertAction: return 2;
    case kDeleteTextAction: return 3;
    case kCaseAction: return 4;
    case kSerialAction: return 5;
    case kExtensionAction: return 6;
    case kGuessExtensionAction: return 7;
    case kMoveAction: return 8;
    case kCopyAction: return 9;
    case kDeleteAction: return 10;
    case kCompareAction: return 11;
    case kJoinAction: return 12;
    default: return -1;
    }
}
} // namespace

void Window1::PopupMenu1_Open(PopupMenu &sender) {
    sender.AddRows(
        {rowText(NameModule::c_Name_Popupmenu1_None()), "-", rowText(NameModule::c_Name_Popupmenu1_Replace()),
         rowText(NameModule::c_Name_Popupmenu1_Insert()), rowText(NameModule::c_Name_Popupmenu1_Delete()),
         rowText(NameModule::c_Name_Popupmenu1_UpLoCase()),
         rowText(NameModule::c_Name_Popupmenu1_SequenceNumber()),
         rowText(NameModule::c_Name_Popupmenu1_CangeExtension()),
         rowText(NameModule::c_Name_Popupmenu1_GuessExtension()), "-",
         rowText(NameModule::c_Name_Popupmenu1_FileMove()), rowText(NameModule::c_Name_Popupmenu1_FileCopy()),
         rowText(NameModule::c_Name_Popupmenu1_FileDelete()), "-",
         rowText(NameModule::c_Name_Popupmenu1_Hikaku()), "-",
         rowText(NameModule::c_Name_Popupmenu1_FileBinding())});
}

void Window1::PopupMenu1_Change(PopupMenu &sender) {
    const int row = sender.ListIndex();
    // Upper panel: the options page of the action (separators keep the page).
    if (const int page = optionsPage(row); page >= 0) PagePanel1()->SetValue(page);
    if (!IsPageAction(row)) {
        PagePanel2()->SetValue(0);
        PushButton4()->SetVisible(true);
        PopupMenu2()->SetVisible(true);
        MP_FilterAndPreview();
    } else if (row == kCompareAction || row == kJoinAction) {
        PagePanel2()->SetValue(row == kCompareAction ? 1 : 3);
        PushButton4()->SetVisible(false);
        PopupMenu2()->SetVisible(false);
    }
}

namespace {

// A pass over at most this many rows runs at once on the main stack, in well
// under the 100 ms the window may take to answer; a longer one runs as a job,
// whose passes give the event loop its turn every few milliseconds.
constexpr int kRowsPassedAtOnce = 20000;

// Whether a pass over `rows` rows asked for on the main stack runs at once:
// only a short one, and only while no job waits or runs (a queued job may
// be about to change the rows, and the pass must come after it).
bool PassAtOnce(int rows) { return OnWorkerFiber() || (rows <= kRowsPassedAtOnce && Scheduler::idle()); }

} // namespace

void Window1::MP_SelectAction() {
    runViewPass(ListBox1()->ListCount(), [this] { previewPass(); });
}

void Window1::MP_FilterAndPreview() {
    runViewPass(ListBox2()->ListCount(), [this] {
        MP_Filtering();
        previewPass();
    });
}

// The view's previews are only ever read by what runs after this job: the
// run and the commit wait behind the busy lock, a run queued meanwhile
// starts once it has ended, and a later pass queued meanwhile covers the
// rows as they are then.
void Window1::runViewPass(int rows, std::function<void()> pass) {
    if (PassAtOnce(rows)) {
        pass();
        return;
    }
    queueWindowJob(std::move(pass));
}

void Window1::previewPass() {
    Listbox &list = *ListBox1();
    if (list.ListCount() == 0) return;
    switch (ActionIndex()) {
    case kNoAction:
        // A row whose preview already is its name is left alone.
        ForEachRowYielding(list, [&list](int row) { list.CopyCell(row, kNameCell, kPreviewCell); });
        break;
    case kReplaceAction: MP_MojiOkikae(); break;
    case kInsertAction: MP_MojiTuika(); break;
    case kDeleteTextAction: MP_MojiSakujo(); break;
    case kCaseAction: MP_OmojiKomoji(); break;
    case kSerialAction: MP_Renban(); break;
    case kExtensionAction: MP_KakuchoshiChange(); break;
    case kGuessExtensionAction: MP_KakuchoshiSuisoku(); break;
    default: break;
    }
}

} // namespace vt

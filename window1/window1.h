#pragma once
// The main window: the single place where the subsystems meet.
//
// Window1 holds the window's properties, its 158 members (152 controls and
// six workers, created from the design table in records.cpp and reached by
// name through one accessor each), the handlers of its members' events and
// the MP_ methods. A handler or an MP_ method reads the window's controls and
// lists, hands plain rows and options to the subsystem that does the work
// (filelist/, actions/, conversion/, identify/, compare/, join/) and writes
// what comes back into the lists and labels; no subsystem sees the window.
// Its definitions are grouped by the page or flow the user sees, one file
// each in this folder: frame.cpp (construction, frame events, reset, busy
// lock, the start and end of every job), filelist_page.cpp and filter.cpp
// (the file list, its registration job and its filter), actions_page.cpp
// (the action menu and the preview dispatch), the option pages
// (textedit_page.cpp, with search and replace; conversion_page.cpp;
// identify_page.cpp), run.cpp (the run job and its destinations),
// compare_page.cpp and join_page.cpp.
#include "join/filejointthread.h"
#include "platform/controls.h"
#include "platform/folderitem.h"
#include "platform/listbox.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "window1/members.inc"
#include "window1/openmany.h"
#include "window1/records.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vt {

class OpenDocumentQueue;

namespace compare {
struct ResultGroups;
} // namespace compare
namespace walk {
class KeptListings;
struct ItemLook;
} // namespace walk

// The worker class of MyThread1 to MyThread5. A job is its properties below
// (p_Folder, p_SelectCheck, p_ListBox, p_Hold, p_Opened) as the starter left
// them when it called Run(); a queued job gets its own values back when it
// starts.
class MyThread : public Thread {
public:
    const char *className() const override { return "MyThread"; }
    bool isA(const std::string &cls) const override { return cls == "MyThread" || Thread::isA(cls); }

    FolderItemPtr p_Folder;       // MyThread1, 3, 5: the dropped item to walk
    bool p_SelectCheck = false;   // MyThread2: run on the selected rows only
    Listbox *p_ListBox = nullptr; // MyThread3, 5: the list the walk fills
    // MyThread2: the hold on the window's rows that the run's confirmation
    // took (Window1::confirmWork); the job keeps it until it ends.
    std::shared_ptr<const void> p_Hold;
    // MyThread1: items open-document requests handed over, one row each,
    // listed instead of a walk when there are any; `listed` (when set) runs
    // after the item's row is added.
    struct OpenedItem {
        FolderItemPtr item;
        std::function<void()> listed;
    };
    std::vector<OpenedItem> p_Opened;

protected:
    std::function<void()> captureJob() override {
        return [this, f = p_Folder, s = p_SelectCheck, l = p_ListBox, h = p_Hold, o = p_Opened] {
            p_Folder = f;
            p_SelectCheck = s;
            p_ListBox = l;
            p_Hold = h;
            p_Opened = o;
        };
    }
};

class Window1 : public Window {
public:
    Window1();
    ~Window1() override;

    // The window's properties, read and written by its handlers and jobs.
    // A walk's progress: the items the pre-count found, the items walked so
    // far (the run counts the rows of its last step passed in p_TotalCount).
    std::int32_t p_MaxCount = 0;
    std::int32_t p_TotalCount = 0;
    // The chosen move and copy destinations (pinned), and the join's output
    // folder; nullptr until one is chosen.
    FolderItemPtr p_MoveFolder;
    FolderItemPtr p_CopyFolder;
    FolderItemPtr p_BindingFolder;
    // Cancel was pressed: the running job (walk, run, comparison, result
    // page action, join) stops at its next safe point; cleared by every job
    // as it starts and when the busy lock is released. Read also by the
    // helper thread that copies, moves or deletes a folder tree for a run.
    StopFlag p_Stop = false;
    // The busy lock is held (MP_WindowProtect): a drop on any list, the
    // join and the result page's file actions start nothing meanwhile, and
    // open-document requests wait for its release (see busy()).
    bool p_ProtectCheck = false;
    // The registration job (MyThread1) is running.
    bool p_ReadDropFileCheck = false;
    // Items the current walk met but could not list (paths too long).
    std::int32_t p_NotListed = 0;
    // Folders the current walk could not open (their paths and the file
    // layer's error codes): their contents are not listed.
    std::vector<std::pair<std::string, int>> p_NotOpened;
    // The item whose disk did not answer when a Cancel gave up the current
    // walk ("" for none).
    std::string p_NotAnswered;

    // An item an open-document request hands over: one row (MP_Check) whose
    // preview is its name, as a walk's rows have before the action's preview.
    // The item is looked at off the main thread, by a job of the registration
    // worker that listOpenedItems() starts; `listed` runs once its row is in.
    void listOpenedItem(const FolderItemPtr &item, std::function<void()> listed = {});
    // Starts the job that lists the items handed over since the last call,
    // in order, and then gives every row the chosen action's preview, as
    // after a walk. The window is busy while it runs, so later requests wait.
    void listOpenedItems();

    // ---- Rows wait while the window is busy ----------------------------
    // Work the user confirmed acts on exactly the rows the user saw. So the
    // window is busy while a job holds the busy lock, and also from the
    // moment a confirmation (or the question before opening many items)
    // opens until the work it started has ended: while a RowHold lives.
    // Meanwhile open-document requests wait (shell/app_startup.cpp) and are
    // listed, with their preview, once the window is no longer busy; a drop
    // on the main window is held in the same way while a hold lives, and
    // refused while only the lock is held, as during any job.
    using RowHold = std::shared_ptr<const void>;
    bool busy() const { return p_ProtectCheck || holdingRows(); }
    // A hold lives: a confirmation is open, or the work it started has not
    // ended.
    bool holdingRows() const { return *m_rowHolds > 0; }
    // A new hold; the window is busy until it and every other hold are gone.
    RowHold holdRows();
    // Asks ConfirmIrreversible(actionCaption) with a hold taken as it
    // opens: the hold when the user goes on (keep it with the work until
    // that ends), nothing when cancelled.
    RowHold confirmWork(const std::string &actionCaption);
    // The same for opening `count` items at once (MayOpenAtOnce), with
    // their applications or in the file manager: the hold when they may be
    // opened, nothing when the user declined.
    RowHold agreeToOpen(int count, OpenWith how = OpenWith::Application);
    // Whether work of the main list may be confirmed now: the window is not
    // busy and no registration job waits to add rows (it would run while the
    // confirmation is open).
    bool readyToConfirm() const;

    // One accessor per member, looked up by name with a class check.
#define VT_W1_ACCESSOR(Cls, Name) \
    Cls *Name() const { return member<Cls>(#Name); }
    VT_WINDOW1_MEMBERS(VT_W1_ACCESSOR)
#undef VT_W1_ACCESSOR

    // The members' event handlers, `<member>_<event>`, one for each row of
    // VT_WINDOW1_HANDLERS; CreateControls binds them all.
    // Toolbar: registration, subfolders, the action menu; the hidden master list.
    void PushButton4_Action(PushButton &sender);
    void PopupMenu2_Open(PopupMenu &sender);
    void CheckBox1_Action(CheckBox &sender);
    void StaticText6_Open(Label &sender);
    void PopupMenu1_Change(PopupMenu &sender);
    void PopupMenu1_Open(PopupMenu &sender);
    void ListBox2_Change(Listbox &sender);
    bool ListBox2_CellBackgroundPaint(Listbox &sender, Graphics &g, int row, int column);
    bool ListBox2_KeyDown(Listbox &sender, const std::string &key);

    // Main list page: list view, filter, preview, provisional commit, run.
    void PushButton2_Action(PushButton &sender);
    void PushButton3_Action(PushButton &sender);
    void PushButton1_Action(PushButton &sender);
    void ListBox1_Change(Listbox &sender);
    bool ListBox1_CellBackgroundPaint(Listbox &sender, Graphics &g, int row, int column);
    bool ListBox1_KeyDown(Listbox &sender, const std::string &key);
    bool ListBox1_CellClick(Listbox &sender, int row, int column, int x, int y);
    bool ListBox1_ConstructContextualMenu(Listbox &sender, MenuItem &base, int x, int y);
    bool ListBox1_ContextualMenuAction(Listbox &sender, MenuItem &hitItem);
    void ListBox1_DoubleClick(Listbox &sender);
    void ListBox1_Open(Listbox &sender);
    bool ListBox1_CellTextPaint(Listbox &sender, Graphics &g, int row, int column, int x, int y);
    void PushButton6_Action(PushButton &sender);
    void PopupMenu5_Change(PopupMenu &sender);
    void PopupMenu5_Open(PopupMenu &sender);
    void StaticText9_Open(Label &sender);
    void PopupMenu6_Open(PopupMenu &sender);
    void PopupMenu8_Open(PopupMenu &sender);
    void PopupMenu8_Change(PopupMenu &sender);
    void PushButton7_Action(PushButton &sender);
    void Checkbox16_Action(CheckBox &sender);
    void PushButton27_Action(PushButton &sender);

    // Option pages of the text edits, move and copy.
    void PopupMenu3_Open(PopupMenu &sender);
    void PopupMenu3_Change(PopupMenu &sender);
    void PopupMenu4_Open(PopupMenu &sender);
    void PopupMenu7_Open(PopupMenu &sender);
    void PopupMenu7_Change(PopupMenu &sender);
    void PushButton8_Action(PushButton &sender);
    void PushButton9_Action(PushButton &sender);
    void PopupMenu15_Open(PopupMenu &sender);
    void PopupMenu15_Change(PopupMenu &sender);
    void PopupMenu16_Open(PopupMenu &sender);

    // Option pages of numbering and extensions.
    void UpDownArrows1_Up(UpDownArrows &sender);
    void UpDownArrows1_Down(UpDownArrows &sender);
    void PopupMenu10_Open(PopupMenu &sender);
    void PopupMenu11_Change(PopupMenu &sender);
    void PopupMenu11_Open(PopupMenu &sender);
    void PopupMenu13_Open(PopupMenu &sender);
    void PopupMenu13_Change(PopupMenu &sender);
    void PopupMenu12_Change(PopupMenu &sender);
    void PopupMenu12_Open(PopupMenu &sender);

    // Comparison: option page, set-up and result pages.
    void Checkbox20_Action(CheckBox &sender);
    void Listbox3_DropObject(Listbox &sender, DragItem &obj, int action);
    void Listbox3_Open(Listbox &sender);
    bool Listbox3_CellBackgroundPaint(Listbox &sender, Graphics &g, int row, int column);
    void Listbox4_DropObject(Listbox &sender, DragItem &obj, int action);
    void Listbox4_Open(Listbox &sender);
    bool Listbox4_CellBackgroundPaint(Listbox &sender, Graphics &g, int row, int column);
    void PushButton10_Action(PushButton &sender);
    void PushButton11_Action(PushButton &sender);
    void PushButton12_Action(PushButton &sender);
    void PushButton13_Action(PushButton &sender);
    void PushButton14_Action(PushButton &sender);
    void PushButton16_Action(PushButton &sender);
    bool ListBox5_CellBackgroundPaint(Listbox &sender, Graphics &g, int row, int column);
    bool ListBox5_CellClick(Listbox &sender, int row, int column, int x, int y);
    bool ListBox6_CellBackgroundPaint(Listbox &sender, Graphics &g, int row, int column);
    bool ListBox6_CellClick(Listbox &sender, int row, int column, int x, int y);
    void ListBox6_Change(Listbox &sender);
    void PushButton15_Action(PushButton &sender);
    void PushButton18_Action(PushButton &sender);
    void PushButton19_Action(PushButton &sender);
    void PushButton20_Action(PushButton &sender);
    void PushButton21_Action(PushButton &sender);

    // Joining: option page and join page.
    void PushButton24_Action(PushButton &sender);
    bool ListBox7_CellBackgroundPaint(Listbox &sender, Graphics &g, int row, int column);
    void ListBox7_DropObject(Listbox &sender, DragItem &obj, int action);
    void ListBox7_Open(Listbox &sender);
    bool ListBox7_KeyDown(Listbox &sender, const std::string &key);
    void PushButton22_Action(PushButton &sender);
    void PushButton23_Action(PushButton &sender);
    void PushButton25_Action(PushButton &sender);
    void PushButton26_Action(PushButton &sender);

    // Busy lock.
    void PushButton17_Action(PushButton &sender);

    // Workers (run on their fibers).
    void MyThread1_Run(MyThread &sender);
    void listOpenedJob(const std::vector<MyThread::OpenedItem> &items);
    void MyThread2_Run(MyThread &sender);
    void MyThread3_Run(MyThread &sender);
    // The comparison.
    void MyThread4_Run(MyThread &sender);
    void MyThread5_Run(MyThread &sender);
    void FileJointThread1_BindingComplete(FileJointThread &sender, bool ok, const std::string &message);
    void FileJointThread1_BindingProgress(FileJointThread &sender, std::int32_t index, std::int32_t last);
    void FileJointThread1_BindingStart(FileJointThread &sender);

    // The window's own events and the reset.
    void Event_Open() override;
    void Event_DropObject(DragItem &obj, int action) override;
    void Event_Close() override;
    // The Clear button (PushButton2): empties the file list (view and
    // master), its labels and bar, and forgets the chosen destinations.
    void MP_initialize();

    // ---- MP_ methods: the window's steps, by page or flow ----------------
    // Each reads the window's controls, hands plain rows and options to a
    // subsystem and writes back what it gives; called by the handlers, the
    // jobs and each other as each line says.
    //
    // Registration (filelist_page.cpp).
    // The Add button (PushButton4): asks for a folder and queues its
    // registration job (MyThread1), as a drop does.
    void MP_FileAdd();
    // Counts the files under `item` for the progress bar, before the walk
    // of the same item (the registration job; the comparison and join
    // lists' job); the folders it reads are kept for that walk.
    void MP_FolderItemCount(const FolderItemPtr &item, std::int32_t &count);
    // The registration job's walk of a dropped item (MyThread1_Run): each
    // item the list's scope takes gets its row through MP_Check; the
    // subfolder box, the depth limit and Cancel hold; items and folders it
    // could not list are collected for reportNotListed.
    void MP_FolderItem(const FolderItemPtr &item, std::int32_t level);
    // One item's row in the master list and in the view (addListedRow; the
    // view is left out while a registration walk leaves it to the filter),
    // then the count when due. Called by MP_FolderItem for each item, with
    // what its look found off the main thread; without `look` the item is
    // looked at off the main thread first (as an open-document request's).
    void MP_Check(const FolderItemPtr &item, const walk::ItemLook *look = nullptr);
    // The name with the guessed extension (the Guessed Name cell a row gets
    // when it is listed): replaces an extension the name shows, else adds it.
    std::string MP_AddKakuchoshi(const std::string &name, const std::string &extension);
    // The count label under the list: the rows of the view (and those a
    // walk holds back for the filter). After walks, removals and the filter.
    void MP_Count();
    //
    // Filter and preview (filter.cpp, actions_page.cpp).
    // Rebuilds the view from the master list by the filter's controls;
    // after a registration walk and from MP_FilterAndPreview.
    void MP_Filtering();
    // The chosen action's preview over the view's rows, at once or as a job
    // (runViewPass): after a walk and after opened items are listed.
    void MP_SelectAction();
    // The filter and then the preview, as the Preview button does: at once
    // for a short list, else as a job (a pass over many rows takes turns
    // with the event loop only on a worker). Also on choosing an action.
    void MP_FilterAndPreview();
    //
    // The previews of the rename actions, one per action row, each filling
    // the Preview cells of the view; called by the preview pass
    // (previewPass) for the chosen row. textedit_page.cpp: search and
    // replace (row 2), insert text (3), delete text (4).
    void MP_MojiOkikae();
    void MP_MojiTuika();
    void MP_MojiSakujo();
    // conversion_page.cpp: case, kana and width (row 5), serial numbers (6),
    // extensions (7), the guessed extension (8).
    void MP_OmojiKomoji();
    void MP_Renban();
    void MP_KakuchoshiChange();
    void MP_KakuchoshiSuisoku();
    // Search and replace in one text, plain (byte-exact or ignoring case) or
    // by regular expression (MP_RegEX); for MP_MojiOkikae.
    std::string MP_KensakuOkikae(const std::string &source, const std::string &search,
                                 const std::string &replacement, bool caseSensitive, bool regularExpression);
    // Splits a name into its base (parts[0]) and extension (parts[1]), for
    // the previews that keep or change an extension.
    void MP_KakuchoshiBunri(const std::string &name, std::vector<std::string> &parts);
    //
    // The run (run.cpp).
    // Runs the chosen action over the view's rows (all, or the selected
    // ones) through rundriver::Run and shows its closing text; the body of
    // the run job MyThread2_Run.
    void MP_Action(bool selectedOnly);
    // The window's one-item permanent delete (a file, a link itself, or a
    // folder with its contents when `recursive`): rundriver::DeleteForGood;
    // reports nothing. A run deletes its rows through rundriver::Run, with a
    // report per row.
    void MP_Delete(const FolderItemPtr &item, bool recursive);
    //
    // The comparison and join lists (input_lists.cpp).
    // The walk of the comparison's and the join's input lists (the jobs of
    // MyThread3 and MyThread5): files only, each read into a row on helper
    // threads and added in walk order to `list`, `bar` advanced; Cancel
    // holds.
    void MP_FolderItem2(const FolderItemPtr &item, ProgressBar *bar, Listbox *list, std::int32_t level);
    // One file read into a row of a comparison or join list (the one-file
    // form of MP_FolderItem2's rows: read on the pool through the same
    // compare::RowReader, added by the same row builder); a file that cannot
    // be read gets no row.
    void MP_Check2(const FolderItemPtr &item, Listbox *list);
    // A size as the comparison lists show it (compare::SizeText).
    std::string MP_SizePrint(std::uint64_t size);
    // The MD5 of a file's whole contents (16 raw bytes), read on an
    // off-thread helper (OffThread) while the event loop keeps its turns:
    // the one-file form of the comparison's digests, which are read on the
    // pool (compare::WholeFileDigest); "" after Cancel (a read that then
    // goes a second without an answer of its disk is given up), and "" with
    // the "MP_MD5 Error" box when the file cannot be read.
    std::string MP_MD5(const FolderItemPtr &item);
    // The groups that the rows of the comparison's result list refer to,
    // each held once; replaced by every comparison, dropped with the rows.
    std::shared_ptr<const compare::ResultGroups> m_compareGroups;
    //
    // The window's own jobs (frame.cpp).
    // Runs `work` as a job of the window (queueWindowJob) with the window
    // locked and Cancel offered: a short look at items the user chose, whose
    // disk may not answer. False, and nothing is run (a message tells the
    // user so), while a job holds the window or the window's job worker has
    // a job.
    bool runLockedJob(std::function<void()> work);
    // Queues `work` as a job of the window's own job worker: the view's long
    // passes, the result page's file actions and the short locked jobs
    // (runLockedJob). The job takes the busy lock first and releases it
    // when the work ends.
    void queueWindowJob(std::function<void()> work);
    // Whether a job may start (the one guard of every button and request
    // that starts one): no job holds the busy lock, no hold lives (with
    // `holdMayLive`, one may: the job keeps it), and none of `workers` (the
    // job's own, and those it must not overtake; none stands for the
    // window's job worker before its first job) has a job queued or running.
    bool jobMayStart(std::initializer_list<const Thread *> workers, bool holdMayLive = false) const;
    const Thread *windowJobWorker() const { return m_jobWorker.get(); }
    // The busy lock (frame.cpp): true disables the toolbar and the page
    // panels, hides the lists and shows the Cancel button (PushButton17);
    // false undoes it and clears Cancel. Every job takes it first
    // (beginJob) and releases it at its end (a JobGuard).
    void MP_WindowProtect(bool lock);
    // The EPS kind of a row's first bytes (identify_page.cpp): 1
    // Illustrator, 2 Photoshop, 0 neither; for the filter's EPS rows.
    std::int32_t MP_Check_EPS(const std::string &data);

    // The action menu's row (separators counted): see actions/actionrows.h.
    int ActionIndex() const { return PopupMenu1()->ListIndex(); }

protected:
    void Layout() override;
    void CreateControls() override;

private:
    // Regular expressions in the program's own dialect (filter.cpp, over
    // filelist/yen_regex.h): replaces every match, for MP_KensakuOkikae;
    // and whether the text matches, for the filter.
    std::string MP_RegEX(const std::string &source, const std::string &pattern,
                         const std::string &replacement, bool caseSensitive);
    bool MP_RegEX_Match(const std::string &text, const std::string &pattern, bool caseSensitive);

    void buildList(MyThread &sender, ProgressBar &bar);
    // The preview pass of the chosen action over the view's rows.
    void previewPass();
    // Runs `pass`, a pass over `rows` rows of the lists: at once when short
    // (or on a worker already), else as a job of the view's worker under the
    // busy lock, once the jobs before it are done.
    void runViewPass(int rows, std::function<void()> pass);
    std::unique_ptr<Thread> m_jobWorker;
    // Gives `item` its row in the master list and in the view (not while a
    // registration walk leaves the view to the filter): for MP_Check and for
    // the items open-document requests hand over. The row is made from what
    // a look found off the main thread.
    void addListedRow(const FolderItem &item, Listbox &view, Listbox &master, const walk::ItemLook &look);
    // The folders the last pre-count read, for the walk of the same item
    // that follows it (see filelist/walk.h).
    std::shared_ptr<walk::KeptListings> m_keptListings;
    // Empties the comparison's result page: its two lists, their groups and
    // their three count labels.
    void clearComparisonResults();
    // `added`: the rows the walk added to its list.
    void reportNotListed(int added);
    // The first acts of every job: the busy lock, and no Cancel request yet.
    void beginJob();
    // Run and Run selected: the confirmation, then the run job.
    void startRun(bool selectedOnly);
    // Queues the registration job of each item, in order.
    void walkDropped(const std::vector<FolderItemPtr> &items);
    // The number of holds that live (shared with the holds, which may
    // outlive the window in a job dropped at the end).
    std::shared_ptr<int> m_rowHolds = std::make_shared<int>(0);
    // Items dropped on the main window while a hold lived: walked once the
    // window is no longer busy.
    std::unique_ptr<OpenDocumentQueue> m_heldDrops;
    // Items handed over by open-document requests, not yet given to a job.
    std::vector<MyThread::OpenedItem> m_openedItems;
    void createMember(const MemberDesign &design);
    // Binds every handler of VT_WINDOW1_HANDLERS to its member's event.
    void bindHandlers();
};

// The main window: the implicit instance, built and shown on first request.
Window1 &TheWindow1();

} // namespace vt

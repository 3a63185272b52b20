// The main window: construction from the design table, the frame events, the
// reset, the busy lock and the start and end of every job.
#include "window1/window1.h"

#include "actions/actionrows.h"
#include "join/filejointthread.h"
#include "platform/confirm.h"
#include "platform/dialogs.h"
#include "platform/heap.h"
#include "platform/labels.h"
#include "platform/localized.h"
#include "platform/opendoc.h"
#include "platform/properties.h"
#include "platform/text.h"
#include "window1/menubar1.h"
#include "window1/openmany.h"

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace vt {

Window1 &TheWindow1() { return Window::Implicit<Window1>(); }

Window1::Window1() {
    // A job that fails still ends through its guard (the window is unlocked);
    // the error itself is shown once.
    Scheduler::setErrorHandler([](const std::string &message) { MsgBox(message); });
}

Window1::~Window1() {
    // The jobs first: a job being unwound still writes into the window's
    // own data (a walk into the kept listings), which goes right after this.
    // The window's own job worker (the result page's delete and move, the
    // long view passes) is no member: it is ended here too, before the
    // members its jobs use go.
    if (m_jobWorker) m_jobWorker->Kill();
    KillWorkers();
    p_MoveFolder.reset();
    p_CopyFolder.reset();
    p_BindingFolder.reset();
}

// ---------------------------------------------------------------------------
// Construction

void Window1::Layout() {
    SetMenuBar(&TheMenuBar1());
    applyRecord(Window1Record());
}

void Window1::CreateControls() {
    for (const MemberDesign &design : Window1Members()) createMember(design);
    // No member event is raised before CreateControls returns, so binding
    // after the last member is created is the same as binding each member's
    // handlers right after it.
    bindHandlers();
    // Only the Cancel button of the busy lock answers the Escape key; it is
    // parked outside the content whenever the window is not locked.
    RestrictEscapeTo("PushButton17");
}

namespace {

template <class T> Control *makeControl(Window1 &w, const std::string &name) { return w.add<T>(name); }

using ControlFactory = Control *(*)(Window1 &, const std::string &);

const std::unordered_map<std::string, ControlFactory> &controlFactories() {
    static const std::unordered_map<std::string, ControlFactory> factories{
        {"PagePanel", &makeControl<PagePanel>},       {"Label", &makeControl<Label>},
        {"PushButton", &makeControl<PushButton>},     {"CheckBox", &makeControl<CheckBox>},
        {"RadioButton", &makeControl<RadioButton>},   {"PopupMenu", &makeControl<PopupMenu>},
        {"TextField", &makeControl<TextField>},       {"Listbox", &makeControl<Listbox>},
        {"ProgressBar", &makeControl<ProgressBar>},   {"Separator", &makeControl<Separator>},
        {"UpDownArrows", &makeControl<UpDownArrows>},
    };
    return factories;
}

// Worker records go through the same apply path as the controls': each
// worker class declares its own flag on top of the thread's properties.
constexpr PropertyDecl kMyThreadDecls[] = {{"p_SelectCheck", PropertyType::Boolean}};
constexpr PropertyDecl kFileJointThreadDecls[] = {{"p_Stop", PropertyType::Boolean}};
const PropertyClass cMyThread{"MyThread", &ThreadProperties(), kMyThreadDecls};
const PropertyClass cFileJointThread{"FileJointThread", &ThreadProperties(), kFileJointThreadDecls};

void applyWorkerRecord(Thread &thread, const PropertyClass &cls, const PropertyRecord &record) {
    ApplyRecord(cls, record, [&](const PropertyDecl &decl, const PropertyValue &v) {
        const std::string_view name = decl.name;
        if (name == "Priority")
            thread.Priority = std::get<std::int32_t>(v);
        else if (name == "StackSize")
            thread.StackSize = std::get<std::int32_t>(v);
        else if (name == "p_SelectCheck")
            static_cast<MyThread &>(thread).p_SelectCheck = std::get<bool>(v);
        else if (name == "p_Stop")
            static_cast<FileJointThread &>(thread).p_Stop = std::get<bool>(v);
    });
}

// Binds a member's event to the window's handler method.
template <class Sender, class Owner, class Signature, class Method>
void bindHandler(Window1 &window, Sender &sender, EventSlot<Signature> Owner::*event, Method handler) {
    (sender.*event).bind(&window, handler);
}

// A worker's Run event is its job, raised on the worker's fiber; the handler
// list names it `&MyThread::Run`, which only picks this overload.
void bindHandler(Window1 &window, MyThread &worker, void (Thread::*)(),
                 void (Window1::*handler)(MyThread &)) {
    worker.setRunHandler([&window, handler](Thread &t) { (window.*handler)(static_cast<MyThread &>(t)); });
}

} // namespace

void Window1::createMember(const MemberDesign &design) {
    if (design.className == "MyThread" || design.className == "FileJointThread") {
        std::unique_ptr<Thread> worker;
        if (design.className == "MyThread") {
            worker = std::make_unique<MyThread>();
            applyWorkerRecord(*worker, cMyThread, design.record);
        } else {
            worker = std::make_unique<FileJointThread>();
            applyWorkerRecord(*worker, cFileJointThread, design.record);
        }
        addMember(design.name, std::move(worker));
        return;
    }
    const auto it = controlFactories().find(design.className);
    if (it == controlFactories().end()) throw std::runtime_error("no control class " + design.className);
    Control *c = it->second(*this, design.name);
    if (design.textSize > 0) c->SetTextSize(design.textSize);
    if (design.setsTextUnit) c->SetTextUnit(0);
    c->applyRecord(design.record);
}

void Window1::bindHandlers() {
#define VT_BIND_HANDLER(Cls, Name, Ev) bindHandler(*this, *Name(), &Cls::Ev, &Window1::Name##_##Ev);
    VT_WINDOW1_HANDLERS(VT_BIND_HANDLER)
#undef VT_BIND_HANDLER
}

// ---------------------------------------------------------------------------
// Frame events

namespace {
std::string headingRow() {
    return " \t" + NameModule::c_Name_ListBox1_Name() + "\t" + NameModule::c_Name_ListBox1_Preview() + "\t" +
           NameModule::c_Name_ListBox1_Path() + "\t" + NameModule::c_Name_ListBox1_Data() + "\t変更日\t";
}
} // namespace

void Window1::Event_Open() {
    PushButton1()->SetCaption(NameModule::c_Name_PushButton1());
    PushButton2()->SetCaption(NameModule::c_Name_PushButton2());
    PushButton3()->SetCaption(NameModule::c_Name_PushButton3());
    PushButton4()->SetCaption(NameModule::c_Name_PushButton4());
    PushButton6()->SetCaption(NameModule::c_Name_PushButton6());
    PopupMenu1()->SetListIndex(0);
    PopupMenu2()->SetListIndex(0);
    PopupMenu3()->SetListIndex(0);
    PopupMenu4()->SetListIndex(0);
    PopupMenu5()->SetListIndex(0);
    PopupMenu7()->SetListIndex(0);
    CheckBox1()->SetCaption(NameModule::c_Name_CheckBox1());
    CheckBox2()->SetCaption(NameModule::c_Name_CheckBox2());
    Checkbox3()->SetCaption(NameModule::c_Name_CheckBox3());
    StaticText2()->SetText(NameModule::c_Name_StaticText2());
    StaticText6()->SetText(NameModule::c_Name_StaticText6());
    PopupMenu17()->SetHelpTag("階層制限");
    ListBox1()->SetHeading(-1, headingRow());
    ListBox2()->SetHeading(-1, headingRow());
    AcceptFileDrop("all");
}

void Window1::Event_DropObject(DragItem &obj, int /*action*/) {
    // A drop while a job holds the lock is refused; one while a hold lives
    // (a confirmation is open, or the work it started runs) waits for that
    // work to end, so it never joins it.
    if (p_ProtectCheck && !holdingRows()) return;
    // The comparison and join pages take drops on their own lists.
    if (IsPageAction(ActionIndex())) return;
    std::vector<FolderItemPtr> items;
    bool first = true;
    do {
        FolderItemPtr item = obj.FolderItemAvailable() ? obj.FolderItem() : nullptr;
        if (item)
            items.push_back(std::move(item));
        else if (first)
            return;
        first = false;
    } while (obj.NextItem());
    if (!holdingRows()) {
        walkDropped(items);
        return;
    }
    if (!m_heldDrops)
        m_heldDrops = std::make_unique<OpenDocumentQueue>(
            [this] { return busy(); }, [this](const FolderItemPtr &item) { walkDropped({item}); });
    for (FolderItemPtr &item : items) m_heldDrops->request(std::move(item));
}

// Each item becomes a job of MyThread1. Jobs wait in drop order and run one
// after another, so every walk finds the worker idle and the window unlocked
// by the walk before it.
void Window1::walkDropped(const std::vector<FolderItemPtr> &items) {
    if (items.empty()) return;
    ProgressBar1()->SetVisible(true);
    for (const FolderItemPtr &item : items) {
        MyThread1()->p_Folder = item;
        MyThread1()->p_Opened.clear();
        MyThread1()->Run();
    }
}

void Window1::Event_Close() {
    // Closing the main window ends the program, also while a job runs.
    if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

void Window1::MP_initialize() {
    ListBox1()->DeleteAllRows();
    ListBox2()->DeleteAllRows();
    StaticText1()->SetText("");
    StaticText2()->SetText("");
    StaticText15()->SetText("");
    StaticText48()->SetText("");
    ProgressBar1()->SetVisible(false);
    ProgressBar1()->SetMaximum(0);
    p_MaxCount = 0;
    p_TotalCount = 0;
    p_CopyFolder.reset();
    p_MoveFolder.reset();
    p_BindingFolder.reset();
    StaticText29()->SetText("移動先 : ");
    StaticText30()->SetText("複製先 : ");
    StaticText46()->SetText("結合先 :");
    p_Stop = false;
    ProgressBar2()->SetMaximum(0);
    ProgressBar3()->SetMaximum(0);
    EditField14()->SetText("");
    p_ReadDropFileCheck = false;
    // The rows are freed by the event loop in slices; what is free goes
    // back to the system (again once the last slice is done).
    TrimHeapSoon();
}

// ---------------------------------------------------------------------------
// Busy lock and Cancel

void Window1::MP_WindowProtect(bool lock) {
    Control *const operable[] = {PushButton4(), PopupMenu1(), PopupMenu2(),
                                 CheckBox1(),   PagePanel1(), PagePanel2()};
    Control *const lists[] = {ListBox1(), Listbox3(), Listbox4(), ListBox5(), ListBox7()};
    if (lock) {
        p_ProtectCheck = true;
        for (Control *c : operable) c->SetEnabled(false);
        PushButton17()->SetLeft(PushButton1()->Left());
        PushButton17()->SetTop(PushButton1()->Top());
        PushButton17()->SetVisible(true);
        for (Control *c : lists) c->SetVisible(false);
    } else {
        p_ProtectCheck = false;
        for (Control *c : operable) c->SetEnabled(true);
        PushButton17()->SetVisible(false);
        PushButton17()->SetLeft(Width() + 50);
        PushButton17()->SetTop(Height() + 50);
        for (Control *c : lists) c->SetVisible(true);
        p_Stop = false;
        // The end of a job: what it freed goes back to the system.
        TrimHeapSoon();
    }
}

void Window1::PushButton17_Action(PushButton &) { p_Stop = true; }

// ---- Holds: the window is busy from a confirmation to the end of its work --

Window1::RowHold Window1::holdRows() {
    std::shared_ptr<int> count = m_rowHolds;
    ++*count;
    return RowHold(count.get(), [count](const void *) { --*count; });
}

Window1::RowHold Window1::confirmWork(const std::string &actionCaption) {
    RowHold hold = holdRows();
    if (!ConfirmIrreversible(actionCaption)) return nullptr;
    return hold;
}

Window1::RowHold Window1::agreeToOpen(int count, OpenWith how) {
    RowHold hold = holdRows();
    if (!MayOpenAtOnce(count, how)) return nullptr;
    return hold;
}

bool Window1::readyToConfirm() const { return jobMayStart({MyThread1()}); }

// ---- Jobs: every worker takes the busy lock first and releases it last --

// A Cancel request belongs to the job it was meant for: every job starts with
// none, so one pressed while nothing ran never stops the next job.
void Window1::beginJob() {
    MP_WindowProtect(true);
    p_Stop = false;
    p_NotOpened.clear();
    p_NotAnswered.clear();
}

bool Window1::jobMayStart(std::initializer_list<const Thread *> workers, bool holdMayLive) const {
    if (holdMayLive ? p_ProtectCheck : busy()) return false;
    return std::all_of(workers.begin(), workers.end(),
                       [](const Thread *w) { return !w || w->state() == Thread::State::Idle; });
}

namespace {

// The window's worker of short jobs; a job is the work it runs.
class WindowJobWorker : public Thread {
public:
    std::function<void()> p_Work;

protected:
    std::function<void()> captureJob() override {
        return [this, work = p_Work] { p_Work = work; };
    }
};

} // namespace

void Window1::queueWindowJob(std::function<void()> work) {
    if (!m_jobWorker) {
        auto worker = std::make_unique<WindowJobWorker>();
        worker->setRunHandler([this](Thread &sender) {
            beginJob();
            JobGuard guard([this] { MP_WindowProtect(false); });
            // Taken out, so that what the work holds goes when it ends.
            const std::function<void()> work =
                std::exchange(static_cast<WindowJobWorker &>(sender).p_Work, nullptr);
            if (work) work();
        });
        m_jobWorker = std::move(worker);
    }
    WindowJobWorker &worker = static_cast<WindowJobWorker &>(*m_jobWorker);
    worker.p_Work = std::move(work);
    worker.Run();
    worker.p_Work = nullptr; // the queued job keeps its own
}

bool Window1::runLockedJob(std::function<void()> work) {
    // A hold may live: the job keeps it (an agreement to open many items).
    if (!jobMayStart({windowJobWorker()}, true)) {
        // What the user asked for (a folder chosen, items to open) is never
        // dropped without a word: other work took the window meanwhile.
        MsgBox(LocalizedMessage("Messages.BusyNotDone",
                                "This was not done: the window is busy with other work. Try again once it "
                                "has ended."));
        return false;
    }
    queueWindowJob(std::move(work));
    return true;
}

// Items a walk met but could not list, folders it could not open, and a
// Cancel that gave the walk up while a disk did not answer are never left
// out silently: one message after the walk tells them all.
void Window1::reportNotListed(int added) {
    std::string text;
    if (!p_NotAnswered.empty())
        text = added > 0
                   ? LocalizedMessage("Messages.WalkNotAnswered",
                                      "The walk was cancelled while \"%1\" did not answer: the %2 items "
                                      "listed before that were added to the list, and no more.",
                                      {p_NotAnswered, Str(static_cast<long long>(added))})
                   : LocalizedMessage("Messages.WalkNotAnsweredNothing",
                                      "The walk was cancelled while \"%1\" did not answer: nothing of it "
                                      "was added to the list.",
                                      {p_NotAnswered});
    if (p_NotListed > 0) {
        if (!text.empty()) text += "\n\n";
        text += NotListedMessage(p_NotListed);
    }
    if (!p_NotOpened.empty()) {
        std::vector<ReportText::FailedItem> failed;
        failed.reserve(p_NotOpened.size());
        for (const auto &[path, code] : p_NotOpened) failed.push_back({path, ReportText::ForError(code)});
        const std::string heading = LocalizedMessage(
            "Messages.NotOpened", "Folders that could not be opened, so what they hold is not listed (%1):",
            {Str(static_cast<long long>(failed.size()))});
        if (!text.empty()) text += "\n\n";
        text += ReportText::FailureReport(heading, failed);
    }
    p_NotListed = 0;
    p_NotOpened.clear();
    p_NotAnswered.clear();
    if (!text.empty()) MsgBox(text);
}

} // namespace vt

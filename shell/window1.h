#pragma once
// The main window: the single place where the subsystems meet.
//
// Window1 holds the eight shared properties, its 158 members (152 controls
// and six workers, created from the design table in window1_records.cpp and
// reached by name through one accessor each), the handlers of its members'
// events and the MP_ methods through which the subsystems work on its lists
// and controls. Each handler and method is defined in the folder of the
// subsystem it belongs to; the shell defines the frame events, the reset,
// the busy lock and the workers' start and end protocol.
#include "join/filejointthread.h"
#include "platform/controls.h"
#include "platform/folderitem.h"
#include "platform/listbox.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "shell/window1_members.inc"
#include "shell/window1_records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt {

namespace compare {
struct ResultGroups;
} // namespace compare

// The worker class of MyThread1 to MyThread5. A job is the three properties
// as the starter left them when it called Run(); a queued job gets its own
// values back when it starts.
class MyThread : public Thread {
public:
    const char *className() const override { return "MyThread"; }
    bool isA(const std::string &cls) const override { return cls == "MyThread" || Thread::isA(cls); }

    FolderItemPtr p_Folder;      // the file or folder to walk
    bool p_SelectCheck = false;  // act on the selected rows only
    Listbox *p_ListBox = nullptr; // the list the walk fills

protected:
    std::function<void()> captureJob() override {
        return [this, f = p_Folder, s = p_SelectCheck, l = p_ListBox] {
            p_Folder = f;
            p_SelectCheck = s;
            p_ListBox = l;
        };
    }
};

// Handler signatures by member class and event.
#define VT_SIG_PushButton_Action(n) void n(PushButton &sender)
#define VT_SIG_CheckBox_Action(n) void n(CheckBox &sender)
#define VT_SIG_PopupMenu_Open(n) void n(PopupMenu &sender)
#define VT_SIG_PopupMenu_Change(n) void n(PopupMenu &sender)
#define VT_SIG_Label_Open(n) void n(Label &sender)
#define VT_SIG_UpDownArrows_Up(n) void n(UpDownArrows &sender)
#define VT_SIG_UpDownArrows_Down(n) void n(UpDownArrows &sender)
#define VT_SIG_Listbox_Open(n) void n(Listbox &sender)
#define VT_SIG_Listbox_Change(n) void n(Listbox &sender)
#define VT_SIG_Listbox_DoubleClick(n) void n(Listbox &sender)
#define VT_SIG_Listbox_CellBackgroundPaint(n) bool n(Listbox &sender, Graphics &g, int row, int column)
#define VT_SIG_Listbox_CellTextPaint(n) bool n(Listbox &sender, Graphics &g, int row, int column, int x, int y)
#define VT_SIG_Listbox_CellClick(n) bool n(Listbox &sender, int row, int column, int x, int y)
#define VT_SIG_Listbox_KeyDown(n) bool n(Listbox &sender, const std::string &key)
#define VT_SIG_Listbox_ConstructContextualMenu(n) bool n(Listbox &sender, MenuItem &base, int x, int y)
#define VT_SIG_Listbox_ContextualMenuAction(n) bool n(Listbox &sender, MenuItem &hitItem)
#define VT_SIG_Listbox_DropObject(n) void n(Listbox &sender, DragItem &obj, int action)
#define VT_SIG_MyThread_Run(n) void n(MyThread &sender)
#define VT_SIG_FileJointThread_BindingStart(n) void n(FileJointThread &sender)
#define VT_SIG_FileJointThread_BindingProgress(n) void n(FileJointThread &sender, std::int32_t index, std::int32_t last)
#define VT_SIG_FileJointThread_BindingComplete(n) void n(FileJointThread &sender, bool ok, const std::string &message)

class Window1 : public Window {
public:
    Window1();
    ~Window1() override;

    // The shared properties.
    std::int32_t p_MaxCount = 0;
    std::int32_t p_TotalCount = 0;
    FolderItemPtr p_MoveFolder;
    FolderItemPtr p_CopyFolder;
    bool p_Stop = false;
    bool p_ProtectCheck = false;
    FolderItemPtr p_BindingFolder;
    bool p_ReadDropFileCheck = false;
    // Items the current walk met but could not list (paths too long).
    std::int32_t p_NotListed = 0;

    // One accessor per member, looked up by name with a class check.
#define VT_W1_ACCESSOR(Cls, Name) Cls *Name() const { return member<Cls>(#Name); }
    VT_WINDOW1_MEMBERS(VT_W1_ACCESSOR)
#undef VT_W1_ACCESSOR

    // The member-event handlers.
#define VT_W1_HANDLER(Cls, Name, Ev) VT_SIG_##Cls##_##Ev(Name##_##Ev);
    VT_WINDOW1_HANDLERS(VT_W1_HANDLER)
#undef VT_W1_HANDLER

    // The window's own events and the reset.
    void Event_Open() override;
    void Event_DropObject(DragItem &obj, int action) override;
    void Event_Close() override;
    void MP_initialize();

    // Methods of the subsystems.
    void MP_Check(const FolderItemPtr &item);
    std::string MP_AddKakuchoshi(const std::string &name, const std::string &extension);
    void MP_FolderItem(const FolderItemPtr &item, std::int32_t level);
    void MP_FolderItemCount(const FolderItemPtr &item, std::int32_t &count);
    void MP_Action(bool selectedOnly);
    void MP_FileAdd();
    void MP_Count();
    void MP_SelectAction();
    std::string MP_KensakuOkikae(const std::string &source, const std::string &search,
                                 const std::string &replacement, bool caseSensitive, bool regularExpression);
    void MP_Filtering();
    void MP_KakuchoshiBunri(const std::string &name, std::vector<std::string> &parts);
    void MP_Renban();
    void MP_KakuchoshiChange();
    void MP_MojiTuika();
    void MP_MojiSakujo();
    void MP_MojiOkikae();
    void MP_OmojiKomoji();
    void MP_KakuchoshiSuisoku();
    void MP_Delete(const FolderItemPtr &item, bool recursive);
    void MP_FolderItem2(const FolderItemPtr &item, ProgressBar *bar, Listbox *list, std::int32_t level);
    void MP_Check2(const FolderItemPtr &item, Listbox *list);
    std::string MP_SizePrint(std::uint64_t size);
    std::string MP_MD5(const FolderItemPtr &item);
    // The groups that the rows of the comparison's result list refer to,
    // each held once; replaced by every comparison, dropped with the rows.
    std::shared_ptr<const compare::ResultGroups> m_compareGroups;
    void MP_WindowProtect(bool lock);
    std::int32_t MP_Check_EPS(const std::string &data);

    // The action menu's row (separators counted).
    int ActionIndex() const { return PopupMenu1()->ListIndex(); }

protected:
    void Layout() override;
    void CreateControls() override;

private:
    std::string MP_RegEX(const std::string &source, const std::string &pattern,
                         const std::string &replacement, bool caseSensitive);
    bool MP_RegEX_Match(const std::string &text, const std::string &pattern, bool caseSensitive);

    void buildList(MyThread &sender, ProgressBar &bar);
    void reportNotListed();
    // The first acts of every job: the busy lock, and no Cancel request yet.
    void beginJob();
    void createMember(const MemberDesign &design);
    void bindHandlers(const MemberDesign &design);
};

// The main window: the implicit instance, built and shown on first request.
Window1 &TheWindow1();

} // namespace vt

#pragma once
// Windows: built from their design records, holding their members by name.
//
// A window class derives from Window and overrides the hooks it needs:
//
//   class AboutWindow : public Window {
//   protected:
//       void Layout() override { applyRecord(AboutRecord()); }
//       void CreateControls() override {
//           auto *c = add<Canvas>("Canvas1");            // registered under its name
//           c->applyRecord(Canvas1Record());              // record before handlers
//           ...
//           add<ContextualMenu>("ContextualMenu1")->Action.bind(this, &AboutWindow::ContextualMenu1_Action);
//       }
//       bool Event_MouseDown(int x, int y) override;
//   public:
//       Canvas *Canvas1() const { return member<Canvas>("Canvas1"); }
//   };
//
//   auto &w = Window::Implicit<AboutWindow>();  // constructed on first request
//   w.ShowModal();
//
// Construction (construct(), run by Implicit() or by the owner): Layout, then
// CreateControls, then each control's Open event in creation order, then the
// window's Open event, then the window is shown when its Visible is True. No
// event of a member is raised before all members exist.
//
// Members are registered under their names (exact; the names of one window
// also differ when letter case is ignored); lookup is a hash table, and
// member<T>() checks the class with a verifying cast.
//
// A window ends its jobs before anything they use goes: a class whose
// workers' jobs use its own data calls KillWorkers() first thing in its
// destructor, and ~Window does so before any member goes.
//
// Resizing moves and stretches every control by its lock flags. Keys: Escape
// presses a Cancel button and Return the Default button, each only while that
// button is in view, operable and inside the window's content; Escape can be
// restricted to one named button.
#include "platform/control.h"
#include "platform/dragitem.h"
#include "platform/properties.h"
#include "platform/records.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

class QWidget;
class QMimeData;
class QEventLoop;

namespace vt {

class MenuBar;
class PushButton;
class WindowFrame;
class ContentWidget;

// A lookup by name that found nothing, or a member of another class.
class MemberError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Window {
public:
    Window();
    virtual ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // The declared window properties (Window; a class may add its own).
    virtual const PropertyClass &propertyClass() const { return WindowProperties(); }

    // Runs Layout, CreateControls, the Open events and shows the window.
    // Once only; later calls do nothing.
    void construct();
    // True once CreateControls has returned (members complete, handlers bound).
    bool membersComplete() const { return membersComplete_; }
    bool isOpen() const { return opened_; }

    // The implicit instance of a window class: the open window of that class,
    // constructed on the first request (and again after it was closed).
    template <class W> static W &Implicit() {
        Window *w = findImplicit(typeid(W));
        if (!w) {
            auto made = std::make_unique<W>();
            w = made.get();
            storeImplicit(typeid(W), std::move(made));
            w->construct();
        }
        return static_cast<W &>(*w);
    }
    // The open implicit window of that class, or nullptr.
    template <class W> static W *ImplicitIfOpen() { return static_cast<W *>(findImplicit(typeid(W))); }
    // Destroys every implicit window (at program end).
    static void DestroyImplicitWindows();
    // Takes every window off the screen and sends the display what is
    // queued for it: for a quit, before the wait for its jobs.
    static void LetGoOfDisplay();

    // --- Record and properties -------------------------------------------
    void applyRecord(const PropertyRecord &record);
    void setPropertyByName(std::string_view name, const PropertyValue &value);

    int Width() const;
    int Height() const;
    void SetWidth(int w);
    void SetHeight(int h);
    int MinWidth() const { return minWidth_; }
    int MinHeight() const { return minHeight_; }
    int MaxWidth() const { return maxWidth_; }
    int MaxHeight() const { return maxHeight_; }
    const std::string &Title() const { return title_; }
    void SetTitle(const std::string &t);
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    int Frame() const { return frameKind_; }
    bool HasBackColor() const { return hasBackColor_; }
    Color BackColor() const { return backColor_; }
    bool Resizeable() const { return resizeable_; }

    void SetMenuBar(MenuBar *bar);
    MenuBar *menuBar() const { return menuBar_; }

    // --- Members ----------------------------------------------------------
    // Creates a member of class T, registers it under `name` and returns it.
    // Throws MemberError when the name is taken (letter case ignored).
    template <class T> T *add(const std::string &name) {
        auto obj = std::make_unique<T>();
        T *raw = obj.get();
        addMember(name, std::move(obj));
        return raw;
    }
    // Registers an object made elsewhere (a worker, for instance).
    void addMember(const std::string &name, std::unique_ptr<Object> obj);

    // The object registered under `name`, or nullptr.
    Object *ControlByName(std::string_view name) const;
    // The member `name` as a T. Throws MemberError when there is none or it
    // is not a T (nor derived from T).
    template <class T> T *member(std::string_view name) const {
        Object *o = ControlByName(name);
        if (!o) throw MemberError("no member named " + std::string(name));
        T *t = dynamic_cast<T *>(o);
        if (!t) throw MemberError(std::string(name) + " is a " + o->className());
        return t;
    }
    // The controls in creation order.
    const std::vector<Control *> &controls() const { return controls_; }
    // All members (controls and others) in creation order.
    const std::vector<Object *> &members() const { return order_; }

    // --- Drops ------------------------------------------------------------
    // Accepts dropped items of the named file type ("all": any file or folder).
    void AcceptFileDrop(const std::string &fileType);
    const std::vector<std::string> &acceptedFileTypes() const { return acceptedTypes_; }
    // Delivers a drop as the platform would (tests call it directly).
    void deliverDrop(std::vector<FolderItemPtr> items, int action = 1);

    // --- Showing, closing -------------------------------------------------
    void Show();
    // Shows the window modally and returns once it is closed.
    void ShowModal();
    // Brings an open window to the front, restored when minimised; a modal
    // window in progress is raised above it.
    void BringToFront();
    // Closes the window: raises Close, hides it; an implicit window is then
    // destroyed at the next event-loop turn (a later request builds a new one).
    void Close();
    bool isClosed() const { return closed_; }

    // --- Keys ---------------------------------------------------------------
    // Restricts Escape to the button of that name ("" lifts the restriction).
    void RestrictEscapeTo(const std::string &buttonName) { escapeOnly_ = buttonName; }
    const std::string &escapeRestriction() const { return escapeOnly_; }
    // Handles Escape / Return as the key would; True when a button was pressed.
    bool pressEscape();
    bool pressReturn();
    // True when the control's rectangle lies inside the content area.
    bool insideContent(const Control &c) const;

    // --- Qt edge ------------------------------------------------------------
    QWidget *frame() const;
    QWidget *content() const;
    // Re-derives the widgets of every control from its state (after a
    // container changed: a page switch, a panel hidden or disabled).
    void refreshControls();
    // The controls in keyboard order: each container's controls by TabIndex
    // (ties in creation order), a container's own controls right after it.
    std::vector<Control *> tabOrder() const;
    // Chains the widgets for the Tab key in tabOrder().
    void applyTabOrder();
    // The content area now measures w × h: controls follow their locks.
    void contentResized(int w, int h);

protected:
    // Drops the queued jobs of the window's workers (members that are
    // Threads) and unwinds the running one, so that nothing of a job runs
    // on once the window's data starts to go.
    void KillWorkers();

    // Hooks, run by construct() in this order.
    virtual void Layout() {}
    virtual void CreateControls() {}
    virtual void Event_Open() {}
    // Window events.
    virtual void Event_Close() {}
    virtual void Event_DropObject(DragItem &item, int action) {
        (void)item;
        (void)action;
    }
    // A mouse press on the window (or on a control that leaves it to the
    // window); IsContextualClick() tells a contextual click.
    virtual bool Event_MouseDown(int x, int y) {
        (void)x;
        (void)y;
        return false;
    }
    // Sets one declared window property; a class with its own passes the
    // rest on to Window::setProperty.
    virtual void setProperty(const PropertyDecl &decl, const PropertyValue &value);

private:
    friend class WindowFrame;
    friend class ContentWidget;
    static Window *findImplicit(std::type_index t);
    static void storeImplicit(std::type_index t, std::unique_ptr<Window> w);
    void applySizeLimits();
    void applyWindowFlags();
    void layoutFrame();
    PushButton *escapeButton() const;
    PushButton *returnButton() const;
    void handleClose();
    void handleDrop(const QMimeData &data, int action);
    bool handleMouseDown(int x, int y, bool contextual);

    QPointer<WindowFrame> frame_;
    QEventLoop *modalLoop_ = nullptr; // the loop of a ShowModal in progress
    std::unordered_map<std::string, std::unique_ptr<Object>> byName_;
    std::unordered_map<std::string, Object *> byFoldedName_;
    std::vector<Object *> order_;
    std::vector<Control *> controls_;
    MenuBar *menuBar_ = nullptr;
    std::vector<std::string> acceptedTypes_;
    std::string escapeOnly_;
    std::string title_;
    int contentW_ = 0, contentH_ = 0;
    int minWidth_ = 64, minHeight_ = 64, maxWidth_ = 32000, maxHeight_ = 32000;
    int frameKind_ = 0;
    bool hasBackColor_ = false;
    Color backColor_{255, 255, 255};
    bool visible_ = true;
    bool resizeable_ = true;
    bool closeButton_ = true, minimizeButton_ = true, maximizeButton_ = true;
    bool constructed_ = false;
    bool membersComplete_ = false;
    bool opened_ = false;
    bool closed_ = false;
    bool constructing_ = false;
};

// True while the mouse press being delivered is a contextual click.
bool IsContextualClick();

// Look: Fusion style, the standard font in pixels with a CJK-capable family
// first in line. Call once after the QApplication exists.
void ApplyLook();
// Names the program for the system (its application name) and leaves every
// window's title exactly as the window sets it.
void ApplyProgramNames(const std::string &name);
// The standard text size in pixels (controls with TextSize 0).
int StandardTextPixels();

} // namespace vt

#pragma once
// Controls: the members of a window that show something.
//
// Every control keeps its own state as the program sets it: its rectangle in
// the window's content coordinates (also when it lies on a page panel or
// inside another control), its own Visible and Enabled flags and its lock
// flags. What the user sees follows from that state and the containers:
//   InView()   own Visible, and every container shows it (a control on a page
//              panel is in view only while its page is the current one);
//   Operable() own Enabled, and every container is operable.
// So a control on a hidden page still reads Visible True, and enabling a page
// panel again restores each of its controls to its own Enabled flag.
//
// All control widgets are direct children of the window's content area,
// stacked in creation order (a control created later lies above the earlier
// ones); containers are kept as links, not as Qt parents. No Qt layouts.
//
// Design records are applied through applyRecord(): each entry is looked up
// among the declared properties of the control's class and its bases (letter
// case ignored, see platform/properties.h) and handed to setProperty(), which
// a class overrides for its own properties and passes on for the rest.
//
// Events: a class declares one EventSlot per event, typed with the member's
// class first and the event's arguments after it, and a Boolean result where
// the event asks for one. The window binds its handler methods to the slots
// after the record has been applied, so no handler runs while a record takes
// effect; a control raises its events only once its window has all members
// (or when it has no window).
#include "platform/eventslot.h"
#include "platform/object.h"
#include "platform/properties.h"
#include "platform/records.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>

namespace vt {

class Window;
class PagePanel;

class Control : public Object {
public:
    Control();
    ~Control() override;
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;

    // --- Class --------------------------------------------------------------
    // The declared properties of this control's class (and, through it, the
    // class name and the chain of bases).
    virtual const PropertyClass &propertyClass() const;
    const char *className() const override { return propertyClass().name; }
    bool isA(const std::string &cls) const override { return propertyClass().is(cls); }

    // --- Design record ------------------------------------------------------
    // Applies the record in order; throws RecordError for a name the class
    // does not declare or a value of another type.
    void applyRecord(const PropertyRecord &record);
    // Sets one property by name (letter case ignored), as a record entry would.
    void setPropertyByName(std::string_view name, const PropertyValue &value);

    // --- Membership -------------------------------------------------------
    Window *window() const { return window_; }
    const std::string &Name() const { return name_; }
    std::int32_t Index() const { return index_; }

    // The control it lies in (a page panel or another control), or nullptr
    // when it lies directly on the window.
    Control *Container() const { return container_; }
    // Puts the control into the named member of its window ("" = the window).
    // Throws std::runtime_error when the window has no control of that name.
    void SetInitialParent(const std::string &containerName);
    void SetContainer(Control *container);
    // Page of a page panel that holds it: the panel's Value + 1; 0 on the window.
    std::int32_t TabPanelIndex() const { return tabPanelIndex_; }
    void SetTabPanelIndex(std::int32_t i);
    // The page panel and page that show it, through the containers
    // (nullptr and -1 when no page panel holds it).
    PagePanel *Panel() const;
    int Page() const;

    // --- Rectangle, in window content coordinates ---------------------------
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int v);
    void SetTop(int v);
    void SetWidth(int v);
    void SetHeight(int v);
    void SetRect(int left, int top, int width, int height);

    bool LockLeft() const { return lockLeft_; }
    bool LockTop() const { return lockTop_; }
    bool LockRight() const { return lockRight_; }
    bool LockBottom() const { return lockBottom_; }
    void SetLockLeft(bool v) { lockLeft_ = v; }
    void SetLockTop(bool v) { lockTop_ = v; }
    void SetLockRight(bool v) { lockRight_ = v; }
    void SetLockBottom(bool v) { lockBottom_ = v; }

    // The window's content grew by dW × dH (negative: shrank). Both left and
    // right locked: the width follows; right only: the control moves; else it
    // stays. The same vertically with top and bottom.
    void followResize(int dW, int dH);

    // --- State ------------------------------------------------------------
    bool Visible() const { return visible_; }
    bool Enabled() const { return enabled_; }
    virtual void SetVisible(bool v);
    virtual void SetEnabled(bool v);
    bool InView() const;
    bool Operable() const;
    // In view, operable and inside its window's content: only then does the
    // control take focus, clicks or keys. A control parked outside the
    // content (or partly outside) is out of the user's reach.
    bool Reachable() const;

    // Keyboard order: the record's TabIndex among the controls of the same
    // container (ties in creation order); TabStop False leaves it out of the
    // Tab chain.
    std::int32_t TabIndex() const { return tabIndex_; }
    void SetTabIndex(std::int32_t i) { tabIndex_ = i; }
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool v);

    const std::string &HelpTag() const { return helpTag_; }
    void SetHelpTag(const std::string &text);

    // Text look: size in pixels (0 = the standard size), unit kept as given.
    double TextSize() const { return textSize_; }
    void SetTextSize(double px);
    int TextUnit() const { return textUnit_; }
    void SetTextUnit(int unit) { textUnit_ = unit; }
    const std::string &TextFont() const { return textFont_; }
    void SetTextFont(const std::string &family);
    bool Bold() const { return bold_; }
    bool Italic() const { return italic_; }
    bool Underline() const { return underline_; }
    void SetBold(bool v);
    void SetItalic(bool v);
    void SetUnderline(bool v);

    // --- Qt edge ------------------------------------------------------------
    // The control's widget (nullptr for a control without one).
    QWidget *widget() const { return widget_; }

    // Raised by the window once every member exists, in creation order.
    virtual void raiseOpen() {}

    // Brings widget geometry, visibility, enabling and font in line with the
    // state (the window calls it for all controls when a container changes).
    void refresh();

protected:
    // Hands the control its widget; the control owns and deletes it.
    void setWidget(QWidget *w);

    // Sets one declared property. `decl` is the declaration the record entry
    // resolved to (declared spelling, type checked). A class handles its own
    // properties and passes the rest to its base; Control handles the common
    // ones and ignores the design-only ones (TabIndex, TabStop,
    // AutoDeactivate, DataSource, DataField...).
    virtual void setProperty(const PropertyDecl &decl, const PropertyValue &value);

    // Called by refresh() after the common widget state was set.
    virtual void refreshWidget() {}

    // True when events may be raised: the control has no window, or its
    // window has created all its members.
    bool eventsLive() const;

    // The font for the widget from TextSize/TextFont/Bold/Italic/Underline.
    // A caption that would not fit its control at that size is drawn in the
    // largest smaller size that fits, down to kSmallestCaptionPixels.
    void applyFont();
    // The one-line text the control shows as its caption ("" for none).
    virtual QString captionToFit() const { return {}; }

    // A record value, read as its declared type.
    static const std::string &asString(const PropertyValue &v) { return std::get<std::string>(v); }
    static std::int32_t asInt(const PropertyValue &v) { return std::get<std::int32_t>(v); }
    static bool asBool(const PropertyValue &v) { return std::get<bool>(v); }
    static const Color &asColor(const PropertyValue &v) { return std::get<Color>(v); }

private:
    friend class Window;
    void updateGeometry();
    void updateReach();
    bool shownOnWindow() const;
    void refreshWithContents();

    Window *window_ = nullptr;
    QPointer<QWidget> widget_;
    std::string name_;
    std::int32_t index_ = kNoIndex;
    Control *container_ = nullptr;
    std::int32_t tabPanelIndex_ = 0;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool lockLeft_ = false, lockTop_ = false, lockRight_ = false, lockBottom_ = false;
    bool visible_ = true, enabled_ = true;
    bool holdsControls_ = false;
    std::int32_t tabIndex_ = 0;
    bool tabStop_ = true;
    Qt::FocusPolicy naturalFocus_ = Qt::NoFocus;
    std::string helpTag_;
    double textSize_ = 0;
    int textUnit_ = 0;
    std::string textFont_;
    bool bold_ = false, italic_ = false, underline_ = false;
};

// The smallest size a caption is shrunk to, in pixels.
inline constexpr int kSmallestCaptionPixels = 9;

// Qt text from program bytes (lossy for invalid UTF-8) and back.
QString ToQString(std::string_view bytes);
std::string FromQString(const QString &s);

} // namespace vt

#pragma once
// The standard controls: page panels, labels, buttons, check boxes, radio
// buttons, pop-up menus, text fields, progress bars, separators, up/down
// arrows and canvases. (Lists are platform/listbox.h.)
//
// Each keeps the program's view of its state (Value, ListIndex, Text...) and
// mirrors it into its Qt widget. Events are raised only for real changes and
// only once handlers can be bound (see Control::eventsLive).
#include "platform/control.h"
#include "platform/graphics.h"

#include <QImage>

#include <initializer_list>
#include <string>
#include <vector>

class QTimer;

namespace vt {

// Several pages, one in view (Value, from 0). Its controls name it as their
// InitialParent and say their page as TabPanelIndex = page + 1.
class PagePanel : public Control {
public:
    PagePanel();
    const PropertyClass &propertyClass() const override { return PagePanelProperties(); }

    int Value() const { return value_; }
    void SetValue(int page);
    int PanelCount() const { return panelCount_; }
    void SetPanelCount(int n) { panelCount_ = n; }

    EventSlot<void(PagePanel &)> Open;
    EventSlot<void(PagePanel &)> Change;
    void raiseOpen() override {
        if (eventsLive()) Open.raise(*this);
    }

protected:
    void setProperty(const PropertyDecl &decl, const PropertyValue &value) override;

private:
    int value_ = 0;
    int panelCount_ = 1;
};

// A line of text (plain text, never rich text). Caption and Text are one text.
class Label : public Control {
public:
    Label();
    const PropertyClass &propertyClass() const override { return LabelProperties(); }

    const std::string &Text() const { return text_; }
    void SetText(const std::string &t);
    const std::string &Caption() const { return text_; }
    void SetCaption(const std::string &t) { SetText(t); }
    // 0 left, 1 centre, 2 right.
    int TextAlign() const { return textAlign_; }
    void SetTextAlign(int a);
    Color TextColor() const { return textColor_; }
    void SetTextColor(const Color &c);
    bool MultiLine() const { return multiLine_; }
    void SetMultiLine(bool v);

    EventSlot<void(Label &)> Open;
    void raiseOpen() override {
        if (eventsLive()) Open.raise(*this);
    }

protected:
    void setProperty(const PropertyDecl &decl, const PropertyValue &value) override;
    QString captionToFit() const override { return multiLine_ ? QString() : ToQString(text_); }

private:
    void show();
    std::string text_;
    int textAlign_ = 0;
    Color textColor_{0, 0, 0};
    bool multiLine_ = false;
};

class PushButton : public Control {
public:
    PushButton();
    const PropertyClass &propertyClass() const override { return PushButtonProperties(); }

    const std::string &Caption() const { return caption_; }
    void SetCaption(const std::string &t);
    bool Default() const { return default_; }
    void SetDefault(bool v);
    bool Cancel() const { return cancel_; }
    void SetCancel(bool v) { cancel_ = v; }

    // Presses the button as a click would (raises Action when operable).
    void Push();

    EventSlot<void(PushButton &)> Action;
    EventSlot<void(PushButton &)> Open;
    void raiseOpen() override {
        if (eventsLive()) Open.raise(*this);
    }

protected:
    void setProperty(const PropertyDecl &decl, const PropertyValue &value) override;
    QString captionToFit() const override { return ToQString(caption_); }

private:
    std::string caption_;
    bool default_ = false;
    bool cancel_ = false;
};

class CheckBox : public Control {
public:
    CheckBox();
    const PropertyClass &propertyClass() const override { return CheckBoxProperties(); }

    const std::string &Caption() const { return caption_; }
    void SetCaption(const std::string &t);
    bool Value() const { return state_ == 1; }
    void SetValue(bool v) { SetState(v ? 1 : 0); }
    // 0 unchecked, 1 checked, 2 indeterminate.
    int State() const { return state_; }
    void SetState(int s);

    // Action: the value changed (by the user or by code).
    EventSlot<void(CheckBox &)> Action;
    EventSlot<void(CheckBox &)> Open;
    void raiseOpen() override {
        if (eventsLive()) Open.raise(*this);
    }

protected:
    void setProperty(const PropertyDecl &decl, const PropertyValue &value) override;
    QString captionToFit() const override { return ToQString(caption_); }

private:
    std::string caption_;
    int state_ = 0;
};

// Radio buttons form one group per container: setting one clears the others
// that lie directly in the same container (the window, or a page panel page,
// or a control).
class RadioButton : public Control {
public:
    RadioButton();
    const PropertyClass &propertyClass() const override { return RadioButtonProperties(); }

    const std::string &Caption() const { return caption_; }
    void SetCaption(const std::string &t);
    bool Value() const { return value_; }
    void SetValue(bool v);

    EventSlot<void(RadioButton &)> Action;
    EventSlot<void(RadioButton &)> Open;
    void raiseOpen() override {
        if (eventsLive()) Open.raise(*this);
    }

protected:
    void setProperty(const PropertyDecl &decl, const PropertyValue &value) override;
    QString captionToFit() const override { return ToQString(caption_); }

private:
    void setOwn(bool v, bool raise);
    std::string caption_;
    bool value_ = false;
};

// A pop-up menu of rows. A row "-" is a separator: it counts as a row
// (ListIndex runs over separators too), cannot be chosen by the user, and
// List(i) reads "-" back. ListIndex -1: no row chosen.
class PopupMenu : public Control {
public:
    PopupMenu();
    const PropertyClass &propertyClass() const override { return PopupMenuProperties(); }

    void AddRow(const std::string &text);
    void AddSeparator() { AddRow("-"); }
    // A fixed list of rows, added in order as AddRow adds each ("-" for a
    // separator).
    void AddRows(std::initializer_list<std::string> rows);
    void InsertRow(int at, const std::string &text);
    void RemoveRow(int i);
    void DeleteAllRows();
    int ListCount() const { return static_cast<int>(rows_.size()); }
    // The text of row i ("" outside the rows).
    std::string List(int i) const;
    int ListIndex() const { return index_; }
    // Chooses a row (-1: none; out of range: ignored). Raises Change when the
    // choice really changes.
    void SetListIndex(int i);
    // The chosen row's text ("" when none).
    std::string Text() const { return List(index_); }
    // Rows from a text split on CR (LF and CR LF count as one break too).
    void SetInitialValue(const std::string &text);

    EventSlot<void(PopupMenu &)> Change;
    EventSlot<void(PopupMenu &)> Open;
    void raiseOpen() override {
        if (eventsLive()) Open.raise(*this);
    }

protected:
    void setProperty(const PropertyDecl &decl, const PropertyValue &value) override;

private:
    void rebuild();
    void userChose(int i);
    std::vector<std::string> rows_;
    int index_ = -1;
    bool syncing_ = false;
};

class TextField : public Control {
public:
    TextField();
    const PropertyClass &propertyClass() const override { return TextFieldProperties(); }

    const std::string &Text() const { return text_; }
    // Sets the text the field shows and holds. A text longer than the field
    // can hold (its mask or LimitText) is not taken: the field keeps its text.
    void SetText(const std::string &t);
    // "#", "0" or "9" characters only: digits only (as many as the mask has);
    // any other non-empty mask: kept, the text is not restricted.
    const std::string &Mask() const { return mask_; }
    void SetMask(const std::string &m);
    // Most characters accepted from the user (0: no limit).
    int LimitText() const { return limit_; }
    void SetLimitText(int n);
    // 0 default (left), 1 left, 2 centre, 3 right.
    int Alignment() const { return alignment_; }
    void SetAlignment(int a);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v);
    const std::string &CueText() const { return cue_; }
    void SetCueText(const std::string &t);
    bool Password() const { return password_; }
    void SetPassword(bool v);
    void SetTextColor(const Color &c);
    void SetBackColor(const Color &c);

    // Raised when the text changes (by the user or by code).
    EventSlot<void(TextField &)> TextChange;
    EventSlot<void(TextField &)> Open;
    void raiseOpen() override {
        if (eventsLive()) Open.raise(*this);
    }

protected:
    void setProperty(const PropertyDecl &decl, const PropertyValue &value) override;

private:
    void applyLimits();
    std::string text_, mask_, cue_;
    int limit_ = 0;
    int alignment_ = 0;
    bool readOnly_ = false;
    bool password_ = false;
    bool syncing_ = false;
};

// Maximum 0: indeterminate activity.
class ProgressBar : public Control {
public:
    ProgressBar();
    const PropertyClass &propertyClass() const override { return ProgressBarProperties(); }

    int Value() const { return value_; }
    void SetValue(int v);
    int Maximum() const { return maximum_; }
    void SetMaximum(int m);
    bool indeterminate() const { return maximum_ == 0; }

protected:
    void setProperty(const PropertyDecl &decl, const PropertyValue &value) override;
    void refreshWidget() override;

private:
    int value_ = 0;
    int maximum_ = 100;
};

// A line: horizontal when wider than high, vertical otherwise.
class Separator : public Control {
public:
    Separator();
    const PropertyClass &propertyClass() const override { return SeparatorProperties(); }

protected:
    void refreshWidget() override;
};

// Two arrow buttons; Up and Down repeat while a button is held down.
class UpDownArrows : public Control {
public:
    UpDownArrows();
    const PropertyClass &propertyClass() const override { return UpDownArrowsProperties(); }

    // Press an arrow as a click would.
    void pressUp();
    void pressDown();

    EventSlot<void(UpDownArrows &)> Up;
    EventSlot<void(UpDownArrows &)> Down;

protected:
    void refreshWidget() override;
};

// A drawing area with an optional backdrop picture (drawn at its top-left,
// unscaled). Mouse presses it does not handle go to the window.
class Canvas : public Control {
public:
    Canvas();
    const PropertyClass &propertyClass() const override { return CanvasProperties(); }

    const QImage &Backdrop() const { return backdrop_; }
    // A null image: no picture.
    void SetBackdrop(const QImage &picture);
    void Refresh();

    // Raised when the canvas paints, after the backdrop.
    EventSlot<void(Canvas &, Graphics &)> Paint;

private:
    friend class CanvasWidget;
    QImage backdrop_;
};

} // namespace vt

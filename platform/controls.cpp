/*
 * Implements the standard controls by giving each one a Qt widget, created in its constructor and
 * handed to setWidget. Each control keeps its own copy of its state and pushes it into the widget.
 * User input comes back through Qt signal connections that call the control's setters or private
 * handlers. Events are raised only when eventsLive() holds, and mostly only when the stored value
 * really changes. PopupMenu and TextField set a syncing_ flag around their own widget updates, so
 * the widget's change signal is not taken for user input. Each setProperty matches the property
 * name, converts the value with asInt, asString, asBool or asColor, and hands unknown names to
 * Control::setProperty.
 */
#include "platform/controls.h"

#include "platform/thread.h"
#include "platform/window.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStandardItemModel>
#include <QToolButton>

#include <algorithm>

namespace vt {
namespace {

// Builds the colour from r, g and b only, so the QColor is always fully opaque.
QColor qcolor(const Color &c) { return QColor(c.r, c.g, c.b); }

// TextField numbering: 2 is centre and 3 is right; anything else, including 0, 1 or an
// out-of-range value, is left.
Qt::Alignment horizontalAlignment(int a) {
    switch (a) {
    case 2: return Qt::AlignHCenter;
    case 3: return Qt::AlignRight;
    default: return Qt::AlignLeft;
    }
}

// A label's TextAlign: 0 left, 1 centre, 2 right.
Qt::Alignment labelAlignment(int a) {
    // Any value other than 1 or 2 falls back to left, so 3 gives left here even though
    // horizontalAlignment maps 3 to right.
    switch (a) {
    case 1: return Qt::AlignHCenter;
    case 2: return Qt::AlignRight;
    default: return Qt::AlignLeft;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// PagePanel

PagePanel::PagePanel() {
    // Only its pages' controls take clicks and drops; the panel itself lets
    // them through to whatever lies below.
    auto *w = new QWidget;
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    setWidget(w);
}

// An unchanged page returns early, with no refresh and no Change. The page is not checked against
// PanelCount, so any int is stored.
void PagePanel::SetValue(int page) {
    if (page == value_) return;
    value_ = page;
    // The window's controls are refreshed before Change is raised, so a Change handler runs after
    // the refresh. With no window yet, only the value is stored and the event raised.
    if (window()) window()->refreshControls();
    if (eventsLive()) Change.raise(*this);
}

void PagePanel::setProperty(const PropertyDecl &decl, const PropertyValue &v) {
    const std::string_view n = decl.name;
    if (n == "PanelCount")
        SetPanelCount(asInt(v));
    else if (n == "Value")
        SetValue(asInt(v));
    else
        Control::setProperty(decl, v);
}

// ---------------------------------------------------------------------------
// Label

Label::Label() {
    // Plain text format shows markup-like text literally. Calling show() at the end puts the
    // defaults (left, single line, black) into the widget.
    auto *l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    setWidget(l);
    show();
}

// Rebuilds the whole widget state from the fields on every call, and every setter calls it, so the
// order in which properties are set does not matter.
void Label::show() {
    auto *l = static_cast<QLabel *>(widget());
    if (!l) return;
    l->setText(ToQString(text_));
    l->setWordWrap(multiLine_);
    applyFont();
    // Single-line text is centred vertically and multi-line text starts at the top; TextAlign 2
    // with MultiLine gives AlignRight | AlignTop.
    l->setAlignment(labelAlignment(textAlign_) | (multiLine_ ? Qt::AlignTop : Qt::AlignVCenter));
    // The design colour stands for the enabled look only: a disabled label
    // keeps the style's greyed text, like every other control.
    QPalette p = l->palette();
    p.setColor(QPalette::Active, QPalette::WindowText, qcolor(textColor_));
    p.setColor(QPalette::Inactive, QPalette::WindowText, qcolor(textColor_));
    l->setPalette(p);
}

// No equality check and no event: setting the same text only re-applies the widget state.
void Label::SetText(const std::string &t) {
    text_ = t;
    show();
}
void Label::SetTextAlign(int a) {
    textAlign_ = a;
    show();
}
void Label::SetTextColor(const Color &c) {
    textColor_ = c;
    show();
}
void Label::SetMultiLine(bool v) {
    multiLine_ = v;
    show();
}

void Label::setProperty(const PropertyDecl &decl, const PropertyValue &v) {
    const std::string_view n = decl.name;
    if (n == "Text")
        SetText(asString(v));
    else if (n == "TextAlign")
        SetTextAlign(asInt(v));
    else if (n == "TextColor")
        SetTextColor(asColor(v));
    else if (n == "MultiLine")
        SetMultiLine(asBool(v));
    else
        Control::setProperty(decl, v);
}

// ---------------------------------------------------------------------------
// PushButton

PushButton::PushButton() {
    // With autoDefault off, the button does not become the default when it gets focus; only
    // SetDefault makes it one.
    auto *b = new QPushButton;
    b->setAutoDefault(false);
    // The click goes through Push, so a user click and a call to Push pass the same Operable and
    // eventsLive checks.
    QObject::connect(b, &QPushButton::clicked, b, [this] { Push(); });
    setWidget(b);
}

void PushButton::SetCaption(const std::string &t) {
    // caption_ keeps the text undoubled, so "Save & Exit" is stored as given and captionToFit
    // measures it that way, while the widget gets "Save && Exit".
    caption_ = t;
    // A lone "&" would become a mnemonic marker in Qt: double it.
    static_cast<QPushButton *>(widget())->setText(
        ToQString(t).replace(QLatin1Char('&'), QLatin1String("&&")));
    applyFont();
}

void PushButton::SetDefault(bool v) {
    default_ = v;
    static_cast<QPushButton *>(widget())->setDefault(v);
}

// A press on a control that is not operable, or before events are live, is dropped silently.
void PushButton::Push() {
    if (!Operable() || !eventsLive()) return;
    Action.raise(*this);
}

// Cancel is only stored through SetCancel; nothing in this file acts on it.
void PushButton::setProperty(const PropertyDecl &decl, const PropertyValue &v) {
    const std::string_view n = decl.name;
    if (n == "Caption")
        SetCaption(asString(v));
    else if (n == "Default")
        SetDefault(asBool(v));
    else if (n == "Cancel")
        SetCancel(asBool(v));
    else
        Control::setProperty(decl, v);
}

// ---------------------------------------------------------------------------
// CheckBox

CheckBox::CheckBox() {
    auto *b = new QCheckBox;
    // Clicks move only between checked and unchecked; the indeterminate look comes only from
    // SetState(2).
    b->setTristate(false);
    QObject::connect(b, &QCheckBox::clicked, b, [this, b](bool) {
        // The user toggles between checked and unchecked.
        SetState(b->checkState() == Qt::Checked ? 1 : 0);
    });
    setWidget(b);
}

void CheckBox::SetCaption(const std::string &t) {
    caption_ = t;
    static_cast<QCheckBox *>(widget())->setText(ToQString(t).replace(QLatin1Char('&'), QLatin1String("&&")));
    applyFont();
}

// Out-of-range states are clamped: 5 becomes 2 and -1 becomes 0.
void CheckBox::SetState(int s) {
    s = std::clamp(s, 0, 2);
    auto *b = static_cast<QCheckBox *>(widget());
    // Tristate is switched on for state 2 and nothing here switches it off again.
    if (s == 2) b->setTristate(true);
    b->setCheckState(s == 1 ? Qt::Checked : s == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
    // The widget is updated before this check, so it is brought back in line even when the stored
    // state is unchanged.
    if (s == state_) return;
    state_ = s;
    if (eventsLive()) Action.raise(*this);
}

void CheckBox::setProperty(const PropertyDecl &decl, const PropertyValue &v) {
    const std::string_view n = decl.name;
    if (n == "Caption")
        SetCaption(asString(v));
    else if (n == "State")
        SetState(asInt(v));
    else if (n == "Value")
        SetValue(asBool(v));
    else
        Control::setProperty(decl, v);
}

// ---------------------------------------------------------------------------
// RadioButton

RadioButton::RadioButton() {
    auto *b = new QRadioButton;
    // Groups are kept here, per container, not by Qt's sibling grouping.
    b->setAutoExclusive(false);
    QObject::connect(b, &QRadioButton::clicked, b, [this, b](bool) {
        // A click on a chosen button keeps it chosen.
        b->setChecked(true);
        // If the button was already chosen, setOwn returns early and no Action is raised.
        SetValue(true);
    });
    setWidget(b);
}

void RadioButton::SetCaption(const std::string &t) {
    caption_ = t;
    static_cast<QRadioButton *>(widget())->setText(
        ToQString(t).replace(QLatin1Char('&'), QLatin1String("&&")));
    applyFont();
}

// Sets the widget before comparing, so it always ends up matching value_. Both call sites in this
// file pass raise as true.
void RadioButton::setOwn(bool v, bool raise) {
    static_cast<QRadioButton *>(widget())->setChecked(v);
    if (v == value_) return;
    value_ = v;
    if (raise && eventsLive()) Action.raise(*this);
}

// Only setting true touches the group, and clearing a button never chooses another, so a group can
// be left with none chosen. Every other button that was chosen raises its own Action before this
// one does. With no window, no other button is cleared.
void RadioButton::SetValue(bool v) {
    if (v && window()) {
        const int page = Page();
        for (Control *c : window()->controls()) {
            auto *other = dynamic_cast<RadioButton *>(c);
            // A button counts as in the same group only if it has the same Container() and the
            // same Page(); the dynamic_cast skips controls that are not radio buttons.
            if (other && other != this && other->Container() == Container() && other->Page() == page)
                other->setOwn(false, true);
        }
    }
    setOwn(v, true);
}

void RadioButton::setProperty(const PropertyDecl &decl, const PropertyValue &v) {
    const std::string_view n = decl.name;
    if (n == "Caption")
        SetCaption(asString(v));
    else if (n == "Value")
        SetValue(asBool(v));
    else
        Control::setProperty(decl, v);
}

// ---------------------------------------------------------------------------
// PopupMenu

PopupMenu::PopupMenu() {
    auto *b = new QComboBox;
    // The standard item model is parented to the combo box, so it is freed with it; it is used so
    // that each row can have its own flags.
    b->setModel(new QStandardItemModel(b));
    QObject::connect(b, &QComboBox::currentIndexChanged, b, [this](int i) {
        // Changes made by rebuild or SetListIndex arrive with syncing_ set and are ignored here.
        if (!syncing_) userChose(i);
    });
    setWidget(b);
}

// Clears and refills the whole model from rows_ on each call, so adding n rows one at a time costs
// n rebuilds. syncing_ stays set throughout so that clear and setCurrentIndex do not reach
// userChose.
void PopupMenu::rebuild() {
    auto *b = static_cast<QComboBox *>(widget());
    syncing_ = true;
    b->clear();
    auto *model = static_cast<QStandardItemModel *>(b->model());
    for (const std::string &r : rows_) {
        if (r == "-") {
            // A separator row: shown as a line, never chosen by the user,
            // but counted like every other row.
            auto *item = new QStandardItem;
            // With no flags, the row cannot be selected or enabled. The separator role is what
            // makes the combo box draw the row as a line.
            item->setFlags(Qt::NoItemFlags);
            item->setData(QStringLiteral("separator"), Qt::AccessibleDescriptionRole);
            model->appendRow(item);
        } else {
            model->appendRow(new QStandardItem(ToQString(r)));
        }
    }
    // Restores the stored choice; -1 shows no row chosen.
    b->setCurrentIndex(index_);
    syncing_ = false;
}

void PopupMenu::AddRow(const std::string &text) {
    rows_.push_back(text);
    rebuild();
}

// One rebuild for the whole list instead of one for each row.
void PopupMenu::AddRows(std::initializer_list<std::string> rows) {
    rows_.insert(rows_.end(), rows.begin(), rows.end());
    rebuild();
}

void PopupMenu::InsertRow(int at, const std::string &text) {
    // The position is clamped, so with 3 rows an insert at 10 goes to position 3, the end.
    at = std::clamp(at, 0, ListCount());
    rows_.insert(rows_.begin() + at, text);
    // Keeps the same row chosen: with index 2 and an insert at 2, the index becomes 3. With index
    // -1 the test is false, and no Change is raised because the chosen text is the same.
    if (index_ >= at) ++index_;
    rebuild();
}

void PopupMenu::RemoveRow(int i) {
    // An index out of range is ignored.
    if (i < 0 || i >= ListCount()) return;
    rows_.erase(rows_.begin() + i);
    // Removing the chosen row leaves nothing chosen, and Change is raised after the rebuild so
    // handlers see the new rows.
    if (index_ == i) {
        index_ = -1;
        rebuild();
        if (eventsLive()) Change.raise(*this);
        return;
    }
    // With index 4, removing row 1 gives index 3. The same row stays chosen, so no event is
    // raised.
    if (index_ > i) --index_;
    rebuild();
}

void PopupMenu::DeleteAllRows() {
    rows_.clear();
    const bool had = index_ != -1;
    index_ = -1;
    rebuild();
    // Change is raised only when a row had been chosen before the clear.
    if (had && eventsLive()) Change.raise(*this);
}

std::string PopupMenu::List(int i) const {
    if (i < 0 || i >= ListCount()) return {};
    return rows_[static_cast<std::size_t>(i)];
}

void PopupMenu::SetListIndex(int i) {
    // Rejects values below -1, past the last row, or equal to the current one. A separator row can
    // be chosen here by code; only its flags keep the user from choosing it.
    if (i < -1 || i >= ListCount() || i == index_) return;
    index_ = i;
    auto *b = static_cast<QComboBox *>(widget());
    // syncing_ keeps the widget's change signal from reaching userChose, so Change is raised once,
    // below.
    syncing_ = true;
    b->setCurrentIndex(i);
    syncing_ = false;
    if (eventsLive()) Change.raise(*this);
}

// Reached only for choices made in the widget; it applies the same range and equality checks as
// SetListIndex.
void PopupMenu::userChose(int i) {
    if (i < 0 || i >= ListCount() || i == index_) return;
    index_ = i;
    if (eventsLive()) Change.raise(*this);
}

// Replaces all rows and clears the choice without raising Change. Tracing "a\r\nb\nc" gives "a",
// "b", "c"; "a\n" gives "a" and an empty last row; an empty text gives no rows.
void PopupMenu::SetInitialValue(const std::string &text) {
    rows_.clear();
    index_ = -1;
    std::size_t start = 0;
    if (!text.empty()) {
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
                rows_.push_back(text.substr(start, i - start));
                // CR LF is taken as one break, but LF CR counts as two, so "a\n\rb" gives "a", "",
                // "b".
                if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
                start = i + 1;
            }
        }
    }
    rebuild();
}

void PopupMenu::setProperty(const PropertyDecl &decl, const PropertyValue &v) {
    const std::string_view n = decl.name;
    if (n == "InitialValue")
        SetInitialValue(asString(v));
    else if (n == "ListIndex")
        SetListIndex(asInt(v));
    else
        Control::setProperty(decl, v);
}

// ---------------------------------------------------------------------------
// TextField

TextField::TextField() {
    auto *e = new QLineEdit;
    // textChanged fires for both user edits and setText; syncing_ makes this record only changes
    // it did not start itself.
    QObject::connect(e, &QLineEdit::textChanged, e, [this](const QString &s) {
        if (syncing_) return;
        text_ = FromQString(s);
        if (eventsLive()) TextChange.raise(*this);
    });
    setWidget(e);
}

void TextField::SetText(const std::string &t) {
    if (t == text_) return;
    auto *e = static_cast<QLineEdit *>(widget());
    // The length is counted in QString units against the widget's maxLength. With a limit of 5,
    // "123456" is refused, and the text stays as it was with no event.
    const QString shown = ToQString(t);
    // A field never holds more than it can show: a longer text from the
    // program is not taken (Qt would cut it, and the field would show
    // another value than the one the program goes on to use).
    if (shown.size() > e->maxLength()) return;
    // Only the length is checked here; Qt's setText does not run the digits-only validator.
    text_ = t;
    syncing_ = true;
    e->setText(shown);
    syncing_ = false;
    if (eventsLive()) TextChange.raise(*this);
}

void TextField::applyLimits() {
    auto *e = static_cast<QLineEdit *>(widget());
    // For example, the mask "###" is digits-only, while "(###)" is not: it gets no validator and
    // only LimitText applies.
    const bool digitsOnly = !mask_.empty() && std::all_of(mask_.begin(), mask_.end(), [](char c) {
        return c == '#' || c == '0' || c == '9';
    });
    // 0 means no limit and falls back to 32767, Qt's default maximum length for a line edit.
    int limit = limit_ > 0 ? limit_ : 32767;
    if (digitsOnly) {
        // The tighter limit wins: LimitText 2 with the mask "####" allows 2 digits.
        limit = std::min(limit, static_cast<int>(mask_.size()));
        e->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(limit)), e));
    } else {
        e->setValidator(nullptr);
    }
    e->setMaxLength(limit);
    // Qt cuts a text that no longer fits: the field holds what it shows.
    if (e->text() != ToQString(text_)) {
        text_ = FromQString(e->text());
        if (eventsLive()) TextChange.raise(*this);
    }
}

void TextField::SetMask(const std::string &m) {
    mask_ = m;
    applyLimits();
}
void TextField::SetLimitText(int n) {
    // Negative values are clamped to 0, which means no limit.
    limit_ = std::max(0, n);
    applyLimits();
}

void TextField::SetAlignment(int a) {
    alignment_ = a;
    // Text is always centred vertically, whatever the horizontal choice.
    static_cast<QLineEdit *>(widget())->setAlignment(horizontalAlignment(a) | Qt::AlignVCenter);
}

void TextField::SetReadOnly(bool v) {
    readOnly_ = v;
    static_cast<QLineEdit *>(widget())->setReadOnly(v);
}

void TextField::SetCueText(const std::string &t) {
    cue_ = t;
    static_cast<QLineEdit *>(widget())->setPlaceholderText(ToQString(t));
}

void TextField::SetPassword(bool v) {
    password_ = v;
    static_cast<QLineEdit *>(widget())->setEchoMode(v ? QLineEdit::Password : QLineEdit::Normal);
}

// The design colours are the enabled look; disabled, a field keeps the
// style's greyed text and background.
void TextField::SetTextColor(const Color &c) {
    // Only the Active and Inactive groups are changed; the Disabled group keeps the style's
    // colours.
    QPalette p = widget()->palette();
    p.setColor(QPalette::Active, QPalette::Text, qcolor(c));
    p.setColor(QPalette::Inactive, QPalette::Text, qcolor(c));
    widget()->setPalette(p);
}

void TextField::SetBackColor(const Color &c) {
    QPalette p = widget()->palette();
    p.setColor(QPalette::Active, QPalette::Base, qcolor(c));
    p.setColor(QPalette::Inactive, QPalette::Base, qcolor(c));
    widget()->setPalette(p);
}

void TextField::setProperty(const PropertyDecl &decl, const PropertyValue &v) {
    const std::string_view n = decl.name;
    if (n == "Text")
        SetText(asString(v));
    else if (n == "Mask")
        SetMask(asString(v));
    else if (n == "LimitText")
        SetLimitText(asInt(v));
    else if (n == "Alignment")
        SetAlignment(asInt(v));
    else if (n == "ReadOnly")
        SetReadOnly(asBool(v));
    else if (n == "CueText")
        SetCueText(asString(v));
    else if (n == "Password")
        SetPassword(asBool(v));
    else if (n == "TextColor")
        SetTextColor(asColor(v));
    else if (n == "BackColor")
        SetBackColor(asColor(v));
    else if (n == "Border")
        static_cast<QLineEdit *>(widget())->setFrame(asBool(v));
    else
        Control::setProperty(decl, v);
}

// ---------------------------------------------------------------------------
// ProgressBar

ProgressBar::ProgressBar() {
    auto *p = new QProgressBar;
    p->setTextVisible(false);
    setWidget(p);
    // Puts the defaults, value 0 and maximum 100, into the widget.
    refreshWidget();
}

void ProgressBar::SetValue(int v) {
    // Stored unclamped: with maximum 100, a value of 150 shows a full bar while Value() still
    // reads 150.
    value_ = v;
    refreshWidget();
}
void ProgressBar::SetMaximum(int m) {
    maximum_ = m;
    refreshWidget();
}

void ProgressBar::refreshWidget() {
    auto *p = static_cast<QProgressBar *>(widget());
    if (!p) return;
    // A negative maximum also shows the busy bar here, while indeterminate() is true only for
    // exactly 0.
    if (maximum_ <= 0) {
        p->setRange(0, 0); // indeterminate
    } else {
        p->setRange(0, maximum_);
        const int value = std::clamp(value_, 0, maximum_);
        // Compared with the widget's current value, so setting the same visible value does no work
        // and asks for no paint.
        if (value == p->value()) return;
        if (OnWorkerFiber() && p->updatesEnabled()) {
            // A bar moved by a job: the job gives the event loop its turn
            // within its time slice, and the bar is painted then, once for
            // every value set meanwhile. The bar itself would paint at once,
            // holding up the job each time it moves a few pixels.
            p->setUpdatesEnabled(false);
            p->setValue(value);
            p->setUpdatesEnabled(true); // asks for the paint
        } else {
            p->setValue(value);
        }
    }
}

void ProgressBar::setProperty(const PropertyDecl &decl, const PropertyValue &v) {
    const std::string_view n = decl.name;
    if (n == "Value")
        SetValue(asInt(v));
    else if (n == "Maximum")
        SetMaximum(asInt(v));
    else
        Control::setProperty(decl, v);
}

// ---------------------------------------------------------------------------
// Separator

Separator::Separator() {
    auto *f = new QFrame;
    // The shape, horizontal or vertical, is chosen in refreshWidget from the current size.
    f->setFrameShadow(QFrame::Sunken);
    setWidget(f);
    refreshWidget();
}

void Separator::refreshWidget() {
    auto *f = static_cast<QFrame *>(widget());
    // A 100 by 2 separator is horizontal, a 2 by 100 one is vertical, and a square one is
    // horizontal.
    if (f) f->setFrameShape(Width() >= Height() ? QFrame::HLine : QFrame::VLine);
}

// ---------------------------------------------------------------------------
// UpDownArrows

namespace {

// Two child tool buttons stacked in one widget. While a button is held, auto-repeat fires clicked
// again after 400 ms and then every 80 ms; with NoFocus, the arrows never take keyboard focus.
class ArrowsWidget : public QWidget {
public:
    ArrowsWidget() {
        up = new QToolButton(this);
        down = new QToolButton(this);
        up->setArrowType(Qt::UpArrow);
        down->setArrowType(Qt::DownArrow);
        for (QToolButton *b : {up, down}) {
            b->setAutoRepeat(true);
            b->setAutoRepeatDelay(400);
            b->setAutoRepeatInterval(80);
            b->setFocusPolicy(Qt::NoFocus);
        }
    }
    void resizeEvent(QResizeEvent *) override {
        // Integer halving gives any odd pixel to the lower button: a height of 21 gives up 10 and
        // down 11.
        const int h = height() / 2;
        up->setGeometry(0, 0, width(), h);
        down->setGeometry(0, h, width(), height() - h);
    }
    QToolButton *up;
    QToolButton *down;
};

} // namespace

UpDownArrows::UpDownArrows() {
    auto *w = new ArrowsWidget;
    // Each repeat arrives as another clicked, so a held button passes the Operable and eventsLive
    // checks on every step.
    QObject::connect(w->up, &QToolButton::clicked, w, [this] { pressUp(); });
    QObject::connect(w->down, &QToolButton::clicked, w, [this] { pressDown(); });
    setWidget(w);
}

void UpDownArrows::pressUp() {
    if (Operable() && eventsLive()) Up.raise(*this);
}

void UpDownArrows::pressDown() {
    if (Operable() && eventsLive()) Down.raise(*this);
}

// Nothing to refresh: the child buttons are laid out in the widget's resizeEvent.
void UpDownArrows::refreshWidget() {}

// ---------------------------------------------------------------------------
// Canvas

class CanvasWidget : public QWidget {
public:
    explicit CanvasWidget(Canvas &c) : canvas(c) {}
    // The backdrop is drawn unscaled at the top-left first, then the Paint handlers draw over the
    // whole widget rectangle through a Graphics wrapping this painter. With no handler bound, only
    // the backdrop is drawn.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        if (!canvas.backdrop_.isNull()) p.drawImage(0, 0, canvas.backdrop_);
        if (canvas.Paint.bound()) {
            Graphics g(p, rect());
            canvas.Paint.raise(canvas, g);
        }
    }
    Canvas &canvas;
};

// The widget keeps a reference to its Canvas and, as a friend, reads backdrop_ directly at paint
// time.
Canvas::Canvas() { setWidget(new CanvasWidget(*this)); }

void Canvas::SetBackdrop(const QImage &picture) {
    // A null image removes the picture; Refresh repaints in either case.
    backdrop_ = picture;
    Refresh();
}

void Canvas::Refresh() {
    // update() schedules a repaint for the event loop and merges repeated requests; it does not
    // paint at once.
    if (widget()) widget()->update();
}

} // namespace vt

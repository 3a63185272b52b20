#include "platform/control.h"

#include "platform/controls.h"
#include "platform/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <algorithm>
#include <stdexcept>

namespace vt {

QString ToQString(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string FromQString(const QString &s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

namespace {

// Keeps focus and keys away from a control out of reach (hidden, disabled, or
// lying outside its window's content), also when focus arrives there by code.
// (Clicks cannot reach a hidden or disabled widget, nor a part outside the
// content.)
class ReachGuard : public QObject {
public:
    explicit ReachGuard(const Control &c, QObject *parent) : QObject(parent), control(c) {}

protected:
    bool eventFilter(QObject *watched, QEvent *e) override {
        switch (e->type()) {
        case QEvent::FocusIn:
            if (!control.Reachable()) {
                if (auto *w = qobject_cast<QWidget *>(watched)) w->clearFocus();
                return true;
            }
            return false;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (!control.Reachable()) {
                e->accept();
                return true;
            }
            return false;
        default: return false;
        }
    }

private:
    const Control &control;
};

} // namespace

Control::Control() = default;

Control::~Control() { delete widget_.data(); }

const PropertyClass &Control::propertyClass() const { return RectControlProperties(); }

void Control::applyRecord(const PropertyRecord &record) {
    ApplyRecord(propertyClass(), record,
                [this](const PropertyDecl &d, const PropertyValue &v) { setProperty(d, v); });
}

void Control::setPropertyByName(std::string_view name, const PropertyValue &value) {
    const PropertyDecl *d = propertyClass().find(name);
    if (!d) throw RecordError(std::string(className()) + " declares no property " + std::string(name));
    if (d->type != TypeOf(value))
        throw RecordError(std::string(className()) + "." + d->name + " is a " + TypeName(d->type));
    setProperty(*d, value);
}

void Control::setProperty(const PropertyDecl &decl, const PropertyValue &v) {
    const std::string_view n = decl.name;
    if (n == "Name")
        name_ = asString(v);
    else if (n == "Index")
        index_ = asInt(v);
    else if (n == "TabPanelIndex")
        SetTabPanelIndex(asInt(v));
    else if (n == "Left")
        SetLeft(asInt(v));
    else if (n == "Top")
        SetTop(asInt(v));
    else if (n == "Width")
        SetWidth(asInt(v));
    else if (n == "Height")
        SetHeight(asInt(v));
    else if (n == "LockLeft")
        lockLeft_ = asBool(v);
    else if (n == "LockTop")
        lockTop_ = asBool(v);
    else if (n == "LockRight")
        lockRight_ = asBool(v);
    else if (n == "LockBottom")
        lockBottom_ = asBool(v);
    else if (n == "Visible")
        SetVisible(asBool(v));
    else if (n == "Enabled")
        SetEnabled(asBool(v));
    else if (n == "HelpTag")
        SetHelpTag(asString(v));
    else if (n == "InitialParent")
        SetInitialParent(asString(v));
    else if (n == "TextFont")
        SetTextFont(asString(v));
    else if (n == "Bold")
        SetBold(asBool(v));
    else if (n == "Italic")
        SetItalic(asBool(v));
    else if (n == "Underline")
        SetUnderline(asBool(v));
    else if (n == "TabIndex")
        SetTabIndex(asInt(v));
    else if (n == "TabStop")
        SetTabStop(asBool(v));
    // The rest (AutoDeactivate, DataSource, DataField,
    // UseFocusRing...) only matter at design time.
}

void Control::SetInitialParent(const std::string &containerName) {
    if (containerName.empty()) {
        SetContainer(nullptr);
        return;
    }
    if (!window_) throw std::runtime_error(name_ + ": a container needs a window");
    Object *o = window_->ControlByName(containerName);
    auto *c = dynamic_cast<Control *>(o);
    if (!c || c == this) throw std::runtime_error(name_ + ": no control " + containerName + " to lie in");
    SetContainer(c);
}

void Control::SetContainer(Control *container) {
    for (Control *c = container; c; c = c->container_)
        if (c == this) throw std::runtime_error(name_ + " cannot lie in itself");
    container_ = container;
    if (container) container->holdsControls_ = true;
    if (window_)
        window_->refreshControls();
    else
        refresh();
}

void Control::SetTabPanelIndex(std::int32_t i) {
    tabPanelIndex_ = i;
    if (container_) refreshWithContents();
}

PagePanel *Control::Panel() const {
    for (const Control *c = this; c->container_; c = c->container_)
        if (auto *p = dynamic_cast<PagePanel *>(c->container_)) return p;
    return nullptr;
}

int Control::Page() const {
    // The page comes from the control that lies directly on the panel.
    for (const Control *c = this; c->container_; c = c->container_)
        if (dynamic_cast<PagePanel *>(c->container_)) return c->tabPanelIndex_ - 1;
    return -1;
}

void Control::SetLeft(int v) {
    left_ = v;
    updateGeometry();
}
void Control::SetTop(int v) {
    top_ = v;
    updateGeometry();
}
void Control::SetWidth(int v) {
    width_ = v;
    updateGeometry();
}
void Control::SetHeight(int v) {
    height_ = v;
    updateGeometry();
}

void Control::SetRect(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    updateGeometry();
}

void Control::followResize(int dW, int dH) {
    if (lockLeft_ && lockRight_)
        width_ += dW;
    else if (lockRight_)
        left_ += dW;
    if (lockTop_ && lockBottom_)
        height_ += dH;
    else if (lockBottom_)
        top_ += dH;
    updateGeometry();
}

void Control::refreshWithContents() {
    // Only a container's change reaches other controls.
    if (window_ && holdsControls_)
        window_->refreshControls();
    else
        refresh();
}

void Control::SetVisible(bool v) {
    visible_ = v;
    refreshWithContents();
}

void Control::SetEnabled(bool v) {
    enabled_ = v;
    refreshWithContents();
}

bool Control::InView() const {
    const Control *c = this;
    if (!c->visible_) return false;
    while (c->container_) {
        const Control *holder = c->container_;
        if (auto *p = dynamic_cast<const PagePanel *>(holder))
            if (p->Value() != c->tabPanelIndex_ - 1) return false;
        if (!holder->visible_) return false;
        c = holder;
    }
    return true;
}

bool Control::Operable() const {
    for (const Control *c = this; c; c = c->container_)
        if (!c->enabled_) return false;
    return true;
}

bool Control::shownOnWindow() const {
    // A control parked wholly outside the content is not drawn at all, so
    // no edge of it can show along the window's border.
    if (!InView()) return false;
    const int w = window_->Width(), h = window_->Height();
    return left_ < w && top_ < h && left_ + width_ > 0 && top_ + height_ > 0;
}

bool Control::Reachable() const {
    return InView() && Operable() && (!window_ || window_->insideContent(*this));
}

void Control::SetTabStop(bool v) {
    tabStop_ = v;
    updateReach();
}

void Control::updateReach() {
    if (!widget_) return;
    if (!Reachable()) {
        // Neither Tab nor a click gives it focus, so Space and Return never
        // reach it; a control that loses its reach gives its focus up.
        widget_->setFocusPolicy(Qt::NoFocus);
        if (widget_->hasFocus() || widget_->isAncestorOf(QApplication::focusWidget())) widget_->clearFocus();
        return;
    }
    Qt::FocusPolicy p = naturalFocus_;
    if (!tabStop_) p = static_cast<Qt::FocusPolicy>(p & ~Qt::TabFocus);
    widget_->setFocusPolicy(p);
}

void Control::SetHelpTag(const std::string &text) {
    helpTag_ = text;
    // Shown as plain text: escaped inside an explicit rich-text wrapper, so
    // that neither markup nor the escapes themselves show up.
    // Lines end with CR (the records' line end), LF or CR LF alike.
    if (!widget_) return;
    if (text.empty()) {
        widget_->setToolTip(QString());
        return;
    }
    QString escaped = ToQString(text).toHtmlEscaped();
    escaped.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    widget_->setToolTip(QStringLiteral("<qt>") + escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
                        QStringLiteral("</qt>"));
}

void Control::SetTextSize(double px) {
    textSize_ = px;
    applyFont();
}
void Control::SetTextFont(const std::string &family) {
    textFont_ = family;
    applyFont();
}
void Control::SetBold(bool v) {
    bold_ = v;
    applyFont();
}
void Control::SetItalic(bool v) {
    italic_ = v;
    applyFont();
}
void Control::SetUnderline(bool v) {
    underline_ = v;
    applyFont();
}

namespace {

// The width a caption has inside a control of that size, as the style lays
// the control out.
int captionRoom(QWidget *w, int width, int height) {
    const QRect rect(0, 0, width, height);
    auto *b = qobject_cast<QAbstractButton *>(w);
    if (!b) return width;
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.rect = rect;
    opt.text = b->text();
    const bool push = qobject_cast<QPushButton *>(w) != nullptr;
    const QStyle::SubElement e = push                           ? QStyle::SE_PushButtonContents
                                 : qobject_cast<QCheckBox *>(w) ? QStyle::SE_CheckBoxContents
                                                                : QStyle::SE_RadioButtonContents;
    QRect r = b->style()->subElementRect(e, &opt, b);
    if (push) // the bevel keeps a margin of its own
        r.adjust(2, 0, -2, 0);
    return r.width();
}

} // namespace

void Control::applyFont() {
    if (!widget_) return;
    QFont f = widget_->font();
    // The design fonts of the original platform are not here; the standard
    // family (with its CJK fallback) stands in for all of them.
    int px = textSize_ > 0 ? static_cast<int>(textSize_ + 0.5) : StandardTextPixels();
    f.setPixelSize(px);
    f.setBold(bold_);
    f.setItalic(italic_);
    f.setUnderline(underline_);
    const QString caption = captionToFit();
    if (!caption.isEmpty() && width_ > 0) {
        const int room = captionRoom(widget_, width_, height_);
        while (px > kSmallestCaptionPixels && QFontMetrics(f).horizontalAdvance(caption) > room)
            f.setPixelSize(--px);
    }
    if (!(f == widget_->font())) widget_->setFont(f);
}

void Control::setWidget(QWidget *w) {
    delete widget_.data();
    widget_ = w;
    if (w) {
        naturalFocus_ = w->focusPolicy();
        w->installEventFilter(new ReachGuard(*this, w));
    }
    if (w && window_ && window_->content()) w->setParent(window_->content());
    applyFont();
    refresh();
}

bool Control::eventsLive() const { return !window_ || window_->membersComplete(); }

void Control::updateGeometry() {
    if (!widget_) return;
    const QSize before = widget_->size();
    widget_->setGeometry(left_, top_, std::max(0, width_), std::max(0, height_));
    if (widget_->size() != before && !captionToFit().isEmpty()) applyFont();
    if (window_) widget_->setVisible(shownOnWindow());
    updateReach();
}

void Control::refresh() {
    if (!widget_) return;
    updateGeometry();
    widget_->setEnabled(Operable());
    if (window_) {
        widget_->setVisible(shownOnWindow());
    } else if (widget_->parentWidget()) {
        widget_->setVisible(InView());
    } else if (!InView()) {
        widget_->hide();
    } else if (widget_->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        // A control on no window shows only once its owner has shown it.
        widget_->show();
    }
    updateReach();
    refreshWidget();
}

} // namespace vt

#include "platform/window.h"

#include "platform/controls.h"
#include "platform/menu.h"
#include "platform/thread.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFont>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <dlfcn.h>
#include <map>

namespace vt {

namespace {

std::string folded(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool g_contextualClick = false;

std::map<std::type_index, std::unique_ptr<Window>> &implicitWindows() {
    static std::map<std::type_index, std::unique_ptr<Window>> windows;
    return windows;
}

// Closed implicit windows that a new one has replaced; freed once control has
// surely left them (next event-loop turn, or at the end).
std::vector<std::unique_ptr<Window>> &closedWindows() {
    static std::vector<std::unique_ptr<Window>> windows;
    return windows;
}

void freeClosedWindows() { closedWindows().clear(); }

} // namespace

bool IsContextualClick() { return g_contextualClick; }

// ---------------------------------------------------------------------------
// The Qt side of a window: an optional menu bar on top, the content area
// below it. Controls are children of the content area, placed by hand.

class ContentWidget : public QWidget {
public:
    explicit ContentWidget(Window &w, QWidget *parent) : QWidget(parent), win(w) { setAcceptDrops(false); }

protected:
    void resizeEvent(QResizeEvent *e) override {
        QWidget::resizeEvent(e);
        win.contentResized(width(), height());
    }
    void mousePressEvent(QMouseEvent *e) override {
        const bool contextual = e->button() == Qt::RightButton;
        if (!win.handleMouseDown(static_cast<int>(e->position().x()), static_cast<int>(e->position().y()),
                                 contextual))
            QWidget::mousePressEvent(e);
    }
    void contextMenuEvent(QContextMenuEvent *e) override { e->accept(); }
    void dragEnterEvent(QDragEnterEvent *e) override {
        if (DropAcceptable(*e->mimeData(), win.acceptedFileTypes())) e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent *e) override {
        if (DropAcceptable(*e->mimeData(), win.acceptedFileTypes())) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent *e) override {
        if (!DropAcceptable(*e->mimeData(), win.acceptedFileTypes())) return;
        e->acceptProposedAction();
        win.handleDrop(*e->mimeData(), static_cast<int>(e->dropAction()));
    }

private:
    Window &win;
};

class WindowFrame : public QWidget {
public:
    explicit WindowFrame(Window &w) : win(w) {
        content = new ContentWidget(w, this);
        content->setAutoFillBackground(true);
    }

    void setBar(QMenuBar *b) {
        delete bar.data();
        bar = b;
        layoutParts();
    }
    int barHeight() const { return bar ? bar->sizeHint().height() : 0; }
    void layoutParts() {
        const int bh = barHeight();
        if (bar) bar->setGeometry(0, 0, width(), bh);
        content->setGeometry(0, bh, width(), std::max(0, height() - bh));
    }

    QPointer<QMenuBar> bar;
    ContentWidget *content;

protected:
    void resizeEvent(QResizeEvent *) override { layoutParts(); }
    void closeEvent(QCloseEvent *e) override {
        e->accept();
        win.handleClose();
    }
    void keyPressEvent(QKeyEvent *e) override {
        if (e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
            QWidget::keyPressEvent(e);
            return;
        }
        if (e->key() == Qt::Key_Escape && win.pressEscape()) return;
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && win.pressReturn()) return;
        QWidget::keyPressEvent(e);
    }

private:
    Window &win;
};

// ---------------------------------------------------------------------------

namespace {

// A window the display server destroyed (another client's XDestroyWindow,
// as `xdotool windowclose` does: not asked to close) is closed as the user
// closes it, so that the program ends as on a quit, or goes on with its
// other windows: never on without the window the next start would show.
class DisplayWatch final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
        if (type != "xcb_generic_event_t") return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
        const xcb_window_t gone = reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *frame = dynamic_cast<WindowFrame *>(top);
            if (!frame || frame->internalWinId() != gone) continue;
            // After this event, not inside the display's own handling.
            QTimer::singleShot(0, frame, [frame] { frame->close(); });
        }
        return false;
    }
};

void WatchTheDisplay() {
    // One filter for the process; it takes itself off the application when
    // it goes, at exit.
    static DisplayWatch watch;
    static bool installed = false;
    if (installed || !qApp) return;
    installed = true;
    qApp->installNativeEventFilter(&watch);
}

} // namespace

void Window::LetGoOfDisplay() {
    for (QWidget *top : QApplication::topLevelWidgets()) top->hide();
    // What Qt queued for the display is sent now: the process may not end
    // for a while (a call given up on a disk that never answers), and a
    // window left on the screen would seem frozen.
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    static void *const library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_NOLOAD);
    using Flush = int (*)(xcb_connection_t *);
    static const auto flush = library ? reinterpret_cast<Flush>(::dlsym(library, "xcb_flush")) : nullptr;
    if (flush) flush(x11->connection());
}

Window::Window() {
    WatchTheDisplay();
    frame_ = new WindowFrame(*this);
    frame_->setAttribute(Qt::WA_DeleteOnClose, false);
    SetWidth(300);
    SetHeight(300);
}

Window::~Window() {
    KillWorkers();
    // Members first: their widgets live in the frame.
    controls_.clear();
    order_.clear();
    byFoldedName_.clear();
    byName_.clear();
    delete frame_.data();
}

void Window::KillWorkers() {
    for (Object *member : order_)
        if (auto *worker = dynamic_cast<Thread *>(member)) worker->Kill();
}

QWidget *Window::frame() const { return frame_; }
QWidget *Window::content() const { return frame_ ? frame_->content : nullptr; }

Window *Window::findImplicit(std::type_index t) {
    auto &m = implicitWindows();
    auto it = m.find(t);
    if (it == m.end() || it->second->closed_) return nullptr;
    return it->second.get();
}

void Window::storeImplicit(std::type_index t, std::unique_ptr<Window> w) {
    static bool cleanupRegistered = false;
    if (!cleanupRegistered) {
        // Windows must go while the application object still exists.
        qAddPostRoutine(&Window::DestroyImplicitWindows);
        cleanupRegistered = true;
    }
    auto &m = implicitWindows();
    auto it = m.find(t);
    if (it != m.end()) {
        // A closed window of the class: let it go once control has left it.
        closedWindows().push_back(std::move(it->second));
        m.erase(it);
        QTimer::singleShot(0, &freeClosedWindows);
    }
    m.emplace(t, std::move(w));
}

void Window::DestroyImplicitWindows() {
    freeClosedWindows();
    implicitWindows().clear();
}

void Window::construct() {
    if (constructed_) return;
    constructed_ = true;
    constructing_ = true;
    Layout();
    CreateControls();
    membersComplete_ = true;
    constructing_ = false;
    applyTabOrder();
    for (Control *c : controls_) c->raiseOpen();
    opened_ = true;
    Event_Open();
    if (visible_) Show();
}

// --- Record ----------------------------------------------------------------

void Window::applyRecord(const PropertyRecord &record) {
    ApplyRecord(propertyClass(), record,
                [this](const PropertyDecl &d, const PropertyValue &v) { setProperty(d, v); });
}

void Window::setPropertyByName(std::string_view name, const PropertyValue &value) {
    const PropertyDecl *d = propertyClass().find(name);
    if (!d || d->type != TypeOf(value))
        throw RecordError("Window: no property " + std::string(name) + " of that type");
    setProperty(*d, value);
}

void Window::setProperty(const PropertyDecl &decl, const PropertyValue &v) {
    const std::string_view n = decl.name;
    auto i = [&] { return std::get<std::int32_t>(v); };
    auto b = [&] { return std::get<bool>(v); };
    if (n == "Width")
        SetWidth(i());
    else if (n == "Height")
        SetHeight(i());
    else if (n == "MinWidth") {
        minWidth_ = i();
        applySizeLimits();
    } else if (n == "MinHeight") {
        minHeight_ = i();
        applySizeLimits();
    } else if (n == "MaxWidth") {
        maxWidth_ = i();
        applySizeLimits();
    } else if (n == "MaxHeight") {
        maxHeight_ = i();
        applySizeLimits();
    } else if (n == "Title")
        SetTitle(std::get<std::string>(v));
    else if (n == "Visible")
        visible_ = b(); // takes effect when construction ends
    else if (n == "Frame") {
        frameKind_ = i();
        applyWindowFlags();
    } else if (n == "HasBackColor" || n == "BackColor") {
        if (n == "HasBackColor")
            hasBackColor_ = b();
        else
            backColor_ = std::get<Color>(v);
        QPalette p = frame_->content->palette();
        p.setColor(QPalette::Window, hasBackColor_ ? QColor(backColor_.r, backColor_.g, backColor_.b)
                                                   : QApplication::palette().color(QPalette::Window));
        frame_->content->setPalette(p);
    } else if (n == "Resizeable") {
        resizeable_ = b();
        applySizeLimits();
    } else if (n == "MaximizeButton") {
        maximizeButton_ = b();
        applyWindowFlags();
    } else if (n == "MinimizeButton") {
        minimizeButton_ = b();
        applyWindowFlags();
    } else if (n == "CloseButton") {
        closeButton_ = b();
        applyWindowFlags();
    }
    // Placement, Composite, FullScreen, MenuBarVisible, LiveResize and
    // MacProcId keep the platform's behaviour.
}

void Window::applyWindowFlags() {
    // Button hints count only with CustomizeWindowHint; a frame other than 0
    // is a dialog frame.
    Qt::WindowFlags f = (frameKind_ != 0 ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                        Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (closeButton_) f |= Qt::WindowCloseButtonHint;
    if (minimizeButton_) f |= Qt::WindowMinimizeButtonHint;
    if (maximizeButton_) f |= Qt::WindowMaximizeButtonHint;
    // The movable modal (1) and modal dialog (2) frames are modal from their
    // first showing: Qt takes a modality only from a hidden window.
    const Qt::WindowModality modality =
        (frameKind_ == 1 || frameKind_ == 2) ? Qt::ApplicationModal : Qt::NonModal;
    if (f == frame_->windowFlags() && modality == frame_->windowModality()) return;
    const bool shown = frame_->isVisible();
    if (shown) frame_->hide();
    frame_->setWindowFlags(f);
    frame_->setWindowModality(modality);
    if (shown) frame_->show();
}

int Window::Width() const { return contentW_; }
int Window::Height() const { return contentH_; }

void Window::SetWidth(int w) {
    frame_->resize(w, frame_->height());
    frame_->layoutParts();
    contentResized(w, contentH_);
}

void Window::SetHeight(int h) {
    frame_->resize(frame_->width(), h + frame_->barHeight());
    frame_->layoutParts();
    contentResized(contentW_, h);
}

void Window::applySizeLimits() {
    const int bh = frame_->barHeight();
    if (!resizeable_) {
        frame_->setFixedSize(contentW_, contentH_ + bh);
        return;
    }
    frame_->setMinimumSize(minWidth_, minHeight_ + bh);
    frame_->setMaximumSize(std::min(maxWidth_, QWIDGETSIZE_MAX), std::min(maxHeight_ + bh, QWIDGETSIZE_MAX));
}

void Window::SetTitle(const std::string &t) {
    title_ = t;
    frame_->setWindowTitle(ToQString(t));
}

void Window::SetVisible(bool v) {
    visible_ = v;
    if (!opened_) return;
    if (v) {
        Show();
    } else {
        frame_->hide();
        if (modalLoop_) modalLoop_->quit();
    }
}

void Window::SetMenuBar(MenuBar *bar) {
    menuBar_ = bar;
    frame_->setBar(bar ? bar->buildQtMenuBar(frame_) : nullptr);
    const int w = contentW_, h = contentH_;
    frame_->resize(w, h + frame_->barHeight());
    frame_->layoutParts();
    applySizeLimits();
}

// --- Members -----------------------------------------------------------------

void Window::addMember(const std::string &name, std::unique_ptr<Object> obj) {
    if (!obj) throw MemberError("no object to register as " + name);
    const std::string key = folded(name);
    if (byFoldedName_.count(key)) throw MemberError("a member named " + name + " exists already");
    Object *raw = obj.get();
    if (auto *c = dynamic_cast<Control *>(raw)) {
        c->window_ = this;
        c->name_ = name;
        if (QWidget *w = c->widget()) {
            // Later members lie above the earlier ones.
            w->setParent(frame_->content);
            w->raise();
        }
        controls_.push_back(c);
        c->refresh();
    }
    byName_.emplace(name, std::move(obj));
    byFoldedName_.emplace(key, raw);
    order_.push_back(raw);
}

Object *Window::ControlByName(std::string_view name) const {
    auto it = byName_.find(std::string(name));
    return it == byName_.end() ? nullptr : it->second.get();
}

void Window::refreshControls() {
    for (Control *c : controls_) c->refresh();
}

std::vector<Control *> Window::tabOrder() const {
    // A control's key: (TabIndex, creation index) of each container from the
    // outermost down to the control itself; a container sorts before its own.
    std::unordered_map<const Control *, std::size_t> created;
    for (std::size_t i = 0; i < controls_.size(); ++i) created.emplace(controls_[i], i);
    auto key = [&](const Control *c) {
        std::vector<std::pair<std::int32_t, std::size_t>> k;
        for (; c; c = c->Container()) k.emplace_back(c->TabIndex(), created.at(c));
        std::reverse(k.begin(), k.end());
        return k;
    };
    std::vector<std::pair<std::vector<std::pair<std::int32_t, std::size_t>>, Control *>> keyed;
    keyed.reserve(controls_.size());
    for (Control *c : controls_) keyed.emplace_back(key(c), c);
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Control *> out;
    out.reserve(keyed.size());
    for (auto &k : keyed) out.push_back(k.second);
    return out;
}

void Window::applyTabOrder() {
    // Qt chains only widgets that take focus: every widget takes its own
    // focus policy while the chain is made, and its reach afterwards.
    const std::vector<Control *> order = tabOrder();
    QWidget *prev = nullptr;
    for (Control *c : order) {
        QWidget *w = c->widget();
        if (!w || c->naturalFocus_ == Qt::NoFocus) continue;
        w->setFocusPolicy(c->naturalFocus_);
        if (prev) QWidget::setTabOrder(prev, w);
        prev = w;
    }
    for (Control *c : order) c->updateReach();
}

void Window::contentResized(int w, int h) {
    const int dW = w - contentW_, dH = h - contentH_;
    contentW_ = w;
    contentH_ = h;
    if (dW == 0 && dH == 0) return;
    for (Control *c : controls_) c->followResize(dW, dH);
}

bool Window::insideContent(const Control &c) const {
    return c.Left() >= 0 && c.Top() >= 0 && c.Left() + c.Width() <= contentW_ &&
           c.Top() + c.Height() <= contentH_;
}

// --- Drops -------------------------------------------------------------------

void Window::AcceptFileDrop(const std::string &fileType) {
    if (std::find(acceptedTypes_.begin(), acceptedTypes_.end(), fileType) == acceptedTypes_.end())
        acceptedTypes_.push_back(fileType);
    frame_->content->setAcceptDrops(true);
}

void Window::deliverDrop(std::vector<FolderItemPtr> items, int action) {
    DragItem d(std::move(items));
    Event_DropObject(d, action);
}

void Window::handleDrop(const QMimeData &data, int action) {
    std::vector<FolderItemPtr> items;
    for (FolderItemPtr &f : DroppedItems(data)) {
        bool ok = false;
        for (const std::string &t : acceptedTypes_) ok = ok || FileTypeMatches(t, *f);
        if (ok) items.push_back(std::move(f));
    }
    if (!items.empty()) deliverDrop(std::move(items), action);
}

// --- Showing -----------------------------------------------------------------

void Window::Show() {
    closed_ = false;
    visible_ = true;
    frame_->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) frame_->raise();
    frame_->activateWindow();
}

void Window::BringToFront() {
    if (closed_ || !frame_) return;
    frame_->setWindowState(frame_->windowState() & ~Qt::WindowMinimized);
    Show();
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != frame_) {
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) modal->raise();
        modal->activateWindow();
    }
}

void Window::ShowModal() {
    if (OnWorkerFiber()) {
        // No event loop runs on a worker's stack.
        RunOnMainStack([this] { ShowModal(); });
        return;
    }
    QPointer<WindowFrame> f = frame_;
    const Qt::WindowModality before = f->windowModality();
    if (before != Qt::ApplicationModal) {
        // Qt ignores a modality set on a window already shown.
        if (f->isVisible()) f->hide();
        f->setWindowModality(Qt::ApplicationModal);
    }
    Show();
    QEventLoop loop;
    // Closing or hiding the window ends the loop; so does its destruction.
    QObject::connect(f, &QObject::destroyed, &loop, &QEventLoop::quit);
    QEventLoop *outer = modalLoop_;
    modalLoop_ = &loop;
    if (f->isVisible()) loop.exec();
    if (f) {
        modalLoop_ = outer;
        if (before != Qt::ApplicationModal && !f->isVisible()) f->setWindowModality(before);
    }
}

void Window::Close() {
    if (closed_) return;
    frame_->close();
}

void Window::handleClose() {
    if (closed_) return;
    closed_ = true;
    Event_Close();
    frame_->hide();
    if (modalLoop_) modalLoop_->quit();
}

bool Window::handleMouseDown(int x, int y, bool contextual) {
    const bool before = g_contextualClick;
    g_contextualClick = contextual;
    const bool r = Event_MouseDown(x, y);
    g_contextualClick = before;
    return r;
}

// --- Keys --------------------------------------------------------------------

PushButton *Window::escapeButton() const {
    for (Control *c : controls_) {
        auto *b = dynamic_cast<PushButton *>(c);
        if (!b || !b->Cancel()) continue;
        if (!escapeOnly_.empty() && b->Name() != escapeOnly_) continue;
        if (b->InView() && b->Operable() && insideContent(*b)) return b;
    }
    return nullptr;
}

PushButton *Window::returnButton() const {
    for (Control *c : controls_) {
        auto *b = dynamic_cast<PushButton *>(c);
        if (b && b->Default() && b->InView() && b->Operable() && insideContent(*b)) return b;
    }
    return nullptr;
}

bool Window::pressEscape() {
    PushButton *b = escapeButton();
    if (!b) return false;
    b->Push();
    return true;
}

bool Window::pressReturn() {
    PushButton *b = returnButton();
    if (!b) return false;
    b->Push();
    return true;
}

// --- Look --------------------------------------------------------------------

namespace {
int g_standardPixels = 13;
}

int StandardTextPixels() { return g_standardPixels; }

void ApplyProgramNames(const std::string &name) {
    QCoreApplication::setApplicationName(ToQString(name));
    // Qt adds the display name to every window title that does not already
    // end with it; an empty one keeps each title exactly as its record says.
    QGuiApplication::setApplicationDisplayName(QStringLiteral(""));
}

void ApplyLook() {
    if (QStyle *s = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(s);
    QFont f = QApplication::font();
    // A condensed sans family first, so that the design's captions fit; the
    // Japanese font next for the characters the first one lacks. The fixed
    // IPA Gothic, not its proportional sister, so that full-width letters,
    // digits and the ideographic space are drawn full width.
    f.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                   QStringLiteral("IPAGothic")});
    f.setPixelSize(g_standardPixels);
    QApplication::setFont(f);
}

} // namespace vt

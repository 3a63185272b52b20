#include "platform/menu.h"

#include "platform/thread.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <map>

namespace vt {
namespace {

std::map<std::string, std::function<bool()>> &menuHandlers() {
    static std::map<std::string, std::function<bool()>> handlers;
    return handlers;
}

std::function<int(const std::vector<std::string> &)> &scriptedChoice() {
    static std::function<int(const std::vector<std::string> &)> f;
    return f;
}

// The standard editing commands, by item name, on the focused widget.
void standardEdit(const std::string &name) {
    QWidget *w = QApplication::focusWidget();
    if (!w)
        return;
    if (auto *e = qobject_cast<QLineEdit *>(w)) {
        if (name == "EditUndo") e->undo();
        else if (name == "EditCut") e->cut();
        else if (name == "EditCopy") e->copy();
        else if (name == "EditPaste") e->paste();
        else if (name == "EditClear") e->del();
        else if (name == "EditSelectAll") e->selectAll();
        return;
    }
    // Elsewhere (a list, for instance) the command reaches the widget as the
    // key it stands for, so the widget's own key handling decides.
    Qt::Key key = Qt::Key_unknown;
    if (name == "EditUndo") key = Qt::Key_Z;
    else if (name == "EditCut") key = Qt::Key_X;
    else if (name == "EditCopy") key = Qt::Key_C;
    else if (name == "EditPaste") key = Qt::Key_V;
    else if (name == "EditSelectAll") key = Qt::Key_A;
    if (key == Qt::Key_unknown)
        return;
    const QString text = QString(QChar(static_cast<char16_t>(key - Qt::Key_A + 'a')));
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier, text);
    QApplication::sendEvent(w, &release);
}

} // namespace

void MenuItem::Append(MenuItemPtr item) {
    if (!item)
        return;
    item->parent_ = this;
    children_.push_back(std::move(item));
}

MenuItem *MenuItem::Item(int i) const {
    if (i < 0 || i >= Count())
        return nullptr;
    return children_[static_cast<std::size_t>(i)].get();
}

MenuItem *MenuItem::Child(std::string_view name) const {
    for (const MenuItemPtr &c : children_)
        if (c->name_ == name)
            return c.get();
    return nullptr;
}

MenuItem *MenuItem::Find(std::string_view name) {
    if (name_ == name)
        return this;
    for (const MenuItemPtr &c : children_)
        if (MenuItem *f = c->Find(name))
            return f;
    return nullptr;
}

std::string MenuItem::QtShortcut(std::string_view shortcut) {
    std::string s(shortcut);
    for (const char *cmd : {"Cmd+", "Command+"})
        if (s.rfind(cmd, 0) == 0)
            return "Ctrl+" + s.substr(std::char_traits<char>::length(cmd));
    return s;
}

void MenuItem::defaultAction() { standardEdit(name_); }

void QuitMenuItem::defaultAction() {
    // Closing the windows first lets each raise its Close event.
    QApplication::closeAllWindows();
    QApplication::quit();
}

void BindMenuHandler(const std::string &name, std::function<bool()> handler) {
    if (handler)
        menuHandlers()[name] = std::move(handler);
    else
        menuHandlers().erase(name);
}

bool InvokeMenuItem(MenuItem &item) {
    auto it = menuHandlers().find(item.Name());
    if (it != menuHandlers().end() && it->second && it->second())
        return true;
    item.defaultAction();
    return false;
}

void FillQtMenu(QMenu &menu, MenuItem &item, const std::function<void(MenuItem &)> &chosen) {
    for (int i = 0; i < item.Count(); ++i) {
        MenuItem *child = item.Item(i);
        if (child->isSeparator()) {
            menu.addSeparator();
            continue;
        }
        if (child->Count() > 0) {
            QMenu *sub = menu.addMenu(ToQString(child->Text()));
            FillQtMenu(*sub, *child, chosen);
            continue;
        }
        QAction *a = menu.addAction(ToQString(child->Text()));
        a->setEnabled(child->Enabled());
        const std::string sc = MenuItem::QtShortcut(child->KeyboardShortcut());
        if (!sc.empty())
            a->setShortcut(QKeySequence(QString::fromStdString(sc)));
        QObject::connect(a, &QAction::triggered, a, [child, chosen] {
            if (chosen)
                chosen(*child);
            else
                InvokeMenuItem(*child);
        });
    }
}

QMenuBar *MenuBar::buildQtMenuBar(QWidget *parent) {
    auto *bar = new QMenuBar(parent);
    bar->setNativeMenuBar(false);
    for (int i = 0; i < Count(); ++i) {
        MenuItem *m = Item(i);
        QMenu *menu = bar->addMenu(ToQString(m->Text()));
        FillQtMenu(*menu, *m);
    }
    return bar;
}

// ---------------------------------------------------------------------------
// ContextualMenu

void ContextualMenu::setScriptedChoice(std::function<int(const std::vector<std::string> &)> f) {
    scriptedChoice() = std::move(f);
}

void ContextualMenu::Open() {
    if (OnWorkerFiber()) {
        // The menu runs its own event loop: never on a worker's stack.
        RunOnMainStack([this] { Open(); });
        return;
    }
    if (scriptedChoice()) {
        const int row = scriptedChoice()(rows_);
        if (row >= 0)
            choose(row);
        return;
    }
    QMenu menu;
    for (int i = 0; i < ListCount(); ++i) {
        if (rows_[static_cast<std::size_t>(i)] == "-") {
            menu.addSeparator();
            continue;
        }
        QAction *a = menu.addAction(ToQString(rows_[static_cast<std::size_t>(i)]));
        a->setData(i);
    }
    if (QAction *a = menu.exec(QCursor::pos()))
        choose(a->data().toInt());
}

void ContextualMenu::choose(int row) {
    if (row < 0 || row >= ListCount() || !eventsLive())
        return;
    const std::string text = rows_[static_cast<std::size_t>(row)];
    Action.raise(*this, text);
}

void ContextualMenu::setProperty(const PropertyDecl &decl, const PropertyValue &value) {
    if (std::string_view(decl.name) == "UseMacCMM")
        useMacCMM_ = asBool(value);
    else
        Control::setProperty(decl, value);
}

} // namespace vt

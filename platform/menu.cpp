/*
 * Builds Qt menus and menu bars from MenuItem trees and sends a chosen item to a handler bound to
 * its name, falling back to the item's own default action. A plain item's default runs the
 * standard editing command its name names on the focused widget, and the quit item closes every
 * window and then quits. ContextualMenu shows its rows as a popup at the cursor, where a row of
 * "-" is a separator, or asks a scripted chooser instead. It then raises Action with the chosen
 * row's text. The handler map and the scripted chooser are static and shared by every menu.
 */
#include "platform/menu.h"

#include "platform/listbox.h"
#include "platform/scope.h"
#include "platform/thread.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

#include <map>

namespace vt {
namespace {

// One handler per item name; binding a name again replaces its handler.
std::map<std::string, std::function<bool()>> &menuHandlers() {
    static std::map<std::string, std::function<bool()>> handlers;
    return handlers;
}

// When set, ContextualMenu::Open calls this instead of showing a menu: it gets the rows and
// returns the chosen index, negative for none.
std::function<int(const std::vector<std::string> &)> &scriptedChoice() {
    static std::function<int(const std::vector<std::string> &)> f;
    return f;
}

// The standard editing commands, by item name, on the focused widget: a text
// field does the command itself, a list keeps its own Select All (Ctrl+A),
// and anything else has no such act, so the command does nothing. The
// command is never turned back into a key event: the Edit menu's shortcut
// would take that key again and call this without end.
void standardEdit(const std::string &name) {
    // Re-entry returns at once; the OnScopeExit below clears the flag on every return path, the
    // early ones included.
    static bool running = false;
    if (running) return;
    QWidget *w = QApplication::focusWidget();
    if (!w) return;
    running = true;
    const auto done = OnScopeExit([] { running = false; });
    if (auto *e = qobject_cast<QLineEdit *>(w)) {
        // Copy and Select All also work on read-only fields, but the commands that change text run
        // only on an editable, enabled field; an unknown name does nothing.
        const bool editable = !e->isReadOnly() && e->isEnabled();
        if (name == "EditCopy")
            e->copy();
        else if (name == "EditSelectAll")
            e->selectAll();
        else if (!editable)
            return;
        else if (name == "EditUndo")
            e->undo();
        else if (name == "EditCut")
            e->cut();
        else if (name == "EditPaste")
            e->paste();
        else if (name == "EditClear")
            e->del();
        return;
    }
    // On any widget other than a text field, only Select All has an effect, through ListSelectAll.
    if (name == "EditSelectAll") ListSelectAll(w);
}
} // namespace

void MenuItem::Append(MenuItemPtr item) {
    if (!item) return;
    item->parent_ = this;
    children_.push_back(std::move(item));
}

MenuItem *MenuItem::Item(int i) const {
    if (i < 0 || i >= Count()) return nullptr;
    return children_[static_cast<std::size_t>(i)].get();
}

MenuItem *MenuItem::Child(std::string_view name) const {
    for (const MenuItemPtr &c : children_)
        if (c->name_ == name) return c.get();
    return nullptr;
}

MenuItem *MenuItem::Find(std::string_view name) {
    if (name_ == name) return this;
    for (const MenuItemPtr &c : children_)
        if (MenuItem *f = c->Find(name)) return f;
    return nullptr;
}

// Only a leading "Cmd+" or "Command+" is rewritten: "Cmd+Shift+S" becomes "Ctrl+Shift+S", but
// "Shift+Cmd+S" is returned unchanged.
std::string MenuItem::QtShortcut(std::string_view shortcut) {
    std::string s(shortcut);
    for (const char *cmd : {"Cmd+", "Command+"})
        if (s.rfind(cmd, 0) == 0) return "Ctrl+" + s.substr(std::char_traits<char>::length(cmd));
    return s;
}

void MenuItem::defaultAction() { standardEdit(name_); }

void QuitMenuItem::defaultAction() {
    // Closing the windows first lets each raise its Close event.
    QApplication::closeAllWindows();
    QApplication::quit();
}

void BindMenuHandler(const std::string &name, std::function<bool()> handler) {
    // An empty handler removes the name's binding instead of storing it.
    if (handler)
        menuHandlers()[name] = std::move(handler);
    else
        menuHandlers().erase(name);
}

// Returns true only when a bound handler returns true; if it returns false, the default action
// still runs and the result is false.
bool InvokeMenuItem(MenuItem &item) {
    auto it = menuHandlers().find(item.Name());
    if (it != menuHandlers().end() && it->second && it->second()) return true;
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
        // An item with children becomes a submenu, so its own enabled state and shortcut are not
        // applied.
        if (child->Count() > 0) {
            QMenu *sub = menu.addMenu(ToQString(child->Text()));
            FillQtMenu(*sub, *child, chosen);
            continue;
        }
        QAction *a = menu.addAction(ToQString(child->Text()));
        a->setEnabled(child->Enabled());
        const std::string sc = MenuItem::QtShortcut(child->KeyboardShortcut());
        if (!sc.empty()) a->setShortcut(QKeySequence(QString::fromStdString(sc)));
        // The raw child pointer is captured, so the item must live as long as the action; the
        // action as context ends the connection with it.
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
    // Keeps the bar inside the window instead of the platform's native menu bar.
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
        // A negative answer from the scripted chooser picks nothing.
        if (row >= 0) choose(row);
        return;
    }
    QMenu menu;
    for (int i = 0; i < ListCount(); ++i) {
        if (rows_[static_cast<std::size_t>(i)] == "-") {
            menu.addSeparator();
            continue;
        }
        QAction *a = menu.addAction(ToQString(rows_[static_cast<std::size_t>(i)]));
        // The stored index counts separator rows too, so it matches the position in rows_.
        a->setData(i);
    }
    // exec runs its own event loop until the menu closes and returns null when it is dismissed.
    if (QAction *a = menu.exec(QCursor::pos())) choose(a->data().toInt());
}

void ContextualMenu::choose(int row) {
    // A row out of range, or a choice made while events are not live, is dropped.
    if (row < 0 || row >= ListCount() || !eventsLive()) return;
    // The text is a copy, so it stays valid even if the rows change while Action runs.
    const std::string text = rows_[static_cast<std::size_t>(row)];
    Action.raise(*this, text);
}

void ContextualMenu::setProperty(const PropertyDecl &decl, const PropertyValue &value) {
    // Only UseMacCMM is kept here; every other property goes to Control.
    if (std::string_view(decl.name) == "UseMacCMM")
        useMacCMM_ = asBool(value);
    else
        Control::setProperty(decl, value);
}

} // namespace vt

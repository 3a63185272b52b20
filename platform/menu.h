#pragma once
// Menus: the menu bar, its menus and items, and contextual menus.
//
// A MenuItem is a node: a menu bar's children are its menus, a menu's
// children its items. "-" as Text makes a separator; "&" marks the mnemonic;
// a KeyboardShortcut "Cmd+Q" becomes Ctrl+Q.
//
// Commands are bound by item name to handlers of the application
// (BindMenuHandler); a handler returns True when it has handled the command.
// An unhandled command gets the standard behaviour of its item: a
// QuitMenuItem quits; the standard editing items (by name: EditUndo, EditCut,
// EditCopy, EditPaste, EditClear, EditSelectAll) act on the focused widget.
#include "platform/control.h"
#include "platform/records.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QMenu;
class QMenuBar;
class QWidget;
class QAction;

namespace vt {

class MenuItem;
using MenuItemPtr = std::shared_ptr<MenuItem>;

class MenuItem : public Object {
public:
    MenuItem() = default;
    explicit MenuItem(std::string text) : text_(std::move(text)) {}
    ~MenuItem() override = default;

    const char *className() const override { return "MenuItem"; }
    bool isA(const std::string &cls) const override { return cls == "MenuItem"; }

    const std::string &Name() const { return name_; }
    void SetName(std::string v) { name_ = std::move(v); }
    const std::string &Text() const { return text_; }
    void SetText(std::string v) { text_ = std::move(v); }
    const std::string &KeyboardShortcut() const { return shortcut_; }
    void SetKeyboardShortcut(std::string v) { shortcut_ = std::move(v); }
    bool AutoEnable() const { return autoEnable_; }
    void SetAutoEnable(bool v) { autoEnable_ = v; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v) { enabled_ = v; }
    // Free value a contextual menu's builder may attach to an item.
    const std::string &Tag() const { return tag_; }
    void SetTag(std::string v) { tag_ = std::move(v); }

    bool isSeparator() const { return text_ == "-"; }

    // Children.
    void Append(MenuItemPtr item);
    int Count() const { return static_cast<int>(children_.size()); }
    MenuItem *Item(int i) const;
    // The direct child whose Name is `name` (exact), or nullptr.
    MenuItem *Child(std::string_view name) const;
    // The item of that name here or anywhere below, or nullptr.
    MenuItem *Find(std::string_view name);
    void RemoveAll() { children_.clear(); }
    MenuItem *parent() const { return parent_; }

    // Qt edge: the item's text with "&" kept as Qt's mnemonic marker, and the
    // shortcut with Cmd turned into Ctrl ("" for none).
    static std::string QtShortcut(std::string_view shortcut);

    // The item's own action when no handler took the command. The default
    // runs the standard editing command for its name, if it has one.
    virtual void defaultAction();

private:
    std::string name_, text_, shortcut_, tag_;
    bool autoEnable_ = false;
    bool enabled_ = true;
    MenuItem *parent_ = nullptr;
    std::vector<MenuItemPtr> children_;
};

// The item whose own action quits the application.
class QuitMenuItem : public MenuItem {
public:
    const char *className() const override { return "QuitMenuItem"; }
    bool isA(const std::string &cls) const override { return cls == "QuitMenuItem" || MenuItem::isA(cls); }
    void defaultAction() override;
};

// The application's About item.
class AppleMenuItem : public MenuItem {
public:
    const char *className() const override { return "AppleMenuItem"; }
    bool isA(const std::string &cls) const override { return cls == "AppleMenuItem" || MenuItem::isA(cls); }
};

// A menu bar: its children are the menus. One bar may be shown by the
// application and by any number of windows; each window gets its own Qt bar
// built from the same items.
class MenuBar : public MenuItem {
public:
    const char *className() const override { return "MenuBar"; }
    bool isA(const std::string &cls) const override { return cls == "MenuBar" || MenuItem::isA(cls); }

    // Builds a Qt menu bar for a window (owned by `parent`).
    QMenuBar *buildQtMenuBar(QWidget *parent);
};

// Binds the application's handler of the command of the item named `name`
// (replacing an earlier one); an empty function unbinds it.
void BindMenuHandler(const std::string &name, std::function<bool()> handler);

// Runs the command of `item`: its bound handler first; when there is none or
// it returns False, the item's own action. Returns True when a handler
// handled it.
bool InvokeMenuItem(MenuItem &item);

// Fills a Qt menu with the children of `item`; choosing an entry calls
// `chosen` with the item (InvokeMenuItem when `chosen` is empty).
void FillQtMenu(QMenu &menu, MenuItem &item, const std::function<void(MenuItem &)> &chosen = {});

// A contextual menu member: rows of text; Open() pops it up at the mouse and
// raises Action with the chosen row's text.
class ContextualMenu : public Control {
public:
    const PropertyClass &propertyClass() const override { return ContextualMenuProperties(); }

    void DeleteAllRows() { rows_.clear(); }
    void AddRow(std::string text) { rows_.push_back(std::move(text)); }
    int ListCount() const { return static_cast<int>(rows_.size()); }
    const std::string &List(int i) const { return rows_.at(static_cast<std::size_t>(i)); }
    bool UseMacCMM() const { return useMacCMM_; }

    // Pops the menu up at the mouse; returns when it is closed.
    void Open();
    // Raises Action as a choice of the row would.
    void choose(int row);

    EventSlot<void(ContextualMenu &, const std::string &)> Action;

    // Test seam: while set, Open() pops nothing up but asks `f` which row the
    // user chooses (-1: the menu is dismissed).
    static void setScriptedChoice(std::function<int(const std::vector<std::string> &)> f);

protected:
    void setProperty(const PropertyDecl &decl, const PropertyValue &value) override;

private:
    std::vector<std::string> rows_;
    bool useMacCMM_ = false;
};

} // namespace vt

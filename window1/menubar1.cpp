#include "window1/menubar1.h"

#include <memory>
#include <stdexcept>

namespace vt {

namespace {

// One item as every builder makes it: Name, AutoEnable, Text, then the
// shortcut ("" for none; nullptr leaves it unset, as for separators).
template <class T = MenuItem>
std::shared_ptr<T> makeItem(const char *name, const char *text, const char *shortcut) {
    auto item = std::make_shared<T>();
    item->SetName(name);
    item->SetAutoEnable(true);
    item->SetText(text);
    if (shortcut) item->SetKeyboardShortcut(shortcut);
    return item;
}

// Appends an item to the menu of that name, looked up afresh in the bar.
void appendTo(MenuBar &bar, const char *menuName, MenuItemPtr item) {
    MenuItem *menu = bar.Child(menuName);
    if (!menu) throw std::runtime_error(std::string("menu bar has no menu named ") + menuName);
    menu->Append(std::move(item));
}

} // namespace

MenuBar1::MenuBar1() {
    Untitled0();
    Untitled1();
    Untitled2();
}

void MenuBar1::Untitled0() {
    Append(makeItem("FileMenu", "&File", ""));
    appendTo(*this, "FileMenu", makeItem<QuitMenuItem>("FileQuit", "Quit", "Cmd+Q"));
}

void MenuBar1::Untitled1() {
    Append(makeItem("EditMenu", "&Edit", ""));
    appendTo(*this, "EditMenu", makeItem("EditUndo", "&Undo", "Cmd+Z"));
    appendTo(*this, "EditMenu", makeItem("UntitledMenu1", "-", nullptr));
    appendTo(*this, "EditMenu", makeItem("EditCut", "Cu&t", "Cmd+X"));
    appendTo(*this, "EditMenu", makeItem("EditCopy", "&Copy", "Cmd+C"));
    appendTo(*this, "EditMenu", makeItem("EditPaste", "&Paste", "Cmd+V"));
    appendTo(*this, "EditMenu", makeItem("EditClear", "&Delete", ""));
    appendTo(*this, "EditMenu", makeItem("UntitledMenu0", "-", nullptr));
    appendTo(*this, "EditMenu", makeItem("EditSelectAll", "Select &All", "Cmd+A"));
}

void MenuBar1::Untitled2() {
    Append(makeItem("HelpMenu", "Help", ""));
    appendTo(*this, "HelpMenu", makeItem("ExtraVandryToolsSite", "Vandry Tools Web Site", ""));
    appendTo(*this, "HelpMenu", makeItem<AppleMenuItem>("ExtraAboutVandryTools", "About Vandry Tools", ""));
}

MenuBar1 &TheMenuBar1() {
    static MenuBar1 instance;
    return instance;
}

} // namespace vt

#pragma once
// The program's menu bar: File, Edit and Help, built once and shared by the
// application and the main window.
//
//   File  Quit (Ctrl+Q)
//   Edit  Undo, -, Cut, Copy, Paste, Delete, -, Select All
//   Help  Vandry Tools Web Site, About Vandry Tools
//
// Only the two Help commands are the program's own; the application binds
// them by item name ("ExtraVandryToolsSite", "ExtraAboutVandryTools"). Quit
// and the editing commands keep the platform's standard behaviour.
#include "platform/menu.h"

#include <string>

namespace vt {

class MenuBar1 : public MenuBar {
public:
    // Builds the three menus: Untitled0, Untitled1, Untitled2.
    MenuBar1();

    const char *className() const override { return "MenuBar1"; }
    bool isA(const std::string &cls) const override { return cls == "MenuBar1" || MenuBar::isA(cls); }

    void Untitled0(); // File
    void Untitled1(); // Edit
    void Untitled2(); // Help
};

// The shared menu bar, built on the first call.
MenuBar1 &TheMenuBar1();

} // namespace vt

#pragma once
// The message box as window-free code asks for it. A subsystem (the filter's
// patterns, the join worker) shows a message through ShowNotice; the widget
// layer routes it to its message box (platform/dialogs.h: MsgBox, shown from
// the main stack, through the dialog service in use), so the subsystem needs
// no widget header. With no route installed the text goes to the standard
// error stream.
#include <string>

namespace vt {

using NoticeRoute = void (*)(const std::string &text);

// Shows `text` the way the installed route shows it.
void ShowNotice(const std::string &text);
// Installs the route; nullptr restores the standard error stream.
void SetNoticeRoute(NoticeRoute route);

} // namespace vt

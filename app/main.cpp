// Vandry Tools: start-up.
#include "platform/heap.h"
#include "platform/opendoc.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "shell/app.h"
#include "shell/opendoc_bus.h"
#include "window1/window1.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// How long the start waits for the session bus at most.
constexpr int kSessionWaitMs = 3000;

// VANDRY_TOOLS_TEST_TRACE=1 (tests of the whole program only): one line on
// standard output when the main window is shown, for each request listed
// and for each time the window is raised.
void traceLine(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    vt::TuneHeap();
    QApplication qapp(argc, argv);
    vt::ApplyProgramNames("vandry-tools");

    // The items the program was asked to open (the desktop file's %F), as
    // the system gave them: raw bytes, Qt's own options already taken out.
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) paths.emplace_back(argv[i]);
    const std::string cwd = vt::CurrentDirectory();

    // One window per desktop session: a program of this user that already
    // runs lists the items and comes to the front, and this one ends.
    vt::OpenDocumentService service;
    const vt::SessionResult joined = vt::JoinSession(paths, cwd, service, kSessionWaitMs);
    if (joined.start == vt::SessionStart::Handed) {
        for (const std::string &p : joined.refused) vt::ReportUnopened(p);
        return 0;
    }

    vt::ApplyLook();
    vt::App::_Startup();
    const bool trace = qEnvironmentVariableIsSet("VANDRY_TOOLS_TEST_TRACE");
    if (trace) {
        vt::TheApp()->SetTrace(traceLine);
        if (vt::Window1 *w = vt::Window::ImplicitIfOpen<vt::Window1>(); w && w->isOpen() && w->Visible())
            traceLine("window");
    }
    // Looked for off the window's thread: a path on a disk that does not
    // answer never keeps the window from showing.
    vt::TheApp()->StartWithDocuments(std::move(paths), cwd);

    const int rc = QApplication::exec();
    vt::LeaveSession();
    vt::App::_Exit();
    if (vt::SessionJoinPending() || vt::GivenUpOffThreadCalls() > 0) {
        // A bus that never answered still holds a helper thread inside the
        // bus library, or a disk that does not answer one of the off-thread
        // helpers whose call a job gave up: end without running the clean-up
        // they may still use, and without waiting for them.
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return rc;
}

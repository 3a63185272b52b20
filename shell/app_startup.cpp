// The parts of the application object that reach the main window.
#include "shell/app.h"

#include "platform/dialogs.h"
#include "platform/labels.h"
#include "platform/localized.h"
#include "platform/opendoc.h"
#include "window1/window1.h"

#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

namespace vt {

// The row is listed as MP_Check makes it, by a job that looks at the item off
// the main thread and then gives the rows the action's preview.
void App::Event_OpenDocument(const FolderItemPtr &item) {
    Window1 &w = TheWindow1();
    w.listOpenedItem(item, [this] {
        Window1 *win = Window::ImplicitIfOpen<Window1>();
        if (!trace_ || !win) return;
        Listbox &master = *win->ListBox2();
        trace_("row " + master.Cell(master.LastIndex(), 3));
    });
}

OpenDocumentQueue &App::openQueue() {
    if (!openQueue_)
        openQueue_ = std::make_unique<OpenDocumentQueue>(
            [] {
                Window1 *w = Window::ImplicitIfOpen<Window1>();
                // Held while a job runs, a confirmation is open or the work
                // it confirmed goes on: a run acts on the rows confirmed.
                return w && w->busy();
            },
            [this](const FolderItemPtr &item) {
                // Once the main window is closed the program is ending.
                if (!Window::ImplicitIfOpen<Window1>()) return;
                Event_OpenDocument(item);
            },
            [] {
                // One job lists the items just handed over, in order, and
                // gives their rows the chosen action's preview.
                if (Window1 *w = Window::ImplicitIfOpen<Window1>()) w->listOpenedItems();
            });
    return *openQueue_;
}

std::vector<std::string> App::OpenDocuments(const std::vector<std::string> &paths, const std::string &cwd,
                                            PathGiver giver) {
    return QueueDocuments(FindDocuments(paths, cwd, giver));
}

App::FoundDocuments App::FindDocuments(const std::vector<std::string> &paths, const std::string &cwd,
                                       PathGiver giver) {
    FoundDocuments found;
    for (const std::string &p : paths) {
        if (FolderItemPtr item = OpenDocumentItem(p, cwd, giver))
            found.items.push_back(std::move(item));
        else
            found.refused.push_back(p);
    }
    return found;
}

std::vector<std::string> App::QueueDocuments(FoundDocuments found) {
    for (FolderItemPtr &item : found.items) openQueue().request(std::move(item));
    for (const std::string &p : found.refused) ReportUnopened(p);
    return std::move(found.refused);
}

void App::LookForDocuments(std::vector<std::string> paths, std::string cwd, PathGiver giver,
                           DocumentLooks::Found found, DocumentLooks::Settled settled) {
    if (!looks_) looks_ = std::make_unique<DocumentLooks>();
    looks_->Look(std::move(paths), std::move(cwd), giver, std::move(found), std::move(settled));
}

void App::StartWithDocuments(std::vector<std::string> paths, std::string cwd) {
    if (paths.empty()) return;
    using Fate = DocumentLooks::Fate;
    LookForDocuments(
        std::move(paths), std::move(cwd), PathGiver::ThisProcess,
        [](const FolderItemPtr &item) {
            if (App *app = TheApp()) app->openQueue().request(item);
        },
        [](const DocumentLooks::Outcome &outcome) {
            for (const std::string &p : outcome.Paths(Fate::NoItem)) ReportUnopened(p);
            std::vector<std::string> unanswered = outcome.Paths(Fate::Silent);
            for (const std::string &p : outcome.Paths(Fate::Looking)) unanswered.push_back(p);
            if (unanswered.empty()) return;
            const std::string text = UnansweredText(unanswered);
            App *app = TheApp();
            if (outcome.ended || !app || !app->MainWindowOpen()) {
                qWarning("vandry-tools: %s", text.c_str());
                return;
            }
            if (app->trace_)
                for (const std::string &p : unanswered) app->trace_("unanswered " + p);
            MsgBox(text);
        });
}

std::string UnansweredText(const std::vector<std::string> &paths, std::string_view language) {
    std::vector<ReportText::FailedItem> failed;
    const std::string reason = LocalizedMessage("Compare.NoAnswer", "the disk did not answer", {}, language);
    for (const std::string &p : paths) failed.push_back({p, reason});
    const std::string heading = LocalizedMessage(
        "Messages.OpenedNoAnswer",
        "Items handed over to be listed were not listed (%1):", {std::to_string(paths.size())}, language);
    return ReportText::FailureReport(heading, failed, language);
}

bool App::MainWindowOpen() const {
    const Window1 *w = Window::ImplicitIfOpen<Window1>();
    return w && !w->isClosed();
}

void App::RaiseMainWindow() {
    if (Window1 *w = Window::ImplicitIfOpen<Window1>()) w->BringToFront();
    if (trace_) trace_("raise");
}

void App::_MakeDefaultView() { TheWindow1(); }

void App::_Startup() {
    _InitFileTypes();
    _NewAppInstance();
    _ApplicationAddMenuHandlers();
    _MakeDefaultView();
}

} // namespace vt

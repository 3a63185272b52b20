// The parts of the application object that reach the main window.
#include "shell/app.h"

#include "shell/opendoc.h"
#include "shell/window1.h"

#include <QtGlobal>

namespace vt {

void App::Event_OpenDocument(const FolderItemPtr &item) { TheWindow1().MP_Check(item); }

OpenDocumentQueue &App::openQueue() {
    if (!openQueue_)
        openQueue_ = std::make_unique<OpenDocumentQueue>(
            [] {
                Window1 *w = Window::ImplicitIfOpen<Window1>();
                return w && w->p_ProtectCheck;
            },
            [this](const FolderItemPtr &item) {
                // Once the main window is closed the program is ending.
                if (Window::ImplicitIfOpen<Window1>())
                    Event_OpenDocument(item);
            });
    return *openQueue_;
}

void App::OpenDocuments(const std::vector<std::string> &paths, const std::string &cwd) {
    for (const std::string &p : paths) {
        if (FolderItemPtr item = OpenDocumentItem(p, cwd))
            openQueue().request(std::move(item));
        else
            qWarning("vandry-tools: no such file or folder: %s", p.c_str());
    }
}

void App::_MakeDefaultView() { TheWindow1(); }

void App::_Startup() {
    _InitFileTypes();
    _NewAppInstance();
    _ApplicationAddMenuHandlers();
    _MakeDefaultView();
}

} // namespace vt

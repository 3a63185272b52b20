#include "shell/app.h"

#include "platform/opendoc.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "shell/about.h"
#include "shell/site.h"
#include "window1/menubar1.h"

#include <QtGlobal>

namespace vt {

namespace {
std::unique_ptr<App> &appInstance() {
    static std::unique_ptr<App> app;
    return app;
}
} // namespace

std::shared_ptr<FileType> FileTypes1::pAll;

void FileTypes1::_Initialize() {
    pAll = std::make_shared<FileType>();
    pAll->Name = "all";
    pAll->Extensions = "";
    pAll->MacType = "????";
    pAll->MacCreator = "????";
}

App::App() = default;
App::~App() {
    // Whatever is still looked for is settled while the queue stands.
    if (looks_) looks_->EndAll();
}

App *TheApp() { return appInstance().get(); }

bool App::_ExtraAboutVandryTools_Action() {
    TheApplemenu().ShowModal();
    return true;
}

bool App::_ExtraVandryToolsSite_Action() {
    OpenWebSite();
    return true;
}

void App::_InitFileTypes() { FileTypes1::_Initialize(); }

App &App::_NewAppInstance() {
    appInstance() = std::make_unique<App>();
    App &app = *appInstance();
    app.SetMenuBar(&TheMenuBar1());
    // A quit takes the windows off the screen before it waits for its jobs.
    Scheduler::setBeforeQuit(&Window::LetGoOfDisplay);
    return app;
}

void App::_ApplicationAddMenuHandlers() {
    App *app = TheApp();
    BindMenuHandler("ExtraAboutVandryTools", [app] { return app->_ExtraAboutVandryTools_Action(); });
    BindMenuHandler("ExtraVandryToolsSite", [app] { return app->_ExtraVandryToolsSite_Action(); });
}

std::size_t App::pendingOpenDocuments() const { return openQueue_ ? openQueue_->pending() : 0; }

void App::_Exit() {
    // Looks still under way (a silent disk) are ended first, without
    // waiting: a later launch that waits for its answer is told at once.
    if (App *app = TheApp(); app && app->looks_) app->looks_->EndAll();
    Scheduler::shutdown();
    Window::DestroyImplicitWindows();
    BindMenuHandler("ExtraAboutVandryTools", {});
    BindMenuHandler("ExtraVandryToolsSite", {});
    appInstance().reset();
    FileTypes1::pAll.reset();
}

} // namespace vt

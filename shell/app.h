#pragma once
// The application object and start-up.
//
// Start-up (App::_Startup), in this order: the file type "all"; the
// application object with the shared menu bar; the handlers of the Help
// menu's two commands, bound by item name (About first, then the web site);
// the main window, built and shown. The event loop then runs until Quit or
// the closing of the main window; App::_Exit() lets everything go.
//
// Open-document requests (the paths the program is started with, and those
// that later launches hand over through the session bus: shell/opendoc_bus.h)
// reach Event_OpenDocument one by one, in order, while the window is not
// busy (Window1::busy: no job holds the lock, no confirmation is open and
// no work a confirmation started goes on), so work the user confirmed never
// takes a row that came afterwards. Their items are looked for off the
// window's thread (shell/app_looks.h): the window shows and answers while a
// path on a disk that does not answer waits, and such a path is given up
// and named, never dropped unsaid.
#include "platform/folderitem.h"
#include "platform/menu.h"
#include "platform/opendoc.h"
#include "shell/app_looks.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// A file type that drop targets name by its Name ("all": any file or folder).
struct FileType {
    std::string Name;
    std::string Extensions;
    std::string MacType;
    std::string MacCreator;
};

// The program's file-type set: one type, "all".
struct FileTypes1 {
    static std::shared_ptr<FileType> pAll;
    static void _Initialize();
};

class App {
public:
    App();
    ~App();
    App(const App &) = delete;
    App &operator=(const App &) = delete;

    // The system asks the program to open an item: the main window lists it
    // as one row.
    void Event_OpenDocument(const FolderItemPtr &item);
    // Help menu: "About Vandry Tools" shows the About window modally.
    bool _ExtraAboutVandryTools_Action();
    // Help menu: "Vandry Tools Web Site" opens the web site.
    bool _ExtraVandryToolsSite_Action();

    MenuBar *menuBar() const { return menuBar_; }
    void SetMenuBar(MenuBar *bar) { menuBar_ = bar; }

    // Queues open-document requests for the given paths (relative ones are
    // taken against `cwd`, each resolved as ResolveOpenDocumentPath says for
    // the process that gave it); missing items are skipped with a warning
    // and returned. Once the requests waiting have been listed, the rows get
    // the chosen action's preview, as rows listed by a walk do. It looks at
    // the items on the calling thread, so it serves only a caller that may
    // wait for their disks (tests); the program uses StartWithDocuments.
    std::vector<std::string> OpenDocuments(const std::vector<std::string> &paths, const std::string &cwd,
                                           PathGiver giver = PathGiver::ThisProcess);
    // OpenDocuments in two halves: the items are found (FindDocuments, on
    // any thread that may wait for their disks), then queued on the
    // window's thread (QueueDocuments), which gives back the paths refused.
    struct FoundDocuments {
        std::vector<FolderItemPtr> items;
        std::vector<std::string> refused;
    };
    static FoundDocuments FindDocuments(const std::vector<std::string> &paths, const std::string &cwd,
                                        PathGiver giver);
    std::vector<std::string> QueueDocuments(FoundDocuments found);
    // The paths the program was started with, found as a later launch's
    // are (LookForDocuments), so that the window shows at once: each item
    // is queued as soon as the paths before it are settled. A path that
    // names nothing is reported as OpenDocuments does; one whose disk did
    // not answer is given up and named in a message (UnansweredText).
    void StartWithDocuments(std::vector<std::string> paths, std::string cwd);
    // Looks for the items of `paths` off the window's thread (shell/app_looks.h);
    // `settled` is told once what became of each, also when the program
    // ends first (Outcome::ended).
    void LookForDocuments(std::vector<std::string> paths, std::string cwd, PathGiver giver,
                          DocumentLooks::Found found, DocumentLooks::Settled settled);
    // Requests whose items are still looked for.
    std::size_t lookingForDocuments() const { return looks_ ? looks_->Looking() : 0; }
    // Requests not yet handed to the main window.
    std::size_t pendingOpenDocuments() const;
    // True while the main window is open (it is gone once the program ends).
    bool MainWindowOpen() const;
    // Brings the main window (and a modal window over it) to the front.
    void RaiseMainWindow();

    // For tests of the whole program: told "row PATH" after each request is
    // listed and "raise" each time the main window is brought to the front.
    void SetTrace(std::function<void(const std::string &)> trace) { trace_ = std::move(trace); }

    // --- Start-up and end -----------------------------------------------
    static void _Startup();
    static void _InitFileTypes();
    static App &_NewAppInstance();
    static void _ApplicationAddMenuHandlers();
    static void _MakeDefaultView();
    // Stops the workers, destroys the windows and the application object.
    static void _Exit();

private:
    OpenDocumentQueue &openQueue();

    MenuBar *menuBar_ = nullptr;
    std::unique_ptr<OpenDocumentQueue> openQueue_;
    std::unique_ptr<DocumentLooks> looks_;
    std::function<void(const std::string &)> trace_;
};

// The application object (nullptr before start-up and after _Exit).
App *TheApp();

// The message that names paths handed over to be listed whose disk did not
// answer.
std::string UnansweredText(const std::vector<std::string> &paths, std::string_view language = {});

} // namespace vt

// Vandry Tools: start-up.
#include "platform/window.h"
#include "shell/app.h"
#include "shell/opendoc.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char **argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vandry-tools"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vandry Tools"));
    vt::ApplyLook();

    vt::App::_Startup();

    // The items the program was asked to open (the desktop file's %F), as
    // the system gave them: raw bytes, Qt's own options already taken out.
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i)
        paths.emplace_back(argv[i]);
    if (!paths.empty())
        vt::TheApp()->OpenDocuments(paths, vt::CurrentDirectory());

    const int rc = QApplication::exec();
    vt::App::_Exit();
    return rc;
}

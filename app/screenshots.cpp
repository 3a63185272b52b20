// Writes PNG pictures of the main window on every page of both page panels,
// and of the About window, into the folder given as the only argument.
#include "platform/resources.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "shell/about.h"
#include "window1/window1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

bool save(QWidget *w, const QString &path) {
    settle();
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    vt::ApplyProgramNames("vandry-tools");
    vt::ApplyLook();

    vt::Window1 &w = vt::TheWindow1();
    bool ok = true;
    // Something to look at in the list: the program's own resources, and a
    // file with full-width letters, digits and spaces in its name.
    QTemporaryDir sample;
    QFile(sample.filePath(QStringLiteral("ＡＢＣ　ｘｙｚ　１２３.txt"))).open(QIODevice::WriteOnly);
    std::vector<vt::FolderItemPtr> items{vt::FolderItem::FromPath(sample.path().toStdString())};
    if (const std::string res = vt::ResourcesFolder(); !res.empty())
        items.push_back(vt::FolderItem::FromPath(res));
    w.deliverDrop(items);
    vt::Scheduler::waitIdle(std::chrono::milliseconds(5000));
    // The width conversion page previews full width to half width.
    w.RadioButton9()->SetValue(true);
    // Upper panel: one picture per action row that has a page of its own.
    const int actionRows[] = {0, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 14, 16};
    for (int row : actionRows) {
        w.PopupMenu1()->SetListIndex(row);
        ok &= save(w.frame(), QStringLiteral("%1/main-action-%2.png").arg(out).arg(row, 2, 10, QChar('0')));
    }
    // Lower panel: the comparison result page is reached only by a comparison.
    w.PopupMenu1()->SetListIndex(14);
    w.PagePanel2()->SetValue(2);
    ok &= save(w.frame(), out + QStringLiteral("/main-compare-result.png"));
    // The busy lock, with Cancel over the Run button.
    w.PopupMenu1()->SetListIndex(0);
    w.MP_WindowProtect(true);
    ok &= save(w.frame(), out + QStringLiteral("/main-locked.png"));
    w.MP_WindowProtect(false);

    vt::applemenu &about = vt::TheApplemenu();
    about.Show();
    ok &= save(about.frame(), out + QStringLiteral("/about.png"));
    about.Close();
    vt::Window::DestroyImplicitWindows();
    return ok ? 0 : 1;
}

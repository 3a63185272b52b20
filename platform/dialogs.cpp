#include "platform/dialogs.h"

#include "platform/notice.h"
#include "platform/thread.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace vt {

namespace {

DialogService *g_service = nullptr;

QString toQ(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Wherever the widget layer is part of the program, the messages of the
// window-free code are this file's message box.
const bool g_noticeRouted = (SetNoticeRoute(&MsgBox), true);

} // namespace

DialogService &Dialogs() {
    static QtDialogs qt;
    return g_service ? *g_service : qt;
}

void SetDialogService(DialogService *service) { g_service = service; }

void MsgBox(const std::string &text) {
    RunOnMainStack([&] { Dialogs().msgBox(text); });
}

AlertAnswer ShowAlert(const AlertSpec &spec) {
    AlertAnswer answer = AlertAnswer::Cancel;
    RunOnMainStack([&] { answer = Dialogs().alert(spec); });
    return answer;
}

std::optional<std::string> SelectFolder() {
    std::optional<std::string> answer;
    RunOnMainStack([&] { answer = Dialogs().selectFolder(); });
    return answer;
}

// ---- Qt ------------------------------------------------------------------------

namespace {

// The program's window a box belongs to: the active one, else a shown one
// with a title (nullptr when none is shown).
QWidget *programWindow(const QWidget *box) {
    QWidget *owner = QApplication::activeWindow();
    if (owner && owner != box && owner->isVisible() && !owner->windowTitle().isEmpty()) return owner;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top != box && top->isVisible() && !top->windowTitle().isEmpty()) return top;
    return nullptr;
}

// Boxes carry the title of the program's window (the application's display
// name is empty, so that window titles show exactly as set).
void titleLikeProgram(QMessageBox &box) {
    if (QWidget *owner = programWindow(&box)) box.setWindowTitle(owner->windowTitle());
}

// A message box as wide as its longest line (so that lines break only where
// the text breaks them), as far as the screen allows, and titled like the
// program's window.
void fitMessageBox(QMessageBox &box, const QString &text) {
    QWidget *owner = programWindow(&box);
    titleLikeProgram(box);
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (!label) return;
    const QFontMetrics m(label->font());
    int longest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        longest = std::max(longest, m.horizontalAdvance(line));
    // Qt's message box never grows beyond this width: wider lines wrap.
    const QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
    const int limit = screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
    label->setMinimumWidth(std::min(longest + 2, limit - 80));
}

} // namespace

void QtDialogs::msgBox(const std::string &text) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.setText(toQ(text));
    box.setStandardButtons(QMessageBox::Ok);
    fitMessageBox(box, toQ(text));
    box.exec();
}

AlertAnswer QtDialogs::alert(const AlertSpec &spec) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Warning);
    titleLikeProgram(box);
    box.setTextFormat(Qt::PlainText);
    box.setText(toQ(spec.message));
    if (!spec.explanation.empty()) {
        box.setInformativeText(toQ(spec.explanation));
        if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    QPushButton *cancel = box.addButton(toQ(spec.cancelCaption), QMessageBox::RejectRole);
    QPushButton *action = box.addButton(toQ(spec.actionCaption), QMessageBox::AcceptRole);
    // The alert guards work that cannot be undone: a stray Return, Escape
    // or closing the box must not consent, so cancel is the default and
    // only the action button itself goes on.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == action ? AlertAnswer::Action : AlertAnswer::Cancel;
}

namespace {

// Qt's folder chooser looks, on the window's thread, at every folder it
// remembers before it shows: the one chosen last, its history and its side
// bar. Any of them may lie on a disk that has stopped answering since, and
// the window would wait for it. So the chooser remembers nothing (its
// settings are this program's own, not those every Qt program shares) and
// starts in the home folder.
void ForgetChooserFolders() {
    static const bool ownSettings = [] {
        const QString own = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        if (!own.isEmpty()) QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, own);
        return !own.isEmpty();
    }();
    if (!ownSettings) return;
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    settings.remove(QStringLiteral("FileDialog"));
}

} // namespace

std::optional<std::string> QtDialogs::selectFolder() {
    ForgetChooserFolders();
    QString dir =
        QFileDialog::getExistingDirectory(QApplication::activeWindow(), QString(), QDir::homePath());
    if (dir.isEmpty()) return std::nullopt;
    QByteArray bytes = QFile::encodeName(dir);
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// ---- scripted ------------------------------------------------------------------

void ScriptedDialogs::msgBox(const std::string &text) {
    requests.push_back({Kind::MsgBox, text, {}, !OnWorkerFiber()});
}

AlertAnswer ScriptedDialogs::alert(const AlertSpec &spec) {
    requests.push_back({Kind::Alert, spec.message, spec, !OnWorkerFiber()});
    if (alertAnswers.empty()) return AlertAnswer::Cancel;
    AlertAnswer a = alertAnswers.front();
    alertAnswers.pop_front();
    return a;
}

std::optional<std::string> ScriptedDialogs::selectFolder() {
    requests.push_back({Kind::SelectFolder, {}, {}, !OnWorkerFiber()});
    if (folderAnswers.empty()) return std::nullopt;
    std::optional<std::string> a = std::move(folderAnswers.front());
    folderAnswers.pop_front();
    return a;
}

std::vector<std::string> ScriptedDialogs::messages() const {
    std::vector<std::string> out;
    for (const Request &r : requests)
        if (r.kind == Kind::MsgBox) out.push_back(r.text);
    return out;
}

} // namespace vt

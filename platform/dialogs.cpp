#include "platform/dialogs.h"

#include "platform/thread.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace vt {

namespace {

DialogService *g_service = nullptr;

QString toQ(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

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

void QtDialogs::msgBox(const std::string &text) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.setText(toQ(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

AlertAnswer QtDialogs::alert(const AlertSpec &spec) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Warning);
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

std::optional<std::string> QtDialogs::selectFolder() {
    QString dir = QFileDialog::getExistingDirectory(QApplication::activeWindow());
    if (dir.isEmpty())
        return std::nullopt;
    QByteArray bytes = QFile::encodeName(dir);
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// ---- scripted ------------------------------------------------------------------

void ScriptedDialogs::msgBox(const std::string &text) {
    requests.push_back({Kind::MsgBox, text, {}, !OnWorkerFiber()});
}

AlertAnswer ScriptedDialogs::alert(const AlertSpec &spec) {
    requests.push_back({Kind::Alert, spec.message, spec, !OnWorkerFiber()});
    if (alertAnswers.empty())
        return AlertAnswer::Cancel;
    AlertAnswer a = alertAnswers.front();
    alertAnswers.pop_front();
    return a;
}

std::optional<std::string> ScriptedDialogs::selectFolder() {
    requests.push_back({Kind::SelectFolder, {}, {}, !OnWorkerFiber()});
    if (folderAnswers.empty())
        return std::nullopt;
    std::optional<std::string> a = std::move(folderAnswers.front());
    folderAnswers.pop_front();
    return a;
}

std::vector<std::string> ScriptedDialogs::messages() const {
    std::vector<std::string> out;
    for (const Request &r : requests)
        if (r.kind == Kind::MsgBox)
            out.push_back(r.text);
    return out;
}

} // namespace vt

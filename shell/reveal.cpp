/*
 * Shows a file in the desktop file manager. A path is turned byte by byte into a percent-encoded
 * file URI, which goes to the session bus's standard ShowItems call. If that call fails, the
 * parent folder is opened through QDesktopServices instead. Tests can replace both hand-offs
 * through one static RevealServices.
 */
#include "shell/reveal.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace vt {

namespace {

RevealServices &overrides() {
    static RevealServices services;
    return services;
}

// Returns false without a bus connection, on an error reply or on a timeout, which sends
// RevealInFileManager to its folder fallback; the empty string after the list is the call's second
// argument.
bool dbusShowItems(const std::string &uri) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The URI is pure ASCII (percent-encoded), so the conversion is exact.
    call << QStringList{QString::fromLatin1(uri.data(), static_cast<qsizetype>(uri.size()))}
         << QString();
    // A file manager that is not running yet is started by the bus; give it
    // a few seconds, then fall back.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool desktopOpenUrl(const std::string &uri) {
    const QUrl url = QUrl::fromEncoded(QByteArray(uri.data(), static_cast<qsizetype>(uri.size())),
                                       QUrl::StrictMode);
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

// An empty override function means the real hand-off is used.
bool showItems(const std::string &uri) {
    return overrides().showItems ? overrides().showItems(uri) : dbusShowItems(uri);
}

bool openUrl(const std::string &uri) {
    return overrides().openUrl ? overrides().openUrl(uri) : desktopOpenUrl(uri);
}

} // namespace

std::string FileUriFromPath(const std::string &path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return {};
    // Byte-wise: QUrl's own encoder takes a QString and would replace bytes
    // that are not UTF-8.
    const QByteArray encoded =
        QByteArray(path.data(), static_cast<qsizetype>(path.size())).toPercentEncoding("/");
    return "file://" + encoded.toStdString();
}

// Trailing slashes go first, a lone "/" being kept: "/a/b/" gives "/a", "/a" gives "/", "/" gives
// "/", and "abc" or "" gives "".
std::string ParentFolderPath(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    p.erase(slash);
    return p;
}

bool RevealInFileManager(const std::string &path) {
    const std::string uri = FileUriFromPath(path);
    if (uri.empty()) return false;
    if (showItems(uri)) return true;
    const std::string folderUri = FileUriFromPath(ParentFolderPath(path));
    return !folderUri.empty() && openUrl(folderUri);
}

// Takes only string parameters, each as a path; other kinds are skipped and the results are
// dropped.
void folderopenselect2(const std::vector<ScriptParam> &params) {
    for (const auto &p : params)
        if (const auto *path = std::get_if<std::string>(&p)) RevealInFileManager(*path);
}

void SetRevealServicesForTesting(RevealServices services) { overrides() = std::move(services); }

} // namespace vt

#include "platform/reveal.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace vt {

namespace {

RevealServices &overrides() {
    static RevealServices services;
    return services;
}

// Asks the file manager to show the item and returns at once: the window
// never waits on the bus (a file manager that hangs or is slow to start
// would freeze it). `failed` runs later, on the event loop, when the request
// is refused or gets no answer in time.
void dbusShowItems(const std::string &uri, std::function<void()> failed) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        failed();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The URI is pure ASCII (percent-encoded), so the conversion is exact.
    call << QStringList{QString::fromLatin1(uri.data(), static_cast<qsizetype>(uri.size()))} << QString();
    // A file manager that is not running yet is started by the bus; give it
    // a few seconds, then fall back.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [failed = std::move(failed)](QDBusPendingCallWatcher *w) {
                         if (w->isError()) failed();
                         w->deleteLater();
                     });
}

bool desktopOpenUrl(const std::string &uri) {
    const QUrl url =
        QUrl::fromEncoded(QByteArray(uri.data(), static_cast<qsizetype>(uri.size())), QUrl::StrictMode);
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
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
    const std::string folderUri = FileUriFromPath(ParentFolderPath(path));
    auto openFolder = [folderUri] { return !folderUri.empty() && openUrl(folderUri); };
    if (overrides().showItems) return overrides().showItems(uri) || openFolder();
    dbusShowItems(uri, [openFolder] { openFolder(); });
    return true;
}

void folderopenselect2(const std::vector<ScriptParam> &params) {
    for (const auto &p : params)
        if (const auto *path = std::get_if<std::string>(&p)) RevealInFileManager(*path);
}

void SetRevealServicesForTesting(RevealServices services) { overrides() = std::move(services); }

} // namespace vt

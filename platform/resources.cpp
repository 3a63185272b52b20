/*
 * Finds the resources folder. A test override wins; otherwise the first existing candidate is
 * returned as a canonical path. The candidates are the executable's resources and
 * ../share/vandry-tools folders, tried only when a QCoreApplication exists, then the two
 * build-time paths.
 */
#include "platform/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vt {

namespace {
std::string &overridePath() {
    static std::string path;
    return path;
}

// An empty path is never taken as a folder.
bool isFolder(const QString &path) { return !path.isEmpty() && QFileInfo(path).isDir(); }
} // namespace

void SetResourcesFolderForTesting(const std::string &path) { overridePath() = path; }

std::string ResourcesFolder() {
    if (!overridePath().empty()) return overridePath();
    QStringList candidates;
    if (QCoreApplication::instance()) {
        const QString exeDir = QCoreApplication::applicationDirPath();
        candidates << exeDir + QStringLiteral("/resources")
                   << exeDir + QStringLiteral("/../share/vandry-tools");
    }
    candidates << QStringLiteral(VT_INSTALL_DATADIR) << QStringLiteral(VT_SOURCE_RESOURCES);
    for (const QString &c : candidates)
        if (isFolder(c)) return QDir(c).canonicalPath().toStdString();
    return {};
}

} // namespace vt

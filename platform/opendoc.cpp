#include "platform/opendoc.h"

#include <QTimer>
#include <QtGlobal>

#include <climits>
#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace vt {

namespace {

// realpath() of a folder, or "" when it cannot be resolved.
std::string resolvedFolder(const std::string &path) {
    char *r = ::realpath(path.c_str(), nullptr);
    if (!r) return {};
    std::string out(r);
    std::free(r);
    return out;
}

} // namespace

std::string CurrentDirectory() {
    char *d = ::getcwd(nullptr, 0);
    if (!d) return {};
    std::string out(d);
    std::free(d);
    return out;
}

void ReportUnopened(const std::string &path) {
    qWarning("vandry-tools: no such file or folder: %s", path.c_str());
}

FolderItemPtr OpenDocumentItem(const std::string &path, const std::string &cwd) {
    if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
    if (path.front() != '/' && (cwd.empty() || cwd.front() != '/')) return nullptr;
    std::string full = path.front() == '/' ? path : cwd + "/" + path;
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    const std::size_t slash = full.rfind('/');
    const std::string last = full.substr(slash + 1);
    std::string absolute;
    if (last.empty() || last == "." || last == "..") {
        absolute = resolvedFolder(full);
    } else {
        const std::string folder = resolvedFolder(slash == 0 ? std::string("/") : full.substr(0, slash));
        if (!folder.empty()) absolute = (folder == "/" ? "" : folder) + "/" + last;
    }
    if (absolute.empty()) return nullptr;
    FolderItemPtr item = FolderItem::FromPath(absolute);
    if (!item || !item->Exists()) return nullptr;
    return item;
}

OpenDocumentQueue::OpenDocumentQueue(Busy busy, Deliver deliver)
    : busy_(std::move(busy)), deliver_(std::move(deliver)), timer_(std::make_unique<QTimer>()) {
    timer_->setSingleShot(true);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { drain(); });
}

OpenDocumentQueue::~OpenDocumentQueue() = default;

void OpenDocumentQueue::request(FolderItemPtr item) {
    if (!item) return;
    waiting_.push_back(std::move(item));
    if (!timer_->isActive()) schedule(0);
}

void OpenDocumentQueue::drain() {
    while (!waiting_.empty() && !(busy_ && busy_())) {
        FolderItemPtr item = std::move(waiting_.front());
        waiting_.pop_front();
        // One item that cannot be listed must not hold up the others, and
        // nothing may leave through the event loop.
        try {
            deliver_(item);
        } catch (const std::exception &e) {
            qWarning("cannot open %s: %s", item->AbsolutePath().c_str(), e.what());
        }
    }
    if (!waiting_.empty()) schedule(50);
}

void OpenDocumentQueue::schedule(int ms) { timer_->start(ms); }

} // namespace vt

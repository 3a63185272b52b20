#include "platform/opendoc.h"

#include "platform/fssys.h"

#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vt {

namespace {

// realpath() of a folder, or "" when it cannot be resolved.
std::string resolvedFolder(const std::string &path) {
    char *r = fsys::RealPath(path.c_str());
    if (!r) return {};
    std::string out(r);
    std::free(r);
    return out;
}

// The folder part of an absolute path ("/" for an item in the root).
std::string folderOf(const std::string &absolute) {
    const std::size_t slash = absolute.rfind('/');
    return slash == 0 ? std::string("/") : absolute.substr(0, slash);
}

// An absolute path with its folders resolved and the item kept as named;
// "" when a folder on the way cannot be resolved.
std::string absoluteOf(std::string full) {
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    const std::size_t slash = full.rfind('/');
    const std::string last = full.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return resolvedFolder(full);
    const std::string folder = resolvedFolder(folderOf(full));
    if (folder.empty()) return {};
    return (folder == "/" ? "" : folder) + "/" + last;
}

bool under(std::string_view path, std::string_view base) {
    return path.substr(0, base.size()) == base && (path.size() == base.size() || path[base.size()] == '/');
}

// Whether a path lies among the entries that every process reads as its own
// (its /proc entry under any of its names, its descriptors under /dev).
bool inOwnEntries(const std::string &path) {
    const std::string own = "/proc/" + std::to_string(::getpid());
    return under(path, "/proc/self") || under(path, "/proc/thread-self") || under(path, own);
}

// The same, for a path as written, before anything is resolved.
bool namesOwnEntries(const std::string &full) {
    const std::string normal = std::filesystem::path(full).lexically_normal().native();
    for (const char *alias : {"/dev/fd", "/dev/stdin", "/dev/stdout", "/dev/stderr"})
        if (under(normal, alias)) return true;
    return inOwnEntries(normal);
}

std::optional<std::string> readLink(const std::string &path) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = fsys::ReadLink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        if (buf.size() >= (1u << 16)) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

// Whether resolving `path` (absolute), as the system does, goes through the
// entries every process reads as its own: by their names, or by a link on
// the way that leads there.
bool passesThroughOwnEntries(const std::string &path) {
    std::vector<std::string> pending; // the parts still to resolve, the next one last
    auto pushParts = [&pending](std::string_view p) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= p.size()) {
            const std::size_t slash = std::min(p.find('/', start), p.size());
            if (slash > start) parts.emplace_back(p.substr(start, slash - start));
            start = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    pushParts(path);
    std::string resolved; // "" stands for the root
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            resolved.erase(std::min(resolved.size(), resolved.rfind('/')));
            continue;
        }
        const std::string candidate = resolved + "/" + name;
        if (namesOwnEntries(candidate)) return true;
        struct stat st {};
        // Nothing there: the path names nothing, which its resolution tells.
        if (fsys::LstatAt(AT_FDCWD, candidate.c_str(), &st) != 0) return false;
        if (!S_ISLNK(st.st_mode)) {
            resolved = candidate;
            continue;
        }
        if (++links > 40) return true;
        const std::optional<std::string> target = readLink(candidate);
        if (!target || target->empty()) return false;
        if (target->front() == '/') resolved.clear();
        pushParts(*target);
    }
    return false;
}

// Both paths lead to the same item (links followed).
bool sameItem(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    return fsys::Stat(a.c_str(), &sa) == 0 && fsys::Stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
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

std::optional<std::string> ResolveOpenDocumentPath(const std::string &path, const std::string &cwd,
                                                   PathGiver giver) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    if (path.front() != '/' && (cwd.empty() || cwd.front() != '/')) return std::nullopt;
    std::string full = path.front() == '/' ? path : cwd + "/" + path;
    // Resolved here, such a name would lead to this process's own item.
    if (giver == PathGiver::AnotherProcess && (namesOwnEntries(full) || passesThroughOwnEntries(full)))
        return std::nullopt;
    // Each step follows one link of this process's own entries; a loop of
    // them ends after a few.
    for (int step = 0; step < 16; ++step) {
        const std::string absolute = absoluteOf(full);
        if (absolute.empty()) return std::nullopt;
        const bool own = inOwnEntries(absolute);
        if (own && giver == PathGiver::AnotherProcess) return std::nullopt;
        struct stat st {};
        const bool link = fsys::LstatAt(AT_FDCWD, absolute.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        if (!link) return absolute;
        const std::optional<std::string> target = readLink(absolute);
        if (!target || target->empty()) return own ? std::nullopt : std::optional<std::string>(absolute);
        const std::string next = target->front() == '/' ? *target : folderOf(absolute) + "/" + *target;
        if (own) {
            // What this process has open or works in: the item it stands
            // for, while that item is still there under the name the link
            // tells (a pipe, a socket or a deleted file has none).
            if (!sameItem(absolute, next)) return std::nullopt;
        } else {
            // Any other link is the item itself, unless it leads into the
            // entries of whichever process reads it (/dev/stdin).
            const std::string nextAbsolute = absoluteOf(next);
            if (!namesOwnEntries(next) && (nextAbsolute.empty() || !inOwnEntries(nextAbsolute)))
                return absolute;
            if (giver == PathGiver::AnotherProcess) return std::nullopt;
        }
        full = next;
    }
    return std::nullopt;
}

FolderItemPtr OpenDocumentItem(const std::string &path, const std::string &cwd, PathGiver giver) {
    const std::optional<std::string> absolute = ResolveOpenDocumentPath(path, cwd, giver);
    if (!absolute) return nullptr;
    FolderItemPtr item = FolderItem::FromPath(*absolute);
    if (!item || !item->Exists()) return nullptr;
    return item;
}

OpenDocumentQueue::OpenDocumentQueue(Busy busy, Deliver deliver, Settled settled)
    : busy_(std::move(busy)), deliver_(std::move(deliver)), settled_(std::move(settled)),
      timer_(std::make_unique<QTimer>()) {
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
    bool delivered = false;
    while (!waiting_.empty() && !(busy_ && busy_())) {
        delivered = true;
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
    if (delivered && settled_) {
        try {
            settled_();
        } catch (const std::exception &e) {
            qWarning("after opening: %s", e.what());
        }
    }
    if (!waiting_.empty() && !timer_->isActive()) schedule(50);
}

void OpenDocumentQueue::schedule(int ms) { timer_->start(ms); }

} // namespace vt

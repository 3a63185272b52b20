/*
 * Turns a drag's "text/uri-list" into folder items and answers whether a drop target accepts them:
 * DroppedItems parses the list, DropAcceptable checks its items against the accepted types, and
 * DragItem walks the result one item at a time.
 */
#include "platform/dragitem.h"

#include <QByteArray>
#include <QList>
#include <QMimeData>

namespace vt {

bool DragItem::NextItem() {
    // At the last item, or on an empty list, the cursor parks at size(), so both accessors then
    // report no item; with three items, pos_ 2 becomes 3 and False is returned.
    if (pos_ + 1 >= items_.size()) {
        pos_ = items_.size();
        return false;
    }
    ++pos_;
    return true;
}

namespace {

// The raw path bytes of a "file:" URI, or "" when it is no local file.
std::string localPathOf(const QByteArray &uri) {
    QByteArray u = uri.trimmed();
    if (!u.startsWith("file:")) return {};
    u = u.mid(5);
    if (u.startsWith("//")) {
        u = u.mid(2);
        const qsizetype slash = u.indexOf('/');
        if (slash < 0) return {};
        const QByteArray host = u.left(slash);
        if (!host.isEmpty() && host != "localhost") return {};
        u = u.mid(slash);
    }
    // Percent-decoding yields the path's own bytes, whatever their encoding.
    const QByteArray path = QByteArray::fromPercentEncoding(u);
    return std::string(path.constData(), static_cast<std::size_t>(path.size()));
}

} // namespace

std::vector<FolderItemPtr> DroppedItems(const QMimeData &data) {
    std::vector<FolderItemPtr> out;
    const QByteArray list = data.data(QStringLiteral("text/uri-list"));
    for (const QByteArray &line : list.split('\n')) {
        const QByteArray l = line.trimmed();
        // Lines starting with '#' are comments in a URI list.
        if (l.isEmpty() || l.startsWith('#')) continue;
        const std::string path = localPathOf(l);
        if (path.empty()) continue;
        // Paths that FromPath rejects with nullptr are dropped.
        if (FolderItemPtr f = FolderItem::FromPath(path)) out.push_back(std::move(f));
    }
    return out;
}

bool FileTypeMatches(std::string_view type, const FolderItem &item) {
    (void)item;
    return type == "all";
}

bool DropAcceptable(const QMimeData &data, const std::vector<std::string> &acceptedTypes) {
    // Returns early, before parsing, when nothing is accepted or the drag has no URI list.
    if (acceptedTypes.empty() || !data.hasFormat(QStringLiteral("text/uri-list"))) return false;
    for (const FolderItemPtr &f : DroppedItems(data))
        for (const std::string &t : acceptedTypes)
            if (FileTypeMatches(t, *f)) return true;
    return false;
}

} // namespace vt

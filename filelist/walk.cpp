#include "filelist/walk.h"

#include "filelist/walkpath.h"
#include "platform/thread.h"

namespace vt::walk {

void KeptListings::startKeeping(const FolderItem &item) {
    clear();
    mode_ = Mode::Keep;
    root_ = item.AbsolutePath();
}

void KeptListings::startUsing(const FolderItem &item) {
    if (mode_ == Mode::Keep && root_ == item.AbsolutePath()) {
        mode_ = Mode::Use;
        return;
    }
    clear();
}

void KeptListings::clear() {
    mode_ = Mode::Off;
    root_.clear();
    folders_.clear();
    failed_.clear();
    counted_ = 0;
}

std::size_t KeptListings::itemsCountedFor(const FolderItem &item) const {
    return mode_ != Mode::Off && root_ == item.AbsolutePath() ? counted_ : 0;
}

FolderItemPtr KeptListings::listingOf(const FolderItemPtr &folder) {
    switch (mode_) {
    case Mode::Keep: folders_.emplace(folder->AbsolutePath(), folder); return folder;
    case Mode::Use: {
        const auto it = folders_.find(folder->AbsolutePath());
        if (it == folders_.end()) return folder;
        FolderItemPtr kept = std::move(it->second);
        folders_.erase(it);
        return kept;
    }
    case Mode::Off: break;
    }
    return folder;
}

int KeptListings::listingFailure(const FolderItem &listed) {
    switch (mode_) {
    case Mode::Keep:
        if (const int code = listed.LastErrorCode()) {
            failed_[listed.AbsolutePath()] = code;
            return code;
        }
        return 0;
    case Mode::Use: {
        // A kept folder may have been looked at since it was read.
        const auto it = failed_.find(listed.AbsolutePath());
        if (it == failed_.end()) return listed.LastErrorCode();
        const int code = it->second;
        failed_.erase(it);
        return code;
    }
    case Mode::Off: break;
    }
    return listed.LastErrorCode();
}

namespace {

class Walker {
public:
    Walker(const WalkHooks &hooks, KeptListings *kept) : hooks_(hooks), kept_(kept) {}

    void visit(const FolderItemPtr &item, std::int32_t level) {
        if (!item->IsFolder()) {
            if (hooks_.item) hooks_.item(item, false);
            return;
        }
        const bool sub = hooks_.subfolders && hooks_.subfolders();
        if (hooks_.item) hooks_.item(item, true);
        if (!sub) return;
        const int limit = hooks_.depthLimit ? hooks_.depthLimit() : 0;
        if (limit > 0 && level > limit) return;
        const EnteredFolder entered(path_, *item);
        if (!entered.entered()) {
            // Pseudo file systems, mount points and loops are left alone on
            // purpose; a folder that cannot even be looked at is told.
            if (!item->IsOnPseudoFileSystem() && !item->Identity()) notOpened(item, item->LastErrorCode());
            return;
        }
        const FolderItemPtr listed = kept_ ? kept_->listingOf(item) : item;
        const ListedFolderLook look(*listed);
        const int count = listed->Count();
        if (count == 0)
            if (const int failure = kept_ ? kept_->listingFailure(*listed) : listed->LastErrorCode()) {
                notOpened(item, failure);
                return;
            }
        for (int i = 1; i <= count; ++i) {
            if (hooks_.stopRequested && hooks_.stopRequested()) return;
            const FolderItemPtr child = listed->Child(i);
            if (child && !child->IsAlias() && child->Visible()) {
                if (PathTooLongToList(*child)) {
                    if (hooks_.notListed) hooks_.notListed();
                } else if (child->IsFolder()) {
                    const int childLimit =
                        hooks_.limitAskedPerSubfolder ? (hooks_.depthLimit ? hooks_.depthLimit() : 0) : limit;
                    visit(child, childLimit > 0 ? level + 1 : level);
                } else if (hooks_.item) {
                    hooks_.item(child, false);
                }
            }
            YieldNow();
        }
    }

private:
    void notOpened(const FolderItemPtr &folder, int code) {
        if (hooks_.notOpened) hooks_.notOpened(folder, code ? code : static_cast<int>(kFileIOError));
    }

    const WalkHooks &hooks_;
    KeptListings *kept_;
    WalkPath path_;
};

} // namespace

void Walk(const FolderItemPtr &item, std::int32_t level, const WalkHooks &hooks, KeptListings *kept) {
    if (!item || item->IsAlias()) {
        if (kept) kept->clear();
        return;
    }
    if (kept) kept->startUsing(*item);
    // What was kept serves this walk only, however it ends.
    struct Drop {
        KeptListings *kept;
        ~Drop() {
            if (kept) kept->clear();
        }
    } drop{kept};
    Walker(hooks, kept).visit(item, level);
}

std::int32_t CountFiles(const FolderItemPtr &item, const std::function<bool()> &subfolders,
                        KeptListings *kept) {
    if (kept) kept->clear();
    if (!item || item->IsAlias()) return 0;
    if (kept) kept->startKeeping(*item);
    std::int32_t count = 0;
    WalkHooks hooks;
    hooks.item = [&count](const FolderItemPtr &, bool folder) {
        if (!folder) ++count;
    };
    hooks.subfolders = subfolders;
    Walker(hooks, kept).visit(item, 1);
    if (kept) kept->counted_ = static_cast<std::size_t>(count) + kept->folders_.size();
    return count;
}

} // namespace vt::walk

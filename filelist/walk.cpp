#include "filelist/walk.h"

#include "filelist/walkpath.h"
#include "platform/scope.h"
#include "platform/thread.h"

#include <algorithm>
#include <memory>
#include <vector>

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

FolderItemPtr KeptListings::takeKept(const FolderItem &folder) {
    if (mode_ != Mode::Use) return nullptr;
    const auto it = folders_.find(folder.AbsolutePath());
    if (it == folders_.end()) return nullptr;
    FolderItemPtr kept = std::move(it->second);
    folders_.erase(it);
    return kept;
}

void KeptListings::keep(const FolderItemPtr &listed, int failure) {
    if (mode_ != Mode::Keep) return;
    folders_.emplace(listed->AbsolutePath(), listed);
    if (failure) failed_[listed->AbsolutePath()] = failure;
}

int KeptListings::keptFailure(const FolderItem &listed) {
    const auto it = failed_.find(listed.AbsolutePath());
    if (it == failed_.end()) return 0;
    const int code = it->second;
    failed_.erase(it);
    return code;
}

namespace {

// ---- The walk -------------------------------------------------------------------

// One child of a listed folder as a call off the main thread found it.
struct FoundChild {
    enum class What : unsigned char { Skipped, TooLong, File, Folder };
    FolderItemPtr item;
    What what = What::Skipped;
    ItemLook look;
};

// How many children one call looks at: enough that the hand-over costs
// little, few enough that looks seldom go to waste (they serve only until
// the event loop has its turn) and rows follow steadily.
constexpr int kLookedPerCall = 64;
constexpr int kKindsPerCall = 4096;

// Looks at children `from`..`to` of `listed`, off the main thread.
// The items of children `from`..`to` of `listed`, read already. Made on the
// main thread where it can be, so that what a row keeps comes from its heap.
void MakeChildren(const FolderItem &listed, int from, int to, std::vector<FoundChild> &out) {
    out.reserve(static_cast<std::size_t>(to - from + 1));
    for (int i = from; i <= to; ++i) out.emplace_back().item = listed.Child(i);
}

// Looks at children `from`..`to` of `listed` (`out` holding their items, or
// empty), off the main thread.
void LookAtChildren(const FolderItem &listed, int from, int to, bool looks, std::size_t headBytes,
                    std::vector<FoundChild> &out) {
    if (out.empty()) MakeChildren(listed, from, to, out);
    std::optional<ListedFolderLook> look;
    if (looks) look.emplace(listed, true);
    for (FoundChild &f : out) {
        const FolderItemPtr &child = f.item;
        if (!child || child->IsAlias() || !child->Visible()) continue;
        if (PathTooLongToList(*child)) {
            f.what = FoundChild::What::TooLong;
            continue;
        }
        const bool folder = child->IsFolder();
        f.what = folder ? FoundChild::What::Folder : FoundChild::What::File;
        if (!looks) continue;
        f.look.stamp = child->Stamp(&f.look.created);
        const bool plain = f.look.stamp ? !f.look.stamp->folder : !folder;
        if (plain) f.look.head = child->HeadSample(headBytes);
    }
}

class Walker {
public:
    Walker(const WalkHooks &hooks, KeptListings *kept) : hooks_(hooks), kept_(kept) {}

    // The handed item, looked at off the main thread: nothing when it is an
    // alias, or when the walk was stopped meanwhile.
    FolderItemPtr start(const FolderItemPtr &handed, bool &folder, ItemLook &look) {
        struct Call {
            FolderItemPtr item;
            bool alias = false, folder = false;
            ItemLook look;
        };
        auto call = std::make_shared<Call>();
        call->item = std::make_shared<FolderItem>(handed->AbsolutePath());
        const bool looks = static_cast<bool>(hooks_.looked);
        const std::size_t headBytes = hooks_.headBytes;
        if (!offMain(*handed, [call, looks, headBytes] {
                const FolderItem &item = *call->item;
                call->alias = item.IsAlias();
                if (call->alias) return;
                call->folder = item.IsFolder();
                if (!looks) return;
                call->look.stamp = item.Stamp(&call->look.created);
                if (call->look.stamp ? !call->look.stamp->folder : !call->folder)
                    call->look.head = item.HeadSample(headBytes);
            }))
            return nullptr;
        if (call->alias) return nullptr;
        folder = call->folder;
        look = std::move(call->look);
        return call->item;
    }

    void visit(const FolderItemPtr &item, bool folder, const ItemLook &look, std::int32_t level) {
        if (!folder) {
            tell(item, false, look);
            return;
        }
        const bool sub = hooks_.subfolders && hooks_.subfolders();
        tell(item, true, look);
        if (!sub || given_up_) return;
        const int limit = hooks_.depthLimit ? hooks_.depthLimit() : 0;
        if (limit > 0 && level > limit) return;

        // One call looks at the folder, reads its listing (unless the
        // counting walk kept it) and looks at its first children.
        struct Call {
            FolderItemPtr folder; // the walk's own object for the call
            bool listed = false;  // kept, already read
            std::vector<ItemIdentity> path;
            std::optional<ItemIdentity> enter;
            int failure = 0;
            int count = 0;
            int listFailure = 0;
            std::vector<FoundChild> children;
        };
        auto call = std::make_shared<Call>();
        if (FolderItemPtr kept = kept_ ? kept_->takeKept(*item) : nullptr) {
            call->folder = std::move(kept);
            call->listed = true;
        } else {
            call->folder = std::make_shared<FolderItem>(item->AbsolutePath(), FolderItem::Kind::Folder);
        }
        call->path = path_.ids();
        const bool looks = static_cast<bool>(hooks_.looked);
        const int perCall = looks ? kLookedPerCall : kKindsPerCall;
        const std::size_t headBytes = hooks_.headBytes;
        if (!offMain(*item, [call, looks, perCall, headBytes] {
                const FolderItem &f = *call->folder;
                call->enter = FolderToEnter(call->path, f, call->failure);
                if (!call->enter) return;
                call->count = f.Count();
                if (!call->listed) call->listFailure = call->count == 0 ? f.LastErrorCode() : 0;
                if (call->count > 0)
                    LookAtChildren(f, 1, std::min(call->count, perCall), looks, headBytes, call->children);
            }))
            return;
        if (!call->enter) {
            // Pseudo file systems, mount points and loops are left alone on
            // purpose; a folder that cannot even be looked at is told.
            if (call->failure) notOpened(item, call->failure);
            return;
        }
        const FolderItemPtr listed = call->folder;
        const int count = call->count;
        int failure = call->listed ? kept_->keptFailure(*listed) : call->listFailure;
        if (kept_ && !call->listed) kept_->keep(listed, failure);
        if (count == 0 && failure) {
            notOpened(item, failure);
            return;
        }
        const EnteredFolder entered(path_, *call->enter);
        std::vector<FoundChild> batch = std::move(call->children);
        int first = 1; // the index of batch[0]
        // Looks serve until the walk gives the event loop its turn between
        // two children (turns_).
        std::uint64_t lookedAt = turns_;
        // On a worker the next batch is looked at while the rows of this one
        // are made.
        std::optional<Ahead> ahead;
        const auto lookAhead = [&](int from) {
            ahead.reset(); // one not taken is given up: it goes on alone, unseen
            if (from <= count && OnWorkerFiber())
                ahead = startChildren(listed, from, std::min(count, from + perCall - 1), looks);
        };
        lookAhead(first + static_cast<int>(batch.size()));
        for (int i = 1; i <= count; ++i) {
            if (stopped()) return;
            if (i - first >= static_cast<int>(batch.size()) || (looks && turns_ != lookedAt)) {
                if (ahead && ahead->from == i && (!looks || ahead->startedAt == turns_)) {
                    if (!finish(ahead->call, *listed)) return;
                    batch = std::move(ahead->data->children);
                    lookedAt = turns_;
                } else {
                    if (!nextChildren(listed, i, std::min(count, i + perCall - 1), looks, batch)) return;
                    lookedAt = turns_;
                }
                first = i;
                lookAhead(first + static_cast<int>(batch.size()));
            }
            FoundChild &child = batch[static_cast<std::size_t>(i - first)];
            switch (child.what) {
            case FoundChild::What::Skipped: break;
            case FoundChild::What::TooLong:
                if (hooks_.notListed) hooks_.notListed();
                break;
            case FoundChild::What::Folder: {
                const int childLimit =
                    hooks_.limitAskedPerSubfolder ? (hooks_.depthLimit ? hooks_.depthLimit() : 0) : limit;
                visit(child.item, true, child.look, childLimit > 0 ? level + 1 : level);
                if (given_up_) return;
                break;
            }
            case FoundChild::What::File: tell(child.item, false, child.look); break;
            }
            child = FoundChild{}; // what is listed no longer needs its look
            const std::uint64_t before = WorkerSwitches();
            YieldNow();
            if (WorkerSwitches() != before) ++turns_;
        }
    }

private:
    bool stopped() const { return given_up_ || (hooks_.stopRequested && hooks_.stopRequested()); }

    // Runs `fn`, a call on `on`, off the main thread; false when the walk
    // was stopped meanwhile: the call is given up, and the walk ends.
    bool offMain(const FolderItem &on, std::function<void()> fn) {
        if (given_up_) return false;
        // Even after a stop the call is made: one that the disk answers
        // still serves (the handed item's own row after a Cancel, as on a
        // healthy disk); only one that keeps the walk waiting is given up.
        if (OffThread(std::move(fn), hooks_.stopRequested, Patience::WhileAnswering)) return true;
        return gaveUp(on);
    }

    // Waits for a call on `on`, made ahead; false as for offMain.
    bool finish(CallAhead &call, const FolderItem &on) {
        if (given_up_) return false;
        if (FinishOffThread(call, hooks_.stopRequested, Patience::WhileAnswering)) return true;
        return gaveUp(on);
    }

    // The walk ends without the call on `on` it gave up, and says which
    // item did not answer.
    bool gaveUp(const FolderItem &on) {
        given_up_ = true;
        // The given-up call may still read a folder kept for the walk.
        if (kept_) kept_->clear();
        if (hooks_.notAnswered) hooks_.notAnswered(on.AbsolutePath());
        return false;
    }

    struct ChildrenCall {
        FolderItemPtr listed;
        std::vector<FoundChild> children;
    };
    // A call made ahead; dropped unfinished, it is given up.
    struct Ahead {
        CallAhead call;
        std::shared_ptr<ChildrenCall> data;
        int from = 0;
        std::uint64_t startedAt = 0;
    };

    std::function<void()> childrenFn(const std::shared_ptr<ChildrenCall> &data, int from, int to,
                                     bool looks) const {
        return [data, from, to, looks, headBytes = hooks_.headBytes] {
            LookAtChildren(*data->listed, from, to, looks, headBytes, data->children);
        };
    }

    Ahead startChildren(const FolderItemPtr &listed, int from, int to, bool looks) {
        Ahead a;
        a.data = std::make_shared<ChildrenCall>();
        a.data->listed = listed;
        MakeChildren(*listed, from, to, a.data->children);
        a.from = from;
        a.startedAt = turns_;
        a.call = StartOffThread(childrenFn(a.data, from, to, looks));
        return a;
    }

    bool nextChildren(const FolderItemPtr &listed, int from, int to, bool looks,
                      std::vector<FoundChild> &batch) {
        auto data = std::make_shared<ChildrenCall>();
        data->listed = listed;
        MakeChildren(*listed, from, to, data->children);
        if (!offMain(*listed, childrenFn(data, from, to, looks))) return false;
        batch = std::move(data->children);
        return true;
    }

    void tell(const FolderItemPtr &item, bool folder, const ItemLook &look) {
        if (hooks_.looked)
            hooks_.looked(item, folder, look);
        else if (hooks_.item)
            hooks_.item(item, folder);
    }

    void notOpened(const FolderItemPtr &folder, int code) {
        if (hooks_.notOpened) hooks_.notOpened(folder, code ? code : static_cast<int>(kFileIOError));
    }

    const WalkHooks &hooks_;
    KeptListings *kept_;
    WalkPath path_;
    bool given_up_ = false;
    // The turns the walk has given the event loop between two children.
    // Looks serve until the next one: whatever ran meanwhile may have put
    // other items under their paths. (A turn given while a call looks is
    // one the look may or may not have seen, as with any look.)
    std::uint64_t turns_ = 0;
};

} // namespace

void Walk(const FolderItemPtr &item, std::int32_t level, const WalkHooks &hooks, KeptListings *kept) {
    if (!item) {
        if (kept) kept->clear();
        return;
    }
    if (kept) kept->startUsing(*item);
    // What was kept serves this walk only, however it ends.
    const auto drop = OnScopeExit([kept] {
        if (kept) kept->clear();
    });
    Walker walker(hooks, kept);
    bool folder = false;
    ItemLook look;
    if (const FolderItemPtr handed = walker.start(item, folder, look))
        walker.visit(handed, folder, look, level);
}

std::int32_t CountFiles(const FolderItemPtr &item, const std::function<bool()> &subfolders,
                        KeptListings *kept, const std::function<bool()> &stop,
                        const std::function<void(const std::string &)> &notAnswered) {
    if (kept) kept->clear();
    if (!item) return 0;
    if (kept) kept->startKeeping(*item);
    std::int32_t count = 0;
    WalkHooks hooks;
    hooks.item = [&count](const FolderItemPtr &, bool folder) {
        if (!folder) ++count;
    };
    hooks.subfolders = subfolders;
    hooks.stopRequested = stop;
    hooks.notAnswered = notAnswered;
    Walker walker(hooks, kept);
    bool folder = false;
    ItemLook look;
    if (const FolderItemPtr handed = walker.start(item, folder, look)) walker.visit(handed, folder, look, 1);
    if (kept) kept->counted_ = static_cast<std::size_t>(count) + kept->folders_.size();
    return count;
}

} // namespace vt::walk

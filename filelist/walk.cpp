#include "filelist/walk.h"

#include "filelist/walkpath.h"
#include "platform/scope.h"
#include "platform/sweeper.h"
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <deque>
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

// The walk's tuning, in one place, chosen with bench/walk.sh (the walk beside
// a plain C loop of the same system calls) and the registration of
// bench/regrun.sh (the dropped folder listed in the window); change one only
// with those benchmarks run before and after, side by side.
//
// How many children one call looks at, and how many such calls run at once
// ahead of the rows being made: a call serves a stretch of the folder, so
// the hand-overs cost little, and the calls ahead look on several helpers
// at once, so the rows seldom wait for the disk. Kinds alone come from the
// listing: one call serves a whole folder.
constexpr int kLookedPerCall = 256;
constexpr int kLookCallsAhead = 4;
constexpr int kLookedFirst = 32;
constexpr int kKindsPerCall = 4096;
// How many subfolders' first calls run ahead of the walk. Where kinds
// alone are asked for, a folder's call costs less than waking a helper for
// it: one call serves several subfolders in turn, more of them ahead, and
// new ones start once the folders ahead are down to kKindsFoldersRefill.
constexpr std::size_t kFoldersAhead = 4;
constexpr std::size_t kKindsFoldersAhead = 32;
constexpr std::size_t kKindsFoldersRefill = 16;
constexpr std::size_t kKindsFoldersPerCall = 8;

// The items of children `from`..`to` of `listed`, read already. Made on the
// main thread where it can be, so that what a row keeps comes from its heap.
void MakeChildren(const FolderItem &listed, int from, int to, std::vector<FoundChild> &out) {
    out.reserve(static_cast<std::size_t>(to - from + 1));
    for (int i = from; i <= to; ++i) out.emplace_back().item = listed.Child(i);
}

// Looks at children `from`..`to` of `listed` (`out` holding their items, or
// empty), off the main thread. Without `fileItems` a file keeps no item (a
// count needs its kind alone), so that it is freed where it was made.
void LookAtChildren(const FolderItem &listed, int from, int to, bool looks, std::size_t headBytes,
                    std::vector<FoundChild> &out, bool fileItems = true) {
    if (out.empty()) MakeChildren(listed, from, to, out);
    std::optional<ListedFolderLook> look;
    if (looks) look.emplace(listed, true);
    // A stop point between children: on a slow disk a stretch's looks take
    // seconds, and a Cancel or a quit waits for the call. The children not
    // looked at stay Skipped; the walk ends at its own stop.
    const std::atomic<bool> *stop = CallStopFlag();
    for (FoundChild &f : out) {
        if (stop && stop->load(std::memory_order_relaxed)) break;
        const FolderItemPtr &child = f.item;
        // (A file a result page set aside before its process ended is put
        // back under its own name and listed, by the walk that lists it and
        // not by a count, whose listing that walk may use: platform/sweeper.h.)
        if (!child || child->IsAlias() || (!child->Visible() && !(fileItems && sweeper::PutBackMet(*child))))
            continue;
        if (PathTooLongToList(*child)) {
            f.what = FoundChild::What::TooLong;
            continue;
        }
        const bool folder = child->IsFolder();
        f.what = folder ? FoundChild::What::Folder : FoundChild::What::File;
        if (!looks) {
            if (!folder && !fileItems) f.item.reset();
            continue;
        }
        f.look.stamp = child->Stamp(&f.look.created);
        const bool plain = f.look.stamp ? !f.look.stamp->folder : !folder;
        if (plain) f.look.head = child->HeadSample(headBytes);
    }
}

// A stretch of a folder's children as one call off the main thread looked
// at them. `seen` is the folder its path led to all the while the call
// looked (the same before and after), nothing when that changed meanwhile.
struct ChildrenCall {
    FolderItemPtr listed;
    std::vector<FoundChild> children;
    std::optional<ItemIdentity> seen;
};

// The folder `listed`'s path leads to now. Asked of an object of its own:
// the listed folder is shared by the calls looking at its children at once.
std::optional<ItemIdentity> FolderAtPath(const FolderItem &listed) {
    return FolderItem(listed.AbsolutePath(), FolderItem::Kind::Folder).Identity();
}

// Looks at children `from`..`to` as a call made after the folder's own.
void LookAtChildrenOf(ChildrenCall &call, int from, int to, bool looks, std::size_t headBytes,
                      bool fileItems) {
    const std::optional<ItemIdentity> before = looks ? FolderAtPath(*call.listed) : std::nullopt;
    LookAtChildren(*call.listed, from, to, looks, headBytes, call.children, fileItems);
    if (looks && before && FolderAtPath(*call.listed) == before) call.seen = before;
}

class Walker {
public:
    // `fileItems` false: files are told with no item (counting).
    Walker(const WalkHooks &hooks, KeptListings *kept, bool fileItems = true)
        : hooks_(hooks), kept_(kept), fileItems_(fileItems) {}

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
        if (!offMain(handed->AbsolutePath(), [call, looks, headBytes] {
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
        FolderCall opened = openFolder(item);
        if (opened.data) walkFolder(item, std::move(opened), level, limit);
    }

private:
    bool stopped() const { return given_up_ || (hooks_.stopRequested && hooks_.stopRequested()); }

    // Runs `fn`, a call on the item at `on`, off the main thread; false when
    // the walk was stopped meanwhile: the call is given up, and the walk ends.
    bool offMain(const std::string &on, std::function<void()> fn) {
        if (given_up_) return false;
        // Even after a stop the call is made: one that the disk answers
        // still serves (the handed item's own row after a Cancel, as on a
        // healthy disk); only one that keeps the walk waiting is given up.
        if (OffThread(std::move(fn), hooks_.stopRequested, Patience::WhileAnswering, DiskOf(on))) return true;
        return gaveUp(on);
    }

    // Waits for a call on the item at `on`, made ahead; false as for offMain.
    bool finish(CallAhead &call, const std::string &on) {
        if (given_up_) return false;
        if (FinishOffThread(call, hooks_.stopRequested, Patience::WhileAnswering)) return true;
        return gaveUp(on);
    }

    // The walk ends without the call on the item at `on` it gave up, and
    // says which item did not answer.
    bool gaveUp(const std::string &on) {
        given_up_ = true;
        // The given-up call may still read a folder kept for the walk.
        if (kept_) kept_->clear();
        if (hooks_.notAnswered) hooks_.notAnswered(on);
        return false;
    }

    // A stretch of children looked at by one call; one made ahead is
    // finished when it comes first, and given up when dropped unfinished.
    struct Stretch {
        CallAhead call;
        std::shared_ptr<ChildrenCall> data;
        int from = 0;
        std::uint64_t startedAt = 0; // the worker's switches when the call started
        std::uint64_t validAt = 0;   // ... when it was last seen to serve, plus one
    };

    // What the call at a folder's start finds: whether to enter it, its
    // listing and its first children.
    struct FolderCallData {
        std::shared_ptr<ChildrenCall> first = std::make_shared<ChildrenCall>();
        bool listed = false; // kept, already read
        std::vector<ItemIdentity> path;
        std::optional<ItemIdentity> enter;
        int failure = 0;
        int count = 0;
        int listFailure = 0;
    };
    // One call serving the starts of several folders in turn: how many it
    // has served so far, and their paths.
    struct FolderGroup {
        CallAhead call;
        std::shared_ptr<std::atomic<std::size_t>> served = std::make_shared<std::atomic<std::size_t>>(0);
        std::vector<std::string> paths;
    };
    struct FolderCall {
        CallAhead call; // none when a group's call serves it
        std::shared_ptr<FolderCallData> data;
        std::uint64_t startedAt = 0;
        std::shared_ptr<FolderGroup> group;
        std::size_t inGroup = 0;
    };

    // The call at the start of folder `item`, finished; none (no data) when
    // the walk ends. One call looks at the folder, reads its listing (unless
    // the counting walk kept it) and looks at its first children; it may
    // have been started already, while the folder holding it was walked.
    FolderCall openFolder(const FolderItemPtr &item) {
        FolderCall pending = takeStartedFolder(*item);
        const bool startedAhead = static_cast<bool>(pending.data);
        if (!startedAhead) pending = startFolder(item);
        if (!finishFolder(pending, item)) return {};
        // Where items are looked at, one started ahead serves after a turn of
        // the event loop only while the path still leads to the folder it
        // read; otherwise the folder is looked at and read again. (A walk of
        // kinds alone takes a listing as it was read, as it takes one the
        // counting walk kept.)
        if (startedAhead && looks() && pending.startedAt != WorkerSwitches() && pending.data->enter &&
            !stillLeadsTo(item->AbsolutePath(), *pending.data->enter)) {
            if (given_up_) return {};
            pending = startFolder(item);
            if (!finishFolder(pending, item)) return {};
        }
        return pending;
    }

    // The stretches of one folder's children: the stretch whose rows are
    // being made comes first, the calls made ahead after it in order. A look
    // serves until the event loop next has its turn (whatever ran meanwhile
    // may have put other items under the paths), and after it as long as the
    // folder's path still leads to the folder the look was made in, which
    // one small call looks at once per turn; otherwise its children are
    // looked at again.
    struct Children {
        FolderItemPtr listed;
        int count = 0;
        int perCall = 0;
        std::deque<Stretch> stretches;
    };

    // The children of folder `item`, whose start `opened` looked at: each
    // told, each subfolder visited.
    void walkFolder(const FolderItemPtr &item, FolderCall opened, std::int32_t level, int limit) {
        const std::shared_ptr<FolderCallData> call = std::move(opened.data);
        if (!call->enter) {
            // Pseudo file systems, mount points and loops are left alone on
            // purpose; a folder that cannot even be looked at is told.
            if (call->failure) notOpened(item, call->failure);
            return;
        }
        Children c{call->first->listed, call->count, looks() ? kLookedPerCall : kKindsPerCall, {}};
        int failure = call->listed ? kept_->keptFailure(*c.listed) : call->listFailure;
        if (kept_ && !call->listed) kept_->keep(c.listed, failure);
        if (c.count == 0 && failure) {
            notOpened(item, failure);
            return;
        }
        const EnteredFolder entered(path_, *call->enter);
        {
            Stretch &first = c.stretches.emplace_back();
            first.data = std::move(call->first);
            first.from = 1;
            first.startedAt = opened.startedAt;
        }
        lookAhead(c);
        for (int i = 1; i <= c.count; ++i) {
            if (stopped() || !stretchOf(c, i)) return;
            Stretch &cur = c.stretches.front();
            startFoldersAhead(cur, i, level, limit);
            FoundChild &child = cur.data->children[static_cast<std::size_t>(i - cur.from)];
            if (!take(child, level, limit)) return;
            child = FoundChild{}; // what is listed no longer needs its look
            YieldNow();
        }
    }

    // Makes the stretch holding child `i` the first, its looks still
    // serving; false when the walk ends.
    bool stretchOf(Children &c, int i) {
        if (i - c.stretches.front().from >= static_cast<int>(c.stretches.front().data->children.size())) {
            c.stretches.pop_front();
            if (c.stretches.empty()) {
                if (!lookAgain(c, i)) return false;
            } else if (!finish(c.stretches.front().call, c.listed->AbsolutePath())) {
                return false;
            }
            lookAhead(c);
        }
        if (looks() && !stillServes(c.stretches.front(), *c.listed)) {
            if (given_up_ || !lookAgain(c, i)) return false;
            lookAhead(c);
        }
        return true;
    }

    // On a worker, starts the calls ahead up to their number.
    void lookAhead(Children &c) {
        if (!OnWorkerFiber()) return;
        while (static_cast<int>(c.stretches.size()) <= (looks() ? kLookCallsAhead : 1)) {
            const Stretch &last = c.stretches.back();
            const int from = last.from + static_cast<int>(last.data->children.size());
            if (from > c.count) return;
            c.stretches.push_back(
                startChildren(c.listed, from, std::min(c.count, from + c.perCall - 1), looks()));
        }
    }

    // Looks at children from `from` on again, after whatever was looked at
    // ahead: the calls ahead are given up (they go on alone, unseen).
    bool lookAgain(Children &c, int from) {
        c.stretches.clear();
        auto data = std::make_shared<ChildrenCall>();
        data->listed = c.listed;
        const int to = std::min(c.count, from + c.perCall - 1);
        MakeChildren(*c.listed, from, to, data->children);
        Stretch &again = c.stretches.emplace_back();
        again.startedAt = WorkerSwitches();
        if (!offMain(c.listed->AbsolutePath(),
                     [data, from, to, looks = looks(), headBytes = hooks_.headBytes, fileItems = fileItems_] {
                         LookAtChildrenOf(*data, from, to, looks, headBytes, fileItems);
                     }))
            return false;
        again.data = std::move(data);
        again.from = from;
        // Made now: it serves until the next turn whatever it saw.
        again.validAt = WorkerSwitches() + 1;
        return true;
    }

    // One child: told, or visited where it is a folder; false when the walk
    // was given up meanwhile.
    bool take(const FoundChild &child, std::int32_t level, int limit) {
        switch (child.what) {
        case FoundChild::What::Skipped: break;
        case FoundChild::What::TooLong:
            if (hooks_.notListed) hooks_.notListed();
            break;
        case FoundChild::What::Folder: {
            const int childLimit =
                hooks_.limitAskedPerSubfolder ? (hooks_.depthLimit ? hooks_.depthLimit() : 0) : limit;
            visit(child.item, true, child.look, childLimit > 0 ? level + 1 : level);
            if (given_up_) return false;
            break;
        }
        case FoundChild::What::File: tell(child.item, false, child.look); break;
        }
        return true;
    }

    // Waits for the call at the start of folder `item`; false as for
    // offMain. One served by a group's call is ready once the call served
    // it; a wait for the group's call that did not serve it (it ended
    // early) starts a call of its own. A group's call given up names the
    // folder it was at.
    bool finishFolder(FolderCall &c, const FolderItemPtr &item) {
        if (!c.group) return finish(c.call, item->AbsolutePath());
        const FolderGroup &g = *c.group;
        if (g.served->load(std::memory_order_acquire) > c.inGroup) return true;
        if (given_up_) return false;
        if (!FinishOffThread(c.group->call, hooks_.stopRequested, Patience::WhileAnswering))
            return gaveUp(g.paths[std::min(g.served->load(), g.paths.size() - 1)]);
        if (g.served->load(std::memory_order_acquire) > c.inGroup) return true;
        c = startFolder(item);
        return finish(c.call, item->AbsolutePath());
    }

    // What the call at a folder's start does, off the main thread.
    static void LookAtFolder(FolderCallData &call, bool looks, int first, std::size_t headBytes,
                             bool fileItems) {
        ChildrenCall &children = *call.first;
        const FolderItem &f = *children.listed;
        call.enter = FolderToEnter(call.path, f, call.failure);
        if (!call.enter) return;
        FolderFoundOn(f.AbsolutePath(), call.enter->dev);
        call.count = f.Count();
        if (!call.listed) call.listFailure = call.count == 0 ? f.LastErrorCode() : 0;
        if (call.count <= 0) return;
        LookAtChildren(f, 1, std::min(call.count, first), looks, headBytes, children.children, fileItems);
        if (looks && FolderAtPath(f) == call.enter) children.seen = call.enter;
    }

    int firstLooked() const { return looks() ? kLookedFirst : kKindsPerCall; }

    // Starts the call at the start of folder `item`, entered from the
    // walk's present path.
    FolderCall startFolder(const FolderItemPtr &item) {
        FolderCall c = prepareFolder(item);
        c.call = StartOffThread(
            [call = c.data, looks = looks(), first = firstLooked(), headBytes = hooks_.headBytes,
             fileItems = fileItems_] { LookAtFolder(*call, looks, first, headBytes, fileItems); },
            DiskOf(item->AbsolutePath()));
        return c;
    }

    // The call at the start of folder `item` made ready, not started.
    FolderCall prepareFolder(const FolderItemPtr &item) {
        FolderCall c;
        c.data = std::make_shared<FolderCallData>();
        FolderCallData &data = *c.data;
        if (FolderItemPtr kept = kept_ ? kept_->takeKept(*item) : nullptr) {
            data.first->listed = std::move(kept);
            data.listed = true;
        } else {
            data.first->listed = std::make_shared<FolderItem>(item->AbsolutePath(), FolderItem::Kind::Folder);
        }
        data.path = path_.ids();
        c.startedAt = WorkerSwitches();
        return c;
    }

    // Starts one call serving the folders `group` holds, in turn.
    void startGroup(std::vector<std::pair<FolderItemPtr, FolderCall>> &group) {
        if (group.empty()) return;
        auto g = std::make_shared<FolderGroup>();
        std::vector<std::shared_ptr<FolderCallData>> calls;
        for (auto &[item, c] : group) {
            g->paths.push_back(item->AbsolutePath());
            calls.push_back(c.data);
            c.group = g;
            c.inGroup = calls.size() - 1;
        }
        g->call = StartOffThread(
            [calls = std::move(calls), served = g->served, looks = looks(), fileItems = fileItems_,
             first = firstLooked(), headBytes = hooks_.headBytes] {
                const std::atomic<bool> *stop = CallStopFlag();
                for (const auto &call : calls) {
                    // A folder not served is looked at by a call of its own.
                    if (stop && stop->load(std::memory_order_relaxed)) break;
                    LookAtFolder(*call, looks, first, headBytes, fileItems);
                    served->fetch_add(1, std::memory_order_release);
                }
            },
            DiskOf(g->paths.front()));
        for (auto &[item, c] : group) foldersAhead_.emplace(item->AbsolutePath(), std::move(c));
        group.clear();
    }

    // The call started ahead for folder `item`, if any (taken).
    FolderCall takeStartedFolder(const FolderItem &item) {
        const auto it = foldersAhead_.find(item.AbsolutePath());
        if (it == foldersAhead_.end()) return {};
        FolderCall c = std::move(it->second);
        foldersAhead_.erase(it);
        return c;
    }

    // On a worker, starts the calls at the start of the next subfolders of
    // stretch `cur` from child `i` on that the walk will enter, a few at a
    // time, so that each is ready by the time the walk gets there.
    void startFoldersAhead(const Stretch &cur, int i, std::int32_t level, int limit) {
        if (!OnWorkerFiber() || given_up_) return;
        // Subfolders below the depth limit are not entered.
        const int childLimit =
            hooks_.limitAskedPerSubfolder ? (hooks_.depthLimit ? hooks_.depthLimit() : 0) : limit;
        if (childLimit > 0 && level + 1 > childLimit) return;
        const int end = cur.from + static_cast<int>(cur.data->children.size());
        if (scanFrom_.first != cur.data.get()) scanFrom_ = {cur.data.get(), i + 1};
        int &k = scanFrom_.second;
        const bool grouped = !looks();
        if (grouped && foldersAhead_.size() > kKindsFoldersRefill) return;
        const std::size_t most = grouped ? kKindsFoldersAhead : kFoldersAhead;
        std::vector<std::pair<FolderItemPtr, FolderCall>> group;
        for (k = std::max(k, i + 1); k < end && foldersAhead_.size() + group.size() < most; ++k) {
            const FoundChild &c = cur.data->children[static_cast<std::size_t>(k - cur.from)];
            if (c.what != FoundChild::What::Folder || !c.item) continue;
            if (looks() && (!c.look.stamp || !c.look.stamp->folder)) continue;
            if (foldersAhead_.count(c.item->AbsolutePath())) continue;
            if (!grouped) {
                foldersAhead_.emplace(c.item->AbsolutePath(), startFolder(c.item));
                continue;
            }
            group.emplace_back(c.item, prepareFolder(c.item));
            if (group.size() == kKindsFoldersPerCall) startGroup(group);
        }
        startGroup(group);
    }

    bool looks() const { return static_cast<bool>(hooks_.looked); }

    Stretch startChildren(const FolderItemPtr &listed, int from, int to, bool looks) {
        Stretch a;
        a.data = std::make_shared<ChildrenCall>();
        a.data->listed = listed;
        MakeChildren(*listed, from, to, a.data->children);
        a.from = from;
        a.startedAt = WorkerSwitches();
        a.call = StartOffThread(
            [data = a.data, from, to, looks, headBytes = hooks_.headBytes, fileItems = fileItems_] {
                LookAtChildrenOf(*data, from, to, looks, headBytes, fileItems);
            },
            DiskOf(listed->AbsolutePath()));
        return a;
    }

    // Whether the looks of `s` still serve: no turn since its call started,
    // or the folder's path still leads to the folder it looked in, as a call
    // made since the last turn saw it. False also when the walk was stopped
    // while that call waited for the disk.
    bool stillServes(Stretch &s, const FolderItem &listed) {
        const std::uint64_t now = WorkerSwitches();
        if (s.startedAt == now || s.validAt == now + 1) return true;
        if (!s.data->seen || !stillLeadsTo(listed.AbsolutePath(), *s.data->seen)) return false;
        s.validAt = folderSeenAt_;
        return true;
    }

    // Whether `path` leads to the folder `id` as a small call made since the
    // event loop's last turn sees it (one such call per folder and turn);
    // false also when the walk was stopped while the call waited.
    bool stillLeadsTo(const std::string &path, const ItemIdentity &id) {
        if (folderSeenAt_ != WorkerSwitches() + 1 || folderSeenPath_ != path) {
            auto seen = std::make_shared<std::optional<ItemIdentity>>();
            if (!offMain(path,
                         [seen, path] { *seen = FolderItem(path, FolderItem::Kind::Folder).Identity(); }))
                return false;
            folderSeen_ = *seen;
            folderSeenPath_ = path;
            folderSeenAt_ = WorkerSwitches() + 1;
        }
        return folderSeenAt_ == WorkerSwitches() + 1 && folderSeen_ && *folderSeen_ == id;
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
    const bool fileItems_;
    WalkPath path_;
    bool given_up_ = false;
    // The folder a path led to as the last small call saw it, and when (the
    // worker's switches then, plus one; 0 for never).
    std::optional<ItemIdentity> folderSeen_;
    std::string folderSeenPath_;
    std::uint64_t folderSeenAt_ = 0;
    // Calls at the start of subfolders the walk has yet to reach, by path;
    // any the walk does not take are given up with the walker.
    std::unordered_map<std::string, FolderCall> foldersAhead_;
    // The stretch whose subfolders have been looked for, and the child to
    // look at next.
    std::pair<const ChildrenCall *, int> scanFrom_{nullptr, 0};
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
    Walker walker(hooks, kept, false);
    bool folder = false;
    ItemLook look;
    if (const FolderItemPtr handed = walker.start(item, folder, look)) walker.visit(handed, folder, look, 1);
    if (kept) kept->counted_ = static_cast<std::size_t>(count) + kept->folders_.size();
    return count;
}

} // namespace vt::walk

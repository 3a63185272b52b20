#include "actions/renamecall.h"

#include "actions/runfilestep.h"
#include "actions/runsafety.h"
#include "platform/folderitem.h"
#include "platform/localized.h"
#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace vt::rundriver {

namespace {

// The folders a helper keeps open between renames are opened again after
// this long, as a worker's are after each of its slices.
constexpr std::chrono::milliseconds kKeepFoldersFor{10};

// The call's own state, shared with the helper: a call given up runs on
// alone with it.
struct RenameCall {
    RenameWork work;
    std::atomic<std::int64_t> renames{0};
    std::mutex mutex;                     // guards what follows
    std::vector<runplan::Result> results; // once the call returned
    bool over = false;
    std::vector<std::string> nameNow; // per entry
    std::vector<std::size_t> underWay;

    std::size_t Index(const runplan::Entry &e) const {
        return static_cast<std::size_t>(&e - work.entries->data());
    }

    int Rename(const runplan::Entry &entry, const std::string &from, const std::string &to,
               std::string &why) {
        if (ValidateNewName(from)) {
            why = LocalizedMessage("Run.BadPath", "the listed path is not a valid absolute path");
            return static_cast<int>(kFileBadName);
        }
        const std::size_t e = Index(entry);
        FolderItem item(FolderItem::PathInFolder(entry.folder, from));
        {
            const std::lock_guard<std::mutex> lock(mutex);
            item.ExpectItem(work.stamps[e]);
            underWay = {e};
        }
        const bool renamed = item.Rename(to);
        {
            // Known from now on by what this rename made: a parked item, one
            // put back and a row carried on after its rename alike.
            const std::lock_guard<std::mutex> lock(mutex);
            work.stamps[e] = *item.ExpectedItem();
            if (renamed) nameNow[e] = to;
            underWay.clear();
        }
        if (renamed) return 0;
        why = ReasonOf(item);
        return item.LastErrorCode();
    }

    int Exchange(const runplan::Entry &a, const std::string &aName, const runplan::Entry &b,
                 const std::string &bName, std::string &why) {
        const std::size_t ea = Index(a), eb = Index(b);
        ItemStamp sa, sb;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            sa = work.stamps[ea];
            sb = work.stamps[eb];
            underWay = {ea, eb};
        }
        const int r = runsafety::ExchangeNames(a, aName, b, bName, why, &sa, &sb);
        const std::lock_guard<std::mutex> lock(mutex);
        work.stamps[ea] = sa;
        work.stamps[eb] = sb;
        if (r == 0) {
            nameNow[ea] = bName;
            nameNow[eb] = aName;
        }
        underWay.clear();
        return r;
    }

    // On the helper (or in place on the main stack).
    void Run(const RenameInPlace &inPlace) {
        const bool helper = OnOffThreadHelper();
        std::optional<ReachedFolderCache> keep;
        keep.emplace();
        auto kept = std::chrono::steady_clock::now();
        const auto afterStep = [&] {
            renames.fetch_add(1, std::memory_order_relaxed);
            if (!helper) {
                if (inPlace.afterStep) inPlace.afterStep();
                return;
            }
            if (const auto now = std::chrono::steady_clock::now(); now - kept >= kKeepFoldersFor) {
                keep.reset();
                keep.emplace();
                kept = now;
            }
        };
        const auto stop = [&] {
            if (!helper) return inPlace.stopRequested && inPlace.stopRequested();
            const std::atomic<bool> *flag = CallStopFlag();
            return (flag && flag->load()) || OffThreadCallGivenUp();
        };
        std::vector<runplan::Result> done = runplan::Execute(
            *work.entries, work.plan,
            [this](const runplan::Entry &e, const std::string &from, const std::string &to,
                   std::string &why) { return Rename(e, from, to, why); },
            work.salt, afterStep,
            [this](const runplan::Entry &a, const std::string &aName, const runplan::Entry &b,
                   const std::string &bName, std::string &why) { return Exchange(a, aName, b, bName, why); },
            runsafety::ReportStranded, stop);
        const std::lock_guard<std::mutex> lock(mutex);
        results = std::move(done);
        over = true;
    }

    // What the helper is known to have done when its call was given up.
    std::vector<runplan::Result> KnownSoFar() {
        std::vector<runplan::Result> known(nameNow.size());
        for (std::size_t e = 0; e < known.size(); ++e) {
            const runplan::Entry &entry = (*work.entries)[e];
            runplan::Result &r = known[e];
            r.currentName = nameNow[e];
            if (!work.plan[e].accepted) {
                r.state = runplan::Result::State::Refused;
                r.reason = work.plan[e].reason;
            } else if (nameNow[e] == entry.newName) {
                r.state = runplan::Result::State::Done;
            } else {
                r.state = runplan::Result::State::NotDone;
                if (nameNow[e] != entry.name) underWay.push_back(e); // parked
            }
        }
        return known;
    }
};

} // namespace

RenameOutcome CarryOutOffThread(RenameWork work, const RenameInPlace &inPlace,
                                const std::function<bool(std::int64_t renames)> &poll) {
    const auto call = std::make_shared<RenameCall>();
    call->work = std::move(work);
    call->nameNow.reserve(call->work.entries->size());
    for (const runplan::Entry &e : *call->work.entries) call->nameNow.push_back(e.name);
    // In place on the main stack, where `inPlace` is used; never on a helper.
    try {
        (void)OffThread([call, inPlace] { call->Run(inPlace); },
                        [&call, &poll] { return poll(call->renames.load(std::memory_order_relaxed)); },
                        Patience::WhileAnswering);
    } catch (const WorkerCancelled &) {
        // Quitting: the call was asked to stop and waited for while its
        // disk answered. An item it left under a temporary name is told of.
        const std::lock_guard<std::mutex> lock(call->mutex);
        const std::vector<runplan::Result> now = call->over ? call->results : call->KnownSoFar();
        for (std::size_t e = 0; e < now.size(); ++e) {
            const runplan::Entry &entry = (*call->work.entries)[e];
            if (now[e].currentName != entry.name && now[e].currentName != entry.newName)
                runsafety::ReportStranded(entry, now[e].currentName);
        }
        throw;
    }
    RenameOutcome out;
    const std::lock_guard<std::mutex> lock(call->mutex);
    out.stamps = call->work.stamps;
    if (call->over) {
        out.results = std::move(call->results);
        return out;
    }
    out.results = call->KnownSoFar();
    out.underWay = call->underWay;
    out.namesNow = [call] {
        const std::lock_guard<std::mutex> lock(call->mutex);
        return call->nameNow;
    };
    return out;
}

} // namespace vt::rundriver

#include "actions/renamecall.h"

#include "actions/runfilestep.h"
#include "actions/runsafety.h"
#include "platform/folderitem.h"
#include "platform/localized.h"
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace vt::rundriver {

namespace {

// The folders a helper keeps open between renames are opened again after
// this long, as a worker's are after each of its slices.
constexpr std::chrono::milliseconds kKeepFoldersFor{10};

// The entries of one disk whose renames one call carries out: those of
// folders that follow each other in the order of the renames.
struct Stretch {
    DiskKey disk = kAnyDisk;
    std::vector<std::size_t> members; // ascending; empty: every entry
};

// What the helper renames in the stretch under way: the entries as handed
// to the plan's executor, and the run's entry of each.
struct Running {
    const std::vector<runplan::Entry> *entries = nullptr;
    const std::vector<std::size_t> *members = nullptr; // null: the run's own entries
};

// The call's own state, shared with the helper: a call given up runs on
// alone with it.
struct RenameCall {
    RenameWork work;
    std::atomic<std::int64_t> renames{0};
    std::mutex mutex;                     // guards what follows
    std::vector<runplan::Result> results; // per entry, once its stretch returned
    std::vector<char> settled;            // per entry: its stretch returned
    std::vector<std::string> nameNow;     // per entry
    std::vector<std::size_t> underWay;
    Running running; // on the helper only

    std::size_t Index(const runplan::Entry &e) const {
        const auto at = static_cast<std::size_t>(&e - running.entries->data());
        return running.members ? (*running.members)[at] : at;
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

    // On the helper (or in place on the main stack): the renames of one
    // stretch.
    void Run(const RenameInPlace &inPlace, const Stretch &stretch) {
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
        // A stretch of some of the entries is planned as they were, each
        // waiting for an entry of its own folder.
        std::vector<runplan::Entry> some;
        std::vector<runplan::Decision> plan;
        if (!stretch.members.empty()) PickStretch(stretch.members, some, plan);
        running =
            stretch.members.empty() ? Running{work.entries.get(), nullptr} : Running{&some, &stretch.members};
        std::vector<runplan::Result> done = runplan::Execute(
            *running.entries, stretch.members.empty() ? work.plan : plan,
            [this](const runplan::Entry &e, const std::string &from, const std::string &to,
                   std::string &why) { return Rename(e, from, to, why); },
            work.salt, afterStep,
            [this](const runplan::Entry &a, const std::string &aName, const runplan::Entry &b,
                   const std::string &bName, std::string &why) { return Exchange(a, aName, b, bName, why); },
            runsafety::ReportStranded, stop);
        const std::lock_guard<std::mutex> lock(mutex);
        if (stretch.members.empty()) {
            results = std::move(done);
            settled.assign(results.size(), 1);
            return;
        }
        for (std::size_t k = 0; k < stretch.members.size(); ++k) {
            results[stretch.members[k]] = std::move(done[k]);
            settled[stretch.members[k]] = 1;
        }
    }

    // The entries of a stretch and their plan, each entry waited for
    // given by its place in the stretch.
    void PickStretch(const std::vector<std::size_t> &members, std::vector<runplan::Entry> &some,
                     std::vector<runplan::Decision> &plan) const {
        some.reserve(members.size());
        plan.reserve(members.size());
        for (const std::size_t e : members) {
            some.push_back((*work.entries)[e]);
            plan.push_back(work.plan[e]);
        }
        for (runplan::Decision &d : plan)
            if (d.waitsFor >= 0)
                d.waitsFor = static_cast<int>(
                    std::lower_bound(members.begin(), members.end(), static_cast<std::size_t>(d.waitsFor)) -
                    members.begin());
    }

    // What the renames are known to have done: as each stretch that
    // returned told; for the rest, what the helper has told so far (a
    // stretch given up, or one not reached).
    // `take`: the results of the stretches that returned are moved out,
    // for the last look (no stretch writes them once it has returned).
    std::vector<runplan::Result> KnownSoFar(bool take = false) {
        std::vector<runplan::Result> known(nameNow.size());
        for (std::size_t e = 0; e < known.size(); ++e) {
            if (settled[e]) {
                known[e] = take ? std::move(results[e]) : results[e];
                continue;
            }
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

// The stretches of the renames, in the order they are carried out (the
// plan's executor's: deepest folder first), each the entries of the run of
// folders on one disk. One stretch of every entry where all are on one disk.
std::vector<Stretch> StretchesOf(const RenameWork &work) {
    const std::vector<runplan::Entry> &entries = *work.entries;
    std::vector<DiskKey> disks(entries.size(), kAnyDisk);
    FolderDisks folders;
    std::optional<DiskKey> one;
    bool several = false;
    for (std::size_t e = 0; e < entries.size(); ++e, YieldNow()) {
        if (!work.plan[e].accepted) continue;
        disks[e] = folders.Of(entries[e].folder);
        several = several || (one && *one != disks[e]);
        one = disks[e];
    }
    if (!several) return {Stretch{one.value_or(kAnyDisk), {}}};
    std::map<std::string_view, std::vector<std::size_t>> byFolder;
    for (std::size_t e = 0; e < entries.size(); ++e, YieldNow())
        if (work.plan[e].accepted) byFolder[entries[e].folder].push_back(e);
    std::vector<const std::pair<const std::string_view, std::vector<std::size_t>> *> order;
    for (const auto &f : byFolder) order.push_back(&f);
    std::sort(order.begin(), order.end(), [](const auto *a, const auto *b) {
        return runplan::FolderComesFirst(std::string(a->first), std::string(b->first));
    });
    std::vector<Stretch> stretches;
    for (const auto *f : order) {
        const DiskKey disk = disks[f->second.front()];
        if (stretches.empty() || stretches.back().disk != disk) stretches.push_back({disk, {}});
        std::vector<std::size_t> &members = stretches.back().members;
        members.insert(members.end(), f->second.begin(), f->second.end());
        YieldNow();
    }
    for (Stretch &st : stretches) std::sort(st.members.begin(), st.members.end());
    return stretches;
}

} // namespace

RenameOutcome CarryOutOffThread(RenameWork work, const RenameInPlace &inPlace,
                                const std::function<bool(std::int64_t renames)> &poll) {
    const auto call = std::make_shared<RenameCall>();
    call->work = std::move(work);
    const std::size_t n = call->work.entries->size();
    call->nameNow.reserve(n);
    call->results.resize(n);
    call->settled.assign(n, 0);
    for (const runplan::Entry &e : *call->work.entries) call->nameNow.push_back(e.name);
    // Each stretch is a call on its own disk, so that a disk that does not
    // answer holds up its own renames only; a Cancel ends the renames at
    // the stretch it is heard in.
    bool stopped = false;
    bool over = true;
    try {
        for (Stretch &stretch : StretchesOf(call->work)) {
            if (stopped) break;
            const auto st = std::make_shared<const Stretch>(std::move(stretch));
            // In place on the main stack, where `inPlace` is used; never on a helper.
            over = OffThread([call, inPlace, st] { call->Run(inPlace, *st); },
                             [&call, &poll, &stopped] {
                                 stopped = stopped || poll(call->renames.load(std::memory_order_relaxed));
                                 return stopped;
                             },
                             Patience::WhileAnswering, st->disk);
            if (!over) break;
            // Stopped within the stretch: an entry it did not reach.
            const std::lock_guard<std::mutex> lock(call->mutex);
            const auto notDone = [&call](std::size_t e) {
                return call->results[e].state == runplan::Result::State::NotDone;
            };
            if (st->members.empty())
                for (std::size_t e = 0; e < n && !stopped; ++e) stopped = notDone(e);
            for (const std::size_t e : st->members) stopped = stopped || notDone(e);
        }
    } catch (const WorkerCancelled &) {
        // Quitting: the call was asked to stop and waited for while its
        // disk answered. An item it left under a temporary name is told of.
        const std::lock_guard<std::mutex> lock(call->mutex);
        const std::vector<runplan::Result> now = call->KnownSoFar();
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
    out.results = call->KnownSoFar(true);
    if (over) {
        call->underWay.clear();
        return out;
    }
    out.underWay = call->underWay;
    out.namesNow = [call] {
        const std::lock_guard<std::mutex> lock(call->mutex);
        return RenameOutcome::Now{call->nameNow, call->underWay};
    };
    return out;
}

} // namespace vt::rundriver

#include "actions/runlooks.h"

#include "platform/folderitem.h"
#include "platform/pool.h"
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace vt::runlooks {

namespace {

// The least time a batch of looks is given, however little is left of the
// worker's slice: the worker gives the event loop its turns while it waits.
constexpr std::chrono::nanoseconds kLeastBatchTime = std::chrono::milliseconds(50);

} // namespace

namespace {

// The disk of every look, looked up once for each run of places in one
// folder; the window gets its turns meanwhile.
std::shared_ptr<const std::vector<DiskKey>> DisksOf(std::size_t n, const LookPlace &place) {
    FolderDisks folders;
    auto disks = std::make_shared<std::vector<DiskKey>>(n);
    for (std::size_t k = 0; k < n; ++k) {
        (*disks)[k] = folders.Of(place(k));
        if ((k & 1023) == 1023) YieldNow();
    }
    return disks;
}

// The looks of InBatches, each batch waited for as `patience` says; false
// when one was given up or `stop` came first. A batch ends where the disk
// changes: it names the one disk it looks at.
bool LookInBatches(std::size_t n, std::function<void(std::size_t k)> look, const LookPlace &place,
                   const std::function<bool()> &stop, Patience patience) {
    const auto fn = std::make_shared<std::function<void(std::size_t)>>(std::move(look));
    const auto next = std::make_shared<std::atomic<std::size_t>>(0);
    const std::shared_ptr<const std::vector<DiskKey>> disks = DisksOf(n, place);
    while (next->load() < n) {
        if (patience == Patience::AtStop && stop && stop()) return false;
        const auto budget = std::max<std::chrono::nanoseconds>(TimeLeftInSlice(), kLeastBatchTime);
        const DiskKey disk = (*disks)[next->load()];
        const bool over = OffThread(
            [fn, next, n, budget, disks, disk] {
                const auto until = std::chrono::steady_clock::now() + budget;
                const ReachedFolderCache keep;
                for (std::size_t k = next->load(); k < n && (*disks)[k] == disk && !OffThreadCallGivenUp();) {
                    (*fn)(k);
                    next->store(++k);
                    if ((k & 15) == 0 && std::chrono::steady_clock::now() >= until) break;
                }
            },
            stop, patience, disk);
        if (!over) return false;
    }
    return true;
}

} // namespace

bool InBatches(std::size_t n, std::function<void(std::size_t k)> look, const LookPlace &place,
               const std::function<bool()> &stop) {
    return LookInBatches(n, std::move(look), place, stop, Patience::AtStop);
}

bool InBatchesWhileAnswering(std::size_t n, std::function<void(std::size_t k)> look, const LookPlace &place) {
    // Handed over as after a Cancel: a disk that answers is waited for, a
    // silent one given up.
    return LookInBatches(
        n, std::move(look), place, [] { return true; }, Patience::WhileAnswering);
}

std::optional<runplan::Occupants>
OccupantsOf(const std::shared_ptr<const std::vector<runplan::Entry>> &entries,
            const std::function<bool()> &stop) {
    const auto found = std::make_shared<runplan::Occupants>(entries->size());
    const bool all = InBatches(
        entries->size(),
        [entries, found](std::size_t k) {
            const runplan::Entry &e = (*entries)[k];
            if (!ValidateNewName(e.newName)) (*found)[k] = FolderItem::IdentityInFolder(e.folder, e.newName);
        },
        [&entries](std::size_t k) { return std::string_view((*entries)[k].folder); }, stop);
    if (!all) return std::nullopt;
    return std::move(*found);
}

runplan::CaseLook CaseBook::Look() {
    runplan::CaseLook look;
    look.folds = [this](const std::string &folder, const std::string &name) {
        Key key{folder, name};
        if (const auto it = folds_.find(key); it != folds_.end()) return it->second;
        missed_.push_back({true, std::move(key)});
        return false;
    };
    look.spelling = [this](const std::string &folder, const std::string &name) -> std::optional<std::string> {
        Key key{folder, name};
        if (const auto it = spelling_.find(key); it != spelling_.end()) return it->second;
        missed_.push_back({false, std::move(key)});
        return std::nullopt;
    };
    return look;
}

bool CaseBook::LookAtMissed(const std::function<bool()> &stop) {
    struct Answers {
        std::vector<Question> asked;
        std::vector<bool> folds;
        std::vector<std::optional<std::string>> spelling;
    };
    const auto a = std::make_shared<Answers>();
    a->asked = std::move(missed_);
    missed_.clear();
    a->folds.resize(a->asked.size());
    a->spelling.resize(a->asked.size());
    const bool all = InBatches(
        a->asked.size(),
        [a](std::size_t k) {
            const Question &q = a->asked[k];
            if (q.folds)
                a->folds[k] = FolderItem::FoldsCaseIn(q.key.first, q.key.second);
            else
                a->spelling[k] = FolderItem::SpellingInFolder(q.key.first, q.key.second);
        },
        [&a](std::size_t k) { return std::string_view(a->asked[k].key.first); }, stop);
    if (!all) return false;
    for (std::size_t k = 0; k < a->asked.size(); ++k) {
        if (a->asked[k].folds)
            folds_[a->asked[k].key] = a->folds[k];
        else
            spelling_[a->asked[k].key] = a->spelling[k];
    }
    return true;
}

} // namespace vt::runlooks

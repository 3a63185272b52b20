#include "shell/app_looks.h"

#include "platform/pool.h"
#include "platform/thread.h"

#include <QTimer>

#include <atomic>
#include <mutex>
#include <utility>

namespace vt {

namespace {

// How often the event loop looks at the calls while any is under way.
constexpr int kWatchMs = 10;

// What the helper calls of one request found, shared with them: a call
// dropped by the event loop may still run, so it owns all it uses.
struct Findings {
    std::mutex m;
    std::vector<bool> done;
    std::vector<FolderItemPtr> items;
};

// One helper call on a run of a request's paths.
struct Chain {
    HandedOver call;
    std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

struct DocumentLooks::Request {
    std::shared_ptr<const std::vector<std::string>> paths;
    std::string cwd;
    PathGiver giver = PathGiver::ThisProcess;
    Found found;
    Settled settled;
    std::shared_ptr<Findings> findings = std::make_shared<Findings>();
    Chain chain;
    std::vector<Fate> fates;
    std::size_t next = 0; // the first path not settled

    // Hands the paths from `next` on to a new helper call.
    void startChain() {
        chain = Chain{};
        std::string from = (*paths)[next];
        if (from.empty() || from.front() != '/') from = cwd + "/" + from;
        chain.call = HandOverToHelper(
            [paths = paths, cwd = cwd, giver = giver, findings = findings, dropped = chain.dropped,
             start = next] {
                for (std::size_t i = start; i < paths->size(); ++i) {
                    if (dropped->load()) return;
                    FolderItemPtr item = OpenDocumentItem((*paths)[i], cwd, giver);
                    std::lock_guard lock(findings->m);
                    if (dropped->load()) return; // given up meanwhile: it tells nothing more
                    findings->done[i] = true;
                    findings->items[i] = std::move(item);
                }
            },
            DiskOf(from));
    }

    // Drops the call: whatever it finds from now on is not looked at.
    void dropChain() {
        std::lock_guard lock(findings->m);
        chain.dropped->store(true);
    }

    Outcome outcome(bool ended) const {
        Outcome o;
        o.paths = *paths;
        o.fates = fates;
        std::lock_guard lock(findings->m);
        o.items = findings->items;
        o.ended = ended;
        return o;
    }
};

std::vector<std::string> DocumentLooks::Outcome::Paths(Fate fate) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (fates[i] == fate) out.push_back(paths[i]);
    return out;
}

DocumentLooks::DocumentLooks() : timer_(std::make_unique<QTimer>()) {
    timer_->setInterval(kWatchMs);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { tick(); });
}

DocumentLooks::~DocumentLooks() { EndAll(); }

void DocumentLooks::Look(std::vector<std::string> paths, std::string cwd, PathGiver giver, Found found,
                         Settled settled) {
    auto r = std::make_unique<Request>();
    r->fates.assign(paths.size(), Fate::Looking);
    r->findings->done.assign(paths.size(), false);
    r->findings->items.assign(paths.size(), nullptr);
    r->paths = std::make_shared<const std::vector<std::string>>(std::move(paths));
    r->cwd = std::move(cwd);
    r->giver = giver;
    r->found = std::move(found);
    r->settled = std::move(settled);
    if (!r->paths->empty()) r->startChain();
    requests_.push_back(std::move(r));
    // Even a request with nothing to look at is settled from the event loop.
    if (!timer_->isActive()) timer_->start(0);
}

bool DocumentLooks::advance(Request &r, std::vector<std::function<void()>> &after) {
    const std::size_t count = r.paths->size();
    while (r.next < count) {
        FolderItemPtr item;
        bool done;
        {
            std::lock_guard lock(r.findings->m);
            done = r.findings->done[r.next];
            item = r.findings->items[r.next];
        }
        if (!done) {
            if (!r.chain.call.Silent()) return false;
            {
                // Silent on this path, unless it answered just now.
                std::lock_guard lock(r.findings->m);
                if (r.findings->done[r.next]) continue;
                r.chain.dropped->store(true);
            }
            r.fates[r.next] = Fate::Silent;
            if (++r.next < count) r.startChain();
            continue;
        }
        if (!item) {
            r.fates[r.next] = Fate::NoItem;
        } else if (r.found) {
            r.fates[r.next] = Fate::HandedOn;
            after.push_back([found = r.found, item] { found(item); });
        } else {
            r.fates[r.next] = Fate::Found;
        }
        ++r.next;
    }
    return true;
}

void DocumentLooks::tick() {
    if (ticking_) return;
    std::vector<std::function<void()>> after;
    {
        ticking_ = true;
        for (auto it = requests_.begin(); it != requests_.end();) {
            if (!advance(**it, after)) {
                ++it;
                continue;
            }
            after.push_back([settled = (*it)->settled, outcome = (*it)->outcome(false)] {
                if (settled) settled(outcome);
            });
            it = requests_.erase(it);
        }
        if (requests_.empty())
            timer_->stop();
        else if (timer_->interval() != kWatchMs || !timer_->isActive())
            timer_->start(kWatchMs);
        ticking_ = false;
    }
    // Told once the looks are consistent: a message shown here turns the
    // event loop, and with it the next tick.
    for (const auto &tell : after) tell();
}

void DocumentLooks::EndAll() {
    std::list<std::unique_ptr<Request>> ending = std::move(requests_);
    requests_.clear();
    timer_->stop();
    for (const auto &r : ending) {
        r->dropChain();
        if (r->settled) r->settled(r->outcome(true));
    }
}

} // namespace vt

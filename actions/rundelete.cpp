/*
 * Marks as done the pending rows whose items vanished with a folder whose delete a stop cut short,
 * and deletes items for good. Both do their disk work through OffThread on the item's disk, so a
 * disk that does not answer never holds up the window's thread.
 */
#include "actions/rundelete.h"

#include "platform/pool.h"
#include "platform/thread.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace vt::rundriver {

void FinishRowsGoneWithTheirFolder(const FileStep &step, std::vector<RowResult> &rows, int from,
                                   const std::function<std::string(int row)> &pathNow) {
    std::set<std::string, std::less<>> partly;
    {
        const std::lock_guard<std::mutex> lock(step.carriedMutex);
        // Copied under carriedMutex, so the look below holds no lock while it reaches the disk.
        partly = step.partlyDeleted;
    }
    if (partly.empty()) return;
    struct Look {
        std::vector<int> rows;
        std::vector<FolderItemPtr> items;
    };
    // Shared with the helper: a call given up may outlive this function, so it owns the rows and
    // items it reads.
    const auto look = std::make_shared<Look>();
    for (int k = std::max(from, 0); k < static_cast<int>(rows.size()); ++k) {
        if (rows[static_cast<std::size_t>(k)].state != RowState::Pending) continue;
        const std::string path = pathNow(k);
        if (!FileStep::Within(partly, path)) continue;
        if (FolderItemPtr item = FolderItem::FromPath(path)) {
            look->rows.push_back(k);
            look->items.push_back(std::move(item));
        }
    }
    if (look->items.empty()) return;
    // Asked after the stop: waited for while its disk answers.
    const std::optional<std::vector<char>> gone = OffThread(
        [look] {
            std::vector<char> g(look->items.size(), 0);
            // Once the call is given up the remaining checks are skipped and their entries stay 0,
            // not gone.
            for (std::size_t k = 0; k < look->items.size() && !OffThreadCallGivenUp(); ++k)
                g[k] = !look->items[k]->Exists() && look->items[k]->LastErrorCode() == kFileNotFound;
            return g;
        },
        [] { return true; }, Patience::WhileAnswering, DiskOf(look->items.front()->AbsolutePath()));
    // No answer from the call: the rows keep their state.
    if (!gone) return;
    for (std::size_t k = 0; k < look->items.size(); ++k)
        if ((*gone)[k]) {
            RowResult &r = rows[static_cast<std::size_t>(look->rows[k])];
            r.state = RowState::Done;
            r.reason.clear();
        }
}

void DeleteForGood(const FolderItemPtr &item, bool recursive) {
    if (!item) return;
    // Every look and the delete on a helper; quitting gives up a delete
    // whose disk hangs: the call owns its item.
    (void)OffThread(
        [item, recursive] {
            if (!item->Exists()) return;
            if (!recursive && item->IsFolder()) {
                // Only an empty folder goes without the recursive flag.
                item->Refresh();
                // A folder that still holds items, or whose listing failed, is left in place.
                if (item->Count() > 0 || item->LastErrorCode() != kFileOk) return;
            }
            item->Delete(true);
        },
        {}, Patience::WhileAnswering, DiskOf(item->AbsolutePath()));
}

} // namespace vt::rundriver

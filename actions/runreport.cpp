#include "actions/runreport.h"

#include "actions/runfilestep.h"
#include "actions/runlooks.h"
#include "platform/folderitem.h"
#include "platform/fserror.h"
#include "platform/labels.h"
#include "platform/localized.h"
#include "platform/text.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace vt::rundriver {

std::string ClosingMessage(const ReportRows &in, bool cancelled) {
    const std::vector<RowResult> &rows = *in.rows;
    std::vector<ReportText::FailedItem> failed, lacking;
    std::size_t done = 0, failures = 0, notDone = 0;
    const std::string notDoneReason =
        LocalizedMessage("Run.NotDoneCancelled", "not done: the run was cancelled");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowResult &own = rows[i];
        const int first = own.state == RowState::Skipped ? in.duplicateOf(i) : -1;
        const bool again = first >= 0;
        const RowResult &r = again ? rows[static_cast<std::size_t>(first)] : own;
        switch (r.state) {
        case RowState::Done:
            // A copy that stands without an attribute its original has.
            if (!again && !r.reason.empty()) lacking.push_back({in.listedPath(i), r.reason});
            ++done;
            break;
        case RowState::Unchanged: ++done; break;
        case RowState::Failed:
            ++failures;
            if (!again) failed.push_back({in.listedPath(i), r.reason});
            break;
        case RowState::Skipped: break; // not selected: no row of the run
        case RowState::Pending:        // never left so; counted all the same
        case RowState::Cancelled:
            ++notDone;
            if (!again) failed.push_back({in.listedPath(i), r.reason.empty() ? notDoneReason : r.reason});
            break;
        }
    }
    // A stop that came when every row was over already left nothing undone.
    if (cancelled && notDone > 0)
        return ReportText::FailureReport(
            LocalizedMessage("Run.Cancelled",
                             "The run was cancelled: %1 rows done, %2 failed, %3 not done (cancelled)",
                             {Str(done), Str(failures), Str(notDone)}),
            failed);
    // Copies that lack an attribute are told after the rest, as cp -p warns.
    std::string lacks;
    if (!lacking.empty())
        lacks = ReportText::FailureReport(
            LocalizedMessage("Run.CopiesLackAttributes",
                             "%1 copies lack attributes their originals have:", {Str(lacking.size())}),
            lacking);
    if (failed.empty()) return lacks.empty() ? "完了しました" : "完了しました\n" + lacks;
    return ReportText::FailureReport("処理できなかった項目があります（" + Str(failed.size()) + " 件）",
                                     failed) +
           (lacks.empty() ? "" : "\n" + lacks);
}

bool MayBeGone(const RowResult &r, const std::string &notFound) {
    if (r.state != RowState::Failed && r.state != RowState::Cancelled && r.state != RowState::Pending)
        return false;
    return r.reason != notFound;
}

namespace {

// Whether `path` may hold the item `listed`: false only when nothing is
// there, or an item its disk tells apart from it.
bool HoldsTheListedItem(const std::string &path, const ItemStamp &listed) {
    const FolderItemPtr item = FolderItem::FromPath(path);
    if (!item) return false;
    item->ExpectItem(listed);
    if (item->IsExpectedItem()) return true;
    if (item->LastErrorCode() == kFileNotFound) return false;
    // A disk that numbers its items anew cannot tell them apart.
    return item->LastErrorCode() != kFileChanged || item->LastErrno() == kErrNumberedAnew;
}

} // namespace

std::string GoneRowsText(const ReportRows &in, std::vector<GoneLook> looks) {
    if (looks.empty()) return {};
    // The looks own what they use: a batch given up runs on alone.
    struct Places {
        std::vector<GoneLook> looks;
        std::vector<char> gone;
    };
    const auto shared = std::make_shared<Places>();
    shared->looks = std::move(looks);
    shared->gone.assign(shared->looks.size(), 0);
    const bool all = runlooks::InBatchesWhileAnswering(
        shared->looks.size(),
        [shared](std::size_t k) {
            const GoneLook &look = shared->looks[k];
            bool found = false;
            for (const std::string &place : look.places) {
                const FolderItemPtr item = FolderItem::FromPath(place);
                // Only a clear "not found" counts: a place that cannot be
                // looked at may still hold it.
                found = !item || item->Exists() || item->LastErrorCode() != kFileNotFound;
                if (found) break;
            }
            if (!found && !look.newName.empty()) found = HoldsTheListedItem(look.newName, look.listed);
            shared->gone[k] = found ? 0 : 1;
        },
        [&shared](std::size_t k) { return std::string_view(shared->looks[k].places.front()); });
    if (!all) return {};
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < shared->looks.size(); ++k)
        if (shared->gone[k]) paths.push_back(in.listedPath(shared->looks[k].row));
    if (paths.empty()) return {};
    constexpr std::size_t kShown = 15;
    // Appended piece by piece ("\n" + a string has GCC 12 warn falsely at -O3).
    std::string text = "\n";
    text.append(LocalizedMessage("Run.GoneUnderTheRun",
                                 "The items of %1 rows not done or failed are no longer where they were "
                                 "listed, nor under their new names:",
                                 {Str(paths.size())}));
    for (std::size_t k = 0; k < paths.size() && k < kShown; ++k) text.append("\n").append(paths[k]);
    if (paths.size() > kShown) text.append("\n").append(ReportText::FailureMore(paths.size() - kShown));
    return text;
}

void TellGivenUpRenames(const std::vector<runplan::Entry> &entries, const std::vector<std::size_t> &underWay,
                        const std::vector<std::string> &namesNow, const std::vector<std::size_t> &inFlight,
                        int action, const std::function<RowResult &(std::size_t entry)> &rowOf) {
    for (const std::size_t e : underWay) {
        if (std::find(inFlight.begin(), inFlight.end(), e) != inFlight.end()) continue;
        const runplan::Entry &entry = entries[e];
        RowResult &r = rowOf(e);
        if (namesNow[e] == entry.name) {
            r = {RowState::Cancelled, {}};
        } else if (namesNow[e] == entry.newName) {
            if (IsFileAction(action))
                r = {RowState::Cancelled,
                     RenamedNotCarried(action, FolderItem::PathInFolder(entry.folder, entry.newName))};
            else
                r = {RowState::Done, {}};
        }
    }
}

} // namespace vt::rundriver

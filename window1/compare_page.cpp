// The comparison pages' handlers on the main window: the comparison run and
// the result page with its file actions. The input lists are in
// input_lists.cpp.
#include "compare/engine.h"
#include "compare/resultactions.h"
#include "filelist/walk.h"
#include "platform/binarystream.h"
#include "platform/confirm.h"
#include "platform/dialogs.h"
#include "platform/labels.h"
#include "platform/progress.h"
#include "platform/reveal.h"
#include "platform/slices.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "window1/destination.h"
#include "window1/listlook.h"
#include "window1/openmany.h"
#include "window1/window1.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vt {

namespace {

constexpr const char *kNotWritable = "書き込み出来ないため、このフォルダへは移動できません";
constexpr const char *kDigestError = "MP_MD5 Error";

// Whether a file action may start: no job holds or is about to take the lock.
bool FileActionAllowed(Window1 &w) { return w.jobMayStart({w.MyThread4(), w.windowJobWorker()}); }

// A file action of the result page is a job of the window, done with the
// window locked (Cancel offered, Escape too): every system call on the
// files runs off the window's thread while the event loop keeps turning, so
// a disk that hangs never freezes the window.
void RunFileAction(Window1 &w, std::function<void()> work) { w.queueWindowJob(std::move(work)); }

// Result groups no longer shown are freed by the event loop a few
// milliseconds at a time: a comparison of two big lists holds hundreds of
// thousands of files in its groups, and freeing them at once would hold up
// the window. Small groups, and groups someone else still holds, are let go
// at once.
class GroupDisposal {
public:
    static void Add(std::shared_ptr<const compare::ResultGroups> groups) {
        constexpr std::size_t kAtOnceBelow = 4096;
        if (!groups || groups.use_count() > 1 || groups->members.size() < kAtOnceBelow ||
            !QCoreApplication::instance())
            return;
        GroupDisposal &d = get();
        d.waiting_.push_back(std::move(groups));
        if (d.queued_) return;
        d.queued_ = true;
        RunInSlices(std::chrono::milliseconds(4), [&d](SliceDeadline until) {
            if (!d.freeSome(until)) return false;
            d.queued_ = false;
            return true;
        });
    }

private:
    static GroupDisposal &get() {
        static GroupDisposal d;
        return d;
    }

    // Frees groups until `until` has passed; true when everything is freed.
    bool freeSome(SliceDeadline until) {
        std::size_t freed = 0;
        while (!waiting_.empty()) {
            // Made by the comparison as a plain object and held only here.
            auto &g = const_cast<compare::ResultGroups &>(*waiting_.front());
            while (!g.members.empty() || !g.groups.empty()) {
                if (!g.members.empty())
                    g.members.pop_back();
                else
                    g.groups.pop_back();
                if ((++freed & 255) == 0 && std::chrono::steady_clock::now() >= until) return false;
            }
            waiting_.pop_front();
        }
        return true;
    }

    std::deque<std::shared_ptr<const compare::ResultGroups>> waiting_;
    bool queued_ = false;
};

// A group being unpacked into the identical-files list. Up to
// kGroupRowsAtOnce rows are listed at once, in answer to the click; the rest
// of a bigger group follows on the next turns of the event loop, a few
// milliseconds at a time, so that a group of many thousand files never
// freezes the window. A new click, or emptying the result page, stops it.
constexpr std::int32_t kGroupRowsAtOnce = 4096;
constexpr auto kGroupSlice = std::chrono::milliseconds(8);

// Counts the clicks on result rows and the emptyings of the result page; an
// unpacking goes on only while it is the latest.
std::uint64_t g_unpacking = 0;

struct GroupUnpacking {
    GroupUnpacking(Window1 &w, const compare::ResultGroups &groups, std::string refText, std::int32_t count,
                   bool once)
        : window(&w), listing(groups, std::move(refText), count, once) {}
    Window1 *window;
    std::uint64_t generation = 0;
    compare::GroupListing listing; // over the window's groups, while this is the latest
};

// Lists the next rows of `u`: up to `rows` of them, or, with `rows` 0, until
// `until`; true when nothing is left (the whole group is listed, when the
// count label is set, or a later click has taken over).
bool ListSome(GroupUnpacking &u, std::int32_t rows, SliceDeadline until) {
    if (u.generation != g_unpacking) return true;
    Window1 &w = *u.window;
    Listbox &files = *w.ListBox6();
    std::vector<std::string> cells;
    for (std::int32_t done = 0; !u.listing.Complete(); ++done) {
        if (rows > 0 ? done >= rows : (done & 63) == 63 && std::chrono::steady_clock::now() >= until)
            return false;
        if (!u.listing.Next(cells)) break;
        files.AddRow(std::move(cells));
        files.SetCellAlignment(files.LastIndex(), compare::kSizeText, Listbox::kAlignCenter);
    }
    w.StaticText41()->SetText(ItemCountText(files));
    return true;
}

// Lists the first kGroupRowsAtOnce rows of `u` now and has the event loop
// list the rest a slice at a time.
void UnpackGroup(std::shared_ptr<GroupUnpacking> u) {
    if (ListSome(*u, kGroupRowsAtOnce, {})) return;
    QObject *list = u->window->ListBox6()->widget();
    RunInSlices(
        kGroupSlice, [u](SliceDeadline until) { return ListSome(*u, 0, until); }, {}, list);
}

// The identical-files list as the result page's rules read it.
compare::RowAccess FileRows(Listbox &files) {
    return {files.ListCount(),
            [&files](int row, int cell) -> const std::string & { return files.Cell(row, cell); },
            [&files](int row) { return files.Selected(row); }};
}

// The hooks of a file action: Cancel is heard on the worker, and the bar
// of the result page shows how far it is there. The calls on the files run
// off the window's thread (compare/resultactions.h).
compare::ActionHooks FileActionHooks(Window1 &w) {
    compare::ActionHooks hooks;
    hooks.stopRequested = [&w] { return OnWorkerFiber() && w.p_Stop; };
    if (OnWorkerFiber()) {
        w.ProgressBar3()->SetMaximum(100);
        w.ProgressBar3()->SetVisible(true);
        hooks.progress = [&w](int percent) { w.ProgressBar3()->SetValue(percent); };
    }
    return hooks;
}

void HideFileActionProgress(Window1 &w) {
    if (!OnWorkerFiber()) return;
    w.ProgressBar3()->SetMaximum(0);
    w.ProgressBar3()->SetVisible(false);
}

} // namespace

// ---- Comparison -----------------------------------------------------------------

void Window1::PushButton12_Action(PushButton &) {
    // A second press before the run has locked the window starts nothing.
    if (!jobMayStart({MyThread4()})) return;
    MyThread4()->Run();
}

void Window1::Checkbox20_Action(CheckBox &sender) { Popupmenu14()->SetEnabled(sender.Value()); }

void Window1::MyThread4_Run(MyThread &) {
    beginJob();
    auto groups = std::make_shared<compare::ResultGroups>();
    JobGuard guard([this, groups] {
        m_compareGroups = groups;
        ProgressBar3()->SetMaximum(0);
        ProgressBar3()->SetVisible(false);
        StaticText40()->SetText(ItemCountText(*ListBox5()));
        MP_WindowProtect(false);
    });
    PagePanel2()->SetValue(2);
    clearComparisonResults();

    Listbox &source = *Listbox3();
    Listbox &target = *Listbox4();
    // The groups' members hold the lists' own cell sets: no text is copied.
    const compare::RowTable sources{
        source.ListCount(), [&source](int r, int c) -> const std::string & { return source.Cell(r, c); },
        [&source](int r) { return source.RowCells(r); }};
    const compare::RowTable targets{
        target.ListCount(), [&target](int r, int c) -> const std::string & { return target.Cell(r, c); },
        [&target](int r) { return target.RowCells(r); }};
    ProgressBar3()->SetVisible(true);
    ProgressBar3()->SetMaximum(100);

    const compare::Combination combination = compare::ChooseCombination(
        Checkbox18()->Value(), Checkbox19()->Value(), Checkbox20()->Value(), Popupmenu14()->ListIndex());
    // At most one result row per source row: room for them all, so that the
    // result list never moves its rows while the run fills it.
    if (combination != compare::Combination::None && targets.count > 0)
        ListBox5()->ReserveRows(sources.count);

    compare::CompareHooks hooks;
    hooks.stopRequested = [this] { return p_Stop; };
    hooks.progress = [bar = ProgressBar3()](int value) { bar->SetValue(value); };
    // The files are looked at, opened and hashed on the pool, several at a
    // time. The facts are looked up with an open, which tells the files that
    // can only match themselves, or whose rows' digests stand for them,
    // readable.
    hooks.facts = compare::PlainFileFactsAndOpen;
    hooks.digest = compare::WholeFileDigest;
    hooks.readable = [](const std::string &path) { return ReadHeadSample(path, 0, true).has_value(); };
    hooks.sampledDigest = [](const std::string &path) {
        const FolderItemPtr item = FolderItem::FromPath(path);
        const std::optional<std::string> digest = item ? compare::SampledDigestNow(*item) : std::nullopt;
        return digest ? *digest : std::string();
    };
    hooks.failed = [](const std::string &) { MsgBox(kDigestError); };
    hooks.includeSource = [box = CheckBox21()] { return box->Value(); };
    hooks.found = [results = ListBox5(), &source](int row, const compare::ResultRef &ref, int count) {
        // The source row's cells kName to kDate, shared with the source list
        // (its hidden cells read empty here).
        std::vector<std::pair<std::uint32_t, std::string>> cells;
        cells.reserve(2);
        cells.emplace_back(compare::kResultCount, Str(count));
        cells.emplace_back(compare::kResultGroup, compare::RefText(ref));
        results->AddRowOver(source, row, compare::kDate + 1, std::move(cells));
        results->SetCellAlignment(results->LastIndex(), compare::kSizeText, Listbox::kAlignRight);
    };
    compare::RunComparison(sources, targets, combination, hooks, *groups);
}

std::string Window1::MP_MD5(const FolderItemPtr &item) {
    if (!item || p_Stop) return {};
    // The file is read and hashed on an off-thread helper (the digests' own
    // loop, with the helper's block buffer kept from file to file) while
    // the event loop keeps running. Cancel stops the read between blocks
    // and gives nothing, silently; a disk that then goes a second without an
    // answer is given up.
    const std::optional<std::optional<std::string>> digest = OffThread(
        [path = item->AbsolutePath()] {
            static const std::atomic<bool> kNoStop{false};
            const std::atomic<bool> *stop = CallStopFlag();
            return compare::WholeFileDigest(path, stop ? *stop : kNoStop);
        },
        [this] { return p_Stop; }, Patience::WhileAnswering, DiskOf(item->AbsolutePath()));
    if (!digest) return {};
    if (*digest) return **digest;
    if (!p_Stop) MsgBox(kDigestError);
    return {};
}

// ---- Result page ----------------------------------------------------------------

bool Window1::ListBox5_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) {
    return PaintOddRowTint(g, row);
}
bool Window1::ListBox6_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) {
    return PaintOddRowTint(g, row);
}

bool Window1::ListBox5_CellClick(Listbox &sender, int row, int, int, int) {
    Listbox &files = *ListBox6();
    ++g_unpacking; // a group still being unpacked stops here
    files.DeleteAllRows();
    if (row < 0 || row >= sender.ListCount()) return false;
    const std::int32_t n = CLong(Val(sender.Cell(row, compare::kResultCount)));
    if (n < 1) return false;
    // The row's entries: its source first when included, then its group.
    static const compare::ResultGroups kNoGroups;
    auto u =
        std::make_shared<GroupUnpacking>(*this, m_compareGroups ? *m_compareGroups : kNoGroups,
                                         sender.Cell(row, compare::kResultGroup), n, CheckBox22()->Value());
    u->generation = g_unpacking;
    files.ReserveRows(n);
    UnpackGroup(std::move(u));
    return false;
}

bool Window1::ListBox6_CellClick(Listbox &sender, int row, int, int, int) {
    StaticText39()->SetText(sender.Cell(row, compare::kPath));
    return false;
}

void Window1::ListBox6_Change(Listbox &sender) {
    if (sender.ListIndex() < 0) StaticText39()->SetText("");
}

// Delete: the selected files, permanently, after the confirmation, each
// only on fresh proof that it is still a copy of a file that stays (the
// rules: compare/resultactions.h). The closing message says how many went
// and why the others did not.
void Window1::PushButton18_Action(PushButton &) {
    Listbox &files = *ListBox6();
    if (files.SelCount() == 0 || !FileActionAllowed(*this)) return;
    const RowHold confirmed = confirmWork("削除する"); // kept by the work until it ends
    if (!confirmed) return;
    const std::shared_ptr<const compare::ResultGroups> groups = m_compareGroups;
    RunFileAction(*this, [this, &files, groups, confirmed] {
        const compare::ActionReport report =
            compare::DeleteSelected(FileRows(files), groups.get(), FileActionHooks(*this));
        HideFileActionProgress(*this);
        MsgBox(report.message);
    });
}

// Move: the selected files into a chosen folder, never replacing a file
// there, each only while it is still the file compared.
void Window1::PushButton19_Action(PushButton &) {
    Listbox &files = *ListBox6();
    if (files.SelCount() == 0 || !FileActionAllowed(*this)) return;
    const RowHold confirmed = confirmWork("移動する"); // kept by the work until it ends
    if (!confirmed) return;
    const std::optional<std::string> chosen = SelectFolder();
    if (!chosen) return;
    const std::shared_ptr<const compare::ResultGroups> groups = m_compareGroups;
    RunFileAction(*this, [this, &files, path = *chosen, groups, confirmed] {
        // The chosen folder is checked on an off-thread helper too; a check
        // given up (the disk does not answer) moves nothing.
        const std::optional<DestinationChoice> checked =
            DestinationFolderOffMain(path, [this] { return p_Stop; });
        if (!checked) {
            HideFileActionProgress(*this);
            MsgBox(LocalizedMessage("Compare.DestinationNoAnswer",
                                    "Nothing was moved: the disk of the folder \"%1\" did not answer.",
                                    {path}));
            return;
        }
        const FolderItemPtr folder = checked->folder;
        if (!folder) {
            MsgBox(kNotWritable);
            return;
        }
        const compare::ActionReport report =
            compare::MoveSelected(FileRows(files), groups.get(), folder, FileActionHooks(*this));
        HideFileActionProgress(*this);
        MsgBox(report.message);
    });
}

// Open: each selected file with its application; many of them only after
// the user agreed.
void Window1::PushButton20_Action(PushButton &) {
    if (!FileActionAllowed(*this)) return;
    const RowHold agreed = agreeToOpen(ListBox6()->SelCount());
    if (!agreed) return;
    RunFileAction(*this, [this, agreed] {
        const compare::ActionHooks hooks = FileActionHooks(*this);
        for (const std::string &path : compare::SelectedExistingPaths(FileRows(*ListBox6()), hooks)) {
            if (hooks.stopRequested()) break;
            if (const FolderItemPtr item = FolderItem::FromPath(path)) item->Launch();
            YieldNow();
        }
        HideFileActionProgress(*this);
    });
}

// Reveal: each selected file shown selected in its folder's window (the
// reveal opens the folder itself when the file manager cannot select);
// many of them only after the user agreed, as for Open.
void Window1::PushButton21_Action(PushButton &) {
    if (!FileActionAllowed(*this)) return;
    const RowHold agreed = agreeToOpen(ListBox6()->SelCount(), OpenWith::FileManager);
    if (!agreed) return;
    RunFileAction(*this, [this, agreed] {
        const compare::ActionHooks hooks = FileActionHooks(*this);
        for (const std::string &path : compare::SelectedExistingPaths(FileRows(*ListBox6()), hooks)) {
            if (hooks.stopRequested()) break;
            folderopenselect2({path});
            YieldNow();
        }
        HideFileActionProgress(*this);
    });
}

void Window1::PushButton15_Action(PushButton &) {
    PagePanel2()->SetValue(1);
    clearComparisonResults();
}

void Window1::clearComparisonResults() {
    ++g_unpacking;
    ListBox5()->DeleteAllRows();
    ListBox6()->DeleteAllRows();
    GroupDisposal::Add(std::move(m_compareGroups));
    m_compareGroups.reset();
    StaticText39()->SetText("");
    StaticText40()->SetText("");
    StaticText41()->SetText("");
}

} // namespace vt

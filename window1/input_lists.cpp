// The input lists of the comparison and join pages: the comparison's two
// lists, their drops and buttons, and the builder both pages share (the
// walk, each file read into a row on the pool, and its job).
#include "compare/engine.h"
#include "filelist/walk.h"
#include "platform/dialogs.h"
#include "platform/progress.h"
#include "platform/thread.h"
#include "window1/listlook.h"
#include "window1/window1.h"

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vt {

namespace {

// Hands every item of a drop to the list builder, in drop order; each item
// becomes a job of its own and the jobs run one after another.
void HandOverDrop(Window1 &w, Listbox &target, DragItem &obj) {
    if (w.p_ProtectCheck) return;
    bool shown = false;
    do {
        if (obj.FolderItemAvailable() && obj.FolderItem()) {
            if (!shown) {
                w.ProgressBar2()->SetVisible(true);
                shown = true;
            }
            w.MyThread3()->p_Folder = obj.FolderItem();
            w.MyThread3()->p_ListBox = &target;
            w.MyThread3()->Run();
        }
    } while (obj.NextItem());
}

void AddFolderChosen(Window1 &w, Listbox &target) {
    const std::optional<std::string> chosen = SelectFolder();
    if (!chosen) return;
    const FolderItemPtr folder = FolderItem::FromPath(*chosen);
    if (!folder) return;
    w.ProgressBar2()->SetVisible(true);
    w.MyThread3()->p_Folder = folder;
    w.MyThread3()->p_ListBox = &target;
    w.MyThread3()->Run();
}

} // namespace

// ---- Input lists ------------------------------------------------------------

void Window1::Listbox3_DropObject(Listbox &sender, DragItem &obj, int) { HandOverDrop(*this, sender, obj); }
void Window1::Listbox3_Open(Listbox &sender) { sender.AcceptFileDrop("all"); }
bool Window1::Listbox3_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) {
    return PaintOddRowTint(g, row);
}
void Window1::Listbox4_DropObject(Listbox &sender, DragItem &obj, int) { HandOverDrop(*this, sender, obj); }
void Window1::Listbox4_Open(Listbox &sender) { sender.AcceptFileDrop("all"); }
bool Window1::Listbox4_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) {
    return PaintOddRowTint(g, row);
}
void Window1::PushButton10_Action(PushButton &) { AddFolderChosen(*this, *Listbox3()); }
void Window1::PushButton11_Action(PushButton &) { AddFolderChosen(*this, *Listbox4()); }

void Window1::PushButton13_Action(PushButton &) {
    Listbox3()->DeleteAllRows();
    StaticText42()->SetText("");
}

void Window1::PushButton14_Action(PushButton &) {
    Listbox4()->DeleteAllRows();
    StaticText43()->SetText("");
}

void Window1::PushButton16_Action(PushButton &) {
    Listbox3()->DeleteAllRows();
    Listbox4()->DeleteAllRows();
    StaticText42()->SetText("");
    StaticText43()->SetText("");
    clearComparisonResults();
}

// ---- Row builder and walk -------------------------------------------------------

namespace {

// A file's row at the end of a comparison or join list, its readable size
// right-aligned: the one way the lists get a row.
void AddCompareRow(Listbox &list, compare::CompareRow row) {
    list.AddRow(row.takeCells());
    list.SetCellAlignment(list.LastIndex(), compare::kSizeText, Listbox::kAlignRight);
}

// The same with the cells of a row of the other list, shared.
void AddCompareRow(Listbox &list, const CellSet &cells) {
    list.AddRowCells(cells);
    list.SetCellAlignment(list.LastIndex(), compare::kSizeText, Listbox::kAlignRight);
}

// The rows of the other comparison list, as they were when a walk began: a
// file the walk meets in exactly the state a row of its path was read in
// takes that row's cells, shared, in place of being read again (users find
// the copies inside one folder by dropping it on both lists). Made from the
// rows' cells alone, on the window's thread: nothing here looks at a disk.
class OtherListRows final : public compare::KnownRows {
public:
    explicit OtherListRows(const Listbox &other) {
        const int n = other.ListCount();
        rows_.reserve(static_cast<std::size_t>(n));
        for (int r = 0; r < n; ++r) {
            CellSet cells = other.RowCells(r);
            if (cells.size() < compare::kCellCount || cells[compare::kState].empty() ||
                cells[compare::kPath].empty())
                continue;
            // The cells are held here, so views into them stay good.
            const std::string_view folder = FolderOf(cells[compare::kPath]);
            if (folders_.empty() || folder != lastFolder_) folders_.insert(folder);
            lastFolder_ = folder;
            rows_.push_back(std::move(cells));
        }
        lastFolder_ = {};
    }

    bool empty() const { return rows_.empty(); }

    // The row of `path`, or kNotKnown. On the window's thread.
    std::uint32_t Find(const std::string &path) {
        // A folder listed in both lists is met in the order of the other
        // list: most often the row is the one after the row last found.
        if (next_ < rows_.size() && rows_[next_][compare::kPath] == path)
            return static_cast<std::uint32_t>(next_++);
        // Only files of the folders the other list holds are looked up.
        const std::string_view folder = FolderOf(path);
        if (!lookedUp_ || folder != lastFolder_) {
            lookedUp_ = true;
            lastFolderText_.assign(folder);
            lastFolder_ = lastFolderText_;
            lastFolderListed_ = folders_.contains(folder);
        }
        if (!lastFolderListed_) return compare::RowReader::kNotKnown;
        if (byPath_.empty()) {
            byPath_.reserve(rows_.size());
            for (std::size_t k = 0; k < rows_.size(); ++k)
                byPath_.emplace(rows_[k][compare::kPath], static_cast<std::uint32_t>(k));
        }
        const auto it = byPath_.find(path);
        if (it == byPath_.end()) return compare::RowReader::kNotKnown;
        next_ = it->second + 1;
        return it->second;
    }
    const CellSet &Cells(std::uint32_t k) const { return rows_[k]; }
    // Asked on the pool's threads: the rows never change once made.
    const std::string &State(std::uint32_t k) const override { return rows_[k][compare::kState]; }

private:
    static std::string_view FolderOf(std::string_view path) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    }

    std::vector<CellSet> rows_;
    std::unordered_set<std::string_view> folders_;
    // Made at the first file not met in the other list's order.
    std::unordered_map<std::string_view, std::uint32_t> byPath_;
    std::size_t next_ = 0;
    std::string_view lastFolder_;
    std::string lastFolderText_;
    bool lookedUp_ = false, lastFolderListed_ = false;
};

} // namespace

void Window1::MP_Check2(const FolderItemPtr &item, Listbox *list) {
    if (!item || !list) return;
    // Read on the pool as the walk's rows are; a folder, or a file that
    // cannot be read completely, gets no row.
    compare::RowReader reader(
        [list](std::optional<compare::CompareRow> row) {
            if (row) AddCompareRow(*list, std::move(*row));
        },
        [this] { return p_Stop; });
    reader.Add(item);
    reader.Finish();
}

std::string Window1::MP_SizePrint(std::uint64_t size) { return compare::SizeText(size); }

void Window1::MP_FolderItem2(const FolderItemPtr &item, ProgressBar *bar, Listbox *list, std::int32_t level) {
    // A walk right after its pre-count makes room for every row at once.
    if (list && item && m_keptListings) {
        const std::size_t counted = m_keptListings->itemsCountedFor(*item);
        if (counted > 0) list->ReserveRows(list->ListCount() + static_cast<int>(counted));
    }
    // A comparison list may take rows of the other one (not the join list).
    std::shared_ptr<OtherListRows> other;
    if (list == Listbox3() || list == Listbox4()) {
        auto rows = std::make_shared<OtherListRows>(list == Listbox3() ? *Listbox4() : *Listbox3());
        if (!rows->empty()) other = std::move(rows);
    }
    walk::WalkHooks hooks;
    // Files only: folders never get rows here. The files found are read
    // several at once on helper threads; their rows come back in walk order.
    const auto counted = [this, bar] {
        ++p_TotalCount;
        if (bar) bar->SetValue(ProgressPercent(p_TotalCount, p_MaxCount));
    };
    compare::RowReader reader(
        [list, &counted](std::optional<compare::CompareRow> row) {
            // A file that cannot be read completely gets no row; the walk goes on.
            if (row && list) AddCompareRow(*list, std::move(*row));
            counted();
        },
        [this] { return p_Stop; }, other,
        [list, &other, &counted](std::uint32_t known) {
            if (list) AddCompareRow(*list, other->Cells(known));
            counted();
        });
    hooks.item = [&reader, &other](const FolderItemPtr &found, bool folder) {
        if (folder || !found) return;
        reader.Add(found, other ? other->Find(found->AbsolutePath()) : compare::RowReader::kNotKnown);
    };
    hooks.subfolders = [this] { return CheckBox1()->Value(); };
    hooks.depthLimit = [this] { return PopupMenu17()->ListIndex(); };
    hooks.notListed = [this] { ++p_NotListed; };
    hooks.notOpened = [this](const FolderItemPtr &f, int code) {
        p_NotOpened.emplace_back(f->AbsolutePath(), code);
    };
    hooks.stopRequested = [this] { return p_Stop; };
    hooks.notAnswered = [this](const std::string &path) { p_NotAnswered = path; };
    walk::Walk(item, level, hooks, m_keptListings.get());
    reader.Finish();
}

// ---- The input lists' jobs ----------------------------------------------

// The list builder's walk shared by the comparison and join lists: the
// pre-count, then the walk into the worker's list with the given bar.
void Window1::buildList(MyThread &sender, ProgressBar &bar) {
    const FolderItemPtr item = sender.p_Folder;
    p_TotalCount = 0;
    std::int32_t count = 0;
    MP_FolderItemCount(item, count);
    p_MaxCount = count;
    p_NotListed = 0;
    bar.SetMaximum(100);
    const int before = sender.p_ListBox ? sender.p_ListBox->ListCount() : 0;
    MP_FolderItem2(item, &bar, sender.p_ListBox, 1);
    bar.SetVisible(false);
    bar.SetMaximum(0);
    p_TotalCount = 0;
    reportNotListed(sender.p_ListBox ? sender.p_ListBox->ListCount() - before : 0);
}

void Window1::MyThread3_Run(MyThread &sender) {
    beginJob();
    JobGuard guard([this] { MP_WindowProtect(false); });
    buildList(sender, *ProgressBar2());
    if (sender.p_ListBox == Listbox3())
        StaticText42()->SetText(ItemCountText(*Listbox3()));
    else if (sender.p_ListBox == Listbox4())
        StaticText43()->SetText(ItemCountText(*Listbox4()));
}

} // namespace vt

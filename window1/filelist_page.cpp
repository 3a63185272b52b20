// The file list's handlers on the main window: registration and the folder
// walk, the rows, the list view, the run buttons and the provisional commit.
#include "actions/actionrows.h"
#include "filelist/listcells.h"
#include "filelist/listeditem.h"
#include "filelist/walk.h"
#include "identify/kakuchoshi.h"
#include "platform/dialogs.h"
#include "platform/encoding.h"
#include "platform/labels.h"
#include "platform/localized.h"
#include "platform/opendoc.h"
#include "platform/progress.h"
#include "platform/scope.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "window1/listlook.h"
#include "window1/listrows.h"
#include "window1/window1.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace vt {

namespace {

constexpr const char *kOpenSelected = "選択項目を開く";

// The count under the list follows a folder walk a few times a second and
// is exact when the walk ends: setting a label's text lays it out again,
// which would cost more than listing the row itself.
int g_walkDepth = 0;
std::chrono::steady_clock::time_point g_countShown;
constexpr std::chrono::milliseconds kCountEvery(50);

bool CountDueDuringWalk() {
    if (g_walkDepth == 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - g_countShown < kCountEvery) return false;
    g_countShown = now;
    return true;
}

// Opens each of `paths` whose item is there (a folder, with `foldersOnly`)
// with its default application, from a job that keeps the hold: each item is
// looked at off the main thread, since its disk may not answer, and Cancel
// gives a hung look up and opens nothing more.
void LaunchExisting(Window1 &w, std::vector<std::string> paths, bool foldersOnly, Window1::RowHold agreed) {
    if (paths.empty()) return;
    w.runLockedJob([&w, paths = std::move(paths), foldersOnly, agreed] {
        for (const std::string &path : paths) {
            if (w.p_Stop) break;
            const std::optional<bool> there = OffThread(
                [path, foldersOnly] {
                    const FolderItem item(path);
                    return item.Exists() && (!foldersOnly || item.IsFolder());
                },
                [&w] { return w.p_Stop; }, Patience::AtStop, DiskOf(path));
            if (!there) break;
            if (*there) FolderItem(path).Launch();
            YieldNow();
        }
    });
}

// Opens every selected row's item that still exists with its default
// application.
void OpenSelectedItems(Window1 &w, Listbox &list) {
    const Window1::RowHold agreed = w.agreeToOpen(list.SelCount());
    if (!agreed) return;
    std::vector<std::string> paths;
    ForEachRowYielding(list, [&list, &paths](int row) {
        if (!list.Selected(row)) return;
        if (const FolderItemPtr item = FolderItem::FromPath(list.Cell(row, kPathCell)))
            paths.push_back(item->AbsolutePath());
    });
    LaunchExisting(w, std::move(paths), false, agreed);
}

} // namespace

// ---- Toolbar --------------------------------------------------------------

void Window1::PushButton4_Action(PushButton &) { MP_FileAdd(); }

void Window1::PopupMenu2_Open(PopupMenu &sender) {
    sender.SetTop(sender.Top() + 1);
    sender.AddRows({NameModule::c_Name_Popupmenu2_FilesAndFolders(), NameModule::c_Name_Popupmenu2_Files(),
                    NameModule::c_Name_Popupmenu2_Folders()});
}

void Window1::StaticText6_Open(Label &sender) { sender.SetTop(sender.Top() + 4); }

void Window1::CheckBox1_Action(CheckBox &sender) { PopupMenu17()->SetEnabled(sender.Value()); }

// ---- Run buttons and provisional commit -------------------------------------

void Window1::PushButton2_Action(PushButton &) { MP_initialize(); }

void Window1::PushButton1_Action(PushButton &) { startRun(false); }

void Window1::PushButton3_Action(PushButton &) { startRun(true); }

// The run takes the rows there were when the user confirmed it: the hold
// taken as the confirmation opens goes with the run job and ends with it,
// and rows that arrive meanwhile wait until then.
void Window1::startRun(bool selectedOnly) {
    if (ActionIndex() == kNoAction || !readyToConfirm()) return;
    RowHold hold = confirmWork("実行する");
    if (!hold) return;
    MyThread2()->p_SelectCheck = selectedOnly;
    MyThread2()->p_Hold = std::move(hold);
    MyThread2()->Run();
    MyThread2()->p_Hold.reset(); // the queued job keeps its own
}

// Makes the previewed names the list's names, touching no file: the view,
// in its order, becomes the master list.
void Window1::PushButton7_Action(PushButton &) {
    if (!readyToConfirm()) return;
    RowHold hold = confirmWork("確定する");
    if (!hold) return;
    runViewPass(ListBox1()->ListCount(), [this, hold] {
        Listbox &view = *ListBox1();
        Listbox &master = *ListBox2();
        master.DeleteAllRows();
        const int n = view.ListCount();
        // A preview that asks for no new name leaves the Name as it is.
        const int action = ActionIndex();
        ForEachRowYielding(view, [&](int row) {
            if (!PreviewKeepsName(action, view.Cell(row, kPreviewCell)))
                view.CopyCell(row, kPreviewCell, kNameCell);
            master.AddRowCopy(view, row);
        });
        if (n >= 1) MsgBox("リストの内容を確定しました");
    });
}

// ---- List view --------------------------------------------------------------

void Window1::ListBox1_Change(Listbox &sender) { PushButton27()->SetEnabled(sender.SelCount() > 0); }

bool Window1::ListBox1_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) {
    return PaintOddRowTint(g, row);
}

bool Window1::ListBox1_KeyDown(Listbox &sender, const std::string &key) {
    if (key == "\x08") {
        RemoveSelectedRows(sender);
        MP_Count();
        return true;
    }
    if ((key == "a" || key == "A") && Listbox::CommandKeyDown()) SelectAllRows(sender);
    return false;
}

bool Window1::ListBox1_CellClick(Listbox &sender, int row, int, int, int) {
    // The detail pop-up's rows name the Path, Data and Date cells in order.
    const int column = kPathCell + PopupMenu6()->ListIndex();
    if (column >= kPathCell && column <= kDateCell && row >= 0 && row < sender.ListCount())
        StaticText15()->SetText(sender.Cell(row, column));
    return false;
}

bool Window1::ListBox1_ConstructContextualMenu(Listbox &, MenuItem &base, int, int) {
    base.Append(std::make_shared<MenuItem>(kOpenSelected));
    return true;
}

bool Window1::ListBox1_ContextualMenuAction(Listbox &sender, MenuItem &hitItem) {
    if (hitItem.Text() == kOpenSelected) OpenSelectedItems(*this, sender);
    return true;
}

void Window1::ListBox1_DoubleClick(Listbox &sender) { OpenSelectedItems(*this, sender); }

void Window1::ListBox1_Open(Listbox &) { AcceptFileDrop("all"); }

bool Window1::ListBox1_CellTextPaint(Listbox &sender, Graphics &g, int row, int column, int, int) {
    if (column == kPreviewCell)
        g.SetForeColor(sender.Cell(row, kNameCell) != sender.Cell(row, kPreviewCell) ? Color{0, 0, 255}
                                                                                     : Color{85, 85, 85});
    return false;
}

void Window1::PopupMenu6_Open(PopupMenu &sender) {
    sender.AddRows({"パス", "内容", "変更日"});
    sender.SetListIndex(0);
}

void Window1::PopupMenu8_Open(PopupMenu &sender) {
    sender.AddRows({"デフォルト", "-", "パス/内容/変更日", "パス/内容", "パス/変更日", "内容/変更日", "パス",
                    "内容", "変更日"});
    sender.SetListIndex(0);
}

void Window1::PopupMenu8_Change(PopupMenu &sender) {
    static const char *const widths[] = {"0,*,*,0,0,0,0",       nullptr,
                                         "0,*,*,100,100,130,0", "0,*,*,150,150,0,0",
                                         "0,*,*,200,0,140,0",   "0,*,*,0,200,140,0",
                                         "0,*,*,300,0,0,0",     "0,*,*,0,300,0,0",
                                         "0,*,*,0,0,140,0"};
    const int row = sender.ListIndex();
    if (row >= 0 && row < static_cast<int>(std::size(widths)) && widths[row])
        ListBox1()->SetColumnWidths(widths[row]);
}

// Take out: opens the folder holding each selected row's item.
void Window1::PushButton27_Action(PushButton &) {
    Listbox &view = *ListBox1();
    const RowHold agreed = agreeToOpen(view.SelCount(), OpenWith::FileManager);
    if (!agreed) return;
    std::vector<std::string> folders;
    ForEachRowYielding(view, [&view, &folders](int row) {
        if (!view.Selected(row)) return;
        const FolderItemPtr item = FolderItem::FromPath(view.Cell(row, kPathCell));
        if (const FolderItemPtr parent = item ? item->Parent() : nullptr)
            folders.push_back(parent->AbsolutePath());
    });
    LaunchExisting(*this, std::move(folders), true, agreed);
}

// ---- Hidden master list -----------------------------------------------------

void Window1::ListBox2_Change(Listbox &) {}
bool Window1::ListBox2_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) {
    return PaintOddRowTint(g, row);
}
bool Window1::ListBox2_KeyDown(Listbox &sender, const std::string &key) {
    return ListBox1_KeyDown(sender, key);
}

// ---- Rows -------------------------------------------------------------------

namespace {

// The date text of the last item listed: the files of a folder mostly share
// their second, and formatting a date is the dearest part of a row's cells.
struct DateText {
    std::time_t second = 0;
    std::string text;
    bool valid = false;
};
DateText g_lastDate;

std::string DateOf(const std::chrono::system_clock::time_point &created) {
    if (g_walkDepth == 0) return SqlDateTime(created);
    const std::time_t second =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(created));
    if (!g_lastDate.valid || g_lastDate.second != second) {
        g_lastDate.text = SqlDateTime(created);
        g_lastDate.second = second;
        g_lastDate.valid = true;
    }
    return g_lastDate.text;
}

std::string RowNumber(int n) {
    char digits[16];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// During the registration job's walk only the master list takes the rows:
// the view is hidden then, and the filter right after the walk builds it
// from the master list. The number of rows held back so far.
const Window1 *g_masterOnly = nullptr;
int g_heldBack = 0;

} // namespace

namespace {

// An item looked at as a list's row needs it, off the window's thread, on an
// item of the helper's own (nothing it touches is the caller's once the call
// is given up); its kind is noted in it for a look that finds nothing.
struct SeenItem {
    FolderItemPtr item;
    walk::ItemLook look;
};
std::optional<SeenItem> LookAtItem(const std::string &path, const std::function<bool()> &stop) {
    return OffThread(
        [path] {
            SeenItem seen{std::make_shared<FolderItem>(path), {}};
            walk::ItemLook &l = seen.look;
            l.stamp = seen.item->Stamp(&l.created);
            const bool folder = l.stamp ? l.stamp->folder : seen.item->IsFolder();
            if (!folder) l.head = seen.item->HeadSample(256);
            return seen;
        },
        stop, Patience::AtStop, DiskOf(path));
}

} // namespace

void Window1::MP_Check(const FolderItemPtr &item, const walk::ItemLook *look) {
    if (item && look) {
        addListedRow(*item, *ListBox1(), *ListBox2(), *look);
    } else if (item) {
        if (const std::optional<SeenItem> seen = LookAtItem(item->AbsolutePath(), [this] { return p_Stop; }))
            addListedRow(*seen->item, *ListBox1(), *ListBox2(), seen->look);
    }
    if (CountDueDuringWalk()) MP_Count();
}

void Window1::addListedRow(const FolderItem &item, Listbox &view, Listbox &master,
                           const walk::ItemLook &look) {
    // One set of cells, each text exactly as long as it is.
    std::vector<std::string> cells(kFileListRowCells);
    cells[kNameCell] = ShiftJISRoundTrip(item.Name());
    const std::string &name = cells[kNameCell];
    cells[kPathCell] = item.AbsolutePath();
    // One look at the item gives the date and what the row remembers of
    // it; its kind is taken from that same look.
    const std::optional<ItemStamp> &stamp = look.stamp;
    if (look.created) cells[kDateCell] = DateOf(*look.created);
    const bool folder = stamp ? stamp->folder : item.IsFolder();
    if (folder) {
        cells[kDataCell] = kFolderMarker;
        cells[kGuessedNameCell] = name;
    } else {
        // Plain files only; FIFOs, sockets, devices and unreadable files
        // are listed without contents.
        if (look.head) cells[kDataCell].assign(*look.head);
        cells[kGuessedNameCell] =
            MP_AddKakuchoshi(name, std::string(Kakuchoshi::MG_KakuchoshiHanbetu(cells[kDataCell])));
    }
    if (stamp) cells[kListedItemCell] = EncodeItemStamp(*stamp);
    cells[kListedNameCell] = name;

    cells[kNumberCell] = RowNumber(master.ListCount() + 1);
    master.AddRow(std::move(cells));
    if (g_masterOnly == this) {
        ++g_heldBack;
    } else {
        // The view's row shares the master row's cells; only a Number that
        // differs is the view's own.
        const int viewNumber = view.ListCount() + 1;
        view.AddRowCopy(master, master.LastIndex());
        const int v = view.LastIndex();
        if (viewNumber != master.ListCount()) view.SetCell(v, kNumberCell, RowNumber(viewNumber));
        view.SetCellType(v, kNameCell, Listbox::kTypeEditable);
        view.SetCellType(v, kPreviewCell, Listbox::kTypeEditable);
    }
}

void Window1::listOpenedItem(const FolderItemPtr &item, std::function<void()> listed) {
    if (item) m_openedItems.push_back({item, std::move(listed)});
}

void Window1::listOpenedItems() {
    if (m_openedItems.empty()) return;
    MyThread &worker = *MyThread1();
    worker.p_Folder = nullptr;
    worker.p_Opened = std::move(m_openedItems);
    m_openedItems.clear();
    worker.Run();
    worker.p_Opened.clear();
}

// The job of listOpenedItems(): each item is looked at (date, first bytes)
// off the main thread, since it may lie on a disk that does not answer; a
// Cancel meanwhile gives the look up and lists none of the items left.
// Requests wait while other work runs, which may rename, move or delete the
// very items handed over: those that are gone by their turn are named in a
// message once the job ends, never dropped without a word.
void Window1::listOpenedJob(const std::vector<MyThread::OpenedItem> &items) {
    beginJob();
    JobGuard guard([this] {
        MP_Count();
        MP_WindowProtect(false);
    });
    std::vector<ReportText::FailedItem> gone;
    Listbox &view = *ListBox1();
    Listbox &master = *ListBox2();
    bool listed = false;
    for (const MyThread::OpenedItem &opened : items) {
        if (p_Stop) break;
        // The helper works on an item of its own: nothing it touches is the
        // caller's once the call is given up.
        const auto item = std::make_shared<FolderItem>(opened.item->AbsolutePath());
        std::optional<walk::ItemLook> look = OffThread(
            [item] {
                walk::ItemLook l;
                l.stamp = item->Stamp(&l.created);
                if (l.stamp && !l.stamp->folder) l.head = item->HeadSample(256);
                return l;
            },
            [this] { return p_Stop; }, Patience::AtStop, DiskOf(item->AbsolutePath()));
        if (!look) break;
        // An item gone since it was handed over has nothing left to list.
        if (!look->stamp) {
            gone.push_back({item->AbsolutePath(), ReportText::ForError(item->LastErrorCode())});
            continue;
        }
        const int before = view.ListCount();
        addListedRow(*item, view, master, *look);
        if (view.ListCount() > before) view.CopyCell(view.LastIndex(), kNameCell, kPreviewCell);
        listed = true;
        if (opened.listed) opened.listed();
        YieldNow();
    }
    // The rows get the chosen action's preview, as after a walk.
    if (listed) MP_SelectAction();
    if (!gone.empty()) {
        const std::string heading = LocalizedMessage(
            "Messages.OpenedGone",
            "Items handed over to be listed were not listed, as they are no longer there: the "
            "work that ran while they waited may have renamed, moved or deleted them (%1):",
            {Str(static_cast<long long>(gone.size()))});
        MsgBox(ReportText::FailureReport(heading, gone));
    }
}

// The name with the guessed extension: a name whose last seven bytes show an
// extension gets it replaced, any other name gets ext added. The dots a name
// begins with belong to its base, so a hidden file keeps its name: ".bashrc"
// gives ".bashrc.png" and ".a.jpg" gives ".a.png".
std::string Window1::MP_AddKakuchoshi(const std::string &name, const std::string &extension) {
    if (extension.empty()) return name;
    const std::size_t wStart = name.size() > 7 ? name.size() - 7 : 0;
    const std::size_t firstDot = name.find('.', wStart);
    const std::size_t lastDotOfName = name.rfind('.');
    const bool onlyLeadingDots =
        lastDotOfName != std::string::npos && name.find_first_not_of('.') > lastDotOfName;
    const bool hasExtension = firstDot != std::string::npos && firstDot + 1 < name.size() &&
                              name[firstDot + 1] != '.' && !onlyLeadingDots;
    if (!hasExtension) return name + "." + extension;
    // Keep every dot field but the last.
    std::size_t lastDot = 0;
    for (std::size_t p = name.find('.'); p != std::string::npos; p = name.find('.', p + 1)) {
        lastDot = p;
        YieldNow();
    }
    return name.substr(0, lastDot + 1) + extension;
}

void Window1::MP_Count() {
    // Rows a walk holds back from the view are counted as the view's.
    StaticText2()->SetText(NameModule::c_Name_StaticText2() +
                           Str(ListBox1()->ListCount() + (g_masterOnly == this ? g_heldBack : 0)));
}

// ---- Folder walk ------------------------------------------------------------

void Window1::MP_FolderItem(const FolderItemPtr &item, std::int32_t level) {
    if (!item) return; // an alias is nothing: the walk looks, off the main thread
    ++g_walkDepth;
    const auto walked = OnScopeExit([] { --g_walkDepth; });
    if (g_walkDepth == 1) g_lastDate.valid = false; // the time zone may have changed since
    // A walk right after its pre-count makes room for every row at once,
    // one list per time slice.
    if (g_walkDepth == 1 && m_keptListings) {
        const std::size_t counted = m_keptListings->itemsCountedFor(*item);
        for (Listbox *list : {ListBox1(), ListBox2()}) {
            if (list == ListBox1() && g_masterOnly == this) continue; // the filter fills the view
            if (counted > 0) list->ReserveRows(list->ListCount() + static_cast<int>(counted));
            YieldNow();
        }
    }
    // However the walk ends, the count shows every row.
    JobGuard countAtEnd([this] {
        if (g_walkDepth == 1) MP_Count();
    });
    walk::WalkHooks hooks;
    // The scope decides which items get a row, never what is walked.
    // Each item is looked at (date, first bytes) off the main thread.
    hooks.looked = [this, scopeMenu = PopupMenu2(), bar = ProgressBar1()](
                       const FolderItemPtr &found, bool folder, const walk::ItemLook &look) {
        const int scope = scopeMenu->ListIndex();
        if (scope == 0 || scope == (folder ? 2 : 1)) {
            MP_Check(found, &look);
            ++p_TotalCount;
            // The bar is drawn again only when its value moves.
            const int percent = ProgressPercent(p_TotalCount, p_MaxCount);
            if (percent != bar->Value()) bar->SetValue(percent);
        }
    };
    hooks.subfolders = [this] { return CheckBox1()->Value(); };
    hooks.depthLimit = [this] { return PopupMenu17()->ListIndex(); };
    hooks.limitAskedPerSubfolder = true;
    hooks.notListed = [this] { ++p_NotListed; };
    hooks.notOpened = [this](const FolderItemPtr &folder, int code) {
        p_NotOpened.emplace_back(folder->AbsolutePath(), code);
    };
    hooks.stopRequested = [this] { return p_Stop; };
    hooks.notAnswered = [this](const std::string &path) { p_NotAnswered = path; };
    walk::Walk(item, level, hooks, m_keptListings.get());
}

// Counts for the progress bar; the folders it reads are kept for the walk
// of the same item that follows, which then reads none of them again.
void Window1::MP_FolderItemCount(const FolderItemPtr &item, std::int32_t &count) {
    if (!m_keptListings) m_keptListings = std::make_shared<walk::KeptListings>();
    count += walk::CountFiles(
        item, [this] { return CheckBox1()->Value(); }, m_keptListings.get(), [this] { return p_Stop; },
        [this](const std::string &path) { p_NotAnswered = path; });
}

void Window1::MP_FileAdd() {
    const std::optional<std::string> chosen = SelectFolder();
    if (!chosen) return;
    const FolderItemPtr folder = FolderItem::FromPath(*chosen);
    if (!folder) return;
    ProgressBar1()->SetVisible(true);
    MyThread1()->p_Folder = folder;
    MyThread1()->p_Opened.clear();
    MyThread1()->Run();
}

// ---- The registration job ----------------------------------------------

void Window1::MyThread1_Run(MyThread &sender) {
    if (!sender.p_Opened.empty()) {
        const std::vector<MyThread::OpenedItem> opened = sender.p_Opened;
        listOpenedJob(opened);
        return;
    }
    beginJob();
    p_ReadDropFileCheck = true;
    JobGuard guard([this] {
        p_ReadDropFileCheck = false;
        MP_WindowProtect(false);
    });
    // A dropped item reached through a linked folder is listed under the
    // folders it really sits in, so that a run reaches every listed item
    // without following a link.
    // Found off the main thread: the dropped item may lie on a hung disk.
    FolderItemPtr item = sender.p_Folder;
    if (item) {
        // Looked for even after a Cancel, while its disk answers; given up,
        // the item stays as given, and the walk then ends at once.
        const std::string path = item->AbsolutePath();
        const std::optional<FolderItemPtr> found =
            OffThread([path] { return OpenDocumentItem(path, std::string()); }, [this] { return p_Stop; },
                      Patience::WhileAnswering, DiskOf(path));
        if (!found)
            p_NotAnswered = path;
        else if (*found)
            item = *found;
    }
    StaticText1()->SetText(item ? item->AbsolutePath() : std::string());
    std::int32_t count = 0;
    MP_FolderItemCount(item, count);
    p_MaxCount = count;
    p_TotalCount = 0;
    p_NotListed = 0;
    p_NotOpened.clear();
    ProgressBar1()->SetMaximum(100);
    // Unless the filter's row is a separator (or none), the filter below
    // builds the view from the master list, so the walk lists the rows in
    // the master list alone; otherwise the filter keeps the view, and the
    // walk lists every row in both.
    const int filterRow = PopupMenu5()->ListIndex();
    const bool filterBuildsView = filterRow >= 0 && filterRow != 1 && filterRow != 3 && filterRow != 6;
    const int before = ListBox2()->ListCount(); // the master list: every row listed
    {
        if (filterBuildsView) {
            g_masterOnly = this;
            g_heldBack = 0;
        }
        const auto walked = OnScopeExit([filterBuildsView] {
            if (!filterBuildsView) return;
            g_masterOnly = nullptr;
            g_heldBack = 0;
        });
        MP_FolderItem(item, 1);
    }
    ProgressBar1()->SetVisible(false);
    ProgressBar1()->SetMaximum(0);
    MP_Filtering();
    MP_SelectAction();
    reportNotListed(ListBox2()->ListCount() - before);
}

} // namespace vt

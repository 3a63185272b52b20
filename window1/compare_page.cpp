// The comparison pages' handlers on the main window: the two input lists and
// their builder (shared with the join list), the comparison run, and the
// result page with its file actions.
#include "compare/engine.h"
#include "filelist/listlook.h"
#include "filelist/walk.h"
#include "platform/binarystream.h"
#include "platform/confirm.h"
#include "platform/dialogs.h"
#include "platform/labels.h"
#include "platform/md5.h"
#include "platform/progress.h"
#include "platform/reveal.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vt {

namespace {

constexpr const char *kNotWritable = "書き込み出来ないため、このフォルダへは移動できません";
constexpr const char *kDigestError = "MP_MD5 Error";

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

// Visits the selected rows of the identical-files list from the top; the
// file found at a row's path, when there is one, goes to `act`. Run as a job,
// it stops at Cancel.
template <class Act> void ForEachSelectedFile(Window1 &w, Listbox &list, Act act) {
    const int n = list.ListCount();
    for (int i = 0; i < n && i < list.ListCount() && !(OnWorkerFiber() && w.p_Stop); ++i) {
        if (list.Selected(i)) {
            const FolderItemPtr item = FolderItem::FromPath(list.Cell(i, compare::kPath));
            if (item && item->Exists()) act(i, item);
        }
        YieldNow();
    }
}

// Why the item at a row's path must not be deleted or moved; empty when it
// is still the plain file that was listed and compared.
std::string NotTheListedFile(const FolderItem &item, const std::string &identityCell) {
    const std::optional<ItemIdentity> id = item.Identity();
    if (!id) return ReportText::ForError(item.LastErrorCode());
    if (!item.IsRegularFile()) return ReportText::NotAPlainFile();
    const std::optional<ItemIdentity> listed = compare::ParseIdentity(identityCell);
    if (!listed || *listed != *id) return ReportText::NotTheComparedFile();
    return {};
}

// Whether the file compared as `row` is still at its path, unchanged in
// identity and length.
bool StillThere(const compare::CompareRow &row) {
    const FolderItemPtr item = FolderItem::FromPath(row.path);
    if (!item) return false;
    const auto now = item->PlainFileIdentityAndLength();
    const std::optional<ItemIdentity> listed = compare::ParseIdentity(row.identity);
    return now && listed && now->first == *listed && Str(now->second) == row.size;
}

// Whether a member of the group that `groupRef` names, other than the file of
// `identity`, is still there as it was compared: the source counts, shown or
// not. One finder serves one delete run: it keeps each group's entries, where
// it last found a member still there, and which members are gone (deleted by
// the run, or found not there), so that deleting every file of a big group
// looks at each member about once, not once per deleted file.
class RemainingCopies {
public:
    explicit RemainingCopies(const compare::ResultGroups *groups) : groups_(groups) {}

    bool AnotherRemains(const std::string &groupRef, const std::string &identity) {
        const std::optional<compare::ResultRef> ref = compare::ParseRef(groupRef);
        if (!ref || !groups_) return false;
        Group &g = group(*ref);
        const std::size_t n = g.entries.size();
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t at = (g.cursor + k) % n;
            const std::uint32_t m = g.entries[at];
            const compare::CompareRow &other = groups_->members[m];
            if (other.identity == identity || goneMembers_.count(m) || deletedPaths_.count(other.path))
                continue;
            if (StillThere(other)) {
                g.cursor = at;
                return true;
            }
            goneMembers_.insert(m);
            YieldNow();
        }
        return false;
    }

    void Deleted(const std::string &path) { deletedPaths_.insert(path); }

private:
    struct Group {
        std::vector<std::uint32_t> entries;
        std::size_t cursor = 0;
    };
    Group &group(const compare::ResultRef &ref) {
        const auto [it, made] = byGroup_.try_emplace(ref.group);
        if (made)
            it->second.entries = compare::Entries(*groups_, compare::ResultRef{ref.group, ref.source, true});
        return it->second;
    }

    const compare::ResultGroups *groups_;
    std::unordered_map<std::uint32_t, Group> byGroup_;
    std::unordered_set<std::uint32_t> goneMembers_;
    std::unordered_set<std::string> deletedPaths_;
};

// Up to this many selected files a file action of the result page is done
// at once. More are handed to the comparison's worker, which does them with
// the window locked (Cancel offered) and gives the window its turns, so that
// acting on a big group never freezes it.
constexpr int kFileActionAtOnce = 256;

// Whether a file action may start: no job holds or is about to take the lock.
bool FileActionAllowed(Window1 &w) {
    return !w.p_ProtectCheck && w.MyThread4()->state() == Thread::State::Idle;
}

void RunFileAction(Window1 &w, std::function<void()> work) {
    if (w.ListBox6()->SelCount() <= kFileActionAtOnce) {
        work();
        return;
    }
    w.m_compareFileAction = std::move(work);
    w.MyThread4()->Run();
}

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
        d.queue();
    }

private:
    static GroupDisposal &get() {
        static GroupDisposal d;
        return d;
    }

    void queue() {
        if (queued_) return;
        queued_ = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [this] {
            queued_ = false;
            freeSome();
        });
    }

    void freeSome() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4);
        std::size_t freed = 0;
        while (!waiting_.empty()) {
            // Made by the comparison as a plain object and held only here.
            auto &g = const_cast<compare::ResultGroups &>(*waiting_.front());
            while (!g.members.empty() || !g.groups.empty()) {
                if (!g.members.empty())
                    g.members.pop_back();
                else
                    g.groups.pop_back();
                if ((++freed & 255) == 0 && std::chrono::steady_clock::now() >= until) {
                    queue();
                    return;
                }
            }
            waiting_.pop_front();
        }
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
    struct FirstPaths {
        const std::string *first = nullptr, *second = nullptr;
    };
    Window1 *window = nullptr;
    const compare::ResultGroups *groups = nullptr; // the window's, while this is the latest
    std::uint64_t generation = 0;
    std::vector<std::uint32_t> entries;
    std::int32_t count = 0; // rows to list: the result row's match count
    std::int32_t next = 0;
    std::string refText;
    std::unordered_map<std::string_view, FirstPaths> pathsOfFile;
    bool once = false;
    std::unordered_set<std::string_view> shown;
};

// Lists the next rows of `u`: up to `rows` of them, or, with `rows` 0, for
// one slice of time; then has the event loop call it again until the whole
// group is listed, when the count label is set.
void UnpackGroup(std::shared_ptr<GroupUnpacking> u, std::int32_t rows) {
    if (u->generation != g_unpacking) return;
    Window1 &w = *u->window;
    Listbox &files = *w.ListBox6();
    static const compare::CompareRow kNoRow;
    const auto until = std::chrono::steady_clock::now() + kGroupSlice;
    for (std::int32_t done = 0; u->next < u->count; ++done) {
        if (rows > 0 ? done >= rows : (done & 63) == 63 && std::chrono::steady_clock::now() >= until) {
            QTimer::singleShot(0, files.widget(), [u] { UnpackGroup(u, 0); });
            return;
        }
        const std::size_t k = static_cast<std::size_t>(u->next++);
        const compare::CompareRow &r = k < u->entries.size() ? u->groups->members[u->entries[k]] : kNoRow;
        if (u->once && !u->shown.insert(r.path).second) continue;
        std::string sameFile;
        if (const auto p = u->pathsOfFile.find(r.identity); p != u->pathsOfFile.end() && p->second.second)
            sameFile = *p->second.first == r.path ? *p->second.second : *p->second.first;
        std::vector<std::string> cells(compare::kFileRowCellCount);
        cells[compare::kSize] = r.size;
        cells[compare::kName] = r.name;
        cells[compare::kSizeText] = r.sizeText;
        cells[compare::kPath] = r.path;
        cells[compare::kData] = r.data;
        cells[compare::kDate] = r.date;
        cells[compare::kFileRowIdentity] = r.identity;
        cells[compare::kFileRowSameFile] = std::move(sameFile);
        cells[compare::kFileRowGroup] = u->refText;
        files.AddRow(std::move(cells));
        files.SetCellAlignment(files.LastIndex(), compare::kSizeText, Listbox::kAlignCenter);
    }
    w.StaticText41()->SetText(ItemCountText(files));
}

// The message after a delete or move that did not go through for every
// file: each file with its reason, in the user's language.
std::string FailureReport(const std::vector<ReportText::FailedItem> &failed) {
    return ReportText::FailureReport(ReportText::FailureHeader(failed.size()), failed);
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

void Window1::MP_Check2(const FolderItemPtr &item, Listbox *list) {
    if (!item || !list || item->IsFolder()) return;
    // A file that cannot be read completely gets no row; the walk goes on.
    std::optional<compare::CompareRow> row = compare::ReadCompareRow(*item);
    if (row) {
        list->AddRow(row->cells());
        list->SetCellAlignment(list->LastIndex(), 2, Listbox::kAlignRight);
    }
}

std::string Window1::MP_SizePrint(std::uint64_t size) { return compare::SizeText(size); }

void Window1::MP_FolderItem2(const FolderItemPtr &item, ProgressBar *bar, Listbox *list, std::int32_t level) {
    // A walk right after its pre-count makes room for every row at once.
    if (list && item && m_keptListings) {
        const std::size_t counted = m_keptListings->itemsCountedFor(*item);
        if (counted > 0) list->ReserveRows(list->ListCount() + static_cast<int>(counted));
    }
    walk::WalkHooks hooks;
    // Files only: folders never get rows here. The files found are read
    // several at once on helper threads; their rows come back in walk order.
    compare::RowReader reader(
        [this, bar, list](std::optional<compare::CompareRow> row) {
            // A file that cannot be read completely gets no row; the walk goes on.
            if (row && list) {
                list->AddRow(row->takeCells());
                list->SetCellAlignment(list->LastIndex(), 2, Listbox::kAlignRight);
            }
            ++p_TotalCount;
            if (bar) bar->SetValue(ProgressPercent(p_TotalCount, p_MaxCount));
        },
        [this] { return p_Stop; });
    hooks.item = [&reader](const FolderItemPtr &found, bool folder) {
        if (folder || !found) return;
        reader.Add(found);
    };
    hooks.subfolders = [this] { return CheckBox1()->Value(); };
    hooks.depthLimit = [this] { return PopupMenu17()->ListIndex(); };
    hooks.notListed = [this] { ++p_NotListed; };
    hooks.stopRequested = [this] { return p_Stop; };
    walk::Walk(item, level, hooks, m_keptListings.get());
    reader.Finish();
}

// ---- Comparison -----------------------------------------------------------------

void Window1::PushButton12_Action(PushButton &) {
    // A second press before the run has locked the window starts nothing.
    if (MyThread4()->state() != Thread::State::Idle) return;
    MyThread4()->Run();
}

void Window1::Checkbox20_Action(CheckBox &sender) { Popupmenu14()->SetEnabled(sender.Value()); }

void Window1::MyThread4_Run(MyThread &) {
    beginJob();
    // A file action of the result page on a big selection.
    if (std::function<void()> action = std::exchange(m_compareFileAction, nullptr)) {
        JobGuard guard([this] { MP_WindowProtect(false); });
        action();
        return;
    }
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
    const compare::RowTable sources{
        source.ListCount(), [&source](int r, int c) -> const std::string & { return source.Cell(r, c); }};
    const compare::RowTable targets{
        target.ListCount(), [&target](int r, int c) -> const std::string & { return target.Cell(r, c); }};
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
    hooks.progress = [this](int value) { ProgressBar3()->SetValue(value); };
    hooks.fileFacts = [](const std::string &path) -> std::optional<compare::FileFacts> {
        const FolderItemPtr item = FolderItem::FromPath(path);
        if (!item) return std::nullopt;
        const auto facts = item->PlainFileIdentityAndLength();
        if (!facts) return std::nullopt;
        return compare::FileFacts{facts->first, facts->second};
    };
    hooks.fullDigest = [this](const std::string &path) { return MP_MD5(FolderItem::FromPath(path)); };
    // Whole files are read and hashed on the digest pool, several at a time.
    hooks.factsOffThread = compare::PlainFileFacts;
    hooks.digestOffThread = compare::WholeFileDigest;
    hooks.digestFailed = [](const std::string &) { MsgBox(kDigestError); };
    // Opens the plain file and reads nothing.
    hooks.readable = [](const std::string &path) {
        if (!ReadHeadSample(path, 0, true)) {
            MsgBox(kDigestError);
            return false;
        }
        return true;
    };
    hooks.sampledDigest = [](const std::string &path) {
        const FolderItemPtr item = FolderItem::FromPath(path);
        const std::optional<std::string> digest = item ? compare::SampledDigestNow(*item) : std::nullopt;
        return digest ? *digest : std::string();
    };
    hooks.includeSource = [this] { return CheckBox21()->Value(); };
    hooks.found = [this, &source](int row, const compare::ResultRef &ref, int count) {
        std::vector<std::string> cells(compare::kResultCellCount);
        cells[compare::kResultCount] = Str(count);
        for (int c = compare::kName; c <= compare::kDate; ++c)
            cells[static_cast<std::size_t>(c)] = source.Cell(row, c);
        cells[compare::kResultGroup] = compare::RefText(ref);
        ListBox5()->AddRow(std::move(cells));
        ListBox5()->SetCellAlignment(ListBox5()->LastIndex(), compare::kSizeText, Listbox::kAlignRight);
    };
    compare::RunComparison(sources, targets, combination, hooks, *groups);
}

std::string Window1::MP_MD5(const FolderItemPtr &item) {
    if (!item) return {};
    try {
        const BinaryStreamPtr in = item->OpenAsBinaryFile(false);
        if (!in) {
            MsgBox(kDigestError);
            return {};
        }
        MD5Digest digest;
        // One block buffer, kept from file to file and filled only by the
        // reads (a digest that starts while another is under way gets its
        // own). Blocks of a big file are read and hashed on a helper thread
        // while the event loop keeps running; Cancel is looked at between
        // blocks.
        static std::unique_ptr<char[]> shared;
        static bool sharedInUse = false;
        std::unique_ptr<char[]> own;
        char *buffer;
        if (!sharedInUse) {
            if (!shared) shared.reset(new char[compare::kDigestBlock]);
            buffer = shared.get();
            sharedInUse = true;
        } else {
            own.reset(new char[compare::kDigestBlock]);
            buffer = own.get();
        }
        struct Release {
            bool mine;
            ~Release() {
                if (mine) sharedInUse = false;
            }
        } release{!own};
        const std::size_t size = compare::kDigestBlock;
        bool big = false; // the first block came back full: read the rest on a helper thread
        for (;;) {
            if (p_Stop) return {};
            std::int64_t got = 0;
            auto readBlock = [&] {
                got = in->Read(buffer, size);
                if (got > 0) digest.Process(buffer, static_cast<std::size_t>(got));
            };
            if (big)
                RunBlocking(readBlock);
            else
                readBlock();
            if (got < 0) {
                MsgBox(kDigestError);
                return {};
            }
            // A short read is the end of the file.
            if (got < static_cast<std::int64_t>(size)) break;
            big = true;
            YieldNow();
        }
        return digest.Value();
    } catch (const std::exception &) {
        MsgBox(kDigestError);
        return {};
    }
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
    auto u = std::make_shared<GroupUnpacking>();
    u->window = this;
    u->groups = m_compareGroups ? m_compareGroups.get() : &kNoGroups;
    u->generation = g_unpacking;
    u->count = n;
    u->refText = sender.Cell(row, compare::kResultGroup);
    const std::optional<compare::ResultRef> ref = compare::ParseRef(u->refText);
    if (ref) u->entries = compare::Entries(*u->groups, *ref);
    // The first two paths of each file in the whole group, hidden repeats
    // and a source outside the group included: one file listed twice (the
    // same path, a hard link, a path through a link) is not two copies of it.
    if (ref) {
        const std::vector<std::uint32_t> all =
            compare::Entries(*u->groups, compare::ResultRef{ref->group, ref->source, true});
        u->pathsOfFile.reserve(all.size());
        for (std::uint32_t m : all) {
            const compare::CompareRow &r = u->groups->members[m];
            if (r.identity.empty()) continue;
            GroupUnpacking::FirstPaths &p = u->pathsOfFile[r.identity];
            if (!p.first)
                p.first = &r.path;
            else if (!p.second)
                p.second = &r.path;
        }
    }
    u->once = CheckBox22()->Value();
    if (u->once) u->shown.reserve(static_cast<std::size_t>(n));
    files.ReserveRows(n);
    UnpackGroup(std::move(u), kGroupRowsAtOnce);
    return false;
}

bool Window1::ListBox6_CellClick(Listbox &sender, int row, int, int, int) {
    StaticText39()->SetText(sender.Cell(row, compare::kPath));
    return false;
}

void Window1::ListBox6_Change(Listbox &sender) {
    if (sender.ListIndex() < 0) StaticText39()->SetText("");
}

// Delete: the selected files, permanently, after the confirmation. Only the
// plain file that was compared is deleted, and only when its group holds no
// other entry of that same file (shown or not, the group's source included):
// deleting "the duplicate" would then delete the only copy. A file whose
// length changed since the comparison is kept as well, and so is the last
// copy of a content: a file is deleted only while another member of its group
// (another file, the source included) is still there as it was compared. What
// is kept is reported, as is a delete the system refuses.
void Window1::PushButton18_Action(PushButton &) {
    Listbox &files = *ListBox6();
    if (files.SelCount() == 0 || !FileActionAllowed(*this) || !ConfirmIrreversible("削除する")) return;
    RunFileAction(*this, [this, &files] {
        std::vector<ReportText::FailedItem> failed;
        RemainingCopies copies(m_compareGroups.get());
        ForEachSelectedFile(*this, files, [&](int row, const FolderItemPtr &item) {
            std::string why = NotTheListedFile(*item, files.Cell(row, compare::kFileRowIdentity));
            if (why.empty() && !files.Cell(row, compare::kFileRowSameFile).empty())
                why = ReportText::SameFileAs(files.Cell(row, compare::kFileRowSameFile));
            // A file written to since the comparison may no longer be a copy.
            if (why.empty() && Str(item->Length()) != files.Cell(row, compare::kSize))
                why = ReportText::ChangedSinceComparison();
            if (why.empty() && !copies.AnotherRemains(files.Cell(row, compare::kFileRowGroup),
                                                      files.Cell(row, compare::kFileRowIdentity)))
                why = ReportText::LastCopyKept();
            if (why.empty() && !item->Delete(false)) why = ReportText::ForError(item->LastErrorCode());
            if (why.empty()) copies.Deleted(files.Cell(row, compare::kPath));
            if (!why.empty()) failed.push_back({item->AbsolutePath(), std::move(why)});
        });
        if (!failed.empty()) MsgBox(FailureReport(failed));
    });
}

// Move: the selected files into a chosen folder, never replacing a file
// there; refusals are reported.
void Window1::PushButton19_Action(PushButton &) {
    Listbox &files = *ListBox6();
    if (files.SelCount() == 0 || !FileActionAllowed(*this) || !ConfirmIrreversible("移動する")) return;
    const std::optional<std::string> chosen = SelectFolder();
    if (!chosen) return;
    const FolderItemPtr folder = FolderItem::FromPathFollowingLinks(*chosen);
    if (!folder || !folder->IsFolder() || !folder->IsWriteable()) {
        MsgBox(kNotWritable);
        return;
    }
    RunFileAction(*this, [this, &files, folder] {
        std::vector<ReportText::FailedItem> failed;
        ForEachSelectedFile(*this, files, [&](int row, const FolderItemPtr &item) {
            const std::string path = item->AbsolutePath();
            std::string why = NotTheListedFile(*item, files.Cell(row, compare::kFileRowIdentity));
            if (why.empty() && !item->MoveFileTo(*folder)) why = ReportText::ForError(item->LastErrorCode());
            if (!why.empty()) failed.push_back({path, std::move(why)});
        });
        if (!failed.empty()) MsgBox(FailureReport(failed));
    });
}

void Window1::PushButton20_Action(PushButton &) {
    if (!FileActionAllowed(*this)) return;
    RunFileAction(*this, [this] {
        ForEachSelectedFile(*this, *ListBox6(), [](int, const FolderItemPtr &item) { item->Launch(); });
    });
}

// Reveal: each selected file shown selected in its folder's window (the
// reveal opens the folder itself when the file manager cannot select).
void Window1::PushButton21_Action(PushButton &) {
    if (!FileActionAllowed(*this)) return;
    RunFileAction(*this, [this] {
        Listbox &files = *ListBox6();
        ForEachSelectedFile(*this, files, [&files](int row, const FolderItemPtr &item) {
            const FolderItemPtr parent = item->Parent();
            if (!parent || !parent->Exists()) return;
            folderopenselect2({files.Cell(row, compare::kPath)});
        });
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
    MP_FolderItem2(item, &bar, sender.p_ListBox, 1);
    bar.SetVisible(false);
    bar.SetMaximum(0);
    p_TotalCount = 0;
    reportNotListed();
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

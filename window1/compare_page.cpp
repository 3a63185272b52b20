// The comparison pages' handlers on the main window: the two input lists and
// their builder (shared with the join list), the comparison run, and the
// result page with its file actions.
#include "compare/engine.h"
#include "filelist/listlook.h"
#include "filelist/walkpath.h"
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

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace vt {

namespace {

constexpr const char *kNotWritable = "書き込み出来ないため、このフォルダへは移動できません";
constexpr const char *kDigestError = "MP_MD5 Error";

// The result list's hidden cell that refers to the row's group.
constexpr int kResultGroup = 6;
// The identical-files list keeps beyond its columns each row's identity, the
// path of another entry of the group that is the same file (empty when there
// is none) and the group it was unpacked from.
constexpr int kFileRowIdentity = 8;
constexpr int kFileRowSameFile = 9;
constexpr int kFileRowGroup = 10;


WalkPath &walkPath() {
    static WalkPath path;
    return path;
}

// Hands every item of a drop to the list builder, in drop order; each item
// becomes a job of its own and the jobs run one after another.
void HandOverDrop(Window1 &w, Listbox &target, DragItem &obj) {
    if (w.p_ProtectCheck)
        return;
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
    if (!chosen)
        return;
    const FolderItemPtr folder = FolderItem::FromPath(*chosen);
    if (!folder)
        return;
    w.ProgressBar2()->SetVisible(true);
    w.MyThread3()->p_Folder = folder;
    w.MyThread3()->p_ListBox = &target;
    w.MyThread3()->Run();
}

// Visits the selected rows of the identical-files list from the top; the
// file found at a row's path, when there is one, goes to `act`.
template <class Act>
void ForEachSelectedFile(Listbox &list, Act act) {
    const int n = list.ListCount();
    for (int i = 0; i < n && i < list.ListCount(); ++i) {
        if (list.Selected(i)) {
            const FolderItemPtr item = FolderItem::FromPath(list.Cell(i, compare::kPath));
            if (item && item->Exists())
                act(i, item);
        }
        YieldNow();
    }
}

// Why the item at a row's path must not be deleted or moved; empty when it
// is still the plain file that was listed and compared.
std::string NotTheListedFile(const FolderItem &item, const std::string &identityCell) {
    const std::optional<ItemIdentity> id = item.Identity();
    if (!id)
        return ReportText::ForError(item.LastErrorCode());
    if (!item.IsRegularFile())
        return ReportText::NotAPlainFile();
    const std::optional<ItemIdentity> listed = compare::ParseIdentity(identityCell);
    if (!listed || *listed != *id)
        return ReportText::NotTheComparedFile();
    return {};
}

// Whether the file compared as `row` is still at its path, unchanged in
// identity and length.
bool StillThere(const compare::CompareRow &row) {
    const FolderItemPtr item = FolderItem::FromPath(row.path);
    if (!item)
        return false;
    const auto now = item->PlainFileIdentityAndLength();
    const std::optional<ItemIdentity> listed = compare::ParseIdentity(row.identity);
    return now && listed && now->first == *listed && Str(now->second) == row.size;
}

// Whether a member of the group that `groupRef` names, other than the file of
// `identity`, is still there as it was compared: the source counts, shown or
// not.
bool AnotherCopyRemains(const compare::ResultGroups *groups, const std::string &groupRef,
                        const std::string &identity) {
    const std::optional<compare::ResultRef> ref = compare::ParseRef(groupRef);
    if (!ref || !groups)
        return false;
    for (std::uint32_t m : compare::Entries(*groups, compare::ResultRef{ref->group, ref->source, true})) {
        const compare::CompareRow &other = groups->members[m];
        if (other.identity != identity && StillThere(other))
            return true;
    }
    return false;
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
bool Window1::Listbox3_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) { return PaintOddRowTint(g, row); }
void Window1::Listbox4_DropObject(Listbox &sender, DragItem &obj, int) { HandOverDrop(*this, sender, obj); }
void Window1::Listbox4_Open(Listbox &sender) { sender.AcceptFileDrop("all"); }
bool Window1::Listbox4_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) { return PaintOddRowTint(g, row); }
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
    if (!item || !list || item->IsFolder())
        return;
    // A file that cannot be read completely gets no row; the walk goes on.
    std::optional<compare::CompareRow> row = compare::ReadCompareRow(*item);
    if (row) {
        list->AddRow(row->cells());
        list->SetCellAlignment(list->LastIndex(), 2, Listbox::kAlignRight);
    }
}

std::string Window1::MP_SizePrint(std::uint64_t size) { return compare::SizeText(size); }

void Window1::MP_FolderItem2(const FolderItemPtr &item, ProgressBar *bar, Listbox *list, std::int32_t level) {
    if (!item || item->IsAlias())
        return;
    const bool sub = CheckBox1()->Value();
    auto progressStep = [&] {
        ++p_TotalCount;
        if (bar)
            bar->SetValue(ProgressPercent(p_TotalCount, p_MaxCount));
    };
    if (!item->IsFolder()) {
        MP_Check2(item, list);
        progressStep();
        return;
    }
    if (!sub)
        return;
    const int limit = PopupMenu17()->ListIndex();
    if (limit > 0 && limit < level)
        return;
    const EnteredFolder entered(walkPath(), *item);
    if (!entered.entered())
        return;
    const int count = item->Count();
    for (int i = 1; i <= count; ++i) {
        if (p_Stop)
            return;
        const FolderItemPtr child = item->TrueItem(i);
        if (child && !child->IsAlias() && child->Visible()) {
            if (PathTooLongToList(*child)) {
                ++p_NotListed;
            } else if (child->IsFolder()) {
                MP_FolderItem2(child, bar, list, limit > 0 ? level + 1 : level);
            } else {
                MP_Check2(child, list);
                progressStep();
            }
        }
        YieldNow();
    }
}

// ---- Comparison -----------------------------------------------------------------

void Window1::PushButton12_Action(PushButton &) {
    // A second press before the run has locked the window starts nothing.
    if (MyThread4()->state() != Thread::State::Idle)
        return;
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
    const compare::RowTable sources{source.ListCount(),
                                    [&source](int r, int c) -> const std::string & { return source.Cell(r, c); }};
    const compare::RowTable targets{target.ListCount(),
                                    [&target](int r, int c) -> const std::string & { return target.Cell(r, c); }};
    ProgressBar3()->SetVisible(true);
    ProgressBar3()->SetMaximum(100);

    const compare::Combination combination = compare::ChooseCombination(
        Checkbox18()->Value(), Checkbox19()->Value(), Checkbox20()->Value(), Popupmenu14()->ListIndex());

    compare::CompareHooks hooks;
    hooks.stopRequested = [this] { return p_Stop; };
    hooks.progress = [this](int value) { ProgressBar3()->SetValue(value); };
    hooks.fileFacts = [](const std::string &path) -> std::optional<compare::FileFacts> {
        const FolderItemPtr item = FolderItem::FromPath(path);
        if (!item)
            return std::nullopt;
        const auto facts = item->PlainFileIdentityAndLength();
        if (!facts)
            return std::nullopt;
        return compare::FileFacts{facts->first, facts->second};
    };
    hooks.fullDigest = [this](const std::string &path) { return MP_MD5(FolderItem::FromPath(path)); };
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
        std::vector<std::string> cells(8);
        cells[0] = Str(count);
        for (int c = 1; c <= 5; ++c)
            cells[static_cast<std::size_t>(c)] = source.Cell(row, c);
        cells[kResultGroup] = compare::RefText(ref);
        ListBox5()->AddRow(std::move(cells));
        ListBox5()->SetCellAlignment(ListBox5()->LastIndex(), 2, Listbox::kAlignRight);
    };
    compare::RunComparison(sources, targets, combination, hooks, *groups);
}

std::string Window1::MP_MD5(const FolderItemPtr &item) {
    if (!item)
        return {};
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
            if (!shared)
                shared.reset(new char[compare::kDigestBlock]);
            buffer = shared.get();
            sharedInUse = true;
        } else {
            own.reset(new char[compare::kDigestBlock]);
            buffer = own.get();
        }
        struct Release {
            bool mine;
            ~Release() {
                if (mine)
                    sharedInUse = false;
            }
        } release{!own};
        const std::size_t size = compare::kDigestBlock;
        bool big = false; // the first block came back full: read the rest on a helper thread
        for (;;) {
            if (p_Stop)
                return {};
            std::int64_t got = 0;
            auto readBlock = [&] {
                got = in->Read(buffer, size);
                if (got > 0)
                    digest.Process(buffer, static_cast<std::size_t>(got));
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
            if (got < static_cast<std::int64_t>(size))
                break;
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

bool Window1::ListBox5_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) { return PaintOddRowTint(g, row); }
bool Window1::ListBox6_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) { return PaintOddRowTint(g, row); }

bool Window1::ListBox5_CellClick(Listbox &sender, int row, int, int, int) {
    Listbox &files = *ListBox6();
    files.DeleteAllRows();
    if (row < 0 || row >= sender.ListCount())
        return false;
    const std::int32_t n = CLong(Val(sender.Cell(row, 0)));
    if (n < 1)
        return false;
    // The row's entries: its source first when included, then its group.
    static const compare::ResultGroups kNoGroups;
    const compare::ResultGroups &groups = m_compareGroups ? *m_compareGroups : kNoGroups;
    const std::string &refText = sender.Cell(row, kResultGroup);
    const std::optional<compare::ResultRef> ref = compare::ParseRef(refText);
    const std::vector<std::uint32_t> entries = ref ? compare::Entries(groups, *ref) : std::vector<std::uint32_t>();
    static const compare::CompareRow kNoRow;
    auto entry = [&](std::size_t k) -> const compare::CompareRow & {
        return k < entries.size() ? groups.members[entries[k]] : kNoRow;
    };
    // Each file's entries in the whole group, hidden repeats and a source
    // outside the group included: one file listed twice (the same path, a
    // hard link, a path through a link) is not two copies of it.
    std::unordered_map<std::string, std::vector<std::string>> pathsOfFile;
    if (ref) {
        for (std::uint32_t m : compare::Entries(groups, compare::ResultRef{ref->group, ref->source, true})) {
            const compare::CompareRow &r = groups.members[m];
            if (!r.identity.empty())
                pathsOfFile[r.identity].push_back(r.path);
        }
    }
    const bool once = CheckBox22()->Value();
    std::unordered_set<std::string> shown;
    for (std::int32_t k = 0; k < n; ++k) {
        const compare::CompareRow &r = entry(static_cast<std::size_t>(k));
        if (once && !shown.insert(r.path).second) {
            YieldNow();
            continue;
        }
        std::string sameFile;
        if (!r.identity.empty()) {
            const std::vector<std::string> &paths = pathsOfFile[r.identity];
            if (paths.size() > 1)
                sameFile = paths[0] == r.path ? paths[1] : paths[0];
        }
        std::vector<std::string> cells(kFileRowGroup + 1);
        cells[0] = r.size;
        cells[1] = r.name;
        cells[2] = r.sizeText;
        cells[3] = r.path;
        cells[4] = r.data;
        cells[5] = r.date;
        cells[kFileRowIdentity] = r.identity;
        cells[kFileRowSameFile] = std::move(sameFile);
        cells[kFileRowGroup] = refText;
        files.AddRow(std::move(cells));
        files.SetCellAlignment(files.LastIndex(), 2, Listbox::kAlignCenter);
        YieldNow();
    }
    StaticText41()->SetText(ItemCountText(files));
    return false;
}

bool Window1::ListBox6_CellClick(Listbox &sender, int row, int, int, int) {
    StaticText39()->SetText(sender.Cell(row, 3));
    return false;
}

void Window1::ListBox6_Change(Listbox &sender) {
    if (sender.ListIndex() < 0)
        StaticText39()->SetText("");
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
    if (files.SelCount() == 0 || !ConfirmIrreversible("削除する"))
        return;
    std::vector<ReportText::FailedItem> failed;
    ForEachSelectedFile(files, [&](int row, const FolderItemPtr &item) {
        std::string why = NotTheListedFile(*item, files.Cell(row, kFileRowIdentity));
        if (why.empty() && !files.Cell(row, kFileRowSameFile).empty())
            why = ReportText::SameFileAs(files.Cell(row, kFileRowSameFile));
        // A file written to since the comparison may no longer be a copy.
        if (why.empty() && Str(item->Length()) != files.Cell(row, compare::kSize))
            why = ReportText::ChangedSinceComparison();
        if (why.empty() && !AnotherCopyRemains(m_compareGroups.get(), files.Cell(row, kFileRowGroup),
                                                 files.Cell(row, kFileRowIdentity)))
            why = ReportText::LastCopyKept();
        if (why.empty() && !item->Delete(false))
            why = ReportText::ForError(item->LastErrorCode());
        if (!why.empty())
            failed.push_back({item->AbsolutePath(), std::move(why)});
    });
    if (!failed.empty())
        MsgBox(FailureReport(failed));
}

// Move: the selected files into a chosen folder, never replacing a file
// there; refusals are reported.
void Window1::PushButton19_Action(PushButton &) {
    Listbox &files = *ListBox6();
    if (files.SelCount() == 0 || !ConfirmIrreversible("移動する"))
        return;
    const std::optional<std::string> chosen = SelectFolder();
    if (!chosen)
        return;
    const FolderItemPtr folder = FolderItem::FromPathFollowingLinks(*chosen);
    if (!folder || !folder->IsFolder() || !folder->IsWriteable()) {
        MsgBox(kNotWritable);
        return;
    }
    std::vector<ReportText::FailedItem> failed;
    ForEachSelectedFile(files, [&](int row, const FolderItemPtr &item) {
        const std::string path = item->AbsolutePath();
        std::string why = NotTheListedFile(*item, files.Cell(row, kFileRowIdentity));
        if (why.empty() && !item->MoveFileTo(*folder))
            why = ReportText::ForError(item->LastErrorCode());
        if (!why.empty())
            failed.push_back({path, std::move(why)});
    });
    if (!failed.empty())
        MsgBox(FailureReport(failed));
}

void Window1::PushButton20_Action(PushButton &) {
    ForEachSelectedFile(*ListBox6(), [](int, const FolderItemPtr &item) { item->Launch(); });
}

// Reveal: each selected file shown selected in its folder's window (the
// reveal opens the folder itself when the file manager cannot select).
void Window1::PushButton21_Action(PushButton &) {
    Listbox &files = *ListBox6();
    ForEachSelectedFile(files, [&files](int row, const FolderItemPtr &item) {
        const FolderItemPtr parent = item->Parent();
        if (!parent || !parent->Exists())
            return;
        folderopenselect2({files.Cell(row, compare::kPath)});
    });
}

void Window1::PushButton15_Action(PushButton &) {
    PagePanel2()->SetValue(1);
    clearComparisonResults();
}

void Window1::clearComparisonResults() {
    ListBox5()->DeleteAllRows();
    ListBox6()->DeleteAllRows();
    m_compareGroups.reset();
    StaticText39()->SetText("");
    StaticText40()->SetText("");
    StaticText41()->SetText("");
}

} // namespace vt

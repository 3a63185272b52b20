// The comparison pages' handlers on the main window: the two input lists and
// their builder (shared with the join list), the comparison run, and the
// result page with its file actions.
#include "compare/engine.h"
#include "filelist/listlook.h"
#include "platform/binarystream.h"
#include "platform/dialogs.h"
#include "platform/md5.h"
#include "platform/progress.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "shell/reveal.h"
#include "filelist/walkpath.h"
#include "shell/confirm.h"
#include "shell/window1.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace vt {

namespace {

constexpr const char *kNotWritable = "書き込み出来ないため、このフォルダへは移動できません";
constexpr const char *kDigestError = "MP_MD5 Error";

// The identical-files list keeps each row's identity beyond its columns, and
// the path of another entry of the group that is the same file (empty when
// there is none).
constexpr int kFileRowIdentity = 8;
constexpr int kFileRowSameFile = 9;
// A result row keeps, beyond its columns, the identity of its source file
// when the source's own record is not part of the group.
constexpr int kResultSourceIdentity = 7;

std::string ItemCount(const Listbox &list) { return Str(list.ListCount()) + "項目"; }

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
        return item.LastErrorMessage();
    if (!item.IsRegularFile())
        return "it is no longer a plain file";
    const std::optional<ItemIdentity> listed = compare::ParseIdentity(identityCell);
    if (!listed || *listed != *id)
        return "it is no longer the file that was compared";
    return {};
}

struct Failure {
    std::string path;
    std::string reason;
};

// The message after a delete or move that did not go through for every file.
std::string FailureReport(const std::vector<Failure> &failed) {
    constexpr std::size_t kShown = 15;
    std::string text = "処理できなかった項目があります（" + Str(failed.size()) + " 件）";
    for (std::size_t i = 0; i < failed.size() && i < kShown; ++i)
        text += "\n" + failed[i].path + " : " + failed[i].reason;
    if (failed.size() > kShown)
        text += "\nほか " + Str(failed.size() - kShown) + " 件";
    return text;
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
    ListBox5()->DeleteAllRows();
    ListBox6()->DeleteAllRows();
    StaticText42()->SetText("");
    StaticText43()->SetText("");
    StaticText39()->SetText("");
    StaticText40()->SetText("");
    StaticText41()->SetText("");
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
    JobGuard guard([this] {
        ProgressBar3()->SetMaximum(0);
        ProgressBar3()->SetVisible(false);
        StaticText40()->SetText(ItemCount(*ListBox5()));
        MP_WindowProtect(false);
    });
    PagePanel2()->SetValue(2);
    ListBox5()->DeleteAllRows();
    ListBox6()->DeleteAllRows();
    StaticText39()->SetText("");
    StaticText40()->SetText("");
    StaticText41()->SetText("");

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
    hooks.fullDigest = [this](const std::string &path) { return MP_MD5(FolderItem::FromPath(path)); };
    // Asked once per source row, before that row's group is reported.
    bool sourceInGroup = true;
    hooks.includeSource = [this, &sourceInGroup] { return sourceInGroup = CheckBox21()->Value(); };
    hooks.found = [this, &source, &sourceInGroup](int row, int count, const std::string &group) {
        std::vector<std::string> cells(8);
        cells[0] = Str(count);
        for (int c = 1; c <= 5; ++c)
            cells[static_cast<std::size_t>(c)] = source.Cell(row, c);
        cells[6] = group;
        if (!sourceInGroup)
            cells[kResultSourceIdentity] = source.Cell(row, compare::kIdentity);
        ListBox5()->AddRow(std::move(cells));
        ListBox5()->SetCellAlignment(ListBox5()->LastIndex(), 2, Listbox::kAlignRight);
    };
    compare::RunComparison(sources, targets, combination, hooks);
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
        // Blocks of a big file are read and hashed on a helper thread while
        // the event loop keeps running; Cancel is looked at between blocks.
        const bool big = in->Length() > compare::kDigestBlock;
        while (!in->Eof()) {
            if (p_Stop)
                return {};
            bool ok = true;
            auto readBlock = [&in, &digest, &ok] {
                const std::string block = in->Read(compare::kDigestBlock);
                if (block.empty())
                    ok = in->LastErrorCode() < 100 && in->Eof();
                else
                    digest.Process(block);
            };
            if (big)
                RunBlocking(readBlock);
            else
                readBlock();
            if (!ok) {
                MsgBox(kDigestError);
                return {};
            }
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
    // The group cut once; a record beyond the last one is empty.
    const std::vector<std::string> records = compare::Records(sender.Cell(row, 6));
    std::vector<compare::CompareRow> group;
    for (std::int32_t k = 1; k <= n; ++k) {
        const std::size_t at = static_cast<std::size_t>(k - 1);
        group.push_back(compare::UnpackRecord(at < records.size() ? records[at] : std::string()));
    }
    // Each file's entries in the whole group, hidden repeats and a source
    // outside the group included: one file listed twice (the same path, a
    // hard link, a path through a link) is not two copies of it.
    std::unordered_map<std::string, std::vector<std::string>> pathsOfFile;
    for (const compare::CompareRow &r : group)
        if (!r.identity.empty())
            pathsOfFile[r.identity].push_back(r.path);
    if (const std::string &sourceId = sender.Cell(row, kResultSourceIdentity); !sourceId.empty())
        pathsOfFile[sourceId].push_back(sender.Cell(row, compare::kPath));
    const bool once = CheckBox22()->Value();
    std::unordered_set<std::string> shown;
    for (compare::CompareRow &r : group) {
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
        std::vector<std::string> cells(kFileRowSameFile + 1);
        cells[0] = std::move(r.size);
        cells[1] = std::move(r.name);
        cells[2] = std::move(r.sizeText);
        cells[3] = std::move(r.path);
        cells[4] = std::move(r.data);
        cells[5] = std::move(r.date);
        cells[kFileRowIdentity] = std::move(r.identity);
        cells[kFileRowSameFile] = std::move(sameFile);
        files.AddRow(std::move(cells));
        files.SetCellAlignment(files.LastIndex(), 2, Listbox::kAlignCenter);
        YieldNow();
    }
    StaticText41()->SetText(ItemCount(files));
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
// length changed since the comparison is kept as well. What is kept is
// reported, as is a delete the system refuses.
void Window1::PushButton18_Action(PushButton &) {
    Listbox &files = *ListBox6();
    if (files.SelCount() == 0 || !ConfirmIrreversible("削除する"))
        return;
    std::vector<Failure> failed;
    ForEachSelectedFile(files, [&](int row, const FolderItemPtr &item) {
        std::string why = NotTheListedFile(*item, files.Cell(row, kFileRowIdentity));
        if (why.empty() && !files.Cell(row, kFileRowSameFile).empty())
            why = "it is the same file as \"" + files.Cell(row, kFileRowSameFile) + "\", not a copy of it";
        // A file written to since the comparison may no longer be a copy.
        if (why.empty() && Str(item->Length()) != files.Cell(row, compare::kSize))
            why = "it has changed since the comparison";
        if (why.empty() && !item->Delete(false))
            why = item->LastErrorMessage();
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
    std::vector<Failure> failed;
    ForEachSelectedFile(files, [&](int row, const FolderItemPtr &item) {
        const std::string path = item->AbsolutePath();
        std::string why = NotTheListedFile(*item, files.Cell(row, kFileRowIdentity));
        if (why.empty() && !item->MoveFileTo(*folder))
            why = item->LastErrorMessage();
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
    ListBox5()->DeleteAllRows();
    ListBox6()->DeleteAllRows();
    StaticText39()->SetText("");
    StaticText40()->SetText("");
    StaticText41()->SetText("");
}

} // namespace vt

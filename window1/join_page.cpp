// The join page's handlers on the main window: the join list, its keys, the
// destination, the output name, the start of a join and the reveal of the
// joined file. The join list's rows are comparison rows (compare/engine.h),
// made by the comparison lists' builder.
#include "compare/engine.h"
#include "compare/filestate.h"
#include "join/filejointthread.h"
#include "join/listedinput.h"
#include "platform/dialogs.h"
#include "platform/labels.h"
#include "platform/localized.h"
#include "platform/progress.h"
#include "platform/reveal.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "window1/destination.h"
#include "window1/listlook.h"
#include "window1/listrows.h"
#include "window1/window1.h"

#include <charconv>
#include <ctime>
#include <memory>
#include <optional>

namespace vt {

namespace {

constexpr const char *kDefaultJoinName = "名称未設定結合ファイル";
constexpr const char *kDestinationLabel = "結合先 :  ";
constexpr const char *kNotWritable = "書き込み出来ないため、このフォルダへの結合はできません";
constexpr const char *kJoinedFileMissing = "結合ファイルが見つかりません";

// Past the comparison row's cells, a join list row keeps the modification
// time of its file as listed (join/listedinput.h), never shown.
constexpr int kListedTime = compare::kCellCount;

std::optional<std::uint64_t> ListedLength(const std::string &cell) {
    std::uint64_t n = 0;
    const char *b = cell.data(), *e = b + cell.size();
    const auto r = std::from_chars(b, e, n);
    if (cell.empty() || r.ec != std::errc() || r.ptr != e) return std::nullopt;
    return n;
}

// The output name as typed (nothing trimmed), or the default name.
std::string joinName(const TextField &field) {
    const std::string &typed = field.Text();
    return typed.empty() ? std::string(kDefaultJoinName) : typed;
}

} // namespace

bool Window1::ListBox7_CellBackgroundPaint(Listbox &, Graphics &g, int row, int) {
    return PaintOddRowTint(g, row);
}

void Window1::ListBox7_DropObject(Listbox &, DragItem &obj, int) {
    if (p_ProtectCheck || obj.items().empty()) return;
    if (obj.FolderItemAvailable()) ProgressBar4()->SetVisible(true);
    // Each item becomes a job of MyThread5; jobs run one after another in
    // drop order, each a complete walk of its own.
    do {
        if (FolderItemPtr item = obj.FolderItemAvailable() ? obj.FolderItem() : nullptr) {
            MyThread5()->p_Folder = std::move(item);
            MyThread5()->p_ListBox = ListBox7();
            MyThread5()->Run();
        }
        YieldNow();
    } while (obj.NextItem());
}

void Window1::ListBox7_Open(Listbox &sender) { sender.AcceptFileDrop("all"); }

bool Window1::ListBox7_KeyDown(Listbox &sender, const std::string &key) {
    if (key == "\x08") {
        RemoveSelectedRows(sender);
        StaticText45()->SetText(ItemCountText(sender));
        return true;
    }
    if ((key == "a" || key == "A") && Listbox::CommandKeyDown()) SelectAllRows(sender);
    return false;
}

void Window1::PushButton22_Action(PushButton &) {
    FileJointThread &joint = *FileJointThread1();
    // A join already under way or waiting to start (pressed again before its
    // start locked the window) is not joined a second time.
    if (!jobMayStart({&joint})) return;
    joint.MP_Initialize();
    joint.p_outF = p_BindingFolder;
    joint.p_FileName = joinName(*EditField14());
    // Cancel is heard also while the join waits for a disk.
    joint.p_StopRequested = [this] { return p_Stop; };
    // Each input goes with what its row recorded, so that the join takes the
    // file that was listed and no other. The rows are read once the job has
    // locked the window, where a long list gives the event loop its turns.
    joint.p_Gather = [this](FileJointThread &job) {
        Listbox &list = *ListBox7();
        ForEachRowYielding(list, [&](int row) {
            job.p_inF.push_back(FolderItem::FromPath(list.Cell(row, compare::kPath)));
            job.p_inListed.push_back(
                MakeListedInput(compare::ParseIdentity(list.Cell(row, compare::kIdentity)),
                                ListedLength(list.Cell(row, compare::kSize)), list.Cell(row, kListedTime)));
        });
    };
    joint.Run();
}

void Window1::PushButton23_Action(PushButton &) {
    ListBox7()->DeleteAllRows();
    EditField14()->SetText("");
    StaticText48()->SetText("");
    StaticText45()->SetText("");
}

void Window1::PushButton25_Action(PushButton &) {
    if (ListBox7()->ListCount() > 0) EditField14()->SetText(ListBox7()->Cell(0, compare::kName));
}

// Shows the joined file selected in the file manager; the reveal opens its
// folder, also where the file manager cannot select it.
void Window1::PushButton26_Action(PushButton &) {
    if (!p_BindingFolder) return;
    const FolderItemPtr joined = p_BindingFolder->Child(joinName(*EditField14()));
    if (!joined) {
        MsgBox(kJoinedFileMissing);
        return;
    }
    // The file is looked for by a job, off the main thread: its disk may not
    // answer. Cancel reveals nothing; a look that then goes a second without
    // an answer is given up, and says so.
    runLockedJob([this, path = joined->AbsolutePath()] {
        const std::optional<bool> exists =
            OffThread([path] { return FolderItem(path).Exists(); }, [this] { return p_Stop; },
                      Patience::WhileAnswering, DiskOf(path));
        if (!exists) {
            MsgBox(LocalizedMessage("Join.RevealNoAnswer",
                                    "The joined file \"%1\" was not shown: its disk did not answer.",
                                    {path}));
            return;
        }
        if (p_Stop) return;
        if (!*exists) {
            MsgBox(kJoinedFileMissing);
            return;
        }
        folderopenselect2({ScriptParam(path)});
    });
}

// The folder is checked by a job, off the main thread (as the move and copy
// destinations are).
void Window1::PushButton24_Action(PushButton &) {
    ChooseDestination(*this, p_BindingFolder, *StaticText46(), kDestinationLabel, kNotWritable);
}

// ---- The join list's job and the join -----------------------------------

void Window1::MyThread5_Run(MyThread &sender) {
    beginJob();
    JobGuard guard([this] { MP_WindowProtect(false); });
    Listbox *list = sender.p_ListBox;
    const int before = list ? list->ListCount() : 0;
    timespec started{};
    ::clock_gettime(CLOCK_REALTIME, &started);
    buildList(sender, *ProgressBar4());
    if (!list) return;
    // Each new row keeps its file's modification time; a file that changed
    // while the list was made is marked so, and the join refuses it. Both
    // come from the state the walk read the row with, on a helper thread:
    // nothing here looks at a file.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    for (int row = before; row < list->ListCount(); ++row) {
        if (const auto state = compare::ParseState(list->Cell(row, compare::kState))) {
            const timespec mtime{static_cast<time_t>(state->mtimeSec), static_cast<long>(state->mtimeNsec)};
            const timespec ctime{static_cast<time_t>(state->ctimeSec), static_cast<long>(state->ctimeNsec)};
            list->SetCell(row, kListedTime, ListedTimeText(mtime, ctime, started, now));
        }
        if (row % 256 == 255) YieldNow();
    }
    StaticText45()->SetText(ItemCountText(*list));
}

void Window1::FileJointThread1_BindingStart(FileJointThread &) {
    beginJob();
    ProgressBar4()->SetMaximum(0);
    ProgressBar4()->SetVisible(true);
}

void Window1::FileJointThread1_BindingProgress(FileJointThread &sender, std::int32_t index,
                                               std::int32_t last) {
    if (p_Stop) sender.MP_Stop();
    ProgressBar4()->SetMaximum(100);
    ProgressBar4()->SetValue(ProgressPercent(index, last));
}

void Window1::FileJointThread1_BindingComplete(FileJointThread &, bool, const std::string &message) {
    ProgressBar4()->SetVisible(false);
    ProgressBar4()->SetMaximum(0);
    StaticText48()->SetText(message);
    MP_WindowProtect(false);
}

} // namespace vt

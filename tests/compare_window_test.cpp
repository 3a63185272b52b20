// The comparison pages on the main window: filling the input lists, the
// comparison run, and the result page with its file actions as the user
// presses them. What those actions never do to a file is in
// compare_resultactions_test.cpp and compare_resultactions_mounts_test.cpp.
#include "compare/engine.h"
#include "filelist/listcells.h"
#include "platform/dialogs.h"
#include "platform/dragitem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/md5.h"
#include "platform/pool.h"
#include "platform/reveal.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "support/hangdisk.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

using namespace vt;
namespace fs = std::filesystem;

namespace {

using test_support::Column;
using test_support::ReadFile;
using test_support::UrlCatcher;
using test_support::WriteFile;

class CompareWindowTest : public test_support::TreeWindowTest {
protected:
    std::string P(const std::string &relative) const { return p(relative); }

    // Drops the items on an input list and waits for their walks.
    void Drop(Listbox *list, const std::vector<std::string> &relatives) {
        std::vector<FolderItemPtr> items;
        for (const auto &r : relatives) items.push_back(FolderItem::FromPath(P(r)));
        dropOnCompareList(list, items);
    }

    void Compare() {
        w->PushButton12_Action(*w->PushButton12());
        waitForJobs();
    }

    // Unpacks a result row into the identical-files list.
    void Unpack(int row) { EXPECT_FALSE(w->ListBox5_CellClick(*w->ListBox5(), row, 1, 0, 0)); }

    void SelectFiles(const std::vector<int> &rows) {
        for (int r : rows) w->ListBox6()->SetSelected(r, true);
    }

    ScriptedDialogs dialogs;
    ScopedDialogService scope{dialogs};
};

// ---- Filling the input lists ------------------------------------------------------

TEST_F(CompareWindowTest, WalkListsVisibleFilesDownToTheDepthLimit) {
    fs::create_directories(P("top/sub/deep"));
    WriteFile(P("top/f1"), "1");
    WriteFile(P("top/.hidden"), "h");
    WriteFile(P("top/sub/f2"), "22");
    WriteFile(P("top/sub/deep/f3"), "333");
    fs::create_symlink(P("top/f1"), P("top/link"));
    fs::create_directory_symlink(P("top"), P("top/sub/loop"));

    const std::pair<int, std::vector<std::string>> limits[] = {
        {0, {"f1", "f3", "f2"}}, {1, {"f1"}}, {2, {"f1", "f2"}}};
    for (const auto &[limit, names] : limits) {
        w->PushButton13_Action(*w->PushButton13());
        w->PopupMenu17()->SetListIndex(limit);
        Drop(w->Listbox3(), {"top"});
        EXPECT_EQ(Column(*w->Listbox3(), 1), names) << limit;
        EXPECT_EQ(w->StaticText42()->Text(), std::to_string(names.size()) + "項目");
    }
    // Every cell of a row as the row builder made it.
    const auto row = compare::ReadCompareRow(*FolderItem::FromPath(P("top/f1")));
    ASSERT_TRUE(row);
    for (int c = 0; c < compare::kCellCount; ++c) EXPECT_EQ(w->Listbox3()->Cell(0, c), row->cells()[c]) << c;

    // Pseudo file systems are not entered.
    w->PushButton13_Action(*w->PushButton13());
    w->PopupMenu17()->SetListIndex(0);
    w->MP_FolderItem2(FolderItem::FromPath("/proc"), nullptr, w->Listbox3(), 1);
    EXPECT_EQ(w->Listbox3()->ListCount(), 0);

    // Without subfolders a folder adds nothing; a file given directly, an
    // invisible one too, is listed; a link never.
    w->PushButton13_Action(*w->PushButton13());
    w->CheckBox1()->SetValue(false);
    Drop(w->Listbox3(), {"top", "top/.hidden", "top/link", "top/sub/f2"});
    EXPECT_EQ(Column(*w->Listbox3(), 1), (std::vector<std::string>{".hidden", "f2"}));
    EXPECT_EQ(w->StaticText42()->Text(), "2項目");
}

// Many sibling folders: the pre-count and the walk look at several of them
// per call off the window's thread. Every file is counted and listed once,
// in order, and a folder that cannot be opened among them is told by name.
TEST_F(CompareWindowTest, ManySubfoldersAreCountedAndListedInOrder) {
    std::vector<std::string> names;
    for (int d = 0; d < 30; ++d) {
        const std::string folder = "many/s" + std::string(d < 10 ? "0" : "") + std::to_string(d);
        fs::create_directories(P(folder));
        for (const char *f : {"a", "b"}) {
            WriteFile(P(folder + "/" + f), folder);
            if (d != 13) names.push_back(f);
        }
    }
    {
        fsfault::Scoped broken(fsfault::Op::Open, EIO, 0, -1, "/many/s13");
        Drop(w->Listbox3(), {"many"});
    }
    EXPECT_EQ(Column(*w->Listbox3(), 1), names);
    std::vector<std::string> folders;
    for (int r = 0; r < w->Listbox3()->ListCount(); r += 2)
        folders.push_back(fs::path(w->Listbox3()->Cell(r, compare::kPath)).parent_path().filename().string());
    ASSERT_EQ(folders.size(), 29u);
    EXPECT_EQ(folders.front(), "s00");
    EXPECT_EQ(folders[13], "s14");
    EXPECT_EQ(folders.back(), "s29");
    EXPECT_EQ(w->p_MaxCount, 58);
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_NE(dialogs.messages()[0].find(P("many/s13")), std::string::npos) << dialogs.messages()[0];
    EXPECT_EQ(dialogs.messages()[0].find(P("many/s12")), std::string::npos);
}

TEST_F(CompareWindowTest, DropsAreWalkedInOrderAndRowsAccumulate) {
    for (const char *d : {"b", "a", "c"}) {
        fs::create_directory(P(d));
        WriteFile(P(std::string(d) + "/" + d + "1"), d);
        WriteFile(P(std::string(d) + "/" + d + "2"), d);
    }
    Drop(w->Listbox4(), {"b", "a", "c"});
    EXPECT_EQ(Column(*w->Listbox4(), 1), (std::vector<std::string>{"b1", "b2", "a1", "a2", "c1", "c2"}));
    EXPECT_EQ(w->StaticText43()->Text(), "6項目");
    Drop(w->Listbox4(), {"a"});
    EXPECT_EQ(w->StaticText43()->Text(), "8項目");
    EXPECT_EQ(w->Listbox3()->ListCount(), 0);
    EXPECT_FALSE(w->ProgressBar2()->Visible());
    EXPECT_EQ(w->ProgressBar2()->Maximum(), 0);
    EXPECT_FALSE(w->p_ProtectCheck);

    // Ignored while a worker holds the window.
    w->p_ProtectCheck = true;
    Drop(w->Listbox4(), {"a"});
    w->p_ProtectCheck = false;
    EXPECT_EQ(w->Listbox4()->ListCount(), 8);

    // The clear buttons.
    w->PushButton14_Action(*w->PushButton14());
    EXPECT_EQ(w->Listbox4()->ListCount(), 0);
    EXPECT_EQ(w->StaticText43()->Text(), "");
}

TEST_F(CompareWindowTest, AddButtonWalksTheChosenFolder) {
    fs::create_directory(P("d"));
    WriteFile(P("d/x"), "x");
    dialogs.folderAnswers = {std::nullopt, P("d")};
    w->PushButton11_Action(*w->PushButton11()); // cancelled
    EXPECT_TRUE(Scheduler::idle());
    EXPECT_FALSE(w->ProgressBar2()->Visible());
    w->PushButton11_Action(*w->PushButton11());
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(Column(*w->Listbox4(), 1), std::vector<std::string>{"x"});
    EXPECT_EQ(w->StaticText43()->Text(), "1項目");
}

TEST_F(CompareWindowTest, CancelEndsTheWalkAndKeepsItsRows) {
    fs::create_directory(P("many"));
    for (int i = 0; i < 40; ++i) WriteFile(P("many/f" + std::to_string(100 + i)), "x");
    Scheduler::setSwitchOnEveryYield(true);
    std::vector<FolderItemPtr> items{FolderItem::FromPath(P("many"))};
    DragItem drop(items);
    w->Listbox3_DropObject(*w->Listbox3(), drop, 0);
    while (w->Listbox3()->ListCount() < 5 && Scheduler::step()) {}
    w->PushButton17_Action(*w->PushButton17());
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    const int rows = w->Listbox3()->ListCount();
    EXPECT_GE(rows, 5);
    EXPECT_LT(rows, 40);
    EXPECT_EQ(w->StaticText42()->Text(), std::to_string(rows) + "項目");
    EXPECT_FALSE(w->p_ProtectCheck);
    EXPECT_FALSE(w->p_Stop);
}

// Opens of files, counted by path on any thread while a test watches them.
std::atomic<int> g_opens[4];
std::string g_watched[4];
void CountOpens(fsfault::Op op, std::string_view name) {
    if (op != fsfault::Op::Open) return;
    for (int k = 0; k < 4; ++k)
        if (!g_watched[k].empty() && name == g_watched[k]) ++g_opens[k];
}
class OpenCounter {
public:
    explicit OpenCounter(const std::vector<std::string> &paths) {
        for (std::size_t k = 0; k < paths.size() && k < 4; ++k) g_watched[k] = paths[k];
        for (auto &n : g_opens) n = 0;
        fsfault::SetCallHook(CountOpens);
    }
    ~OpenCounter() {
        fsfault::SetCallHook(nullptr);
        for (auto &w : g_watched) w.clear();
    }
    int operator[](int k) const { return g_opens[k]; }
};

int RowNamed(const Listbox &list, const std::string &name) {
    for (int r = 0; r < list.ListCount(); ++r)
        if (list.Cell(r, compare::kName) == name) return r;
    return -1;
}

std::string StateNowText(const std::string &path) {
    const compare::StateNow now = compare::LookAtState(path);
    return now.look == compare::StateLook::PlainFile ? compare::StateText(now.state) : "<none>";
}

// A folder dropped on both lists: the second listing takes the rows of the
// files still exactly as the first read them, and opens none of those;
// every file written, replaced or touched since is read again.
TEST_F(CompareWindowTest, TheOtherListsRowStandsOnlyForAFileInItsState) {
    fs::create_directory(P("d"));
    for (const char *name : {"same", "rewritten", "replaced", "touched"})
        WriteFile(P(std::string("d/") + name), "old!");
    Drop(w->Listbox3(), {"d"});
    const Listbox &first = *w->Listbox3();
    ASSERT_EQ(first.ListCount(), 4);

    // Rewritten in place, the same length, until its state shows it.
    const std::string kept = first.Cell(RowNamed(first, "rewritten"), compare::kState);
    do WriteFile(P("d/rewritten"), "new!");
    while (StateNowText(P("d/rewritten")) == kept);
    WriteFile(P("d/other"), "new!");
    fs::rename(P("d/other"), P("d/replaced"));
    fs::last_write_time(P("d/touched"), fs::last_write_time(P("d/touched")) - std::chrono::hours(1));

    const OpenCounter opens({P("d/same"), P("d/rewritten"), P("d/replaced"), P("d/touched")});
    Drop(w->Listbox4(), {"d"});
    const Listbox &second = *w->Listbox4();
    ASSERT_EQ(Column(second, compare::kName), Column(first, compare::kName));
    const int same = RowNamed(second, "same");
    for (int c = 0; c < compare::kCellCount; ++c)
        EXPECT_EQ(second.Cell(same, c), first.Cell(RowNamed(first, "same"), c)) << c;
    EXPECT_EQ(second.CellAlignment(same, compare::kSizeText), Listbox::kAlignRight);
    EXPECT_EQ(opens[0], 0);
    const std::pair<int, const char *> reread[] = {{1, "rewritten"}, {2, "replaced"}, {3, "touched"}};
    for (const auto &[k, name] : reread) {
        const int r = RowNamed(second, name);
        EXPECT_EQ(opens[k], 1) << name;
        EXPECT_EQ(second.Cell(r, compare::kState), StateNowText(P(std::string("d/") + name))) << name;
        EXPECT_NE(second.Cell(r, compare::kState), first.Cell(RowNamed(first, name), compare::kState))
            << name;
        EXPECT_EQ(second.Cell(r, compare::kData), k == 3 ? "old!" : "new!") << name;
        EXPECT_EQ(second.CellAlignment(r, compare::kSizeText), Listbox::kAlignRight);
    }
    // The comparison still tells the new bytes from the old.
    w->Checkbox20()->SetValue(true);
    w->Popupmenu14()->SetListIndex(1);
    Compare();
    const int result = RowNamed(*w->ListBox5(), "rewritten");
    ASSERT_GE(result, 0);
    Unpack(result);
    std::vector<std::string> names = Column(*w->ListBox6(), compare::kName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"replaced", "rewritten"}));
}

// On a disk that keeps whole seconds, a write within the second of the
// first read would not show in the state: the file is read again.
TEST_F(CompareWindowTest, AFileWithWholeSecondTimesIsReadAgainForTheOtherList) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    disk.Set("time-seconds");
    const std::string path = disk.root() + "/f";
    WriteFile(path, "aaaa");
    const std::vector<FolderItemPtr> items{FolderItem::FromPath(disk.root())};
    dropOnCompareList(w->Listbox3(), items);
    ASSERT_EQ(w->Listbox3()->ListCount(), 1);
    EXPECT_EQ(w->Listbox3()->Cell(0, compare::kData), "aaaa");
    WriteFile(path, "bbbb");

    const OpenCounter opens({path});
    dropOnCompareList(w->Listbox4(), items);
    ASSERT_EQ(w->Listbox4()->ListCount(), 1);
    EXPECT_EQ(opens[0], 1);
    EXPECT_EQ(w->Listbox4()->Cell(0, compare::kData), "bbbb");
}

// ---- The comparison ---------------------------------------------------------------

TEST_F(CompareWindowTest, SameFolderInBothListsMatchesItselfAndUnpacksOnce) {
    fs::create_directory(P("d"));
    WriteFile(P("d/one"), "1");
    WriteFile(P("d/two"), "22");
    Drop(w->Listbox3(), {"d"});
    Drop(w->Listbox4(), {"d"});
    w->Checkbox18()->SetValue(true);
    Compare();

    EXPECT_EQ(w->PagePanel2()->Value(), 2);
    ASSERT_EQ(w->ListBox5()->ListCount(), 2);
    EXPECT_EQ(w->StaticText40()->Text(), "2項目");
    EXPECT_EQ(Column(*w->ListBox5(), 0), (std::vector<std::string>{"2", "2"}));
    for (int c = 1; c <= 5; ++c) EXPECT_EQ(w->ListBox5()->Cell(1, c), w->Listbox3()->Cell(1, c));
    // The source row's hidden cells stay out of the result row.
    EXPECT_NE(w->Listbox3()->Cell(1, compare::kIdentity), "");
    for (int c = compare::kResultGroup + 1; c < compare::kCellCount; ++c)
        EXPECT_EQ(w->ListBox5()->Cell(1, c), "") << "cell " << c;
    // The readable size sits right in the input and result lists.
    EXPECT_EQ(w->Listbox3()->CellAlignment(1, 2), Listbox::kAlignRight);
    EXPECT_EQ(w->ListBox5()->CellAlignment(1, 2), Listbox::kAlignRight);
    EXPECT_FALSE(w->ProgressBar3()->Visible());
    EXPECT_FALSE(w->p_ProtectCheck);

    // The path is in the group twice: shown once while duplicates are removed.
    Unpack(1);
    EXPECT_EQ(Column(*w->ListBox6(), 3), std::vector<std::string>{P("d/two")});
    EXPECT_EQ(w->ListBox6()->Cell(0, 0), "2");
    EXPECT_EQ(w->ListBox6()->Cell(0, 1), "two");
    EXPECT_EQ(w->ListBox6()->CellAlignment(0, 2), Listbox::kAlignCenter);
    EXPECT_EQ(w->StaticText41()->Text(), "1項目");
    w->CheckBox22()->SetValue(false);
    Unpack(1);
    EXPECT_EQ(Column(*w->ListBox6(), 3), std::vector<std::string>(2, P("d/two")));
    EXPECT_EQ(w->StaticText41()->Text(), "2項目");

    // Without the source file in its group, the count drops by one.
    w->CheckBox21()->SetValue(false);
    Compare();
    EXPECT_EQ(Column(*w->ListBox5(), 0), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(w->ListBox6()->ListCount(), 0);

    // Back: the set-up page with the input lists as they were.
    w->PushButton15_Action(*w->PushButton15());
    EXPECT_EQ(w->PagePanel2()->Value(), 1);
    EXPECT_EQ(w->ListBox5()->ListCount(), 0);
    EXPECT_EQ(w->Listbox3()->ListCount(), 2);
    EXPECT_EQ(w->Listbox4()->ListCount(), 2);
}

TEST_F(CompareWindowTest, NoOptionComparesNothing) {
    fs::create_directory(P("d"));
    WriteFile(P("d/one"), "1");
    Drop(w->Listbox3(), {"d"});
    Drop(w->Listbox4(), {"d"});
    Compare();
    EXPECT_EQ(w->PagePanel2()->Value(), 2);
    EXPECT_EQ(w->ListBox5()->ListCount(), 0);
    EXPECT_EQ(w->StaticText40()->Text(), "0項目");
}

TEST_F(CompareWindowTest, WholeFileDigestSeesWhatTheSamplesMiss) {
    std::string a(5000, 'a');
    std::string b = a;
    b[1000] = 'b'; // outside the head, middle and tail samples
    fs::create_directory(P("s"));
    fs::create_directory(P("t"));
    WriteFile(P("s/a"), a);
    WriteFile(P("t/same"), a);
    WriteFile(P("t/b"), b);
    Drop(w->Listbox3(), {"s"});
    Drop(w->Listbox4(), {"t"});
    w->CheckBox21()->SetValue(false);
    w->Checkbox20()->SetValue(true);

    w->Popupmenu14()->SetListIndex(0); // sampled digest
    Compare();
    ASSERT_EQ(w->ListBox5()->ListCount(), 1);
    EXPECT_EQ(w->ListBox5()->Cell(0, 0), "2");

    w->Popupmenu14()->SetListIndex(1); // whole file
    Compare();
    ASSERT_EQ(w->ListBox5()->ListCount(), 1);
    EXPECT_EQ(w->ListBox5()->Cell(0, 0), "1");
    Unpack(0);
    EXPECT_EQ(Column(*w->ListBox6(), 3), std::vector<std::string>{P("t/same")});

    // An unreadable file is reported and matches nothing.
    {
        fsfault::Scoped denied(fsfault::Op::Open, EACCES, 0, -1, "/s/a");
        Compare();
    }
    EXPECT_EQ(w->ListBox5()->ListCount(), 0);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"MP_MD5 Error"});
}

namespace {

// The threads the file layer's calls came from while the hook is set.
std::mutex g_callThreadsMutex;
std::set<std::thread::id> g_callThreads;
void RecordCallThread(fsfault::Op, std::string_view) {
    const std::lock_guard lock(g_callThreadsMutex);
    g_callThreads.insert(std::this_thread::get_id());
}

} // namespace

// The one-item forms of the lists' rows, called by a job, look at and read
// the item off the window's thread, as the walks do: a file row of the
// comparison lists (MP_Check2) and an item's row of the main list
// (MP_Check without a look), each as the walk would list it.
TEST_F(CompareWindowTest, OneItemRowsAreReadOffTheWindowsThread) {
    WriteFile(P("one"), "bytes of one");
    const FolderItemPtr item = FolderItem::FromPath(P("one"));
    g_callThreads.clear();
    fsfault::SetCallHook(&RecordCallThread);
    Thread worker;
    worker.setRunHandler([&](Thread &) {
        w->MP_Check2(item, w->Listbox3());
        w->MP_Check(FolderItem::FromPath(P("one")));
    });
    worker.Run();
    const bool idle = Scheduler::waitIdle(vt::testing::kEventCeiling);
    fsfault::SetCallHook(nullptr);
    ASSERT_TRUE(idle);
    {
        const std::lock_guard lock(g_callThreadsMutex);
        EXPECT_FALSE(g_callThreads.empty());
        EXPECT_FALSE(g_callThreads.count(std::this_thread::get_id()));
    }
    ASSERT_EQ(w->Listbox3()->ListCount(), 1);
    EXPECT_EQ(w->Listbox3()->Cell(0, compare::kPath), P("one"));
    EXPECT_EQ(w->Listbox3()->Cell(0, compare::kData), "bytes of one");
    ASSERT_EQ(w->ListBox2()->ListCount(), 1);
    EXPECT_EQ(w->ListBox2()->Cell(0, kDataCell), "bytes of one");
}

TEST_F(CompareWindowTest, WholeFileDigestInBlocks) {
    const std::string big(2500000, 'q');
    WriteFile(P("big"), big + "tail");
    const FolderItemPtr item = FolderItem::FromPath(P("big"));
    std::string digest = "unset";
    Thread worker;
    worker.setRunHandler([&](Thread &) { digest = w->MP_MD5(item); });
    worker.Run();
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(digest, MD5(big + "tail"));
    EXPECT_EQ(w->MP_MD5(nullptr), "");

    // A read that fails half-way is reported; Cancel gives nothing, silently.
    {
        fsfault::Scoped broken(fsfault::Op::Read, EIO, 1);
        EXPECT_EQ(w->MP_MD5(item), "");
    }
    w->p_Stop = true;
    EXPECT_EQ(w->MP_MD5(item), "");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"MP_MD5 Error"});
}

// The whole-file digest reads on a helper: a read that hangs leaves the
// event loop turning, and Cancel ends the digest while the disk is still
// hung, silently, with nothing.
TEST_F(CompareWindowTest, CancelEndsAWholeFileDigestWhoseDiskHangs) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    WriteFile(disk.backing() + "/big", std::string(2500000, 'q'));
    const FolderItemPtr item = FolderItem::FromPath(disk.root() + "/big");
    ASSERT_TRUE(item);
    std::string digest = "unset";
    Thread worker;
    worker.setRunHandler([&](Thread &) { digest = w->MP_MD5(item); });
    disk.Set("read");
    const std::uint64_t before = WorkerSwitches();
    worker.Run();
    // The event loop keeps turning while the job waits for the read that
    // cannot end: the job has given it many turns.
    QElapsedTimer ceiling;
    ceiling.start();
    while (WorkerSwitches() < before + 20 && ceiling.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_GE(WorkerSwitches(), before + 20);
    EXPECT_FALSE(Scheduler::idle());
    EXPECT_EQ(digest, "unset");
    w->p_Stop = true;
    EXPECT_TRUE(Scheduler::waitIdle(std::chrono::milliseconds(30000)));
    EXPECT_EQ(digest, "");
    EXPECT_TRUE(dialogs.messages().empty());
    w->p_Stop = false;
    disk.Set("");
    for (int waited = 0; GivenUpOffThreadCalls() > 0 && waited < 30000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(GivenUpOffThreadCalls(), 0u);
}

// Reads started, on any thread.
std::atomic<int> g_readsStarted{0};
void CountReads(fsfault::Op op, std::string_view) {
    if (op == fsfault::Op::Read) ++g_readsStarted;
}

// A whole-file comparison on a disk whose reads hang, tried and cancelled
// four times, leaves some of the pool's threads in those reads: no more
// than the disk's bound, however often it is tried. With that disk still
// hung, a folder of a healthy disk is listed and two healthy lists are
// compared all the same: a dead disk holds up only the work on that disk.
TEST_F(CompareWindowTest, ADiskThatHangsHoldsUpOnlyItsOwnComparison) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    // Copies of one file beyond what a listing hashes: every one is read
    // whole by the comparison.
    const int hungFiles = static_cast<int>(2 * PoolThreads());
    fs::create_directory(disk.backing() + "/d");
    for (int i = 0; i < hungFiles; ++i)
        WriteFile(disk.backing() + "/d/f" + std::to_string(i), test_support::Pattern(40000, 3));
    dropOnCompareList(w->Listbox3(), {FolderItem::FromPath(disk.root() + "/d")});
    dropOnCompareList(w->Listbox4(), {FolderItem::FromPath(disk.root() + "/d")});
    ASSERT_EQ(w->Listbox3()->ListCount(), hungFiles);
    w->CheckBox21()->SetValue(false);
    w->Checkbox20()->SetValue(true);
    w->Popupmenu14()->SetListIndex(1); // whole file
    disk.Set("read");
    g_readsStarted = 0;
    fsfault::SetCallHook(CountReads);
    for (int attempt = 0; attempt < 4; ++attempt) {
        w->PushButton12_Action(*w->PushButton12());
        if (attempt == 0) {
            // Every thread of the pool sits in a read that does not return.
            ASSERT_TRUE(vt::testing::WaitFor([] { return g_readsStarted.load() >= int(PoolThreads()); }));
        } else {
            // The user tries again a moment later: time for the pool to see
            // the threads before silent, and to start others if it would.
            const int before = g_readsStarted.load();
            (void)vt::testing::WaitFor([&] { return g_readsStarted.load() > before; },
                                       std::chrono::milliseconds(1500));
        }
        w->PushButton17_Action(*w->PushButton17());
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        w->p_Stop = false;
    }
    fsfault::SetCallHook(nullptr);
    EXPECT_GE(PoolJobsRunning(), PoolThreads());
    // Bounded for the disk, however often it was tried.
    EXPECT_LE(g_readsStarted.load(), 2 * int(PoolThreads()));

    // The disk still hung: 300 files of a healthy disk, and some copies of
    // them, listed and compared whole.
    w->PushButton16_Action(*w->PushButton16());
    fs::create_directory(P("s"));
    fs::create_directory(P("t"));
    for (int i = 0; i < 300; ++i) {
        const std::string bytes = test_support::Pattern(20000, 1000 + static_cast<unsigned>(i));
        WriteFile(P("s/f" + std::to_string(i)), bytes);
        if (i % 30 == 0) WriteFile(P("t/c" + std::to_string(i)), bytes);
    }
    WriteFile(P("t/other"), test_support::Pattern(20000, 7));
    Drop(w->Listbox3(), {"s"});
    EXPECT_EQ(w->Listbox3()->ListCount(), 300);
    Drop(w->Listbox4(), {"t"});
    EXPECT_EQ(w->Listbox4()->ListCount(), 11);
    Compare();
    ASSERT_EQ(w->ListBox5()->ListCount(), 10);
    for (int r = 0; r < 10; ++r) EXPECT_EQ(w->ListBox5()->Cell(r, 0), "1") << r;
    // The dead disk's reads have not returned; their threads were replaced.
    EXPECT_GE(PoolJobsRunning(), PoolThreads());
    EXPECT_GT(PoolThreadsStarted(), PoolThreads());

    disk.Set("");
    ASSERT_TRUE(vt::testing::WaitFor([] { return PoolJobsRunning() == 0 && GivenUpOffThreadCalls() == 0; }));
}

// The window destroyed while a walk lists rows on it: its jobs end first,
// so nothing of the walk unwinding writes into what the window frees (the
// sanitizer build tells).
TEST_F(CompareWindowTest, TheWindowDestroyedMidWalkEndsTheWalkFirst) {
    fs::create_directory(P("many"));
    for (int i = 0; i < 3000; ++i) WriteFile(P("many/f" + std::to_string(i)), "x");
    Scheduler::setSwitchOnEveryYield(true);
    std::vector<FolderItemPtr> items{FolderItem::FromPath(P("many"))};
    DragItem drop(items);
    w->Listbox3_DropObject(*w->Listbox3(), drop, 0);
    while (w->Listbox3()->ListCount() < 1 && Scheduler::step()) {}
    ASSERT_GE(w->Listbox3()->ListCount(), 1);
    w.reset();
    EXPECT_TRUE(Scheduler::idle());
}

// A Cancel during a walk on a disk that answers slowly (30 ms a call) is
// heard within a stretch's child: the looks at a stretch of children stop
// at the call's stop rather than going through all of them (256 children,
// some seconds each on such a disk).
TEST_F(CompareWindowTest, ACancelDuringAWalkOnASlowDiskIsHeardAtOnce) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    fs::create_directory(disk.backing() + "/d");
    for (int i = 0; i < 600; ++i) WriteFile(disk.backing() + "/d/f" + std::to_string(i), "x");
    disk.Set("slow-30");
    std::vector<FolderItemPtr> items{FolderItem::FromPath(disk.root() + "/d")};
    DragItem drop(items);
    w->Listbox3_DropObject(*w->Listbox3(), drop, 0);
    // Past the folder's first children: a stretch of 256 is being looked at.
    ASSERT_TRUE(vt::testing::WaitFor([&] { return w->Listbox3()->ListCount() >= 40; }));
    QElapsedTimer waited;
    waited.start();
    w->PushButton17_Action(*w->PushButton17());
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_LT(waited.elapsed(), 8000) << "the Cancel waited for the stretch's looks";
    EXPECT_LT(w->Listbox3()->ListCount(), 600);
    w->p_Stop = false;
    disk.Set("");
}

// The same walk run as a job of the window's own job worker (as its long
// passes and file actions run): that worker is ended before the members its
// job uses go (the sanitizer build tells).
TEST_F(CompareWindowTest, TheWindowDestroyedMidWindowJobEndsItsJobFirst) {
    fs::create_directory(P("many"));
    for (int i = 0; i < 3000; ++i) WriteFile(P("many/f" + std::to_string(i)), "x");
    Scheduler::setSwitchOnEveryYield(true);
    const FolderItemPtr item = FolderItem::FromPath(P("many"));
    Window1 *win = w.get();
    win->queueWindowJob([win, item] { win->MP_FolderItem2(item, nullptr, win->Listbox3(), 0); });
    while (w->Listbox3()->ListCount() < 1 && Scheduler::step()) {}
    ASSERT_GE(w->Listbox3()->ListCount(), 1);
    ASSERT_FALSE(Scheduler::idle());
    w.reset();
    EXPECT_TRUE(Scheduler::idle());
}

// ---- File actions -----------------------------------------------------------------

// One file under two names (a hard link) matches itself. Compared by
// content, deleting "the copy" would delete the content itself: kept, and
// said why. Compared by name only, the user's confirmed delete of that name
// is carried out (the content stays under its other name).
TEST_F(CompareWindowTest, DeleteOfAFileThatOnlyMatchedItselfUnderAnotherName) {
    fs::create_directory(P("s"));
    fs::create_directory(P("t"));
    WriteFile(P("s/only"), "the only copy");
    fs::create_hard_link(P("s/only"), P("t/only"));
    Drop(w->Listbox3(), {"s"});
    Drop(w->Listbox4(), {"t"});
    for (bool byContent : {true, false}) {
        SCOPED_TRACE(byContent ? "by content" : "by name");
        w->Checkbox18()->SetValue(!byContent);
        w->Checkbox20()->SetValue(byContent);
        Compare();
        ASSERT_EQ(w->ListBox5()->ListCount(), 1);
        Unpack(0);
        ASSERT_EQ(Column(*w->ListBox6(), 3), (std::vector<std::string>{P("s/only"), P("t/only")}));
        SelectFiles({1});
        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        w->PushButton18_Action(*w->PushButton18());
        waitForJobs();
        ASSERT_EQ(dialogs.messages().size(), 1u);
        const std::string said = dialogs.messages()[0];
        EXPECT_EQ(ReadFile(P("s/only")), "the only copy");
        if (byContent) {
            EXPECT_TRUE(fs::exists(P("t/only")));
            EXPECT_NE(said.find("0 of 1 selected files deleted, 1 not deleted."), std::string::npos) << said;
            EXPECT_NE(said.find("same file as \"" + P("s/only")), std::string::npos) << said;
        } else {
            EXPECT_FALSE(fs::exists(P("t/only")));
            EXPECT_EQ(said, "1 of 1 selected files deleted, 0 not deleted.");
        }
    }
}

class CompareActionsTest : public CompareWindowTest {
protected:
    // Three files of one content in "s" and "t" (one with a carriage return
    // in its name), compared by content and unpacked: the identical-files
    // list holds s/one, t/one, t/two, t/Icon\r in that order.
    void SetUp() override {
        CompareWindowTest::SetUp();
        fs::create_directory(P("s"));
        fs::create_directory(P("t"));
        WriteFile(P("s/one"), "same");
        WriteFile(P("t/one"), "same");
        WriteFile(P("t/two"), "same");
        WriteFile(P(icon), "same");
        Drop(w->Listbox3(), {"s"});
        Drop(w->Listbox4(), {"t"});
        w->Checkbox20()->SetValue(true);
        Compare();
        ASSERT_EQ(w->ListBox5()->ListCount(), 1);
        Unpack(0);
        ASSERT_EQ(Column(*w->ListBox6(), 3),
                  (std::vector<std::string>{P("s/one"), P(icon), P("t/one"), P("t/two")}));
    }
    const std::string icon = std::string("t/Icon\r");
};

TEST_F(CompareActionsTest, DeleteAsksFirstAndRemovesOnlyTheComparedFiles) {
    w->PushButton18_Action(*w->PushButton18()); // nothing selected: no question
    waitForJobs();
    EXPECT_TRUE(dialogs.requests.empty());

    SelectFiles({1, 2});
    dialogs.alertAnswers = {AlertAnswer::Cancel};
    w->PushButton18_Action(*w->PushButton18());
    waitForJobs();
    ASSERT_EQ(dialogs.requests.size(), 1u);
    const AlertSpec &spec = dialogs.requests[0].alert;
    EXPECT_EQ(spec.message, "この処理は元に戻せませんが、よろしいですか？");
    EXPECT_EQ(spec.explanation, "よければ「削除する」ボタンを押してください");
    EXPECT_EQ(spec.actionCaption, "削除する");
    EXPECT_EQ(spec.cancelCaption, "キャンセル");
    EXPECT_TRUE(fs::exists(P(icon)));

    dialogs.alertAnswers = {AlertAnswer::Action};
    w->PushButton18_Action(*w->PushButton18());
    waitForJobs();
    EXPECT_FALSE(fs::exists(P(icon)));
    EXPECT_FALSE(fs::exists(P("t/one")));
    EXPECT_TRUE(fs::exists(P("s/one")));
    EXPECT_EQ(w->ListBox6()->ListCount(), 4);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"2 of 2 selected files deleted, 0 not deleted."});

    // Again on the same rows: asked again, nothing left to do, and said so.
    dialogs.alertAnswers = {AlertAnswer::Action};
    w->PushButton18_Action(*w->PushButton18());
    waitForJobs();
    EXPECT_EQ(dialogs.requests.size(), 5u); // two questions and a message since the first
    ASSERT_EQ(dialogs.messages().size(), 2u);
    EXPECT_EQ(dialogs.messages()[1], "0 of 2 selected files deleted, 2 not deleted.\n"
                                     "Some items could not be processed (2):\n" +
                                         P(icon) + " : it no longer exists\n" + P("t/one") +
                                         " : it no longer exists");
}

TEST_F(CompareActionsTest, DeleteRefusesWhatIsNoLongerTheComparedFileAndReportsFailures) {
    // A new file put in place of t/one (made first, so it cannot reuse the
    // old file's inode), a folder in place of t/two.
    WriteFile(P("new"), "a new file under the old name");
    fs::rename(P("new"), P("t/one"));
    fs::remove(P("t/two"));
    fs::create_directory(P("t/two"));
    WriteFile(P("t/two/inside"), "keep");
    SelectFiles({0, 1, 2, 3});
    dialogs.alertAnswers = {AlertAnswer::Action};
    {
        fsfault::Scoped refused(fsfault::Op::Unlink, EACCES, 0, 1); // the first delete: s/one
        w->PushButton18_Action(*w->PushButton18());
        waitForJobs();
    }
    EXPECT_TRUE(fs::exists(P("s/one")));
    EXPECT_FALSE(fs::exists(P(icon)));
    EXPECT_EQ(ReadFile(P("t/one")), "a new file under the old name");
    EXPECT_TRUE(fs::exists(P("t/two/inside")));
    const std::vector<std::string> messages = dialogs.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("(3):"), std::string::npos) << messages[0];
    for (const char *path : {"s/one", "t/one", "t/two"})
        EXPECT_NE(messages[0].find(P(path) + " : "), std::string::npos) << path;
}

TEST_F(CompareActionsTest, MoveNeverReplacesAndRefusesAFolderItCannotWrite) {
    fs::create_directory(P("dest"));
    WriteFile(P("dest/two"), "already here");
    SelectFiles({1, 3});

    dialogs.alertAnswers = {AlertAnswer::Action};
    dialogs.folderAnswers = {P("dest")};
    {
        fsfault::Scoped readOnly(fsfault::Op::Access, EACCES);
        w->PushButton19_Action(*w->PushButton19());
        waitForJobs();
    }
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{"書き込み出来ないため、このフォルダへは移動できません"});
    EXPECT_TRUE(fs::exists(P(icon)));

    dialogs.alertAnswers = {AlertAnswer::Action};
    dialogs.folderAnswers = {P("dest")};
    w->PushButton19_Action(*w->PushButton19());
    waitForJobs();
    const ScriptedDialogs::Request &ask = dialogs.requests[dialogs.requests.size() - 3];
    EXPECT_EQ(ask.alert.actionCaption, "移動する");
    EXPECT_EQ(ask.alert.explanation, "よければ「移動する」ボタンを押してください");
    EXPECT_TRUE(fs::exists(P("dest/Icon\r")));
    EXPECT_FALSE(fs::exists(P(icon)));
    EXPECT_EQ(ReadFile(P("dest/two")), "already here");
    EXPECT_EQ(ReadFile(P("t/two")), "same");
    ASSERT_EQ(dialogs.messages().size(), 2u);
    EXPECT_NE(dialogs.messages()[1].find(P("t/two")), std::string::npos);

    // The folder chooser cancelled: nothing happens.
    const std::size_t asked = dialogs.requests.size();
    dialogs.alertAnswers = {AlertAnswer::Action};
    w->PushButton19_Action(*w->PushButton19());
    waitForJobs();
    EXPECT_EQ(dialogs.requests.size(), asked + 2);
    EXPECT_TRUE(fs::exists(P("t/two")));
}

TEST_F(CompareActionsTest, OpenAndRevealActOnEachSelectedFileThatExists) {
    fs::remove(P("t/one"));
    SelectFiles({0, 2, 3});
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    w->PushButton20_Action(*w->PushButton20());
    waitForJobs();
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(catcher.paths, (std::vector<std::string>{P("s/one"), P("t/two")}));

    std::vector<std::string> shown;
    SetRevealServicesForTesting({[&](const std::string &uri) {
                                     shown.push_back(uri);
                                     return true;
                                 },
                                 [](const std::string &) { return true; }});
    w->PushButton21_Action(*w->PushButton21());
    waitForJobs();
    SetRevealServicesForTesting({});
    EXPECT_EQ(shown, (std::vector<std::string>{FileUriFromPath(P("s/one")), FileUriFromPath(P("t/two"))}));

    w->ListBox6()->SetListIndex(-1);
    catcher.paths.clear();
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    w->PushButton20_Action(*w->PushButton20());
    waitForJobs();
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_TRUE(catcher.paths.empty());
}

TEST_F(CompareActionsTest, FileRowClickShowsItsPathAndClearAllEmptiesThePage) {
    EXPECT_FALSE(w->ListBox6_CellClick(*w->ListBox6(), 2, 1, 0, 0));
    EXPECT_EQ(w->StaticText39()->Text(), P("t/one"));
    w->PushButton16_Action(*w->PushButton16());
    for (Listbox *l : {w->Listbox3(), w->Listbox4(), w->ListBox5(), w->ListBox6()})
        EXPECT_EQ(l->ListCount(), 0);
    EXPECT_EQ(w->StaticText42()->Text(), "");
    EXPECT_EQ(w->StaticText43()->Text(), "");
}

// ---- Big groups ---------------------------------------------------------------------

// A group of thousands of files is listed in pieces, so that the click never
// freezes the window: the first rows at once, the rest on the next turns of
// the event loop, in the group's order; a click on another row stops it.
TEST_F(CompareWindowTest, ABigGroupIsListedInPiecesAndANewClickStartsAfresh) {
    constexpr int kTargets = 5000;
    auto row = [](const std::string &path, int id) {
        return std::vector<std::string>{"10",
                                        fs::path(path).filename().string(),
                                        "1KB",
                                        path,
                                        "data",
                                        "2026-01-01 00:00:00",
                                        std::string(16, 'd'),
                                        "1:" + std::to_string(id)};
    };
    w->Listbox3()->AddRow(row("/s/first", 1));
    w->Listbox3()->AddRow(row("/s/second", 2));
    std::vector<std::string> expected = {"/s/second"};
    for (int i = 0; i < kTargets; ++i) {
        const std::string path = "/t/f" + std::to_string(i);
        w->Listbox4()->AddRow(row(path, 100 + i));
        expected.push_back(path);
    }
    w->Checkbox19()->SetValue(true);
    Compare();
    ASSERT_EQ(w->ListBox5()->ListCount(), 2);

    Unpack(0);
    const int atOnce = w->ListBox6()->ListCount();
    EXPECT_GT(atOnce, 0);
    EXPECT_LT(atOnce, kTargets + 1);
    EXPECT_EQ(w->StaticText41()->Text(), "");
    Unpack(1);
    EXPECT_EQ(w->ListBox6()->ListCount(), atOnce);
    EXPECT_EQ(w->ListBox6()->Cell(0, 3), "/s/second");

    EXPECT_TRUE(vt::testing::WaitFor([&] { return !w->StaticText41()->Text().empty(); }));
    EXPECT_EQ(Column(*w->ListBox6(), 3), expected);
    EXPECT_EQ(w->StaticText41()->Text(), std::to_string(kTargets + 1) + "項目");

    // Emptying the page stops an unpacking under way.
    Unpack(0);
    w->PushButton15_Action(*w->PushButton15());
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(w->ListBox6()->ListCount(), 0);
    EXPECT_EQ(w->StaticText41()->Text(), "");
}

// Deleting a big selection runs as a job of the window with the window
// locked, can be cancelled between files, and keeps what a small selection
// keeps: here the one file listed on both sides, which is not a copy of
// itself.
TEST_F(CompareWindowTest, DeletingABigSelectionIsAJobThatCanBeCancelled) {
    constexpr int kFiles = 300;
    fs::create_directory(P("g"));
    for (int i = 0; i < kFiles; ++i) WriteFile(P("g/f" + std::to_string(1000 + i)), "same");
    Drop(w->Listbox3(), {"g/f1000"});
    Drop(w->Listbox4(), {"g"});
    w->Checkbox20()->SetValue(true);
    Compare();
    ASSERT_EQ(w->ListBox5()->ListCount(), 1);
    Unpack(0);
    ASSERT_EQ(w->ListBox6()->ListCount(), kFiles);
    for (int r = 0; r < kFiles; ++r) w->ListBox6()->SetSelected(r, true);
    auto left = [&] {
        int n = 0;
        for (const auto &e : fs::directory_iterator(P("g"))) n += e.is_regular_file() ? 1 : 0;
        return n;
    };

    Scheduler::setSwitchOnEveryYield(true);
    dialogs.alertAnswers = {AlertAnswer::Action};
    w->PushButton18_Action(*w->PushButton18());
    EXPECT_EQ(left(), kFiles);
    ASSERT_TRUE(Scheduler::step());
    EXPECT_TRUE(w->p_ProtectCheck);
    // The first file gone (its calls go to the off-thread helpers, so the
    // event loop turns too), then Cancel.
    const auto until = std::chrono::steady_clock::now() + vt::testing::kEventCeiling;
    while (left() == kFiles && std::chrono::steady_clock::now() < until) {
        Scheduler::step();
        QCoreApplication::processEvents();
    }
    w->PushButton17_Action(*w->PushButton17());
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_FALSE(w->p_ProtectCheck);
    const int afterCancel = left();
    EXPECT_LT(afterCancel, kFiles);
    EXPECT_GT(afterCancel, kFiles / 2);

    Scheduler::setSwitchOnEveryYield(false);
    dialogs.alertAnswers = {AlertAnswer::Action};
    w->PushButton18_Action(*w->PushButton18());
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(left(), 1);
    EXPECT_TRUE(fs::exists(P("g/f1000")));
    const std::vector<std::string> messages = dialogs.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find(P("g/f1000")), std::string::npos) << messages.back();
}

} // namespace

TEST_F(CompareActionsTest, MoveIntoAFolderChosenThroughALinkGoesToThatFolder) {
    fs::create_directory(P("dest"));
    fs::create_directory_symlink(P("dest"), P("link"));
    SelectFiles({3});
    dialogs.alertAnswers = {AlertAnswer::Action};
    dialogs.folderAnswers = {P("link")};
    w->PushButton19_Action(*w->PushButton19());
    waitForJobs();
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"1 of 1 selected files moved, 0 not moved."});
    EXPECT_EQ(ReadFile(P("dest/two")), "same");
    EXPECT_FALSE(fs::exists(P("t/two")));
    EXPECT_TRUE(fs::is_symlink(P("link")));
}

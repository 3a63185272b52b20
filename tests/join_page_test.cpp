// The join page on the main window: the list's keys, the destination, the
// output name, a join with its progress, Cancel and status, and the reveal.
#include "actions/actionrows.h"
#include "compare/engine.h"
#include "platform/dialogs.h"
#include "platform/dragitem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/reveal.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

using namespace vt;

namespace {

// A join list row that holds a name and a size of 0 only.
std::vector<std::string> NamedRow(const std::string &name) {
    compare::CompareRow row;
    row.size = "0";
    row.name = name;
    return row.cells();
}

class JoinPageTest : public test_support::TreeWindowTest {
protected:
    void SetUp() override {
        TreeWindowTest::SetUp();
        SetRevealServicesForTesting({[this](const std::string &uri) {
                                         revealed.push_back(uri);
                                         return true;
                                     },
                                     [this](const std::string &uri) {
                                         opened.push_back(uri);
                                         return true;
                                     }});
        // Watch the bar and the lock as each file is about to be joined.
        FileJointThread &joint = *w->FileJointThread1();
        joint.BindingProgress.bind([this](FileJointThread &th, std::int32_t i, std::int32_t last) {
            w->FileJointThread1_BindingProgress(th, i, last);
            bar.push_back(w->ProgressBar4()->Value());
            lockedDuringJoin = lockedDuringJoin && w->p_ProtectCheck;
            if (onProgress) onProgress(i);
        });
    }
    void TearDown() override {
        TreeWindowTest::TearDown();
        SetRevealServicesForTesting({});
    }

    std::string path(const std::string &name) const { return p(name); }
    // A file in the fixture folder and its row in the join list.
    void listFile(const std::string &name, const std::string &bytes) {
        test_support::WriteFile(path(name), bytes);
        compare::CompareRow row;
        row.size = std::to_string(bytes.size());
        row.name = name;
        row.sizeText = "1KB";
        row.path = path(name);
        row.data = bytes;
        w->ListBox7()->AddRow(row.cells());
    }
    void chooseDestination(const std::string &folder) {
        dialogs.folderAnswers.push_back(folder);
        w->PushButton24_Action(*w->PushButton24());
        waitForJobs(); // the folder is checked by a job
    }
    void join() {
        w->PushButton22_Action(*w->PushButton22());
        waitForJobs(std::chrono::milliseconds(10000));
    }
    std::vector<std::string> keyRows() const { return test_support::Column(*w->ListBox7(), compare::kName); }

    ScriptedDialogs dialogs;
    ScopedDialogService scope{dialogs};
    std::vector<std::string> revealed, opened;
    std::vector<int> bar;
    bool lockedDuringJoin = true;
    std::function<void(std::int32_t)> onProgress;
};

} // namespace

TEST_F(JoinPageTest, DeleteKeyRemovesTheSelectedRowsAndCommandASelectsAll) {
    Listbox &list = *w->ListBox7();
    for (const char *n : {"r0", "r1", "r2", "r3", "r4"}) list.AddRow(NamedRow(n));
    for (int r : {1, 2, 4}) list.SetSelected(r, true);
    EXPECT_TRUE(w->ListBox7_KeyDown(list, "\x08"));
    EXPECT_EQ(keyRows(), (std::vector<std::string>{"r0", "r3"}));
    EXPECT_EQ(w->StaticText45()->Text(), "2項目");

    // Without the command key a letter selects nothing and is passed on.
    list.SetListIndex(-1);
    EXPECT_FALSE(w->ListBox7_KeyDown(list, "a"));
    EXPECT_FALSE(w->ListBox7_KeyDown(list, "A"));
    EXPECT_EQ(list.SelCount(), 0);
    for (const char *n : {"r5", "r6"}) list.AddRow(NamedRow(n));
    // Keys reach the list only where the user can see it: on the join page.
    w->Show();
    w->PopupMenu1()->SetListIndex(kJoinAction);
    // Pressed and let go as on a keyboard, modifiers included, so that no
    // modifier stays down for whatever the application asks next.
    QTest::keyClick(list.widget(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(list.SelCount(), 4);
    EXPECT_FALSE(Listbox::CommandKeyDown());
}

TEST_F(JoinPageTest, DestinationIsAWritableChosenFolder) {
    w->PushButton24_Action(*w->PushButton24()); // chooser cancelled
    EXPECT_FALSE(w->p_BindingFolder);
    EXPECT_EQ(w->StaticText46()->Text(), "結合先 :");

    chooseDestination(root);
    ASSERT_TRUE(w->p_BindingFolder);
    EXPECT_EQ(w->StaticText46()->Text(), "結合先 :  " + root);

    // A folder that cannot be written leaves the good one in place.
    ASSERT_TRUE(QDir(tmp.path()).mkdir("ro"));
    {
        fsfault::Scoped denied(fsfault::Op::Access, EACCES);
        chooseDestination(path("ro"));
    }
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{"書き込み出来ないため、このフォルダへの結合はできません"});
    EXPECT_EQ(w->p_BindingFolder->AbsolutePath(), root);
    EXPECT_EQ(w->StaticText46()->Text(), "結合先 :  " + root);
}

TEST_F(JoinPageTest, FirstNameAndClearButtons) {
    w->EditField14()->SetText("kept");
    w->PushButton25_Action(*w->PushButton25());
    EXPECT_EQ(w->EditField14()->Text(), "kept");
    listFile("first.txt", "1");
    listFile("second.txt", "2");
    w->PushButton25_Action(*w->PushButton25());
    EXPECT_EQ(w->EditField14()->Text(), "first.txt");

    chooseDestination(root);
    w->StaticText45()->SetText("2項目");
    w->StaticText48()->SetText("結合完了");
    w->PushButton23_Action(*w->PushButton23());
    EXPECT_EQ(w->ListBox7()->ListCount(), 0);
    EXPECT_EQ(w->EditField14()->Text(), "");
    EXPECT_EQ(w->StaticText45()->Text(), "");
    EXPECT_EQ(w->StaticText48()->Text(), "");
    EXPECT_TRUE(w->p_BindingFolder);
    EXPECT_EQ(w->StaticText46()->Text(), "結合先 :  " + root);
}

TEST_F(JoinPageTest, JoinWritesTheDefaultNameWithProgressAndIsRevealed) {
    ASSERT_TRUE(QDir(tmp.path()).mkdir("out"));
    listFile("a", "AAA");
    listFile("b", "");
    listFile("c", "C");
    chooseDestination(path("out"));
    join();
    EXPECT_EQ(read("out/名称未設定結合ファイル"), "AAAC");
    EXPECT_EQ(w->StaticText48()->Text(), "結合完了");
    EXPECT_EQ(bar, (std::vector<int>{0, 50, 100}));
    EXPECT_TRUE(lockedDuringJoin);
    EXPECT_FALSE(w->p_ProtectCheck);
    EXPECT_FALSE(w->ProgressBar4()->Visible());
    EXPECT_EQ(w->ProgressBar4()->Maximum(), 0);
    EXPECT_EQ(QDir(QString::fromStdString(path("out")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"名称未設定結合ファイル"});

    w->PushButton26_Action(*w->PushButton26());
    waitForJobs(); // the file is looked for by a job
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], FileUriFromPath(path("out/名称未設定結合ファイル")));

    // A name with blanks around it is used as typed; the list joins again.
    w->EditField14()->SetText(" x ");
    join();
    EXPECT_EQ(read("out/ x "), "AAAC");
    EXPECT_EQ(read("out/名称未設定結合ファイル"), "AAAC");
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(JoinPageTest, CancelStopsBeforeTheNextFileAndIsNotReportedAsDone) {
    listFile("a", "A");
    listFile("b", "B");
    listFile("c", "C");
    chooseDestination(root);
    std::ofstream(path("out"), std::ios::binary) << "0";
    w->EditField14()->SetText("out");
    // Cancel pressed while the second file is joined.
    onProgress = [this](std::int32_t i) {
        if (i == 1) w->PushButton17_Action(*w->PushButton17());
    };
    join();
    EXPECT_EQ(read("out"), "0AB");
    EXPECT_EQ(w->StaticText48()->Text(), "結合キャンセル");
    EXPECT_FALSE(w->p_Stop);
    EXPECT_FALSE(w->p_ProtectCheck);

    // Cancel during the last file changes nothing.
    onProgress = [this](std::int32_t i) {
        if (i == 2) w->PushButton17_Action(*w->PushButton17());
    };
    join();
    EXPECT_EQ(read("out"), "0ABABC");
    EXPECT_EQ(w->StaticText48()->Text(), "結合完了");
}

TEST_F(JoinPageTest, JoinWithoutRowsOrDestinationReportsWhatIsMissing) {
    chooseDestination(root);
    join();
    EXPECT_EQ(w->StaticText48()->Text(), "結合元ファイル不明");
    EXPECT_FALSE(w->p_ProtectCheck);

    w->MP_initialize();
    EXPECT_EQ(w->StaticText48()->Text(), "");
    listFile("a", "A");
    join();
    EXPECT_EQ(w->StaticText48()->Text(), "結合先フォルダ不明");
    EXPECT_FALSE(w->p_ProtectCheck);
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(JoinPageTest, ASecondPressBeforeTheJoinStartsDoesNotJoinTwice) {
    listFile("a", "A");
    chooseDestination(root);
    w->EditField14()->SetText("out");
    w->PushButton22_Action(*w->PushButton22());
    w->PushButton22_Action(*w->PushButton22());
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(read("out"), "A");
}

TEST_F(JoinPageTest, TheFirstRowsNameInItsOwnFolderIsRefused) {
    listFile("a.txt", "AAA");
    listFile("b.txt", "B");
    chooseDestination(root);
    w->PushButton25_Action(*w->PushButton25());
    join();
    EXPECT_EQ(w->StaticText48()->Text(), "結合エラー");
    EXPECT_EQ(read("a.txt"), "AAA");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{FileJointThread::kOutputIsInput});
    EXPECT_FALSE(w->p_ProtectCheck);
}

TEST_F(JoinPageTest, RevealNeedsADestinationAndTheJoinedFile) {
    w->PushButton26_Action(*w->PushButton26());
    EXPECT_TRUE(dialogs.requests.empty() && revealed.empty());
    chooseDestination(root);
    w->PushButton26_Action(*w->PushButton26());
    waitForJobs();
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"結合ファイルが見つかりません"});
    EXPECT_TRUE(revealed.empty() && opened.empty());
}

TEST_F(JoinPageTest, DroppedItemsAreWalkedIntoTheListOneAfterAnother) {
    QDir dir(tmp.path());
    ASSERT_TRUE(dir.mkpath("d1") && dir.mkpath("d2") && dir.mkpath("out"));
    for (const char *f : {"d1/x1", "d1/x2", "d2/y1"}) std::ofstream(path(f), std::ios::binary) << f;
    std::vector<std::string> counts;
    w->MyThread5()->setRunHandler([this, &counts](Thread &t) {
        w->MyThread5_Run(static_cast<MyThread &>(t));
        counts.push_back(w->StaticText45()->Text());
    });

    DragItem folders({FolderItem::FromPath(path("d1")), FolderItem::FromPath(path("d2"))});
    w->ListBox7_DropObject(*w->ListBox7(), folders, 0);
    EXPECT_TRUE(w->ProgressBar4()->Visible());
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(keyRows(), (std::vector<std::string>{"x1", "x2", "y1"}));
    EXPECT_EQ(counts, (std::vector<std::string>{"2項目", "3項目"}));
    EXPECT_FALSE(w->ProgressBar4()->Visible());
    EXPECT_FALSE(w->p_ProtectCheck);

    // The same file dropped twice is listed, and joined, twice; an item
    // without a file is passed over.
    w->PushButton23_Action(*w->PushButton23());
    const FolderItemPtr y1 = FolderItem::FromPath(path("d2/y1"));
    DragItem twice({nullptr, y1, y1});
    w->ListBox7_DropObject(*w->ListBox7(), twice, 0);
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(keyRows(), (std::vector<std::string>{"y1", "y1"}));
    chooseDestination(path("out"));
    w->EditField14()->SetText("j");
    join();
    EXPECT_EQ(read("out/j"), "d2/y1d2/y1");

    // A drop while the window is locked is ignored.
    w->MP_WindowProtect(true);
    w->ListBox7_DropObject(*w->ListBox7(), folders, 0);
    EXPECT_TRUE(Scheduler::idle());
    w->MP_WindowProtect(false);
    EXPECT_EQ(w->ListBox7()->ListCount(), 2);
}

namespace {

// What the hook below saw of the listed files: the threads that looked at
// them by path, and the one it changes as it is read.
std::mutex g_looksMutex;
std::vector<std::string> g_listedPaths;
std::string g_changedAsRead;
std::vector<std::pair<std::thread::id, std::string>> g_looks;

void WatchListedFiles(fsfault::Op op, std::string_view name) {
    const std::lock_guard lock(g_looksMutex);
    if (std::find(g_listedPaths.begin(), g_listedPaths.end(), name) == g_listedPaths.end()) return;
    if (op == fsfault::Op::Stat) g_looks.emplace_back(std::this_thread::get_id(), std::string(name));
    if (op == fsfault::Op::Open && name == g_changedAsRead) {
        // Its status changes as the walk opens it: once the file system's
        // clock has passed this moment, so that the change is later than the
        // listing's start.
        timespec at{}, coarse{};
        ::clock_gettime(CLOCK_REALTIME, &at);
        do ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
        while (coarse.tv_sec < at.tv_sec || (coarse.tv_sec == at.tv_sec && coarse.tv_nsec <= at.tv_nsec));
        ASSERT_EQ(::chmod(std::string(name).c_str(), 0600), 0);
        g_changedAsRead.clear();
    }
}

} // namespace

// The list's walk reads each file on helper threads; the window's thread
// looks at none of them afterwards, and a file that changed while the list
// was made is still refused by name.
TEST_F(JoinPageTest, AFileChangedWhileListedIsRefusedWithoutALookFromTheWindow) {
    ASSERT_TRUE(QDir(tmp.path()).mkpath("in") && QDir(tmp.path()).mkpath("out"));
    test_support::WriteFile(path("in/calm"), "calm");
    test_support::WriteFile(path("in/busy"), "busy");
    {
        const std::lock_guard lock(g_looksMutex);
        g_listedPaths = {path("in/calm"), path("in/busy")};
        g_changedAsRead = path("in/busy");
        g_looks.clear();
    }
    fsfault::SetCallHook(&WatchListedFiles);
    DragItem folder({FolderItem::FromPath(path("in"))});
    w->ListBox7_DropObject(*w->ListBox7(), folder, 0);
    const bool listed = Scheduler::waitIdle(vt::testing::kEventCeiling);
    fsfault::SetCallHook(nullptr);
    ASSERT_TRUE(listed);
    ASSERT_EQ(keyRows(), (std::vector<std::string>{"busy", "calm"}));
    {
        const std::lock_guard lock(g_looksMutex);
        EXPECT_TRUE(g_changedAsRead.empty()) << "the busy file was not opened";
        EXPECT_FALSE(g_looks.empty());
        for (const auto &[thread, looked] : g_looks) EXPECT_NE(thread, std::this_thread::get_id()) << looked;
    }

    chooseDestination(path("out"));
    w->EditField14()->SetText("joined");
    join();
    EXPECT_EQ(w->StaticText48()->Text(), "結合エラー");
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{std::string(FileJointThread::kJointError) + "\n" + path("in/busy") +
                                       " : it changed while the list was being made"});
    EXPECT_FALSE(exists("out/joined"));

    // Listed again, unchanged, both go in.
    w->PushButton23_Action(*w->PushButton23());
    DragItem again({FolderItem::FromPath(path("in"))});
    w->ListBox7_DropObject(*w->ListBox7(), again, 0);
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    w->EditField14()->SetText("joined");
    join();
    EXPECT_EQ(read("out/joined"), "busycalm");
}

// The destination is the folder chosen: a link stands for the folder it leads
// to, and a path that has come to lead to another folder gets no output.
TEST_F(JoinPageTest, TheDestinationIsTheChosenFolderItself) {
    listFile("in1", "one");
    listFile("in2", "two");
    ASSERT_TRUE(QDir(tmp.path()).mkpath("real"));
    std::filesystem::create_directory_symlink(path("real"), path("link"));
    chooseDestination(path("link"));
    ASSERT_TRUE(w->p_BindingFolder);
    EXPECT_EQ(w->p_BindingFolder->AbsolutePath(), path("real"));
    EXPECT_EQ(w->StaticText46()->Text(), "結合先 :  " + path("real"));
    w->EditField14()->SetText("joined");
    join();
    EXPECT_EQ(read("real/joined"), "onetwo");

    std::filesystem::rename(path("real"), path("old"));
    ASSERT_TRUE(QDir(tmp.path()).mkpath("real"));
    w->EditField14()->SetText("again");
    join();
    EXPECT_EQ(w->StaticText48()->Text(), "結合先フォルダ不明");
    EXPECT_TRUE(std::filesystem::is_empty(path("real")));
    EXPECT_FALSE(std::filesystem::exists(path("old/again")));
    EXPECT_TRUE(dialogs.messages().empty());
}

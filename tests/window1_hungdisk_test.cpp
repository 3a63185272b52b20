// The main window's own looks at the user's items (an opened item's row,
// a chosen destination, the joined file to reveal) run off the main thread:
// while the disk does not answer the event loop keeps turning, Cancel ends
// the wait at once, and once the disk answers the outcome is the right one,
// done once.
#include "filelist/listcells.h"
#include "platform/dialogs.h"
#include "platform/reveal.h"
#include "platform/thread.h"
#include "support/hangdisk.h"
#include "window1/destination.h"
#include "window1/window1.h"

#include "window_fixture.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

using namespace vt;
using namespace vt::test_support;
namespace fs = std::filesystem;

namespace {

// Should the window freeze, the disk is let go after a while, so that the
// test ends (and fails) instead of hanging.
class Watchdog {
public:
    explicit Watchdog(vt::testing::HangDisk &disk)
        : thread_([this, &disk] {
              for (int i = 0; i < 600 && !over_; ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              disk.Set("");
          }) {}
    ~Watchdog() {
        over_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> over_{false};
    std::thread thread_;
};

// Turns the event loop for at least a second and 200 turns of a zero timer
// (20 s at most); the turns the timer counted.
int TurnsWhileHung() {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(0);
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::seconds(20);
    while ((ticks < 200 || std::chrono::steady_clock::now() < start + std::chrono::seconds(1)) &&
           std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return ticks;
}

// Waits until no given-up call is left on the helpers (the disk answered).
bool GivenUpCallsEnded() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (GivenUpOffThreadCalls() > 0 && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return GivenUpOffThreadCalls() == 0;
}

class HungDiskWindowTest : public TreeWindowTest {
protected:
    void SetUp() override {
        TreeWindowTest::SetUp();
        SetRevealServicesForTesting({[this](const std::string &uri) {
                                         revealed.push_back(uri);
                                         return true;
                                     },
                                     [](const std::string &) { return true; }});
    }
    void TearDown() override {
        TreeWindowTest::TearDown();
        SetRevealServicesForTesting({});
    }

    ScriptedDialogs dialogs;
    ScopedDialogService scope{dialogs};
    std::vector<std::string> revealed;
};

} // namespace

// Items an open-document request hands over are looked at by a job: a hung
// look leaves the window turning, and the rows come once the disk answers,
// in order, each with its first bytes and its preview.
TEST_F(HungDiskWindowTest, OpenedItemsOnAHungDiskAreListedOnceItAnswers) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    WriteFile(disk.backing() + "/b.txt", "BBB");
    WriteFile(disk.backing() + "/a.txt", "AAA");
    const FolderItemPtr b = FolderItem::FromPath(disk.root() + "/b.txt");
    const FolderItemPtr a = FolderItem::FromPath(disk.root() + "/a.txt");
    ASSERT_TRUE(a && b);
    {
        Watchdog watchdog(disk);
        disk.Set("getattr");
        w->listOpenedItem(b);
        w->listOpenedItem(a);
        w->listOpenedItems();
        EXPECT_GE(TurnsWhileHung(), 200);
        EXPECT_FALSE(Scheduler::idle());
        EXPECT_TRUE(w->busy()); // later requests wait
        EXPECT_EQ(w->ListBox2()->ListCount(), 0);
        disk.Set("");
    }
    waitForJobs(std::chrono::milliseconds(30000));
    const Listbox &view = *w->ListBox1();
    ASSERT_EQ(view.ListCount(), 2);
    EXPECT_EQ(w->ListBox2()->ListCount(), 2);
    EXPECT_EQ(view.Cell(0, kNameCell), "b.txt");
    EXPECT_EQ(view.Cell(1, kNameCell), "a.txt");
    EXPECT_EQ(view.Cell(0, kDataCell), "BBB");
    EXPECT_EQ(view.Cell(1, kPathCell), disk.root() + "/a.txt");
    for (int r = 0; r < 2; ++r) EXPECT_EQ(view.Cell(r, kPreviewCell), view.Cell(r, kNameCell));
    EXPECT_FALSE(w->busy());
    EXPECT_TRUE(dialogs.messages().empty());
}

// Cancel while the look hangs ends the job at once, the disk still hung:
// no row, and the look given up adds none once the disk answers.
TEST_F(HungDiskWindowTest, CancelGivesUpTheLookAtAnOpenedItem) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    WriteFile(disk.backing() + "/a.txt", "AAA");
    {
        Watchdog watchdog(disk);
        disk.Set("getattr");
        w->listOpenedItem(FolderItem::FromPath(disk.root() + "/a.txt"));
        w->listOpenedItems();
        EXPECT_GE(TurnsWhileHung(), 200);
        ASSERT_FALSE(Scheduler::idle());
        w->PushButton17_Action(*w->PushButton17());
        waitForJobs(std::chrono::milliseconds(10000)); // with the disk still hung
        EXPECT_EQ(w->ListBox2()->ListCount(), 0);
        EXPECT_FALSE(w->busy());
        disk.Set("");
    }
    ASSERT_TRUE(GivenUpCallsEnded());
    QCoreApplication::processEvents();
    EXPECT_EQ(w->ListBox2()->ListCount(), 0);
    EXPECT_EQ(w->ListBox1()->ListCount(), 0);
}

// The move, copy and join choosers check the chosen folder in a job: on a
// hung disk the window keeps turning; once the disk answers the folder is
// taken, and Cancel instead takes nothing and says the disk did not answer.
TEST_F(HungDiskWindowTest, DestinationCheckedOnAHungDiskIsTakenOrGivenUp) {
    struct Chooser {
        const char *name;
        std::function<void(Window1 &)> press;
        FolderItemPtr Window1::*kept;
        Label *(Window1::*label)() const;
        const char *prefix;
    };
    const Chooser choosers[] = {
        {"move", [](Window1 &win) { win.PushButton8_Action(*win.PushButton8()); }, &Window1::p_MoveFolder,
         &Window1::StaticText29, "移動先 :  "},
        {"copy", [](Window1 &win) { win.PushButton9_Action(*win.PushButton9()); }, &Window1::p_CopyFolder,
         &Window1::StaticText30, "複製先 :  "},
        {"join", [](Window1 &win) { win.PushButton24_Action(*win.PushButton24()); },
         &Window1::p_BindingFolder, &Window1::StaticText46, "結合先 :  "},
    };
    // One disk serves every round: each round lets its hung calls go and
    // waits for them to end before the next begins.
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    fs::create_directory(disk.backing() + "/dest");
    const std::string dest = disk.root() + "/dest";
    for (const Chooser &c : choosers) {
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cancel ? ", cancelled" : ", answered"));
            (*w).*c.kept = nullptr;
            const std::string labelBefore = ((*w).*c.label)()->Text();
            dialogs.requests.clear();
            dialogs.folderAnswers = {dest};
            {
                Watchdog watchdog(disk);
                disk.Set("getattr");
                c.press(*w);
                EXPECT_GE(TurnsWhileHung(), 200);
                EXPECT_FALSE(Scheduler::idle());
                EXPECT_FALSE((*w).*c.kept);
                if (cancel) {
                    w->PushButton17_Action(*w->PushButton17());
                    waitForJobs(std::chrono::milliseconds(10000)); // with the disk still hung
                }
                disk.Set("");
            }
            waitForJobs(std::chrono::milliseconds(30000));
            if (cancel) {
                ASSERT_TRUE(GivenUpCallsEnded());
                QCoreApplication::processEvents();
                EXPECT_FALSE((*w).*c.kept);
                EXPECT_EQ(((*w).*c.label)()->Text(), labelBefore);
                EXPECT_EQ(dialogs.messages(),
                          std::vector<std::string>{"The folder \"" + dest +
                                                   "\" was not chosen: its disk did not answer."});
            } else {
                ASSERT_TRUE((*w).*c.kept);
                EXPECT_EQ(((*w).*c.kept)->AbsolutePath(), dest);
                EXPECT_EQ(((*w).*c.label)()->Text(), c.prefix + dest);
                EXPECT_TRUE(dialogs.messages().empty());
            }
            (*w).*c.kept = nullptr; // nothing pinned on the disk when it goes
        }
    }
    // The same message in Japanese.
    SetLabelLanguageForTesting("ja");
    EXPECT_EQ(DestinationNoAnswerText("/x"),
              "フォルダ「/x」のディスクが応答しなかったため、選ばれませんでした。");
}

// The join page's reveal looks for the joined file in a job: the window keeps
// turning while the disk hangs, and the file is shown once, after it answers.
TEST_F(HungDiskWindowTest, RevealOfTheJoinedFileWaitsForAHungDiskWithoutFreezing) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    WriteFile(disk.backing() + "/joined", "AB");
    w->p_BindingFolder = FolderItem::FromPath(disk.root());
    w->EditField14()->SetText("joined");
    {
        Watchdog watchdog(disk);
        disk.Set("getattr");
        w->PushButton26_Action(*w->PushButton26());
        EXPECT_GE(TurnsWhileHung(), 200);
        EXPECT_TRUE(revealed.empty());
        disk.Set("");
    }
    waitForJobs(std::chrono::milliseconds(30000));
    EXPECT_EQ(revealed, std::vector<std::string>{FileUriFromPath(disk.root() + "/joined")});
    EXPECT_TRUE(dialogs.messages().empty());
    w->p_BindingFolder = nullptr;
}

// Opening the selected rows (a double click) and taking them out look for
// each item in a job: the window keeps turning while the disk hangs, each
// item that is there opens once the disk answers, and Cancel opens nothing.
TEST_F(HungDiskWindowTest, OpenAndTakeOutOnAHungDiskNeverFreezeTheWindow) {
    struct Case {
        const char *name;
        std::function<void(Window1 &)> press;
        bool cancel;
        std::vector<std::string> opened; // relative to the disk's root
    };
    const Case cases[] = {
        {"open",
         [](Window1 &win) { win.ListBox1_DoubleClick(*win.ListBox1()); },
         false,
         {"/d/one", "/d/two"}},
        {"take out",
         [](Window1 &win) { win.PushButton27_Action(*win.PushButton27()); },
         false,
         {"/d", "/d", "/d"}},
        {"open, cancelled", [](Window1 &win) { win.ListBox1_DoubleClick(*win.ListBox1()); }, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vt::testing::HangDisk disk;
        VT_NEED_DISK(disk.ok());
        fs::create_directory(disk.backing() + "/d");
        WriteFile(disk.backing() + "/d/one", "1");
        WriteFile(disk.backing() + "/d/two", "2");
        w->ListBox1()->DeleteAllRows();
        for (const char *rel : {"/d/one", "/d/gone", "/d/two"}) {
            const std::string path = disk.root() + rel;
            w->ListBox1()->AddRow(FileListRow{"1", "n", "n", path, "x", "", "n", ItemStamp{}}.cells());
            w->ListBox1()->SetSelected(w->ListBox1()->LastIndex(), true);
        }
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        {
            Watchdog watchdog(disk);
            disk.Set("getattr");
            c.press(*w);
            EXPECT_GE(TurnsWhileHung(), 200);
            EXPECT_FALSE(Scheduler::idle());
            EXPECT_TRUE(catcher.paths.empty());
            if (c.cancel) {
                w->PushButton17_Action(*w->PushButton17());
                waitForJobs(std::chrono::milliseconds(10000)); // with the disk still hung
            }
            disk.Set("");
        }
        waitForJobs(std::chrono::milliseconds(30000));
        ASSERT_TRUE(GivenUpCallsEnded());
        QCoreApplication::processEvents();
        std::vector<std::string> expected;
        for (const std::string &rel : c.opened) expected.push_back(disk.root() + rel);
        EXPECT_EQ(catcher.paths, expected);
        QDesktopServices::unsetUrlHandler("file");
    }
}

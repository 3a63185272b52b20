// The run of an action on real files in a temporary folder: renames, moves,
// copies and permanent deletes, the destination choosers and the closing
// message.
#include "actions/actionrows.h"
#include "filelist/listeditem.h"
#include "platform/dialogs.h"
#include "platform/folderitem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "support/hangdisk.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace vt;
namespace fs = std::filesystem;

namespace {

using RunTest = test_support::ActionRunTest;

} // namespace

TEST_F(RunTest, RenamesEveryRowAndReportsOnlyWhenAllWentThrough) {
    file("1", "one");
    file("2", "two");
    file("a", "A");
    file("b", "B");
    file("x", "X");
    file("same", "S");
    action(kReplaceAction);
    row("1", "2"); // a chain in the order that fails one by one
    row("2", "3");
    row("a", "b"); // a swap
    row("b", "a");
    row("x", "X"); // letter case only
    row("same");   // unchanged
    EXPECT_EQ(run(), std::vector<std::string>{"完了しました"});
    EXPECT_EQ(read("2"), "one");
    EXPECT_EQ(read("3"), "two");
    EXPECT_FALSE(exists("1"));
    EXPECT_EQ(read("b"), "A");
    EXPECT_EQ(read("a"), "B");
    EXPECT_EQ(read("X"), "X");
    EXPECT_FALSE(exists("x"));
    EXPECT_EQ(read("same"), "S");
    // The list keeps showing the state before the run; the bar is put away.
    EXPECT_EQ(w->ListBox1()->Cell(0, 3), p("1"));
    EXPECT_EQ(w->p_TotalCount, 6);
    EXPECT_FALSE(w->ProgressBar1()->Visible());
    EXPECT_EQ(w->ProgressBar1()->Maximum(), 0);
    // No temporary name is left behind.
    for (const auto &e : fs::directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().find("vt-swap"), std::string::npos) << e.path();
}

TEST_F(RunTest, RefusesRowsThatWouldReplaceOrCollideAndSaysWhy) {
    file("c", "C");
    file("taken", "keep me");
    file("d", "D");
    file("e", "E");
    file("f", "F");
    file("ok", "OK");
    action(kReplaceAction);
    row("c", "taken"); // held by an item outside the run
    row("d", "one");   // two rows to one name
    row("e", "one");
    row("f", "bad/name");    // not a valid name
    row("gone", "whatever"); // no longer there
    row("ok", "fine");
    row("ok", "other"); // the same item again, with another name
    row("ok", "fine");  // ... and with the same: nothing to report
    const auto messages = run();
    ASSERT_EQ(messages.size(), 1u);
    const std::string &m = messages[0];
    EXPECT_NE(m, "完了しました");
    EXPECT_NE(m.find("6 件"), std::string::npos) << m;
    for (const char *rel : {"c", "d", "e", "f", "gone", "ok"})
        EXPECT_NE(m.find(p(rel)), std::string::npos) << rel;
    EXPECT_EQ(read("taken"), "keep me");
    EXPECT_EQ(read("c"), "C");
    EXPECT_EQ(read("d"), "D");
    EXPECT_EQ(read("e"), "E");
    EXPECT_FALSE(exists("one"));
    EXPECT_EQ(read("f"), "F");
    EXPECT_EQ(read("fine"), "OK");
}

TEST_F(RunTest, RenamesItemsInsideARenamedFolder) {
    file("F/x", "inner");
    action(kReplaceAction);
    row("F", "G", true); // the folder comes first, as a walk lists it
    row("F/x", "y");
    EXPECT_EQ(run(), std::vector<std::string>{"完了しました"});
    EXPECT_EQ(read("G/y"), "inner");
    EXPECT_FALSE(exists("F"));
}

TEST_F(RunTest, AnItemOfAnotherKindThanListedIsLeftAlone) {
    folder("was-file");
    file("was-folder", "now a file");
    action(kDeleteAction);
    row("was-file");             // listed as a file
    row("was-folder", {}, true); // listed as a folder
    const auto messages = run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("2 件"), std::string::npos) << messages[0];
    EXPECT_TRUE(exists("was-file"));
    EXPECT_TRUE(exists("was-folder"));
}

// A file whose first bytes are exactly the folder marker is renamed and
// deleted as the file it is.
TEST_F(RunTest, AFileHoldingTheFolderMarkerIsAFile) {
    file("m1", std::string(kFolderMarker));
    file("m2", std::string(kFolderMarker));
    for (const char *n : {"m1", "m2"}) w->MP_Check(FolderItem::FromPath(p(n)));
    action(kReplaceAction);
    w->ListBox1()->SetCell(0, 2, "renamed");
    EXPECT_EQ(run(), std::vector<std::string>{"完了しました"});
    EXPECT_EQ(read("renamed"), kFolderMarker);
    action(kDeleteAction);
    w->ListBox1()->SetSelected(1, true);
    EXPECT_EQ(run(true), std::vector<std::string>{"完了しました"});
    EXPECT_FALSE(exists("m2"));
}

// Every reason in the closing message is in the interface's language: the
// run's own, the planner's and the file layer's (a failed system call too).
TEST_F(RunTest, ReasonsSpeakTheLanguageOfTheInterface) {
    struct Case {
        const char *language;
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"ja",
         {"見つかりません", "すでに別の項目が使っています", "別の行も同じ名前", "名前に「/」が含まれています",
          "アクセス権がありません"}},
        {"en",
         {"not found", "already taken by another item", "another row asks for the same name",
          "contains \"/\"", "Permission denied"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        SetLabelLanguageForTesting(c.language);
        for (const auto &e : fs::directory_iterator(root)) fs::remove_all(e.path());
        w->ListBox1()->DeleteAllRows();
        for (const char *n : {"gone", "c", "taken", "d", "e", "f", "locked"}) file(n, n);
        action(kReplaceAction);
        row("gone", "gone2");
        row("c", "taken");
        row("d", "one");
        row("e", "one");
        row("f", "bad/name");
        row("locked", "unlocked");
        fs::remove(p("gone"));
        fsfault::Scoped refuse(fsfault::Op::Rename, EACCES, 0, -1, "locked");
        const auto messages = run();
        ASSERT_EQ(messages.size(), 1u);
        std::string text = messages[0];
        for (const std::string &reason : c.reasons)
            EXPECT_NE(text.find(reason), std::string::npos) << reason << "\n" << text;
        if (std::string(c.language) == "ja") {
            // Apart from the paths and names, no English word is left.
            for (const char *n :
                 {"gone2", "gone", "taken", "one", "bad/name", "unlocked", "locked", "c", "d", "e", "f"})
                for (std::size_t at; (at = text.find(p(n))) != std::string::npos;)
                    text.erase(at, p(n).size());
            for (const char *n : {"gone2", "taken", "one", "bad/name", "unlocked", "NUL"})
                for (std::size_t at; (at = text.find(n)) != std::string::npos;)
                    text.erase(at, std::string(n).size());
            for (std::size_t i = 0; i + 1 < text.size(); ++i)
                EXPECT_FALSE(std::isalpha(static_cast<unsigned char>(text[i])) &&
                             std::isalpha(static_cast<unsigned char>(text[i + 1])))
                    << text.substr(i, 40);
        }
    }
}

// The provisional commit stacks renames: the run still gives the committed
// name, from the item's name on disk, though the row now shows it as its name.
TEST_F(RunTest, ACommittedNameIsGivenByTheRun) {
    file("a", "A");
    w->MP_Check(FolderItem::FromPath(p("a")));
    action(kReplaceAction);
    w->ListBox1()->SetCell(0, 2, "b");
    {
        ScopedDialogService scoped(dialogs);
        dialogs.alertAnswers.push_back(AlertAnswer::Action);
        w->PushButton7_Action(*w->PushButton7());
    }
    action(kReplaceAction); // refilters from the committed list: the preview is "b" again
    ASSERT_EQ(w->ListBox1()->Cell(0, 2), "b");
    EXPECT_EQ(run(), std::vector<std::string>{"完了しました"});
    EXPECT_EQ(read("b"), "A");
    EXPECT_FALSE(exists("a"));
}

TEST_F(RunTest, SelectedOnlyTouchesTheSelectedRows) {
    file("a", "A");
    file("b", "B");
    action(kReplaceAction);
    row("a", "a2");
    row("b", "b2");
    w->ListBox1()->SetSelected(1, true);
    EXPECT_EQ(run(true), std::vector<std::string>{"完了しました"});
    EXPECT_TRUE(exists("a"));
    EXPECT_TRUE(exists("b2"));
    EXPECT_EQ(w->p_TotalCount, 2);

    // Nothing selected: nothing touched, still the closing message.
    w->ListBox1()->SetSelected(1, false);
    EXPECT_EQ(run(true), std::vector<std::string>{"完了しました"});
    EXPECT_TRUE(exists("a"));
}

TEST_F(RunTest, AnEmptyListShowsNoMessage) {
    action(kReplaceAction);
    EXPECT_TRUE(run().empty());
    EXPECT_FALSE(w->ProgressBar1()->Visible());
}

TEST_F(RunTest, MovesIntoTheChosenFolder) {
    folder("dest");
    file("dest/clash", "already there");
    file("src/a", "A");
    file("src/clash", "mine");
    file("src/F/inner", "I");
    action(kMoveAction);
    w->PopupMenu15()->SetListIndex(0);
    w->p_MoveFolder = FolderItem::FromPath(p("dest"));
    row("src/a", "a2");
    row("src/clash");
    row("src/F", {}, true);
    row("src/F/inner"); // goes along with its folder
    const auto messages = run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("1 件"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(p("src/clash")), std::string::npos) << messages[0];
    EXPECT_EQ(read("dest/a2"), "A");
    EXPECT_EQ(read("dest/clash"), "already there");
    EXPECT_EQ(read("src/clash"), "mine");
    EXPECT_EQ(read("dest/F/inner"), "I");
    EXPECT_FALSE(exists("dest/inner"));
}

TEST_F(RunTest, AMissingOrUnwritableDestinationStopsBeforeAnythingChanges) {
    file("a", "A");
    folder("dest");
    struct Case {
        int action;
        bool set;
        bool unwritable;
        const char *message;
    } cases[] = {
        {10, false, false, "移動先フォルダが存在しません"},
        {11, false, false, "複製先フォルダが存在しません"},
        {10, true, true, "書き込み出来ないため、このフォルダへは移動できません"},
        {11, true, true, "書き込み出来ないため、このフォルダへの複製はできません"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        action(c.action);
        w->PopupMenu15()->SetListIndex(0);
        w->p_MoveFolder = c.set ? FolderItem::FromPath(p("dest")) : FolderItem::FromPath(p("no-such-folder"));
        w->p_CopyFolder = c.set ? FolderItem::FromPath(p("dest")) : nullptr;
        row("a", "renamed");
        std::optional<fsfault::Scoped> denied;
        if (c.unwritable) denied.emplace(fsfault::Op::Access, EACCES);
        EXPECT_EQ(run(), std::vector<std::string>{c.message});
        EXPECT_EQ(read("a"), "A");
        EXPECT_FALSE(exists("renamed"));
        EXPECT_TRUE(fs::is_empty(p("dest")));
        EXPECT_FALSE(w->ProgressBar1()->Visible());
        w->ListBox1()->DeleteAllRows();
    }
}

TEST_F(RunTest, DirectoryMoveGoesOneLevelUp) {
    file("top/sub/f", "F");
    file("top/sub/g", "G");
    action(kMoveAction);
    w->PopupMenu15()->SetListIndex(1);
    w->PopupMenu16()->SetListIndex(0);
    row("top/sub/f", "f2");
    row("top/sub/g");
    EXPECT_EQ(run(), std::vector<std::string>{"完了しました"});
    EXPECT_EQ(read("top/f2"), "F");
    EXPECT_EQ(read("top/g"), "G");
    EXPECT_FALSE(exists("top/sub/f"));
}

TEST_F(RunTest, CopiesAndKeepsTheOriginals) {
    folder("dest");
    file("dest/clash", "already there");
    file("a", "A");
    file("clash", "mine");
    file("F/inner", "I");
    action(kCopyAction);
    w->p_CopyFolder = FolderItem::FromPath(p("dest"));
    row("a", "a2"); // the original takes the new name, the copy too
    row("clash");
    row("F", {}, true);
    const auto messages = run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(p("clash")), std::string::npos) << messages[0];
    EXPECT_EQ(read("a2"), "A");
    EXPECT_EQ(read("dest/a2"), "A");
    EXPECT_EQ(read("dest/clash"), "already there");
    EXPECT_EQ(read("clash"), "mine");
    EXPECT_EQ(read("dest/F/inner"), "I");
    EXPECT_EQ(read("F/inner"), "I");
}

// Cancel pressed while one row's folder tree is being copied is heard inside
// that folder: the copy ends part-way, its hidden temporary goes at once,
// and the row is reported not done.
TEST_F(RunTest, EscapeStopsTheCopyOfOneBigFolderPartWay) {
    constexpr int kFiles = 20000;
    folder("dest");
    folder("big");
    for (int i = 0; i < kFiles; ++i) file("big/f" + std::to_string(i), "x");
    action(kCopyAction);
    w->p_CopyFolder = FolderItem::FromPath(p("dest"));
    ASSERT_TRUE(w->p_CopyFolder->Pin());
    row("big", {}, true);
    const auto copiedSoFar = [this] {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(p("dest"), ec)) {
            int n = 0;
            for ([[maybe_unused]] const auto &inner : std::filesystem::directory_iterator(e.path(), ec)) ++n;
            return n;
        }
        return 0;
    };
    ScopedDialogService scoped(dialogs);
    dialogs.requests.clear();
    w->MyThread2()->p_SelectCheck = false;
    w->MyThread2()->Run();
    while (!w->p_ProtectCheck && Scheduler::step()) {}
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (copiedSoFar() < 500 && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        Scheduler::step();
    }
    ASSERT_TRUE(w->p_ProtectCheck);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w->frame(), &escape);
    waitForJobs();
    ASSERT_EQ(dialogs.messages().size(), 1u);
    const std::string said = dialogs.messages()[0];
    EXPECT_NE(said.find("The run was cancelled: 0 rows done, 0 failed, 1 not done"), std::string::npos)
        << said;
    EXPECT_NE(said.find(p("big") + " : cancelled: \"" + p("big") + "\" was not copied"), std::string::npos)
        << said;
    EXPECT_TRUE(std::filesystem::is_empty(p("dest")));
    EXPECT_FALSE(w->p_Stop);
}

TEST_F(RunTest, DeletesFilesLinksAndTreesNeverWhatALinkPointsTo) {
    file("keep/target", "T");
    file("tree/deep/er/f", "F");
    file("plain", "P");
    fs::create_directory_symlink(p("keep"), p("tree/link-to-keep"));
    fs::create_symlink(p("keep/target"), p("alias"));
    action(kDeleteAction);
    row("plain");
    row("alias");
    row("tree", {}, true);
    row("tree/deep/er/f"); // deleted with its folder
    EXPECT_EQ(run(), std::vector<std::string>{"完了しました"});
    EXPECT_FALSE(exists("plain"));
    EXPECT_FALSE(exists("alias"));
    EXPECT_FALSE(exists("tree"));
    EXPECT_EQ(read("keep/target"), "T");
}

TEST_F(RunTest, AFailedDeleteIsReportedAndTheItemStays) {
    file("stuck", "S");
    file("fine", "F");
    action(kDeleteAction);
    row("stuck");
    row("fine");
    fsfault::Scoped refuse(fsfault::Op::Unlink, EACCES, 0, -1, "stuck");
    const auto messages = run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(p("stuck")), std::string::npos) << messages[0];
    EXPECT_EQ(read("stuck"), "S");
    EXPECT_FALSE(exists("fine"));
}

TEST_F(RunTest, DeleteOfAMissingItemDoesNothing) {
    const FolderItemPtr missing = FolderItem::FromPath(p("nothing"));
    w->MP_Delete(missing, true);
    EXPECT_FALSE(missing->Exists());
    // Without the recursive flag a folder that holds something stays.
    file("full/f", "F");
    w->MP_Delete(FolderItem::FromPath(p("full")), false);
    EXPECT_EQ(read("full/f"), "F");
}

TEST_F(RunTest, RunsOnTheWorkerUnderTheBusyLock) {
    file("a", "A");
    action(kReplaceAction);
    row("a", "b");
    ScopedDialogService scoped(dialogs);
    w->MyThread2()->p_SelectCheck = false;
    w->MyThread2()->Run();
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(read("b"), "A");
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].text, "完了しました");
    EXPECT_TRUE(dialogs.requests[0].onMainStack);
    EXPECT_FALSE(w->p_ProtectCheck);
}

TEST_F(RunTest, DestinationChoosersTakeOnlyWritableFolders) {
    folder("d1");
    folder("d2");
    struct Chooser {
        void (Window1::*press)(PushButton &);
        PushButton *button;
        FolderItemPtr Window1::*property;
        Label *label;
        const char *prefix;
        const char *refusal;
    } choosers[] = {
        {&Window1::PushButton8_Action, w->PushButton8(), &Window1::p_MoveFolder, w->StaticText29(),
         "移動先 :  ", "書き込み出来ないため、このフォルダへは移動できません"},
        {&Window1::PushButton9_Action, w->PushButton9(), &Window1::p_CopyFolder, w->StaticText30(),
         "複製先 :  ", "書き込み出来ないため、このフォルダへの複製はできません"},
    };
    ScopedDialogService scoped(dialogs);
    for (const Chooser &c : choosers) {
        SCOPED_TRACE(c.prefix);
        const std::string before = c.label->Text();
        dialogs.folderAnswers = {std::nullopt};
        ((*w).*c.press)(*c.button);
        waitForJobs();
        EXPECT_FALSE((*w).*c.property);
        EXPECT_EQ(c.label->Text(), before);

        dialogs.folderAnswers = {p("d1")};
        ((*w).*c.press)(*c.button);
        waitForJobs(); // the folder is checked by a job
        ASSERT_TRUE((*w).*c.property);
        EXPECT_EQ(((*w).*c.property)->AbsolutePath(), p("d1"));
        EXPECT_EQ(c.label->Text(), c.prefix + p("d1"));

        dialogs.requests.clear();
        dialogs.folderAnswers = {p("d2")};
        {
            fsfault::Scoped denied(fsfault::Op::Access, EACCES);
            ((*w).*c.press)(*c.button);
            waitForJobs();
        }
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{c.refusal});
        EXPECT_EQ(((*w).*c.property)->AbsolutePath(), p("d1"));
        EXPECT_EQ(c.label->Text(), c.prefix + p("d1"));
    }
}

TEST_F(RunTest, MoveModeSwitchesItsControls) {
    PopupMenu &mode = *w->PopupMenu15();
    EXPECT_TRUE(w->PushButton8()->Visible());
    EXPECT_FALSE(w->PopupMenu16()->Visible());
    mode.SetListIndex(1);
    EXPECT_FALSE(w->PushButton8()->Visible());
    EXPECT_FALSE(w->StaticText29()->Visible());
    EXPECT_TRUE(w->PopupMenu16()->Visible());
    mode.SetListIndex(-1); // no row: nothing changes
    EXPECT_TRUE(w->PopupMenu16()->Visible());
    mode.SetListIndex(0);
    EXPECT_TRUE(w->PushButton8()->Visible());
    EXPECT_TRUE(w->StaticText29()->Visible());
    EXPECT_FALSE(w->PopupMenu16()->Visible());
}

// A chooser given a link to a folder takes the folder the link leads to, and
// the run moves or copies into that folder.
TEST_F(RunTest, DestinationChoosersTakeTheFolderALinkLeadsTo) {
    folder("real");
    fs::create_directory_symlink(p("real"), p("link"));
    file("a", "A");
    file("b", "B");
    ScopedDialogService scoped(dialogs);
    dialogs.folderAnswers = {p("link"), p("link")};
    w->PushButton8()->Push();
    waitForJobs(); // each folder is checked by a job
    w->PushButton9()->Push();
    waitForJobs();
    EXPECT_TRUE(dialogs.messages().empty()) << dialogs.messages()[0];
    ASSERT_TRUE(w->p_MoveFolder && w->p_CopyFolder);
    EXPECT_EQ(w->p_MoveFolder->AbsolutePath(), p("real"));
    EXPECT_EQ(w->StaticText29()->Text(), "移動先 :  " + p("real"));
    EXPECT_EQ(w->StaticText30()->Text(), "複製先 :  " + p("real"));

    action(kMoveAction);
    w->PopupMenu15()->SetListIndex(0);
    row("a");
    EXPECT_EQ(run(), std::vector<std::string>{"完了しました"});
    w->ListBox1()->DeleteAllRows();
    action(kCopyAction);
    row("b");
    EXPECT_EQ(run(), std::vector<std::string>{"完了しました"});
    EXPECT_EQ(read("real/a"), "A");
    EXPECT_EQ(read("real/b"), "B");
    EXPECT_EQ(read("b"), "B");
    EXPECT_TRUE(fs::is_symlink(p("link")));
}

// The chosen folder is the folder, not its path: when the path has come to
// lead to another folder (the folder replaced, or the disk unmounted from
// its mount point), the run stops before anything changes.
TEST_F(RunTest, ADestinationPathThatNowLeadsElsewhereStopsTheRun) {
    std::string skipped;
    for (const bool unmounted : {false, true}) {
        for (const int act : {10, 11}) {
            SCOPED_TRACE(std::string(unmounted ? "unmounted" : "replaced") + (act == 10 ? " move" : " copy"));
            fs::remove_all(p("dest"));
            fs::remove_all(p("old"));
            file("a", "A");
            std::optional<test_support::TmpfsMount> disk;
            if (unmounted) {
                disk.emplace(p("dest"));
                if (!disk->skipReason().empty()) {
                    skipped = disk->skipReason();
                    continue;
                }
            } else {
                folder("dest");
            }
            action(act);
            w->PopupMenu15()->SetListIndex(0);
            {
                ScopedDialogService scoped(dialogs);
                dialogs.folderAnswers = {p("dest")};
                (act == 10 ? w->PushButton8() : w->PushButton9())->Push();
                waitForJobs();
            }
            ASSERT_TRUE(act == 10 ? w->p_MoveFolder : w->p_CopyFolder);
            if (unmounted) {
                ASSERT_TRUE(disk->Unmount());
            } else {
                fs::rename(p("dest"), p("old"));
                folder("dest");
            }
            row("a", "renamed");
            EXPECT_EQ(run(), std::vector<std::string>{act == 10 ? "移動先フォルダが存在しません"
                                                                : "複製先フォルダが存在しません"});
            EXPECT_EQ(read("a"), "A");
            EXPECT_FALSE(exists("renamed"));
            EXPECT_TRUE(fs::is_empty(p("dest")));
            w->ListBox1()->DeleteAllRows();
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << "the unmounted cases: " << skipped;
}

// "One level up" never carries an item off the top of a mounted volume onto
// the file system above it; inside the volume it works as usual.
TEST_F(RunTest, OneLevelUpStopsAtTheTopOfAMountedVolume) {
    test_support::TmpfsMount disk(p("mnt/disk"));
    if (!disk.skipReason().empty()) GTEST_SKIP() << disk.skipReason();
    file("mnt/disk/top", "T");
    file("mnt/disk/sub/inner", "I");
    action(kMoveAction);
    w->PopupMenu15()->SetListIndex(1);
    w->PopupMenu16()->SetListIndex(0);
    row("mnt/disk/top");
    row("mnt/disk/sub/inner");
    const auto messages = run();
    EXPECT_EQ(read("mnt/disk/top"), "T");
    EXPECT_FALSE(exists("mnt/top"));
    EXPECT_EQ(read("mnt/disk/inner"), "I");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(p("mnt/disk/top") + " : "), std::string::npos) << messages[0];
    EXPECT_EQ(messages[0].find(p("mnt/disk/sub/inner") + " : "), std::string::npos) << messages[0];
}

// Cancel (here its key, Escape) pressed while a run goes on stops it between
// rows: a row is either done or untouched, and the closing message says how
// many were done and lists those not done. Renames stop only where no name
// is half-passed on.
TEST_F(RunTest, EscapeCancelsARunBetweenRowsAndTheMessageListsTheRowsNotDone) {
    constexpr int kFiles = 2500; // more than one hand-over of the last step
    for (const int act : {static_cast<int>(kDeleteAction), static_cast<int>(kReplaceAction)}) {
        SCOPED_TRACE(act == kDeleteAction ? "delete" : "rename");
        const bool rename = act == kReplaceAction;
        folder("many");
        action(act);
        w->ListBox1()->DeleteAllRows();
        auto name = [](int i) { return "f" + std::to_string(10000 + i); };
        for (int i = 0; i < kFiles; ++i) {
            file("many/" + name(i), "x");
            row("many/" + name(i), rename ? "x_" + name(i) : std::string());
        }
        Scheduler::setSwitchOnEveryYield(true);
        ScopedDialogService scoped(dialogs);
        dialogs.requests.clear();
        w->MyThread2()->p_SelectCheck = false;
        w->MyThread2()->Run();
        // Some way into the run: rows passed, or a hundred renames made.
        while (!w->p_ProtectCheck && Scheduler::step()) {}
        while ((rename ? !exists("many/x_" + name(100)) : w->p_TotalCount == 0) && Scheduler::step()) {}
        EXPECT_TRUE(w->p_ProtectCheck);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w->frame(), &escape);
        EXPECT_TRUE(w->p_Stop);
        waitForJobs();
        Scheduler::setSwitchOnEveryYield(false);

        // A row the run gave up (its helper had not ended it 50 ms after the
        // Cancel, on a busy machine) may still end afterwards.
        for (int i = 0; i < 30000 && GivenUpBlockingCalls() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int done = 0;
        std::string firstNotDone;
        for (int i = 0; i < kFiles; ++i) {
            const bool old = exists("many/" + name(i));
            const bool renamed = exists("many/x_" + name(i));
            ASSERT_FALSE(old && renamed) << i;
            if (old && firstNotDone.empty()) firstNotDone = p("many/" + name(i));
            if (!old) ++done;
        }
        EXPECT_GT(done, 0);
        EXPECT_LT(done, kFiles);
        ASSERT_EQ(dialogs.messages().size(), 1u);
        const std::string said = dialogs.messages()[0];
        const std::string heading = "The run was cancelled: " + std::to_string(done) +
                                    " rows done, 0 failed, " + std::to_string(kFiles - done) +
                                    " not done (cancelled)\n";
        if (said.find("the disk did not answer") == std::string::npos) {
            EXPECT_EQ(said.substr(0, heading.size()), heading);
            EXPECT_NE(said.find(firstNotDone + " : not done: the run was cancelled"), std::string::npos)
                << said;
        } else {
            // Counted not done, and done on disk a moment later.
            const std::string also = "The run was cancelled: " + std::to_string(done - 1) +
                                     " rows done, 0 failed, " + std::to_string(kFiles - done + 1) +
                                     " not done (cancelled)\n";
            EXPECT_TRUE(said.rfind(heading, 0) == 0 || said.rfind(also, 0) == 0) << said.substr(0, 200);
        }
        EXPECT_FALSE(w->p_ProtectCheck);
        EXPECT_FALSE(w->p_Stop);
        std::filesystem::remove_all(p("many"));
    }
}

// Escape pressed at every point of a run of each kind: while the rows are
// looked at, between the renames of chains, cycles and swaps, between the
// rows of a move, copy or delete whose previews rename first. The closing
// message counts every row once, each count agrees with the files on disk
// (each file has bytes of its own, found wherever they are), and a row
// renamed and not yet moved, copied or deleted is listed as such.
TEST_F(RunTest, EscapeAnywhereGivesCountsThatAddUpAndAgreeWithTheDisk) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a", "b"}, {"b", "c"}, {"x", "y"},  {"y", "z"}, {"z", "x"},
        {"p", "q"}, {"q", "p"}, {"m", "m2"}, {"u", "u"}, {"v", "v"}};
    const int n = static_cast<int>(rows.size());
    struct Kind {
        int action;
        const char *name;
    };
    for (const Kind kind : {Kind{kReplaceAction, "rename"}, Kind{kMoveAction, "move"},
                            Kind{kCopyAction, "copy"}, Kind{kDeleteAction, "delete"}}) {
        int cancelled = 0, renamedOnly = 0;
        for (int steps = 0; steps < 400; ++steps) {
            SCOPED_TRACE(std::string(kind.name) + ", Escape after " + std::to_string(steps) + " turns");
            std::filesystem::remove_all(p("src"));
            std::filesystem::remove_all(p("dest"));
            folder("src");
            folder("dest");
            action(kind.action);
            w->ListBox1()->DeleteAllRows();
            for (const auto &[from, to] : rows) file("src/" + from, "content of " + from);
            for (const auto &[from, to] : rows) row("src/" + from, to);
            w->p_MoveFolder = w->p_CopyFolder = Item("dest");
            w->p_MoveFolder->Pin();
            w->PopupMenu15()->SetListIndex(0);

            Scheduler::setSwitchOnEveryYield(true);
            ScopedDialogService scoped(dialogs);
            dialogs.requests.clear();
            w->MyThread2()->p_SelectCheck = false;
            w->MyThread2()->Run();
            while (!w->p_ProtectCheck && Scheduler::step()) {}
            for (int i = 0; i < steps && w->p_ProtectCheck; ++i) Scheduler::step();
            const bool ranToItsEnd = !w->p_ProtectCheck;
            if (!ranToItsEnd) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(w->frame(), &escape);
            }
            waitForJobs();
            Scheduler::setSwitchOnEveryYield(false);
            ASSERT_EQ(dialogs.messages().size(), 1u);
            const std::string said = dialogs.messages()[0];
            // A row the run gave up (its helper had not ended it 50 ms after
            // the Cancel, on a busy machine) may still end afterwards: wait
            // for it, and let it count either way.
            for (int i = 0; i < 30000 && GivenUpBlockingCalls() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            int givenUp = 0;
            for (std::size_t at = said.find("the disk did not answer"); at != std::string::npos;
                 at = said.find("the disk did not answer", at + 1))
                ++givenUp;

            // What the disk says.
            std::map<std::string, std::set<std::string>> at; // bytes -> where
            for (const char *f : {"src", "dest"})
                for (const std::string &name : names(f))
                    at[read(std::string(f) + "/" + name)].insert(std::string(f) + "/" + name);
            int done = 0, renamedNotCarried = 0;
            for (const auto &[from, to] : rows) {
                const std::set<std::string> &found = at["content of " + from];
                using S = std::set<std::string>;
                const S renamedPlace{"src/" + to}, ownPlace{"src/" + from};
                bool isDone = false;
                switch (kind.action) {
                case kReplaceAction: isDone = found == renamedPlace; break;
                case kMoveAction: isDone = found == S{"dest/" + to}; break;
                case kCopyAction: isDone = found == (S{"src/" + to, "dest/" + to}); break;
                default: isDone = found.empty();
                }
                const bool renamed = !isDone && from != to && found == renamedPlace;
                EXPECT_TRUE(isDone || renamed || found == ownPlace)
                    << from << " " << ::testing::PrintToString(found);
                done += isDone ? 1 : 0;
                renamedNotCarried += renamed ? 1 : 0;
                if (renamed) {
                    EXPECT_NE(
                        said.find(p("src/" + from) + " : renamed to \"" + p("src/" + to) + "\" but not "),
                        std::string::npos)
                        << said;
                }
            }
            if (ranToItsEnd || said == "完了しました") {
                EXPECT_EQ(said, "完了しました");
                EXPECT_EQ(done, n);
                if (ranToItsEnd) break;
                continue;
            }
            ++cancelled;
            renamedOnly += renamedNotCarried;
            const std::string heading = "The run was cancelled: " + std::to_string(done) +
                                        " rows done, 0 failed, " + std::to_string(n - done) +
                                        " not done (cancelled)\n";
            if (givenUp == 0) {
                EXPECT_EQ(said.substr(0, heading.size()), heading) << said;
            } else {
                const std::regex counts(
                    "^The run was cancelled: ([0-9]+) rows done, 0 failed, ([0-9]+) not done");
                std::smatch m;
                ASSERT_TRUE(std::regex_search(said, m, counts)) << said;
                EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]), n) << said;
                EXPECT_LE(std::stoi(m[1]), done) << said;
                EXPECT_GE(std::stoi(m[1]) + givenUp, done) << said;
            }
            if (HasFailure()) return;
        }
        EXPECT_GT(cancelled, 3) << kind.name;
        if (kind.action != kReplaceAction) {
            EXPECT_GT(renamedOnly, 0) << kind.name;
        }
    }
}

// Escape while a delete or a copy waits for a disk that does not answer
// (its unlink or its write hangs): the job ends while the disk still hangs,
// the row in progress is not done because the disk did not answer, the
// others are not done because the run was cancelled, and once the disk
// answers again nothing more happens to the files.
TEST_F(RunTest, EscapeEndsADeleteOrCopyWhoseDiskHangs) {
    for (const int act : {static_cast<int>(kDeleteAction), static_cast<int>(kCopyAction)}) {
        const bool del = act == kDeleteAction;
        SCOPED_TRACE(del ? "delete" : "copy");
        vt::testing::HangDisk disk;
        if (!disk.ok()) {
            if (std::getenv("CI")) FAIL() << "no FUSE disk";
            GTEST_SKIP() << "no FUSE disk";
        }
        const std::string src = del ? disk.root() + "/src" : p("src");
        std::filesystem::create_directories(src);
        std::filesystem::create_directories(disk.root() + "/dest");
        action(act);
        w->ListBox1()->DeleteAllRows();
        constexpr int kFiles = 6;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i);
            test_support::WriteFile(src + "/" + name, "bytes of " + name);
            Listbox &list = *w->ListBox1();
            list.AddRow(test_support::FileListRow{Str(list.ListCount() + 1), name, name, src + "/" + name,
                                                  "x", "", name,
                                                  *FolderItem::FromPath(src + "/" + name)->Stamp()}
                            .cells());
        }
        w->p_CopyFolder = FolderItem::FromPath(disk.root() + "/dest");
        w->p_CopyFolder->Pin();
        disk.Set(del ? "unlink" : "write");

        ScopedDialogService scoped(dialogs);
        dialogs.requests.clear();
        w->MyThread2()->p_SelectCheck = false;
        w->MyThread2()->Run();
        // Let the run reach the first row and wait for it a while.
        for (int i = 0; i < 200 && Scheduler::step(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(w->p_ProtectCheck);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w->frame(), &escape);
        waitForJobs(); // the disk still hangs
        EXPECT_FALSE(w->p_ProtectCheck);
        EXPECT_EQ(GivenUpBlockingCalls(), 1u);
        ASSERT_EQ(dialogs.messages().size(), 1u);
        const std::string said = dialogs.messages()[0];
        EXPECT_EQ(said.rfind("The run was cancelled: 0 rows done, 0 failed, 6 not done (cancelled)\n", 0), 0u)
            << said;
        EXPECT_NE(said.find(src + "/f0 : not done: the disk did not answer"), std::string::npos) << said;
        EXPECT_NE(said.find(src + "/f5 : not done: the run was cancelled"), std::string::npos) << said;

        disk.Set("");
        for (int i = 0; i < 30000 && GivenUpBlockingCalls() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(GivenUpBlockingCalls(), 0u);
        for (int i = 1; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i);
            if (del) {
                EXPECT_TRUE(std::filesystem::exists(disk.backing() + "/src/" + name)) << name;
            } else {
                EXPECT_FALSE(std::filesystem::exists(disk.backing() + "/dest/" + name)) << name;
            }
        }
        std::filesystem::remove_all(p("src"));
    }
}

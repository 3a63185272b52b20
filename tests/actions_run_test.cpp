// What a run does, on real files in a temporary folder: renames, moves,
// copies and permanent deletes through the window, with the destination
// choosers and the closing message, and through the run driver on its own.
// How a run stops is in actions_run_stop_test.cpp; what it never does to a
// file, whatever happens, in actions_run_adversarial_test.cpp; the order of
// the renames in actions_runplan_test.cpp.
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
#include "support/rundriverfixture.h"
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
// its mount point), the run stops before anything changes, and says so.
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
            // A folder stands at the path, just not the one chosen: it is not
            // called missing.
            EXPECT_EQ(run(), std::vector<std::string>{
                                 "\"" + p("dest") +
                                 "\" is not the folder that was chosen: it was replaced, or its "
                                 "disk has numbered it anew since. Nothing was done; choose the "
                                 "folder again."});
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

// ---- The run driver on its own, without a window -----------------------------

namespace {

using test_support::Cells;
using test_support::RunDriverTest;
using namespace vt::rundriver;

TEST_F(RunDriverTest, RenamesSwapsAndRefusesRowByRowWithProgress) {
    for (const char *n : {"a", "b", "c", "d", "e", "f", "g", "h"}) Write(n, n);
    List("a", "a2"); // plain rename
    List("b", "c");  // swap with the next row
    List("c", "b");
    List("d", "e");  // onto an item the run leaves in place: refused
    List("f", "f");  // unchanged
    List("g", "g2"); // the item was replaced since it was listed
    List("h", "h2", false);
    std::filesystem::remove(p("g"));
    Write("g", "another g");

    RunOptions options;
    options.action = kReplaceAction;
    options.selectedOnly = true;
    std::vector<int> shown;
    int passed = 0;
    RunHooks hooks;
    hooks.progress = [&](int v) { shown.push_back(v); };
    hooks.rowStarted = [&](int k) { passed = k; };
    const RunResult r = rundriver::Run(Rows(), options, hooks);

    EXPECT_EQ(States(r),
              (std::vector<RowState>{RowState::Done, RowState::Done, RowState::Done, RowState::Failed,
                                     RowState::Unchanged, RowState::Failed, RowState::Skipped}));
    EXPECT_EQ(Read("a2"), "a");
    EXPECT_EQ(Read("b"), "c");
    EXPECT_EQ(Read("c"), "b");
    EXPECT_EQ(Read("d"), "d");
    EXPECT_EQ(Read("e"), "e");
    EXPECT_EQ(Read("g"), "another g");
    EXPECT_EQ(Read("h"), "h");
    EXPECT_FALSE(r.stoppedAtDestination);
    EXPECT_NE(r.message.find(p("d")), std::string::npos);
    EXPECT_NE(r.message.find(p("g")), std::string::npos);
    EXPECT_NE(r.message.find(r.rows[3].reason), std::string::npos);
    EXPECT_EQ(r.message.find(p("a")), std::string::npos);
    EXPECT_EQ(passed, 7);
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()); // told only on a change
    EXPECT_EQ(shown.back(), 100);
}

// A folder whose delete fails part way has still taken some of the rows
// listed inside it: those are done, not "not found"; the item that stayed
// says why, and an item gone for another reason is still not found.
TEST_F(RunDriverTest, APartialFolderDeleteReportsTheInnerRowsItRemovedAsDone) {
    std::filesystem::create_directories(p("F/sub"));
    Write("F/a", "a");
    Write("F/sub/b", "b");
    Write("F/stuck", "s");
    Write("gone", "g");
    List("F", "F");
    List("F/a", "F/a");
    List("F/sub/b", "F/sub/b");
    List("F/stuck", "F/stuck");
    List("gone", "gone");
    std::filesystem::remove(p("gone"));
    fsfault::Scoped refuse(fsfault::Op::Unlink, EACCES, 0, -1, "stuck");
    RunOptions options;
    options.action = kDeleteAction;
    const RunResult r = rundriver::Run(Rows(), options);
    EXPECT_EQ(States(r), (std::vector<RowState>{RowState::Failed, RowState::Done, RowState::Done,
                                                RowState::Failed, RowState::Failed}));
    EXPECT_TRUE(std::filesystem::exists(p("F/stuck")));
    EXPECT_FALSE(std::filesystem::exists(p("F/a")));
    EXPECT_FALSE(std::filesystem::exists(p("F/sub")));
    EXPECT_EQ(r.message.find(p("F/a") + " :"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find(p("F/sub/b") + " :"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(p("F/stuck") + " : cannot delete"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(p("gone") + " : not found"), std::string::npos) << r.message;
}

} // namespace

// The destination choosers of the move, copy, join and comparison pages: one
// set of checks for all four, each page with its own refusal text, and the
// folder chosen pinned so that a run refuses a path that now leads elsewhere.
#include "compare/engine.h"
#include "join/filejointthread.h"
#include "platform/dialogs.h"
#include "platform/fsfault.h"
#include "platform/localized.h"
#include "window1/destination.h"
#include "window1/window1.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

using namespace vt;
using namespace vt::test_support;
namespace fs = std::filesystem;

namespace {

class DestinationTest : public TreeWindowTest {
protected:
    // A chooser on one of the pages: how to press it, the folder it keeps
    // (none for the comparison's move, which checks it in its job and moves
    // at once) and its text.
    struct Chooser {
        const char *name;
        std::function<void(Window1 &)> press;
        FolderItemPtr Window1::*kept;
        const char *refusal;
    };

    std::vector<Chooser> choosers() {
        return {
            {"move", [](Window1 &w) { w.PushButton8_Action(*w.PushButton8()); }, &Window1::p_MoveFolder,
             "書き込み出来ないため、このフォルダへは移動できません"},
            {"copy", [](Window1 &w) { w.PushButton9_Action(*w.PushButton9()); }, &Window1::p_CopyFolder,
             "書き込み出来ないため、このフォルダへの複製はできません"},
            {"join", [](Window1 &w) { w.PushButton24_Action(*w.PushButton24()); }, &Window1::p_BindingFolder,
             "書き込み出来ないため、このフォルダへの結合はできません"},
            {"comparison's move",
             [this](Window1 &w) {
                 // One row selected in the identical-files list; the move asks
                 // first, then for the folder.
                 Listbox &files = *w.ListBox6();
                 if (files.ListCount() == 0) {
                     std::vector<std::string> cells(compare::kFileRowCellCount);
                     cells[compare::kPath] = p("f");
                     files.AddRow(cells);
                 }
                 files.SetSelected(0, true);
                 dialogs.alertAnswers = {AlertAnswer::Action};
                 w.PushButton19_Action(*w.PushButton19());
                 // The folder is checked by the move's job.
                 waitForJobs();
             },
             nullptr, "書き込み出来ないため、このフォルダへは移動できません"},
        };
    }

    // Presses the chooser with `answer` as the folder chosen; the messages.
    std::vector<std::string> choose(const Chooser &c, const std::optional<std::string> &answer) {
        ScopedDialogService scoped(dialogs);
        dialogs.requests.clear();
        dialogs.folderAnswers = {answer};
        c.press(*w);
        waitForJobs(); // each chooser checks the folder in a job
        return dialogs.messages();
    }

    ScriptedDialogs dialogs;
};

} // namespace

TEST_F(DestinationTest, EachChooserRefusesWhatCannotTakeFiles) {
    file("f", "a file");
    folder("ro");
    folder("good");
    ASSERT_EQ(::symlink(p("f").c_str(), p("to-file").c_str()), 0);
    struct Case {
        const char *name;
        std::string path;
        bool unwritable;
    } cases[] = {
        {"missing", p("missing"), false},
        {"a file", p("f"), false},
        {"a link to a file", p("to-file"), false},
        {"unwritable", p("ro"), true},
    };
    for (const Chooser &c : choosers()) {
        SCOPED_TRACE(c.name);
        // A good folder first, for the keeping choosers: a refusal leaves it.
        if (c.kept) {
            EXPECT_TRUE(choose(c, p("good")).empty());
            ASSERT_TRUE((*w).*c.kept);
        }
        for (const Case &k : cases) {
            SCOPED_TRACE(k.name);
            std::optional<fsfault::Scoped> denied;
            if (k.unwritable) denied.emplace(fsfault::Op::Access, EACCES);
            EXPECT_EQ(choose(c, k.path).back(), c.refusal);
            if (c.kept) {
                EXPECT_EQ(((*w).*c.kept)->AbsolutePath(), p("good"));
            }
        }
        // Cancelled: nothing said, nothing changed.
        EXPECT_TRUE(choose(c, std::nullopt).empty());
        if (c.kept) {
            EXPECT_EQ(((*w).*c.kept)->AbsolutePath(), p("good"));
        }
    }
    EXPECT_EQ(read("f"), "a file");
}

// A folder chosen while the window's job worker has a job (one queued while
// the folder dialog was open) is not taken, and the user is told why, in
// either language; the folder chosen before stays.
TEST_F(DestinationTest, AChoiceMadeWhileTheWindowIsBusyIsRefusedWithAWord) {
    folder("good");
    folder("later");
    const std::pair<const char *, const char *> texts[] = {
        {"en", "This was not done: the window is busy with other work. Try again once it has ended."},
        {"ja", "ほかの処理を実行中のため、実行しませんでした。処理が終わってから、もう一度お試しください。"},
    };
    for (const Chooser &c : choosers()) {
        if (!c.kept) continue; // the comparison's move checks that no job runs before it asks
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(choose(c, p("good")).empty());
        for (const auto &[language, text] : texts) {
            SCOPED_TRACE(language);
            SetLabelLanguageForTesting(language);
            w->queueWindowJob([] {});
            EXPECT_EQ(choose(c, p("later")), std::vector<std::string>{text});
            EXPECT_EQ(((*w).*c.kept)->AbsolutePath(), p("good"));
        }
        SetLabelLanguageForTesting("");
    }
}

// A folder a user may not write into, as it is for a user other than root.
TEST_F(DestinationTest, AFolderOfAnotherUserIsRefusedToThatUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    folder("root-only");
    ASSERT_EQ(::chmod(p("root-only").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child drops to nobody and reports through its exit code.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const DestinationChoice choice = DestinationFolder(p("root-only"));
        ::_exit(!choice.folder && choice.refused == DestinationRefusal::NotWritable ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DestinationTest, TheChosenFolderIsPinnedAndAReplacedOneIsRefused) {
    for (const Chooser &c : choosers()) {
        if (!c.kept) continue; // moves at once: see compare_resultactions_test
        SCOPED_TRACE(c.name);
        fs::remove_all(p("dest"));
        fs::remove_all(p("old"));
        folder("dest");
        ASSERT_TRUE(choose(c, p("dest")).empty());
        const FolderItemPtr chosen = (*w).*c.kept;
        ASSERT_TRUE(chosen);
        EXPECT_TRUE(chosen->StillThePinnedItem());
        fs::rename(p("dest"), p("old"));
        folder("dest");
        EXPECT_FALSE(chosen->StillThePinnedItem());
    }
    // The join refuses the replaced folder at its start.
    file("in", "bytes");
    compare::CompareRow row;
    row.size = "5";
    row.name = "in";
    row.path = p("in");
    w->ListBox7()->AddRow(row.cells());
    w->EditField14()->SetText("joined");
    {
        ScopedDialogService scoped(dialogs);
        w->PushButton22_Action(*w->PushButton22());
        waitForJobs();
    }
    EXPECT_EQ(w->StaticText48()->Text(), FileJointThread::kNoDestination);
    EXPECT_TRUE(fs::is_empty(p("dest")));
    EXPECT_FALSE(exists("old/joined"));
}

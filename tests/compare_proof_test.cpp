// The result page's delete and move against files changed after the
// comparison, on real files: a duplicate goes only while it and a copy that
// stays are still what was compared, byte for byte where contents were
// compared; what a name or size comparison's user confirmed is carried out;
// Cancel stops a big delete or move with a true count; many files are opened
// only after a question.
#include "compare/engine.h"
#include "platform/dialogs.h"
#include "platform/dragitem.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace vt;
namespace fs = std::filesystem;

namespace {

using test_support::Pattern;
using test_support::ReadFile;
using test_support::UrlCatcher;
using test_support::WriteFile;

enum class Mode { Sampled, Whole, Name, Size };

const char *ModeName(Mode m) {
    switch (m) {
    case Mode::Sampled: return "sampled digest";
    case Mode::Whole: return "whole-file digest";
    case Mode::Name: return "name";
    case Mode::Size: return "size";
    }
    return "";
}

// Writes `bytes` over the start of the file without truncating it (the
// length stays when they are as long), optionally putting its modification
// time back, as a careless tool or a sync program does.
void RewriteInPlace(const std::string &path, const std::string &bytes, bool keepModificationTime) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    if (keepModificationTime) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
}

// Another file with the same bytes put in the file's place.
void Replace(const std::string &path) {
    const std::string bytes = ReadFile(path);
    WriteFile(path + ".new", bytes);
    fs::rename(path + ".new", path);
}

// File times come from a clock that moves in ticks: a change made within
// the tick of the listing could carry its times.
void NextTick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

class CompareProofTest : public test_support::TreeWindowTest {
protected:
    std::string P(const std::string &relative) const { return p(relative); }

    void SetMode(Mode m) {
        w->Checkbox18()->SetValue(m == Mode::Name);
        w->Checkbox19()->SetValue(m == Mode::Size);
        w->Checkbox20()->SetValue(m == Mode::Sampled || m == Mode::Whole);
        w->Popupmenu14()->SetListIndex(m == Mode::Whole ? 1 : 0);
    }

    // Lists the two paths, compares them in the mode and unpacks the first
    // result row.
    void CompareAndUnpack(const std::string &sources, const std::string &targets, Mode m) {
        w->PushButton16_Action(*w->PushButton16());
        dropOnCompareList(w->Listbox3(), {FolderItem::FromPath(P(sources))});
        dropOnCompareList(w->Listbox4(), {FolderItem::FromPath(P(targets))});
        SetMode(m);
        w->PushButton12_Action(*w->PushButton12());
        waitForJobs();
        ASSERT_GE(w->ListBox5()->ListCount(), 1);
        w->ListBox5_CellClick(*w->ListBox5(), 0, 1, 0, 0);
    }

    std::vector<std::string> Shown() const { return test_support::Column(*w->ListBox6(), compare::kPath); }

    void Select(const std::vector<std::string> &relatives) {
        w->ListBox6()->SetListIndex(-1);
        for (const std::string &r : relatives) {
            bool found = false;
            for (int i = 0; i < w->ListBox6()->ListCount(); ++i)
                if (w->ListBox6()->Cell(i, compare::kPath) == P(r)) {
                    w->ListBox6()->SetSelected(i, true);
                    found = true;
                }
            ASSERT_TRUE(found) << r;
        }
    }

    // Presses Delete, confirms and waits; the message shown at the end.
    std::string Delete() {
        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        w->PushButton18_Action(*w->PushButton18());
        waitForJobs();
        const std::vector<std::string> m = dialogs.messages();
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? std::string() : m.back();
    }

    std::string Move(const std::string &folder) {
        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        dialogs.folderAnswers = {folder};
        w->PushButton19_Action(*w->PushButton19());
        waitForJobs();
        const std::vector<std::string> m = dialogs.messages();
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? std::string() : m.back();
    }

    ScriptedDialogs dialogs;
    ScopedDialogService scope{dialogs};
};

// One content in s/a and t/b, both shown. Whatever changes after the
// comparison (a rewrite in place of the same length, its modification time
// put back or not, or another file put in the place of one of them), the
// selected file is kept when it or the file that would stay is no longer
// what was compared, and the message names the file and why.
TEST_F(CompareProofTest, AChangeAfterTheComparisonKeepsTheFile) {
    struct Case {
        const char *what;
        const char *changed;  // "s/a" or "t/b"
        bool replace;         // another file put in its place, else rewritten in place
        const char *selected; // the one file selected for the delete
        const char *reason;   // the reason shown after the selected path
    };
    const Case cases[] = {
        {"source rewritten: its only old copy stays", "s/a", false, "t/b", "other"},
        {"kept member rewritten", "t/b", false, "s/a", "other"},
        {"the file itself rewritten", "t/b", false, "t/b", "it has changed since the comparison"},
        {"the file itself replaced", "t/b", true, "t/b", "it is no longer the file that was compared"},
        {"the copy that would stay replaced", "s/a", true, "t/b", "other"},
    };
    const std::string original = Pattern(5000, 7);
    std::string rewritten = original;
    rewritten.replace(1000, 10, "0123456789"); // the same length, other bytes
    for (Mode mode : {Mode::Sampled, Mode::Whole})
        for (const Case &c : cases)
            for (bool keepTime : {false, true}) {
                if (c.replace && keepTime) continue;
                SCOPED_TRACE(std::string(ModeName(mode)) + ": " + c.what +
                             (keepTime ? ", time put back" : ""));
                fs::remove_all(P("s"));
                fs::remove_all(P("t"));
                fs::create_directory(P("s"));
                fs::create_directory(P("t"));
                WriteFile(P("s/a"), original);
                WriteFile(P("t/b"), original);
                w->CheckBox21()->SetValue(true);
                CompareAndUnpack("s", "t", mode);
                ASSERT_EQ(Shown(), (std::vector<std::string>{P("s/a"), P("t/b")}));
                NextTick();
                if (c.replace)
                    Replace(P(c.changed));
                else
                    RewriteInPlace(P(c.changed), rewritten, keepTime);
                const std::string changedNow = ReadFile(P(c.changed));
                Select({c.selected});
                const std::string said = Delete();

                ASSERT_TRUE(fs::exists(P(c.selected)));
                EXPECT_EQ(ReadFile(P(c.changed)), changedNow);
                const char *unchanged = std::string(c.changed) == "s/a" ? "t/b" : "s/a";
                EXPECT_EQ(ReadFile(P(unchanged)), original);
                std::string reason = c.reason;
                if (reason == "other")
                    reason = "kept: the other copy \"" + P(c.changed) + "\" is no longer as it was compared";
                EXPECT_EQ(said, "0 of 1 selected files deleted, 1 not deleted.\n"
                                "Some items could not be processed (1):\n" +
                                    P(c.selected) + " : " + reason);
            }
}

// What the user reads, in Japanese, when the source was rewritten and its
// only old copy was to be deleted.
TEST_F(CompareProofTest, TheReasonInJapanese) {
    fs::create_directory(P("s"));
    fs::create_directory(P("t"));
    WriteFile(P("s/a"), "old old old");
    WriteFile(P("t/b"), "old old old");
    w->CheckBox21()->SetValue(false);
    CompareAndUnpack("s", "t", Mode::Sampled);
    ASSERT_EQ(Shown(), std::vector<std::string>{P("t/b")});
    NextTick();
    RewriteInPlace(P("s/a"), "new new new", true);
    Select({"t/b"});
    SetLabelLanguageForTesting("ja");
    const std::string said = Delete();
    SetLabelLanguageForTesting("en");
    EXPECT_EQ(ReadFile(P("t/b")), "old old old");
    EXPECT_EQ(said, "選択した 1 件のうち 0 件を削除しました。1 件は削除していません。\n"
                    "処理できなかった項目があります（1 件）\n" +
                        P("t/b") + " : 残す側のコピー「" + P("s/a") +
                        "」が比較したときのままではないため、削除せずに残しました");
}

// Files whose samples agree but whose bytes do not (the sampled-digest mode
// matches them): each is deleted only beside a member holding its very
// bytes, read again from both; big files are read on the blocking helper
// while the window takes its turns.
TEST_F(CompareProofTest, BytesAreComparedAgainBeforeADelete) {
    for (std::size_t length : {std::size_t{100000}, std::size_t{3} * 1024 * 1024 + 5}) {
        SCOPED_TRACE(length);
        fs::remove_all(P("s"));
        fs::remove_all(P("t"));
        fs::create_directory(P("s"));
        fs::create_directory(P("t"));
        const std::string a = Pattern(length, 3);
        std::string b = a;
        b[10000] ^= 0x55; // between the head and middle samples
        WriteFile(P("s/a"), a);
        WriteFile(P("t/b"), b);
        WriteFile(P("t/c"), b);
        w->CheckBox21()->SetValue(false);
        CompareAndUnpack("s", "t", Mode::Sampled);
        ASSERT_EQ(Shown(), (std::vector<std::string>{P("t/b"), P("t/c")}));

        // t/b differs from the source but t/c holds its bytes: it goes.
        Select({"t/b"});
        EXPECT_EQ(Delete(), "1 of 1 selected files deleted, 0 not deleted.");
        EXPECT_FALSE(fs::exists(P("t/b")));
        EXPECT_FALSE(w->p_ProtectCheck);

        // Now t/c is the last file of its bytes: kept, and said why.
        Select({"t/c"});
        EXPECT_EQ(Delete(), "0 of 1 selected files deleted, 1 not deleted.\n"
                            "Some items could not be processed (1):\n" +
                                P("t/c") + " : kept: its bytes are not the same as those of \"" + P("s/a") +
                                "\"");
        EXPECT_EQ(ReadFile(P("t/c")), b);
        EXPECT_EQ(ReadFile(P("s/a")), a);
    }
}

// Compared by name or size alone, nothing says the files hold one content:
// the keep-one rule does not apply and the user's confirmed delete is
// carried out on every selected file that is still the file listed.
TEST_F(CompareProofTest, NameAndSizeModesDeleteAsConfirmed) {
    for (Mode mode : {Mode::Name, Mode::Size}) {
        SCOPED_TRACE(ModeName(mode));
        fs::remove_all(P("s"));
        fs::remove_all(P("t"));
        fs::create_directory(P("s"));
        fs::create_directory(P("t"));
        const bool byName = mode == Mode::Name;
        WriteFile(P("s/x"), "first");
        WriteFile(P(byName ? "t/x" : "t/y"), byName ? "another content" : "other");
        WriteFile(P(byName ? "t/y" : "t/x"), byName ? "not a match" : "third");
        w->CheckBox21()->SetValue(true);
        CompareAndUnpack("s", "t", mode);
        ASSERT_EQ(Shown().size(), byName ? 2u : 3u);
        if (!byName) {
            // A file written to since the comparison is still kept.
            NextTick();
            RewriteInPlace(P("t/y"), "OTHER", true);
        }
        for (int i = 0; i < w->ListBox6()->ListCount(); ++i) w->ListBox6()->SetSelected(i, true);
        const std::string said = Delete();
        EXPECT_EQ(said.find("no other copy"), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(P("s/x")));
        EXPECT_FALSE(fs::exists(P("t/x")));
        if (byName) {
            EXPECT_EQ(said, "2 of 2 selected files deleted, 0 not deleted.");
            EXPECT_EQ(ReadFile(P("t/y")), "not a match");
        } else {
            EXPECT_EQ(ReadFile(P("t/y")), "OTHER");
            EXPECT_EQ(said, "2 of 3 selected files deleted, 1 not deleted.\n"
                            "Some items could not be processed (1):\n" +
                                P("t/y") + " : it has changed since the comparison");
        }
    }
}

// A move takes only files that are still the files compared.
TEST_F(CompareProofTest, MoveTakesOnlyUnchangedFiles) {
    fs::create_directory(P("s"));
    fs::create_directory(P("t"));
    fs::create_directory(P("dest"));
    for (const char *name : {"s/a", "t/b", "t/c", "t/d"}) WriteFile(P(name), "one content");
    w->CheckBox21()->SetValue(false);
    CompareAndUnpack("s", "t", Mode::Whole);
    ASSERT_EQ(Shown(), (std::vector<std::string>{P("t/b"), P("t/c"), P("t/d")}));
    NextTick();
    RewriteInPlace(P("t/c"), "ONE CONTENT", true);
    Replace(P("t/d"));
    Select({"t/b", "t/c", "t/d"});
    EXPECT_EQ(Move(P("dest")), "1 of 3 selected files moved, 2 not moved.\n"
                               "Some items could not be processed (2):\n" +
                                   P("t/c") + " : it has changed since the comparison\n" + P("t/d") +
                                   " : it is no longer the file that was compared");
    EXPECT_EQ(ReadFile(P("dest/b")), "one content");
    EXPECT_EQ(ReadFile(P("t/c")), "ONE CONTENT");
    EXPECT_EQ(ReadFile(P("t/d")), "one content");
    EXPECT_FALSE(fs::exists(P("dest/c")));
    EXPECT_FALSE(fs::exists(P("dest/d")));
}

// Cancel (or Escape) during a big delete or move stops it between two files; the
// message counts truly what went and what did not, the files not reached
// among them.
TEST_F(CompareProofTest, CancelStopsABigDeleteOrMoveWithATrueCount) {
    constexpr int kFiles = 400;
    for (bool deleting : {true, false}) {
        SCOPED_TRACE(deleting ? "delete" : "move");
        fs::remove_all(P("g"));
        fs::remove_all(P("dest"));
        fs::create_directory(P("g"));
        fs::create_directory(P("dest"));
        for (int i = 0; i < kFiles; ++i) WriteFile(P("g/f" + std::to_string(1000 + i)), "same");
        WriteFile(P("keep"), "same");
        w->CheckBox21()->SetValue(false);
        CompareAndUnpack("keep", "g", Mode::Sampled);
        ASSERT_EQ(w->ListBox6()->ListCount(), kFiles);
        for (int r = 0; r < kFiles; ++r) w->ListBox6()->SetSelected(r, true);
        auto countIn = [&](const std::string &folder) {
            int n = 0;
            for ([[maybe_unused]] const auto &e : fs::directory_iterator(P(folder))) ++n;
            return n;
        };

        Scheduler::setSwitchOnEveryYield(true);
        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        dialogs.folderAnswers = {P("dest")};
        SetLabelLanguageForTesting(deleting ? "en" : "ja");
        if (deleting)
            w->PushButton18_Action(*w->PushButton18());
        else
            w->PushButton19_Action(*w->PushButton19());
        // Some files gone, then Cancel: each file's calls go to the blocking
        // helpers, so the event loop turns too.
        auto doneSoFar = [&] { return deleting ? kFiles - countIn("g") : countIn("dest"); };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (doneSoFar() < 5 && std::chrono::steady_clock::now() < until) {
            Scheduler::step();
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(w->p_ProtectCheck);
        if (deleting) {
            w->PushButton17_Action(*w->PushButton17());
        } else {
            // Escape presses Cancel.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(w->frame(), &escape);
        }
        waitForJobs();
        Scheduler::setSwitchOnEveryYield(false);
        SetLabelLanguageForTesting("en");
        EXPECT_FALSE(w->p_ProtectCheck);

        const int done = deleting ? kFiles - countIn("g") : countIn("dest");
        EXPECT_GT(done, 0);
        EXPECT_LT(done, kFiles);
        EXPECT_EQ(countIn("g"), kFiles - done);
        const std::vector<std::string> said = dialogs.messages();
        ASSERT_EQ(said.size(), 1u);
        const std::string notDone = std::to_string(kFiles - done);
        if (deleting)
            EXPECT_EQ(said[0], "Cancelled: " + notDone + " of the selected files were not reached.\n" +
                                   std::to_string(done) + " of " + std::to_string(kFiles) +
                                   " selected files deleted, " + notDone + " not deleted.");
        else
            EXPECT_EQ(said[0], "キャンセルしました。選択したファイルのうち " + notDone +
                                   " 件は処理していません。\n選択した " + std::to_string(kFiles) +
                                   " 件のうち " + std::to_string(done) + " 件を移動しました。" + notDone +
                                   " 件は移動していません。");
        EXPECT_EQ(ReadFile(P("keep")), "same");
    }
}

// Opening more than twenty files asks first; up to twenty, as before.
TEST_F(CompareProofTest, OpeningManyFilesAsksFirst) {
    fs::create_directory(P("g"));
    for (int i = 0; i < 25; ++i) WriteFile(P("g/f" + std::to_string(100 + i)), "same");
    WriteFile(P("one"), "same");
    w->CheckBox21()->SetValue(false);
    CompareAndUnpack("one", "g", Mode::Size);
    ASSERT_EQ(w->ListBox6()->ListCount(), 25);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    auto open = [&](int rows, AlertAnswer answer, const char *language) {
        w->ListBox6()->SetListIndex(-1);
        for (int r = 0; r < rows; ++r) w->ListBox6()->SetSelected(r, true);
        dialogs.requests.clear();
        dialogs.alertAnswers = {answer};
        catcher.paths.clear();
        SetLabelLanguageForTesting(language);
        w->PushButton20_Action(*w->PushButton20());
        SetLabelLanguageForTesting("en");
        waitForJobs();
    };
    open(25, AlertAnswer::Cancel, "en");
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].alert.message, "Open 25 items? Each one starts its application.");
    EXPECT_TRUE(catcher.paths.empty());

    open(21, AlertAnswer::Action, "ja");
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].alert.message,
              "21 個の項目を開きます。それぞれのアプリケーションが起動します。よろしいですか？");
    EXPECT_EQ(catcher.paths.size(), 21u);

    open(20, AlertAnswer::Action, "en");
    EXPECT_TRUE(dialogs.requests.empty());
    EXPECT_EQ(catcher.paths.size(), 20u);
    QDesktopServices::unsetUrlHandler("file");
}

} // namespace

// The identical-files list's delete and move against files that are not what
// they seem: one file reached under two paths, a file replaced after the
// comparison, a name already taken at the destination, and a move to another
// file system that fails half-way.
#include "compare/engine.h"
#include "platform/dialogs.h"
#include "platform/dragitem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

using namespace vt;
namespace fs = std::filesystem;

namespace {

using test_support::Pattern;
using test_support::ReadFile;
using test_support::WriteFile;

class CompareAdversarialTest : public test_support::TreeWindowTest {
protected:
    std::string P(const std::string &relative) const { return p(relative); }

    void Drop(Listbox *list, const std::string &path) {
        dropOnCompareList(list, {FolderItem::FromPath(path)});
    }

    // Compares the two folders by content and unpacks the first result row.
    void CompareAndUnpack(const std::string &sources, const std::string &targets) {
        w->PushButton16_Action(*w->PushButton16());
        Drop(w->Listbox3(), sources);
        Drop(w->Listbox4(), targets);
        w->Checkbox20()->SetValue(true);
        w->PushButton12_Action(*w->PushButton12());
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        ASSERT_GE(w->ListBox5()->ListCount(), 1);
        w->ListBox5_CellClick(*w->ListBox5(), 0, 1, 0, 0);
    }

    void SelectAll() {
        for (int i = 0; i < w->ListBox6()->ListCount(); ++i) w->ListBox6()->SetSelected(i, true);
    }

    // A big delete or move is a job: both wait for its end.
    void Delete() {
        dialogs.alertAnswers = {AlertAnswer::Action};
        w->PushButton18_Action(*w->PushButton18());
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    }
    void Move(const std::string &folder) {
        dialogs.alertAnswers = {AlertAnswer::Action};
        dialogs.folderAnswers = {folder};
        w->PushButton19_Action(*w->PushButton19());
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    }

    ScriptedDialogs dialogs;
    ScopedDialogService scope{dialogs};
};

// One file, listed so that it matches only itself: deleting every row shown
// must never delete it, whether its own source record is in the group, the
// repeats are hidden, or it is reached through a link or a second name.
TEST_F(CompareAdversarialTest, DeleteNeverRemovesAFileThatOnlyMatchedItself) {
    fs::create_directories(P("s/sub"));
    fs::create_directory(P("h"));
    fs::create_directory_symlink(P("s"), P("lnk"));
    struct Setup {
        const char *what;
        std::string targets; // the source list always holds s/sub
    };
    const Setup setups[] = {
        {"same folder in both lists", P("s/sub")},
        {"path through a link", P("lnk/sub")},
        {"hard link", P("h")},
    };
    for (const Setup &setup : setups)
        for (bool includeSource : {false, true})
            for (bool once : {false, true}) {
                SCOPED_TRACE(std::string(setup.what) + (includeSource ? " with source" : "") +
                             (once ? " once" : ""));
                fs::remove(P("h/only"));
                WriteFile(P("s/sub/only"), "the only copy");
                fs::create_hard_link(P("s/sub/only"), P("h/only"));
                w->CheckBox21()->SetValue(includeSource);
                w->CheckBox22()->SetValue(once);
                CompareAndUnpack(P("s/sub"), setup.targets);
                ASSERT_GE(w->ListBox6()->ListCount(), 1);
                SelectAll();
                dialogs.requests.clear();
                Delete();
                EXPECT_EQ(ReadFile(P("s/sub/only")), "the only copy");
                EXPECT_EQ(ReadFile(P("h/only")), "the only copy");
                ASSERT_EQ(dialogs.messages().size(), 1u);
                EXPECT_NE(dialogs.messages()[0].find("same file as"), std::string::npos)
                    << dialogs.messages()[0];
            }
}

// A true copy beside a file that matched itself and a copy written to after
// the comparison: only the untouched copy goes.
TEST_F(CompareAdversarialTest, DeleteRemovesTheRealCopyOnly) {
    fs::create_directory(P("d"));
    for (const char *name : {"d/a", "d/b", "d/c"}) WriteFile(P(name), "same bytes");
    w->CheckBox21()->SetValue(false);
    w->CheckBox22()->SetValue(false);
    CompareAndUnpack(P("d"), P("d"));
    // Source d/a: its group holds d/a itself, d/b and d/c.
    ASSERT_EQ(w->ListBox6()->ListCount(), 3);
    ASSERT_EQ(w->ListBox6()->Cell(0, compare::kPath), P("d/a"));
    std::ofstream(P("d/c"), std::ios::binary | std::ios::app) << " and more";
    SelectAll();
    Delete();
    EXPECT_EQ(ReadFile(P("d/a")), "same bytes");
    EXPECT_FALSE(fs::exists(P("d/b")));
    EXPECT_EQ(ReadFile(P("d/c")), "same bytes and more");
    ASSERT_EQ(dialogs.messages().size(), 1u);
    const std::string report = dialogs.messages()[0];
    EXPECT_NE(report.find("(2):"), std::string::npos) << report;
    EXPECT_NE(report.find(P("d/c") + " : it has changed"), std::string::npos) << report;
}

// Moves to another file system: the bytes arrive whole and the original goes
// only then; a name already taken is never replaced; a file replaced after
// the comparison is not moved; a copy that fails half-way leaves the original
// whole and nothing at the destination.
TEST_F(CompareAdversarialTest, MoveToAnotherFileSystemLosesNothing) {
    QTemporaryDir other(QStringLiteral("/dev/shm/vt-compare-XXXXXX"));
    struct stat a {
    }, b{};
    if (!other.isValid() || ::stat(root.c_str(), &a) != 0 ||
        ::stat(other.path().toLocal8Bit().constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const std::string dest = other.path().toStdString();

    const std::string big = Pattern(3 * 1024 * 1024 + 7, 1);
    fs::create_directory(P("s"));
    fs::create_directory(P("t"));
    WriteFile(P("s/f"), big);
    WriteFile(P("t/f"), big);
    WriteFile(P("t/g"), big);
    WriteFile(P("t/h"), big);
    WriteFile(P("t/r"), big);
    WriteFile(dest + "/g", "already there");
    w->CheckBox21()->SetValue(false);
    CompareAndUnpack(P("s"), P("t"));
    ASSERT_EQ(w->ListBox6()->ListCount(), 4); // t/f, t/g, t/h, t/r

    WriteFile(P("new"), "replaced after the comparison");
    fs::rename(P("new"), P("t/r"));
    {
        // t/f moves (four chunks of a megabyte), t/g finds its name taken,
        // t/h's copy fails after its first chunk, t/r is no longer the
        // compared file.
        fsfault::Scoped diskFull(fsfault::Op::CopyWrite, ENOSPC, 5, 1);
        SelectAll();
        Move(dest);
    }
    EXPECT_FALSE(fs::exists(P("t/f")));
    EXPECT_EQ(ReadFile(dest + "/f"), big);
    EXPECT_EQ(ReadFile(P("t/g")), big);
    EXPECT_EQ(ReadFile(dest + "/g"), "already there");
    EXPECT_EQ(ReadFile(P("t/h")), big);
    EXPECT_FALSE(fs::exists(dest + "/h"));
    EXPECT_EQ(ReadFile(P("t/r")), "replaced after the comparison");
    EXPECT_FALSE(fs::exists(dest + "/r"));
    EXPECT_EQ(ReadFile(P("s/f")), big);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dest)) ++entries;
    EXPECT_EQ(entries, 2u); // f and g: no partial or temporary copy left
    ASSERT_EQ(dialogs.messages().size(), 1u);
    const std::string report = dialogs.messages()[0];
    EXPECT_NE(report.find("(3):"), std::string::npos) << report;
    for (const char *name : {"t/g", "t/h", "t/r"})
        EXPECT_NE(report.find(P(name) + " : "), std::string::npos) << name;
}

// Files of different lengths are never identical, whatever their samples
// say: 1,000 and 2,000 zero bytes have the same sampled digest.
TEST_F(CompareAdversarialTest, DifferentLengthsAreNeverIdentical) {
    fs::create_directory(P("s"));
    fs::create_directory(P("t"));
    WriteFile(P("s/zeros"), std::string(1000, '\0'));
    WriteFile(P("t/zeros"), std::string(2000, '\0'));
    WriteFile(P("t/other"), std::string(1000, '\0'));
    Drop(w->Listbox3(), P("s"));
    Drop(w->Listbox4(), P("t"));
    ASSERT_EQ(w->Listbox3()->Cell(0, compare::kDigest), w->Listbox4()->Cell(1, compare::kDigest));
    w->CheckBox21()->SetValue(false);
    w->Checkbox20()->SetValue(true);
    for (bool byName : {false, true}) {
        SCOPED_TRACE(byName ? "name and sampled digest" : "sampled digest");
        w->Checkbox18()->SetValue(byName);
        w->PushButton12_Action(*w->PushButton12());
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        if (byName) {
            EXPECT_EQ(w->ListBox5()->ListCount(), 0);
        } else {
            ASSERT_EQ(w->ListBox5()->ListCount(), 1);
            w->ListBox5_CellClick(*w->ListBox5(), 0, 1, 0, 0);
            EXPECT_EQ(w->ListBox6()->ListCount(), 1);
            EXPECT_EQ(w->ListBox6()->Cell(0, compare::kPath), P("t/other"));
        }
    }
}

// Deleting every row of a group keeps the last copy of its content and says
// which and why; the source counts as a copy when it is not shown.
TEST_F(CompareAdversarialTest, DeleteNeverRemovesTheLastCopy) {
    for (bool includeSource : {true, false}) {
        SCOPED_TRACE(includeSource ? "source shown" : "source not shown");
        fs::remove_all(P("s"));
        fs::remove_all(P("t"));
        fs::create_directory(P("s"));
        fs::create_directory(P("t"));
        for (const char *name : {"s/a", "t/b", "t/c"}) WriteFile(P(name), "one content");
        w->CheckBox21()->SetValue(includeSource);
        CompareAndUnpack(P("s"), P("t"));
        ASSERT_EQ(w->ListBox6()->ListCount(), includeSource ? 3 : 2);
        SelectAll();
        dialogs.requests.clear();
        SetLabelLanguageForTesting("ja");
        Delete();
        SetLabelLanguageForTesting("en");
        if (includeSource) {
            EXPECT_FALSE(fs::exists(P("s/a")));
            EXPECT_FALSE(fs::exists(P("t/b")));
            EXPECT_EQ(ReadFile(P("t/c")), "one content");
            ASSERT_EQ(dialogs.messages().size(), 1u);
            EXPECT_EQ(dialogs.messages()[0],
                      "選択した 3 件のうち 2 件を削除しました。1 件は削除していません。\n"
                      "処理できなかった項目があります（1 件）\n" +
                          P("t/c") + " : 同じ内容のファイルがほかに残らなくなるため、削除せずに残しました");
        } else {
            EXPECT_EQ(ReadFile(P("s/a")), "one content");
            EXPECT_FALSE(fs::exists(P("t/b")));
            EXPECT_FALSE(fs::exists(P("t/c")));
            EXPECT_EQ(
                dialogs.messages(),
                std::vector<std::string>{"選択した 2 件のうち 2 件を削除しました。0 件は削除していません。"});
        }
    }

    // A copy that changed since the comparison is no copy: the other is kept.
    fs::remove_all(P("t"));
    fs::create_directory(P("t"));
    WriteFile(P("s/a"), "one content");
    WriteFile(P("t/b"), "one content");
    w->CheckBox21()->SetValue(false);
    CompareAndUnpack(P("s"), P("t"));
    WriteFile(P("s/a"), "now something else");
    SelectAll();
    dialogs.requests.clear();
    Delete();
    EXPECT_EQ(ReadFile(P("t/b")), "one content");
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_NE(dialogs.messages()[0].find(P("t/b") + " : kept: the other copy \"" + P("s/a") +
                                         "\" is no longer as it was compared"),
              std::string::npos)
        << dialogs.messages()[0];
}

// The whole-file mode reads a file only when the other list has a file of
// its length: with every open refused, each attempted read shows its error.
TEST_F(CompareAdversarialTest, WholeFileModeReadsOnlyFilesWhoseLengthIsOnTheOtherSide) {
    fs::create_directory(P("s"));
    fs::create_directory(P("t"));
    for (int i = 1; i <= 5; ++i) {
        WriteFile(P("s/" + std::to_string(i)), std::string(static_cast<std::size_t>(i), 's'));
        WriteFile(P("t/" + std::to_string(i)), std::string(static_cast<std::size_t>(10 + i), 't'));
    }
    Drop(w->Listbox3(), P("s"));
    Drop(w->Listbox4(), P("t"));
    w->Checkbox20()->SetValue(true);
    w->Popupmenu14()->SetListIndex(1);
    auto compare = [&] {
        dialogs.requests.clear();
        fsfault::Scoped noOpen(fsfault::Op::Open, EACCES, 0, -1, root);
        w->PushButton12_Action(*w->PushButton12());
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    };
    compare();
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_EQ(w->ListBox5()->ListCount(), 0);

    // One length in common: exactly those two files are tried.
    WriteFile(P("t/same"), std::string(3, 'x'));
    Drop(w->Listbox4(), P("t/same"));
    compare();
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>(2, "MP_MD5 Error"));
    EXPECT_EQ(w->ListBox5()->ListCount(), 0);
}

} // namespace

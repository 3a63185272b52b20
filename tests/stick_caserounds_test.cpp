// Rounds of the letter-case action through the main window on a real exFAT
// stick (exfat-fuse on a loop device, tests/support/stickdisk.h), as a user
// tries it: a folder of 8 folders (each holding a file) and 8 files, emptied
// with rm -rf and made again under the same names in the other case between
// rounds; each round selects every row, converts to upper case, runs, and
// presses Cancel at a turn of the event loop picked by a seeded generator
// (or never). After every round the folder holds what was made, by name in
// either case and byte for byte, and nothing hidden; after the last, the
// same after a remount, and the file system checks clean.
//
// exfat-fuse keeps a name it showed under one spelling for about a second
// after the item went under another: a plain create of that spelling in that
// time fails with ENOENT (touch, "echo >" alike), while an exclusive create
// asks the disk again and goes through. A case run looks at each new
// spelling before it renames, so a remake in that spelling right after a
// run that did not rename (cancelled, or refused) is refused for each file. The rounds make
// the items as the shell does and count those refusals (the property
// "remakes the disk refused"), then make the refused ones exclusively, so
// that what the rounds check is what the program did.
#include "actions/actionrows.h"
#include "support/rundriverfixture.h"
#include "support/shelltools.h"
#include "support/stickdisk.h"
#include "window1/listrows.h"
#include "window_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vt {
namespace {

namespace fs = std::filesystem;
using rundriver::RowState;
using rundriver::RunOptions;
using rundriver::RunResult;
using test_support::WindowTest;
using vt::testing::StickDisk;
using Tree = std::map<std::string, std::string>; // relative path -> bytes, "/" for a folder

constexpr const char *kNotFound = "not found: it was moved, renamed or deleted since it was listed";
const char *const kNames[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};

std::string Upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A tree with its paths in upper case: what a case-folding disk tells apart.
Tree Folded(const Tree &t) {
    Tree out;
    for (const auto &[path, bytes] : t) out[Upper(path)] = bytes;
    return out;
}

// Makes the file as the shell's "echo >" or touch does (no O_EXCL); where
// the disk refuses that, exclusively. False, with `why`, when neither makes
// it; `refused` counts the plain creates the disk refused.
bool MakeFile(const std::string &path, const std::string &bytes, int &refused, std::string &why) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ++refused;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && whole;
}

class StickCaseRounds : public WindowTest {
protected:
    // Empties `top` as rm -rf does and makes the round's items in its case:
    // what was made. The files are left out when `withoutFiles`.
    Tree Remake(const std::string &top, int round, bool bytes, bool withoutFiles) {
        EXPECT_EQ(vt::testing::RunShell("cd '" + top + "' && rm -rf ./* ./.[!.]*"), 0);
        Tree made;
        for (const char *n : kNames) {
            const std::string s = round % 2 == 0 ? Upper(n) : std::string(n);
            const std::string content = bytes ? "bytes of " + s : "";
            EXPECT_TRUE(fs::create_directory(top + "/dir-" + s));
            made["dir-" + s] = "/";
            std::string why;
            const std::string inner = "dir-" + s + "/in-" + s + ".txt";
            EXPECT_TRUE(MakeFile(top + "/" + inner, content, refused_, why)) << why;
            made[inner] = content;
            if (withoutFiles) continue;
            EXPECT_TRUE(MakeFile(top + "/" + s + ".txt", content, refused_, why)) << why;
            made[s + ".txt"] = content;
        }
        return made;
    }

    // Selects every row, runs the case action on them and presses Cancel at
    // turn `stopAt` of the event loop (never for 0): the closing text.
    std::string RunAndCancel(int stopAt) {
        SelectAllRows(*w->ListBox1());
        ScriptedDialogs dialogs;
        ScopedDialogService scoped(dialogs);
        dialogs.alertAnswers.push_back(AlertAnswer::Action);
        Scheduler::setSwitchOnEveryYield(true);
        w->PushButton3_Action(*w->PushButton3());
        int turns = 0;
        while (!Scheduler::idle()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (++turns == stopAt) w->PushButton17_Action(*w->PushButton17());
        }
        Scheduler::setSwitchOnEveryYield(false);
        const std::vector<std::string> shown = dialogs.messages();
        return shown.empty() ? std::string() : shown.back();
    }

    int refused_ = 0;
};

// Two ways a user keeps the list: the folder dropped again each round (the
// rows are what the disk holds), or dropped once and kept (the rows name the
// first round's items, gone since). With the list kept, two rounds leave the
// files out, as remakes the disk refused do: their rows fail as not found,
// and the run is no clean run.
TEST_F(StickCaseRounds, CancelledCaseRunsLoseNothingOnExFat) {
    struct Mode {
        const char *name;
        bool dropEachRound, bytes;
        unsigned seed;
    };
    const Mode modes[] = {{"dropped each round, files with bytes", true, true, 7},
                          {"dropped once and kept, empty files", false, false, 11}};
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        StickDisk disk(StickDisk::Kind::ExFat);
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        const std::string top = disk.root() + "/top";
        ASSERT_TRUE(fs::create_directory(top));
        std::mt19937 pick(mode.seed);
        w->MP_initialize();
        w->PopupMenu1()->SetListIndex(kCaseAction); // upper case is the default choice
        Tree made;
        for (int round = 1; round <= 9; ++round) {
            const bool withoutFiles = !mode.dropEachRound && (round == 4 || round == 8);
            made = Remake(top, round, mode.bytes, withoutFiles);
            if (mode.dropEachRound || round == 1) {
                w->MP_initialize();
                ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
                w->deliverDrop({FolderItem::FromPath(top)});
                ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
            }
            // The folder itself, its 8 folders and 8 files, a file in each.
            ASSERT_EQ(w->ListBox1()->ListCount(), 25);
            const int stopAt = withoutFiles ? 0 : static_cast<int>(pick() % 40);
            SCOPED_TRACE(::testing::Message() << "round " << round << ", Cancel at turn " << stopAt);
            const std::string shown = RunAndCancel(stopAt);
            EXPECT_EQ(Folded(StickDisk::Listed(top)), Folded(made)) << shown;
            // Rows whose items are gone fail as not found: no clean run, and
            // no name "taken" by an item that is not there (the closing text
            // names the first 15 failed rows: the folder, then these four).
            if (withoutFiles) {
                EXPECT_EQ(shown.rfind("処理できなかった項目があります", 0), 0u) << shown;
                for (const char *n : {"alpha", "bravo", "charlie", "delta"})
                    EXPECT_NE(shown.find(top + "/" + n + ".txt : " + kNotFound), std::string::npos) << shown;
            }
        }
        if (vt::testing::HaveTool("fsck.exfat"))
            EXPECT_EQ(disk.Fsck(), "");
        else
            ASSERT_TRUE(disk.Remount());
        EXPECT_EQ(Folded(StickDisk::Listed(top)), Folded(made)) << "after a remount";
    }
    RecordProperty("remakes the disk refused", refused_);
}

// A run right after its new names were looked at in one spelling and the
// items went under another (as the rounds above do): the disk still shows
// each such name for a second, but nothing stands there. A row whose item
// went is told as not found (in both languages), never as a name "already
// taken by another item" that the user cannot find; a row whose item is
// there is renamed or refused, never lost.
class StickPhantomNames : public test_support::RunDriverTest {};

TEST_F(StickPhantomNames, ANameShownForAnItemGoneUnderAnotherSpellingHoldsNothing) {
    StickDisk disk(StickDisk::Kind::ExFat);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    root = disk.root() + "/top";
    ASSERT_TRUE(fs::create_directory(root));
    for (const std::string lang : {"en", "ja"}) {
        SCOPED_TRACE(lang);
        SetLabelLanguageForTesting(lang);
        // Names of this pass's own: the disk may still show the last pass's.
        const std::string gone1 = lang + "-alpha.txt", gone2 = lang + "-bravo.txt", kept = lang + "-kept.txt";
        cells.clear();
        picked.clear();
        for (const std::string &n : {gone1, gone2, kept}) {
            Write(n, n);
            List(n, Upper(n));
        }
        // Another program looks at the new spellings (the disk keeps them),
        // then removes two of the items under their own.
        for (const std::string &n : {gone1, gone2}) {
            struct stat st {};
            ASSERT_EQ(::stat(p(Upper(n)).c_str(), &st), 0) << n;
            ASSERT_EQ(::unlink(p(n).c_str()), 0) << n;
        }
        RunOptions options;
        options.action = kCaseAction;
        const RunResult r = rundriver::Run(Rows(), options);
        const std::string notFound =
            lang == "en" ? kNotFound : "見つかりません：登録後に移動、名前変更、または削除されました";
        EXPECT_EQ(States(r), (std::vector<RowState>{RowState::Failed, RowState::Failed, RowState::Done}));
        EXPECT_EQ(r.rows[0].reason, notFound);
        EXPECT_EQ(r.rows[1].reason, notFound);
        EXPECT_NE(r.message.find(p(gone1) + " : " + notFound), std::string::npos) << r.message;
        EXPECT_EQ(StickDisk::Listed(root), Tree({{Upper(kept), kept}}));
        ASSERT_EQ(::unlink(p(Upper(kept)).c_str()), 0);
    }
    ASSERT_TRUE(disk.Remount());
    EXPECT_EQ(StickDisk::Listed(root), Tree{});
}

} // namespace
} // namespace vt

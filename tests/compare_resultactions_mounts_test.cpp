// The result page's file actions against one file seen through two mounts,
// against a disk that hangs, and the question before revealing many files.
//
// A FUSE view (bindfs, or the tests' own disk numbering its inodes itself)
// shows a file under another device and inode number: compared with itself
// it looks like its own copy. Deleting or moving "the duplicate" then takes
// the only copy; the page keeps it and says why, and still deletes real
// copies across such a mount. The same actions on one disk, killed for
// real and against files changed or not what they seem, are in
// compare_resultactions_test.cpp.
#include "compare/engine.h"
#include "compare/resultactions.h"
#include "platform/dialogs.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/reveal.h"
#include "platform/scope.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "compare_mounts_fixture.h"
#include "support/hangdisk.h"
#include "support/stickdisk.h"
#include "support/waitfor.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace vt;
namespace fs = std::filesystem;

namespace {

using compare_mounts::BindView;
using compare_mounts::CompareMountsTest;
using compare_mounts::Mode;
using test_support::ReadFile;
using test_support::WriteFile;

// The view on either side, compared by contents or by name; deleting either
// member of the group, or moving it away, keeps the only copy and says why.
TEST_F(CompareMountsTest, TheOnlyCopySeenThroughABindfsViewIsNeverDeletedOrMovedAway) {
    VT_NEED_DISK(MountView());
    WriteFile(p("s/small.txt"), "the only copy");
    fs::create_directory(p("dest"));
    const std::string real = p("s/small.txt"), seen = p("view/small.txt");
    struct Case {
        bool viewIsSource;
        Mode mode;
        bool deleteTheView;
    };
    for (const Case c : {Case{false, Mode::Contents, true}, Case{false, Mode::Contents, false},
                         Case{true, Mode::Contents, true}, Case{true, Mode::Contents, false},
                         Case{false, Mode::Name, true}, Case{true, Mode::Name, false}}) {
        SCOPED_TRACE(std::string(c.viewIsSource ? "view as source" : "view as target") +
                     (c.mode == Mode::Name ? ", by name" : ", by contents") +
                     (c.deleteTheView ? ", the view's row" : ", the real row"));
        if (c.viewIsSource)
            CompareAndUnpack(p("view"), p("s"), c.mode);
        else
            CompareAndUnpack(p("s"), p("view"), c.mode);
        ASSERT_EQ(w->ListBox6()->ListCount(), 2);
        const std::string chosen = c.deleteTheView ? seen : real, other = c.deleteTheView ? real : seen;
        Select({chosen});
        const std::string said = Act();
        EXPECT_EQ(ReadFile(real), "the only copy");
        EXPECT_NE(said.find("0 of 1 selected files deleted, 1 not deleted."), std::string::npos) << said;
        EXPECT_NE(said.find(chosen + " : kept: it and \"" + other + "\" are one file reached by two paths"),
                  std::string::npos)
            << said;

        const std::string moved = Act(p("dest"));
        EXPECT_EQ(ReadFile(real), "the only copy");
        EXPECT_TRUE(fs::is_empty(p("dest")));
        EXPECT_NE(moved.find("0 of 1 selected files moved, 1 not moved."), std::string::npos) << moved;
        EXPECT_NE(moved.find("are one file reached by two paths"), std::string::npos) << moved;
        EXPECT_EQ(std::distance(fs::directory_iterator(p("s")), fs::directory_iterator()), 1);
        // Set aside and put back, the file has a new change time; the next
        // comparison lists it as the view shows it once its cache is past.
        ASSERT_TRUE(vt::testing::WaitFor([&] {
            struct stat a {
            }, b{};
            return ::stat(real.c_str(), &a) == 0 && ::stat(seen.c_str(), &b) == 0 &&
                   a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
        }));
    }

    // Said in Japanese too.
    CompareAndUnpack(p("s"), p("view"), Mode::Contents);
    Select({seen});
    SetLabelLanguageForTesting("ja");
    const std::string said = Act();
    SetLabelLanguageForTesting("");
    EXPECT_EQ(ReadFile(real), "the only copy");
    EXPECT_NE(said.find("「" + real + "」と同じひとつのファイルを二つのパスから見ているため、残しました"),
              std::string::npos)
        << said;
}

// Real copies across the mount are two files and go, before or after it,
// whatever their modification times: one that kept the original's time
// (cp -p) too, deleted or moved away, by contents or by name and size, for
// setting it aside leaves the original standing. Only where it cannot be
// set aside does the view rule keep it: then it may be the original seen
// through the view.
TEST_F(CompareMountsTest, RealCopiesAcrossAFuseViewAreStillDeleted) {
    VT_NEED_DISK(MountView());
    WriteFile(p("s/orig"), "one content");
    fs::create_directories(p("s/copies"));
    struct stat orig {};
    ASSERT_EQ(::stat(p("s/orig").c_str(), &orig), 0);
    // Each copy's modification time, in nanoseconds from the original's.
    const std::pair<const char *, std::int64_t> copies[] = {{"later", 3'000'000'000},
                                                            {"earlier", -2'000'000'001}};
    for (const auto &[name, apart] : copies) {
        const std::string at = p(std::string("s/copies/") + name);
        WriteFile(at, "one content");
        const std::int64_t ns =
            orig.st_mtim.tv_sec * std::int64_t{1'000'000'000} + orig.st_mtim.tv_nsec + apart;
        const timespec times[2] = {orig.st_atim, {ns / 1'000'000'000, ns % 1'000'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), times, 0), 0);
    }

    CompareAndUnpack(p("s/orig"), p("view/copies"), Mode::Contents);
    ASSERT_EQ(w->ListBox6()->ListCount(), 3);
    Select({p("view/copies/later"), p("view/copies/earlier")});
    EXPECT_EQ(Act(), "2 of 2 selected files deleted, 0 not deleted.");
    EXPECT_FALSE(fs::exists(p("s/copies/later")));
    EXPECT_FALSE(fs::exists(p("s/copies/earlier")));
    EXPECT_EQ(ReadFile(p("s/orig")), "one content");

    // Named as the original, it is in its group by name and size too.
    fs::create_directory(p("dest"));
    const auto keptCopy = [&] {
        WriteFile(p("s/copies/orig"), "one content");
        const timespec times[2] = {orig.st_atim, orig.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, p("s/copies/orig").c_str(), times, 0), 0);
    };
    for (const Mode mode : {Mode::Contents, Mode::NameSize})
        for (const bool move : {false, true}) {
            SCOPED_TRACE(std::string(mode == Mode::Contents ? "by contents" : "by name and size") +
                         (move ? ", moved" : ", deleted"));
            keptCopy();
            CompareAndUnpack(p("s/orig"), p("view/copies"), mode);
            ASSERT_EQ(w->ListBox6()->ListCount(), 2);
            Select({p("view/copies/orig")});
            const std::string said = Act(move ? p("dest") : std::string());
            EXPECT_EQ(said, move ? "1 of 1 selected files moved, 0 not moved."
                                 : "1 of 1 selected files deleted, 0 not deleted.");
            EXPECT_TRUE(fs::is_empty(p("s/copies")));
            EXPECT_EQ(fs::exists(p("dest/orig")), move);
            fs::remove(p("dest/orig"));
            EXPECT_EQ(ReadFile(p("s/orig")), "one content");
        }

    // Where it cannot be set aside, nothing shows it to be another file:
    // kept, whatever the times say.
    keptCopy();
    {
        fsfault::Scoped refused(fsfault::Op::Rename, EACCES, 0, -1, ".vt-aside-");
        CompareAndUnpack(p("s/orig"), p("view/copies"), Mode::Contents);
        Select({p("view/copies/orig")});
        const std::string said = Act();
        EXPECT_GE(fsfault::Fired(fsfault::Op::Rename), 1);
        EXPECT_EQ(said.substr(0, said.find('\n')), "0 of 1 selected files deleted, 1 not deleted.");
        EXPECT_NE(said.find(p("view/copies/orig") + " : kept: it could not be set aside to show that \"" +
                            p("s/orig") +
                            "\" is another file (Permission denied); if they are two files, "
                            "delete it yourself"),
                  std::string::npos)
            << said;
    }
    EXPECT_EQ(ReadFile(p("s/copies/orig")), "one content");

    // Moved into its own folder seen through the view, a file would land
    // on itself: refused, and the file stays whole.
    WriteFile(p("other"), "one content");
    CompareAndUnpack(p("other"), p("s/orig"), Mode::Contents);
    Select({p("s/orig")});
    const std::string moved = Act(p("view"));
    EXPECT_NE(moved.find("0 of 1 selected files moved, 1 not moved."), std::string::npos) << moved;
    EXPECT_NE(moved.find(p("s/orig") + " : an item of that name is already there"), std::string::npos)
        << moved;
    EXPECT_EQ(ReadFile(p("s/orig")), "one content");

    // By name, a real copy across the mount goes too. (In a folder of its
    // own: the view may still show what it cached of "copies".)
    fs::create_directory(p("s/others"));
    WriteFile(p("s/others/orig"), "another content");
    CompareAndUnpack(p("s/orig"), p("view/others"), Mode::Name);
    Select({p("view/others/orig")});
    EXPECT_EQ(Act(), "1 of 1 selected files deleted, 0 not deleted.");
    EXPECT_FALSE(fs::exists(p("s/others/orig")));
}

// A FUSE disk that numbers its inodes itself: the file and its view have
// neither device nor inode in common, and the file is still kept.
TEST_F(CompareMountsTest, AViewWithItsOwnInodeNumbersKeepsTheOnlyCopy) {
    vt::testing::HangDisk disk({"--own-ino"});
    VT_NEED_DISK(disk.ok());
    WriteFile(disk.backing() + "/only", "the only copy");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat((disk.backing() + "/only").c_str(), &a), 0);
    ASSERT_EQ(::stat((disk.root() + "/only").c_str(), &b), 0);
    ASSERT_NE(a.st_ino, b.st_ino);
    for (bool viewFirst : {false, true}) {
        SCOPED_TRACE(viewFirst ? "view as source" : "view as target");
        const std::string real = disk.backing() + "/only", seen = disk.root() + "/only";
        CompareAndUnpack(viewFirst ? seen : real, viewFirst ? real : seen, Mode::Contents);
        ASSERT_EQ(w->ListBox6()->ListCount(), 2);
        for (const std::string &chosen : {seen, real}) {
            Select({chosen});
            const std::string said = Act();
            EXPECT_EQ(ReadFile(real), "the only copy");
            EXPECT_NE(said.find("are one file reached by two paths"), std::string::npos) << said;
        }
    }
}

// A view that shows times inexactly (through floating point, cut to whole
// seconds, or the change time taken from the modification time) still shows
// the only copy: whichever row is deleted, or the view's row moved away, by
// contents or by name and size, the real file stays and the message says
// why, in either language. The file's modification time is older than its
// change time and has nanoseconds, as after cp -p, an unpack or a touch.
TEST_F(CompareMountsTest, TheOnlyCopyIsKeptThroughAViewWithInexactTimes) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    const std::string real = disk.backing() + "/s/only.bin", seen = disk.root() + "/s/only.bin";
    fs::create_directory(disk.backing() + "/s");
    fs::create_directory(p("dest"));
    // Each case starts from the file as it was: none relies on another.
    auto makeTheFile = [&] {
        WriteFile(real, "the only copy");
        const timespec times[2] = {{1700000877, 87000523}, {1700000877, 87000523}};
        ASSERT_EQ(::utimensat(AT_FDCWD, real.c_str(), times, 0), 0);
    };

    struct Distortion {
        const char *words;
        const char *language;
    };
    enum class Action { DeleteTheView, DeleteTheRealFile, MoveTheView };
    for (const Distortion d : {Distortion{"time-float", "en"}, Distortion{"time-seconds", "ja"},
                               Distortion{"ctime-from-mtime", "en"}}) {
        disk.Set(d.words);
        makeTheFile();
        // The view shows the file otherwise than it is.
        struct stat a {
        }, b{};
        ASSERT_EQ(::stat(real.c_str(), &a), 0);
        ASSERT_EQ(::stat(seen.c_str(), &b), 0);
        ASSERT_TRUE(a.st_mtim.tv_nsec != b.st_mtim.tv_nsec || a.st_ctim.tv_nsec != b.st_ctim.tv_nsec ||
                    a.st_ctim.tv_sec != b.st_ctim.tv_sec)
            << d.words;
        const bool ja = std::string(d.language) == "ja";
        for (const Mode mode : {Mode::Contents, Mode::NameSize})
            for (const Action action :
                 {Action::DeleteTheView, Action::DeleteTheRealFile, Action::MoveTheView}) {
                const bool move = action == Action::MoveTheView;
                const std::string chosen = action == Action::DeleteTheRealFile ? real : seen,
                                  other = chosen == real ? seen : real;
                SCOPED_TRACE(std::string(d.words) +
                             (mode == Mode::Contents ? ", by contents" : ", by name and size") +
                             (action == Action::DeleteTheView       ? ", delete the view's row"
                              : action == Action::DeleteTheRealFile ? ", delete the real row"
                                                                    : ", move the view's row"));
                makeTheFile();
                CompareAndUnpack(disk.backing() + "/s", disk.root() + "/s", mode);
                ASSERT_EQ(w->ListBox6()->ListCount(), 2);
                Select({chosen});
                SetLabelLanguageForTesting(d.language);
                const std::string said = Act(move ? p("dest") : std::string());
                SetLabelLanguageForTesting("");
                EXPECT_EQ(ReadFile(real), "the only copy");
                EXPECT_TRUE(fs::is_empty(p("dest")));
                const std::string summary =
                    ja ? (move ? "選択した 1 件のうち 0 件を移動しました。1 件は移動していません。"
                               : "選択した 1 件のうち 0 件を削除しました。1 件は削除していません。")
                       : (move ? "0 of 1 selected files moved, 1 not moved."
                               : "0 of 1 selected files deleted, 1 not deleted.");
                const std::string reason =
                    ja ? "「" + other + "」と同じひとつのファイルを二つのパスから見ているため、残しました"
                       : "kept: it and \"" + other + "\" are one file reached by two paths";
                EXPECT_EQ(said.substr(0, said.find('\n')), summary) << said;
                // Set aside and put back: nothing is left under a hidden name.
                EXPECT_EQ(
                    std::distance(fs::directory_iterator(disk.backing() + "/s"), fs::directory_iterator()),
                    1);
                EXPECT_NE(said.find("\n" + chosen + " : " + reason), std::string::npos) << said;
                for (const fs::directory_entry &e : fs::directory_iterator(p("dest"))) fs::remove(e.path());
            }
    }
}

// A stick's disk shows one file under two spellings of its path with two
// inode numbers on one device (exFAT through FUSE, and the tests' own disk
// made to do the same). Compared with itself by name, size and whole
// contents, the file is never deleted or moved away as its own copy: the
// row is kept with the reason, in either language, and the file is whole
// on the disk afterwards (after a remount, where a cache could hide the
// truth), with nothing left under a hidden name. Both rows selected: both
// kept, and the message says so. A real copy on the same disk still goes.
TEST_F(CompareMountsTest, OneFileUnderTwoSpellingsIsNeverDeletedAsItsOwnCopy) {
    const std::string bytes = test_support::Pattern(50000, 7);
    struct Disk {
        const char *words; // the tests' disk; nullptr: a real exFAT stick
    };
    for (const Disk d :
         {Disk{"fold-case ino-per-spelling"}, Disk{"fold-case ino-per-spelling no-rename-flags"},
          Disk{"fold-case ino-per-spelling no-links no-rename-flags"}, Disk{nullptr}}) {
        SCOPED_TRACE(d.words ? d.words : "exFAT stick");
        std::unique_ptr<vt::testing::HangDisk> fuse;
        std::unique_ptr<vt::testing::StickDisk> stick;
        std::string root;
        if (d.words) {
            fuse = std::make_unique<vt::testing::HangDisk>();
            VT_NEED_DISK(fuse->ok());
            fuse->Set(d.words);
            root = fuse->root();
        } else {
            stick = std::make_unique<vt::testing::StickDisk>(vt::testing::StickDisk::Kind::ExFat);
            if (!stick->ok()) GTEST_SKIP() << stick->why();
            root = stick->root();
        }
        fs::create_directory(root + "/set");
        WriteFile(root + "/set/only.bin", bytes);
        const std::string real = root + "/set/only.bin", other = root + "/SET/only.bin";
        struct stat a {
        }, b{};
        ASSERT_EQ(::stat(real.c_str(), &a), 0);
        ASSERT_EQ(::stat(other.c_str(), &b), 0);
        ASSERT_EQ(a.st_dev, b.st_dev);
        ASSERT_NE(a.st_ino, b.st_ino);
        const auto onDisk = [&] {
            if (stick) {
                EXPECT_TRUE(stick->Remount());
            }
            std::vector<std::string> names;
            for (const fs::directory_entry &e : fs::directory_iterator(root + "/set"))
                names.push_back(e.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{"only.bin"});
            EXPECT_EQ(ReadFile(real), bytes);
        };
        // Both spellings on one FUSE disk, which may answer from a cache:
        // nothing can watch the act, and the row says so.
        const auto reasonIn = [&](const std::string &said, const std::string &row, const std::string &kept,
                                  bool ja = false) {
            const std::string why = ja ? "「" + kept + "」とともにキャッシュから応答することがあるディスク"
                                       : "kept: it and \"" + kept +
                                             "\" are both on disks that may answer from a cache (FUSE, "
                                             "network or overlay), so nothing can show that they are two "
                                             "files; if they are, delete it yourself";
            EXPECT_NE(said.find("\n" + row + " : " + why), std::string::npos) << said;
        };

        for (const bool move : {false, true}) {
            SCOPED_TRACE(move ? "move" : "delete");
            fs::create_directory(p("dest"));
            CompareAndUnpack(root + "/set", root + "/SET", Mode::NameSizeWhole);
            ASSERT_EQ(w->ListBox6()->ListCount(), 2);
            Select({other});
            const std::string said = Act(move ? p("dest") : std::string());
            EXPECT_EQ(said.substr(0, said.find('\n')), move
                                                           ? "0 of 1 selected files moved, 1 not moved."
                                                           : "0 of 1 selected files deleted, 1 not deleted.");
            reasonIn(said, other, real);
            EXPECT_TRUE(fs::is_empty(p("dest")));
            onDisk();
        }

        // Both rows: neither goes, and the message says why for each.
        CompareAndUnpack(root + "/set", root + "/SET", Mode::NameSizeWhole);
        Select({real, other});
        SetLabelLanguageForTesting("ja");
        const std::string said = Act();
        SetLabelLanguageForTesting("");
        EXPECT_EQ(said.substr(0, said.find('\n')),
                  "選択した 2 件のうち 0 件を削除しました。2 件は削除していません。");
        reasonIn(said, real, other, true);
        reasonIn(said, other, real, true);
        onDisk();

        // A real copy on the same disk stays too, for the same reason; one
        // on a local disk goes, and the original stays.
        fs::create_directory(root + "/copy");
        WriteFile(root + "/copy/only.bin", bytes);
        CompareAndUnpack(root + "/set", root + "/copy", Mode::NameSizeWhole);
        Select({root + "/copy/only.bin"});
        reasonIn(Act(), root + "/copy/only.bin", real);
        fs::create_directories(p("copy"));
        WriteFile(p("copy/only.bin"), bytes);
        CompareAndUnpack(root + "/set", p("copy"), Mode::NameSizeWhole);
        Select({p("copy/only.bin")});
        const std::string local = Act();
        // (A disk that cannot rename without the risk of replacing cannot
        // set the original aside to watch the act: the copy then stays.)
        if (fs::exists(p("copy/only.bin")))
            EXPECT_NE(local.find("kept: \"" + real +
                                 "\" could not be set aside to show that it is another "
                                 "file"),
                      std::string::npos)
                << local;
        else
            EXPECT_EQ(local, "1 of 1 selected files deleted, 0 not deleted.");
        onDisk();
        fs::remove_all(p("dest"));
    }
}

// While the disk hangs in the delete's or the move's calls, the window goes
// on turning (a zero timer keeps firing) and the file is still there; once
// the disk answers, the action ends with the right result.
TEST_F(CompareMountsTest, AHungDiskNeverFreezesTheResultPage) {
    struct Case {
        const char *hang;
        bool move;
    };
    for (const Case c :
         {Case{"unlink", false}, Case{"getattr", false}, Case{"rename", true}, Case{"getattr", true}}) {
        SCOPED_TRACE(std::string(c.hang) + (c.move ? ", move" : ", delete"));
        vt::testing::HangDisk disk;
        VT_NEED_DISK(disk.ok());
        // The copy that stays on a local disk: the act watches it there.
        fs::create_directories(p("s"));
        fs::create_directory(disk.backing() + "/t");
        WriteFile(p("s/a"), "same bytes");
        WriteFile(disk.backing() + "/t/a", "same bytes");
        fs::create_directory(disk.backing() + "/dest");
        CompareAndUnpack(p("s"), disk.root() + "/t", Mode::Contents);
        ASSERT_EQ(w->ListBox6()->ListCount(), 2);
        Select({disk.root() + "/t/a"});

        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        dialogs.folderAnswers = {disk.root() + "/dest"};
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(0);
        // Should the window freeze, the disk is let go after a while so the
        // test ends (and fails) instead of hanging.
        std::atomic<bool> over{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 600 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            disk.Set("");
        });
        if (c.move) {
            // The folder chooser and its check run before the disk hangs.
            w->PushButton19_Action(*w->PushButton19());
            disk.Set(c.hang);
        } else {
            disk.Set(c.hang);
            w->PushButton18_Action(*w->PushButton18());
        }
        // At least a second of the hang, and many turns of the event loop.
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + std::chrono::seconds(20);
        while ((ticks < 200 || std::chrono::steady_clock::now() < start + std::chrono::seconds(1)) &&
               std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const bool stillRunning = !Scheduler::idle();
        EXPECT_GE(ticks, 200);
        EXPECT_TRUE(stillRunning);
        // Still there: under its name, or set aside under a hidden one.
        EXPECT_EQ(std::distance(fs::directory_iterator(disk.backing() + "/t"), fs::directory_iterator()), 1);
        disk.Set("");
        over = true;
        watchdog.join();
        waitForJobs(std::chrono::milliseconds(30000));
        timer.stop();
        const std::vector<std::string> m = dialogs.messages();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_TRUE(fs::is_empty(disk.backing() + "/t"));
        EXPECT_EQ(ReadFile(p("s/a")), "same bytes");
        if (c.move) {
            EXPECT_EQ(m[0], "1 of 1 selected files moved, 0 not moved.");
            EXPECT_EQ(ReadFile(disk.backing() + "/dest/a"), "same bytes");
        } else {
            EXPECT_EQ(m[0], "1 of 1 selected files deleted, 0 not deleted.");
        }
    }
}

// Cancel while the disk does not answer ends the delete or the move at once,
// the disk still hung: the file is reported not done because the disk did
// not answer, and the call given up changes nothing once the disk answers.
TEST_F(CompareMountsTest, CancelEndsAnActionWhoseDiskHangs) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "delete");
        vt::testing::HangDisk disk;
        VT_NEED_DISK(disk.ok());
        fs::create_directory(disk.backing() + "/s");
        fs::create_directory(disk.backing() + "/t");
        fs::create_directory(disk.backing() + "/dest");
        WriteFile(disk.backing() + "/s/a", "same bytes");
        WriteFile(disk.backing() + "/t/a", "same bytes");
        CompareAndUnpack(disk.root() + "/s", disk.root() + "/t", Mode::Contents);
        ASSERT_EQ(w->ListBox6()->ListCount(), 2);
        Select({disk.root() + "/t/a"});
        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        dialogs.folderAnswers = {disk.root() + "/dest"};
        // Should Cancel wait for the disk, the disk is let go after a while
        // so the test ends (and fails) instead of hanging.
        std::atomic<bool> over{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 600 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            disk.Set("");
        });
        const auto release = OnScopeExit([&] {
            disk.Set("");
            over = true;
            if (watchdog.joinable()) watchdog.join();
        });
        disk.Set("getattr");
        if (move) {
            w->PushButton19_Action(*w->PushButton19());
        } else {
            w->PushButton18_Action(*w->PushButton18());
        }
        // The job begins (its Cancel shows, as the user sees it) and waits on
        // the disk for a while; then Cancel.
        ASSERT_TRUE(vt::testing::WaitFor([&] { return w->PushButton17()->Visible(); }));
        for (int i = 0; i < 50; ++i) vt::testing::TurnEventLoop();
        ASSERT_FALSE(Scheduler::idle());
        w->PushButton17_Action(*w->PushButton17());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Scheduler::idle() && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(Scheduler::idle()) << "Cancel waited for the disk";
        EXPECT_FALSE(over.load());
        const std::vector<std::string> m = dialogs.messages();
        ASSERT_EQ(m.size(), 1u) << (m.empty() ? std::string() : m.back());
        EXPECT_NE(m[0].find("did not answer"), std::string::npos) << m[0];
        disk.Set("");
        for (int i = 0; i < 30000 && GivenUpOffThreadCalls() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(GivenUpOffThreadCalls(), 0u);
        EXPECT_EQ(ReadFile(disk.backing() + "/t/a"), "same bytes");
        EXPECT_EQ(ReadFile(disk.backing() + "/s/a"), "same bytes");
        EXPECT_FALSE(fs::exists(disk.backing() + "/dest/a"));
    }
}

// Reveal asks before more than 20 files, saying that the file manager shows
// each one (not that each starts its application, as Open says).
TEST_F(CompareMountsTest, RevealingManyFilesAsksFirst) {
    fs::create_directory(p("g"));
    for (int i = 0; i < 25; ++i) WriteFile(p("g/f" + std::to_string(100 + i)), "same");
    WriteFile(p("one"), "same");
    CompareAndUnpack(p("one"), p("g"), Mode::Contents, false);
    ASSERT_EQ(w->ListBox6()->ListCount(), 25);
    std::vector<std::string> shown;
    SetRevealServicesForTesting({[&](const std::string &uri) {
                                     shown.push_back(uri);
                                     return true;
                                 },
                                 [](const std::string &) { return true; }});
    auto reveal = [&](int rows, AlertAnswer answer, const char *language = "en") {
        w->ListBox6()->SetListIndex(-1);
        for (int r = 0; r < rows; ++r) w->ListBox6()->SetSelected(r, true);
        dialogs.requests.clear();
        dialogs.alertAnswers = {answer};
        shown.clear();
        SetLabelLanguageForTesting(language);
        w->PushButton21_Action(*w->PushButton21());
        SetLabelLanguageForTesting("en");
        waitForJobs();
    };
    reveal(20, AlertAnswer::Action);
    EXPECT_TRUE(dialogs.requests.empty());
    EXPECT_EQ(shown.size(), 20u);

    reveal(21, AlertAnswer::Cancel);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].alert.message,
              "Show 21 items in the file manager? It shows each one in its folder.");
    EXPECT_EQ(dialogs.requests[0].alert.actionCaption, "Show");
    EXPECT_TRUE(shown.empty());

    reveal(25, AlertAnswer::Cancel, "ja");
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(
        dialogs.requests[0].alert.message,
        "25 "
        "個の項目をファイルマネージャで表示します。それぞれをそのフォルダの中で表示します。よろしいですか？");
    EXPECT_EQ(dialogs.requests[0].alert.actionCaption, "表示");
    EXPECT_TRUE(shown.empty());

    reveal(21, AlertAnswer::Action);
    EXPECT_EQ(dialogs.requests.size(), 1u);
    ASSERT_EQ(shown.size(), 21u);
    EXPECT_EQ(shown[0], FileUriFromPath(w->ListBox6()->Cell(0, compare::kPath)));
    SetRevealServicesForTesting({});
}

// The delete's unlink of the first file hangs, and Cancel: a second without
// an answer later the delete ends at that file, which is not done, says its
// disk did not answer and that it may still be deleted; the files after it
// are not reached. The call given up owns what it uses: once the disk
// answers it deletes that one file and nothing more.
std::atomic<bool> g_unlinkStarted{false};
void NoteUnlink(fsfault::Op op, std::string_view) {
    if (op == fsfault::Op::Unlink) g_unlinkStarted = true;
}

TEST(CompareGivenUpCall, EndsTheActionAndSaysWhatItMayStillDo) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(disk.root() + "/f" + std::to_string(i));
        WriteFile(paths.back(), "bytes");
    }
    std::vector<std::vector<std::string>> rows;
    for (const std::string &path : paths) {
        const auto row = compare::ReadCompareRow(*FolderItem::FromPath(path));
        ASSERT_TRUE(row);
        std::vector<std::string> cells(compare::kFileRowCellCount);
        cells[compare::kPath] = row->path;
        cells[compare::kFileRowIdentity] = row->identity;
        cells[compare::kFileRowState] = row->state;
        rows.push_back(cells);
    }
    SetLabelLanguageForTesting("en");
    bool stop = false;
    compare::ActionHooks hooks;
    hooks.stopRequested = [&] { return stop; };
    compare::ActionReport report;
    const compare::RowAccess access{3, [&rows](int r, int c) -> const std::string & { return rows[r][c]; },
                                    [](int) { return true; }};
    Thread worker;
    worker.setRunHandler([&](Thread &) { report = compare::DeleteSelected(access, nullptr, hooks, "ja"); });
    disk.Set("unlink");
    g_unlinkStarted = false;
    fsfault::SetCallHook(NoteUnlink);
    worker.Run();
    const bool hung = vt::testing::WaitFor([] { return g_unlinkStarted.load(); });
    fsfault::SetCallHook(nullptr);
    ASSERT_TRUE(hung);
    stop = true;
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling)); // the disk still hangs
    rows.clear(); // nothing the given-up call uses is the caller's
    EXPECT_EQ(GivenUpOffThreadCalls(), 1u);
    EXPECT_EQ(report.done, 0);
    EXPECT_EQ(report.notDone, 1);
    EXPECT_EQ(report.notReached, 2);
    EXPECT_TRUE(report.cancelled);
    // One set of counts, the runs' word for a stop, and Japanese sentences
    // joined as Japanese is written.
    EXPECT_EQ(report.message,
              "中止しました。\n選択した 3 件のうち 0 件を削除しました。3 件は削除していません（うち 2 "
              "件は中止したため処理していません）。\n処理できなかった項目があります（1 件）\n" +
                  paths[0] +
                  " : ディスクが応答しませんでした。ディスクが応答すると、削除されることがあります");
    disk.Set("");
    EXPECT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
    SetLabelLanguageForTesting("");
    EXPECT_FALSE(fs::exists(disk.backing() + "/f0")); // what it said it may still do
    EXPECT_TRUE(fs::exists(disk.backing() + "/f1"));
    EXPECT_TRUE(fs::exists(disk.backing() + "/f2"));
}

} // namespace

// Names on the disks people carry: real exFAT (exfat-fuse on a loop device)
// and FAT (fusefat) images, tests/support/stickdisk.h. Each case is checked
// on what the disk holds after a remount: names, bytes, nothing hidden.
//  - A name the disk does not take (":", "?", "*", "|" and the like, as a
//    width conversion may yield) is refused for its row with that reason,
//    in both languages, whichever job gives it: a rename run, a copy or a
//    move onto the disk. The item keeps its name and bytes.
//  - A copy of many files into one folder of a FAT disk through fusefat.
#include "actions/actionrows.h"
#include "platform/folderitem.h"
#include "platform/labels.h"

#include "support/rundriverfixture.h"
#include "support/stickdisk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace vt;
using namespace vt::rundriver;
namespace fs = std::filesystem;

namespace {

using vt::testing::StickDisk;
using Tree = std::map<std::string, std::string>; // relative path -> bytes, "/" for a folder

constexpr const char *kRefusedEn = "this disk does not take that name";
constexpr const char *kRefusedJa = "このディスクはその名前を受け付けません";

class StickNames : public test_support::RunDriverTest {
protected:
    static Tree Listed(const std::string &folder) { return StickDisk::Listed(folder); }
    void Make(const Tree &tree) {
        for (const auto &[name, bytes] : tree)
            if (bytes == "/")
                fs::create_directories(p(name));
            else
                Write(name, bytes);
    }
    // Makes `tree` in a new folder `folder` of `disk`, the run's root from
    // then on, with no row listed yet.
    void StartIn(const StickDisk &disk, const std::string &folder, const Tree &tree) {
        root = disk.root() + "/" + folder;
        fs::create_directory(root);
        Make(tree);
        cells.clear();
        picked.clear();
    }
    static const char *Name(StickDisk::Kind kind) { return kind == StickDisk::Kind::ExFat ? "exFAT" : "FAT"; }
    static constexpr StickDisk::Kind kBothKinds[] = {StickDisk::Kind::ExFat, StickDisk::Kind::Fat};
};

// A rename run whose new names the disk refuses: each such row fails saying
// so and naming the new name, the item keeps its name and bytes, and the
// rest of the run goes on. exfat-fuse answers ENOENT for such a name (as
// if the item were gone), fusefat EPERM, and a plain rename there loses the
// item: the name is proven taken before the item is renamed.
TEST_F(StickNames, ARenameToANameTheDiskRefusesSaysSoAndKeepsTheItem) {
    for (const auto kind : kBothKinds) {
        SCOPED_TRACE(Name(kind));
        StickDisk disk(kind);
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        const Tree before = {{"a_b.txt", "A"}, {"q_.txt", "Q"},     {"ok.txt", "O"},
                             {"box", "/"},     {"box/in.txt", "I"}, {"lt.txt", "L"}};
        StartIn(disk, "names", before);
        List("a_b.txt", "a:b.txt");
        List("q_.txt", "q?.txt");
        List("ok.txt", "fine.txt");
        List("box", "b|x");
        List("lt.txt", "l<t>.txt");
        RunOptions options;
        options.action = kCaseAction;
        const RunResult r = rundriver::Run(Rows(), options);
        const RowState failed = RowState::Failed;
        EXPECT_EQ(States(r), (std::vector<RowState>{failed, failed, RowState::Done, failed, failed}))
            << r.message;
        for (const int row : {0, 1, 3, 4}) {
            const std::string &reason = r.rows[static_cast<std::size_t>(row)].reason;
            EXPECT_NE(reason.find(kRefusedEn), std::string::npos) << reason;
            EXPECT_NE(reason.find(cells[static_cast<std::size_t>(row)][kPreviewCell]), std::string::npos)
                << reason;
        }
        // The closing text in the other language.
        SetLabelLanguageForTesting("ja");
        cells.clear();
        picked.clear();
        List("a_b.txt", "a*b.txt");
        const RunResult ja = rundriver::Run(Rows(), options);
        SetLabelLanguageForTesting("en");
        EXPECT_EQ(States(ja), std::vector<RowState>{failed});
        EXPECT_NE(ja.message.find(kRefusedJa), std::string::npos) << ja.message;

        ASSERT_TRUE(disk.Remount());
        Tree after = before;
        after.erase("ok.txt");
        after["fine.txt"] = "O";
        EXPECT_EQ(Listed(root), after) << "names, bytes, nothing hidden";
    }
}

// A copy and a move onto the disk of items whose names it refuses: those
// rows fail saying so (a folder naming the item inside it), the others go
// through, the originals of the refused rows stay, and the destination
// holds nothing of them, hidden or not.
TEST_F(StickNames, ACopyOrMoveOntoTheDiskSaysWhichNameItRefuses) {
    const Tree local = {
        {"a:b.txt", "A"}, {"ok.txt", "O"}, {"box", "/"}, {"box/in|side.txt", "I"}, {"box/fine.txt", "F"}};
    for (const auto kind : kBothKinds) {
        StickDisk disk(kind);
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        for (const int action : {kCopyAction, kMoveAction}) {
            SCOPED_TRACE(std::string(Name(kind)) + (action == kCopyAction ? " copy" : " move"));
            root = tmp.path().toStdString() + "/src";
            fs::remove_all(root);
            fs::create_directory(root);
            Make(local);
            const std::string dest = disk.root() + "/dest" + std::to_string(action);
            fs::create_directory(dest);
            cells.clear();
            picked.clear();
            for (const char *name : {"a:b.txt", "ok.txt", "box"}) List(name, name);
            RunOptions options;
            options.action = action;
            if (action == kMoveAction) options.moveMode = MoveMode::IntoChosen;
            options.copyFolder = options.moveFolder = FolderItem::FromPath(dest);
            ASSERT_TRUE(options.copyFolder->Pin());
            const RunResult r = rundriver::Run(Rows(), options);
            EXPECT_EQ(States(r), (std::vector<RowState>{RowState::Failed, RowState::Done, RowState::Failed}))
                << r.message;
            EXPECT_NE(r.rows[0].reason.find(kRefusedEn), std::string::npos) << r.rows[0].reason;
            EXPECT_NE(r.rows[2].reason.find(kRefusedEn), std::string::npos) << r.rows[2].reason;
            EXPECT_NE(r.rows[2].reason.find("in|side.txt"), std::string::npos) << r.rows[2].reason;
            Tree left = local;
            if (action == kMoveAction) left.erase("ok.txt");
            EXPECT_EQ(Listed(root), left) << "the originals";
            ASSERT_TRUE(disk.Remount());
            EXPECT_EQ(Listed(dest), (Tree{{"ok.txt", "O"}})) << "names, bytes, nothing hidden";
        }
    }
}

} // namespace

namespace {

// A disk that gives numbers as items are looked up (exfat-fuse, fusefat:
// another spelling of a name shows the same item under another number)
// numbers its items anew once the system has forgotten them, under memory
// pressure as after a remount. A row whose item shows another number there
// is left alone, since whether it is the listed item cannot be told; the
// reason says that, not that another item stands at its path.
TEST_F(StickNames, RowsOnADiskThatNumbersItemsAnewSayWhyTheyAreLeftAlone) {
    for (const auto kind : kBothKinds) {
        SCOPED_TRACE(Name(kind));
        StickDisk disk(kind);
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        const Tree files = {{"photo1.jpg", "P1"}, {"photo2.jpg", "P2"}, {"notes.txt", "N"}};
        StartIn(disk, "src", files);
        for (const auto &[name, bytes] : files) List(name, name);
        const std::string dest = tmp.path().toStdString() + "/dest" + Name(kind);
        fs::create_directory(dest);
        // The system forgets every item; the disk numbers them as they are
        // looked up again, another spelling of the folder first.
        ASSERT_TRUE(disk.Remount());
        struct stat st {};
        ASSERT_EQ(::stat((disk.root() + "/SRC").c_str(), &st), 0);
        RunOptions options;
        options.action = kCopyAction;
        options.copyFolder = FolderItem::FromPath(dest);
        ASSERT_TRUE(options.copyFolder->Pin());
        SetLabelLanguageForTesting("ja");
        const RunResult ja = rundriver::Run(Rows(), options);
        SetLabelLanguageForTesting("en");
        const RunResult r = rundriver::Run(Rows(), options);
        EXPECT_EQ(States(r), std::vector<RowState>(files.size(), RowState::Failed)) << r.message;
        for (const RowResult &row : r.rows)
            EXPECT_NE(row.reason.find("this disk numbers its items anew"), std::string::npos) << row.reason;
        EXPECT_NE(ja.message.find("このディスクは項目を参照するたびに番号を付け直す"), std::string::npos)
            << ja.message;
        EXPECT_TRUE(fs::is_empty(dest));
        ASSERT_TRUE(disk.Remount());
        EXPECT_EQ(Listed(root), files) << "names, bytes, nothing hidden";
    }
}

} // namespace

namespace {

// 150 copies into one folder of a FAT disk through fusefat: after some
// dozens of files were given their names by a rename (as a copy takes its
// name), fusefat makes no new item in that folder and answers ENOENT as if
// the folder were gone. Each row it refuses says what the disk did, not
// that its original went missing; the originals stay whole. (fusefat also
// hands a finished file's cluster to the folder then, or drops its entry, so
// that copy is lost on the disk: fsck.fat finds clusters shared and entries
// doubled; no program can see that, and this test does not hold the disk to
// the copies it took.)
TEST_F(StickNames, ManyCopiesIntoOneFatFolderTellWhatTheDiskDid) {
    StickDisk disk(StickDisk::Kind::Fat);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const std::string dest = disk.root() + "/dest";
    fs::create_directory(dest);
    Tree files;
    for (int i = 1; i <= 150; ++i) files["f" + std::to_string(i) + ".txt"] = "bytes of " + std::to_string(i);
    Make(files);
    for (const auto &[name, bytes] : files) List(name, name);
    RunOptions options;
    options.action = kCopyAction;
    options.copyFolder = FolderItem::FromPath(dest);
    ASSERT_TRUE(options.copyFolder->Pin());
    const RunResult r = rundriver::Run(Rows(), options);
    std::vector<std::string> copied;
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
        if (r.rows[i].state == RowState::Done)
            copied.push_back(cells[i][kNameCell]);
        else
            EXPECT_NE(r.rows[i].reason.find("the disk makes no new item in this folder"), std::string::npos)
                << r.rows[i].reason;
    }
    EXPECT_EQ(Listed(root), files) << "the originals";
    // What fusefat kept of the copies it took is its own: recorded, not held.
    ASSERT_TRUE(disk.Remount());
    const Tree there = Listed(dest);
    int kept = 0;
    for (const std::string &name : copied)
        kept += there.count(name) == 1 && there.at(name) == files[name] ? 1 : 0;
    RecordProperty("copied", static_cast<int>(copied.size()));
    RecordProperty("kept whole after a remount", kept);
}

// fusefat loses an item a plain rename gives a name in a folder without
// room for it, though the name has nothing in it the disk did not take a
// moment before: the probe that shows the disk takes the name is made in
// that folder for each rename, and a full folder keeps the item.
TEST_F(StickNames, ARenameInAFullFatFolderKeepsTheItem) {
    StickDisk disk(StickDisk::Kind::Fat);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    root = disk.root(); // the root folder of FAT16 holds a fixed number of entries
    const std::string name = "abababababababababababababababababababab.txt";
    Write("seed.txt", "S");
    FolderItem seed(p("seed.txt"));
    ASSERT_TRUE(seed.Rename(name)) << seed.LastErrorMessage();
    Write("t.txt", "T");
    Tree expected = {{name, "S"}, {"t.txt", "T"}};
    // Long names fill it in few files (fusefat is slow to make each), short
    // ones take the last entries.
    for (const std::size_t length : {200, 1})
        for (int i = 0;; ++i) {
            const std::string filler = "f" + std::to_string(i) + std::string(length, 'x');
            if (!std::ofstream(p(filler))) break;
            expected[filler] = "";
        }
    FolderItem item(p("t.txt"));
    std::string again = name;
    std::reverse(again.begin(), again.begin() + 40); // the same letters, "baba...ba.txt"
    EXPECT_FALSE(item.Rename(again));
    ASSERT_TRUE(disk.Remount());
    EXPECT_EQ(Listed(root), expected) << "names, bytes, nothing hidden";
}

} // namespace

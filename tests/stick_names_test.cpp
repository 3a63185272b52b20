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
    static const char *Name(StickDisk::Kind kind) { return kind == StickDisk::Kind::ExFat ? "exFAT" : "FAT"; }
};

// A rename run whose new names the disk refuses: each such row fails saying
// so and naming the new name, the item keeps its name and bytes, and the
// rest of the run goes on. exfat-fuse answers ENOENT for such a name (as
// if the item were gone), fusefat EPERM, and a plain rename there loses the
// item: the name is proven taken before the item is renamed.
TEST_F(StickNames, ARenameToANameTheDiskRefusesSaysSoAndKeepsTheItem) {
    for (const auto kind : {StickDisk::Kind::ExFat, StickDisk::Kind::Fat}) {
        SCOPED_TRACE(Name(kind));
        StickDisk disk(kind);
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        root = disk.root() + "/names";
        fs::create_directory(root);
        const Tree before = {{"a_b.txt", "A"}, {"q_.txt", "Q"},     {"ok.txt", "O"},
                             {"box", "/"},     {"box/in.txt", "I"}, {"lt.txt", "L"}};
        Make(before);
        cells.clear();
        picked.clear();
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
    for (const auto kind : {StickDisk::Kind::ExFat, StickDisk::Kind::Fat}) {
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

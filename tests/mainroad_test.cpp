// The main road end to end: a folder dropped on the window is listed, an
// action is previewed and run, and the files on disk follow; a run that
// would overwrite refuses that row and keeps both files.
#include "actions/actionrows.h"
#include "filelist/listcells.h"
#include "platform/dialogs.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace vt;
namespace fs = std::filesystem;

namespace {

class MainRoad : public test_support::TreeWindowTest {
protected:
    void SetUp() override {
        TreeWindowTest::SetUp();
        for (const char *n : {"a.jpg", "b.jpg", "c.txt"}) file("photos/" + std::string(n), n);
    }
    void runAllAndWait() {
        dialogs.alertAnswers.push_back(AlertAnswer::Action);
        w->PushButton1()->Push();
        waitForJobs();
    }

    ScriptedDialogs dialogs;
    ScopedDialogService scoped{dialogs};
};

} // namespace

TEST_F(MainRoad, DropPreviewAndRunAnInsert) {
    dropAndWait("photos");
    // The folder itself and its three files.
    ASSERT_EQ(w->ListBox1()->ListCount(), 4);
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : 4");

    w->PopupMenu1()->SetListIndex(kInsertAction);
    w->PopupMenu3()->SetListIndex(0); // at the start
    w->EditField3()->SetText("x_");
    w->PushButton6()->Push(); // preview
    bool sawPreview = false;
    for (int i = 0; i < w->ListBox1()->ListCount(); ++i)
        sawPreview |= w->ListBox1()->Cell(i, kPreviewCell) == "x_a.jpg";
    EXPECT_TRUE(sawPreview);
    EXPECT_EQ(names("photos"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.txt"})); // nothing touched yet

    runAllAndWait();
    EXPECT_TRUE(fs::exists(root + "/x_photos"));
    EXPECT_EQ(names("x_photos"), (std::vector<std::string>{"x_a.jpg", "x_b.jpg", "x_c.txt"}));
    EXPECT_EQ(read("x_photos/x_a.jpg"), "a.jpg");
    EXPECT_FALSE(w->p_ProtectCheck);
    ASSERT_FALSE(dialogs.messages().empty());
    EXPECT_EQ(dialogs.messages().back(), "完了しました");
}

TEST_F(MainRoad, ARunNeverOverwritesAFile) {
    dropAndWait("photos");
    w->PopupMenu1()->SetListIndex(kReplaceAction);
    w->EditField1()->SetText("b");
    w->EditField2()->SetText("a");
    w->PushButton6()->Push();
    runAllAndWait();
    // b.jpg would become a.jpg, which exists: that row is refused, both files stay.
    EXPECT_EQ(read("photos/a.jpg"), "a.jpg");
    EXPECT_EQ(read("photos/b.jpg"), "b.jpg");
    ASSERT_FALSE(dialogs.messages().empty());
    EXPECT_NE(dialogs.messages().back(), "完了しました");
}

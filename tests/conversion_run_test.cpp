// Serial numbers and guessed extensions on real files: what the preview
// column shows after the Preview button, and the names a run leaves on disk.
#include "actions/actionrows.h"
#include "platform/dialogs.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace vt;
namespace fs = std::filesystem;

namespace {

const std::string kPngHead = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

class ConversionRun : public test_support::TreeWindowTest {
protected:
    std::vector<std::string> previewColumn() const {
        return test_support::Column(*w->ListBox1(), kPreviewCell);
    }
    // Confirms and runs; the closing message.
    std::string run(PushButton &button) {
        dialogs.alertAnswers.push_back(AlertAnswer::Action);
        button.Push();
        EXPECT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        return dialogs.messages().empty() ? std::string() : dialogs.messages().back();
    }

    ScriptedDialogs dialogs;
    ScopedDialogService scoped{dialogs};
};

TEST_F(ConversionRun, SerialNumbersPastAPowerOfTenSortInListOrder) {
    for (const char *n : {"a.txt", "b.txt", "c.txt"}) file(std::string("in/") + n, n);
    w->PopupMenu2()->SetListIndex(1); // files only: the folder is no row
    dropAndWait("in");
    w->PopupMenu1()->SetListIndex(kSerialAction);
    w->EditField8()->SetText("98");
    w->PushButton6()->Push();
    EXPECT_EQ(previewColumn(), (std::vector<std::string>{"098.txt", "099.txt", "100.txt"}));

    EXPECT_EQ(run(*w->PushButton1()), "完了しました");
    EXPECT_EQ(names("in"), (std::vector<std::string>{"098.txt", "099.txt", "100.txt"}));
    EXPECT_EQ(read("in/098.txt"), "a.txt");
    EXPECT_EQ(read("in/100.txt"), "c.txt");

    // The rows still name the files as they were listed: a second run finds
    // none of them and leaves the disk alone.
    EXPECT_EQ(w->ListBox1()->Cell(0, 3), p("in/a.txt"));
    EXPECT_EQ(run(*w->PushButton1()).rfind("処理できなかった項目があります（3 件）", 0), 0u);
    EXPECT_EQ(names("in"), (std::vector<std::string>{"098.txt", "099.txt", "100.txt"}));
}

TEST_F(ConversionRun, SelectedRowsTakeTheNumbersTheWholeListShows) {
    for (const char *n : {"a.txt", "b.txt", "c.txt"}) file(std::string("in/") + n, n);
    w->PopupMenu2()->SetListIndex(1);
    dropAndWait("in");
    w->PopupMenu1()->SetListIndex(kSerialAction);
    w->EditField8()->SetText("99");
    w->PushButton6()->Push();
    w->ListBox1()->SetSelected(0, true);
    w->ListBox1()->SetSelected(2, true);
    EXPECT_EQ(run(*w->PushButton3()), "完了しました");
    EXPECT_EQ(names("in"), (std::vector<std::string>{"099.txt", "101.txt", "b.txt"}));
}

TEST_F(ConversionRun, AHiddenFileKeepsItsNameWithTheGuessedExtension) {
    file(".bashrc", kPngHead);
    file(".a.jpg", kPngHead);
    dropAndWait(".bashrc"); // an item handed over is listed even when hidden
    dropAndWait(".a.jpg");
    w->PopupMenu1()->SetListIndex(kGuessExtensionAction);
    w->PushButton6()->Push();
    EXPECT_EQ(previewColumn(), (std::vector<std::string>{".bashrc.png", ".a.png"}));

    EXPECT_EQ(run(*w->PushButton1()), "完了しました");
    EXPECT_EQ(names(""), (std::vector<std::string>{".a.png", ".bashrc.png"}));
    EXPECT_EQ(read(".bashrc.png"), kPngHead);
}

} // namespace

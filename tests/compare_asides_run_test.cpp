// A file the comparison's result page set aside, met by a run of the main
// list: a copy into its folder that cannot put it back (its name taken
// meanwhile) names it in the run's closing text, in place of dropping it.
#include "platform/folderitem.h"

#include "support/rundriverfixture.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vt::test_support {
namespace {

TEST_F(RunDriverTest, ACopyThatCannotPutBackAFileSetAsideNamesIt) {
    std::filesystem::create_directory(p("dest"));
    const std::string dead = std::to_string(vt::testing::DeadPid());
    const std::string taken = p("dest/.vt-aside-" + dead + "-2-taken.txt");
    Write("dest/.vt-aside-" + dead + "-2-taken.txt", "set aside");
    Write("dest/taken.txt", "another file");
    Write("new.txt", "new");
    List("new.txt", "new.txt");
    RunOptions options;
    options.action = kCopyAction;
    options.copyFolder = FolderItem::FromPath(p("dest"));
    options.copyFolder->Pin();
    const RunResult r = rundriver::Run(Rows(), options);
    EXPECT_EQ(Read("dest/new.txt"), "new");
    EXPECT_NE(
        r.message.find("\"" + taken +
                       "\" was set aside by a run that ended, and could not be put back as \"taken.txt\""),
        std::string::npos)
        << r.message;
    EXPECT_EQ(Read("dest/.vt-aside-" + dead + "-2-taken.txt"), "set aside");
    EXPECT_EQ(Read("dest/taken.txt"), "another file");
}

} // namespace
} // namespace vt::test_support

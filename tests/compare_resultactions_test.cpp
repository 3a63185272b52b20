// The result page's delete without a window, on real files, killed for real:
// whenever the process dies, every content of the group still has a whole
// copy on disk, and a delete left to its end keeps exactly one of each.
#include "compare/engine.h"
#include "compare/resultactions.h"
#include "platform/folderitem.h"
#include "platform/labels.h"

#include "support/killharness.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <map>

using namespace vt;
namespace fs = std::filesystem;
using vt::testing::KillHarness;

namespace {

using test_support::Pattern;
using test_support::ReadFile;
using test_support::WriteFile;

class ResultActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path().toStdString();
        SetLabelLanguageForTesting("en");
    }
    void TearDown() override { SetLabelLanguageForTesting(""); }

    static std::vector<compare::CompareRow> List(const std::vector<std::string> &paths) {
        std::vector<compare::CompareRow> rows;
        for (const std::string &p : paths) {
            auto row = compare::ReadCompareRow(*FolderItem::FromPath(p));
            EXPECT_TRUE(row) << p;
            if (row) rows.push_back(*row);
        }
        return rows;
    }

    static compare::RowTable Table(const std::vector<compare::CompareRow> &rows) {
        return {static_cast<int>(rows.size()), [&rows](int r, int c) -> const std::string & {
                    static const std::string none;
                    const compare::CompareRow &x = rows[static_cast<std::size_t>(r)];
                    const std::string *cells[] = {&x.size, &x.name,   &x.sizeText, &x.path, &x.data,
                                                  &x.date, &x.digest, &x.identity, &x.state};
                    return c >= 0 && c < compare::kCellCount ? *cells[c] : none;
                }};
    }

    // Compares the sources with the targets by sampled digest, the source
    // included in its group, and lists the first result row's files.
    void CompareAndList(const std::vector<std::string> &sources, const std::vector<std::string> &targets) {
        sourceRows = List(sources);
        targetRows = List(targets);
        compare::CompareHooks hooks;
        hooks.stopRequested = [] { return false; };
        hooks.progress = [](int) {};
        hooks.includeSource = [] { return true; };
        std::optional<compare::ResultRef> first;
        int count = 0;
        hooks.found = [&](int, const compare::ResultRef &ref, int n) {
            if (!first) {
                first = ref;
                count = n;
            }
        };
        groups = {};
        compare::RunComparison(Table(sourceRows), Table(targetRows), compare::Combination::F, hooks, groups);
        ASSERT_TRUE(first);
        fileRows.clear();
        compare::GroupListing listing(groups, compare::RefText(*first), count, true);
        std::vector<std::string> cells;
        while (listing.Next(cells)) fileRows.push_back(cells);
    }

    compare::RowAccess AllSelected() const {
        return {static_cast<int>(fileRows.size()),
                [this](int r, int c) -> const std::string & {
                    return fileRows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
                },
                [](int) { return true; }};
    }

    QTemporaryDir tmp;
    std::string root;
    std::vector<compare::CompareRow> sourceRows, targetRows;
    compare::ResultGroups groups;
    std::vector<std::vector<std::string>> fileRows;
};

// Two contents whose samples agree, many files of each, all in one group and
// all selected. The delete is run in a child process killed with SIGKILL at
// many points of its work (at once, or at so many of its steps): afterwards every file left holds one of the two contents
// whole, and each content is still there. Left to its end, the delete keeps
// one file of each content and says why.
TEST_F(ResultActionsTest, KilledAtAnyMomentADeleteLeavesACopyOfEachContent) {
    constexpr int kEach = 120;
    constexpr std::size_t kLength = 40000;
    const std::string a = Pattern(kLength, 11);
    std::string b = a;
    b[5000] ^= 0x21; // outside the samples
    const int killAfterSteps[] = {0,   1,   2,   3,   7,   30,  100, 118, 119,
                                  120, 121, 122, 180, 236, 237, 238, 239, -1};
    KillHarness kill;
    int interrupted = 0;
    for (int delay : killAfterSteps) {
        SCOPED_TRACE(delay);
        const std::string dir = root + "/g" + std::to_string(delay + 1);
        fs::create_directory(dir);
        std::vector<std::string> targets;
        for (int i = 0; i < 2 * kEach; ++i) {
            const std::string path = dir + "/f" + std::to_string(1000 + i);
            WriteFile(path, i % 2 ? b : a);
            targets.push_back(path);
        }
        CompareAndList({targets[0]}, targets);
        ASSERT_EQ(fileRows.size(), static_cast<std::size_t>(2 * kEach));

        if (delay < 0) {
            const compare::ActionReport r = compare::DeleteSelected(AllSelected(), &groups, {});
            EXPECT_EQ(r.done, 2 * kEach - 2);
            EXPECT_EQ(r.notDone, 2);
            EXPECT_NE(r.message.find(std::to_string(2 * kEach - 2) + " of " + std::to_string(2 * kEach) +
                                     " selected files deleted, 2 not deleted."),
                      std::string::npos)
                << r.message;
            EXPECT_NE(r.message.find("kept: its bytes are not the same as those of"), std::string::npos)
                << r.message;
        } else {
            const KillHarness::Outcome out = kill.Run(
                [&] {
                    compare::ActionHooks hooks;
                    hooks.yield = [] { KillHarness::Step(); };
                    compare::DeleteSelected(AllSelected(), &groups, hooks);
                    return true;
                },
                delay == 0 ? KillHarness::After(std::chrono::microseconds(0)) : KillHarness::AtStep(delay));
            ASSERT_GT(out.pid, 0);
        }
        std::map<std::string, int> left;
        int files = 0;
        for (const auto &e : fs::directory_iterator(dir)) {
            ++files;
            const std::string bytes = ReadFile(e.path().string());
            ASSERT_TRUE(bytes == a || bytes == b) << e.path();
            ++left[bytes == a ? "a" : "b"];
        }
        EXPECT_GE(left["a"], 1);
        EXPECT_GE(left["b"], 1);
        if (delay < 0) {
            EXPECT_EQ(files, 2);
        }
        if (files > 2 && files < 2 * kEach) ++interrupted;
    }
    RecordProperty("interrupted", interrupted);
}

} // namespace

// The folder chosen for a move is pinned: when its path has come to lead to
// another folder, nothing is moved there and each file says why.
TEST_F(ResultActionsTest, AMoveIntoAFolderReplacedSinceItWasChosenMovesNothing) {
    for (const char *name : {"s", "t", "dest"}) fs::create_directory(root + "/" + name);
    WriteFile(root + "/s/a", "same");
    WriteFile(root + "/t/a", "same");
    CompareAndList({root + "/s/a"}, {root + "/t/a"});
    ASSERT_EQ(fileRows.size(), 2u);
    const FolderItemPtr dest = FolderItem::FromPath(root + "/dest");
    ASSERT_TRUE(dest->Pin());
    fs::rename(root + "/dest", root + "/old");
    fs::create_directory(root + "/dest");

    const compare::ActionReport report =
        compare::MoveSelected(AllSelected(), &groups, dest, compare::ActionHooks{});
    EXPECT_EQ(report.done, 0);
    EXPECT_EQ(report.notDone, 2);
    EXPECT_TRUE(fs::is_empty(root + "/dest"));
    EXPECT_TRUE(fs::is_empty(root + "/old"));
    EXPECT_EQ(ReadFile(root + "/s/a"), "same");
    EXPECT_EQ(ReadFile(root + "/t/a"), "same");
    EXPECT_NE(report.message.find(root + "/t/a"), std::string::npos) << report.message;
}

#pragma once
// The run driver on its own, without a window: a fixture that lists files of
// a temporary folder as the rows of a run, and a tmpfs to stand for another
// file system. Shared by the run's tests (what a run does, how it stops, and
// what it never does to a file).
#include "actions/rundriver.h"
#include "filelist/listcells.h"
#include "filelist/listeditem.h"
#include "platform/folderitem.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "support/scratch.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vt::test_support {

using namespace vt::rundriver;

using Cells = std::array<std::string, kFileListRowCells>;

class RunDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLabelLanguageForTesting("en");
        root = tmp.path().toStdString();
    }
    void TearDown() override { SetLabelLanguageForTesting(""); }

    std::string p(const std::string &name) const { return root + "/" + name; }
    void Write(const std::string &name, const std::string &bytes) {
        std::ofstream(p(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string &name) const {
        std::ifstream in(p(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A row listing the file `name` as it is now, to be given `preview`.
    void List(const std::string &name, const std::string &preview, bool selected = true) {
        Cells c;
        c[kNameCell] = c[kListedNameCell] = name;
        c[kPreviewCell] = preview;
        c[kPathCell] = p(name);
        if (const auto stamp = FolderItem::FromPath(p(name))->Stamp())
            c[kListedItemCell] = EncodeItemStamp(*stamp);
        cells.push_back(c);
        picked.push_back(selected);
    }
    RunRows Rows() const {
        RunRows rows;
        rows.count = static_cast<int>(cells.size());
        rows.cell = [this](int row, FileListCell cell) -> const std::string & {
            return cells[static_cast<std::size_t>(row)][cell];
        };
        rows.selected = [this](int row) { return picked[static_cast<std::size_t>(row)]; };
        return rows;
    }
    static std::vector<RowState> States(const RunResult &r) {
        std::vector<RowState> out;
        for (const RowResult &row : r.rows) out.push_back(row.state);
        return out;
    }

    QTemporaryDir tmp;
    std::string root;
    std::vector<Cells> cells;
    std::vector<bool> picked;
};

// A tmpfs mounted on a folder while it lives (another file system than the
// test's folder); mounted() false when the process may not mount one.
using MountedTmpfs = vt::testing::TmpfsMount;

// Runs the driver as a job of a worker, as the window does.
inline RunResult RunOnWorker(const RunRows &rows, const RunOptions &options, const RunHooks &hooks) {
    RunResult out;
    Thread worker;
    worker.setRunHandler([&](Thread &) { out = rundriver::Run(rows, options, hooks); });
    worker.Run();
    EXPECT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    return out;
}

} // namespace vt::test_support

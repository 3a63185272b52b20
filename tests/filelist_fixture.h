#pragma once
// A main window for the file-list tests, and small helpers to build file
// trees in a temporary folder.
#include "platform/folderitem.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vt::testing_filelist {

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void MakeDir(const std::string &path) { std::filesystem::create_directories(path); }

class FileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLabelLanguageForTesting("en");
        w = std::make_unique<Window1>();
        w->construct();
        root = tmp.path().toStdString();
    }
    void TearDown() override {
        Scheduler::waitIdle(std::chrono::milliseconds(5000));
        w.reset();
        SetLabelLanguageForTesting("");
        // Names that are not valid UTF-8 are beyond QTemporaryDir's cleanup.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    FolderItemPtr Item(const std::string &relative) const {
        return FolderItem::FromPath(relative.empty() ? root : root + "/" + relative);
    }

    // One cell of every row of a list.
    static std::vector<std::string> Column(const Listbox &list, int column) {
        std::vector<std::string> out;
        for (int i = 0; i < list.ListCount(); ++i) out.push_back(list.Cell(i, column));
        return out;
    }

    QTemporaryDir tmp;
    std::string root;
    std::unique_ptr<Window1> w;
};

} // namespace vt::testing_filelist

// The fixture of the result page's actions across mounts and views
// (compare_resultactions_mounts_test.cpp, compare_cachingview_test.cpp):
// compares two lists, unpacks the first group, selects rows and acts.
#pragma once

#include "compare/engine.h"
#include "compare/resultactions.h"
#include "platform/dialogs.h"
#include "platform/labels.h"
#include "window1/window1.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vt::compare_mounts {

using namespace vt;
namespace fs = std::filesystem;

// A bindfs view of a folder, unmounted when it goes.
class BindView {
public:
    BindView(const std::string &folder, const std::string &view) : view_(view) {
        fs::create_directories(view);
        const std::string cmd = "bindfs '" + folder + "' '" + view + "' 2>/dev/null";
        ok_ = std::system(cmd.c_str()) == 0;
    }
    ~BindView() { Unmount(); }
    void Unmount() {
        if (!ok_) return;
        const std::string cmd = "fusermount3 -u -z '" + view_ + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            // A lazy unmount that fails leaves nothing the test relies on.
        }
        ok_ = false;
    }
    bool ok() const { return ok_; }

private:
    std::string view_;
    bool ok_ = false;
};

enum class Mode { Contents, Name, NameSize, NameSizeWhole };

class CompareMountsTest : public test_support::TreeWindowTest {
protected:
    void TearDown() override {
        view.reset();
        TreeWindowTest::TearDown();
    }

    // Mounts a bindfs view of `s` at `view`; false (the test skips, or fails
    // in CI) when bindfs cannot mount.
    bool MountView() {
        fs::create_directories(p("s"));
        view = std::make_unique<BindView>(p("s"), p("view"));
        return view->ok();
    }

    // Lists the paths (absolute) as sources and targets, compares them and
    // unpacks the first result row; the source is part of its group.
    void CompareAndUnpack(const std::string &source, const std::string &target, Mode m,
                          bool includeSource = true) {
        w->PushButton16_Action(*w->PushButton16());
        dropOnCompareList(w->Listbox3(), {FolderItem::FromPath(source)});
        dropOnCompareList(w->Listbox4(), {FolderItem::FromPath(target)});
        w->Checkbox18()->SetValue(m != Mode::Contents);
        w->Checkbox19()->SetValue(m == Mode::NameSize || m == Mode::NameSizeWhole);
        w->Checkbox20()->SetValue(m == Mode::Contents || m == Mode::NameSizeWhole);
        w->Popupmenu14()->SetListIndex(m == Mode::NameSizeWhole ? 1 : 0);
        w->CheckBox21()->SetValue(includeSource);
        w->PushButton12_Action(*w->PushButton12());
        waitForJobs();
        ASSERT_GE(w->ListBox5()->ListCount(), 1);
        w->ListBox5_CellClick(*w->ListBox5(), 0, 1, 0, 0);
    }

    void Select(const std::vector<std::string> &paths) {
        w->ListBox6()->SetListIndex(-1);
        for (const std::string &path : paths) {
            bool found = false;
            for (int i = 0; i < w->ListBox6()->ListCount(); ++i)
                if (w->ListBox6()->Cell(i, compare::kPath) == path) {
                    w->ListBox6()->SetSelected(i, true);
                    found = true;
                }
            ASSERT_TRUE(found) << path;
        }
    }

    // Presses Delete (or Move into `folder`), confirms, and gives back the
    // message shown at the end.
    std::string Act(const std::string &folder = {}) {
        dialogs.requests.clear();
        dialogs.alertAnswers = {AlertAnswer::Action};
        if (folder.empty()) {
            w->PushButton18_Action(*w->PushButton18());
        } else {
            dialogs.folderAnswers = {folder};
            w->PushButton19_Action(*w->PushButton19());
        }
        waitForJobs(std::chrono::milliseconds(30000));
        const std::vector<std::string> m = dialogs.messages();
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? std::string() : m.back();
    }

    std::unique_ptr<BindView> view;
    ScriptedDialogs dialogs;
    ScopedDialogService scope{dialogs};
};

} // namespace vt::compare_mounts

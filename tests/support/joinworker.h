#pragma once
// The joining worker on its own over a temporary folder, without a window:
// one worker, the message boxes it asks for (recorded, never shown), the
// events it sends and how its run ended. Shared by the join's tests (its
// ordinary work, and the join under hostile conditions).
#include "join/filejointthread.h"
#include "join/listedinput.h"
#include "platform/dialogs.h"
#include "platform/folderitem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vt::test_support {

class JoinWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLabelLanguageForTesting("en");
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path().toStdString();
        t.BindingStart.bind([this](FileJointThread &) { events.push_back("start"); });
        t.BindingProgress.bind([this](FileJointThread &th, std::int32_t i, std::int32_t last) {
            events.push_back("progress " + std::to_string(i) + "/" + std::to_string(last));
            if (i == stopAt) th.MP_Stop();
            if (onProgress) onProgress(th, i);
        });
        t.BindingComplete.bind([this](FileJointThread &, bool ok, const std::string &s) {
            events.push_back("complete");
            result = ok;
            status = s;
        });
    }
    void TearDown() override {
        Scheduler::setSwitchOnEveryYield(false);
        fsfault::ClearAll();
        SetLabelLanguageForTesting("");
    }

    std::string P(const std::string &rel) const { return root + "/" + rel; }
    FolderItemPtr Item(const std::string &rel) const { return FolderItem::FromPath(P(rel)); }
    // Writes a file of the folder and hands back its item.
    FolderItemPtr Write(const std::string &rel, const std::string &bytes) {
        std::ofstream(P(rel), std::ios::binary) << bytes;
        return Item(rel);
    }
    std::string Read(const std::string &rel) const {
        std::ifstream in(P(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every name in the folder, hidden ones too, sorted.
    QStringList Entries() const {
        return QDir(tmp.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // How many events so far start with `prefix`.
    int Count(const std::string &prefix) const {
        int n = 0;
        for (const std::string &e : events) n += e.rfind(prefix, 0) == 0;
        return n;
    }

    // Joins `inputs` into `name` in the folder at `folder` ("": no folder
    // given) and waits for the run to end; the boxes of earlier runs are
    // forgotten first. With `pinDestination` the folder is pinned as the page
    // pins the one the user chose.
    void Run(const std::string &folder, const std::string &name, std::vector<FolderItemPtr> inputs,
             std::vector<std::optional<ListedInput>> listed = {}) {
        dialogs.requests.clear();
        t.MP_Initialize();
        t.p_outF = folder.empty() ? nullptr : FolderItem::FromPath(folder);
        if (t.p_outF && pinDestination) {
            ASSERT_TRUE(t.p_outF->Pin());
        }
        t.p_FileName = name;
        t.p_inF = std::move(inputs);
        t.p_inListed = std::move(listed);
        t.Run();
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    }

    QTemporaryDir tmp;
    std::string root;
    FileJointThread t;
    ScriptedDialogs dialogs;
    ScopedDialogService scope{dialogs};
    std::vector<std::string> events;
    std::function<void(FileJointThread &, std::int32_t)> onProgress;
    int stopAt = -1;             // the input before which the run is stopped
    bool pinDestination = false; // see Run
    bool result = false;
    std::string status;
};

} // namespace vt::test_support

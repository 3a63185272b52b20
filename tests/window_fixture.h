#pragma once
// A main window for tests, a small file tree in a temporary folder, and the
// helpers the tests share: files, pattern errors, list columns, rows of the
// main list with their hidden cells, drops and waiting for jobs.
#include "filelist/listcells.h"
#include "filelist/listeditem.h"
#include "platform/dialogs.h"
#include "platform/dragitem.h"
#include "platform/folderitem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "support/scratch.h"
#include "support/waitfor.h"
#include "window1/window1.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace vt::test_support {

// Bytes that differ from block to block, so a lost or repeated block shows.
inline std::string Pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The file's bytes; "" when it cannot be read.
// A file's bytes, read in blocks (a test may read thousands of files after
// every kill of a job).
inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        bytes.append(block, static_cast<std::size_t>(in.gcount()));
    return bytes;
}

inline void MakeDir(const std::string &path) { std::filesystem::create_directories(path); }

// The regular-expression engine's message for a pattern, or "" when it
// compiles.
inline std::string PatternError(const std::string &pattern) {
    RegEx re;
    re.SetSearchPattern(pattern);
    try {
        re.Compile();
    } catch (const RegExException &e) {
        return e.what();
    }
    return "";
}

// One cell of every row of a list.
inline std::vector<std::string> Column(const Listbox &list, int column) {
    std::vector<std::string> out;
    for (int i = 0; i < list.ListCount(); ++i) out.push_back(list.Cell(i, column));
    return out;
}

// The cells of a row of the main file list, the hidden ones included. The
// stamp remembers the item and whether it was listed as a folder; the listed
// name is the name.
struct FileListRow {
    std::string number, name, preview, path, data, date, guessedName;
    ItemStamp stamp;

    std::vector<std::string> cells() const {
        std::vector<std::string> c(kFileListRowCells);
        c[kNumberCell] = number;
        c[kNameCell] = name;
        c[kPreviewCell] = preview;
        c[kPathCell] = path;
        c[kDataCell] = data;
        c[kDateCell] = date;
        c[kGuessedNameCell] = guessedName;
        c[kListedItemCell] = EncodeItemStamp(stamp);
        c[kListedNameCell] = name;
        return c;
    }
};

// Receives what would be handed to the desktop's default application.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> paths;
public slots:
    void open(const QUrl &url) {
        paths.push_back(
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
    }
};

using vt::testing::TmpfsMount;

// A freshly built main window with the English labels; jobs still queued
// are left to finish before it goes.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLabelLanguageForTesting("en");
        w = std::make_unique<Window1>();
        w->construct();
    }
    void TearDown() override {
        Scheduler::setSwitchOnEveryYield(false);
        fsfault::ClearAll();
        Scheduler::waitIdle(vt::testing::kEventCeiling);
        w.reset();
        SetLabelLanguageForTesting("");
    }

    // Waits until every queued job has ended.
    static void waitForJobs(std::chrono::milliseconds timeout = vt::testing::kEventCeiling) {
        ASSERT_TRUE(Scheduler::waitIdle(timeout));
    }

    // Drops the items on the comparison's source or target list and waits
    // for their walks.
    void dropOnCompareList(Listbox *list, const std::vector<FolderItemPtr> &items) {
        DragItem drop(items);
        if (list == w->Listbox3())
            w->Listbox3_DropObject(*list, drop, 0);
        else
            w->Listbox4_DropObject(*list, drop, 0);
        waitForJobs();
    }

    std::unique_ptr<Window1> w;
};

// The window and a temporary folder with helpers to build and read files in it.
class TreeWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path().toStdString();
    }
    void TearDown() override {
        WindowTest::TearDown();
        // Names that are not valid UTF-8 are beyond QTemporaryDir's cleanup.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    std::string p(const std::string &rel) const { return root + "/" + rel; }
    void file(const std::string &rel, const std::string &content) {
        std::filesystem::create_directories(std::filesystem::path(p(rel)).parent_path());
        WriteFile(p(rel), content);
    }
    void folder(const std::string &rel) { std::filesystem::create_directories(p(rel)); }
    // The file's bytes, or "<missing>".
    std::string read(const std::string &rel) const {
        std::ifstream in(p(rel), std::ios::binary);
        if (!in) return "<missing>";
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string &rel) const {
        return std::filesystem::exists(std::filesystem::symlink_status(p(rel)));
    }
    // The item at a relative path; the folder itself for "".
    FolderItemPtr Item(const std::string &rel) const {
        return FolderItem::FromPath(rel.empty() ? root : p(rel));
    }
    // The names in a folder, sorted.
    std::vector<std::string> names(const std::string &rel) const {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(p(rel)))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Drops the item on the main window and waits for its walk.
    void dropAndWait(const std::string &rel) {
        w->deliverDrop({FolderItem::FromPath(p(rel))});
        waitForJobs();
    }

    QTemporaryDir tmp;
    std::string root;
};

// The window and a temporary folder, for runs of an action over rows listed
// straight into the main list.
class ActionRunTest : public TreeWindowTest {
protected:
    // Chooses the action; the list is filled afterwards, since choosing an
    // action refilters it.
    void action(int row) { w->PopupMenu1()->SetListIndex(row); }
    // A row for the item at `rel` whose new name is `preview` (its own name
    // when empty).
    void row(const std::string &rel, std::string preview = {}, bool asFolder = false) {
        Listbox &list = *w->ListBox1();
        const std::string name = std::filesystem::path(p(rel)).filename().string();
        if (preview.empty()) preview = name;
        // The row remembers the item as it is now, listed as a folder or not.
        ItemStamp listed;
        if (const auto now = FolderItem::FromPath(p(rel))->Stamp()) listed = *now;
        listed.folder = asFolder;
        list.AddRow(FileListRow{Str(list.ListCount() + 1), name, preview, p(rel),
                                asFolder ? std::string(kFolderMarker) : std::string("x"), "", name, listed}
                        .cells());
    }
    // Runs the action over the rows (the selected ones only, when asked);
    // the messages shown.
    std::vector<std::string> run(bool selectedOnly = false) {
        dialogs.requests.clear();
        {
            ScopedDialogService scoped(dialogs);
            w->MP_Action(selectedOnly);
        }
        return dialogs.messages();
    }

    ScriptedDialogs dialogs;
};

} // namespace vt::test_support

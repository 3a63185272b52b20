// Launches of the real program on a private session bus: a second launch
// hands its paths to the window of the first and ends; without an answering
// bus every launch starts its own window. A path handed over while a
// confirmation is open waits until the work confirmed has ended.
#include "actions/actionrows.h"
#include "compare/engine.h"
#include "filelist/listcells.h"
#include "platform/dialogs.h"
#include "platform/dragitem.h"
#include "platform/localized.h"
#include "platform/thread.h"
#include "shell/app.h"
#include "shell/opendoc_bus.h"
#include "support/programrun.h"
#include "support/waitfor.h"
#include "window1/window1.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using vt::testing::InProcessBus;
using vt::testing::kCeilingMs;
using vt::testing::PrivateBus;
using vt::testing::Program;
using vt::testing::stop;

std::string ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A socket that takes connections into its backlog and never answers.
class SilentSocket {
public:
    explicit SilentSocket(const std::string &path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) return;
        path.copy(addr.sun_path, path.size());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd_ >= 0 &&
            (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SilentSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool listening() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

class OpenDocumentBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        base = fs::canonical(tmp.path().toStdString()).string();
        fs::create_directory(base + "/sub");
        for (const char *name : {"a.txt", "b.txt", "sub/c.txt"}) std::ofstream(base + "/" + name) << "x";
    }
    // QTemporaryDir cannot remove a name that is not UTF-8.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    QTemporaryDir tmp;
    std::string base;
};

TEST_F(OpenDocumentBus, SecondLaunchListsItsPathsInTheFirstWindowAndEnds) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon is needed (scripts/setup.sh installs it)";
    const std::string odd = "n\xff\xfe.txt"; // not UTF-8: must arrive byte for byte
    std::ofstream(base + "/sub/" + odd) << "x";

    Program first(bus.address(), base, {"a.txt"});
    ASSERT_EQ(first.waitForLines(2), (std::vector<std::string>{"window", "row " + base + "/a.txt"}));

    // Relative paths are taken against the second launch's own folder.
    Program second(bus.address(), base + "/sub", {"../b.txt", "missing.txt", odd, base + "/sub"});
    ASSERT_TRUE(second.finished()) << "it told:" << second.told();
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_TRUE(second.lines().empty()) << "the second launch showed a window or listed rows";
    EXPECT_TRUE(second.process().readAllStandardError().contains("no such file or folder: missing.txt"));

    const std::vector<std::string> expected{"window",
                                            "row " + base + "/a.txt",
                                            "raise",
                                            "row " + base + "/b.txt",
                                            "row " + base + "/sub/" + odd,
                                            "row " + base + "/sub"};
    EXPECT_EQ(first.waitForLines(expected.size()), expected);

    // A launch without paths only brings the window to the front.
    Program third(bus.address(), base, {});
    ASSERT_TRUE(third.finished()) << "it told:" << third.told();
    EXPECT_EQ(third.process().exitCode(), 0);
    EXPECT_TRUE(third.lines().empty());
    const std::vector<std::string> &after = first.waitForLines(expected.size() + 1);
    ASSERT_EQ(after.size(), expected.size() + 1);
    EXPECT_EQ(after.back(), "raise");
}

// A later launch's paths name that launch's items: its working folder, its
// open descriptors and its standard input, never the running program's.
TEST_F(OpenDocumentBus, PathsNameTheItemsOfTheLaunchThatWasGivenThem) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon is needed (scripts/setup.sh installs it)";
    // The first program works in `base`: the same names there are decoys.
    for (const char *name : {"c.txt", "d.txt", "e.txt", "sub/d.txt", "sub/e.txt", "sub/in.txt"})
        std::ofstream(base + "/" + name) << name;

    // The first launch resolves its own the same way.
    Program first(bus.address(), base, {"a.txt", "/dev/stdin"}, "<e.txt");
    ASSERT_EQ(first.waitForLines(3),
              (std::vector<std::string>{"window", "row " + base + "/a.txt", "row " + base + "/e.txt"}));

    Program second(bus.address(), base + "/sub",
                   {"/proc/self/cwd/c.txt", "/dev/fd/3", "/proc/self/fd/4", "/dev/stdin", "/proc/self/cwd",
                    "/dev/fd/9", "d.txt"},
                   "3<d.txt 4<e.txt <in.txt");
    ASSERT_TRUE(second.finished()) << "it told:" << second.told();
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_TRUE(second.process().readAllStandardError().contains("no such file or folder: /dev/fd/9"));

    const std::vector<std::string> expected{"window",
                                            "row " + base + "/a.txt",
                                            "row " + base + "/e.txt",
                                            "raise",
                                            "row " + base + "/sub/c.txt",
                                            "row " + base + "/sub/d.txt",
                                            "row " + base + "/sub/e.txt",
                                            "row " + base + "/sub/in.txt",
                                            "row " + base + "/sub",
                                            "row " + base + "/sub/d.txt"};
    EXPECT_EQ(first.waitForLines(expected.size()), expected);
}

TEST_F(OpenDocumentBus, WithoutAnAnsweringBusEachLaunchHasItsOwnWindow) {
    // A bus that accepts the connection and never says a word.
    SilentSocket silent(base + "/silent");
    ASSERT_TRUE(silent.listening());
    const struct {
        const char *what;
        QString address;
    } cases[] = {
        {"no bus", QString::fromStdString("unix:path=" + base + "/nowhere")},
        {"silent bus", QString::fromStdString("unix:path=" + base + "/silent")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Program first(c.address, base, {"a.txt"});
        ASSERT_EQ(first.waitForLines(2).size(), 2u);
        // The launch gives up the bus by its own bound (app/main.cpp), not
        // the bus library's time-out of 25 s; the test waits for the window.
        Program second(c.address, base, {"b.txt"});
        EXPECT_EQ(second.waitForLines(2), (std::vector<std::string>{"window", "row " + base + "/b.txt"}));
        EXPECT_EQ(second.process().state(), QProcess::Running);
        EXPECT_EQ(first.lines(), (std::vector<std::string>{"window", "row " + base + "/a.txt"}));
    }
}

// An X server of its own (Xvfb) for the test's lifetime; no display where
// Xvfb cannot start.
class PrivateDisplay {
public:
    PrivateDisplay() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        // -displayfd: the server picks a free display and writes its number.
        proc_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("800x600x24")});
        QDeadlineTimer deadline(kCeilingMs);
        QByteArray out;
        while (!out.contains('\n') && !deadline.hasExpired() && proc_.state() != QProcess::NotRunning) {
            proc_.waitForReadyRead(50);
            out += proc_.readAllStandardOutput();
        }
        if (out.contains('\n')) display_ = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
    }
    ~PrivateDisplay() { stop(proc_); }
    const QString &display() const { return display_; }

private:
    QProcess proc_;
    QString display_;
};

// Runs xdotool on `display`; its standard output.
QByteArray XDoTool(const QString &display, const QStringList &args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(kCeilingMs);
    return p.readAllStandardOutput();
}

// The main window destroyed by the display server (not asked to close):
// the program ends as on a quit, and the next launch shows its own window
// with its paths rather than handing them to a program without one.
TEST_F(OpenDocumentBus, AWindowTheDisplayDestroyedEndsTheProgram) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon is needed (scripts/setup.sh installs it)";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is needed (scripts/setup.sh installs it)";
    PrivateDisplay x;
    if (x.display().isEmpty()) GTEST_SKIP() << "no X display could be started (Xvfb)";

    Program first(bus.address(), base, {"a.txt"}, {}, x.display());
    ASSERT_EQ(first.waitForLines(2), (std::vector<std::string>{"window", "row " + base + "/a.txt"}));
    const QString pid = QString::number(first.process().processId());
    // The program's own shell ran it with exec: the same process.
    const QList<QByteArray> windows =
        XDoTool(x.display(),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid})
            .trimmed()
            .split('\n');
    ASSERT_FALSE(windows.isEmpty() || windows.front().isEmpty()) << "no window of the program on the display";
    for (const QByteArray &id : windows)
        XDoTool(x.display(), {QStringLiteral("windowclose"), QString::fromLatin1(id)});
    EXPECT_TRUE(first.finished()) << "the program went on without its window; it told:" << first.told();

    Program second(bus.address(), base, {"b.txt"}, {}, x.display());
    EXPECT_EQ(second.waitForLines(2), (std::vector<std::string>{"window", "row " + base + "/b.txt"}));
}

// ---- Paths handed over while a confirmation is open ---------------------------

[[maybe_unused]] ::testing::Environment *const kInProcessBus =
    ::testing::AddGlobalTestEnvironment(new InProcessBus);

// Answers alerts from its queue, as ScriptedDialogs does; but while the
// next alert is open, a second launch of the program hands `launch` over
// the session bus (and `alsoWhileOpen` runs), the event loop turning as
// under a real modal alert.
class LaunchWhileAsked : public vt::ScriptedDialogs {
public:
    std::vector<std::string> launch;
    std::string cwd;
    std::function<void()> alsoWhileOpen;

    // What was seen while the alert was open.
    int exitCode = -1;
    std::vector<std::string> launchLines;
    std::size_t waitingWhileOpen = 0;
    int rowsWhileOpen = -1;

    vt::AlertAnswer alert(const vt::AlertSpec &spec) override {
        if (!launch.empty()) {
            Program second(InProcessBus::address(), cwd, launch);
            launch.clear();
            QDeadlineTimer deadline(kCeilingMs);
            while (second.process().state() != QProcess::NotRunning && !deadline.hasExpired()) {
                QApplication::processEvents(QEventLoop::AllEvents, 10);
                second.process().waitForFinished(10);
            }
            exitCode = second.process().state() == QProcess::NotRunning ? second.process().exitCode() : -2;
            launchLines = second.lines();
            if (alsoWhileOpen) alsoWhileOpen();
            // Long enough for the requests to be listed, were they not held.
            QDeadlineTimer settle(300);
            while (!settle.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
            waitingWhileOpen = vt::TheApp()->pendingOpenDocuments();
            rowsWhileOpen = vt::TheWindow1().ListBox2()->ListCount();
        }
        return ScriptedDialogs::alert(spec);
    }
};

class HeldWhileConfirming : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        base = fs::canonical(tmp.path().toStdString()).string();
        ASSERT_FALSE(InProcessBus::address().isEmpty())
            << "dbus-daemon is needed (scripts/setup.sh installs it)";
        vt::SetLabelLanguageForTesting("en");
        vt::App::_Startup();
        ASSERT_EQ(vt::JoinSession({}, base, service, kCeilingMs).start, vt::SessionStart::First);
        scoped = std::make_unique<vt::ScopedDialogService>(dialogs);
    }
    void TearDown() override {
        scoped.reset();
        vt::LeaveSession();
        QDBusConnection::disconnectFromBus(QStringLiteral("vandry-tools"));
        vt::App::_Exit();
        vt::SetLabelLanguageForTesting("");
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    // Lists the items as the launch of the program with these paths does.
    void list(const std::vector<std::string> &paths, const std::string &cwd) {
        vt::Window1 &w = vt::TheWindow1();
        const int before = w.ListBox2()->ListCount();
        vt::TheApp()->OpenDocuments(paths, cwd);
        // Listed, previewed, and the window free again (the rows' look and
        // preview are a job of their own).
        ASSERT_TRUE(vt::testing::WaitFor([&] {
            return vt::TheApp()->pendingOpenDocuments() == 0 &&
                   w.ListBox2()->ListCount() == before + static_cast<int>(paths.size()) &&
                   vt::Scheduler::idle() && !w.busy();
        }));
    }
    // Waits for the work confirmed and for the rows held meanwhile.
    void settle(int rows) {
        vt::Window1 &w = vt::TheWindow1();
        ASSERT_TRUE(vt::Scheduler::waitIdle(vt::testing::kEventCeiling));
        ASSERT_TRUE(vt::testing::WaitFor([&] {
            return vt::TheApp()->pendingOpenDocuments() == 0 && vt::Scheduler::idle() && !w.busy() &&
                   w.ListBox1()->ListCount() == rows;
        })) << w.ListBox1()->ListCount()
            << " rows";
    }
    static bool exists(const std::string &path) { return fs::exists(fs::symlink_status(path)); }

    QTemporaryDir tmp;
    std::string base;
    vt::OpenDocumentService service;
    LaunchWhileAsked dialogs;
    std::unique_ptr<vt::ScopedDialogService> scoped;
};

// Two files listed, an action chosen, the confirmation open: a second
// launch hands `z` over the bus and a folder is dropped on the window. The
// run acts on the two rows confirmed; `z` and the dropped folder are listed
// when it has ended, with the action's preview.
TEST_F(HeldWhileConfirming, TheRunActsOnTheRowsConfirmedAndTheRestIsListedAfterIt) {
    const struct {
        const char *what;
        int action;
        vt::AlertAnswer answer;
    } cases[] = {
        {"delete", vt::kDeleteAction, vt::AlertAnswer::Action},
        {"move", vt::kMoveAction, vt::AlertAnswer::Action},
        {"copy", vt::kCopyAction, vt::AlertAnswer::Action},
        {"insert", vt::kInsertAction, vt::AlertAnswer::Action},
        {"cancelled", vt::kDeleteAction, vt::AlertAnswer::Cancel},
    };
    vt::Window1 &w = vt::TheWindow1();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = base + "/" + c.what;
        for (const char *sub : {"/list", "/dest", "/more"}) fs::create_directories(dir + sub);
        for (const char *name : {"a.txt", "b.txt", "z"}) std::ofstream(dir + "/list/" + name) << name;
        std::ofstream(dir + "/more/m.txt") << "m";
        w.MP_initialize();
        w.PopupMenu1()->SetListIndex(c.action);
        w.PopupMenu3()->SetListIndex(0); // insert at the start
        w.EditField3()->SetText("x_");
        w.p_MoveFolder = vt::FolderItem::FromPath(dir + "/dest");
        w.p_CopyFolder = vt::FolderItem::FromPath(dir + "/dest");
        list({"a.txt", "b.txt"}, dir + "/list");
        ASSERT_EQ(w.ListBox1()->ListCount(), 2);

        dialogs.requests.clear();
        dialogs.launch = {"z"};
        dialogs.cwd = dir + "/list";
        dialogs.alsoWhileOpen = [&] { w.deliverDrop({vt::FolderItem::FromPath(dir + "/more")}); };
        dialogs.alertAnswers = {c.answer};
        w.PushButton1()->Push(); // Run
        settle(5);

        EXPECT_EQ(dialogs.exitCode, 0) << "the second launch did not hand its path over";
        EXPECT_TRUE(dialogs.launchLines.empty()) << "the second launch opened a window of its own";
        EXPECT_EQ(dialogs.waitingWhileOpen, 1u);
        EXPECT_EQ(dialogs.rowsWhileOpen, 2) << "a row was added while the confirmation was open";

        const bool ran = c.answer == vt::AlertAnswer::Action;
        const std::vector<std::string> expectedMessages =
            ran ? std::vector<std::string>{"完了しました"} : std::vector<std::string>{};
        EXPECT_EQ(dialogs.messages(), expectedMessages);
        // The files confirmed, and no other.
        const bool renamed = ran && c.action == vt::kInsertAction;
        const bool gone = ran && (c.action == vt::kDeleteAction || c.action == vt::kMoveAction);
        const bool inDest = ran && (c.action == vt::kMoveAction || c.action == vt::kCopyAction);
        for (const char *name : {"a.txt", "b.txt"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(exists(dir + "/list/" + name), !gone && !renamed);
            EXPECT_EQ(exists(dir + "/list/x_" + std::string(name)), renamed);
            EXPECT_EQ(exists(dir + "/dest/" + std::string(name)), inDest);
        }
        EXPECT_EQ(ReadBytes(dir + "/list/z"), "z");
        EXPECT_FALSE(exists(dir + "/list/x_z"));
        EXPECT_FALSE(exists(dir + "/dest/z"));
        EXPECT_EQ(ReadBytes(dir + "/more/m.txt"), "m");
        EXPECT_FALSE(exists(dir + "/dest/m.txt"));

        // Listed afterwards, with the chosen action's preview.
        const vt::Listbox &view = *w.ListBox1();
        std::vector<std::string> paths, previews;
        for (int r = 0; r < view.ListCount(); ++r) {
            paths.push_back(view.Cell(r, vt::kPathCell));
            previews.push_back(view.Cell(r, vt::kPreviewCell));
        }
        ASSERT_EQ(paths.size(), 5u);
        std::vector<std::string> after(paths.begin() + 2, paths.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, (std::vector<std::string>{dir + "/list/z", dir + "/more", dir + "/more/m.txt"}));
        for (std::size_t r = 2; r < paths.size(); ++r) {
            const std::string name = fs::path(paths[r]).filename().string();
            EXPECT_EQ(previews[r], c.action == vt::kInsertAction ? "x_" + name : name) << paths[r];
        }
    }
}

// The provisional commit makes the confirmed previews the names; a row
// handed over while its confirmation was open keeps its own name.
TEST_F(HeldWhileConfirming, TheCommitTakesTheRowsConfirmed) {
    vt::Window1 &w = vt::TheWindow1();
    for (const char *name : {"a.txt", "b.txt", "z"}) std::ofstream(base + "/" + name) << name;
    w.PopupMenu1()->SetListIndex(vt::kInsertAction);
    w.PopupMenu3()->SetListIndex(0);
    w.EditField3()->SetText("x_");
    list({"a.txt", "b.txt"}, base);
    dialogs.launch = {"z"};
    dialogs.cwd = base;
    dialogs.alertAnswers = {vt::AlertAnswer::Action};
    w.PushButton7()->Push(); // 確定する
    settle(3);
    EXPECT_EQ(dialogs.exitCode, 0);
    EXPECT_EQ(dialogs.rowsWhileOpen, 2);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"リストの内容を確定しました"});
    const vt::Listbox &master = *w.ListBox2();
    ASSERT_EQ(master.ListCount(), 3);
    EXPECT_EQ(master.Cell(0, vt::kNameCell), "x_a.txt");
    EXPECT_EQ(master.Cell(1, vt::kNameCell), "x_b.txt");
    EXPECT_EQ(master.Cell(2, vt::kNameCell), "z");
    EXPECT_EQ(w.ListBox1()->Cell(2, vt::kPreviewCell), "x_z");
    for (const char *name : {"a.txt", "b.txt", "z"}) EXPECT_TRUE(exists(base + "/" + name)) << name;
}

// The delete of the comparison's result page: the file confirmed goes, the
// path handed over meanwhile is listed in the main list afterwards.
TEST_F(HeldWhileConfirming, TheResultPagesDeleteTakesTheFileConfirmed) {
    vt::Window1 &w = vt::TheWindow1();
    for (const char *sub : {"/s", "/t"}) fs::create_directories(base + sub);
    for (const char *name : {"s/one", "t/one", "t/two", "z"}) std::ofstream(base + "/" + name) << "same";
    w.PopupMenu1()->SetListIndex(vt::kCompareAction);
    for (auto [list, folder] : {std::pair{w.Listbox3(), "/s"}, {w.Listbox4(), "/t"}}) {
        vt::DragItem drop({vt::FolderItem::FromPath(base + folder)});
        if (list == w.Listbox3())
            w.Listbox3_DropObject(*list, drop, 0);
        else
            w.Listbox4_DropObject(*list, drop, 0);
        ASSERT_TRUE(vt::Scheduler::waitIdle(vt::testing::kEventCeiling));
    }
    w.Checkbox20()->SetValue(true); // by content
    w.PushButton12_Action(*w.PushButton12());
    ASSERT_TRUE(vt::Scheduler::waitIdle(vt::testing::kEventCeiling));
    ASSERT_EQ(w.ListBox5()->ListCount(), 1);
    w.ListBox5_CellClick(*w.ListBox5(), 0, 1, 0, 0);
    vt::Listbox &files = *w.ListBox6();
    int selected = -1;
    for (int r = 0; r < files.ListCount(); ++r)
        if (files.Cell(r, vt::compare::kPath) == base + "/t/two") selected = r;
    ASSERT_GE(selected, 0);
    files.SetSelected(selected, true);

    dialogs.launch = {"z"};
    dialogs.cwd = base;
    dialogs.alertAnswers = {vt::AlertAnswer::Action};
    w.PushButton18()->Push(); // 削除する
    settle(1);
    EXPECT_EQ(dialogs.exitCode, 0);
    EXPECT_EQ(dialogs.waitingWhileOpen, 1u);
    EXPECT_EQ(dialogs.rowsWhileOpen, 0);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"1 of 1 selected files deleted, 0 not deleted."});
    EXPECT_FALSE(exists(base + "/t/two"));
    for (const char *name : {"s/one", "t/one", "z"}) EXPECT_TRUE(exists(base + "/" + name)) << name;
    EXPECT_EQ(w.ListBox1()->Cell(0, vt::kPathCell), base + "/z");
    EXPECT_EQ(w.ListBox1()->Cell(0, vt::kPreviewCell), "z");
}

// A drop's walks still waiting to run: nothing is asked, so no walk can add
// rows while a confirmation is open; once they have run, the run is asked.
TEST_F(HeldWhileConfirming, NothingIsAskedWhileAWalkWaitsToAddRows) {
    vt::Window1 &w = vt::TheWindow1();
    for (const char *name : {"a.txt", "b.txt"}) std::ofstream(base + "/" + name) << name;
    w.PopupMenu1()->SetListIndex(vt::kDeleteAction);
    w.deliverDrop({vt::FolderItem::FromPath(base + "/a.txt"), vt::FolderItem::FromPath(base + "/b.txt")});
    dialogs.alertAnswers = {vt::AlertAnswer::Cancel};
    w.PushButton1()->Push();
    w.PushButton3()->Push();
    w.PushButton7()->Push();
    EXPECT_TRUE(dialogs.requests.empty());
    ASSERT_TRUE(vt::Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(w.ListBox1()->ListCount(), 2);
    w.PushButton1()->Push();
    EXPECT_EQ(dialogs.requests.size(), 1u);
    for (const char *name : {"a.txt", "b.txt"}) EXPECT_TRUE(exists(base + "/" + name)) << name;
}

} // namespace

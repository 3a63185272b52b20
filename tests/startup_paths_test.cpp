// Paths handed to the program, on its command line or by a later launch
// through the session bus, are looked for off the window's thread: a path on
// a disk that does not answer never keeps the window from showing, holds up
// none of the other paths, and is never dropped without a word; a launch
// that waits for its answer always gets one, also when the window has gone.
#include "platform/dialogs.h"
#include "platform/localized.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "shell/app.h"
#include "shell/opendoc_bus.h"
#include "support/hangdisk.h"
#include "support/programrun.h"
#include "support/waitfor.h"
#include "window1/window1.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt {
namespace {

namespace fs = std::filesystem;

using testing::HangDisk;
using testing::InProcessBus;
using testing::kCeilingMs;
using testing::WaitFor;

[[maybe_unused]] ::testing::Environment *const kInProcessBus =
    ::testing::AddGlobalTestEnvironment(new InProcessBus);

// A started program with a FUSE disk beside it; `silent(name)` is a file on
// the disk whose look does not answer while the disk hangs.
class SilentDiskPaths : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        base = fs::canonical(tmp.path().toStdString()).string();
        for (const char *name : {"a.txt", "b.txt"}) std::ofstream(base + "/" + name) << name;
        SetLabelLanguageForTesting("en");
    }
    void TearDown() override {
        endApp();
        disk.Set("");
        // The calls given up return once the disk answers.
        EXPECT_TRUE(WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
        SetLabelLanguageForTesting("");
    }
    void startApp() {
        App::_Startup();
        scoped = std::make_unique<ScopedDialogService>(dialogs);
    }
    void endApp() {
        scoped.reset();
        if (TheApp()) App::_Exit();
    }
    std::string silent(const std::string &name) {
        std::ofstream(disk.backing() + "/" + name) << name;
        return disk.root() + "/" + name;
    }

    HangDisk disk;
    QTemporaryDir tmp;
    std::string base;
    ScriptedDialogs dialogs;
    std::unique_ptr<ScopedDialogService> scoped;
};

// The silent path comes first: the paths after it are listed once it is
// given up, in order, and the user is told which path was not, in the words
// the program uses for a disk that does not answer, in both languages. What
// the disk finds once it answers again is not listed.
TEST_F(SilentDiskPaths, StartupListsTheOtherPathsAndNamesTheSilentOne) {
    VT_NEED_DISK(disk.ok());
    disk.Set("getattr");
    const std::string hung = silent("x.txt");
    startApp();
    TheApp()->StartWithDocuments({hung, "a.txt", "missing.txt", base + "/b.txt"}, base);

    Window1 &w = TheWindow1();
    ASSERT_TRUE(
        WaitFor([&] { return TheApp()->lookingForDocuments() == 0 && dialogs.messages().size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return Scheduler::idle() && w.ListBox2()->ListCount() == 2; }));
    EXPECT_EQ(w.ListBox2()->Cell(0, 1), "a.txt");
    EXPECT_EQ(w.ListBox2()->Cell(1, 1), "b.txt");
    EXPECT_EQ(dialogs.messages()[0],
              "Items handed over to be listed were not listed (1):\n" + hung + " : the disk did not answer");
    EXPECT_EQ(UnansweredText({hung}, "ja"), "開くよう渡された項目を登録していません（1 件）：\n" + hung +
                                                " : ディスクが応答しませんでした");

    disk.Set("");
    ASSERT_TRUE(WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
    vt::testing::TurnEventLoop(std::chrono::milliseconds(50));
    EXPECT_TRUE(Scheduler::idle());
    EXPECT_EQ(w.ListBox2()->ListCount(), 2);
    EXPECT_EQ(dialogs.messages().size(), 1u);
}

// A later launch hands a healthy path and a silent one over the bus and
// waits for the answer. Every path not queued is refused: the silent one
// while the window is open; all of them once the window has gone, or when
// the program ends first, which answers at once without waiting for the
// disk.
TEST_F(SilentDiskPaths, ALaunchIsAnsweredWithEveryPathNotQueued) {
    VT_NEED_DISK(disk.ok());
    ASSERT_FALSE(InProcessBus::address().isEmpty()) << "dbus-daemon is needed (scripts/setup.sh installs it)";
    disk.Set("getattr");
    const struct {
        const char *what;
        std::function<void()> meanwhile;
        bool allRefused;
    } cases[] = {
        {"window open", [] {}, false},
        // Gone while the look waits; the disk then answers.
        {"window gone",
         [this] {
             Window::DestroyImplicitWindows();
             disk.Set("");
         },
         true},
        {"program ends", [] { App::_Exit(); }, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        startApp();
        OpenDocumentService service;
        ASSERT_EQ(JoinSession({}, base, service, kCeilingMs).start, SessionStart::First);
        const std::string hung = silent("x" + std::to_string(n++) + ".txt");
        const QByteArrayList asked{QByteArray::fromStdString(base + "/a.txt"),
                                   QByteArray::fromStdString(hung)};

        QDBusConnection caller =
            QDBusConnection::connectToBus(InProcessBus::address(), QStringLiteral("caller"));
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(kOpenDocumentBusName), QString::fromLatin1(kOpenDocumentObjectPath),
            QString::fromLatin1(kOpenDocumentInterface), QStringLiteral("Open"));
        call << QVariant::fromValue(asked) << QByteArray::fromStdString(base);
        QDBusPendingReply<QByteArrayList> reply = caller.asyncCall(call, kCeilingMs);
        ASSERT_TRUE(WaitFor([] { return TheApp()->lookingForDocuments() == 1; }));
        c.meanwhile();
        ASSERT_TRUE(WaitFor([&] { return reply.isFinished(); }));
        ASSERT_TRUE(reply.isValid()) << reply.error().message().toStdString();
        EXPECT_EQ(reply.value(), c.allRefused ? asked : QByteArrayList{QByteArray::fromStdString(hung)});
        if (TheApp() && TheApp()->MainWindowOpen()) {
            ASSERT_TRUE(
                WaitFor([] { return Scheduler::idle() && TheWindow1().ListBox2()->ListCount() == 1; }));
            EXPECT_EQ(TheWindow1().ListBox2()->Cell(0, 1), "a.txt");
        }

        LeaveSession();
        QDBusConnection::disconnectFromBus(QStringLiteral("vandry-tools"));
        QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
        endApp();
        disk.Set("getattr");
    }
}

// The program itself, started with a path on a silent disk between two
// healthy ones: the window shows at once, the healthy folder is listed
// without waiting, and the silent path is given up while the window answers
// (the program ends on any file call made on its window's thread).
TEST_F(SilentDiskPaths, TheProgramShowsItsWindowWhileAPathWaitsOnASilentDisk) {
    VT_NEED_DISK(disk.ok());
    testing::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon is needed (scripts/setup.sh installs it)";
    fs::create_directory(base + "/sub");
    disk.Set("getattr");
    const std::string hung = silent("x.txt");

    testing::Program program(bus.address(), base, {"sub", hung, "a.txt"});
    const std::vector<std::string> &told = program.waitForLines(4);
    ASSERT_EQ(told.size(), 4u) << "it told:" << program.told();
    EXPECT_EQ(told[0], "window");
    EXPECT_EQ(told[1], "row " + base + "/sub");
    std::vector<std::string> rest(told.begin() + 2, told.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"row " + base + "/a.txt", "unanswered " + hung}));
    EXPECT_EQ(program.process().state(), QProcess::Running);
    // A process that asked the disk can end only once the disk answers.
    disk.Set("");
}

} // namespace
} // namespace vt

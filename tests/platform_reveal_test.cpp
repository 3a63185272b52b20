/*
 * Tests turning file paths into file URIs and revealing a file, first by asking a file manager to
 * show the item and then by opening its parent folder. Most tests replace the two actions with
 * recording lambdas through SetRevealServicesForTesting: SetUp installs them and TearDown clears
 * them. The bus test instead starts a private dbus-daemon and registers a fake FileManager1
 * service that answers only on command. It checks that the reveal call returns at once and that
 * the folder is opened later, from the event loop, only after an error reply.
 */
#include "platform/reveal.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

using namespace vt;

namespace {

// Records each URI handed to the show and open actions and returns showOk or openOk, so a test can
// make either step fail. The lambdas capture this, so the Recorder must outlive its installation.
struct Recorder {
    bool showOk = true;
    bool openOk = true;
    std::vector<std::string> shown, opened;

    void install() {
        SetRevealServicesForTesting({
            [this](const std::string &uri) {
                shown.push_back(uri);
                return showOk;
            },
            [this](const std::string &uri) {
                opened.push_back(uri);
                return openOk;
            },
        });
    }
};

class RevealTest : public ::testing::Test {
protected:
    void SetUp() override { rec_.install(); }
    // Installs an empty set so that no service still points at rec_ once the fixture is destroyed.
    void TearDown() override { SetRevealServicesForTesting({}); }
    Recorder rec_;
};

} // namespace

TEST(RevealUri, KeepsEveryByteOfThePath) {
    struct Case {
        std::string path, uri;
    };
    // Spaces, reserved characters, % itself, non-UTF-8 bytes and newlines are percent-encoded byte
    // for byte. Relative paths, the empty path and paths with an embedded NUL give an empty
    // string.
    const Case cases[] = {
        {"/tmp/a b/c.txt", "file:///tmp/a%20b/c.txt"},
        {"/x/100%#?;&", "file:///x/100%25%23%3F%3B%26"},
        {"/x/\xE3\x81\x82", "file:///x/%E3%81%82"},  // あ
        {"/x/\xFF\xFE.bin", "file:///x/%FF%FE.bin"}, // not UTF-8
        {"/x/new\nline", "file:///x/new%0Aline"},
        {"relative/name", ""},
        {"", ""},
        {std::string("/x/a\0b", 6), ""},
    };
    for (const auto &c : cases) EXPECT_EQ(FileUriFromPath(c.path), c.uri) << c.path;
    // A trailing slash is ignored, so /a/b/ gives /a, and the parent of a top-level entry is the
    // root /.
    EXPECT_EQ(ParentFolderPath("/a/b/c.txt"), "/a/b");
    EXPECT_EQ(ParentFolderPath("/a/b/"), "/a");
    EXPECT_EQ(ParentFolderPath("/top"), "/");
}

TEST_F(RevealTest, FileManagerFirstThenTheFolder) {
    // When showing succeeds, only the item's URI is sent and the folder is never opened.
    EXPECT_TRUE(RevealInFileManager("/data/a b.txt"));
    EXPECT_EQ(rec_.shown, std::vector<std::string>{"file:///data/a%20b.txt"});
    EXPECT_TRUE(rec_.opened.empty());

    rec_.showOk = false;
    // Showing fails here, but the call still returns true because opening the parent folder,
    // /data/sub, succeeds.
    EXPECT_TRUE(RevealInFileManager("/data/sub/x.txt"));
    EXPECT_EQ(rec_.opened, std::vector<std::string>{"file:///data/sub"});

    rec_.openOk = false; // neither way works: reported, nothing else happens
    EXPECT_FALSE(RevealInFileManager("/data/y.txt"));
}

// Rejected paths return false before either service is called.
TEST_F(RevealTest, BadPathsAskNothing) {
    EXPECT_FALSE(RevealInFileManager("relative.txt"));
    EXPECT_FALSE(RevealInFileManager(std::string("/a\0b", 4)));
    EXPECT_TRUE(rec_.shown.empty());
    EXPECT_TRUE(rec_.opened.empty());
}

TEST_F(RevealTest, ScriptItemRevealsEachTextInOrder) {
    // Each string argument is revealed in order and the int32 is skipped; an empty argument list
    // reveals nothing.
    folderopenselect2({std::string("/one"), std::int32_t{7}, std::string("/two")});
    EXPECT_EQ(rec_.shown, (std::vector<std::string>{"file:///one", "file:///two"}));
    folderopenselect2({});
    EXPECT_EQ(rec_.shown.size(), 2u);
}

namespace {

// A file manager on the bus that takes every ShowItems request and answers
// only when told to.
class SilentFileManager : public QDBusVirtualObject {
public:
    // An empty introspection is enough, because the test only needs to receive incoming calls.
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override {
        requests.push_back(message);
        return true; // handled; the answer comes later, or never
    }
    std::vector<QDBusMessage> requests;
};

bool waitFor(const std::function<bool()> &done) {
    // Pumps the event loop in 10 ms slices until done holds or 10 s pass, then returns a final
    // check so that a timeout reports false.
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

TEST(RevealBus, AHangingFileManagerNeverBlocksTheWindow) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    // A private session bus for this test only.
    QProcess bus;
    bus.start(daemon,
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    // With --print-address the daemon writes its bus address as its first line; the test waits for
    // it and exports it as the session bus address.
    ASSERT_TRUE(bus.waitForReadyRead(10000));
    const QByteArray address = bus.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    SilentFileManager fm;
    {
        // The named fm connection owns the FileManager1 name and routes calls on its object path
        // to fm. Leaving the scope drops only this handle; the named connection stays open.
        QDBusConnection service =
            QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("fm"));
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fm));
    }
    std::vector<std::string> opened;
    // Only the open action is replaced; nullptr for show leaves showing to the real bus request
    // that fm receives.
    SetRevealServicesForTesting({nullptr, [&](const std::string &uri) {
                                     opened.push_back(uri);
                                     return true;
                                 }});

    // The request goes out and the call returns before any answer: a waiting
    // call would have timed out and opened the folder first.
    EXPECT_TRUE(RevealInFileManager("/data/sub/x y.txt"));
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(waitFor([&] { return !fm.requests.empty(); }));
    ASSERT_EQ(fm.requests.size(), 1u);
    EXPECT_EQ(fm.requests[0].member(), QStringLiteral("ShowItems"));
    // The single request must be ShowItems, with the item's encoded URI as its first argument.
    EXPECT_EQ(fm.requests[0].arguments().value(0).toStringList(),
              QStringList{QStringLiteral("file:///data/sub/x%20y.txt")});
    // A further pass of the event loop still opens nothing, so neither a timeout nor the pending
    // call triggers the fallback.
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.empty());

    // A refusal opens the folder instead, from the event loop.
    QDBusConnection service(QStringLiteral("fm"));
    // Reattaches to the fm connection by name and sends an error reply to the first request, which
    // should open the folder.
    service.send(fm.requests[0].createErrorReply(QDBusError::Failed, QStringLiteral("no")));
    ASSERT_TRUE(waitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{"file:///data/sub"});
    // An answer brings no folder.
    EXPECT_TRUE(RevealInFileManager("/data/z.txt"));
    ASSERT_TRUE(waitFor([&] { return fm.requests.size() == 2; }));
    service.send(fm.requests[1].createReply());
    // After a success reply to the second request and about 200 ms of event processing, the open
    // count must still be one.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(opened.size(), 1u);

    // Clearing the services, dropping the fm connection and killing the daemon keep the private
    // bus from outliving the test.
    SetRevealServicesForTesting({});
    QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
    bus.kill();
    bus.waitForFinished();
}

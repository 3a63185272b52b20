// Launches of the real program on a private session bus: a second launch
// hands its paths to the window of the first and ends; without an answering
// bus every launch starts its own window.
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Ends a child process, politely first; never waits without a bound.
void stop(QProcess &p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

// A dbus-daemon of its own for the test's lifetime.
class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return;
        proc_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                             QStringLiteral("--print-address=1")});
        QDeadlineTimer deadline(10000);
        while (!proc_.canReadLine() && !deadline.hasExpired() && proc_.state() != QProcess::NotRunning)
            proc_.waitForReadyRead(100);
        address_ = QString::fromUtf8(proc_.readLine().trimmed());
    }
    ~PrivateBus() { stop(proc_); }
    const QString &address() const { return address_; }

private:
    QProcess proc_;
    QString address_;
};

// A word of a shell script that gives exactly these bytes (QProcess would
// pass its arguments through UTF-8, which a name need not be).
std::string shellBytes(const std::string &bytes) {
    std::string out = "\"$(printf '";
    char oct[8];
    for (unsigned char c : bytes) {
        std::snprintf(oct, sizeof oct, "\\%03o", c);
        out += oct;
    }
    return out + "')\"";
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

// One run of vandry-tools, offscreen, telling its window, rows and raises
// on standard output.
class Program {
public:
    // `redirections` are the shell's, after the arguments ("3<file").
    Program(const QString &busAddress, const std::string &cwd, const std::vector<std::string> &args,
            const std::string &redirections = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VANDRY_TOOLS_TEST_TRACE"), QStringLiteral("1"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        proc_.setProcessEnvironment(env);
        proc_.setWorkingDirectory(QString::fromStdString(cwd));
        std::string script = "exec \"$0\"";
        for (const std::string &a : args) script += " " + shellBytes(a);
        if (!redirections.empty()) script += " " + redirections;
        proc_.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QString::fromStdString(script), QStringLiteral(VT_PROGRAM)});
    }
    ~Program() { stop(proc_); }

    // Waits until the program has told at least `count` lines.
    const std::vector<std::string> &waitForLines(std::size_t count, int ms = 15000) {
        QDeadlineTimer deadline(ms);
        while (read().size() < count && !deadline.hasExpired() && proc_.state() != QProcess::NotRunning)
            proc_.waitForReadyRead(50);
        return read();
    }
    bool finished(int ms = 15000) { return proc_.waitForFinished(ms); }
    QProcess &process() { return proc_; }
    const std::vector<std::string> &lines() { return read(); }

private:
    const std::vector<std::string> &read() {
        buffer_ += proc_.readAllStandardOutput();
        qsizetype nl;
        while ((nl = buffer_.indexOf('\n')) >= 0) {
            lines_.emplace_back(buffer_.constData(), static_cast<std::size_t>(nl));
            buffer_.remove(0, nl + 1);
        }
        return lines_;
    }

    QProcess proc_;
    QByteArray buffer_;
    std::vector<std::string> lines_;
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
    ASSERT_TRUE(second.finished());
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
    ASSERT_TRUE(third.finished());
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
    ASSERT_TRUE(second.finished());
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
        // Well under the bus library's own time-out of 25 s.
        Program second(c.address, base, {"b.txt"});
        EXPECT_EQ(second.waitForLines(2, 12000),
                  (std::vector<std::string>{"window", "row " + base + "/b.txt"}));
        EXPECT_EQ(second.process().state(), QProcess::Running);
        EXPECT_EQ(first.lines(), (std::vector<std::string>{"window", "row " + base + "/a.txt"}));
    }
}

} // namespace

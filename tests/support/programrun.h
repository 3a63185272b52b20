// Runs of the program itself for the tests: a private session bus, and one
// launch of vandry-tools that tells its window, rows and raises on standard
// output (VANDRY_TOOLS_TEST_TRACE; VT_PROGRAM is its path), and the session
// bus of the test program itself (InProcessBus).
#pragma once

#include "support/waitfor.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vt::testing {

// The ceiling of every wait for a launch, a line or a job, in the
// milliseconds Qt's calls take.
constexpr int kCeilingMs = static_cast<int>(std::chrono::milliseconds(kEventCeiling).count());

// Ends a child process, politely first; never waits without a bound.
inline void stop(QProcess &p) {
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
        QDeadlineTimer deadline(kCeilingMs);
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
inline std::string shellBytes(const std::string &bytes) {
    std::string out = "\"$(printf '";
    char oct[8];
    for (unsigned char c : bytes) {
        std::snprintf(oct, sizeof oct, "\\%03o", c);
        out += oct;
    }
    return out + "')\"";
}

// One run of vandry-tools, offscreen, telling its window, rows and raises
// on standard output.
class Program {
public:
    // `redirections` are the shell's, after the arguments ("3<file").
    // `display`: an X display to show the window on, offscreen without.
    Program(const QString &busAddress, const std::string &cwd, const std::vector<std::string> &args,
            const std::string &redirections = {}, const QString &display = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        env.insert(QStringLiteral("VANDRY_TOOLS_TEST_TRACE"), QStringLiteral("1"));
        // The program under test ends on a file call made on its window's
        // thread, as the tests do, unless the caller says otherwise.
        if (!env.contains(QStringLiteral("VT_CHECK_WINDOW_THREAD")))
            env.insert(QStringLiteral("VT_CHECK_WINDOW_THREAD"), QStringLiteral("abort"));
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
    const std::vector<std::string> &waitForLines(std::size_t count, int ms = kCeilingMs) {
        QDeadlineTimer deadline(ms);
        while (read().size() < count && !deadline.hasExpired() && proc_.state() != QProcess::NotRunning)
            proc_.waitForReadyRead(50);
        return read();
    }
    bool finished(int ms = kCeilingMs) { return proc_.waitForFinished(ms); }
    QProcess &process() { return proc_; }
    const std::vector<std::string> &lines() { return read(); }
    // What it told so far, for a failure's message.
    std::string told() {
        std::string out;
        for (const std::string &line : read()) out += "\n  " + line;
        return out.empty() ? " nothing" : out;
    }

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

// The session bus of the window this test program starts in itself: the bus
// library takes the address once per process, so one bus serves every test.
class InProcessBus : public ::testing::Environment {
public:
    static const QString &address() {
        if (!bus_) {
            bus_ = std::make_unique<PrivateBus>();
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
        }
        return bus_->address();
    }
    void TearDown() override { bus_.reset(); }

private:
    static inline std::unique_ptr<PrivateBus> bus_;
};

} // namespace vt::testing

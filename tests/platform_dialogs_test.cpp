/*
 * Checks that dialogs asked for by a worker `Thread` are shown from the main stack, and that the
 * worker gets back the answers. `JobThread` runs whatever `body` holds once the scheduler runs it.
 * Most tests install a `ScriptedDialogs` fake through `ScopedDialogService`; the fake hands out
 * queued answers and records each request. `BoxPresser` and the polling timers drive real
 * `QMessageBox` alerts from inside their own `exec()` loop. `Scheduler::waitIdle` lets queued jobs
 * finish before results are read, and `TearDown` shuts the scheduler down so no job outlives its
 * test.
 */
#include "platform/dialogs.h"
#include "platform/thread.h"
#include "support/waitfor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

using namespace vt;
using namespace std::chrono_literals;

namespace {

// A `Thread` whose work is the `body` function; `body` must be set before `Run()`, since
// `Event_Run` calls it unguarded and an empty `std::function` would throw.
class JobThread : public Thread {
public:
    std::function<void()> body;
    const char *className() const override { return "JobThread"; }

protected:
    void Event_Run() override { body(); }
};

// The third and fourth strings are the action and cancel captions, as the first test checks
// against the recorded request.
const AlertSpec kConfirm{"この処理は元に戻せませんが、よろしいですか？",
                         "よければ「実行する」ボタンを押してください", "実行する", "キャンセル"};

class DialogsTest : public ::testing::Test {
protected:
    // Shutting the scheduler down and turning off switching on every yield after each test keeps
    // jobs and that setting from carrying into the next test.
    void TearDown() override {
        Scheduler::shutdown();
        Scheduler::setSwitchOnEveryYield(false);
    }
};

TEST_F(DialogsTest, AWorkerGetsTheAnswersOfDialogsShownFromTheMainStack) {
    ScriptedDialogs fake;
    ScopedDialogService use(fake);
    // Answers are taken from the front of each queue. The folder answer ends in a byte that is not
    // valid UTF-8, so the test also shows a path's bytes come back unchanged.
    fake.alertAnswers = {AlertAnswer::Action, AlertAnswer::Cancel};
    fake.folderAnswers = {std::string("/tmp/dest\xff"), std::nullopt};

    std::vector<AlertAnswer> alerts;
    std::vector<std::optional<std::string>> folders;
    JobThread t;
    t.body = [&] {
        alerts.push_back(ShowAlert(kConfirm));
        alerts.push_back(ShowAlert(kConfirm));
        alerts.push_back(ShowAlert(kConfirm)); // queue empty: cancel
        folders.push_back(SelectFolder());
        folders.push_back(SelectFolder());
        MsgBox("完了しました");
    };
    t.Run();
    // Waiting here matters: `waitIdle` gives false if jobs are still pending at the ceiling, and
    // the worker may still be writing `alerts` and `folders`.
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));

    EXPECT_EQ(alerts,
              (std::vector<AlertAnswer>{AlertAnswer::Action, AlertAnswer::Cancel, AlertAnswer::Cancel}));
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], std::string("/tmp/dest\xff"));
    EXPECT_EQ(folders[1], std::nullopt);
    EXPECT_EQ(fake.messages(), std::vector<std::string>{"完了しました"});
    // Six requests in all: three alerts, two folder picks and one message box. Each request
    // records whether it was served on the main stack.
    ASSERT_EQ(fake.requests.size(), 6u);
    EXPECT_EQ(fake.requests[0].alert.actionCaption, "実行する");
    EXPECT_EQ(fake.requests[0].alert.cancelCaption, "キャンセル");
    for (const auto &r : fake.requests) EXPECT_TRUE(r.onMainStack);
}

TEST_F(DialogsTest, NoJobRunsWhileAWorkersDialogIsUp) {
    std::vector<std::string> log;
    JobThread asking, other;
    asking.body = [&] {
        MsgBox("first");
        log.push_back("asking resumed");
    };
    other.body = [&] { log.push_back("other"); };
    // The nested service is installed only after `Run()`, and the expected log shows it still
    // served the box, so the body starts only once the scheduler turns at `waitIdle`.
    asking.Run();
    // The dialog itself starts another job and turns the event loop, as a
    // real modal dialog would.
    struct Nested : ScriptedDialogs {
        std::function<void()> during;
        void msgBox(const std::string &text) override {
            ScriptedDialogs::msgBox(text);
            during();
        }
    } nested;
    nested.during = [&] {
        other.Run();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        log.push_back("dialog closed");
    };
    ScopedDialogService useNested(nested);
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    // "other" comes last. Although `other` was started and the event loop turned 20 times while
    // the box was up, it ran only after the asking worker resumed.
    EXPECT_EQ(log, (std::vector<std::string>{"dialog closed", "asking resumed", "other"}));
}

// Presses a button of the modal message box once it is up, from the event
// loop of its exec(); records whether that loop runs on the main stack.
class BoxPresser {
public:
    explicit BoxPresser(QString caption) : m_caption(std::move(caption)) {
        // Polls every 5 ms; the timer ticks only while some event loop turns, here the box's
        // `exec()`.
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }
    bool pressed = false;
    bool onMainStack = false;
    QString text;
    Qt::TextFormat format = Qt::AutoText;

private:
    void poll() {
        // This is null until `exec()` shows the box. A modal widget that is not a `QMessageBox` is
        // passed over.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) return;
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == m_caption) {
                // The timer stops first, so a later tick cannot press a button in the next box.
                // Text and format are read before `click()` closes the box.
                m_timer.stop();
                // `poll` runs from the box's own `exec()` loop, so this records whether that loop
                // runs off the worker fiber.
                onMainStack = !OnWorkerFiber();
                text = box->text();
                format = box->textFormat();
                pressed = true;
                b->click();
                return;
            }
        }
    }
    QString m_caption;
    QTimer m_timer;
};

TEST_F(DialogsTest, RealMessageBoxesAskedByAWorkerAreShownFromTheMainStack) {
    JobThread t;
    AlertAnswer answer = AlertAnswer::Cancel;
    bool resumed = false;
    {
        BoxPresser ok(QStringLiteral("OK"));
        t.body = [&] {
            MsgBox("<b>a.txt</b>");
            resumed = true;
        };
        t.Run();
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        EXPECT_TRUE(ok.pressed);
        EXPECT_TRUE(ok.onMainStack);
        EXPECT_EQ(ok.text, QStringLiteral("<b>a.txt</b>"));
        // Markup in the message is shown as plain text, not rendered as bold.
        EXPECT_EQ(ok.format, Qt::PlainText);
        EXPECT_TRUE(resumed);
    }
    struct Case {
        QString press;
        AlertAnswer expected;
    };
    for (const Case &c : {Case{QStringLiteral("実行する"), AlertAnswer::Action},
                          Case{QStringLiteral("キャンセル"), AlertAnswer::Cancel}}) {
        BoxPresser presser(c.press);
        // Starting from the opposite answer means an alert that never writes `answer` fails the
        // check.
        answer = c.expected == AlertAnswer::Action ? AlertAnswer::Cancel : AlertAnswer::Action;
        t.body = [&] { answer = ShowAlert(kConfirm); };
        t.Run();
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        EXPECT_TRUE(presser.pressed);
        EXPECT_TRUE(presser.onMainStack);
        EXPECT_EQ(presser.text, QString::fromUtf8(kConfirm.message.c_str()));
        EXPECT_EQ(answer, c.expected);
    }
}

// When the program shuts down while a worker waits on a box, the worker unwinds: the `Sentinel`
// destructor runs, and the line after `MsgBox` never does.
TEST_F(DialogsTest, ShutdownWhileAWorkerWaitsForADialogUnwindsIt) {
    bool unwound = false;
    struct Sentinel {
        bool &flag;
        ~Sentinel() { flag = true; }
    };
    struct QuitDuring : ScriptedDialogs {
        void msgBox(const std::string &text) override {
            ScriptedDialogs::msgBox(text);
            Scheduler::shutdown(); // the program quits while the box is up
        }
    } fake;
    ScopedDialogService use(fake);
    bool after = false;
    JobThread t;
    t.body = [&] {
        Sentinel s{unwound};
        MsgBox("x");
        after = true;
    };
    t.Run();
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(after);
}

} // namespace

// A stray key or closing the alert never consents to irreversible work; only
// the action button (clicked, or pressed with Space once it has the focus)
// goes on.
TEST_F(DialogsTest, OnlyTheActionButtonConfirmsAnAlert) {
    struct Case {
        const char *what;
        std::function<void(QMessageBox &)> act;
        AlertAnswer expected;
    };
    // Gives nullptr when no button has the caption; the cases that click through it rely on the
    // caption being present.
    auto button = [](QMessageBox &box, const char *caption) -> QAbstractButton * {
        for (QAbstractButton *b : box.buttons())
            if (b->text() == QString::fromUtf8(caption)) return b;
        return nullptr;
    };
    // A key as the user types it: to whatever has the focus in the alert.
    auto type = [](QMessageBox &box, Qt::Key key) {
        // With no focus widget, the key goes to the box itself.
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &box, key);
    };
    const Case cases[] = {
        {"Return", [&](QMessageBox &box) { type(box, Qt::Key_Return); }, AlertAnswer::Cancel},
        {"Enter", [&](QMessageBox &box) { type(box, Qt::Key_Enter); }, AlertAnswer::Cancel},
        {"Escape", [&](QMessageBox &box) { type(box, Qt::Key_Escape); }, AlertAnswer::Cancel},
        {"close", [](QMessageBox &box) { box.close(); }, AlertAnswer::Cancel},
        {"click cancel", [&](QMessageBox &box) { button(box, "キャンセル")->click(); }, AlertAnswer::Cancel},
        {"click action", [&](QMessageBox &box) { button(box, "実行する")->click(); }, AlertAnswer::Action},
        {"Space on the action button",
         [&](QMessageBox &box) {
             QAbstractButton *b = button(box, "実行する");
             b->setFocus();
             QTest::keyClick(b, Qt::Key_Space);
         },
         AlertAnswer::Action},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool acted = false;
        QTimer poll;
        poll.setInterval(5);
        // The first tick that finds the box acts once. `acted` and `poll.stop()` keep any later
        // tick from acting again.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || acted) return;
            acted = true;
            poll.stop();
            c.act(*box);
        });
        poll.start();
        // This runs on the test's own stack, not a worker, so the box's `exec()` turns the loop
        // that fires `poll`.
        const AlertAnswer answer = ShowAlert(kConfirm);
        EXPECT_TRUE(acted);
        EXPECT_EQ(answer, c.expected);
    }
}

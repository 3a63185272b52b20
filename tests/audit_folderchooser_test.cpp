// The folder chooser of a real Qt dialog, after a folder it was used for
// has gone silent: it opens without the window waiting for that disk.
#include "platform/dialogs.h"

#include "support/hangdisk.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace vt;

namespace {

// Answers the next folder chooser once it is shown: with `folder`, or
// closes it without one.
void AnswerChooser(const std::string &folder) {
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, folder] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        if (folder.empty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(QString::fromStdString(folder));
        dialog->selectFile(QString::fromStdString(folder));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    timer->start(10);
}

} // namespace

TEST(FolderChooser, AFolderLastChosenOnADiskThatWentSilentDoesNotFreezeTheWindow) {
    // What the chooser remembers goes to a folder of the test's own.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    std::filesystem::create_directory(disk.backing() + "/nas");
    const std::string chosen = disk.root() + "/nas";
    QtDialogs dialogs;
    AnswerChooser(chosen);
    EXPECT_EQ(dialogs.selectFolder(), std::optional<std::string>(chosen));

    disk.Set("getattr readdir open");
    std::atomic<bool> over{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        disk.Set("");
    });
    // The window's turns while the chooser opens and closes.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    beat.start(5);
    AnswerChooser("");
    (void)dialogs.selectFolder();
    longest = std::max(longest, clock.elapsed() - last);
    over = true;
    watchdog.join();
    EXPECT_LT(longest, 2000) << "the window stood still while the chooser looked at the silent disk";
}

// Shared entry point of every test program: a QApplication exists for the
// tests that need one (offscreen in CI), the rest simply ignore it.
#include "platform/fsfault.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // No file call runs on the window's thread: the seam ends a test that
    // makes one, unless VT_CHECK_WINDOW_THREAD says otherwise ("log", "0").
    if (qEnvironmentVariableIsEmpty("VT_CHECK_WINDOW_THREAD")) vt::fsfault::Watch(vt::fsfault::Breach::Abort);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

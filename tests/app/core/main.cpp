// The tests of the program's parts run inside a Qt application (event loop, SQL driver, local sockets), with a
// log that records every message for the tests to read.

#include "log_capture.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Items of the user interface need a GUI application; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    tarnova::Log::create()->addWriter(tarnova::test::capture());
    return RUN_ALL_TESTS();
}

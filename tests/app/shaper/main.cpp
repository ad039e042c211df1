// The shaper tests run inside a Qt application with a log that records every message. Flow controls are the
// simulated backend's: nothing here changes this machine's interfaces.

#include "app/core/log_capture.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    tarnova::Log::create()->addWriter(tarnova::test::capture());
    return RUN_ALL_TESTS();
}

// Route optimisation's tests run inside a Qt application (queued signals, deferred deletion) with a log that
// records every message.

#include "../core/log_capture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    tarnova::Log::create()->addWriter(tarnova::test::capture());
    return RUN_ALL_TESTS();
}

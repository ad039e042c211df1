// The tests of the program's parts run inside a Qt application (event loop, SQL driver, local sockets), with a
// log that records every message for the tests to read.

#include "log_capture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    tarnova::Log::create()->addWriter(tarnova::test::capture());
    return RUN_ALL_TESTS();
}

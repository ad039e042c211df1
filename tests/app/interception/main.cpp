// The interception tests run inside a Qt application (the apps they read are Qt objects) with the program's
// log on, recorded so that tests can read what was logged.

#include "app/core/log_capture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    tarnova::Log::create()->addWriter(tarnova::test::capture());
    return RUN_ALL_TESTS();
}

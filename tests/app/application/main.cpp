// The application object's tests make their own QApplication (the application object) in each test; the log
// records every message for the tests to read.

#include "application_fixture.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tarnova::Log::create()->addWriter(application_test::logCapture());
    return RUN_ALL_TESTS();
}

// Tests of sign-in and account handling run inside a Qt GUI application (event loop, sockets, SQL driver), with
// a log that records every message, and with TLS trusting the local test service's certificate authority.

#include "account_fixture.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    tarnova::Log::create()->addWriter(account_test::logCapture());
    account_test::trustTestAuthority();
    return RUN_ALL_TESTS();
}

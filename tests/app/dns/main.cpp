// The DNS tests run inside a Qt application with a log that records every message. Every call on the adapters'
// DNS settings and the resolver cache goes to a simulated backend: nothing here touches this machine's DNS.

#include "app/core/log_capture.h"
#include "dns/adapter_dns.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    tarnova::Log::create()->addWriter(tarnova::test::capture());
    tarnova::setDnsSettingsBackend(std::make_shared<tarnova::platform::dns_settings::SimulatedBackend>());
    return RUN_ALL_TESTS();
}

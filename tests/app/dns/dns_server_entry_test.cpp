#include "dns/dns_server_entry.h"

#include <gtest/gtest.h>

using namespace tarnova;

TEST(DnsServerEntry, StatusFollowsTheResponseTime) {
    DnsServer server;
    EXPECT_EQ(server.status(), DnsServer::Unresponsive);
    EXPECT_EQ(server.index(), -1);
    EXPECT_EQ(server.responseTimeMs(), DnsServer::kNoReply);
    const struct {
        int ms;
        DnsServer::Status status;
    } cases[] = {{-1, DnsServer::NotMeasured}, {0, DnsServer::Good},  {50, DnsServer::Good},
                 {51, DnsServer::Fair},        {100, DnsServer::Fair}, {101, DnsServer::Poor},
                 {200, DnsServer::Poor},       {201, DnsServer::Unresponsive}};
    int changes = 0;
    QObject::connect(&server, &DnsServer::statusChanged, [&] { ++changes; });
    for (const auto& c : cases) {
        server.setResponseTimeMs(c.ms);
        EXPECT_EQ(server.status(), c.status) << c.ms;
    }
    EXPECT_EQ(changes, 5) << "signalled only when the status changes";
    int indexChanges = 0;
    QObject::connect(&server, &DnsServer::indexChanged, [&] { ++indexChanges; });
    server.setIndex(3);
    server.setIndex(3);
    EXPECT_EQ(indexChanges, 1);
}

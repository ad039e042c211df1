#include "interception/dns_override_nat_table.h"

#include <gtest/gtest.h>

using namespace tarnova;
using namespace std::chrono_literals;

namespace {

TEST(DnsOverrideNatTable, ExpiryWithAnInjectedClock) {
    DnsOverrideNatTable::Clock::time_point now{};
    DnsOverrideNatTable table([&] { return now; });
    const uint32_t server = 0x0100000A, other_server = 0x0200000A, target = 0x08080808;
    uint32_t found = 0;

    table.insert(server, 5353, target);
    EXPECT_TRUE(table.lookup(target, 5353, found));
    EXPECT_EQ(found, server);
    EXPECT_FALSE(table.lookup(target, 5354, found)) << "another port";
    EXPECT_FALSE(table.lookup(server, 5353, found)) << "keyed by the translated address";

    // Two clients with one port towards one translated address share the key: the later insert wins.
    table.insert(other_server, 5353, target);
    EXPECT_TRUE(table.lookup(target, 5353, found));
    EXPECT_EQ(found, other_server);
    EXPECT_EQ(table.size(), 1u);

    table.insert(server, 1000, target); // the entry that will be used again
    table.insert(server, 2000, target); // the entry left alone
    now += 25s;
    EXPECT_TRUE(table.lookup(target, 1000, found)); // refreshed at 25 s
    now += 10s;                                     // 35 s: the idle entries are 35 s old, the refreshed one 10 s
    EXPECT_TRUE(table.lookup(target, 2000, found)) << "until an insert sweeps, a lookup still finds it";
    now += 31s;                         // 66 s
    table.insert(server, 3000, target); // sweeps: the last sweep was at 0
    EXPECT_FALSE(table.lookup(target, 5353, found));
    EXPECT_FALSE(table.lookup(target, 1000, found)) << "41 s idle";
    EXPECT_FALSE(table.lookup(target, 2000, found)) << "31 s idle after its lookup";
    EXPECT_TRUE(table.lookup(target, 3000, found));

    // Within 10 s of a sweep an insert does not sweep again.
    now += 9s;
    table.insert(server, 4000, target);
    now += 31s;
    table.insert(server, 5000, target); // 40 s after the last sweep: sweeps
    EXPECT_FALSE(table.lookup(target, 3000, found));
    EXPECT_FALSE(table.lookup(target, 4000, found));
    EXPECT_EQ(table.size(), 1u);

    // An age of exactly 30 s is not yet expired.
    now += 30s;
    table.sweep();
    EXPECT_TRUE(table.lookup(target, 5000, found));
}

} // namespace

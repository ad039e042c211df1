#include "dns/name_records.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tarnova::domain_name_server;
using namespace std::chrono;

TEST(SniffedRecord, KeepsEachAddressOnceAndScopeIdsApart) {
    SniffedRecord record;
    record.add_ipv4({10, 0, 0, 1});
    record.add_ipv4({10, 0, 0, 1});
    EXPECT_EQ(record.ipv4_count(), 1u);
    EXPECT_TRUE(record.contains_ipv4({10, 0, 0, 1}));
    EXPECT_FALSE(record.contains_ipv4({10, 0, 0, 2}));

    Ipv6Address v6;
    v6.bytes[15] = 1;
    record.add_ipv6(v6);
    Ipv6Address scoped = v6;
    scoped.scope_id = 3;
    EXPECT_TRUE(record.contains_ipv6(v6));
    EXPECT_FALSE(record.contains_ipv6(scoped));
}

TEST(SimpleRecord, AddressStaysAfterExpiryAndMovesWithEachResolution) {
    SimpleRecord record("game.example");
    EXPECT_FALSE(record.get_address());
    EXPECT_FALSE(record.get_expiry());

    const auto before = system_clock::now();
    record.set_address(0x04030201);
    EXPECT_EQ(record.get_address(), 0x04030201u);
    const auto expiry = *record.get_expiry();
    EXPECT_GE(expiry, time_point_cast<Ticks>(before) + hours(3));
    EXPECT_LE(expiry, time_point_cast<Ticks>(system_clock::now()) + hours(3));

    record.set_address(0x08070605, milliseconds(1));
    std::this_thread::sleep_for(milliseconds(5));
    TimePoint seen;
    EXPECT_TRUE(record.is_due(time_point_cast<Ticks>(system_clock::now()), seen));
    EXPECT_EQ(record.get_address(), 0x08070605u) << "an expired address is still answered";
}

TEST(Event, StaysSetAndTimesOut) {
    Event event;
    const auto start = steady_clock::now();
    EXPECT_FALSE(event.wait_until(system_clock::now() - seconds(1)));
    EXPECT_FALSE(event.wait_until(system_clock::now() + milliseconds(20)));
    EXPECT_GE(steady_clock::now() - start, milliseconds(15));

    event.set_one();
    EXPECT_TRUE(event.wait_until(system_clock::now() + hours(1))) << "a set event is not lost";
    EXPECT_TRUE(event.wait_until(system_clock::now() + hours(1)));

    Event shared;
    std::thread a([&] { shared.wait(); }), b([&] { shared.wait(); });
    std::this_thread::sleep_for(milliseconds(10));
    shared.set_all();
    a.join();
    b.join();
}

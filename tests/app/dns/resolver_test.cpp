#include "dns/domain_name_server.h"

#include "app/core/log_capture.h"
#include "dns/adapter_dns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

using namespace tarnova;
using namespace std::chrono;

namespace {

// A system resolver the test controls: answers from a table, counts the calls, and can be held.
struct FakeResolver {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, uint32_t> table;
    std::map<std::string, int> calls;
    bool hold = false;
    bool inside = false;

    std::optional<uint32_t> resolve(const std::string& name) {
        std::unique_lock lock(mutex);
        ++calls[name];
        inside = true;
        changed.notify_all();
        changed.wait(lock, [this] { return !hold; });
        inside = false;
        auto it = table.find(name);
        if (it == table.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    int count(const std::string& name) {
        std::lock_guard lock(mutex);
        return calls[name];
    }
};

template <typename Predicate> bool eventually(Predicate predicate, milliseconds limit = milliseconds(3000)) {
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return predicate();
}

std::shared_ptr<DomainNameServer> make_server(FakeResolver& fake, milliseconds lifetime = hours(3),
                                              milliseconds retry = milliseconds(30)) {
    DomainNameServer::ResolverTiming timing;
    timing.lifetime = duration_cast<domain_name_server::Ticks>(lifetime);
    timing.retry_pause = retry;
    timing.resolve = [&fake](const std::string& name) { return fake.resolve(name); };
    return std::make_shared<DomainNameServer>(timing);
}

} // namespace

TEST(Resolver, ResolvesNewNamesAtOnceAndAgainWhenTheyExpire) {
    FakeResolver fake;
    fake.table["a.example"] = 0x01020304;
    auto server = make_server(fake, milliseconds(150));
    auto record = server->resolve_domain("a.example");
    ASSERT_TRUE(eventually([&] { return record->get_address().has_value(); }));
    EXPECT_EQ(*record->get_address(), 0x01020304u);

    // Waits for the expiry, not busily: one call per lifetime.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(fake.count("a.example"), 1);
    {
        std::lock_guard lock(fake.mutex);
        fake.table["a.example"] = 0x05060708;
    }
    ASSERT_TRUE(eventually([&] { return record->get_address() == 0x05060708u; }));

    // A failed re-resolution keeps the old address.
    {
        std::lock_guard lock(fake.mutex);
        fake.table.erase("a.example");
    }
    const int before = fake.count("a.example");
    ASSERT_TRUE(eventually([&] { return fake.count("a.example") >= before + 2; }));
    EXPECT_EQ(record->get_address(), 0x05060708u);
    server->stop();
}

TEST(Resolver, AFailingNameDoesNotStarveTheOthersAndDuplicatesAreResolvedApart) {
    FakeResolver fake;
    fake.table["good.example"] = 0x0A000001;
    auto server = make_server(fake);
    auto bad = server->resolve_domain("ipv6-only.example");
    auto good = server->resolve_domain("good.example");
    auto again = server->resolve_domain("good.example");
    EXPECT_NE(good, again);
    ASSERT_TRUE(eventually([&] { return good->get_address() && again->get_address(); }));
    ASSERT_TRUE(eventually([&] { return fake.count("ipv6-only.example") >= 3; })) << "retried after each pause";
    EXPECT_FALSE(bad->get_address());
    server->stop();
}

TEST(Resolver, ReleasedRecordsLeaveTheQueueAndAnIdleThreadWaitsForNewNames) {
    FakeResolver fake;
    auto server = make_server(fake, hours(3), milliseconds(20));
    auto gone = server->resolve_domain("gone.example");
    ASSERT_TRUE(eventually([&] { return fake.count("gone.example") >= 1; }));
    gone.reset();
    std::this_thread::sleep_for(milliseconds(100));
    const int calls = fake.count("gone.example");
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(fake.count("gone.example"), calls) << "a released record is not resolved again";

    {
        std::lock_guard lock(fake.mutex);
        fake.table["late.example"] = 0x0B000001;
    }
    auto late = server->resolve_domain("late.example");
    ASSERT_TRUE(eventually([&] { return late->get_address().has_value(); }, milliseconds(1000)));
    server->stop();
}

TEST(Resolver, StopWaitsForTheResolutionInProgressAndIsIdempotent) {
    FakeResolver fake;
    fake.table["slow.example"] = 0x0C000001;
    fake.hold = true;
    auto server = make_server(fake);
    test::capture()->clear();
    auto record = server->resolve_domain("slow.example");
    {
        std::unique_lock lock(fake.mutex);
        ASSERT_TRUE(fake.changed.wait_for(lock, seconds(3), [&] { return fake.inside; }));
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        server->stop();
        stopped = true;
    });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(stopped.load()) << "stop waits for the system resolver";
    {
        std::lock_guard lock(fake.mutex);
        fake.hold = false;
    }
    fake.changed.notify_all();
    stopper.join();
    EXPECT_EQ(record->get_address(), 0x0C000001u) << "the record resolved in the last pass is still updated";
    EXPECT_TRUE(test::capture()->contains(Log::Debug, "DNS-resolver started"));
    EXPECT_TRUE(test::capture()->contains(Log::Debug, "DNS-resolver finished"));
    server->stop();

    auto idle = std::make_shared<DomainNameServer>();
    idle->stop();
    idle->stop();
}

TEST(Resolver, SystemResolverGivesIpv4OrNothing) {
    const auto loopback = resolve_ipv4("127.0.0.1");
    ASSERT_TRUE(loopback);
    EXPECT_EQ(*loopback, htonl(INADDR_LOOPBACK));
    // Names that would need a DNS server are not asked here: tests send nothing past loopback.
}

TEST(Resolver, ServerNotOwnedBySharedPointerCannotResolve) {
    DomainNameServer server;
    EXPECT_THROW(server.resolve_domain("a.example"), std::bad_weak_ptr);
}

#include "dns/adapter_dns.h"

#include "app/core/log_capture.h"
#include "dns/domain_name_server.h"

#include <gtest/gtest.h>

using namespace tarnova;
using namespace tarnova::test;
namespace ds = tarnova::platform::dns_settings;

namespace {

std::shared_ptr<ds::SimulatedBackend> fresh_backend() {
    auto backend = std::make_shared<ds::SimulatedBackend>();
    setDnsSettingsBackend(backend);
    capture()->clear();
    return backend;
}

ds::SimulatedBackend::Adapter adapter(int index, std::vector<std::string> assigned, bool up = true,
                                      bool gateway = true) {
    ds::SimulatedBackend::Adapter a;
    a.id = {index, "eth" + std::to_string(index)};
    a.up = up;
    a.ipv4Gateway = gateway;
    a.assigned = std::move(assigned);
    return a;
}

} // namespace

TEST(AdapterDns, SplitsServerLists) {
    const struct {
        const char* servers;
        const char* primary;
        const char* secondary;
    } cases[] = {
        {"A,B,C", "A", "B,C"},
        {"A", "A", ""},
        {"", "", ""},
        {",B", "", "B"},
    };
    for (const auto& c : cases) {
        DnsConfig config;
        config.servers = c.servers;
        EXPECT_EQ(DnsConfig::splitServers(config), std::make_pair(std::string(c.primary), std::string(c.secondary)))
            << c.servers;
    }
}

TEST(AdapterDns, ListsOnlyAdaptersThatAreUpWithAGateway) {
    auto backend = fresh_backend();
    EXPECT_TRUE(getActiveAdapters().empty());
    EXPECT_TRUE(capture()->take().empty());
    backend->setAdapters({adapter(1, {}, false), adapter(2, {}, true, false), adapter(3, {})});
    const auto active = getActiveAdapters();
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].guid.index, 3);
}

TEST(AdapterDns, SetsServersAndGoesBackToAutomatic) {
    auto backend = fresh_backend();
    backend->setAdapters({adapter(2, {"192.168.1.1"})});
    const ds::AdapterId id{2, "eth2"};
    EXPECT_TRUE(setInterfaceDnsServers(id, "1.1.1.1", ""));
    EXPECT_EQ(getInterfaceDnsConfig(id)->servers, "1.1.1.1");
    EXPECT_FALSE(setInterfaceDnsServers(id, "", "1.0.0.1"));
    EXPECT_TRUE(capture()->contains(Log::Error, "[DNS] No DNS servers provided"));
    EXPECT_TRUE(setInterfaceDnsServers(id, "1.1.1.1", "1.0.0.1"));
    EXPECT_TRUE(setInterfaceDnsConfig(id, DnsConfig{}));
    EXPECT_TRUE(getInterfaceDnsConfig(id)->automatic);
    EXPECT_EQ(backend->changes(), (std::vector<std::string>{"set 2 1.1.1.1", "set 2 1.1.1.1,1.0.0.1", "auto 2"}));

    DnsConfig withDoh;
    withDoh.automatic = false;
    withDoh.servers = "9.9.9.9";
    withDoh.doh.push_back({"https://dns.example/dns-query", 0});
    EXPECT_FALSE(setInterfaceDnsConfig(id, withDoh));
    EXPECT_TRUE(capture()->contains(Log::Error, "[DNS] DoH is not supported in this Windows version"));
    EXPECT_EQ(backend->changes().size(), 3u) << "refused before the system is asked";

    backend->failWrites(13);
    EXPECT_FALSE(setInterfaceDnsServers(id, "8.8.8.8", "8.8.4.4"));
    EXPECT_TRUE(capture()->contains(Log::Error, "[DNS] Cannot set DNS config: 13"));
    backend->failReads(5);
    EXPECT_FALSE(getInterfaceDnsConfig(id));
    EXPECT_TRUE(capture()->contains(Log::Error, "[DNS] Cannot get interface DNS config: 5"));
}

TEST(AdapterDns, SystemServersAreTheFirstTwoNonEmptyOnes) {
    auto backend = fresh_backend();
    const struct {
        std::vector<std::string> list;
        std::optional<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {{"", "8.8.8.8", "", "1.1.1.1", "9.9.9.9"}, std::make_pair("8.8.8.8", "1.1.1.1")},
        {{"8.8.8.8"}, std::make_pair("8.8.8.8", "")},
        {{"", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        backend->setAdapters({adapter(1, c.list)});
        const auto pair = getSystemDnsServers();
        ASSERT_EQ(pair.has_value(), c.expected.has_value());
        if (pair) {
            EXPECT_EQ(std::make_pair(pair->primary, pair->secondary), *c.expected);
        }
    }
    backend->failReads(2);
    EXPECT_FALSE(getSystemDnsServers());
    EXPECT_TRUE(capture()->contains(Log::Error, "[DNS] Cannot get network info: 2"));
}

TEST(CacheFlush, ReportsEachOutcomeAndNeverThrows) {
    auto backend = fresh_backend();
    std::vector<std::pair<std::string, std::string>> sent;
    Diagnostics::setLink([&](const std::string& kind, const std::string& text) { sent.emplace_back(kind, text); });

    flushWindowsDnsCache();
    EXPECT_TRUE(capture()->contains(Log::Debug, "Windows DNS Cache cleared"));
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"dns_cache_clear", ""}}));

    backend->setFlushOutcome(ds::FlushOutcome::failed);
    flushWindowsDnsCache();
    EXPECT_TRUE(capture()->contains(Log::Error, "Cannot flush Windows DNS Cache (error 5)"));

    backend->setFlushOutcome(ds::FlushOutcome::unavailable);
    flushWindowsDnsCache();
    EXPECT_TRUE(capture()->contains(Log::Warning, "No function found to flush Windows DNS Cache"));
    EXPECT_EQ(sent.size(), 1u);

    // Every DNS server flushes once when it is made: a sign-out and a new sign-in flush twice.
    backend->setFlushOutcome(ds::FlushOutcome::flushed);
    const int before = backend->flushCount();
    std::make_shared<DomainNameServer>();
    std::make_shared<DomainNameServer>();
    EXPECT_EQ(backend->flushCount(), before + 2);
    Diagnostics::setLink(nullptr);
}

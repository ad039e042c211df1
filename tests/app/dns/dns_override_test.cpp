// The DNS override's decision from the remote configuration's server text and the optimiser's state.

#include "app/core/log_capture.h"
#include "dns/dns_override.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using tarnova::DnsOverride;
using tarnova::Log;

namespace {

DnsOverride::Sources sources(std::optional<std::string> server, bool* in_use) {
    DnsOverride::Sources s;
    s.dns_override_server = [server] { return server; };
    s.optimizer_in_use = [in_use] { return *in_use; };
    return s;
}

TEST(DnsOverride, ServerTextsAndTheirOutcome) {
    struct Case {
        std::optional<std::string> server;
        Log::Level level;
        std::string line;
        bool enabled;
    };
    const Case cases[] = {
        {std::nullopt, Log::Level::Info, "[DnsOverride] Disabled by country", false},
        {"192.0.2.53", Log::Level::Info, "[DnsOverride] Redirect to 192.0.2.53", true},
        {"2001:db8::53", Log::Level::Error, "[DnsOverride] Invalid IPv4: 2001:db8::53", false},
        {"::ffff:192.0.2.53", Log::Level::Error, "[DnsOverride] Invalid IPv4: ::ffff:192.0.2.53", false},
        {"dns.example.net", Log::Level::Error, "[DnsOverride] Invalid IPv4: dns.example.net", false},
        {"192.0.2", Log::Level::Error, "[DnsOverride] Invalid IPv4: 192.0.2", false},
        // Parses and is logged, but 0 means no server.
        {"0.0.0.0", Log::Level::Info, "[DnsOverride] Redirect to 0.0.0.0", false},
    };
    for (const Case& c : cases) {
        tarnova::test::capture()->clear();
        bool in_use = false;
        DnsOverride override(nullptr, sources(c.server, &in_use));
        EXPECT_TRUE(tarnova::test::capture()->contains(c.level, c.line)) << c.line;
        EXPECT_EQ(override.enabled(), c.enabled) << c.line;
        if (!c.enabled) {
            EXPECT_EQ(override.redirectAddress(), 0u) << c.line;
        }
    }
    bool in_use = false;
    DnsOverride override(nullptr, sources("192.0.2.53", &in_use));
    const uint32_t address = override.redirectAddress();
    uint8_t bytes[4];
    std::memcpy(bytes, &address, 4);
    EXPECT_EQ(bytes[0], 192);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[3], 53);
}

TEST(DnsOverride, NoRemoteConfigurationMeansNoOverride) {
    tarnova::test::capture()->clear();
    DnsOverride override(nullptr, DnsOverride::Sources{{}, [] { return false; }});
    EXPECT_TRUE(tarnova::test::capture()->contains(Log::Level::Error, "[DnsOverride] Remote config is null"));
    EXPECT_FALSE(override.enabled());
    EXPECT_EQ(override.redirectAddress(), 0u);
}

TEST(DnsOverride, StaysOffWhileTheOptimisersServerIsInUse) {
    bool in_use = true;
    DnsOverride override(nullptr, sources("192.0.2.53", &in_use));
    EXPECT_FALSE(override.enabled());
    EXPECT_EQ(override.redirectAddress(), 0u);
    std::vector<bool> changed;
    QObject::connect(&override, &DnsOverride::enabledChanged, [&](bool value) { changed.push_back(value); });
    in_use = false;
    override.updateEnabled();
    override.updateEnabled();
    EXPECT_TRUE(override.enabled());
    EXPECT_EQ(changed, std::vector<bool>{true});
    EXPECT_NE(override.redirectAddress(), 0u);
}

} // namespace

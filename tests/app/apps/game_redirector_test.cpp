// Content-download redirections: made from the app's CDN rules, following the app's enabled state.

#include "apps/app.h"

#include <gtest/gtest.h>

namespace tarnova {
namespace {

using namespace std::chrono_literals;

TEST(GameRedirector, FollowsTheAppAndItsDnsRecords) {
    const QString rules = "[cdn] redirect *.cdn.game.com to mirror.example.net;\n"
                          "[dns] redirect dns.game.com to 10.0.0.1;\n"
                          "[cdn] redirect bad*template to other.net;\n";
    AppDefinition d;
    d.id = libtarnova::AppID(3);
    d.name = "Game";
    auto env = std::make_shared<AppEnvironment>();
    App app(d, nullptr, parseAppRules(3, rules, std::make_shared<Datacenters>(), std::make_shared<IpGroupTable>()),
            env);

    const uint32_t gameAddress = 0x01020304, otherAddress = 0x05060708, mirror = 0x0A0B0C0D;
    int registrations = 0;
    std::optional<uint32_t> resolved;
    auto dns = std::make_shared<RedirectorDns>();
    dns->find_domain = [&](const std::string& domain) -> std::function<bool(uint32_t)> {
        if (domain.find('*') != 0) {
            return nullptr; // no valid template
        }
        return [&](uint32_t address) { return address == gameAddress; };
    };
    dns->add_simple_record = [&](const std::string&) -> std::function<std::optional<uint32_t>()> {
        ++registrations;
        return [&] { return resolved; };
    };
    app.setup_game_redirectors(dns);
    ASSERT_EQ(app.game_redirectors().size(), 2u);
    EXPECT_TRUE(app.has_cdn_rules());
    const auto& first = *app.game_redirectors()[0];
    const auto& second = *app.game_redirectors()[1];
    EXPECT_EQ(first.domain_name(), "*.cdn.game.com");
    EXPECT_EQ(first.target_host(), "mirror.example.net");
    EXPECT_EQ(first.app_name(), "Game");
    EXPECT_FALSE(first.is_active());

    app.switch_to_dynamic_fs_continent(0);
    app.enable();
    EXPECT_TRUE(first.is_active());
    EXPECT_TRUE(second.is_active());
    EXPECT_EQ(registrations, 1);                                  // the bad template registers nothing
    EXPECT_EQ(first.redirect_address(gameAddress), std::nullopt); // target not resolved yet
    resolved = mirror;
    EXPECT_EQ(first.redirect_address(gameAddress), mirror);
    EXPECT_EQ(first.redirect_address(otherAddress), std::nullopt);
    EXPECT_EQ(second.redirect_address(gameAddress), std::nullopt);

    app.disable();
    EXPECT_FALSE(first.is_active());
    app.enable();
    EXPECT_EQ(registrations, 2);

    // A reset puts the CDN flag back when the app has redirectors.
    app.set_download_from_cdn(false);
    app.reset();
    EXPECT_TRUE(app.download_from_cdn());
}

TEST(GameRedirector, TranslationTableForgetsIdleEntries) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    RedirectNat nat([&now] { return now; });
    nat.insert(0x01020304, 50000, 0x0A0B0C0D);
    EXPECT_EQ(nat.lookup(0x0A0B0C0D, 50000), 0x01020304u);
    EXPECT_EQ(nat.lookup(0x0A0B0C0D, 50001), std::nullopt);
    now += 20s;
    EXPECT_EQ(nat.lookup(0x0A0B0C0D, 50000), 0x01020304u); // refreshed
    now += 25s;
    nat.insert(0x01020305, 50002, 0x0A0B0C0D);
    EXPECT_EQ(nat.size(), 2u);
    now += 31s;
    nat.insert(0x01020306, 50003, 0x0A0B0C0D);
    EXPECT_EQ(nat.size(), 1u);
}

} // namespace
} // namespace tarnova

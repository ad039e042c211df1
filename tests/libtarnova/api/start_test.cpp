#include "facade_fixture.h"

#include <libtarnova/ip_group.h>
#include <libtarnova/servers.h>

#include <arpa/inet.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace {

std::string without_remote_pings() {
    auto builder = facade_test::small_initial_data();
    builder.message.clear_remote_pings3();
    return builder.serialize();
}

using namespace facade_test;
using libtarnova::API;
using libtarnova::Error;
using libtarnova::NetworkMap;
using libtarnova::StartProgress;

// What the callbacks saw, each with the phase the start was in at that moment.
struct Seen {
    API* api = nullptr;
    std::vector<std::string> events;
    std::vector<AuthenticationResult> auth;
    std::vector<std::string> cities;
    std::vector<std::vector<uint32_t>> datacenter_ranges;
    std::string datacenter_alias;
    std::string ping_payload;
    uint32_t ping_target = 0;
    std::vector<uint32_t> community_servers;
    std::string password_bytes;

    void note(const std::string& what) {
        events.push_back(what + "@" + std::to_string(api->get_start_progress().get_phase()));
    }
};

Seen& seen(TARNOVA_USER_DATA data) {
    return *static_cast<Seen*>(data.pointer);
}

void install_callbacks(libtarnova::StartupOptions& options, Seen& record) {
    options.user_data.pointer = &record;
    options.on_public_key_received = [](std::shared_ptr<libtarnova::RsaPublicKey> key, TARNOVA_USER_DATA data) {
        EXPECT_TRUE(key);
        seen(data).note("key");
    };
    options.on_encrypted_password_generated = [](libtarnova::EncryptedPassword password, TARNOVA_USER_DATA data) {
        seen(data).password_bytes = password.bytes;
        seen(data).note("encrypted");
    };
    options.on_authentication_response = [](const AuthenticationResult* result, TARNOVA_USER_DATA data) {
        seen(data).auth.push_back(*result);
        seen(data).note("auth");
    };
    options.on_city_received = [](const CityRecord* city, TARNOVA_USER_DATA data) {
        seen(data).cities.push_back(std::to_string(city->id) + " " + std::string(city->name, city->name_length) + " " +
                                    std::string(city->country_code, city->country_code_length) + " " +
                                    std::to_string(city->continent));
        seen(data).note("city");
    };
    options.on_datacenters_count = [](size_t) {};
    options.on_datacenter_received = [](const DatacenterRecord* dc, TARNOVA_USER_DATA data) {
        seen(data).datacenter_ranges.emplace_back(dc->ranges, dc->ranges + 2 * dc->ranges_count);
        seen(data).datacenter_alias.assign(dc->alias, dc->alias_length);
        seen(data).ping_target = dc->ping_target_ipv4;
        seen(data).ping_payload.assign(reinterpret_cast<const char*>(dc->ping_target_payload),
                                       dc->ping_target_payload_length);
        seen(data).note("datacenter");
    };
    options.on_datacenters_received = [](const libtarnova::DatacenterMap* map, TARNOVA_USER_DATA data) {
        seen(data).note("datacenters " + std::to_string(map->size()));
    };
    options.on_ip_groups_received = [](const libtarnova::IpGroupMap* map, TARNOVA_USER_DATA data) {
        seen(data).note("ip groups " + std::to_string(map->size()));
    };
    options.on_app_received = [](std::shared_ptr<libtarnova::App> app, TARNOVA_USER_DATA data) {
        seen(data).note("app " + std::to_string(app->id.value));
    };
    options.on_bridge_server_received = [](const libtarnova::BridgeServerDescription* bridge, TARNOVA_USER_DATA data) {
        seen(data).note("bridge " + std::to_string(bridge->id));
    };
    options.on_community_server_received = [](std::shared_ptr<libtarnova::CommunityServer> server,
                                              TARNOVA_USER_DATA data) {
        seen(data).community_servers.push_back(server->id.value);
        seen(data).note("community " + server->name);
    };
}

// A session with something of every kind: cities (one of a country without continent), a data centre with
// two ranges and a ping target, an address group, an app whose second final server the map drops (it is of
// another server branch), and community servers (a duplicate id and one that cannot be built).
tarnova_test::InitialDataBuilder rich_initial_data() {
    auto builder = small_initial_data();
    builder.add_city(1, "Frankfurt", "DE");
    builder.add_city(2, "Atlantis", "ZZ");
    auto& dc = builder.add_datacenter(10, 1, {{"10.0.0.0", 8}, {"10.1.0.0", 16}});
    dc.set_ipv4(tarnova_test::ipv4_number("10.0.0.1"));
    dc.set_protocol(proto::INTERNET_PROTOCOL_UDP);
    dc.set_port(27015);
    // Incompressible, so the download takes several pieces.
    std::string payload(6000, '\0');
    uint32_t state = 12345;
    for (char& c : payload) {
        state = state * 1103515245 + 12345;
        c = static_cast<char>(state >> 24);
    }
    dc.set_payload(payload);
    dc.set_alias("fra1");
    builder.add_ip_group(3, {{"192.0.2.0", 24}});
    builder.add_final(102).set_git_branch("dev");
    builder.message.mutable_sorted_apps(0)->add_allowed_fs_ids(102);
    builder.add_community_server(5, 1, {101}).set_name("first");
    builder.add_community_server(5, 1, {101}).set_name("second");
    builder.add_community_server(9, 1).clear_original_app_id();
    return builder;
}

TEST_F(FacadeFixture, PasswordStartHandsOverEverythingInPhaseOrder) {
    const auto initial_data = rich_initial_data();
    service.set_initial_data(initial_data.serialize());
    Fault slow;
    slow.set_target(std::string(TestWebService::initial_data_target));
    slow.set_piece_size(512);
    slow.set_piece_delay_ms(5);
    service.add_fault(slow);

    Seen record;
    record.api = api.get();
    install_callbacks(options, record);
    options.on_webservices_pinged = [](libtarnova::PingedWebServices&) {};
    api->web_service->server_events_interval = std::chrono::milliseconds(20);
    api->timer_events_interval = std::chrono::milliseconds(20);

    // The loading screen's view: another thread polls while the I/O thread advances.
    std::atomic<bool> polling{true};
    std::vector<StartProgress::Snapshot> shown;
    std::thread poller([&] {
        while (polling.load()) {
            auto now = api->get_start_progress().get();
            if (shown.empty() || shown.back().text != now.text) {
                shown.push_back(std::move(now));
            }
        }
    });
    const StartOutcome outcome = start();
    polling.store(false);
    poller.join();
    ASSERT_EQ(outcome.error, std::string()) << outcome.exception;

    const std::vector<std::string> expected_events = {"key@3",
                                                      "encrypted@3",
                                                      "auth@10",
                                                      "city@88",
                                                      "datacenter@88",
                                                      "datacenters 1@88",
                                                      "ip groups 1@88",
                                                      "app 1@92",
                                                      "bridge 1@96",
                                                      "community first@96",
                                                      "community second@96"};
    EXPECT_EQ(record.events, expected_events);
    EXPECT_EQ(api->get_start_progress().get().text, "Completed");

    std::set<std::string> texts = {
        "Initialization",          "Request authentication environment", "Authentication",
        "Decompress initial data", "Deserialize initial data",           "Unpack geo information",
        "Unpack applications",     "Unpack available servers",           "Completed"};
    bool saw_download = false;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (i > 0) {
            EXPECT_LE(shown[i - 1].percent, shown[i].percent) << shown[i - 1].text << " then " << shown[i].text;
        }
        if (shown[i].text.rfind("Loading magic routes: ", 0) == 0) {
            saw_download = true;
            EXPECT_GE(shown[i].percent, 17);
            EXPECT_LE(shown[i].percent, 79);
        } else if (shown[i].text != "Loading magic routes") {
            EXPECT_TRUE(texts.count(shown[i].text)) << shown[i].text;
        }
    }
    EXPECT_TRUE(saw_download);

    // The service got the password the user typed, encrypted with its key; nothing secret was logged.
    EXPECT_EQ(service.last_decrypted_password(), password);
    EXPECT_EQ(record.password_bytes.size(), 256u);
    for (const auto& line : log.all()) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
        EXPECT_EQ(line.find("token-1"), std::string::npos) << line;
    }

    ASSERT_EQ(record.auth.size(), 1u);
    const AuthenticationResult& auth = record.auth[0];
    EXPECT_EQ(auth.user_id, 77);
    EXPECT_EQ(auth.vip, 2);
    EXPECT_EQ(auth.continent, TARNOVA_CONTINENT_EUROPE);
    EXPECT_EQ(auth.city, "Berlin");
    EXPECT_EQ(auth.isp, "Telekom");
    EXPECT_TRUE(auth.error_identifier.empty());
    EXPECT_EQ(api->get_authentication_token(), "token-1");
    EXPECT_EQ(api->get_authentication_session_id(), "session-1");
    EXPECT_EQ(api->get_user_id(), 77u);
    EXPECT_EQ(api->get_user_email(), email);
    EXPECT_EQ(api->get_user_hwid(), "hw-1234");
    EXPECT_EQ(api->get_user_asn(), "AS3320");
    EXPECT_EQ(api->get_user_country_name(), "Germany");
    EXPECT_EQ(api->get_user_country_code().to_string(), "DE");
    EXPECT_EQ(api->get_user_continent(), TARNOVA_CONTINENT_EUROPE);

    EXPECT_EQ(record.cities, std::vector<std::string>{"1 Frankfurt DE 4"});
    EXPECT_TRUE(log.has("E Cannot get continent for ZZ"));
    const std::vector<uint32_t> ranges = {0xFF000000u, 0x0A000000u, 0xFFFF0000u, 0x0A010000u};
    EXPECT_EQ(record.datacenter_ranges, std::vector<std::vector<uint32_t>>{ranges});
    EXPECT_EQ(record.datacenter_alias, "fra1");
    EXPECT_EQ(record.ping_target, 0x0A000001u);
    EXPECT_EQ(record.ping_payload, initial_data.message.sorted_datacenters(0).payload());

    const auto map = api->get_nullable_network_map();
    ASSERT_TRUE(map);
    EXPECT_EQ(map->datacenters.size(), 1u);
    EXPECT_EQ(map->ip_groups.size(), 1u);
    ASSERT_EQ(map->community_servers.size(), 1u);
    EXPECT_EQ(map->community_servers.begin()->second->name, "second");
    EXPECT_TRUE(log.has("E [CommunityServer #9] Cannot construct: Original app ID is not specified"));
    const auto& app = api->get_nullable_apps()->at(libtarnova::AppID(1));
    ASSERT_EQ(app->allowed_fs.size(), 1u);
    EXPECT_EQ(app->allowed_fs[0]->id.value, 101);
    EXPECT_EQ(map->state_flags.load() & (NetworkMap::flag_background_pinging | NetworkMap::flag_remote_pings_refresh),
              0);

    const auto location = api->get_ip_geolocation(htonl(tarnova_test::ipv4_number("10.1.2.3")));
    ASSERT_TRUE(std::holds_alternative<libtarnova::Geolocation>(location));
    EXPECT_EQ(std::get<libtarnova::Geolocation>(location).city, "Frankfurt");

    // The server-event stream runs with the session's token.
    ASSERT_TRUE(run_until([&] { return !service.requests_for(paths::server_events).empty(); }));
    proto::ServerEventRequest events_request;
    ASSERT_TRUE(events_request.ParseFromString(service.requests_for(paths::server_events).front().body));
    EXPECT_EQ(events_request.authentication_token(), "token-1");
}

// Which requests each credential leads to, and what the sign-in request carries.
TEST_F(FacadeFixture, CredentialKinds) {
    struct Case {
        const char* name;
        std::function<void(libtarnova::StartupOptions&)> configure;
        bool public_key_requested;
        int auth_method; // -1: not sent
        std::function<void(const proto::AuthRequest&)> check;
    };
    proto::AuthResponse social = good_auth_response();
    std::string stored_password;
    const std::vector<Case> cases = {
        {"plain password", [](auto&) {}, true, -1,
         [](const proto::AuthRequest& r) { EXPECT_EQ(r.encrypted_password().size(), 256u); }},
        // Encrypted earlier (a stored sign-in) with the service's key, and sent as it is.
        {"encrypted password",
         [&](auto& o) {
             libtarnova::RsaPublicKey key(service.public_key_pem().data(), service.public_key_pem().size());
             std::string encrypted;
             ASSERT_TRUE(key.encrypt(password, encrypted).ok());
             stored_password = encrypted;
             o.credential = libtarnova::EncryptedPasswordCredential{{encrypted.begin(), encrypted.end()}};
         },
         false, -1, [&](const proto::AuthRequest& r) { EXPECT_EQ(r.encrypted_password(), stored_password); }},
        {"google without e-mail",
         [](auto& o) {
             o.email.clear();
             o.credential = libtarnova::GoogleCredential{"google-credential"};
         },
         false, 1,
         [](const proto::AuthRequest& r) {
             EXPECT_EQ(r.google_account_credential(), "google-credential");
             EXPECT_TRUE(r.has_email());
             EXPECT_FALSE(r.has_encrypted_password());
         }},
        {"apple",
         [](auto& o) {
             o.credential = libtarnova::AppleCredential{"apple-credential", "Ada", "Lovelace"};
         },
         false, 2,
         [](const proto::AuthRequest& r) {
             EXPECT_EQ(r.apple_account_credential(), "apple-credential");
             EXPECT_EQ(r.apple_account_first_name(), "Ada");
             EXPECT_EQ(r.apple_account_last_name(), "Lovelace");
         }},
        {"token", [](auto& o) { o.credential = libtarnova::AuthenticationTokenCredential{"token-1"}; }, false, 3,
         [](const proto::AuthRequest& r) { EXPECT_EQ(r.authentication_token(), "token-1"); }},
        {"discord", [](auto& o) { o.credential = libtarnova::DiscordCredential{"discord-credential"}; }, false, 4,
         [](const proto::AuthRequest& r) { EXPECT_EQ(r.discord_account_credential(), "discord-credential"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_facade();
        service.clear_log();
        options = libtarnova::StartupOptions();
        options.email = email;
        options.credential = libtarnova::PlainPassword{password};
        options.hwid = "hw-1234";
        options.hwid2 = "hw-2";
        options.language = "de";
        options.client_version = "1.2.3";
        options.user_agent = "Tarnova/1.2.3";
        options.is_mobile_isp = true;
        options.positive_vm_test_index = 3;
        c.configure(options);
        if (c.auth_method == 1 || c.auth_method == 2 || c.auth_method == 4) {
            service.add_fault(answer(paths::login, 200, social.SerializeAsString()));
        }
        const StartOutcome outcome = start();
        EXPECT_EQ(outcome.error, std::string()) << outcome.exception;

        EXPECT_EQ(service.requests_for(paths::public_key).size(), c.public_key_requested ? 1u : 0u);
        if (!c.public_key_requested) {
            EXPECT_EQ(api->get_start_progress().get().percent, 100);
        }
        const auto logins = service.requests_for(paths::login);
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].method, "POST");
        EXPECT_EQ(logins[0].header("User-Agent"), "Tarnova/1.2.3");
        EXPECT_EQ(logins[0].header("browser-pragma"), "no-cache");
        for (const auto& other : service.requests()) {
            if (other.target != paths::login && other.target != paths::pong) {
                EXPECT_EQ(other.header_count("browser-pragma"), 0u) << other.target;
            }
        }
        proto::AuthRequest request;
        ASSERT_TRUE(request.ParseFromString(logins[0].body));
        EXPECT_EQ(request.has_auth_method(), c.auth_method >= 0);
        if (c.auth_method >= 0) {
            EXPECT_EQ(static_cast<int>(request.auth_method()), c.auth_method);
        }
        EXPECT_EQ(request.initial_data_version(), 2u);
        EXPECT_EQ(request.operating_system(), proto::OPERATING_SYSTEM_WINDOWS);
        EXPECT_EQ(request.hwid(), "hw-1234");
        EXPECT_EQ(request.hwid2(), "hw-2");
        EXPECT_TRUE(request.has_antivirus());
        EXPECT_EQ(request.positive_vm_test_index(), 3);
        EXPECT_FALSE(request.has_google_recaptcha_token());
        EXPECT_TRUE(request.use_app_regions() && request.use_community_servers() &&
                    request.client_supports_proxy_server_git_branch());
        EXPECT_EQ(request.ping_rule_request().os(), proto::OPERATING_SYSTEM_WINDOWS);
        EXPECT_TRUE(request.ping_rule_request().is_mobile_isp());
        c.check(request);
    }
}

TEST_F(FacadeFixture, SocialSignInTakesTheAnswersIdentity) {
    options.email.clear();
    options.credential = libtarnova::GoogleCredential{"google-credential"};
    auto response = good_auth_response();
    response.mutable_user()->clear_email();
    response.mutable_user()->clear_country_code();
    service.add_fault(answer(paths::login, 200, response.SerializeAsString()));
    const StartOutcome outcome = start();
    ASSERT_EQ(outcome.error, std::string()) << outcome.exception;
    EXPECT_EQ(api->get_user_email(), "");
    EXPECT_FALSE(api->get_user_country_code().is_defined());
    EXPECT_EQ(api->get_user_continent(), 0);
    EXPECT_EQ(api->get_authentication_token(), "token-2");
    EXPECT_TRUE(log.has("W Authentication response does not contain user country code"));
}

// Failures before anything is sent, and failures of the public key and the initial data.
TEST_F(FacadeFixture, StartFailures) {
    struct Case {
        const char* name;
        std::function<void(libtarnova::StartupOptions&)> configure;
        std::vector<Fault> faults;
        std::string initial_data; // replaces the good one when not empty
        std::string error;
        std::string exception;
        int phase;
    };
    const std::vector<Case> cases = {
        {"no hardware id, no e-mail",
         [](auto& o) {
             o.hwid.clear();
             o.email.clear();
         },
         {},
         "",
         "HardwareID is not specified.",
         "",
         0},
        {"no e-mail", [](auto& o) { o.email.clear(); }, {}, "", "E-mail is not specified.", "", 0},
        {"no e-mail for an encrypted password",
         [](auto& o) {
             o.email.clear();
             o.credential = libtarnova::EncryptedPasswordCredential{{1}};
         },
         {},
         "",
         "E-mail is not specified.",
         "",
         0},
        {"public key missing",
         [](auto&) {},
         {answer(paths::public_key, 404, "gone")},
         "",
         "Received HTTP 404 instead of public key.",
         "",
         3},
        {"bad public key", [](auto&) {}, {answer(paths::public_key, 200, "not a key")}, "", "", "Bad public key.", 3},
        {"initial data missing",
         [](auto&) {},
         {answer(TestWebService::initial_data_target, 404, "not found")},
         "",
         "Initial data response is HTTP 404: not found",
         "",
         17},
        // The error text keeps a short printable start of a body that may be megabytes long.
        {"initial data refused with a large body",
         [](auto&) {},
         {answer(TestWebService::initial_data_target, 500, "oops\x01" + std::string(300000, 'x'))},
         "",
         "Initial data response is HTTP 500: oops?" + std::string(195, 'x') + "...",
         "",
         17},
        {"initial data that does not parse",
         [](auto&) {},
         {},
         std::string("\x0a\x05", 2),
         std::string("Cannot deserialize initial data: ") + tarnova_error_to_string(5),
         "",
         84},
        {"initial data that does not inflate",
         [](auto&) {},
         {answer(TestWebService::initial_data_target, 200, "not gzip")},
         "",
         std::string("Cannot decompress initial data: ") + tarnova_error_to_string(101),
         "",
         80},
        {"initial data without remote pings",
         [](auto&) {},
         {},
         without_remote_pings(),
         "Cannot build network map: Remote pings is not defined.",
         "",
         96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_facade();
        service.clear_log();
        service.set_initial_data(c.initial_data.empty() ? small_initial_data().serialize() : c.initial_data);
        for (const Fault& fault : c.faults) {
            service.add_fault(fault);
        }
        options = libtarnova::StartupOptions();
        options.email = email;
        options.credential = libtarnova::PlainPassword{password};
        options.hwid = "hw-1234";
        c.configure(options);
        const StartOutcome outcome = start();
        if (c.exception.empty()) {
            EXPECT_EQ(outcome.error, c.error);
        } else {
            EXPECT_FALSE(outcome.error);
            EXPECT_EQ(outcome.exception, c.exception);
        }
        EXPECT_EQ(api->get_start_progress().get_phase(), c.phase);
        // Every failure stops the facade before it is reported.
        EXPECT_TRUE(api->get_stop_flag().is_stop_requested());
        if (c.phase == 0) {
            EXPECT_TRUE(service.requests().empty());
        }
    }
    EXPECT_TRUE(log.has("E [Decompressor] Cannot decompress: "));
}

TEST_F(FacadeFixture, DownloadTokenStaysOutOfTheLog) {
    const StartOutcome outcome = start();
    ASSERT_EQ(outcome.error, std::string()) << outcome.exception;
    EXPECT_TRUE(log.has("D Send HTTPS request: /initial-data/v2"));
    EXPECT_FALSE(log.has("dl-secret-7"));
    const auto downloads = service.requests_for(TestWebService::initial_data_target);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].target, std::string(TestWebService::initial_data_target) + "?token=dl-secret-7");
}

TEST_F(FacadeFixture, BackgroundSwitch) {
    api->set_background_routes_update(true);
    const StartOutcome outcome = start();
    ASSERT_EQ(outcome.error, std::string()) << outcome.exception;
    const auto map = api->get_nullable_network_map();
    ASSERT_TRUE(map);
    EXPECT_TRUE(log.has("D Bridges will be pinged in background"));
    EXPECT_NE(map->state_flags.load() & NetworkMap::flag_background_pinging, 0);
    constexpr uint8_t both = NetworkMap::flag_background_pinging | NetworkMap::flag_remote_pings_refresh;
    // As the program's GUI thread would: the switch is set there, the map changes on the I/O thread.
    std::thread gui([&] {
        EXPECT_TRUE(api->set_background_routes_update(true).ok());
        EXPECT_TRUE(api->set_background_routes_update(false).ok());
    });
    gui.join();
    EXPECT_FALSE(api->get_settings().background_routes_update.load());
    EXPECT_NE(map->state_flags.load() & both, 0) << "changed outside the I/O thread";
    io->restart();
    io->poll();
    EXPECT_TRUE(log.has("D Bridges will not be pinged in background"));
    EXPECT_EQ(map->state_flags.load() & both, 0);
    // Queued on and off and on again: the last one counts, and the pinging starts once.
    std::thread([&] {
        for (const bool on : {true, false, true}) {
            api->set_background_routes_update(on);
        }
    }).join();
    io->restart();
    io->poll();
    EXPECT_EQ(map->state_flags.load() & both, both);
    EXPECT_EQ(log.count("D Bridges will be pinged in background"), 2u);
}

} // namespace

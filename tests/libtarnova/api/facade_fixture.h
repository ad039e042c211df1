#pragma once

// A facade on its own io_context, pointed at the local test service over TLS on loopback, with one account
// and an initial data; the test thread runs the io_context, as the main program's I/O thread would.

#include <libtarnova/api.h>
#include <libtarnova/network_map.h>
#include <libtarnova/startup_options.h>

#include "../model/log_capture.h"
#include "service/test_web_service.h"
#include "support/initial_data_builder.h"
#include "webservice/service_paths.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace facade_test {

namespace proto = Tarnova_WebService_Protocol_L2;
namespace paths = libtarnova::service_paths;
using tarnova_test_service::Fault;
using tarnova_test_service::TestWebService;

inline constexpr const char* email = "player@example.com";
inline constexpr const char* password = "correct horse";

inline tarnova_test_service::Scenario make_scenario() {
    tarnova_test_service::Scenario scenario;
    auto* account = scenario.add_accounts();
    account->set_email(email);
    account->set_password(password);
    account->set_authentication_token("token-1");
    account->set_session_id("session-1");
    // A download token in the query, as the service may give one; it must never reach a log.
    account->set_initial_data_link(std::string(tarnova_test_service::TestWebService::initial_data_target) +
                                   "?token=dl-secret-7");
    auto* user = account->mutable_user();
    user->set_id(77);
    user->set_vip(2);
    user->set_country("Germany");
    user->set_country_code("DE");
    user->set_city("Berlin");
    user->set_asn("AS3320");
    user->set_isp("Telekom");
    user->set_ip("127.0.0.1");
    return scenario;
}

// A sign-in answer the service would accept; tests change what they need.
inline proto::AuthResponse good_auth_response() {
    proto::AuthResponse response;
    response.set_status(proto::AuthResponse::SUCCESS);
    response.set_authentication_token("token-2");
    response.set_authentication_session_id("session-2");
    response.set_initial_data_relative_link(std::string(TestWebService::initial_data_target));
    auto* user = response.mutable_user();
    user->set_id(78);
    user->set_country("France");
    user->set_country_code("FR");
    user->set_email("social@example.com");
    return response;
}

inline Fault answer(std::string_view target, int status, std::string body) {
    Fault fault;
    fault.set_target(std::string(target));
    fault.set_status(status);
    fault.set_body(std::move(body));
    return fault;
}

// One bridge, one final server and one app: enough for a network map.
inline tarnova_test::InitialDataBuilder small_initial_data() {
    tarnova_test::InitialDataBuilder builder;
    builder.add_final(101);
    builder.add_app(1, {101});
    builder.add_bridge(1);
    builder.add_fs_to_bridge(101, 1, 10);
    return builder;
}

struct StartOutcome {
    bool done = false;
    std::optional<std::string> error; // empty text for success
    std::string exception;
};

class FacadeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        tarnova_test_service::TestCertificateAuthority::shared();
        service.set_initial_data(small_initial_data().serialize());
        make_facade();
        options.email = email;
        options.credential = libtarnova::PlainPassword{password};
        options.hwid = "hw-1234";
    }

    void TearDown() override {
        if (api) {
            api->stop();
            EXPECT_TRUE(drain());
        }
    }

    void make_facade() {
        if (api) {
            api->stop();
            drain();
        }
        api = std::make_shared<libtarnova::API>(io);
        const char* host = "localhost";
        const uint16_t port = service.port();
        api->web_service->set_endpoints__threadsafe(&host, &port, 1);
    }

    // Spawns the start on the facade's io_context; the test runs the context.
    std::shared_ptr<StartOutcome> spawn_start() {
        auto outcome = std::make_shared<StartOutcome>();
        boost::asio::co_spawn(*io, api->start(options), [outcome](std::exception_ptr thrown, libtarnova::Error error) {
            outcome->done = true;
            if (thrown) {
                try {
                    std::rethrow_exception(thrown);
                } catch (const std::exception& e) {
                    outcome->exception = e.what();
                }
                return;
            }
            outcome->error = error.what();
        });
        return outcome;
    }

    template <typename T> std::optional<T> await(boost::asio::awaitable<T> operation) {
        std::optional<T> result;
        bool done = false;
        boost::asio::co_spawn(*io, std::move(operation), [&](std::exception_ptr thrown, T value) {
            done = true;
            if (thrown) {
                std::rethrow_exception(thrown);
            }
            result.emplace(std::move(value));
        });
        run_until([&] { return done; });
        return result;
    }

    // The start's outcome once it has finished (within the limit).
    StartOutcome start(std::function<void()> each_turn = {}) {
        auto outcome = spawn_start();
        run_until([&] {
            if (each_turn) {
                each_turn();
            }
            return outcome->done;
        });
        EXPECT_TRUE(outcome->done) << "start did not finish";
        return *outcome;
    }

    bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            io->restart();
            io->run_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Runs the context until no work is left in it: every coroutine and timer of the session has ended.
    bool drain(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            io->restart();
            io->run_for(std::chrono::milliseconds(20));
            if (io->stopped()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
        }
    }

    tarnova_test::LogCapture log;
    TestWebService service{make_scenario()};
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<libtarnova::API> api;
    libtarnova::StartupOptions options;
};

} // namespace facade_test

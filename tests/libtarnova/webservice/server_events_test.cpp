#include <libtarnova/webservice.h>

#include "web_fixture.h"
#include "webservice/service_paths.h"

#include <atomic>
#include <chrono>
#include <functional>

namespace {

using namespace web_test;
using libtarnova::BorrowedStopFlag;
using libtarnova::Error;
using libtarnova::WebService;
using tarnova_test_service::TestWebService;
namespace paths = libtarnova::service_paths;
namespace proto = Tarnova_WebService_Protocol_L2;

std::vector<std::string> events;

void on_authentication_expired() {
    events.push_back("authentication expired");
}
void on_password_expired() {
    events.push_back("password expired");
}
void on_token_expired() {
    events.push_back("token expired");
}
void on_token_outdated() {
    events.push_back("token outdated");
}
void on_days(int days) {
    events.push_back("days " + std::to_string(days));
}
void on_alert(int64_t timestamp, const char* text, size_t size) {
    EXPECT_EQ(text[size], '\0');
    events.push_back("alert " + std::to_string(timestamp) + " " + std::string(text, size));
}

class ServerEventsTest : public WebFixture {
protected:
    void SetUp() override {
        WebFixture::SetUp();
        events.clear();
        tarnova_webservice_on_authentication_expired = &on_authentication_expired;
        tarnova_webservice_on_password_expired = &on_password_expired;
        tarnova_webservice_on_authentication_token_expired = &on_token_expired;
        tarnova_webservice_on_authentication_token_outdated = &on_token_outdated;
        tarnova_webservice_on_subscription_days_received = &on_days;
        tarnova_webservice_on_alert_received = &on_alert;
        const char* host = "localhost";
        const uint16_t port = service.port();
        web->set_endpoints__threadsafe(&host, &port, 1);
    }

    void TearDown() override {
        tarnova_webservice_on_authentication_expired = nullptr;
        tarnova_webservice_on_password_expired = nullptr;
        tarnova_webservice_on_authentication_token_expired = nullptr;
        tarnova_webservice_on_authentication_token_outdated = nullptr;
        tarnova_webservice_on_subscription_days_received = nullptr;
        tarnova_webservice_on_alert_received = nullptr;
    }

    Error poll(std::string token = "token-1", const BorrowedStopFlag& stop = {}) {
        return run(web->get_server_events(std::move(token), stop));
    }

    proto::ServerEventRequest last_request() const {
        proto::ServerEventRequest request;
        const auto sent = service.requests_for(paths::server_events);
        EXPECT_FALSE(sent.empty());
        if (!sent.empty()) {
            EXPECT_EQ(sent.back().method, "POST");
            EXPECT_TRUE(request.ParseFromString(sent.back().body));
        }
        return request;
    }

    // Runs the client's context until the condition holds or the time is up.
    bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        io->restart();
        while (!condition() && std::chrono::steady_clock::now() < end) {
            io->run_for(std::chrono::milliseconds(10));
            io->restart();
        }
        return condition();
    }

    TestWebService service;
    std::shared_ptr<WebService> web = std::make_shared<WebService>(io);
};

proto::ServerEventResponse alert(const std::string& content, std::optional<int64_t> created_at) {
    proto::ServerEventResponse response;
    response.mutable_alert()->set_content(content);
    if (created_at) {
        response.mutable_alert()->set_created_at(*created_at);
    }
    return response;
}

TEST_F(ServerEventsTest, DispatchesEachReportedEvent) {
    struct Case {
        const char* name;
        std::function<void(proto::ServerEventResponse&)> fill;
        std::vector<std::string> expected;
        int64_t timestamp_after;
        const char* logged;
    };
    const Case cases[] = {
        {"both expiries, in order",
         [](auto& r) {
             r.set_password_expired(true);
             r.set_authentication_expired(true);
             r.set_subscription_days_left(12);
         },
         {"authentication expired", "password expired", "days 12"},
         0,
         "[WebService] Server notified that the authentication has expired"},
        {"token flags",
         [](auto& r) {
             r.set_authentication_token_expired(true);
             r.set_authentication_token_outdated(true);
         },
         {"token expired", "token outdated"},
         0,
         "[WebService] Server notified that the authentication token is outdated"},
        {"flag present but false", [](auto& r) { r.set_authentication_token_expired(false); }, {}, 0, nullptr},
        {"zero days still count",
         [](auto& r) { r.set_subscription_days_left(0); },
         {"days 0"},
         0,
         "[WebService] Subscription: 0 day(s)"},
        {"subscription error",
         [](auto& r) { r.set_subscription_error("no billing"); },
         {},
         0,
         "[WebService] Cannot get subscription: no billing"},
        {"alert",
         [](auto& r) { r = alert("Maintenance tonight", 1700000000); },
         {"alert 1700000000 Maintenance tonight"},
         1700000000,
         "[WebService] Received alert with timestamp 1700000000"},
        {"older alert still replaces", [](auto& r) { r = alert("Older", 5); }, {"alert 5 Older"}, 5, nullptr},
        {"negative time stamp kept", [](auto& r) { r = alert("Odd", -1); }, {"alert -1 Odd"}, -1, nullptr},
        {"alert without content",
         [](auto& r) { r = alert("", 1800000000); },
         {},
         -1,
         "[WebService] Received alert is ill-formed"},
        {"alert without time",
         [](auto& r) { r = alert("No time", std::nullopt); },
         {},
         -1,
         "[WebService] Received alert is ill-formed"},
        {"alert error",
         [](auto& r) { r.set_alert_error("alerts offline"); },
         {},
         -1,
         "[WebService] Cannot receive alert: alerts offline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        proto::ServerEventResponse response;
        c.fill(response);
        service.set_server_events({response});
        events.clear();
        {
            std::lock_guard lock(log_mutex);
            log_lines.clear();
        }
        const auto failure = poll();
        ASSERT_TRUE(failure.ok()) << failure.what();
        EXPECT_EQ(events, c.expected);
        EXPECT_EQ(web->last_alert_timestamp.load(), c.timestamp_after);
        if (c.logged != nullptr) {
            EXPECT_TRUE(logged_containing(c.logged));
        } else {
            EXPECT_FALSE(logged_containing("Server notified"));
        }
    }
}

TEST_F(ServerEventsTest, UnassignedCallbacksOnlyLog) {
    tarnova_webservice_on_alert_received = nullptr;
    tarnova_webservice_on_authentication_expired = nullptr;
    auto response = alert("Hello", 42);
    response.set_authentication_expired(true);
    service.set_server_events({response});
    ASSERT_TRUE(poll().ok());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(web->last_alert_timestamp.load(), 42);
    EXPECT_TRUE(logged_containing("[WebService] Server notified that the authentication has expired"));
}

TEST_F(ServerEventsTest, RequestCarriesTokenAndLastAlertOnlyWhenSet) {
    ASSERT_TRUE(poll("secret-token").ok());
    auto request = last_request();
    EXPECT_EQ(request.authentication_token(), "secret-token");
    EXPECT_FALSE(request.has_last_received_alert_timestamp());
    EXPECT_EQ(service.requests_for(paths::server_events).back().header_count("browser-pragma"), 0u);

    web->last_alert_timestamp = 1700000001;
    ASSERT_TRUE(poll("").ok());
    request = last_request();
    EXPECT_FALSE(request.has_authentication_token());
    EXPECT_EQ(request.last_received_alert_timestamp(), 1700000001);

    web->last_alert_timestamp = 0;
    ASSERT_TRUE(poll().ok());
    EXPECT_FALSE(last_request().has_last_received_alert_timestamp());
}

TEST_F(ServerEventsTest, FailuresNameTheirStep) {
    auto status = fault_for(paths::server_events);
    status.set_status(500);
    service.add_fault(status);
    EXPECT_STREQ(poll().what(), "Received response HTTP 500");

    auto garbled = fault_for(paths::server_events);
    garbled.set_body(std::string("\x08", 1)); // a varint cut off by the end of the body
    service.add_fault(garbled);
    EXPECT_EQ(std::string(poll().what()).rfind("Cannot parse response: ", 0), 0u);
    EXPECT_TRUE(events.empty());

    auto dropped = fault_for(paths::server_events);
    dropped.set_drop(true);
    dropped.set_times(2);
    service.add_fault(dropped);
    EXPECT_EQ(std::string(poll().what()).rfind("Cannot send HTTP-request: Cannot receive HTTP header: ", 0), 0u);

    auto flag = std::make_shared<std::atomic<bool>>(true);
    EXPECT_STREQ(poll("t", BorrowedStopFlag(flag)).what(), "Stopped.");
}

TEST_F(ServerEventsTest, LoopPollsEveryIntervalUntilStopped) {
    web->server_events_interval = std::chrono::milliseconds(50);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto owner = std::make_shared<int>(0);
    int token_reads = 0;
    auto token = [&token_reads] {
        ++token_reads;
        return std::string("loop-token");
    };
    service.set_server_events({alert("First", 100), alert("Second", 200)});

    ASSERT_TRUE(web->start_get_server_events(owner, token, BorrowedStopFlag(flag)).ok());
    EXPECT_STREQ(web->start_get_server_events(owner, token, BorrowedStopFlag(flag)).what(),
                 "Attempt to overwrite existing timer.");
    EXPECT_TRUE(service.requests_for(paths::server_events).empty());
    ASSERT_TRUE(run_until([&] { return service.requests_for(paths::server_events).size() >= 3; }));
    EXPECT_EQ(last_request().authentication_token(), "loop-token");
    EXPECT_EQ(last_request().last_received_alert_timestamp(), 200);
    EXPECT_GE(token_reads, 3);
    EXPECT_EQ(owner.use_count(), 2); // the loop keeps its owner alive

    flag->store(true);
    web->stop_get_server_events();
    ASSERT_TRUE(run_until([&] { return owner.use_count() == 1; }));
    EXPECT_FALSE(logged_containing("Server events timer broken"));
    web->stop_get_server_events(); // a second stop does nothing

    // A raised flag refuses a start; a fresh flag starts a new loop once the old one has ended.
    EXPECT_STREQ(web->start_get_server_events(owner, token, BorrowedStopFlag(flag)).what(), "Stopped.");
    auto fresh = std::make_shared<std::atomic<bool>>(false);
    web->server_events_interval = std::chrono::seconds(600);
    ASSERT_TRUE(web->start_get_server_events(owner, token, BorrowedStopFlag(fresh)).ok());
    io->restart();
    io->poll(); // the loop reaches its wait
    // Cancelled without a raised flag: the loop says its timer broke.
    web->stop_get_server_events();
    ASSERT_TRUE(run_until([&] { return logged_containing("[WebService] Server events timer broken: "); }));
}

TEST_F(ServerEventsTest, AFailedRequestDoesNotEndTheLoop) {
    web->server_events_interval = std::chrono::milliseconds(30);
    auto status = fault_for(paths::server_events);
    status.set_status(503);
    service.add_fault(status);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(web->start_get_server_events(
                       std::make_shared<int>(0), [] { return std::string("t"); }, BorrowedStopFlag(flag))
                    .ok());
    ASSERT_TRUE(run_until([&] { return service.requests_for(paths::server_events).size() >= 2; }));
    EXPECT_TRUE(logged_containing("[WebService] Cannot get server events: Received response HTTP 503"));
    flag->store(true);
    web->stop_get_server_events();
}

TEST_F(ServerEventsTest, StopBeforeAnyStartDoesNothing) {
    web->stop_get_server_events();
    EXPECT_TRUE(web->server_events_timer.expired());
}

} // namespace

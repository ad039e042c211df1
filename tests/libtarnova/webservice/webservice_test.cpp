#include <libtarnova/webservice.h>

#include "web_fixture.h"
#include "webservice/service_paths.h"

#include <atomic>
#include <chrono>

namespace {

using namespace web_test;
using libtarnova::BorrowedStopFlag;
using libtarnova::Error;
using libtarnova::HttpRequest;
using libtarnova::PingedWebServices;
using libtarnova::WebService;
using tarnova_test_service::Fault;
using tarnova_test_service::TestWebService;
namespace paths = libtarnova::service_paths;

struct Sent {
    Error error = Error::success();
    TARNOVA_HTTP_CODE code{-1};
    std::string body;
};

uint16_t closed_port() {
    TestWebService gone;
    return gone.port();
}

class WebServiceTest : public WebFixture {
protected:
    void use(const std::vector<std::pair<const char*, uint16_t>>& endpoints) {
        std::vector<const char*> hosts;
        std::vector<uint16_t> ports;
        for (const auto& [host, port] : endpoints) {
            hosts.push_back(host);
            ports.push_back(port);
        }
        web->set_endpoints__threadsafe(hosts.data(), ports.data(), hosts.size());
    }

    Sent send(std::string target, bool with_pragma = false, TARNOVA_SECONDS timeout = {5},
              const BorrowedStopFlag& stop = {}) {
        auto request = std::make_shared<HttpRequest>(HttpRequest::get, std::move(target));
        request->timeout = timeout;
        last_request = request;
        Sent sent;
        sent.error = run(web->send_http_request(request, sent.code, sent.body, stop, with_pragma));
        return sent;
    }

    static std::size_t connections_of(const TestWebService& service, std::string_view target) {
        std::set<std::size_t> ids;
        for (const auto& request : service.requests_for(target)) {
            ids.insert(request.connection);
        }
        return ids.size();
    }

    std::shared_ptr<WebService> web = std::make_shared<WebService>(io);
    std::shared_ptr<HttpRequest> last_request;
};

TEST_F(WebServiceTest, StartsWithTheBuiltInEndpointsAndDefaults) {
    const auto endpoints = web->get_endpoints__threadsafe();
    ASSERT_EQ(endpoints.size(), 4u);
    for (const auto& endpoint : endpoints) {
        EXPECT_EQ(endpoint->port, 443);
        EXPECT_FALSE(endpoint->ping.has_value());
    }
    EXPECT_EQ(web->pragma_value, "no-cache");
    EXPECT_EQ(web->last_alert_timestamp.load(), 0);
    EXPECT_FALSE(web->connection);
}

TEST_F(WebServiceTest, ReplacingEndpointsLeavesEarlierCopiesIntact) {
    const auto before = web->get_endpoints__threadsafe();
    use({{"localhost", 1000}});
    ASSERT_EQ(before.size(), 4u);
    EXPECT_EQ(before[0]->port, 443);
    const auto after = web->get_endpoints__threadsafe();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]->host, "localhost");
    EXPECT_EQ(after[0].get(), web->get_endpoints__threadsafe()[0].get());
    web->set_endpoints__threadsafe(nullptr, nullptr, 0);
    EXPECT_TRUE(web->get_endpoints__threadsafe().empty());
}

TEST_F(WebServiceTest, KeepsAndReusesTheConnectionOfThePong) {
    TestWebService service;
    use({{"localhost", service.port()}});
    const auto first = send("/a");
    ASSERT_TRUE(first.error.ok()) << first.error.what();
    EXPECT_EQ(first.code.value, 404);
    EXPECT_EQ(count_logged("[WebService] Establish new connection..."), 1u);
    ASSERT_TRUE(web->connection);

    const auto second = send("/b");
    ASSERT_TRUE(second.error.ok()) << second.error.what();
    EXPECT_EQ(count_logged("[WebService] Use existing connection"), 1u);
    EXPECT_EQ(count_logged("[WebService] Establish new connection..."), 1u);
    // The pong, the first and the second request share one TLS connection.
    EXPECT_EQ(service.accepted_connections(), 1u);
    EXPECT_EQ(service.requests().size(), 3u);
    EXPECT_EQ(service.requests().front().target, paths::pong);
}

TEST_F(WebServiceTest, AStatusOtherThan200IsStillASuccess) {
    TestWebService service;
    auto fault = fault_for("/broken");
    fault.set_status(500);
    fault.set_body("internal");
    service.add_fault(fault);
    use({{"localhost", service.port()}});
    const auto sent = send("/broken");
    ASSERT_TRUE(sent.error.ok());
    EXPECT_EQ(sent.code.value, 500);
    EXPECT_EQ(sent.body, "internal");
}

// A connection the server has closed is never written to again: the next request connects anew, also when
// the chosen endpoint closed it right after its pong.
TEST_F(WebServiceTest, DoesNotReuseAConnectionTheServerClosed) {
    for (const char* closing_target : {"/first", paths::pong.data()}) {
        SCOPED_TRACE(closing_target);
        TestWebService service;
        auto fault = fault_for(closing_target);
        fault.set_close_after(true);
        service.add_fault(fault);
        web = std::make_shared<WebService>(io);
        use({{"localhost", service.port()}});
        {
            std::lock_guard lock(log_mutex);
            log_lines.clear();
        }
        ASSERT_TRUE(send("/first").error.ok());
        const auto second = send("/second");
        ASSERT_TRUE(second.error.ok()) << second.error.what();
        EXPECT_EQ(second.code.value, 404);
        EXPECT_FALSE(logged_containing("Cannot send request in existing connection"));
        EXPECT_EQ(service.requests_for("/first").size(), 1u);
        EXPECT_EQ(service.requests_for("/second").size(), 1u);
        EXPECT_EQ(service.accepted_connections(), 2u);
    }
}

TEST_F(WebServiceTest, RetriesOnceOnAFreshConnection) {
    TestWebService service;
    use({{"localhost", service.port()}});
    ASSERT_TRUE(send("/warm-up").error.ok());

    auto dropped_once = fault_for("/flaky");
    dropped_once.set_drop(true);
    service.add_fault(dropped_once);
    const auto retried = send("/flaky");
    ASSERT_TRUE(retried.error.ok()) << retried.error.what();
    EXPECT_TRUE(
        logged_containing("[WebService] Cannot send request in existing connection (Cannot receive HTTP header: "));
    EXPECT_EQ(service.requests_for("/flaky").size(), 2u);
    EXPECT_EQ(connections_of(service, "/flaky"), 2u);

    auto dropped_twice = fault_for("/dead");
    dropped_twice.set_drop(true);
    dropped_twice.set_times(2);
    service.add_fault(dropped_twice);
    const auto failed = send("/dead");
    ASSERT_TRUE(failed.error.failed());
    EXPECT_EQ(std::string(failed.error.what()).rfind("Cannot receive HTTP header: ", 0), 0u) << failed.error.what();
    EXPECT_FALSE(web->connection);
    EXPECT_EQ(service.requests_for("/dead").size(), 2u);

    {
        std::lock_guard lock(log_mutex);
        log_lines.clear();
    }
    ASSERT_TRUE(send("/after").error.ok());
    EXPECT_EQ(count_logged("[WebService] Establish new connection..."), 1u);
}

TEST_F(WebServiceTest, ConnectFailuresAreNotRetried) {
    web->set_endpoints__threadsafe(nullptr, nullptr, 0);
    EXPECT_STREQ(send("/x").error.what(), "No servers to ping (on connect)");

    use({{"127.0.0.1", closed_port()}});
    EXPECT_STREQ(send("/x").error.what(), "no one server available (on connect)");
    EXPECT_EQ(count_logged("Ping servers over HTTPS..."), 2u);
    EXPECT_FALSE(web->connection);
}

TEST_F(WebServiceTest, StopBeforeTheCallSendsNothingAndDropsTheKeptConnection) {
    TestWebService service;
    use({{"localhost", service.port()}});
    ASSERT_TRUE(send("/a").error.ok());
    ASSERT_TRUE(web->connection);
    const auto count = service.requests().size();
    auto flag = std::make_shared<std::atomic<bool>>(true);
    EXPECT_STREQ(send("/b", false, {5}, BorrowedStopFlag(flag)).error.what(), "Stopped.");
    EXPECT_FALSE(web->connection);
    EXPECT_EQ(service.requests().size(), count);
}

TEST_F(WebServiceTest, PragmaFollowsTheChosenEndpointsVersion) {
    TestWebService plain;
    use({{"localhost", plain.port()}});
    ASSERT_TRUE(send("/a", true).error.ok());
    EXPECT_EQ(plain.requests_for("/a").at(0).header("browser-pragma"), "no-cache");
    ASSERT_TRUE(send("/b", false).error.ok());
    EXPECT_EQ(plain.requests_for("/b").at(0).header_count("browser-pragma"), 0u);

    tarnova_test_service::Scenario versioned;
    versioned.set_version("2024.7-test");
    TestWebService service(versioned);
    web = std::make_shared<WebService>(io);
    use({{"localhost", service.port()}});
    ASSERT_TRUE(send("/c", true).error.ok());
    EXPECT_EQ(web->pragma_value, "2024.7-test");
    EXPECT_EQ(last_request->browser_pragma, "2024.7-test");
    EXPECT_EQ(service.requests_for("/c").at(0).header("browser-pragma"), "2024.7-test");
}

TEST_F(WebServiceTest, ConcurrentRequestsUseTheirOwnConnections) {
    TestWebService service;
    auto slow = fault_for("/slow");
    slow.set_delay_ms(300);
    service.add_fault(slow);
    use({{"localhost", service.port()}});
    ASSERT_TRUE(send("/warm-up").error.ok());

    Sent a, b;
    const BorrowedStopFlag no_stop; // outlives both requests, which keep a reference to it
    auto ra = std::make_shared<HttpRequest>(HttpRequest::get, "/slow");
    auto rb = std::make_shared<HttpRequest>(HttpRequest::get, "/fast");
    int done = 0;
    auto finish = [&](std::exception_ptr, Error e, Sent& into) {
        into.error = std::move(e);
        ++done;
    };
    boost::asio::co_spawn(*io, web->send_http_request(ra, a.code, a.body, no_stop, false),
                          [&](std::exception_ptr p, Error e) { finish(p, std::move(e), a); });
    boost::asio::co_spawn(*io, web->send_http_request(rb, b.code, b.body, no_stop, false),
                          [&](std::exception_ptr p, Error e) { finish(p, std::move(e), b); });
    io->restart();
    while (done < 2 && io->run_one() > 0) {
    }
    ASSERT_TRUE(a.error.ok()) << a.error.what();
    ASSERT_TRUE(b.error.ok()) << b.error.what();
    EXPECT_NE(service.requests_for("/slow").at(0).connection, service.requests_for("/fast").at(0).connection);
    ASSERT_TRUE(web->connection);
    // The slow one finished last, so its connection is the one kept.
    const auto kept = service.requests_for("/slow").at(0).connection;
    ASSERT_TRUE(send("/next").error.ok());
    EXPECT_EQ(service.requests_for("/next").at(0).connection, kept);
}

// Endpoint choice: only answered pongs count; the others keep the time-out as their time.
TEST_F(WebServiceTest, ChoosesTheAnsweringEndpointAndReportsTheRanking) {
    TestWebService answering;
    tarnova_test_service::Scenario bad_pong;
    auto* fault = bad_pong.add_faults();
    fault->set_target(std::string(paths::pong));
    fault->set_times(0);
    fault->set_body(std::string(paths::pong_text.substr(1)));
    TestWebService wrong(bad_pong);
    const uint16_t nobody = closed_port();
    use({{"127.0.0.1", nobody}, {"localhost", answering.port()}, {"localhost", wrong.port()}});

    std::vector<PingedWebServices> reports;
    web->webservices_pinged_handler = [&](PingedWebServices& list) { reports.push_back(list); };
    ASSERT_TRUE(send("/x", false, {3}).error.ok());
    ASSERT_EQ(reports.size(), 1u);
    const auto& list = reports[0];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].port, answering.port());
    EXPECT_LT(list[0].ping, 3000);
    EXPECT_EQ(list[1].port, wrong.port());
    EXPECT_EQ(list[1].ping, 3000);
    EXPECT_EQ(list[2].port, nobody);
    EXPECT_EQ(list[2].ping, 3000);
    EXPECT_EQ(answering.requests_for("/x").size(), 1u);
    EXPECT_TRUE(logged_containing("Cannot ping localhost: Response is not a pong"));
    EXPECT_TRUE(logged_containing("Cannot ping 127.0.0.1: Cannot connect to 127.0.0.1:"));
}

TEST_F(WebServiceTest, OnlyTheExactPongTextIsAPong) {
    std::string lower(paths::pong_text);
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const struct {
        std::string body;
        int status;
        const char* logged;
    } cases[] = {
        {std::string(paths::pong_text.substr(0, 37)), 200, "Cannot ping localhost: Response is not a pong"},
        {std::string(paths::pong_text) + "}", 200, "Cannot ping localhost: Response is not a pong"},
        {lower, 200, "Cannot ping localhost: Response is not a pong"},
        {std::string(paths::pong_text), 503, "Cannot ping localhost: Bad pong: HTTP 503"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        TestWebService service;
        auto fault = fault_for(paths::pong);
        fault.set_body(c.body);
        fault.set_status(c.status);
        service.add_fault(fault);
        web = std::make_shared<WebService>(io);
        use({{"localhost", service.port()}});
        EXPECT_STREQ(send("/x", false, {3}).error.what(), "no one server available (on connect)");
        EXPECT_TRUE(logged_containing(c.logged));
    }
}

TEST_F(WebServiceTest, AHangingEndpointCostsNoMoreThanTheTimeOut) {
    TestWebService answering;
    TestWebService hanging;
    auto stall = fault_for(paths::pong);
    stall.set_stall(true);
    hanging.add_fault(stall);
    use({{"localhost", hanging.port()}, {"localhost", answering.port()}});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(send("/x", false, {1}).error.ok());
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
    EXPECT_TRUE(logged_containing("Ping to localhost is still in progress, ignore."));
    EXPECT_EQ(answering.requests_for("/x").size(), 1u);

    // When every endpoint answers, connect does not wait for the time-out.
    web = std::make_shared<WebService>(io);
    use({{"localhost", answering.port()}});
    const auto quick_start = std::chrono::steady_clock::now();
    ASSERT_TRUE(send("/y", false, {30}).error.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - quick_start, std::chrono::seconds(5));
}

TEST_F(WebServiceTest, ATimeOutTooLargeForTheReportThrowsARangeError) {
    TestWebService answering;
    use({{"127.0.0.1", closed_port()}, {"localhost", answering.port()}});
    web->webservices_pinged_handler = [](PingedWebServices&) {};
    try {
        send("/x", false, {2'147'484});
        FAIL() << "expected a range error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "bad numeric conversion: positive overflow");
    }
}

TEST_F(WebServiceTest, SynchronousRankingOrdersByTimeAndChecksTheHostName) {
    TestWebService answering;
    TestWebService::Options misnamed_options;
    misnamed_options.certificate_names = {"other.example"};
    TestWebService misnamed({}, misnamed_options);
    TestWebService hanging;
    auto stall = fault_for(paths::pong);
    stall.set_stall(true);
    hanging.add_fault(stall);
    const uint16_t nobody = closed_port();
    use({{"127.0.0.1", nobody},
         {"localhost", misnamed.port()},
         {"localhost", answering.port()},
         {"localhost", hanging.port()}});
    web->ranking_step_timeout = std::chrono::milliseconds(300);

    const auto ranked = web->ping_webservices_and_sort_by_ping__threadsafe();
    ASSERT_EQ(ranked.size(), 4u);
    EXPECT_EQ(ranked[0]->port, answering.port());
    ASSERT_TRUE(ranked[0]->ping.has_value());
    // The others never answered, so they follow in reverse list order.
    EXPECT_EQ(ranked[1]->port, hanging.port());
    EXPECT_EQ(ranked[2]->port, misnamed.port());
    EXPECT_EQ(ranked[3]->port, nobody);
    for (std::size_t i = 1; i < ranked.size(); ++i) {
        EXPECT_FALSE(ranked[i]->ping.has_value());
    }
    EXPECT_TRUE(misnamed.requests().empty());
    EXPECT_TRUE(logged_containing("Cannot perform SSL-handshake with localhost : "));
    EXPECT_TRUE(logged_containing("Cannot receive HTTP-response from localhost : "));
    // The objects are the web service's own.
    EXPECT_TRUE(web->get_endpoints__threadsafe()[2]->ping.has_value());
    EXPECT_FALSE(web->connection);
}

} // namespace

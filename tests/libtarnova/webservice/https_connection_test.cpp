#include "web_fixture.h"
#include "webservice/https_connection.h"

#include <atomic>

#include <boost/beast/http/field.hpp>

namespace {

using namespace web_test;
using libtarnova::BorrowedStopFlag;
using libtarnova::Error;
using libtarnova::HttpRequest;
using libtarnova::HttpsConnection;
using tarnova_test_service::Fault;
using tarnova_test_service::TestWebService;

struct Exchange {
    Error error = Error::success();
    TARNOVA_HTTP_CODE code{-1};
    std::string body;
    std::map<std::string, std::string> headers;
    std::vector<uint64_t> progress;
    std::optional<uint64_t> content_length;
};

class HttpsConnectionTest : public WebFixture {
protected:
    std::shared_ptr<HttpsConnection> connect(const char* host = "localhost", TARNOVA_SECONDS timeout = {5}) {
        auto connection = std::make_shared<HttpsConnection>(io);
        auto failure = run(connection->connect(host, service.port(), timeout, BorrowedStopFlag()));
        EXPECT_TRUE(failure.ok()) << failure.what();
        return connection;
    }

    Exchange exchange(const std::shared_ptr<HttpsConnection>& connection, std::shared_ptr<HttpRequest> request,
                      const BorrowedStopFlag& stop = {}) {
        Exchange result;
        request->on_progress = [&](uint64_t total) { result.progress.push_back(total); };
        request->on_content_length = [&](uint64_t length) { result.content_length = length; };
        result.error = run(connection->request(request, result.code, result.body, stop, &result.headers));
        return result;
    }

    static std::shared_ptr<HttpRequest> get(std::string target = "/data") {
        return std::make_shared<HttpRequest>(HttpRequest::get, std::move(target));
    }

    TestWebService service;
};

struct ShapeCase {
    const char* name;
    int status;
    std::size_t body_size;
    Fault::Framing framing;
    bool close_after;
    bool kept;
};

// Each way a response can frame its body: the whole body arrives, progress ends at its size, and the
// connection stays usable exactly when the response allows it.
TEST_F(HttpsConnectionTest, ReadsEveryBodyFramingCompletely) {
    const ShapeCase cases[] = {
        {"length", 200, 3000, Fault::LENGTH, false, true},
        {"empty length", 200, 0, Fault::LENGTH, false, true},
        {"no content", 204, 0, Fault::LENGTH, false, true},
        {"chunked", 200, 3000, Fault::CHUNKED, false, true},
        {"close delimited", 200, 3000, Fault::CLOSE_DELIMITED, false, false},
        {"connection close", 200, 100, Fault::LENGTH, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body(c.body_size, '\0');
        for (std::size_t i = 0; i < body.size(); ++i) {
            body[i] = static_cast<char>('a' + i % 26);
        }
        auto fault = fault_for("/data");
        fault.set_status(c.status);
        fault.set_body(body);
        fault.set_framing(c.framing);
        fault.set_close_after(c.close_after);
        fault.set_piece_size(700);
        service.add_fault(fault);

        auto connection = connect();
        const auto result = exchange(connection, get());
        ASSERT_TRUE(result.error.ok()) << result.error.what();
        EXPECT_EQ(result.code.value, c.status);
        EXPECT_EQ(result.body, body);
        if (!body.empty()) {
            ASSERT_FALSE(result.progress.empty());
            EXPECT_TRUE(std::is_sorted(result.progress.begin(), result.progress.end()));
            EXPECT_EQ(result.progress.back(), body.size());
        }
        if (c.framing == Fault::CHUNKED) {
            EXPECT_GE(result.progress.size(), 3u);
        }
        EXPECT_EQ(result.content_length.has_value(), c.framing == Fault::LENGTH && c.status != 204);
        EXPECT_EQ(connection->is_reusable(), c.kept);
        if (!c.kept) {
            EXPECT_TRUE(logged_containing("Server asked to close connection"));
            const auto again = exchange(connection, get());
            EXPECT_TRUE(again.error.failed());
        } else {
            const auto again = exchange(connection, get("/other"));
            EXPECT_TRUE(again.error.ok()) << again.error.what();
            EXPECT_EQ(again.code.value, 404);
        }
    }
}

TEST_F(HttpsConnectionTest, SendsHeadersAsConfigured) {
    auto connection = connect();
    auto post = std::make_shared<HttpRequest>(HttpRequest::post, "/empty-post");
    post->headers[boost::beast::http::field::user_agent] = "Tarnova/1.0";
    post->headers[boost::beast::http::field::accept] = "application/json";
    post->browser_pragma = "no-cache";
    ASSERT_TRUE(exchange(connection, post).error.ok());

    auto with_body = std::make_shared<HttpRequest>(HttpRequest::post, "/with-body");
    with_body->body = std::string("\0\x01payload", 9);
    ASSERT_TRUE(exchange(connection, with_body).error.ok());

    const auto empty = service.requests_for("/empty-post").at(0);
    EXPECT_EQ(empty.method, "POST");
    EXPECT_EQ(empty.header("Host"), "localhost");
    EXPECT_EQ(empty.header_count("User-Agent"), 1u);
    EXPECT_EQ(empty.header("User-Agent"), "Tarnova/1.0");
    EXPECT_EQ(empty.header("Accept"), "application/json");
    EXPECT_EQ(empty.header("browser-pragma"), "no-cache");
    EXPECT_EQ(empty.header_count("Content-Length"), 0u);
    EXPECT_TRUE(empty.body.empty());

    const auto full = service.requests_for("/with-body").at(0);
    EXPECT_EQ(full.header("User-Agent"), "Boost.Beast/356");
    EXPECT_EQ(full.header("Content-Length"), "9");
    EXPECT_EQ(full.header_count("browser-pragma"), 0u);
    EXPECT_EQ(full.body, std::string("\0\x01payload", 9));
    EXPECT_EQ(full.connection, empty.connection);
}

TEST_F(HttpsConnectionTest, RepeatedResponseHeaderKeepsTheLastValueAndItsCase) {
    auto fault = fault_for("/data");
    fault.set_status(200);
    auto* first = fault.add_headers();
    first->set_name("X-Repeated");
    first->set_value("one");
    auto* second = fault.add_headers();
    second->set_name("X-Repeated");
    second->set_value("two");
    service.add_fault(fault);
    auto connection = connect();
    const auto result = exchange(connection, get());
    ASSERT_TRUE(result.error.ok());
    EXPECT_EQ(result.headers.at("X-Repeated"), "two");
    EXPECT_EQ(result.headers.count("x-repeated"), 0u);
}

TEST_F(HttpsConnectionTest, BodyLimitHoldsForEveryFraming) {
    EXPECT_EQ(HttpsConnection::default_body_limit, 25'165'824u);
    struct Case {
        const char* name;
        std::size_t size;
        Fault::Framing framing;
        const char* failure; // null: accepted
    };
    const Case cases[] = {
        {"length at the limit", 1000, Fault::LENGTH, nullptr},
        {"length over the limit", 1001, Fault::LENGTH, "Cannot receive HTTP header: "},
        {"chunked over the limit", 1001, Fault::CHUNKED, "(on receiving data)"},
        {"close delimited over the limit", 1001, Fault::CLOSE_DELIMITED, "(on receiving data)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fault = fault_for("/data");
        fault.set_status(200);
        fault.set_body(std::string(c.size, 'x'));
        fault.set_framing(c.framing);
        service.add_fault(fault);
        auto connection = connect();
        connection->body_limit = 1000;
        const auto result = exchange(connection, get());
        if (c.failure == nullptr) {
            EXPECT_TRUE(result.error.ok()) << result.error.what();
            EXPECT_EQ(result.body.size(), c.size);
        } else {
            ASSERT_TRUE(result.error.failed());
            EXPECT_NE(std::string(result.error.what()).find(c.failure), std::string::npos) << result.error.what();
        }
    }
}

// Garbled, truncated, oversized and stalled answers all end in the operation's error under the deadline.
// Statuses that never carry a body end with their header, whatever length it declares: the body is
// empty (not that many zero bytes) and no length is announced.
TEST_F(HttpsConnectionTest, BodylessStatusIgnoresItsDeclaredLength) {
    for (const char* raw : {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n",
                            "HTTP/1.1 304 Not Modified\r\nContent-Length: 12\r\n\r\n"}) {
        SCOPED_TRACE(raw);
        auto fault = fault_for("/data");
        fault.set_raw(raw);
        service.add_fault(fault);
        auto connection = connect();
        const auto result = exchange(connection, get());
        ASSERT_TRUE(result.error.ok()) << result.error.what();
        EXPECT_EQ(result.body, "");
        EXPECT_FALSE(result.content_length.has_value());
    }
}

TEST_F(HttpsConnectionTest, BadResponsesFailWithTheStepsError) {
    struct Case {
        const char* name;
        Fault fault;
        const char* failure;
    };
    auto make = [](auto setup) {
        auto fault = fault_for("/data");
        setup(fault);
        return fault;
    };
    const std::string huge_header = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(9000, 'h') + "\r\n\r\n";
    const Case cases[] = {
        {"garbage", make([](Fault& f) { f.set_raw("garbage\r\n\r\n"); }), "Cannot receive HTTP header: "},
        {"header over 8 KiB", make([&](Fault& f) { f.set_raw(huge_header); }), "Cannot receive HTTP header: "},
        {"closed without answer", make([](Fault& f) { f.set_drop(true); }), "Cannot receive HTTP header: "},
        {"truncated body", make([](Fault& f) {
             f.set_status(200);
             f.set_body("0123456789");
             f.set_declared_length(100);
         }),
         "(on receiving data)"},
        {"bad chunk", make([](Fault& f) { f.set_raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"); }),
         "(on receiving data)"},
        {"close delimited without close notify", make([](Fault& f) {
             f.set_status(200);
             f.set_body("partial");
             f.set_framing(Fault::CLOSE_DELIMITED);
             f.set_abrupt_close(true);
         }),
         "(on receiving data)"},
        {"stalled", make([](Fault& f) { f.set_stall(true); }), "Cannot receive HTTP header: "},
        {"stalled body", make([](Fault& f) {
             f.set_status(200);
             f.set_body("ab");
             f.set_piece_size(1);
             f.set_piece_delay_ms(3000);
         }),
         "(on receiving data)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.add_fault(c.fault);
        auto connection = connect();
        auto request = get();
        request->timeout = {1};
        const auto result = exchange(connection, request);
        ASSERT_TRUE(result.error.failed());
        EXPECT_NE(std::string(result.error.what()).find(c.failure), std::string::npos) << result.error.what();
    }
}

TEST_F(HttpsConnectionTest, SlowButSteadyBodyIsNotTimedOutAsAWhole) {
    auto fault = fault_for("/data");
    fault.set_status(200);
    fault.set_body("abcd");
    fault.set_piece_size(1);
    fault.set_piece_delay_ms(400);
    service.add_fault(fault);
    auto connection = connect();
    auto request = get();
    request->timeout = {1};
    const auto result = exchange(connection, request);
    ASSERT_TRUE(result.error.ok()) << result.error.what();
    EXPECT_EQ(result.body, "abcd");
}

TEST_F(HttpsConnectionTest, RefusesUnsafeTargetsBeforeSendingAnything) {
    auto connection = connect();
    const struct {
        std::string target;
        const char* failure;
    } cases[] = {
        {"", "HTTP path is not defined"},    {"initial-data", "HTTP path is not valid"},
        {"/a b", "HTTP path is not valid"},  {"/a\r\nX-Injected: 1", "HTTP path is not valid"},
        {"/a\nb", "HTTP path is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto result = exchange(connection, get(c.target));
        ASSERT_TRUE(result.error.failed());
        EXPECT_EQ(std::string(result.error.what()).rfind(c.failure, 0), 0u) << result.error.what();
        EXPECT_EQ(result.code.value, -1);
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(HttpsConnectionTest, StopDuringTheBodyEndsAtTheNextPiece) {
    auto fault = fault_for("/data");
    fault.set_status(200);
    fault.set_body(std::string(4000, 'z'));
    fault.set_framing(Fault::CHUNKED);
    fault.set_piece_size(1000);
    fault.set_piece_delay_ms(50);
    service.add_fault(fault);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto connection = connect();
    auto request = get();
    Exchange result;
    request->on_progress = [&](uint64_t) { flag->store(true); };
    result.error = run(connection->request(request, result.code, result.body, BorrowedStopFlag(flag), nullptr));
    EXPECT_STREQ(result.error.what(), "Stopped.");
    EXPECT_EQ(result.code.value, 200);
}

TEST_F(HttpsConnectionTest, VerifiesCertificateAndHostName) {
    // A certificate for another name, from the trusted CA.
    TestWebService::Options other_name;
    other_name.certificate_names = {"other.example"};
    TestWebService misnamed({}, other_name);
    // A certificate for the right names from a CA nobody trusts.
    tarnova_test_service::TestCertificateAuthority untrusted_ca;
    TestWebService::Options untrusted;
    untrusted.authority = &untrusted_ca;
    TestWebService stranger({}, untrusted);

    for (const char* host : {"localhost", "127.0.0.1"}) {
        for (const auto* peer : {&misnamed, &stranger}) {
            SCOPED_TRACE(host);
            auto connection = std::make_shared<HttpsConnection>(io);
            const auto failure = run(connection->connect(host, peer->port(), {5}, BorrowedStopFlag()));
            ASSERT_TRUE(failure.failed());
            EXPECT_EQ(
                std::string(failure.what()).rfind(fmt::format("Cannot perform SSL-handshake with {} : ", host), 0), 0u)
                << failure.what();
            EXPECT_FALSE(connection->tls_connected);
            EXPECT_TRUE(connection->tcp_connected);
        }
    }
    EXPECT_TRUE(misnamed.requests().empty());
    EXPECT_TRUE(stranger.requests().empty());
    // The same client reaches a correctly named, trusted peer by name and by address.
    EXPECT_TRUE(connect("localhost")->tls_connected);
    EXPECT_TRUE(connect("127.0.0.1")->tls_connected);
}

TEST_F(HttpsConnectionTest, ConnectFailuresNameTheStep) {
    uint16_t closed_port = 0;
    {
        TestWebService gone;
        closed_port = gone.port();
    }
    auto connection = std::make_shared<HttpsConnection>(io);
    const auto refused = run(connection->connect("127.0.0.1", closed_port, {2}, BorrowedStopFlag()));
    EXPECT_EQ(std::string(refused.what()).rfind(fmt::format("Cannot connect to 127.0.0.1:{}: ", closed_port), 0), 0u)
        << refused.what();

    auto stopped_flag = std::make_shared<std::atomic<bool>>(true);
    auto stopped = std::make_shared<HttpsConnection>(io);
    EXPECT_STREQ(run(stopped->connect("localhost", service.port(), {2}, BorrowedStopFlag(stopped_flag))).what(),
                 "Stopped.");
}

} // namespace

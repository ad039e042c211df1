#include <libtarnova/ping.h>

#include <libtarnova/webservice.h>

#include "base/log.h"
#include "webservice/https_connection.h"
#include "webservice/service_paths.h"

#include <algorithm>
#include <exception>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/numeric/conversion/cast.hpp>

namespace libtarnova {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;

namespace {

// The service's own web-service hosts, in the order they are tried when their times are equal.
constexpr const char* builtin_hosts[] = {"ws1.tarnova.net", "ws2.tarnova.net", "ws3.tarnova.net", "ws4.tarnova.net"};
constexpr uint16_t builtin_port = 443;

using PingOutcome = std::variant<Undefined, Error, Ping>;

// One endpoint during one connect. Shared with its ping, which may outlive connect.
struct Server {
    std::string host;
    uint16_t port = 0;
    std::shared_ptr<HttpsConnection> connection;
    std::string version;
    PingOutcome result;
    uint64_t ping_ms = 0;
};

int32_t saturated_ms(steady::duration duration) noexcept {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return static_cast<int32_t>(
        std::clamp<int64_t>(ms, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool is_pong(std::string_view body) noexcept {
    return body == service_paths::pong_text;
}

asio::awaitable<PingOutcome> ping_endpoint(BorrowedStopFlag stop, std::shared_ptr<asio::io_context> io_context,
                                           std::shared_ptr<Server> server, std::shared_ptr<HttpRequest> ping_request,
                                           TARNOVA_SECONDS timeout) {
    log_debug_format("Ping {}:{}...", server->host, server->port);
    const auto t0 = steady::now();
    server->connection = std::make_shared<HttpsConnection>(io_context);
    if (auto failure = co_await server->connection->connect(server->host.c_str(), server->port, timeout, stop)) {
        co_return failure;
    }
    const auto t1 = steady::now();
    TARNOVA_HTTP_CODE code{0};
    std::string body;
    std::map<std::string, std::string> headers;
    if (auto failure = co_await server->connection->request(ping_request, code, body, stop, &headers)) {
        co_return failure;
    }
    const auto t2 = steady::now();
    if (code.value != 200) {
        co_return Error("Bad pong: HTTP {}", code.value);
    }
    if (!is_pong(body)) {
        co_return Error("Response is not a pong");
    }
    if (auto version = headers.find(std::string(service_paths::version_header)); version != headers.end()) {
        server->version = version->second;
    }
    const int32_t payload = saturated_ms(t2 - t1);
    const int32_t total = saturated_ms(steady::now() - t0);
    log_debug_format("Ping to {} is {} (payload) and {} (total, used for selection) ms.", server->host, payload, total);
    co_return Ping{total};
}

// Ascending by key; among equal keys the one later in the original list first.
template <typename List, typename Key> void sort_later_first_on_ties(List& list, Key key) {
    std::reverse(list.begin(), list.end());
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
}

// One ping of the synchronous ranking: its own stream, a deadline per network step, a TLS shutdown on every
// way out once the handshake is done.
asio::awaitable<void> rank_endpoint(std::shared_ptr<asio::io_context> io_context,
                                    std::shared_ptr<WebServiceEndpoint> endpoint, steady::duration step,
                                    std::shared_ptr<std::optional<int32_t>> measured) {
    const auto t0 = steady::now();
    const std::string& host = endpoint->host;
    boost::system::error_code ec;

    tcp::resolver resolver(*io_context);
    const auto resolved = co_await resolver.async_resolve(host, std::to_string(endpoint->port), tcp::resolver::flags(),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        log_error_format("Cannot resolve {}:{}: {}", host, endpoint->port, ec.message());
        co_return;
    }
    auto tls_context = make_tls_client_context();
    asio::ssl::stream<beast::tcp_stream> stream(*io_context, tls_context);
    stream.next_layer().expires_at(deadline_after(step));
    co_await stream.next_layer().async_connect(resolved, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        log_error_format("Cannot connect to {}:{}: {}", host, endpoint->port, ec.message());
        co_return;
    }
    if (auto failure = bind_host_name(stream.native_handle(), host.c_str()); !failure.empty()) {
        log_error_format("Cannot set hostname {} in SSL-context: {}", host, failure);
        co_return;
    }
    stream.next_layer().expires_at(deadline_after(step));
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        log_error_format("Cannot perform SSL-handshake with {} : {}", host, ec.message());
        co_return;
    }

    http::request<http::empty_body> request{http::verb::get, service_paths::pong, 11};
    request.set(http::field::host, host);
    request.set(http::field::user_agent, "Boost.Beast/356");
    stream.next_layer().expires_at(deadline_after(step));
    co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        log_error_format("Cannot send HTTP-request to {} : {}", host, ec.message());
    } else {
        const auto t1 = steady::now();
        http::response_parser<http::string_body> parser;
        parser.header_limit(HttpsConnection::header_limit);
        parser.body_limit(HttpsConnection::default_body_limit);
        beast::flat_buffer buffer;
        stream.next_layer().expires_at(deadline_after(step));
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            log_error_format("Cannot receive HTTP-response from {} : {}", host, ec.message());
        } else {
            const auto t2 = steady::now();
            const auto& response = parser.get();
            if (response.result_int() == 200 && is_pong(response.body())) {
                const int32_t total = saturated_ms(steady::now() - t0);
                *measured = total;
                endpoint->ping = total;
                log_debug_format("Ping to {} is {} (payload) and {} (total, used for selection) ms.", host,
                                 saturated_ms(t2 - t1), total);
            } else if (response.result_int() == 200) {
                log_error_format("Respose from {} is not a pong", host);
            } else {
                log_error_format("{} replied with code HTTP {}", host, response.result_int());
            }
        }
    }

    stream.next_layer().expires_after(std::chrono::seconds(1));
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    boost::system::error_code ignored;
    stream.next_layer().socket().close(ignored);
    if (ec) {
        throw boost::system::system_error(ec);
    }
}

} // namespace

CancelTimerOnScopeExit::~CancelTimerOnScopeExit() {
    try {
        if (auto holder = timer.lock()) {
            boost::system::error_code ec;
            holder->value.cancel(ec);
            if (ec) {
                log_error_format("Cannot cancel timer: {}", ec.message());
            }
        }
    } catch (const std::exception& e) {
        log_error_format("Cannot perform timer cancellation destructor: {}", e.what());
    } catch (...) {
        log_error_format("Cannot perform timer cancellation destructor: {}", "unknown exception");
    }
}

WebService::WebService(const std::shared_ptr<asio::io_context>& context) : io_context(context) {
    for (const char* host : builtin_hosts) {
        endpoints.push_back(std::make_shared<WebServiceEndpoint>(host, builtin_port));
    }
}

WebService::~WebService() = default;

WebServiceEndpoints WebService::get_endpoints__threadsafe() const {
    std::lock_guard lock(endpoints_mutex);
    return endpoints;
}

void WebService::set_endpoints__threadsafe(const char* const* hosts, const uint16_t* ports, std::size_t count) {
    WebServiceEndpoints replacement;
    for (std::size_t i = 0; i < count; ++i) {
        replacement.push_back(std::make_shared<WebServiceEndpoint>(hosts[i], ports[i]));
    }
    {
        std::lock_guard lock(endpoints_mutex);
        endpoints.swap(replacement);
    }
    // The previous list is released here, outside the lock.
}

asio::awaitable<Error> WebService::send_http_request(const std::shared_ptr<HttpRequest>& request,
                                                     TARNOVA_HTTP_CODE& code, std::string& body,
                                                     const BorrowedStopFlag& stop, bool with_pragma) {
    // A target that can never be sent is refused before any connection is made or given up.
    if (auto refused = check_request_target(request->target)) {
        co_return refused;
    }
    // The kept connection belongs to this request until it ends, so no other request uses it meanwhile.
    std::shared_ptr<HttpsConnection> held = std::move(connection);
    connection.reset();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (stop.is_stop_requested()) {
            co_return Error("Stopped.");
        }
        if (held && attempt == 1 && !held->is_reusable()) {
            log_debug_text("[WebService] Kept connection was closed by the server");
            held.reset();
        }
        if (!held || attempt == 2) {
            log_debug_text("[WebService] Establish new connection...");
            auto connected = co_await connect(request->timeout, stop);
            if (auto* failure = std::get_if<Error>(&connected)) {
                co_return Error("{} (on connect)", *failure);
            }
            held = std::get<std::shared_ptr<HttpsConnection>>(std::move(connected));
            // The chosen endpoint may have closed the connection after its pong; a fresh one to the same
            // endpoint carries the request instead.
            if (held && !held->is_reusable()) {
                auto fresh = std::make_shared<HttpsConnection>(io_context);
                if (auto failure = co_await fresh->connect(held->host.c_str(), held->port, request->timeout, stop)) {
                    co_return Error("{} (on connect)", failure);
                }
                held = std::move(fresh);
            }
        } else {
            log_debug_text("[WebService] Use existing connection");
        }
        if (!held) {
            co_return Error("Connection is undefined (attempt {})", attempt);
        }
        if (with_pragma) {
            request->browser_pragma = pragma_value;
        }
        auto failure = co_await held->request(request, code, body, stop, nullptr);
        if (!failure) {
            break;
        }
        if (attempt == 2) {
            co_return failure;
        }
        log_debug_format("[WebService] Cannot send request in existing connection ({}), try again...", failure);
    }
    connection = std::move(held);
    co_return Error::success();
}

asio::awaitable<std::variant<Error, std::shared_ptr<HttpsConnection>>>
WebService::connect(TARNOVA_SECONDS timeout, const BorrowedStopFlag& stop) {
    using Result = std::variant<Error, std::shared_ptr<HttpsConnection>>;
    log_debug_text("Ping servers over HTTPS...");

    std::vector<std::shared_ptr<Server>> servers;
    const uint64_t timeout_ms = static_cast<uint64_t>(timeout.value) * 1000;
    {
        std::lock_guard lock(endpoints_mutex);
        for (const auto& endpoint : endpoints) {
            auto server = std::make_shared<Server>();
            server->host = endpoint->host;
            server->port = endpoint->port;
            server->ping_ms = timeout_ms;
            servers.push_back(std::move(server));
        }
    }
    if (servers.empty()) {
        co_return Result(Error("No servers to ping"));
    }
    if (!ping_request) {
        ping_request = std::make_shared<HttpRequest>(HttpRequest::get, std::string(service_paths::pong));
    }

    auto timer = std::make_shared<SteadyTimerWithIoContext>(io_context);
    timer->value.expires_at(deadline_after(to_duration(timeout)));
    auto all_done = std::make_shared<CancelTimerOnScopeExit>(timer);
    for (const auto& server : servers) {
        // The handler, not the ping, holds the share of all_done: it is let go only after the outcome is stored.
        asio::co_spawn(*io_context, ping_endpoint(stop, io_context, server, ping_request, timeout),
                       [server, all_done](std::exception_ptr thrown, PingOutcome outcome) {
                           if (!thrown) {
                               server->result = std::move(outcome);
                               return;
                           }
                           try {
                               std::rethrow_exception(thrown);
                           } catch (const std::exception& e) {
                               server->result = Error("Unhandled exception: {}", e.what());
                           } catch (...) {
                               server->result = Error("Unhandled exception: {}", "unknown");
                           }
                       });
    }
    all_done.reset();

    boost::system::error_code ec;
    co_await timer->value.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec && ec != asio::error::operation_aborted) {
        co_return Result(Error("Cannot do pause: {}", ec.message()));
    }

    bool any_pong = false;
    for (const auto& server : servers) {
        if (const auto* ping = std::get_if<Ping>(&server->result)) {
            server->ping_ms = static_cast<uint64_t>(static_cast<uint32_t>(ping->milliseconds));
            any_pong = true;
            log_debug_format("Ping to {} is {} ms.", server->host, server->ping_ms);
        } else if (const auto* failure = std::get_if<Error>(&server->result)) {
            log_error_format("Cannot ping {}: {}", server->host, *failure);
        } else {
            log_debug_format("Ping to {} is still in progress, ignore.", server->host);
        }
    }
    if (!any_pong) {
        co_return Result(Error("no one server available"));
    }

    sort_later_first_on_ties(servers, [](const std::shared_ptr<Server>& s) { return s->ping_ms; });
    const auto& chosen = servers.front();
    if (!chosen->version.empty()) {
        pragma_value = chosen->version;
    }
    if (webservices_pinged_handler) {
        PingedWebServices pinged;
        for (const auto& server : servers) {
            pinged.push_back(
                PingedWebService{server->host, server->port, boost::numeric_cast<int32_t>(server->ping_ms)});
        }
        webservices_pinged_handler(pinged);
    }
    co_return Result(chosen->connection);
}

WebServiceEndpoints WebService::ping_webservices_and_sort_by_ping__threadsafe() {
    auto list = get_endpoints__threadsafe();
    auto private_context = std::make_shared<asio::io_context>();
    // This ranking's own measurements: the shared endpoints' pings may change under a concurrent ranking
    // while this one sorts, and a sort must see one value per element.
    std::vector<std::shared_ptr<std::optional<int32_t>>> measured;
    measured.reserve(list.size());
    for (const auto& endpoint : list) {
        measured.push_back(std::make_shared<std::optional<int32_t>>());
        asio::co_spawn(*private_context,
                       rank_endpoint(private_context, endpoint, ranking_step_timeout, measured.back()),
                       [host = endpoint->host](std::exception_ptr thrown) {
                           if (!thrown) {
                               return;
                           }
                           try {
                               std::rethrow_exception(thrown);
                           } catch (const std::exception& e) {
                               log_error_format("Cannot ping {} due to exception: {}", host, e.what());
                           } catch (...) {
                               log_error_format("Cannot ping {} due to exception: {}", host, "unknown");
                           }
                       });
    }
    private_context->run();
    std::vector<std::pair<int32_t, std::shared_ptr<WebServiceEndpoint>>> keyed;
    keyed.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const int32_t key =
            measured[i]->has_value() ? **measured[i] : list[i]->ping.value_or(std::numeric_limits<int32_t>::max());
        keyed.emplace_back(key, list[i]);
    }
    sort_later_first_on_ties(keyed, [](const auto& entry) { return entry.first; });
    for (size_t i = 0; i < keyed.size(); ++i) {
        list[i] = std::move(keyed[i].second);
    }
    return list;
}

} // namespace libtarnova

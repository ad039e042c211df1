#pragma once

#include <libtarnova/error.h>
#include <libtarnova/export.h>
#include <libtarnova/http_request.h>
#include <libtarnova/stop_flag.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/container/small_vector.hpp>

namespace libtarnova {

class API;
class HttpsConnection;

// A timer (or any I/O object) together with the context it was made on, so that the context outlives it.
template <typename T> struct WithIoContext {
    explicit WithIoContext(std::shared_ptr<boost::asio::io_context> context)
        : io_context(std::move(context)), value(*io_context) {}

    std::shared_ptr<boost::asio::io_context> io_context;
    T value;
};

using SteadyTimerWithIoContext = WithIoContext<boost::asio::steady_timer>;

// The outcome of an operation that has not finished yet.
struct Undefined {};

// The last ping measured for an endpoint, in milliseconds: rankings on several threads may write it while
// others read it.
class EndpointPing {
public:
    bool has_value() const noexcept { return value_.load(std::memory_order_relaxed) != none; }
    int32_t value_or(int32_t fallback) const noexcept {
        const int32_t value = value_.load(std::memory_order_relaxed);
        return value == none ? fallback : value;
    }
    EndpointPing& operator=(int32_t value) noexcept {
        value_.store(value == none ? none + 1 : value, std::memory_order_relaxed);
        return *this;
    }

private:
    static constexpr int32_t none = std::numeric_limits<int32_t>::min();
    std::atomic<int32_t> value_{none};
};

// One service endpoint. Lists share the objects, so every copy of a list sees the same endpoints.
struct TARNOVA_API WebServiceEndpoint {
    WebServiceEndpoint(std::string host, uint16_t port) : host(std::move(host)), port(port) {}

    const std::string host;
    const uint16_t port;
    // Written by the synchronous endpoint ranking, which any thread may run.
    EndpointPing ping;
};

// An endpoint with the time measured for it, handed to the main program.
struct TARNOVA_API PingedWebService {
    std::string host;
    uint16_t port = 0;
    int32_t ping = 0;
};

using WebServiceEndpoints = boost::container::small_vector<std::shared_ptr<WebServiceEndpoint>, 4>;
using PingedWebServices = boost::container::small_vector<PingedWebService, 5>;

// Shared by every task that must end before a wait on the timer may end: the last owner to let go cancels it.
class TARNOVA_API CancelTimerOnScopeExit {
public:
    explicit CancelTimerOnScopeExit(std::weak_ptr<SteadyTimerWithIoContext> timer) : timer(std::move(timer)) {}
    ~CancelTimerOnScopeExit();
    CancelTimerOnScopeExit(const CancelTimerOnScopeExit&) = delete;
    CancelTimerOnScopeExit& operator=(const CancelTimerOnScopeExit&) = delete;

    std::weak_ptr<SteadyTimerWithIoContext> timer;
};

// The library's client of the service's web API: ranks the endpoints, keeps one TLS connection to the
// fastest, and carries each request over it with one retry on a fresh connection. Always owned by a
// std::shared_ptr; everything but the __threadsafe members runs on the io_context's one thread.
class TARNOVA_API WebService : public std::enable_shared_from_this<WebService> {
public:
    explicit WebService(const std::shared_ptr<boost::asio::io_context>& io_context);
    ~WebService();
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    WebServiceEndpoints get_endpoints__threadsafe() const;
    void set_endpoints__threadsafe(const char* const* hosts, const uint16_t* ports, std::size_t count);

    // Success means a complete response arrived, whatever its status. With with_pragma, the request's
    // browser_pragma is set to pragma_value. The caller keeps every argument alive until completion.
    boost::asio::awaitable<Error> send_http_request(const std::shared_ptr<HttpRequest>& request,
                                                    TARNOVA_HTTP_CODE& code, std::string& body,
                                                    const BorrowedStopFlag& stop, bool with_pragma);

    // Blocks the calling thread while every endpoint is pinged on a private context; returns the shared
    // endpoint objects ordered by time, each answered one with its ping set.
    WebServiceEndpoints ping_webservices_and_sort_by_ping__threadsafe();

    // The server-event stream: one request every server_events_interval while it runs.
    Error start_get_server_events(const std::shared_ptr<API>& api, const BorrowedStopFlag& stop);
    // The same stream for an owner other than the facade: owner is kept alive while the loop runs, and
    // authentication_token is asked for the token before each request.
    Error start_get_server_events(std::shared_ptr<void> owner, std::function<std::string()> authentication_token,
                                  const BorrowedStopFlag& stop);
    void stop_get_server_events();

    // One server-event request with the given token, and the dispatch of its answer.
    boost::asio::awaitable<Error> get_server_events(std::string authentication_token, const BorrowedStopFlag& stop);

    std::shared_ptr<boost::asio::io_context> io_context;
    // The kept connection; empty while a request holds it.
    std::shared_ptr<HttpsConnection> connection;
    std::shared_ptr<HttpRequest> ping_request;
    mutable std::mutex endpoints_mutex;
    WebServiceEndpoints endpoints;
    // Seconds since the Unix epoch of the last alert received or marked as read; 0 for none. Written from
    // any thread by tarnova_webservice_mark_alert_as_read.
    std::atomic<int64_t> last_alert_timestamp{0};
    std::string pragma_value{"no-cache"};
    std::function<void(PingedWebServices&)> webservices_pinged_handler;
    std::weak_ptr<SteadyTimerWithIoContext> server_events_timer;

    // Durations that tests shorten; the product keeps these values.
    std::chrono::steady_clock::duration server_events_interval = std::chrono::seconds(600);
    std::chrono::steady_clock::duration ranking_step_timeout = std::chrono::seconds(1);

private:
    boost::asio::awaitable<std::variant<Error, std::shared_ptr<HttpsConnection>>> connect(TARNOVA_SECONDS timeout,
                                                                                          const BorrowedStopFlag& stop);
    boost::asio::awaitable<Error> get_server_events(API& api, const BorrowedStopFlag& stop);
};

} // namespace libtarnova

#include <libtarnova/webservice_events.h>

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
// Sets the time stamp the next server-event request carries (0: none). The facade must be alive.
TARNOVA_EXTERN_C TARNOVA_API libtarnova::Error tarnova_webservice_mark_alert_as_read(libtarnova::API* api,
                                                                                     int64_t timestamp);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

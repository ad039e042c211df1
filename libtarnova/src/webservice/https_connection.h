#pragma once

#include <libtarnova/error.h>
#include <libtarnova/http_request.h>
#include <libtarnova/stop_flag.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace libtarnova {

// Steady-clock time `duration` from now, saturating instead of overflowing for huge durations.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::duration duration) noexcept;
// count seconds as a steady-clock duration, saturating at the largest representable one (negative: zero).
std::chrono::steady_clock::duration to_duration(TARNOVA_SECONDS seconds) noexcept;

// A TLS client context as every web-service stream uses it: any TLS version the library allows, no TLS
// compression, the peer's chain verified against OpenSSL's default trust settings (which honour
// SSL_CERT_FILE and SSL_CERT_DIR). The host name is bound per stream with bind_host_name.
boost::asio::ssl::context make_tls_client_context();

// Binds the expected host name (or IP address) to the stream's verification and sets it as the server name
// indication. Returns the TLS library's message on failure, an empty text on success.
std::string bind_host_name(SSL* ssl, const char* host);

// Success for a request target that can go out as it is: an absolute path with no space or control
// character, so that a target taken from a service answer cannot end the request line early.
Error check_request_target(const std::string& target);

// One HTTPS client connection to one endpoint: connect once, then requests strictly one after another, then
// close. Never reconnected: its owner drops it after a failure and makes a new one.
class HttpsConnection {
public:
    static constexpr uint64_t default_body_limit = 25'165'824; // 24 MiB bounds the memory of one response
    static constexpr uint32_t header_limit = 8'192;

    explicit HttpsConnection(std::shared_ptr<boost::asio::io_context> io_context);
    HttpsConnection(const HttpsConnection&) = delete;
    HttpsConnection& operator=(const HttpsConnection&) = delete;

    boost::asio::awaitable<Error> connect(const char* host, uint16_t port, TARNOVA_SECONDS timeout,
                                          const BorrowedStopFlag& stop);
    boost::asio::awaitable<Error> request(const std::shared_ptr<HttpRequest>& request, TARNOVA_HTTP_CODE& code,
                                          std::string& body, const BorrowedStopFlag& stop,
                                          std::map<std::string, std::string>* response_headers);
    boost::asio::awaitable<void> close();

    // True while the connection can carry another request: TLS is up, the socket is open, and the peer has
    // neither closed its side nor sent anything unasked since the last response.
    bool is_reusable() const noexcept;

    bool tcp_connected = false;
    bool tls_connected = false;
    boost::asio::ssl::context tls_context;
    std::shared_ptr<boost::asio::io_context> io_context;
    boost::asio::ssl::stream<boost::beast::tcp_stream> stream;
    uint64_t body_limit = default_body_limit;
    // The endpoint given to connect, so that a closed connection can be replaced by one to the same place.
    std::string host;
    uint16_t port = 0;
};

} // namespace libtarnova

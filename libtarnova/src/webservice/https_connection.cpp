#include "webservice/https_connection.h"
#include "webservice/response_reader.h"

#include "base/format_byte_size.h"
#include "base/log.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace libtarnova {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;

steady::time_point deadline_after(steady::duration duration) noexcept {
    const auto now = steady::now();
    if (duration <= steady::duration::zero()) {
        return now;
    }
    if (duration > steady::time_point::max() - now) {
        return steady::time_point::max();
    }
    return now + duration;
}

steady::duration to_duration(TARNOVA_SECONDS seconds) noexcept {
    using std::chrono::nanoseconds;
    constexpr int64_t per_second = 1'000'000'000;
    if (seconds.value <= 0) {
        return steady::duration::zero();
    }
    if (seconds.value > std::numeric_limits<int64_t>::max() / per_second) {
        return steady::duration::max();
    }
    return std::chrono::duration_cast<steady::duration>(nanoseconds(seconds.value * per_second));
}

asio::ssl::context make_tls_client_context() {
    asio::ssl::context context(asio::ssl::context::tls);
    context.set_options(asio::ssl::context::no_compression);
    context.set_default_verify_paths();
    context.set_verify_mode(asio::ssl::verify_peer);
    return context;
}

namespace {

std::string first_tls_error() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown TLS error";
    }
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

// Header values go out as given, so anything that would end a header line early is refused first.
bool is_safe_target(std::string_view target) noexcept {
    if (target.empty() || target.front() != '/') {
        return false;
    }
    return std::none_of(target.begin(), target.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

} // namespace

Error check_request_target(const std::string& target) {
    if (target.empty()) {
        return Error("HTTP path is not defined");
    }
    if (!is_safe_target(target)) {
        return Error("HTTP path is not valid: it must start with \"/\" and contain no space or control character");
    }
    return Error::success();
}

std::string bind_host_name(SSL* ssl, const char* host) {
    ERR_clear_error();
    if (SSL_set_tlsext_host_name(ssl, const_cast<char*>(host)) != 1) {
        return first_tls_error();
    }
    // A literal address is checked against the certificate's IP entries, a name against its DNS names.
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    const int bound = ec ? SSL_set1_host(ssl, host) : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host);
    if (bound != 1) {
        return first_tls_error();
    }
    return {};
}

HttpsConnection::HttpsConnection(std::shared_ptr<asio::io_context> context)
    : tls_context(make_tls_client_context()), io_context(std::move(context)), stream(*io_context, tls_context) {}

asio::awaitable<Error> HttpsConnection::connect(const char* host_name, uint16_t port_number, TARNOVA_SECONDS timeout,
                                                const BorrowedStopFlag& stop) {
    host = host_name;
    port = port_number;
    boost::system::error_code ec;

    log_debug_text("Look up domain name...");
    tcp::resolver resolver(*io_context);
    const auto endpoints = co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::flags(),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return Error("Cannot resolve {}:{}: {}", host, port, ec.message());
    }
    if (stop.is_stop_requested()) {
        co_return Error("Stopped.");
    }

    log_debug_text("Establish TCP connection...");
    auto& tcp_layer = stream.next_layer();
    tcp_layer.expires_at(deadline_after(to_duration(timeout)));
    co_await tcp_layer.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return Error("Cannot connect to {}:{}: {}", host, port, ec.message());
    }
    tcp_connected = true;
    if (stop.is_stop_requested()) {
        co_return Error("Stopped.");
    }

    log_debug_text("Establish SSL connection...");
    if (auto failure = bind_host_name(stream.native_handle(), host.c_str()); !failure.empty()) {
        co_return Error("Cannot set hostname {} in SSL-context: {}", host, failure);
    }
    tcp_layer.expires_at(deadline_after(to_duration(timeout)));
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return Error("Cannot perform SSL-handshake with {} : {}", host, ec.message());
    }
    tls_connected = true;
    if (stop.is_stop_requested()) {
        co_return Error("Stopped.");
    }
    co_return Error::success();
}

asio::awaitable<Error> HttpsConnection::request(const std::shared_ptr<HttpRequest>& request, TARNOVA_HTTP_CODE& code,
                                                std::string& body, const BorrowedStopFlag& stop,
                                                std::map<std::string, std::string>* response_headers) {
    if (auto refused = check_request_target(request->target)) {
        co_return refused;
    }
    // The query may carry a token (the initial-data link does): only the path reaches the log.
    log_debug_format("Send HTTPS request: {}", std::string_view(request->target).substr(0, request->target.find('?')));

    const char* server_name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    if (server_name == nullptr) {
        co_return Error("SSL server name is not assigned.");
    }

    http::request<http::string_body> message{request->method == HttpRequest::post ? http::verb::post : http::verb::get,
                                             request->target, 11};
    message.set(http::field::host, server_name);
    message.set(http::field::user_agent, "Boost.Beast/356");
    if (!request->body.empty()) {
        message.set(http::field::content_length, std::to_string(request->body.size()));
        message.body() = request->body;
        message.prepare_payload();
    }
    for (const auto& [field, value] : request->headers) {
        message.set(field, value);
    }
    if (!request->browser_pragma.empty()) {
        message.set("browser-pragma", request->browser_pragma);
    }

    auto& tcp_layer = stream.next_layer();
    const auto step = to_duration(request->timeout);
    boost::system::error_code ec;

    tcp_layer.expires_at(deadline_after(step));
    co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return Error("Cannot write HTTP-request: {}", ec.message());
    }

    ResponseReader reader(body_limit, header_limit, body);
    auto& parser = reader.parser;
    tcp_layer.expires_at(deadline_after(step));
    co_await http::async_read_header(stream, reader.buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return Error("Cannot receive HTTP header: {}", ec.message());
    }

    const auto& header = parser.get();
    code.value = static_cast<int32_t>(header.result_int());
    if (response_headers != nullptr) {
        for (const auto& field : header) {
            (*response_headers)[std::string(field.name_string())] = std::string(field.value());
        }
    }

    reader.start_body();
    const auto declared = reader.declared();
    log_debug_format("... received HTTP {}{}{}", code.value,
                     declared ? fmt::format(", {}", format_byte_size(*declared)) : std::string(),
                     reader.chunked() ? ", chunked" : "");
    if (declared && request->on_content_length) {
        request->on_content_length(*declared);
    }
    const bool to_end_of_stream = reader.to_end_of_stream();

    while (!parser.is_done()) {
        if (stop.is_stop_requested()) {
            co_return Error("Stopped.");
        }
        reader.offer();
        tcp_layer.expires_at(deadline_after(step));
        co_await http::async_read_some(stream, reader.buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec && ec != http::error::need_buffer) {
            co_return Error("{} (on receiving data)", ec.message());
        }
        const std::size_t piece = reader.take();
        log_debug_format("... received {} bytes (total: {})", piece, format_byte_size(reader.received()));
        if (request->on_progress) {
            request->on_progress(reader.received());
        }
    }

    if (!parser.keep_alive() || to_end_of_stream) {
        log_debug_text("Server asked to close connection");
        co_await close();
        tcp_layer.socket().close(ec);
    }
    co_return Error::success();
}

asio::awaitable<void> HttpsConnection::close() {
    boost::system::error_code ec;
    if (tls_connected) {
        stream.next_layer().expires_after(std::chrono::seconds(1));
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
        tls_connected = false;
    }
    auto& socket = stream.next_layer().socket();
    if (tcp_connected && socket.is_open()) {
        socket.shutdown(tcp::socket::shutdown_both, ec);
    }
}

bool HttpsConnection::is_reusable() const noexcept {
    if (!tls_connected) {
        return false;
    }
    auto& socket = const_cast<beast::tcp_stream&>(stream.next_layer()).socket();
    if (!socket.is_open()) {
        return false;
    }
    char probe = 0;
    const ssize_t peeked = ::recv(socket.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace libtarnova

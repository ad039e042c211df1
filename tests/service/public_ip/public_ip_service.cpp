#include "service/public_ip/public_ip_service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

#include <mutex>
#include <thread>

namespace tarnova_test_service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

// Coroutine frames refer to the Impl without owning it: the destructor stops and joins the thread first, and
// the frames left go with the io_context, the last member to be destroyed.
struct PublicIpService::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor;
    mutable std::mutex mutex;
    Answer answer;
    std::vector<Request> log;
    std::thread thread;

    explicit Impl(const tcp::endpoint& endpoint) : acceptor(io, endpoint) {}

    asio::awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::operation_aborted) {
                co_return;
            }
            if (!ec) {
                asio::co_spawn(io, session(std::move(socket)), asio::detached);
            }
        }
    }

    asio::awaitable<void> session(tcp::socket socket) {
        boost::system::error_code ec;
        const std::string peer = socket.remote_endpoint(ec).address().to_string();
        asio::ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
        stream.next_layer().expires_after(std::chrono::seconds(10));
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
        Answer now;
        {
            std::lock_guard lock(mutex);
            log.push_back({std::string(request.target()), peer, std::string(request[http::field::accept]),
                           std::string(request["X-Tarnova-Client"])});
            now = answer;
        }
        if (now.silent) {
            stream.next_layer().expires_never();
            asio::steady_timer hold(io, std::chrono::hours(1));
            co_await hold.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        int status = now.status;
        std::string body;
        if (request.target() != "/public_ip") {
            status = 404;
            body = "not found";
        } else if (now.has_raw_body) {
            body = now.raw_body;
        } else {
            body = fmt::format(R"({{"ip":{},"isp":{},"city":{},"country":{},"countryCode":{},"region":{},"asn":{}}})",
                               json_text(now.ip_override.empty() ? peer : now.ip_override), json_text(now.isp),
                               json_text(now.city), json_text(now.country), json_text(now.country_code),
                               json_text(now.region), json_text(now.asn));
        }
        const std::string bytes = fmt::format(
            "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
            status, std::string_view(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)))),
            body.size(), body);
        stream.next_layer().expires_after(std::chrono::seconds(10));
        co_await asio::async_write(stream, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    }
};

PublicIpService::PublicIpService(const asio::ip::address& address, const std::vector<std::string>& extra_names,
                                 const TestCertificateAuthority* authority)
    : impl_(std::make_shared<Impl>(tcp::endpoint(address, 0))) {
    std::vector<std::string> names = extra_names;
    names.push_back(address.to_string());
    const IssuedCertificate certificate =
        (authority != nullptr ? *authority : TestCertificateAuthority::shared()).issue(names);
    impl_->tls.use_certificate_chain(asio::buffer(certificate.certificate_pem));
    impl_->tls.use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

PublicIpService::~PublicIpService() {
    impl_->io.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

uint16_t PublicIpService::port() const {
    return impl_->acceptor.local_endpoint().port();
}

void PublicIpService::set_answer(const Answer& answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->answer = answer;
}

std::vector<PublicIpService::Request> PublicIpService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

} // namespace tarnova_test_service

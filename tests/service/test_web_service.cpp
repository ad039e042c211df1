#include "service/test_web_service.h"

#include "webservice/service_paths.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

namespace tarnova_test_service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace paths = libtarnova::service_paths;
namespace proto = Tarnova_WebService_Protocol_L2;
using tcp = asio::ip::tcp;

namespace {

// A request names a resource by its whole target, or by its path when what is asked for has no query: the
// initial-data link may carry a download token that does not change what it names.
bool same_resource(std::string_view requested, std::string_view wanted) {
    if (requested == wanted) {
        return true;
    }
    return wanted.find('?') == std::string_view::npos && requested.substr(0, requested.find('?')) == wanted;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

struct Response {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

Response text(int status, std::string body) {
    return Response{status, std::move(body), {}};
}

} // namespace

std::string LoggedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return {};
}

std::size_t LoggedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& entry) { return iequals(entry.first, name); }));
}

Scenario parse_scenario(std::string_view json) {
    Scenario scenario;
    const auto status = google::protobuf::util::JsonStringToMessage(std::string(json), &scenario);
    if (!status.ok()) {
        throw std::runtime_error("Bad scenario: " + status.ToString());
    }
    return scenario;
}

Scenario load_scenario(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input) {
        throw std::runtime_error("Cannot read scenario " + file.string());
    }
    std::stringstream content;
    content << input.rdbuf();
    return parse_scenario(content.str());
}

std::string gzip(std::string_view bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string output(deflateBound(&stream, bytes.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = deflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return output;
}

// Everything the service's thread and the test's thread share, under one mutex.
struct TestWebService::State {
    mutable std::mutex mutex;
    Scenario scenario;
    std::deque<Fault> faults;
    std::string initial_data;
    std::vector<proto::ServerEventResponse> server_events;
    std::size_t server_events_sent = 0;
    std::vector<LoggedRequest> log;
    std::size_t accepted = 0;
    std::string last_password;
    std::unique_ptr<EVP_PKEY, PkeyFree> rsa_key;
    std::vector<TestWebService::RequestHook> request_hooks;
    TestWebService::SignInHook sign_in_hook;
    TestWebService::SocialIdentityHook social_identity_hook;

    std::optional<Fault> take_fault(std::string_view target) {
        std::lock_guard lock(mutex);
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (!it->target().empty() && !same_resource(target, it->target())) {
                continue;
            }
            Fault taken = *it;
            if (it->times() > 0) {
                if (it->times() == 1) {
                    faults.erase(it);
                } else {
                    it->set_times(it->times() - 1);
                }
            }
            return taken;
        }
        return std::nullopt;
    }

    std::optional<std::string> decrypt(const std::string& encrypted) const {
        std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new(rsa_key.get(), nullptr));
        if (!context || EVP_PKEY_decrypt_init(context.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
            EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) <= 0) {
            return std::nullopt;
        }
        const auto* input = reinterpret_cast<const unsigned char*>(encrypted.data());
        std::size_t size = 0;
        if (EVP_PKEY_decrypt(context.get(), nullptr, &size, input, encrypted.size()) <= 0) {
            return std::nullopt;
        }
        std::string plain(size, '\0');
        if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &size, input,
                             encrypted.size()) <= 0) {
            return std::nullopt;
        }
        plain.resize(size);
        return plain;
    }

    Response login(const std::string& body) {
        proto::AuthRequest request;
        if (!request.ParseFromString(body)) {
            return text(400, "bad request");
        }
        std::optional<std::string> social_email;
        const bool social = request.auth_method() == proto::AuthRequest::AUTH_METHOD_GOOGLE_OAUTH ||
                            request.auth_method() == proto::AuthRequest::AUTH_METHOD_DISCORD_OAUTH;
        TestWebService::SignInHook complete;
        TestWebService::SocialIdentityHook identify;
        {
            std::lock_guard lock(mutex);
            complete = sign_in_hook;
            identify = social_identity_hook;
        }
        if (social && identify) {
            social_email = identify(request);
        }
        std::unique_lock lock(mutex);
        const Account* account = nullptr;
        if (social) {
            for (const auto& candidate : scenario.accounts()) {
                if (social_email && candidate.email() == *social_email) {
                    account = &candidate;
                }
            }
            if (account == nullptr) {
                return text(401, "Incorrect email or password");
            }
        } else if (request.auth_method() == proto::AuthRequest::AUTH_METHOD_AUTHENTICATION_TOKEN) {
            for (const auto& candidate : scenario.accounts()) {
                if (!candidate.authentication_token().empty() &&
                    candidate.authentication_token() == request.authentication_token()) {
                    account = &candidate;
                }
            }
            if (account == nullptr) {
                proto::AuthResponse refused;
                refused.set_status(proto::AuthResponse::TOKEN_NOT_FOUND);
                return text(200, refused.SerializeAsString());
            }
        } else {
            for (const auto& candidate : scenario.accounts()) {
                if (candidate.email() == request.email()) {
                    account = &candidate;
                }
            }
            const auto password = decrypt(request.encrypted_password());
            if (password) {
                last_password = *password;
            }
            if (account == nullptr || !password || *password != account->password()) {
                return text(401, "Incorrect email or password");
            }
        }
        proto::AuthResponse response;
        response.set_status(static_cast<proto::AuthResponse::Status>(account->status()));
        *response.mutable_user() = account->user();
        if (!response.user().has_email()) {
            response.mutable_user()->set_email(account->email());
        }
        response.set_authentication_token(account->authentication_token().empty() ? "test-token"
                                                                                  : account->authentication_token());
        response.set_authentication_session_id(account->session_id().empty() ? "test-session" : account->session_id());
        response.set_initial_data_relative_link(account->has_initial_data_link() ? account->initial_data_link()
                                                                                 : std::string(initial_data_target));
        if (account->has_ping_rule()) {
            *response.mutable_ping_rule() = account->ping_rule();
        }
        lock.unlock();
        if (complete && response.status() == proto::AuthResponse::SUCCESS) {
            complete(request, response);
        }
        return text(200, response.SerializeAsString());
    }

    Response server_event(const std::string& body) {
        proto::ServerEventRequest request;
        if (!request.ParseFromString(body)) {
            return text(400, "bad request");
        }
        std::lock_guard lock(mutex);
        if (server_events.empty()) {
            return text(200, {});
        }
        const auto index = std::min(server_events_sent, server_events.size() - 1);
        ++server_events_sent;
        return text(200, server_events[index].SerializeAsString());
    }

    Response answer(const http::request<http::string_body>& request, const std::string& public_key_pem,
                    const LoggedRequest& entry) {
        std::vector<TestWebService::RequestHook> hooks;
        {
            std::lock_guard lock(mutex);
            hooks = request_hooks;
        }
        for (const auto& hook : hooks) {
            if (auto reply = hook(entry)) {
                return Response{reply->status, std::move(reply->body), std::move(reply->headers)};
            }
        }
        const std::string_view target(request.target().data(), request.target().size());
        const bool get = request.method() == http::verb::get;
        const bool post = request.method() == http::verb::post;
        if (get && target == paths::pong) {
            Response pong = text(200, std::string(paths::pong_text));
            std::lock_guard lock(mutex);
            if (!scenario.version().empty()) {
                pong.headers.emplace_back(std::string(paths::version_header), scenario.version());
            }
            return pong;
        }
        if (get && target == paths::public_key) {
            return text(200, public_key_pem);
        }
        if (post && target == paths::login) {
            return login(request.body());
        }
        if (post && target == paths::server_events) {
            return server_event(request.body());
        }
        if (get && target == paths::remote_pings) {
            std::lock_guard lock(mutex);
            return text(200, gzip(scenario.remote_pings().SerializeAsString()));
        }
        if (get && same_resource(target, initial_data_target)) {
            std::lock_guard lock(mutex);
            return text(200, gzip(initial_data));
        }
        return text(404, "not found");
    }
};

class TestWebService::Server : public std::enable_shared_from_this<Server> {
public:
    Server(asio::io_context& io_context, std::shared_ptr<State> state, std::string public_key_pem,
           const IssuedCertificate& certificate, const tcp::endpoint& endpoint)
        : state_(std::move(state)), public_key_pem_(std::move(public_key_pem)), tls_(asio::ssl::context::tls_server),
          acceptor_(io_context, endpoint) {
        tls_.use_certificate_chain(asio::buffer(certificate.certificate_pem));
        tls_.use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }

    void start() { asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), asio::detached); }

private:
    using Stream = asio::ssl::stream<beast::tcp_stream>;

    static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self) {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await self->acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::operation_aborted) {
                co_return;
            }
            if (ec) {
                continue;
            }
            std::size_t id = 0;
            {
                std::lock_guard lock(self->state_->mutex);
                id = ++self->state_->accepted;
            }
            asio::co_spawn(self->acceptor_.get_executor(), session(self, std::move(socket), id), asio::detached);
        }
    }

    static asio::awaitable<void> pause(std::chrono::milliseconds duration) {
        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    static asio::awaitable<void> close(Stream& stream, bool abrupt) {
        boost::system::error_code ec;
        if (!abrupt) {
            stream.next_layer().expires_after(std::chrono::seconds(2));
            co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
        }
        stream.next_layer().socket().shutdown(tcp::socket::shutdown_both, ec);
        stream.next_layer().socket().close(ec);
    }

    static asio::awaitable<bool> write(Stream& stream, std::string_view bytes) {
        boost::system::error_code ec;
        stream.next_layer().expires_after(std::chrono::seconds(30));
        co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()),
                                   asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }

    // Writes the response with the fault's framing and pacing; returns whether the connection may be kept.
    static asio::awaitable<bool> respond(Stream& stream, Response response, const Fault& fault, bool client_keeps) {
        if (fault.has_status()) {
            response.status = fault.status();
        }
        if (fault.has_body()) {
            response.body = fault.body();
        }
        for (const auto& header : fault.headers()) {
            response.headers.emplace_back(header.name(), header.value());
        }
        const auto framing = fault.framing();
        bool keep = client_keeps && !fault.close_after() && framing != Fault::CLOSE_DELIMITED;
        const auto status = static_cast<unsigned>(response.status);
        std::string head = fmt::format("HTTP/1.1 {} {}\r\nServer: tarnova-test-service\r\n", status,
                                       std::string_view(http::obsolete_reason(http::int_to_status(status))));
        for (const auto& [name, value] : response.headers) {
            head += fmt::format("{}: {}\r\n", name, value);
        }
        // These statuses carry no body, and so no framing header either.
        const bool bodiless = status < 200 || status == 204 || status == 304;
        if (bodiless) {
            response.body.clear();
        } else if (framing == Fault::LENGTH) {
            const uint64_t declared = fault.has_declared_length() ? fault.declared_length() : response.body.size();
            if (declared != response.body.size()) {
                keep = false;
            }
            head += fmt::format("Content-Length: {}\r\n", declared);
        } else if (framing == Fault::CHUNKED) {
            head += "Transfer-Encoding: chunked\r\n";
        }
        if (!keep) {
            head += "Connection: close\r\n";
        }
        head += "\r\n";
        if (!co_await write(stream, head)) {
            co_return false;
        }
        const std::size_t piece_size = std::max<uint32_t>(1, fault.piece_size());
        for (std::size_t offset = 0; offset < response.body.size(); offset += piece_size) {
            if (fault.piece_delay_ms() > 0) {
                co_await pause(std::chrono::milliseconds(fault.piece_delay_ms()));
            }
            const auto piece = std::string_view(response.body).substr(offset, piece_size);
            const std::string bytes =
                framing == Fault::CHUNKED ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece) : std::string(piece);
            if (!co_await write(stream, bytes)) {
                co_return false;
            }
        }
        if (framing == Fault::CHUNKED && !bodiless && !co_await write(stream, "0\r\n\r\n")) {
            co_return false;
        }
        co_return keep;
    }

    static asio::awaitable<void> session(std::shared_ptr<Server> self, tcp::socket socket, std::size_t id) {
        Stream stream(beast::tcp_stream(std::move(socket)), self->tls_);
        boost::system::error_code ec;
        stream.next_layer().expires_after(std::chrono::seconds(10));
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(64 * 1024);
            parser.body_limit(64 * 1024 * 1024);
            // A kept connection waits for the client as long as the client likes.
            stream.next_layer().expires_never();
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_await close(stream, ec != http::error::end_of_stream && ec != asio::ssl::error::stream_truncated);
                co_return;
            }
            auto request = parser.release();
            LoggedRequest entry;
            entry.method = std::string(request.method_string());
            entry.target = std::string(request.target());
            for (const auto& field : request) {
                entry.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            }
            entry.body = request.body();
            entry.connection = id;
            {
                std::lock_guard lock(self->state_->mutex);
                self->state_->log.push_back(entry);
            }

            const Fault fault = self->state_->take_fault(entry.target).value_or(Fault());
            if (fault.delay_ms() > 0) {
                co_await pause(std::chrono::milliseconds(fault.delay_ms()));
            }
            if (fault.drop()) {
                co_await close(stream, true);
                co_return;
            }
            if (fault.stall()) {
                // Holds the connection until the service stops.
                co_await pause(std::chrono::hours(1));
                co_return;
            }
            if (fault.has_raw()) {
                co_await write(stream, fault.raw());
                co_await close(stream, fault.abrupt_close());
                co_return;
            }
            const bool keep = co_await respond(stream, self->state_->answer(request, self->public_key_pem_, entry),
                                               fault, request.keep_alive());
            if (!keep) {
                co_await close(stream, fault.abrupt_close());
                co_return;
            }
        }
    }

    std::shared_ptr<State> state_;
    std::string public_key_pem_;
    asio::ssl::context tls_;
    tcp::acceptor acceptor_;
};

TestWebService::TestWebService(Scenario scenario) : TestWebService(std::move(scenario), Options{}) {}

TestWebService::TestWebService(Scenario scenario, Options options)
    : state_(std::make_shared<State>()),
      authority_(options.authority ? options.authority : &TestCertificateAuthority::shared()),
      io_context_(std::make_shared<asio::io_context>(1)) {
    state_->rsa_key.reset(EVP_RSA_gen(2048));
    if (!state_->rsa_key) {
        throw std::runtime_error("Cannot make the service's RSA key");
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), state_->rsa_key.get()) != 1) {
        throw std::runtime_error("Cannot write the service's public key");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    public_key_pem_.assign(data, static_cast<std::size_t>(size));

    state_->initial_data = scenario.initial_data().SerializeAsString();
    state_->server_events.assign(scenario.server_events().begin(), scenario.server_events().end());
    state_->faults.assign(scenario.faults().begin(), scenario.faults().end());
    state_->scenario = std::move(scenario);

    const tcp::endpoint endpoint(asio::ip::make_address(options.listen_address), options.port);
    server_ = std::make_shared<Server>(*io_context_, state_, public_key_pem_,
                                       authority_->issue(options.certificate_names), endpoint);
    port_ = server_->port();
    server_->start();
    thread_ = std::thread([context = io_context_] { context->run(); });
}

TestWebService::~TestWebService() {
    io_context_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    server_.reset();
}

void TestWebService::add_fault(Fault fault) {
    std::lock_guard lock(state_->mutex);
    state_->faults.push_back(std::move(fault));
}

void TestWebService::set_initial_data(std::string serialized_initial_data2) {
    std::lock_guard lock(state_->mutex);
    state_->initial_data = std::move(serialized_initial_data2);
}

void TestWebService::set_server_events(std::vector<proto::ServerEventResponse> answers) {
    std::lock_guard lock(state_->mutex);
    state_->server_events = std::move(answers);
    state_->server_events_sent = 0;
}

void TestWebService::set_version(std::string version) {
    std::lock_guard lock(state_->mutex);
    state_->scenario.set_version(std::move(version));
}

std::vector<LoggedRequest> TestWebService::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

std::vector<LoggedRequest> TestWebService::requests_for(std::string_view target) const {
    std::vector<LoggedRequest> matching;
    std::lock_guard lock(state_->mutex);
    for (const auto& request : state_->log) {
        if (same_resource(request.target, target)) {
            matching.push_back(request);
        }
    }
    return matching;
}

std::size_t TestWebService::accepted_connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

void TestWebService::clear_log() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

std::string TestWebService::last_decrypted_password() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_password;
}

void TestWebService::add_request_hook(RequestHook hook) {
    std::lock_guard lock(state_->mutex);
    state_->request_hooks.push_back(std::move(hook));
}

void TestWebService::set_sign_in_hook(SignInHook hook) {
    std::lock_guard lock(state_->mutex);
    state_->sign_in_hook = std::move(hook);
}

void TestWebService::set_social_identity_hook(SocialIdentityHook hook) {
    std::lock_guard lock(state_->mutex);
    state_->social_identity_hook = std::move(hook);
}

} // namespace tarnova_test_service

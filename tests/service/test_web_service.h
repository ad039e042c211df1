#pragma once

#include "service/test_ca.h"

#include "test_scenario.pb.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace tarnova_test_service {

// One request as the service received it.
struct LoggedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Which accepted connection carried it, counted from 1.
    std::size_t connection = 0;

    // The value of the first header of that name (compared without regard to case), empty when absent.
    std::string header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

// What a protocol's own side answers to a request.
struct HookReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Reads a scenario from protobuf's JSON mapping; throws std::runtime_error with the parser's message.
Scenario parse_scenario(std::string_view json);
Scenario load_scenario(const std::filesystem::path& file);

// gzip (window bits 31) of the bytes, as the service compresses its downloads.
std::string gzip(std::string_view bytes);

// The service's side of the web API over HTTPS, on a loopback port of its own, served by its own thread:
// the endpoint pong, the public key, sign-in, the initial-data download, the remote pings and the server
// events; faults from the scenario or added later; a log of every request.
class TestWebService {
public:
    struct Options {
        std::string listen_address = "127.0.0.1";
        uint16_t port = 0;
        // The names the server certificate is issued for.
        std::vector<std::string> certificate_names{"localhost", "127.0.0.1", "::1"};
        // The CA that issues the server certificate; the process-wide one when null.
        const TestCertificateAuthority* authority = nullptr;
    };

    static constexpr std::string_view initial_data_target = "/initial-data/v2";

    explicit TestWebService(Scenario scenario = {});
    TestWebService(Scenario scenario, Options options);
    ~TestWebService();
    TestWebService(const TestWebService&) = delete;
    TestWebService& operator=(const TestWebService&) = delete;

    uint16_t port() const noexcept { return port_; }
    const TestCertificateAuthority& authority() const noexcept { return *authority_; }
    // The service's RSA public key in PEM, as GET of the public-key target returns it.
    const std::string& public_key_pem() const noexcept { return public_key_pem_; }

    // Thread-safe: the service's thread reads these while it answers.
    void add_fault(Fault fault);
    void set_initial_data(std::string serialized_initial_data2);
    void set_server_events(std::vector<Tarnova_WebService_Protocol_L2::ServerEventResponse> answers);
    void set_version(std::string version);

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests_for(std::string_view target) const;
    std::size_t accepted_connections() const;
    void clear_log();

    // The password the client sent with the last e-mail sign-in, decrypted with the service's private key.
    std::string last_decrypted_password() const;

    // Hooks through which a protocol's side (tests/service/<protocol>/) extends the service. Each is called on
    // the service's thread without the service's lock held.
    // Asked first for every request, in the order added; the first reply wins, none lets the built-in routes answer.
    using RequestHook = std::function<std::optional<HookReply>(const LoggedRequest&)>;
    void add_request_hook(RequestHook hook);
    // Completes the answer of a successful sign-in (for example with the account reply).
    using SignInHook = std::function<void(const Tarnova_WebService_Protocol_L2::AuthRequest&,
                                          Tarnova_WebService_Protocol_L2::AuthResponse&)>;
    void set_sign_in_hook(SignInHook hook);
    // The e-mail of the account an outside identity provider's token proves (Google, Discord), or none.
    using SocialIdentityHook =
        std::function<std::optional<std::string>(const Tarnova_WebService_Protocol_L2::AuthRequest&)>;
    void set_social_identity_hook(SocialIdentityHook hook);

private:
    struct State;
    class Server;

    std::shared_ptr<State> state_;
    const TestCertificateAuthority* authority_;
    std::string public_key_pem_;
    std::shared_ptr<boost::asio::io_context> io_context_;
    std::shared_ptr<Server> server_;
    uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace tarnova_test_service

// tarnova-test-service: the local test service as a program, for scripts and for trying the client by hand.
//   tarnova-test-service [--scenario FILE.json] [--port N] [--ca-out FILE] [--bridge 127.x.y.z]...
// Prints the port and the CA file, then serves on 127.0.0.1 until interrupted.

#include "service/bridge/echo_servers.h"
#include "service/bridge/test_bridge.h"
#include "service/test_web_service.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

int usage() {
    std::cerr << "usage: tarnova-test-service [--scenario FILE.json] [--port N] [--ca-out FILE] "
                 "[--bridge 127.x.y.z]...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tarnova_test_service;
    std::string scenario_file;
    std::string ca_out;
    unsigned long port = 0;
    std::vector<std::string> bridge_addresses;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string value = argv[++i];
        if (option == "--scenario") {
            scenario_file = value;
        } else if (option == "--port") {
            port = std::stoul(value);
            if (port > 65535) {
                return usage();
            }
        } else if (option == "--ca-out") {
            ca_out = value;
        } else if (option == "--bridge") {
            bridge_addresses.push_back(value);
        } else {
            return usage();
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the service's thread starts, so that only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        Scenario scenario = scenario_file.empty() ? Scenario() : load_scenario(scenario_file);
        TestCertificateAuthority authority;
        TestWebService::Options options;
        options.port = static_cast<uint16_t>(port);
        options.authority = &authority;
        TestWebService service(std::move(scenario), options);
        std::filesystem::path ca_file = authority.certificate_file();
        if (!ca_out.empty()) {
            std::filesystem::copy_file(ca_file, ca_out, std::filesystem::copy_options::overwrite_existing);
            ca_file = ca_out;
        }
        std::cout << "port " << service.port() << "\n"
                  << "ca " << ca_file.string() << "\n"
                  << "# export SSL_CERT_FILE=" << ca_file.string() << " and use https://localhost:" << service.port()
                  << std::endl;
        // Test bridges on their own addresses, sharing relayed connections, with echo and sink destinations.
        std::unique_ptr<tarnova::test_service::TestBridgeNetwork> bridges;
        std::shared_ptr<tarnova::test_service::EchoServers> echo;
        std::vector<std::shared_ptr<tarnova::test_service::TestBridge>> started;
        if (!bridge_addresses.empty()) {
            bridges = std::make_unique<tarnova::test_service::TestBridgeNetwork>();
            echo = tarnova::test_service::EchoServers::start(bridges->context(),
                                                             boost::asio::ip::make_address("127.0.0.1"));
            std::cout << "echo tcp " << echo->tcp_echo_port() << " sink tcp " << echo->tcp_sink_port() << " echo udp "
                      << echo->udp_echo_port() << " sink udp " << echo->udp_sink_port() << "\n";
            for (const auto& address : bridge_addresses) {
                tarnova::test_service::TestBridgeOptions options;
                options.address = boost::asio::ip::make_address(address);
                started.push_back(bridges->start_bridge(options));
                std::cout << "bridge " << address << " tcp " << started.back()->tcp_port() << " udp "
                          << started.back()->udp_port() << "\n";
            }
            std::cout << std::flush;
        }
        int received = 0;
        sigwait(&signals, &received);
        if (echo) {
            echo->stop();
        }
        std::cout << "served " << service.requests().size() << " requests" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "tarnova-test-service: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

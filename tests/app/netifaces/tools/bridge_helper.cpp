// A test bridge and a TCP echo destination in a process of their own, for the interfaces tests: they cannot
// link the bridge in-process, because the program's libraries already carry the generated message classes
// that the bridge would register a second time. Started inside the test's network namespace.
//
//   bridge_helper BRIDGE_ADDRESS TCP_PORT UDP_PORT ECHO_ADDRESS
// prints "ready ECHO_TCP_PORT", then answers each "counters" line on standard input with
// "counters TCP_CONNECTIONS SETUPS_ACCEPTED DATA_RECEIVED", and ends at "quit" or at the end of input.

#include "service/bridge/echo_servers.h"
#include "service/bridge/test_bridge.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace ts = tarnova::test_service;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: bridge_helper BRIDGE_ADDRESS TCP_PORT UDP_PORT ECHO_ADDRESS\n";
        return 2;
    }
    ts::TestBridgeNetwork network;
    ts::TestBridgeOptions options;
    options.address = boost::asio::ip::make_address(argv[1]);
    options.tcp_port = static_cast<uint16_t>(std::stoi(argv[2]));
    options.udp_port = static_cast<uint16_t>(std::stoi(argv[3]));
    auto bridge = network.start_bridge(options);
    auto echo = ts::EchoServers::start(network.context(), boost::asio::ip::make_address(argv[4]));
    std::cout << "ready " << echo->tcp_echo_port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line == "counters") {
            const auto c = bridge->counters();
            std::cout << "counters " << c.tcp_connections << " " << c.setups_accepted << " " << c.data_received
                      << std::endl;
        }
    }
    echo->stop();
    network.stop();
    return 0;
}

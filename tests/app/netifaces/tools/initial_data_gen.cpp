// Writes a small gzipped initial data to the file named on the command line: one final server, one app that
// may use it, and two bridges at fixed addresses and ports (bridge 1 for pinging, bridge 11 a test bridge that
// relays). Tests answer there inside network namespaces of their own, where nothing else holds those ports.
// The interfaces tests load it into the core library; they cannot build it themselves, because the library
// already carries the generated message classes that the builder would register a second time.

#include "support/initial_data_builder.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: initial_data_gen OUTPUT\n";
        return 2;
    }
    tarnova_test::InitialDataBuilder data;
    data.add_final(101);
    data.add_app(1, {101});
    auto& bridge = data.add_bridge(1, "DE", "10.9.1.1");
    bridge.set_tcp_port(41001);
    bridge.set_udp_port(41002);
    auto& relay = data.add_bridge(11, "DE", "127.0.1.11");
    relay.set_tcp_port(41011);
    relay.set_udp_port(41012);
    data.add_fs_to_bridge(101, 11, 10);
    const std::string bytes = data.gzipped();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}

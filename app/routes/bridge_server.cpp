#include "routes/bridge_server.h"

#include <stdexcept>

namespace tarnova {

BridgeServer::BridgeServer(const BridgeServerInfo& entry)
    : id(entry.id), tcp_port(entry.tcpPort), udp_port(entry.udpPort), name(entry.name), country_code(entry.countryCode),
      continent(entry.continent) {
    if (entry.ipv4.version == 4) {
        addresses.emplace_back(boost::asio::ip::address_v4(entry.ipv4.ipv4()));
    }
    if (entry.ipv6.version == 6) {
        boost::asio::ip::address_v6::bytes_type bytes;
        std::copy(std::begin(entry.ipv6.address), std::end(entry.ipv6.address), bytes.begin());
        addresses.emplace_back(boost::asio::ip::address_v6(bytes, 0));
    }
    if (addresses.empty()) {
        throw std::invalid_argument("No valid IP address assigned");
    }
}

} // namespace tarnova

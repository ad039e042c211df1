#pragma once

// The program's record of a bridge server of the session, made once from the initial data's bridge entry and
// only read afterwards (the network map keeps them by id, the connection details show their names).

#include <libtarnova/records.h>

#include <QString>

#include <boost/asio/ip/address.hpp>
#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <string>

namespace tarnova {

// One bridge entry of the initial data, as the sign-in code copies it from the core library.
struct BridgeEntry {
    int32_t id = 0;
    QString name;
    TARNOVA_HOST_ADDRESS ipv4{};
    TARNOVA_HOST_ADDRESS ipv6{};
    uint16_t tcp_port = 0;
    uint16_t udp_port = 0;
    std::string country_code;
    uint8_t continent = 0;
};

struct BridgeServer {
    // Throws std::invalid_argument "No valid IP address assigned" when the entry holds neither address.
    explicit BridgeServer(const BridgeEntry& entry);

    int32_t id = 0;
    // IPv4 first when there is one; never empty.
    boost::container::small_vector<boost::asio::ip::address, 2> addresses;
    uint16_t tcp_port = 0;
    uint16_t udp_port = 0;
    QString name;
    std::string country_code;
    uint8_t continent = 0;
};

} // namespace tarnova

#pragma once

// The program's record of a bridge server of the session, made once from the initial data's bridge entry and
// only read afterwards (the network map keeps them by id, the connection details show their names).

#include "account/initial_data.h"

#include <libtarnova/ids.h>

#include <QString>

#include <boost/asio/ip/address.hpp>
#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <string>

namespace tarnova {

struct BridgeServer {
    // Throws std::invalid_argument "No valid IP address assigned" when the entry holds neither address.
    explicit BridgeServer(const BridgeServerInfo& entry);

    libtarnova::BridgeServerID id;
    // IPv4 first when there is one; never empty.
    boost::container::small_vector<boost::asio::ip::address, 2> addresses;
    uint16_t tcp_port = 0;
    uint16_t udp_port = 0;
    QString name;
    std::string country_code;
    uint8_t continent = 0;
};

} // namespace tarnova

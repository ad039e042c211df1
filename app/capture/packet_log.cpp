#include "capture/packet_log.h"

#include "core/log.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/format.hpp>

#include <array>
#include <cstring>

namespace tarnova {

void log_tcp_frame(const std::string& label, const PacketHeaders& headers, const uint8_t* tcp) {
    if (isLogEnabled()) {
        if (auto text = tcp_frame_text(label, headers, tcp); !text.empty()) {
            logDebug(text);
        }
    }
}

void log_udp_frame(const std::string& label, const PacketHeaders& headers, const uint8_t* udp) {
    if (isLogEnabled()) {
        if (auto text = udp_frame_text(label, headers, udp); !text.empty()) {
            logDebug(text);
        }
    }
}

} // namespace tarnova

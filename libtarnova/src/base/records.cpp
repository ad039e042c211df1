#include <libtarnova/records.h>

#include <arpa/inet.h>

namespace libtarnova {

bool NetworkInterface::has_ipv6() const noexcept {
    for (uint8_t byte : ipv6) {
        if (byte != 0) {
            return true;
        }
    }
    return false;
}

std::string NetworkInterface::to_string() const {
    char v4[INET_ADDRSTRLEN] = {};
    char v6[INET6_ADDRSTRLEN] = {};
    if (has_ipv4()) {
        ::inet_ntop(AF_INET, &ipv4, v4, sizeof(v4));
    }
    if (has_ipv6()) {
        ::inet_ntop(AF_INET6, ipv6, v6, sizeof(v6));
    }
    if (has_ipv4() && has_ipv6()) {
        return std::string(v4) + " or " + v6;
    }
    if (has_ipv4()) {
        return v4;
    }
    if (has_ipv6()) {
        return v6;
    }
    return "default interface";
}

} // namespace libtarnova

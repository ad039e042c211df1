#include "platform/connection_filter/connection_filter.h"

#include <netinet/in.h>

#include <cstring>

namespace tarnova::platform::nf {

namespace {

uint16_t portOf(const uint8_t* address) {
    uint16_t port = 0; // sin_port and sin6_port lie at the same place
    std::memcpy(&port, address + 2, 2);
    return port;
}

const uint8_t* addressBytes(uint16_t family, const uint8_t* address) {
    return family == AF_INET ? address + offsetof(sockaddr_in, sin_addr) : address + offsetof(sockaddr_in6, sin6_addr);
}

} // namespace

const Rule* firstMatchingRule(const std::vector<Rule>& rules, const RuleQuery& query) {
    static const std::array<uint8_t, 16> zero{};
    std::string name;
    bool name_read = false;
    for (const Rule& rule : rules) {
        if (rule.filtering_flag & flags::filter_as_ip_packets) {
            continue;
        }
        if ((rule.protocol && rule.protocol != query.protocol) ||
            (rule.direction && rule.direction != query.direction) ||
            (rule.ip_family && rule.ip_family != query.ip_family) ||
            (rule.process_id && rule.process_id != query.process_id)) {
            continue;
        }
        if ((rule.remote_port && (!query.remote || rule.remote_port != portOf(query.remote))) ||
            (rule.local_port && (!query.local || rule.local_port != portOf(query.local)))) {
            continue;
        }
        auto address_matches = [&](const std::array<uint8_t, 16>& address, const std::array<uint8_t, 16>& mask,
                                   const uint8_t* socket_address) {
            if (address == zero) {
                return true;
            }
            if (!socket_address) {
                return false;
            }
            const uint8_t* bytes = addressBytes(query.ip_family, socket_address);
            const size_t size = query.ip_family == AF_INET ? 4 : 16;
            for (size_t i = 0; i < size; ++i) {
                const uint8_t m = mask == zero ? 0xff : mask[i];
                if ((bytes[i] & m) != (address[i] & m)) {
                    return false;
                }
            }
            return true;
        };
        if (!address_matches(rule.remote_ip_address, rule.remote_ip_address_mask, query.remote) ||
            !address_matches(rule.local_ip_address, rule.local_ip_address_mask, query.local)) {
            continue;
        }
        if (!rule.process_name.empty()) {
            if (!name_read) {
                name = query.process_name ? query.process_name() : std::string();
                name_read = true;
            }
            if (name != rule.process_name) {
                continue;
            }
        }
        return &rule;
    }
    return nullptr;
}

} // namespace tarnova::platform::nf

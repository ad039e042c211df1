#include "platform/connection_filter/simulated_kit.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>

namespace tarnova::platform::nf {

const char* statusName(int status) {
    switch (status) {
    case status_success:
        return "SUCCESS";
    case status_fail:
        return "FAIL";
    case status_invalid_endpoint_id:
        return "INVALID_ENDPOINT_ID";
    case status_not_initialized:
        return "NOT_INITIALIZED";
    case status_io_error:
        return "IO_ERROR";
    case status_reboot_required:
        return "REBOOT_REQUIRED";
    default:
        return "UNKNOWN";
    }
}

namespace {
SockAddr copyAddr(const uint8_t* remote) {
    SockAddr out{};
    if (remote) {
        std::memcpy(out.data(), remote, out.size());
    }
    return out;
}
} // namespace

Status SimulatedKit::init(const std::string& driver_name, EventHandler* handler) {
    std::lock_guard lock(mutex_);
    driver_ = driver_name;
    if (init_status != status_success) {
        return init_status;
    }
    handler_ = handler;
    return status_success;
}

void SimulatedKit::free() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
    ip_handler_ = nullptr;
}

std::string SimulatedKit::unavailable_reason() const {
    return init_status == status_success ? std::string() : "simulated failure";
}

Status SimulatedKit::setRules(const std::vector<Rule>& rules) {
    std::lock_guard lock(mutex_);
    if (!handler_) {
        return status_not_initialized;
    }
    if (rules_status != status_success) {
        return rules_status;
    }
    rules_ = rules;
    return status_success;
}

void SimulatedKit::setIpEventHandler(IpEventHandler* handler) {
    std::lock_guard lock(mutex_);
    ip_handler_ = handler;
}

bool SimulatedKit::getProcessName(uint32_t pid, std::string& path) {
    std::lock_guard lock(mutex_);
    const auto found = process_paths.find(pid);
    if (found == process_paths.end()) {
        return false;
    }
    path = found->second;
    return true;
}

Status SimulatedKit::udpPostSend(EndpointId id, const uint8_t* remote, const char* data, int length,
                                 const UdpOptions* options) {
    std::lock_guard lock(mutex_);
    sent_.push_back(
        {id, copyAddr(remote), std::string(data, std::size_t(std::max(length, 0))), options ? *options : UdpOptions{}});
    return status_success;
}

Status SimulatedKit::udpPostReceive(EndpointId id, const uint8_t* remote, const char* data, int length,
                                    const UdpOptions* options) {
    std::lock_guard lock(mutex_);
    received_.push_back(
        {id, copyAddr(remote), std::string(data, std::size_t(std::max(length, 0))), options ? *options : UdpOptions{}});
    return status_success;
}

Status SimulatedKit::udpDisableFiltering(EndpointId id) {
    std::lock_guard lock(mutex_);
    disabled_.insert(id);
    return status_success;
}

Status SimulatedKit::udpEnableFiltering(EndpointId id) {
    std::lock_guard lock(mutex_);
    disabled_.erase(id);
    ++enabled_[id];
    return status_success;
}

Status SimulatedKit::udpAddRemoteAddrRule(EndpointId id, const UdpRemoteAddrRule& rule) {
    std::lock_guard lock(mutex_);
    offloaded_.emplace_back(id, rule);
    return status_success;
}

EventHandler* SimulatedKit::handler() const {
    std::lock_guard lock(mutex_);
    return handler_;
}
IpEventHandler* SimulatedKit::ip_handler() const {
    std::lock_guard lock(mutex_);
    return ip_handler_;
}
std::string SimulatedKit::driver_name() const {
    std::lock_guard lock(mutex_);
    return driver_;
}
bool SimulatedKit::initialised() const {
    std::lock_guard lock(mutex_);
    return handler_ != nullptr;
}
std::vector<Rule> SimulatedKit::rules() const {
    std::lock_guard lock(mutex_);
    return rules_;
}
std::vector<SimulatedKit::Posted> SimulatedKit::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}
std::vector<SimulatedKit::Posted> SimulatedKit::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}
std::set<EndpointId> SimulatedKit::filtering_disabled() const {
    std::lock_guard lock(mutex_);
    return disabled_;
}
std::vector<std::pair<EndpointId, UdpRemoteAddrRule>> SimulatedKit::offloaded() const {
    std::lock_guard lock(mutex_);
    return offloaded_;
}
int SimulatedKit::enable_calls(EndpointId id) const {
    std::lock_guard lock(mutex_);
    const auto found = enabled_.find(id);
    return found == enabled_.end() ? 0 : found->second;
}
void SimulatedKit::clear_posted() {
    std::lock_guard lock(mutex_);
    sent_.clear();
    received_.clear();
}

SockAddr sockAddr(const std::string& address, uint16_t port) {
    SockAddr out{};
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr = v4;
        std::memcpy(out.data(), &sin, sizeof(sin));
    } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = htons(port);
        sin6.sin6_addr = v6;
        std::memcpy(out.data(), &sin6, sizeof(sin6));
    } else {
        throw std::invalid_argument("not an address: " + address);
    }
    return out;
}

std::string sockAddrText(const uint8_t* address) {
    sa_family_t family = 0;
    std::memcpy(&family, address, sizeof(family));
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
        sockaddr_in sin{};
        std::memcpy(&sin, address, sizeof(sin));
        inet_ntop(AF_INET, &sin.sin_addr, text, sizeof(text));
        return std::string(text) + ":" + std::to_string(ntohs(sin.sin_port));
    }
    if (family == AF_INET6) {
        sockaddr_in6 sin6{};
        std::memcpy(&sin6, address, sizeof(sin6));
        inet_ntop(AF_INET6, &sin6.sin6_addr, text, sizeof(text));
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(sin6.sin6_port));
    }
    return "?";
}

} // namespace tarnova::platform::nf

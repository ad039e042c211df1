#pragma once

// The connection-filter kit without a system behind it: tests play the kit's threads by calling the handler
// themselves (handler()) and read back what the program asked of the kit.

#include "platform/connection_filter/connection_filter.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace tarnova::platform::nf {

class SimulatedKit : public Kit {
public:
    struct Posted {
        EndpointId id = 0;
        SockAddr remote{};
        std::string data;
        UdpOptions options;
    };

    Status init(const std::string& driver_name, EventHandler* handler) override;
    void free() override;
    std::string unavailable_reason() const override;
    Status setRules(const std::vector<Rule>& rules) override;
    void setIpEventHandler(IpEventHandler* handler) override;
    bool getProcessName(uint32_t pid, std::string& path) override;
    Status udpPostSend(EndpointId id, const uint8_t* remote, const char* data, int length,
                       const UdpOptions* options) override;
    Status udpPostReceive(EndpointId id, const uint8_t* remote, const char* data, int length,
                          const UdpOptions* options) override;
    Status udpDisableFiltering(EndpointId id) override;
    Status udpEnableFiltering(EndpointId id) override;
    Status udpAddRemoteAddrRule(EndpointId id, const UdpRemoteAddrRule& rule) override;

    // What init and setRules answer.
    Status init_status = status_success;
    Status rules_status = status_success;
    // Executable paths by pid.
    std::map<uint32_t, std::string> process_paths;

    EventHandler* handler() const;
    IpEventHandler* ip_handler() const;
    std::string driver_name() const;
    bool initialised() const;
    std::vector<Rule> rules() const;
    std::vector<Posted> sent() const;
    std::vector<Posted> received() const;
    std::set<EndpointId> filtering_disabled() const;
    std::vector<std::pair<EndpointId, UdpRemoteAddrRule>> offloaded() const;
    int enable_calls(EndpointId id) const;
    void clear_posted();

private:
    mutable std::mutex mutex_;
    EventHandler* handler_ = nullptr;
    IpEventHandler* ip_handler_ = nullptr;
    std::string driver_;
    std::vector<Rule> rules_;
    std::vector<Posted> sent_;
    std::vector<Posted> received_;
    std::set<EndpointId> disabled_;
    std::map<EndpointId, int> enabled_;
    std::vector<std::pair<EndpointId, UdpRemoteAddrRule>> offloaded_;
};

// Socket addresses for records and posts.
SockAddr sockAddr(const std::string& address, uint16_t port);
// "1.2.3.4:5" or "[::1]:5".
std::string sockAddrText(const uint8_t* address);

} // namespace tarnova::platform::nf

#pragma once

// A machine's network interfaces kept in memory: links, routes, metrics, physical adapters and the system's
// connectivity verdict are whatever the owner puts in; the changing calls change that state the way the Linux
// backend changes the kernel's. Every change (by the owner or by a call) makes the change descriptor readable.
// Safe from any thread.

#include "platform/netif/netif.h"

#include <mutex>

namespace tarnova::platform::netif {

class SimulatedBackend final : public Backend {
public:
    SimulatedBackend() = default;
    ~SimulatedBackend() override;

    // The owner's side.
    void set_links(std::vector<Link> links);
    void set_routes(std::vector<Route> routes);
    void set_connectivity(std::map<uint32_t, Connectivity> connectivity);
    void set_physical_adapters(std::vector<PhysicalAdapter> adapters);
    void set_driver(uint32_t index, std::string driver);
    // Makes a later call fail with the errno given (0 lets it succeed again).
    void fail_links(int error);
    void fail_routes(int error);
    void fail_metric_for(uint32_t index, int error);
    // Signals `count` change events.
    void notify(int count = 1);

    std::vector<Link> current_links();
    std::vector<Route> current_routes();
    std::vector<uint32_t> renewed() const;

    // Backend
    int links(std::vector<Link>& out) override;
    int routes(std::vector<Route>& out) override;
    int ipv4_metrics(std::map<uint32_t, uint32_t>& out) override;
    int set_interface_metric(int family, uint32_t index, uint32_t metric) override;
    int set_link_up(uint32_t index, bool up) override;
    int driver_name(uint32_t index, std::string& out) override;
    int physical_adapters(std::vector<PhysicalAdapter>& out) override;
    int renew_addresses(uint32_t index) override;
    std::map<uint32_t, Connectivity> system_connectivity() override;
    int open_changes() override;
    int drain_changes(int fd) override;
    void close_changes(int fd) override;

private:
    void notify_locked(int count);

    mutable std::mutex mutex_;
    std::vector<Link> links_;
    std::vector<Route> routes_;
    std::map<uint32_t, Connectivity> connectivity_;
    std::vector<PhysicalAdapter> adapters_;
    std::map<uint32_t, std::string> drivers_;
    std::map<uint32_t, int> metric_failures_;
    std::vector<uint32_t> renewed_;
    std::vector<int> change_fds_;
    int links_error_ = 0;
    int routes_error_ = 0;
};

} // namespace tarnova::platform::netif

#include "platform/netif/netif_simulated.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace tarnova::platform::netif {

SimulatedBackend::~SimulatedBackend() {
    for (const int fd : change_fds_) {
        ::close(fd);
    }
}

void SimulatedBackend::set_links(std::vector<Link> links) {
    std::lock_guard lock(mutex_);
    links_ = std::move(links);
    notify_locked(1);
}

void SimulatedBackend::set_routes(std::vector<Route> routes) {
    std::lock_guard lock(mutex_);
    routes_ = std::move(routes);
    notify_locked(1);
}

void SimulatedBackend::set_connectivity(std::map<uint32_t, Connectivity> connectivity) {
    std::lock_guard lock(mutex_);
    connectivity_ = std::move(connectivity);
    notify_locked(1);
}

void SimulatedBackend::set_physical_adapters(std::vector<PhysicalAdapter> adapters) {
    std::lock_guard lock(mutex_);
    adapters_ = std::move(adapters);
}

void SimulatedBackend::set_driver(uint32_t index, std::string driver) {
    std::lock_guard lock(mutex_);
    drivers_[index] = std::move(driver);
}

void SimulatedBackend::fail_links(int error) {
    std::lock_guard lock(mutex_);
    links_error_ = error;
}

void SimulatedBackend::fail_routes(int error) {
    std::lock_guard lock(mutex_);
    routes_error_ = error;
}

void SimulatedBackend::fail_metric_for(uint32_t index, int error) {
    std::lock_guard lock(mutex_);
    metric_failures_[index] = error;
}

void SimulatedBackend::notify(int count) {
    std::lock_guard lock(mutex_);
    notify_locked(count);
}

void SimulatedBackend::notify_locked(int count) {
    for (const int fd : change_fds_) {
        const uint64_t value = static_cast<uint64_t>(count);
        [[maybe_unused]] const ssize_t written = ::write(fd, &value, sizeof(value));
    }
}

std::vector<Link> SimulatedBackend::current_links() {
    std::lock_guard lock(mutex_);
    return links_;
}

std::vector<Route> SimulatedBackend::current_routes() {
    std::lock_guard lock(mutex_);
    return routes_;
}

std::vector<uint32_t> SimulatedBackend::renewed() const {
    std::lock_guard lock(mutex_);
    return renewed_;
}

int SimulatedBackend::links(std::vector<Link>& out) {
    std::lock_guard lock(mutex_);
    if (links_error_ != 0) {
        out.clear();
        return links_error_;
    }
    out = links_;
    return 0;
}

int SimulatedBackend::routes(std::vector<Route>& out) {
    std::lock_guard lock(mutex_);
    if (routes_error_ != 0) {
        out.clear();
        return routes_error_;
    }
    out = routes_;
    return 0;
}

int SimulatedBackend::ipv4_metrics(std::map<uint32_t, uint32_t>& out) {
    std::lock_guard lock(mutex_);
    out.clear();
    if (routes_error_ != 0) {
        return routes_error_;
    }
    for (const Route& r : routes_) {
        if (!r.destination.is_v4() || r.prefix_length != 0 || r.index == 0) {
            continue;
        }
        auto [at, inserted] = out.emplace(r.index, r.metric);
        if (!inserted) {
            at->second = std::min(at->second, r.metric);
        }
    }
    return 0;
}

int SimulatedBackend::set_interface_metric(int family, uint32_t index, uint32_t metric) {
    std::lock_guard lock(mutex_);
    if (family != AF_INET && family != AF_INET6) {
        return EAFNOSUPPORT;
    }
    if (std::none_of(links_.begin(), links_.end(), [&](const Link& l) { return l.index == index; })) {
        return ENODEV;
    }
    if (auto failure = metric_failures_.find(index); failure != metric_failures_.end() && failure->second != 0) {
        return failure->second;
    }
    bool changed = false;
    for (Route& r : routes_) {
        if (r.index == index && r.prefix_length == 0 && r.destination.is_v4() == (family == AF_INET) &&
            r.metric != metric) {
            r.metric = metric;
            changed = true;
        }
    }
    if (changed) {
        notify_locked(1);
    }
    return 0;
}

int SimulatedBackend::set_link_up(uint32_t index, bool up) {
    std::lock_guard lock(mutex_);
    for (Link& l : links_) {
        if (l.index == index) {
            if (l.up != up) {
                l.up = up;
                l.running = up;
                notify_locked(1);
            }
            return 0;
        }
    }
    return ENODEV;
}

int SimulatedBackend::driver_name(uint32_t index, std::string& out) {
    std::lock_guard lock(mutex_);
    auto found = drivers_.find(index);
    if (found == drivers_.end()) {
        return ENODEV;
    }
    out = found->second;
    return 0;
}

int SimulatedBackend::physical_adapters(std::vector<PhysicalAdapter>& out) {
    std::lock_guard lock(mutex_);
    out = adapters_;
    return 0;
}

int SimulatedBackend::renew_addresses(uint32_t index) {
    std::lock_guard lock(mutex_);
    if (std::none_of(links_.begin(), links_.end(), [&](const Link& l) { return l.index == index; })) {
        return ENODEV;
    }
    renewed_.push_back(index);
    return 0;
}

std::map<uint32_t, Connectivity> SimulatedBackend::system_connectivity() {
    std::lock_guard lock(mutex_);
    return connectivity_;
}

int SimulatedBackend::open_changes() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    std::lock_guard lock(mutex_);
    change_fds_.push_back(fd);
    return fd;
}

int SimulatedBackend::drain_changes(int fd) {
    uint64_t value = 0;
    if (::read(fd, &value, sizeof(value)) != static_cast<ssize_t>(sizeof(value))) {
        return 0;
    }
    return static_cast<int>(value);
}

void SimulatedBackend::close_changes(int fd) {
    std::lock_guard lock(mutex_);
    auto found = std::find(change_fds_.begin(), change_fds_.end(), fd);
    if (found != change_fds_.end()) {
        change_fds_.erase(found);
        ::close(fd);
    }
}

} // namespace tarnova::platform::netif

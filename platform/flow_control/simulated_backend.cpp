#include "platform/flow_control/simulated_backend.h"

namespace tarnova::platform::flow_control {

Status SimulatedBackend::check(Call call) {
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->call != call) {
            continue;
        }
        if (it->skip > 0) {
            --it->skip;
            return Status::success;
        }
        const Status s = it->status;
        if (--it->count <= 0) {
            failures_.erase(it);
        }
        return s;
    }
    return Status::success;
}

Status SimulatedBackend::add(const Limits& limits, uint32_t& handle) {
    std::lock_guard lock(mutex_);
    calls_.push_back("add " + std::to_string(limits.download) + " " + std::to_string(limits.upload));
    if (const Status s = check(Call::add); s != Status::success) {
        return s;
    }
    handle = nextHandle_++;
    controls_[handle] = Control{limits, std::nullopt, {}};
    return Status::success;
}

Status SimulatedBackend::setQueueParams(uint32_t handle, const QueueParams& params) {
    std::lock_guard lock(mutex_);
    calls_.push_back("setQueueParams " + std::to_string(handle) + " " + std::to_string(params.parent()));
    if (const Status s = check(Call::setQueueParams); s != Status::success) {
        return s;
    }
    auto it = controls_.find(handle);
    if (it == controls_.end() || (params.parent() != 0 && !controls_.contains(params.parent()))) {
        return Status::fail;
    }
    it->second.params = params;
    return Status::success;
}

Status SimulatedBackend::modify(uint32_t handle, const Limits& limits) {
    std::lock_guard lock(mutex_);
    calls_.push_back("modify " + std::to_string(handle) + " " + std::to_string(limits.download) + " " +
                     std::to_string(limits.upload));
    if (const Status s = check(Call::modify); s != Status::success) {
        return s;
    }
    auto it = controls_.find(handle);
    if (it == controls_.end()) {
        return Status::fail;
    }
    it->second.limits = limits;
    return Status::success;
}

Status SimulatedBackend::remove(uint32_t handle) {
    std::lock_guard lock(mutex_);
    calls_.push_back("remove " + std::to_string(handle));
    if (const Status s = check(Call::remove); s != Status::success) {
        return s;
    }
    auto detach = [](std::map<uint64_t, uint32_t>& endpoints, uint32_t h) {
        std::erase_if(endpoints, [h](const auto& e) { return h == 0 || e.second == h; });
    };
    if (handle == 0) {
        controls_.clear();
        detach(tcp_, 0);
        detach(udp_, 0);
        return Status::success;
    }
    if (controls_.erase(handle) == 0) {
        return Status::fail;
    }
    detach(tcp_, handle);
    detach(udp_, handle);
    return Status::success;
}

Status SimulatedBackend::setTcp(uint64_t endpoint, uint32_t handle) {
    std::lock_guard lock(mutex_);
    calls_.push_back("setTcp " + std::to_string(endpoint) + " " + std::to_string(handle));
    if (const Status s = check(Call::setTcp); s != Status::success) {
        return s;
    }
    if (handle != 0 && !controls_.contains(handle)) {
        return Status::fail;
    }
    if (handle == 0) {
        tcp_.erase(endpoint);
    } else {
        tcp_[endpoint] = handle;
    }
    return Status::success;
}

Status SimulatedBackend::setUdp(uint64_t endpoint, uint32_t handle) {
    std::lock_guard lock(mutex_);
    calls_.push_back("setUdp " + std::to_string(endpoint) + " " + std::to_string(handle));
    if (const Status s = check(Call::setUdp); s != Status::success) {
        return s;
    }
    if (handle != 0 && !controls_.contains(handle)) {
        return Status::fail;
    }
    if (handle == 0) {
        udp_.erase(endpoint);
    } else {
        udp_[endpoint] = handle;
    }
    return Status::success;
}

Status SimulatedBackend::stats(uint32_t handle, Counters& counters) {
    std::lock_guard lock(mutex_);
    if (const Status s = check(Call::stats); s != Status::success) {
        return s;
    }
    auto it = controls_.find(handle);
    if (it == controls_.end()) {
        return Status::fail;
    }
    counters = it->second.counters;
    return Status::success;
}

void SimulatedBackend::failNext(Call call, Status status, int count, int skip) {
    std::lock_guard lock(mutex_);
    failures_.push_back({call, status, count, skip});
}

void SimulatedBackend::advance(uint32_t handle, uint64_t received, uint64_t sent) {
    std::lock_guard lock(mutex_);
    if (auto it = controls_.find(handle); it != controls_.end()) {
        it->second.counters.received += received;
        it->second.counters.sent += sent;
    }
}

std::optional<SimulatedBackend::Control> SimulatedBackend::control(uint32_t handle) const {
    std::lock_guard lock(mutex_);
    auto it = controls_.find(handle);
    if (it == controls_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::map<uint32_t, SimulatedBackend::Control> SimulatedBackend::controls() const {
    std::lock_guard lock(mutex_);
    return controls_;
}

uint32_t SimulatedBackend::tcpHandle(uint64_t endpoint) const {
    std::lock_guard lock(mutex_);
    auto it = tcp_.find(endpoint);
    return it == tcp_.end() ? 0 : it->second;
}

uint32_t SimulatedBackend::udpHandle(uint64_t endpoint) const {
    std::lock_guard lock(mutex_);
    auto it = udp_.find(endpoint);
    return it == udp_.end() ? 0 : it->second;
}

std::vector<std::string> SimulatedBackend::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void SimulatedBackend::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

} // namespace tarnova::platform::flow_control

#include "platform/packet_device/simulated_adapters.h"

#include <algorithm>
#include <utility>

namespace tarnova::platform {

SimulatedAdapterSet::SimulatedAdapterSet() = default;

bool SimulatedAdapterSet::is_driver_loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

std::string SimulatedAdapterSet::unavailable_reason() const {
    std::lock_guard lock(mutex_);
    return loaded_ ? std::string() : reason_;
}

std::optional<std::vector<AdapterInfo>> SimulatedAdapterSet::adapters() {
    std::lock_guard lock(mutex_);
    if (listing_fails_) {
        return std::nullopt;
    }
    return adapters_;
}

AdapterHandle SimulatedAdapterSet::add_adapter(const std::string& name, const MacAddress& mac, std::uint16_t mtu) {
    AdapterHandle handle;
    {
        std::lock_guard lock(mutex_);
        handle = next_handle_++;
        adapters_.push_back(AdapterInfo{name, handle, mac, mtu});
        delivered_[handle];
    }
    add_switched_adapter(handle);
    signal_adapter_list_changed();
    return handle;
}

void SimulatedAdapterSet::remove_adapter(AdapterHandle adapter) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(adapters_, [adapter](const AdapterInfo& info) { return info.handle == adapter; });
    }
    remove_switched_adapter(adapter);
    signal_adapter_list_changed();
}

void SimulatedAdapterSet::inject_from_stack(AdapterHandle adapter, const Frame& frame) {
    switch_frame(adapter, Side::stack, frame.data(), frame.size());
}

void SimulatedAdapterSet::inject_from_wire(AdapterHandle adapter, const Frame& frame) {
    switch_frame(adapter, Side::wire, frame.data(), frame.size());
}

std::vector<SimulatedAdapterSet::Frame> SimulatedAdapterSet::take_to_stack(AdapterHandle adapter) {
    std::lock_guard lock(mutex_);
    return std::exchange(delivered_[adapter].first, {});
}

std::vector<SimulatedAdapterSet::Frame> SimulatedAdapterSet::take_to_wire(AdapterHandle adapter) {
    std::lock_guard lock(mutex_);
    return std::exchange(delivered_[adapter].second, {});
}

void SimulatedAdapterSet::set_driver_loaded(bool loaded, std::string reason) {
    std::lock_guard lock(mutex_);
    loaded_ = loaded;
    reason_ = std::move(reason);
}

void SimulatedAdapterSet::set_listing_fails(bool fails) {
    std::lock_guard lock(mutex_);
    listing_fails_ = fails;
}

void SimulatedAdapterSet::fail_next_sends(int count) {
    std::lock_guard lock(mutex_);
    failing_sends_ = count;
}

bool SimulatedAdapterSet::consume_send_failure() {
    std::lock_guard lock(mutex_);
    if (failing_sends_ > 0) {
        --failing_sends_;
        return true;
    }
    return false;
}

bool SimulatedAdapterSet::send_packets_to_adapter(AdapterHandle adapter, const FrameBuffer* const* frames,
                                                  std::size_t count) {
    bool all = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (consume_send_failure()) {
            all = false;
            continue;
        }
        all = FrameSwitch::send_packets_to_adapter(adapter, frames + i, 1) && all;
    }
    return all;
}

bool SimulatedAdapterSet::send_packets_to_stack(AdapterHandle adapter, const FrameBuffer* const* frames,
                                                std::size_t count) {
    bool all = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (consume_send_failure()) {
            all = false;
            continue;
        }
        all = FrameSwitch::send_packets_to_stack(adapter, frames + i, 1) && all;
    }
    return all;
}

bool SimulatedAdapterSet::deliver(AdapterHandle adapter, Side to, const std::uint8_t* frame, std::size_t length) {
    std::lock_guard lock(mutex_);
    auto found = delivered_.find(adapter);
    if (found == delivered_.end() ||
        std::none_of(adapters_.begin(), adapters_.end(), [adapter](const auto& a) { return a.handle == adapter; })) {
        return false;
    }
    auto& list = to == Side::stack ? found->second.first : found->second.second;
    list.emplace_back(frame, frame + length);
    return true;
}

} // namespace tarnova::platform

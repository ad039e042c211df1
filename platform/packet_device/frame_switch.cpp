#include "platform/packet_device/frame_switch.h"

#include <cstring>
#include <fmt/format.h>

namespace tarnova::platform {

namespace {

constexpr std::size_t kEthernetHeader = 14;

bool prefix_matches(const std::uint8_t* address, const std::array<std::uint8_t, 16>& prefix, int length) {
    const int whole = length / 8;
    if (std::memcmp(address, prefix.data(), whole) != 0) {
        return false;
    }
    const int rest = length % 8;
    if (rest == 0) {
        return true;
    }
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (address[whole] & mask) == (prefix[whole] & mask);
}

// The transport protocol of an IPv6 packet behind its extension headers; no value for a later fragment or a
// header chain that does not fit.
std::optional<std::uint8_t> ipv6_transport(const std::uint8_t* ip, std::size_t length) {
    if (length < 40) {
        return std::nullopt;
    }
    std::uint8_t next = ip[6];
    std::size_t offset = 40;
    for (int hops = 0; hops < 8; ++hops) {
        switch (next) {
        case 0:  // hop-by-hop
        case 43: // routing
        case 60: // destination options
            if (offset + 8 > length) {
                return std::nullopt;
            }
            next = ip[offset];
            offset += (static_cast<std::size_t>(ip[offset + 1]) + 1) * 8;
            break;
        case 44: // fragment
            if (offset + 8 > length) {
                return std::nullopt;
            }
            if (((ip[offset + 2] << 8 | ip[offset + 3]) & 0xFFF8) != 0) {
                return 44; // a later fragment carries no transport header
            }
            next = ip[offset];
            offset += 8;
            break;
        default:
            return next;
        }
    }
    return std::nullopt;
}

} // namespace

FilterAction evaluate_filter_table(const FilterTable& table, const std::uint8_t* frame, std::size_t length,
                                   std::uint32_t direction) {
    int family = 0;
    const std::uint8_t* ip = nullptr;
    std::size_t ip_length = 0;
    if (length >= kEthernetHeader) {
        const unsigned ether_type = frame[12] << 8 | frame[13];
        ip = frame + kEthernetHeader;
        ip_length = length - kEthernetHeader;
        if (ether_type == 0x0800 && ip_length >= 20 && (ip[0] >> 4) == 4) {
            family = 4;
        } else if (ether_type == 0x86DD && ip_length >= 40 && (ip[0] >> 4) == 6) {
            family = 6;
        }
    }
    for (const FilterEntry& entry : table) {
        if ((entry.direction & direction) == 0) {
            continue;
        }
        if (entry.family != 0) {
            if (entry.family != family) {
                continue;
            }
            if (entry.protocol) {
                const std::optional<std::uint8_t> protocol =
                    family == 4 ? std::optional<std::uint8_t>(ip[9]) : ipv6_transport(ip, ip_length);
                if (protocol != entry.protocol) {
                    continue;
                }
            }
            if (entry.prefix_length >= 0) {
                const std::uint8_t* destination = family == 4 ? ip + 16 : ip + 24;
                if (!prefix_matches(destination, entry.destination, entry.prefix_length)) {
                    continue;
                }
            }
        }
        if (entry.source_port || entry.destination_port) {
            const std::size_t header = family == 4 ? std::size_t(ip[0] & 0x0f) * 4 : 0;
            const bool later_fragment = family == 4 && (((ip[6] & 0x1f) << 8) | ip[7]) != 0;
            if (family != 4 || later_fragment || header < 20 || header + 4 > ip_length) {
                continue;
            }
            const std::uint16_t source = std::uint16_t(ip[header] << 8 | ip[header + 1]);
            const std::uint16_t destination = std::uint16_t(ip[header + 2] << 8 | ip[header + 3]);
            if ((entry.source_port && *entry.source_port != source) ||
                (entry.destination_port && *entry.destination_port != destination)) {
                continue;
            }
        }
        return entry.action;
    }
    return FilterAction::pass;
}

std::string format_mac(const MacAddress& mac) {
    return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

bool FrameSwitch::set_adapter_list_change_event(std::shared_ptr<EventFd> event) {
    std::lock_guard lock(mutex_);
    list_event_ = std::move(event);
    return true;
}

bool FrameSwitch::set_packet_event(AdapterHandle adapter, std::shared_ptr<EventFd> event) {
    std::lock_guard lock(mutex_);
    auto found = adapters_.find(adapter);
    if (found == adapters_.end()) {
        return false;
    }
    found->second.event = std::move(event);
    if (found->second.event && !found->second.queue.empty()) {
        found->second.event->set();
    }
    return true;
}

bool FrameSwitch::set_adapter_mode(AdapterHandle adapter, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    auto found = adapters_.find(adapter);
    if (found == adapters_.end()) {
        return false;
    }
    found->second.mode = flags;
    return true;
}

bool FrameSwitch::flush_adapter_packet_queue(AdapterHandle adapter) {
    std::lock_guard lock(mutex_);
    auto found = adapters_.find(adapter);
    if (found == adapters_.end()) {
        return false;
    }
    found->second.queue.clear();
    return true;
}

bool FrameSwitch::set_packet_filter_table(const FilterTable& table) {
    auto copy = std::make_shared<const FilterTable>(table);
    std::lock_guard lock(mutex_);
    table_ = std::move(copy);
    return true;
}

std::optional<std::size_t> FrameSwitch::read_packets(AdapterHandle adapter, FrameBuffer* const* slots,
                                                     std::size_t count) {
    std::lock_guard lock(mutex_);
    auto found = adapters_.find(adapter);
    if (found == adapters_.end()) {
        return std::nullopt;
    }
    auto& queue = found->second.queue;
    std::size_t moved = 0;
    while (moved < count && !queue.empty()) {
        *slots[moved++] = queue.front();
        queue.pop_front();
    }
    return moved;
}

bool FrameSwitch::send_packets_to_adapter(AdapterHandle adapter, const FrameBuffer* const* frames, std::size_t count) {
    bool all = true;
    for (std::size_t i = 0; i < count; ++i) {
        const FrameBuffer& frame = *frames[i];
        if (frame.length > kMaxFrameSize || !deliver(adapter, Side::wire, frame.data.data(), frame.length)) {
            all = false;
        }
    }
    return all;
}

bool FrameSwitch::send_packets_to_stack(AdapterHandle adapter, const FrameBuffer* const* frames, std::size_t count) {
    bool all = true;
    for (std::size_t i = 0; i < count; ++i) {
        const FrameBuffer& frame = *frames[i];
        if (frame.length > kMaxFrameSize || !deliver(adapter, Side::stack, frame.data.data(), frame.length)) {
            all = false;
        }
    }
    return all;
}

bool FrameSwitch::switch_frame(AdapterHandle adapter, Side from, const std::uint8_t* frame, std::size_t length) {
    const std::uint32_t direction = from == Side::stack ? kFrameFromStack : kFrameFromWire;
    const Side to = from == Side::stack ? Side::wire : Side::stack;
    std::shared_ptr<EventFd> event;
    {
        std::lock_guard lock(mutex_);
        auto found = adapters_.find(adapter);
        if (found == adapters_.end()) {
            return false;
        }
        State& state = found->second;
        bool divert = (state.mode & direction) != 0 && length <= kMaxFrameSize;
        if (divert && table_) {
            divert = evaluate_filter_table(*table_, frame, length, direction) == FilterAction::divert;
        }
        if (divert) {
            if (state.queue.size() >= kQueueLimit) {
                overflows_.fetch_add(1);
                return false;
            }
            FrameBuffer& queued = state.queue.emplace_back();
            queued.device_flags = direction;
            queued.length = static_cast<std::uint32_t>(length);
            std::memcpy(queued.data.data(), frame, length);
            event = state.event;
            if (event) {
                event->set();
            }
            return false;
        }
    }
    deliver(adapter, to, frame, length);
    return true;
}

std::optional<bool> FrameSwitch::diverts(AdapterHandle adapter, std::uint32_t direction, const std::uint8_t* frame,
                                         std::size_t length) {
    std::lock_guard lock(mutex_);
    auto found = adapters_.find(adapter);
    if (found == adapters_.end()) {
        return std::nullopt;
    }
    bool divert = (found->second.mode & direction) != 0 && length <= kMaxFrameSize;
    if (divert && table_) {
        divert = evaluate_filter_table(*table_, frame, length, direction) == FilterAction::divert;
    }
    return divert;
}

bool FrameSwitch::program_reads(AdapterHandle adapter) {
    return is_filtering(adapter);
}

bool FrameSwitch::is_filtering(AdapterHandle adapter) {
    std::lock_guard lock(mutex_);
    auto found = adapters_.find(adapter);
    return found != adapters_.end() && found->second.mode != 0 && found->second.event;
}

void FrameSwitch::add_switched_adapter(AdapterHandle adapter) {
    std::lock_guard lock(mutex_);
    adapters_.try_emplace(adapter);
}

void FrameSwitch::remove_switched_adapter(AdapterHandle adapter) {
    std::lock_guard lock(mutex_);
    adapters_.erase(adapter);
}

void FrameSwitch::signal_adapter_list_changed() {
    std::shared_ptr<EventFd> event;
    {
        std::lock_guard lock(mutex_);
        event = list_event_;
    }
    if (event) {
        event->set();
    }
}

} // namespace tarnova::platform

#pragma once

// The packet device: what the packet thread needs of the layer that sits between the network stack and the
// network. Each adapter is a pair of sides: the stack side (frames the stack sends are read from it, frames
// written to it are received by the stack) and the wire side (frames written to it leave, frames read from it
// came in). Ethernet framing is kept.
//
// An adapter in filtering mode runs every frame through the filter table: a frame whose first matching entry
// says `pass` crosses to the other side at once, without the program; a frame that says `divert` waits in the
// adapter's queue for the program, which is told by the adapter's packet event. Outside filtering mode every
// frame crosses at once. With filtering mode on and no table installed, every frame is diverted.
//
// Backends: TapPairDevice (a pair of Linux TAP devices per adapter) and SimulatedAdapterSet (in memory, driven
// frame by frame by tests).

#include "platform/packet_device/event_fd.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnova::platform {

using MacAddress = std::array<std::uint8_t, 6>;
using AdapterHandle = std::uint64_t;

// An Ethernet frame without its check sequence: 14 bytes of header and up to 1,500 of payload.
inline constexpr std::size_t kMaxFrameSize = 1514;

// Device flags of a frame: which side it was read from.
inline constexpr std::uint32_t kFrameFromStack = 1; // the stack sent it (outbound)
inline constexpr std::uint32_t kFrameFromWire = 2;  // it came from the network (inbound)

struct FrameBuffer {
    std::uint32_t device_flags = 0;
    std::uint32_t length = 0;
    std::array<std::uint8_t, kMaxFrameSize> data{};
};

struct AdapterInfo {
    std::string name;
    AdapterHandle handle = 0;
    MacAddress mac{}; // the stack side's hardware address: the source of what the stack sends
    std::uint16_t mtu = 1500;
};

// Filtering mode flags (set_adapter_mode): both directions go through the filter table.
inline constexpr std::uint32_t kModeFilterOutbound = 1;
inline constexpr std::uint32_t kModeFilterInbound = 2;

enum class FilterAction : std::uint32_t { pass = 1, divert = 5 };

struct FilterEntry {
    std::uint32_t direction = kFrameFromStack | kFrameFromWire; // the sides whose frames the entry applies to
    FilterAction action = FilterAction::pass;
    int family = 0;                             // 0 any frame, 4 IPv4, 6 IPv6 (other EtherTypes never match)
    std::optional<std::uint8_t> protocol;       // the transport protocol (IPv6: after the extension headers)
    std::array<std::uint8_t, 16> destination{}; // network order; IPv4 in the first four bytes
    int prefix_length = -1;                     // -1: any destination
    // Transport ports (host order) of IPv4 TCP and UDP frames; a later fragment or another family never matches.
    std::optional<std::uint16_t> source_port;
    std::optional<std::uint16_t> destination_port;
};

using FilterTable = std::vector<FilterEntry>;

// The first entry that matches the frame decides; a frame that no entry matches passes.
FilterAction evaluate_filter_table(const FilterTable& table, const std::uint8_t* frame, std::size_t length,
                                   std::uint32_t direction);

class PacketDevice {
public:
    virtual ~PacketDevice() = default;

    // True when adapters can be filtered; otherwise unavailable_reason() says why.
    virtual bool is_driver_loaded() const = 0;
    virtual std::string unavailable_reason() const = 0;
    virtual std::uint32_t version() const = 0;

    // The adapters in a stable order; no value when they cannot be listed.
    virtual std::optional<std::vector<AdapterInfo>> adapters() = 0;
    // Set whenever the list of adapters changes; null detaches.
    virtual bool set_adapter_list_change_event(std::shared_ptr<EventFd> event) = 0;
    // Set whenever frames of the adapter wait for the program; null detaches.
    virtual bool set_packet_event(AdapterHandle adapter, std::shared_ptr<EventFd> event) = 0;
    // What the program polls for the adapter's frames: readable while the event is set, and for a device that
    // lets the program read its descriptors itself also while those have frames. The event's own descriptor
    // unless the device says otherwise.
    virtual int packet_wait_fd(AdapterHandle adapter, const EventFd& event) {
        (void)adapter;
        return event.fd();
    }
    // Mode flags above; 0 lets every frame cross at once again.
    virtual bool set_adapter_mode(AdapterHandle adapter, std::uint32_t flags) = 0;
    // Discards the frames that wait for the program.
    virtual bool flush_adapter_packet_queue(AdapterHandle adapter) = 0;
    // Replaces the previous table for every adapter.
    virtual bool set_packet_filter_table(const FilterTable& table) = 0;

    // Moves up to `count` waiting frames into the slots; the number moved, or no value when the adapter is unknown.
    virtual std::optional<std::size_t> read_packets(AdapterHandle adapter, FrameBuffer* const* slots,
                                                    std::size_t count) = 0;
    // To the network (wire side) or up to the stack (stack side). False when any frame could not be sent.
    virtual bool send_packets_to_adapter(AdapterHandle adapter, const FrameBuffer* const* frames,
                                         std::size_t count) = 0;
    virtual bool send_packets_to_stack(AdapterHandle adapter, const FrameBuffer* const* frames, std::size_t count) = 0;

    bool send_packet_to_adapter(AdapterHandle adapter, const FrameBuffer& frame) {
        const FrameBuffer* one = &frame;
        return send_packets_to_adapter(adapter, &one, 1);
    }
    bool send_packet_to_stack(AdapterHandle adapter, const FrameBuffer& frame) {
        const FrameBuffer* one = &frame;
        return send_packets_to_stack(adapter, &one, 1);
    }
};

std::string format_mac(const MacAddress& mac);

} // namespace tarnova::platform

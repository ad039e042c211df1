#pragma once

// What both backends share: the adapters with their modes, packet events and queues of diverted frames, and the
// filter table. A backend feeds what it reads from either side into `switch_frame` and writes what crosses to
// the side it is meant for in `deliver`.

#include "platform/packet_device/packet_device.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

namespace tarnova::platform {

class FrameSwitch : public PacketDevice {
public:
    bool set_adapter_list_change_event(std::shared_ptr<EventFd> event) override;
    bool set_packet_event(AdapterHandle adapter, std::shared_ptr<EventFd> event) override;
    bool set_adapter_mode(AdapterHandle adapter, std::uint32_t flags) override;
    bool flush_adapter_packet_queue(AdapterHandle adapter) override;
    bool set_packet_filter_table(const FilterTable& table) override;
    std::optional<std::size_t> read_packets(AdapterHandle adapter, FrameBuffer* const* slots,
                                            std::size_t count) override;
    bool send_packets_to_adapter(AdapterHandle adapter, const FrameBuffer* const* frames, std::size_t count) override;
    bool send_packets_to_stack(AdapterHandle adapter, const FrameBuffer* const* frames, std::size_t count) override;

    // In filtering mode with a packet event attached: the program is reading the adapter.
    bool is_filtering(AdapterHandle adapter);
    // Frames dropped because the program did not read them fast enough.
    std::uint64_t queue_overflows() const noexcept { return overflows_.load(); }
    // Frames diverted to the program waiting at most per adapter; further ones are dropped as a full NIC would.
    static constexpr std::size_t kQueueLimit = 4096;

protected:
    enum class Side { stack, wire };

    // The frame read from `from`: crosses to the other side (true), or waits for the program or is dropped.
    bool switch_frame(AdapterHandle adapter, Side from, const std::uint8_t* frame, std::size_t length);
    // Writes one frame to a side; false when it could not be written.
    virtual bool deliver(AdapterHandle adapter, Side to, const std::uint8_t* frame, std::size_t length) = 0;

    // Whether a frame read from that direction goes to the program; no value for an unknown adapter.
    std::optional<bool> diverts(AdapterHandle adapter, std::uint32_t direction, const std::uint8_t* frame,
                                std::size_t length);
    // In filtering mode with a packet event: the program reads this adapter.
    bool program_reads(AdapterHandle adapter);

    void add_switched_adapter(AdapterHandle adapter);
    void remove_switched_adapter(AdapterHandle adapter);
    void signal_adapter_list_changed();

private:
    struct State {
        std::uint32_t mode = 0;
        std::shared_ptr<EventFd> event;
        std::deque<FrameBuffer> queue;
    };

    std::mutex mutex_;
    std::map<AdapterHandle, State> adapters_;
    std::shared_ptr<const FilterTable> table_;
    std::shared_ptr<EventFd> list_event_;
    std::atomic<std::uint64_t> overflows_{0};
};

} // namespace tarnova::platform

#pragma once

// An adapter set in memory. A test plays the stack and the network: it injects frames on either side and takes
// what the device delivered to each side, frame by frame.

#include "platform/packet_device/frame_switch.h"

#include <vector>

namespace tarnova::platform {

class SimulatedAdapterSet : public FrameSwitch {
public:
    using Frame = std::vector<std::uint8_t>;

    SimulatedAdapterSet();

    bool is_driver_loaded() const override;
    std::string unavailable_reason() const override;
    std::uint32_t version() const override { return 0x00010000; }
    std::optional<std::vector<AdapterInfo>> adapters() override;

    AdapterHandle add_adapter(const std::string& name, const MacAddress& mac, std::uint16_t mtu = 1500);
    void remove_adapter(AdapterHandle adapter);

    // As if the stack had sent the frame, or as if it had come in from the network.
    void inject_from_stack(AdapterHandle adapter, const Frame& frame);
    void inject_from_wire(AdapterHandle adapter, const Frame& frame);
    // Everything delivered to that side since the last call.
    std::vector<Frame> take_to_stack(AdapterHandle adapter);
    std::vector<Frame> take_to_wire(AdapterHandle adapter);

    // Knobs: an unloaded device; an adapter list that cannot be read; the next `count` frames sent by the program
    // fail (sends from the device's own crossing are not counted).
    void set_driver_loaded(bool loaded, std::string reason = "simulated packet device is not loaded");
    void set_listing_fails(bool fails);
    void fail_next_sends(int count);

protected:
    bool deliver(AdapterHandle adapter, Side to, const std::uint8_t* frame, std::size_t length) override;

public:
    bool send_packets_to_adapter(AdapterHandle adapter, const FrameBuffer* const* frames, std::size_t count) override;
    bool send_packets_to_stack(AdapterHandle adapter, const FrameBuffer* const* frames, std::size_t count) override;

private:
    bool consume_send_failure();

    mutable std::mutex mutex_;
    std::vector<AdapterInfo> adapters_;
    std::map<AdapterHandle, std::pair<std::vector<Frame>, std::vector<Frame>>> delivered_; // to stack, to wire
    AdapterHandle next_handle_ = 1;
    bool loaded_ = true;
    std::string reason_;
    bool listing_fails_ = false;
    int failing_sends_ = 0;
};

} // namespace tarnova::platform

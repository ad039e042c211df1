#pragma once

// The Linux packet device: each adapter is a pair of TAP devices (IFF_TAP | IFF_NO_PI). The stack-side device is
// the interface the filtered network namespace uses; the wire-side device leads out of it. A pump thread per
// pair waits on both descriptors with poll, crosses frames the filter table passes and queues the rest for the
// program. Opening a TAP device needs CAP_NET_ADMIN.

#include "platform/packet_device/frame_switch.h"

#include <thread>

namespace tarnova::platform {

// Opens (creating it when absent) the TAP device `name` in the calling thread's network namespace; the
// descriptor is non-blocking. -1 with `error` set on failure.
int open_tap_device(const std::string& name, std::string& error);
bool read_tap_mac(int fd, MacAddress& mac);
bool write_tap_mac(int fd, const MacAddress& mac);

// Whether /dev/net/tun can be opened by this process; `error` says why not.
bool tap_facility_available(std::string& error);

class TapPairDevice : public FrameSwitch {
public:
    TapPairDevice();
    ~TapPairDevice() override;
    TapPairDevice(const TapPairDevice&) = delete;
    TapPairDevice& operator=(const TapPairDevice&) = delete;

    // Takes both descriptors (closed by the device) as one adapter and starts its pump. The adapter's hardware
    // address is the stack side's; `mtu` is the stack side's MTU.
    AdapterHandle add_pair(const std::string& name, int stack_fd, int wire_fd, std::uint16_t mtu = 1500);
    // Opens both devices by name in the calling thread's network namespace; no value (error set) on failure.
    std::optional<AdapterHandle> open_pair(const std::string& name, const std::string& stack_interface,
                                           const std::string& wire_interface, std::string& error);
    void remove_pair(AdapterHandle adapter);

    bool set_packet_event(AdapterHandle adapter, std::shared_ptr<EventFd> event) override;
    bool set_adapter_mode(AdapterHandle adapter, std::uint32_t flags) override;
    // While the program reads an adapter it reads the TAP descriptors itself, without the pump: one thread less
    // on every frame's way.
    int packet_wait_fd(AdapterHandle adapter, const EventFd& event) override;
    std::optional<std::size_t> read_packets(AdapterHandle adapter, FrameBuffer* const* slots,
                                            std::size_t count) override;

    bool is_driver_loaded() const override;
    std::string unavailable_reason() const override;
    std::uint32_t version() const override { return 0x00010000; }
    std::optional<std::vector<AdapterInfo>> adapters() override;

    // Frames that crossed without the program, and frames written that the kernel refused.
    std::uint64_t crossed_frames() const noexcept { return crossed_.load(); }
    std::uint64_t write_failures() const noexcept { return write_failures_.load(); }

protected:
    bool deliver(AdapterHandle adapter, Side to, const std::uint8_t* frame, std::size_t length) override;

private:
    struct Pair {
        AdapterInfo info;
        int stack_fd = -1;
        int wire_fd = -1;
        EventFd wake;
        int epoll_fd = -1; // both TAP descriptors and the program's packet event
        int event_fd = -1; // the program's packet event inside epoll_fd
        std::atomic<bool> program_reads{false};
        std::atomic<bool> stop{false};
        std::thread pump;
    };

    void pump(Pair* pair);
    void update_direct_reading(AdapterHandle adapter, const std::shared_ptr<EventFd>& event);
    std::shared_ptr<Pair> find(AdapterHandle adapter) const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Pair>> pairs_;
    AdapterHandle next_handle_ = 1;
    std::string facility_error_;
    std::atomic<std::uint64_t> crossed_{0};
    std::atomic<std::uint64_t> write_failures_{0};
};

} // namespace tarnova::platform

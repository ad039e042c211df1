#include "platform/packet_device/tap_pair.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnova::platform {

int open_tap_device(const std::string& name, std::string& error) {
    if (name.empty() || name.size() >= IFNAMSIZ) {
        error = "bad interface name '" + name + "'";
        return -1;
    }
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
        return -1;
    }
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (::ioctl(fd, TUNSETIFF, &request) < 0) {
        error = "cannot attach TAP device " + name + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool read_tap_mac(int fd, MacAddress& mac) {
    ifreq request{};
    if (::ioctl(fd, SIOCGIFHWADDR, &request) < 0) {
        return false;
    }
    std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
    return true;
}

bool write_tap_mac(int fd, const MacAddress& mac) {
    ifreq request{};
    request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(request.ifr_hwaddr.sa_data, mac.data(), mac.size());
    return ::ioctl(fd, SIOCSIFHWADDR, &request) == 0;
}

bool tap_facility_available(std::string& error) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

TapPairDevice::TapPairDevice() {
    tap_facility_available(facility_error_);
}

TapPairDevice::~TapPairDevice() {
    std::vector<std::shared_ptr<Pair>> pairs;
    {
        std::lock_guard lock(mutex_);
        pairs.swap(pairs_);
    }
    for (auto& pair : pairs) {
        pair->stop = true;
        pair->wake.set();
        pair->pump.join();
        ::close(pair->stack_fd);
        ::close(pair->wire_fd);
        ::close(pair->epoll_fd);
    }
}

AdapterHandle TapPairDevice::add_pair(const std::string& name, int stack_fd, int wire_fd, std::uint16_t mtu) {
    auto pair = std::make_shared<Pair>();
    pair->info.name = name;
    pair->info.mtu = mtu;
    read_tap_mac(stack_fd, pair->info.mac);
    pair->stack_fd = stack_fd;
    pair->wire_fd = wire_fd;
    for (int fd : {stack_fd, wire_fd}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    pair->wake.create();
    pair->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    for (int fd : {stack_fd, wire_fd}) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        ::epoll_ctl(pair->epoll_fd, EPOLL_CTL_ADD, fd, &e);
    }
    {
        std::lock_guard lock(mutex_);
        pair->info.handle = next_handle_++;
        pairs_.push_back(pair);
    }
    add_switched_adapter(pair->info.handle);
    pair->pump = std::thread([this, raw = pair.get()] { pump(raw); });
    signal_adapter_list_changed();
    return pair->info.handle;
}

std::optional<AdapterHandle> TapPairDevice::open_pair(const std::string& name, const std::string& stack_interface,
                                                      const std::string& wire_interface, std::string& error) {
    const int stack_fd = open_tap_device(stack_interface, error);
    if (stack_fd < 0) {
        return std::nullopt;
    }
    const int wire_fd = open_tap_device(wire_interface, error);
    if (wire_fd < 0) {
        ::close(stack_fd);
        return std::nullopt;
    }
    return add_pair(name, stack_fd, wire_fd);
}

void TapPairDevice::remove_pair(AdapterHandle adapter) {
    std::shared_ptr<Pair> pair;
    {
        std::lock_guard lock(mutex_);
        auto found =
            std::find_if(pairs_.begin(), pairs_.end(), [adapter](auto& p) { return p->info.handle == adapter; });
        if (found == pairs_.end()) {
            return;
        }
        pair = *found;
        pairs_.erase(found);
    }
    remove_switched_adapter(adapter);
    pair->stop = true;
    pair->wake.set();
    pair->pump.join();
    ::close(pair->stack_fd);
    ::close(pair->wire_fd);
    ::close(pair->epoll_fd);
    signal_adapter_list_changed();
}

bool TapPairDevice::set_packet_event(AdapterHandle adapter, std::shared_ptr<EventFd> event) {
    if (!FrameSwitch::set_packet_event(adapter, event)) {
        return false;
    }
    update_direct_reading(adapter, event);
    return true;
}

bool TapPairDevice::set_adapter_mode(AdapterHandle adapter, std::uint32_t flags) {
    if (!FrameSwitch::set_adapter_mode(adapter, flags)) {
        return false;
    }
    update_direct_reading(adapter, nullptr);
    return true;
}

void TapPairDevice::update_direct_reading(AdapterHandle adapter, const std::shared_ptr<EventFd>& event) {
    std::shared_ptr<Pair> pair = find(adapter);
    if (!pair) {
        return;
    }
    if (event) {
        if (pair->event_fd >= 0) {
            ::epoll_ctl(pair->epoll_fd, EPOLL_CTL_DEL, pair->event_fd, nullptr);
        }
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = event->fd();
        ::epoll_ctl(pair->epoll_fd, EPOLL_CTL_ADD, event->fd(), &e);
        pair->event_fd = event->fd();
    }
    pair->program_reads = program_reads(adapter);
    pair->wake.set();
}

int TapPairDevice::packet_wait_fd(AdapterHandle adapter, const EventFd& event) {
    std::shared_ptr<Pair> pair = find(adapter);
    return pair && pair->event_fd == event.fd() ? pair->epoll_fd : event.fd();
}

std::optional<std::size_t> TapPairDevice::read_packets(AdapterHandle adapter, FrameBuffer* const* slots,
                                                       std::size_t count) {
    auto moved = FrameSwitch::read_packets(adapter, slots, count);
    std::shared_ptr<Pair> pair = find(adapter);
    if (!moved || !pair || !pair->program_reads.load()) {
        return moved;
    }
    std::size_t n = *moved;
    // Alternate between the sides until the slots are full or neither has a frame; frames that pass cross here.
    bool stack_empty = false, wire_empty = false;
    while (n < count && !(stack_empty && wire_empty)) {
        for (int side = 0; side < 2 && n < count; ++side) {
            bool& empty = side == 0 ? stack_empty : wire_empty;
            if (empty) {
                continue;
            }
            FrameBuffer& slot = *slots[n];
            const int fd = side == 0 ? pair->stack_fd : pair->wire_fd;
            const ssize_t got = ::read(fd, slot.data.data(), slot.data.size());
            if (got <= 0) {
                empty = true;
                continue;
            }
            const std::uint32_t direction = side == 0 ? kFrameFromStack : kFrameFromWire;
            const auto divert = diverts(adapter, direction, slot.data.data(), std::size_t(got));
            if (divert.value_or(false)) {
                slot.device_flags = direction;
                slot.length = std::uint32_t(got);
                ++n;
            } else if (deliver(adapter, side == 0 ? Side::wire : Side::stack, slot.data.data(), std::size_t(got))) {
                crossed_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    return n;
}

bool TapPairDevice::is_driver_loaded() const {
    std::lock_guard lock(mutex_);
    return facility_error_.empty() && !pairs_.empty();
}

std::string TapPairDevice::unavailable_reason() const {
    std::lock_guard lock(mutex_);
    if (!facility_error_.empty()) {
        return facility_error_;
    }
    return pairs_.empty() ? "no TAP pair is configured" : std::string();
}

std::optional<std::vector<AdapterInfo>> TapPairDevice::adapters() {
    std::lock_guard lock(mutex_);
    std::vector<AdapterInfo> list;
    for (const auto& pair : pairs_) {
        list.push_back(pair->info);
    }
    return list;
}

std::shared_ptr<TapPairDevice::Pair> TapPairDevice::find(AdapterHandle adapter) const {
    std::lock_guard lock(mutex_);
    for (const auto& pair : pairs_) {
        if (pair->info.handle == adapter) {
            return pair;
        }
    }
    return nullptr;
}

bool TapPairDevice::deliver(AdapterHandle adapter, Side to, const std::uint8_t* frame, std::size_t length) {
    std::shared_ptr<Pair> pair = find(adapter);
    if (!pair) {
        return false;
    }
    const int fd = to == Side::stack ? pair->stack_fd : pair->wire_fd;
    const ssize_t written = ::write(fd, frame, length);
    if (written != static_cast<ssize_t>(length)) {
        write_failures_.fetch_add(1);
        return false;
    }
    return true;
}

void TapPairDevice::pump(Pair* pair) {
    // Large enough for any frame the kernel hands to a TAP device without offloads.
    std::vector<std::uint8_t> buffer(65536);
    pollfd polled[3] = {{pair->stack_fd, POLLIN, 0}, {pair->wire_fd, POLLIN, 0}, {pair->wake.fd(), POLLIN, 0}};
    while (!pair->stop.load()) {
        // While the program reads the descriptors itself the pump only waits to be woken.
        const bool idle = pair->program_reads.load();
        polled[0].fd = idle ? -1 : pair->stack_fd;
        polled[1].fd = idle ? -1 : pair->wire_fd;
        polled[0].revents = polled[1].revents = 0;
        if (::poll(polled, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (polled[2].revents) {
            pair->wake.reset();
        }
        for (int side = 0; side < 2; ++side) {
            if (!(polled[side].revents & POLLIN)) {
                continue;
            }
            // A bounded burst per side keeps one busy direction from starving the other.
            for (int burst = 0; burst < 64; ++burst) {
                const ssize_t got = ::read(polled[side].fd, buffer.data(), buffer.size());
                if (got <= 0) {
                    break;
                }
                if (switch_frame(pair->info.handle, side == 0 ? Side::stack : Side::wire, buffer.data(),
                                 static_cast<std::size_t>(got))) {
                    crossed_.fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
    }
}

} // namespace tarnova::platform

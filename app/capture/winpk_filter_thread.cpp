#include "capture/winpk_filter_thread.h"

#include "capture/firewall_detector.h"
#include "capture/netfilter/nfsdk_path.h"
#include "capture/packet_filter_table.h"
#include "capture/winpk_filter.h"
#include "core/app_frame.h"
#include "core/client_base.h"
#include "core/command_line.h"
#include "core/log.h"
#include "core/run_on_main_thread.h"
#include "interception/close_connections.h"
#include "interception/connection.h"

#include <boost/asio/post.hpp>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace tarnova {

void FrameBatch::enqueue(platform::FrameBuffer* frame) {
    if (count_ >= capacity) {
        throw std::runtime_error("No free space in the buffer to enqueue packet");
    }
    frames_[count_++] = frame;
}

bool FrameBatch::flush(platform::PacketDevice& device, platform::AdapterHandle adapter) {
    if (count_ == 0) {
        return true;
    }
    const bool sent = to_stack_ ? device.send_packets_to_stack(adapter, frames_.data(), count_)
                                : device.send_packets_to_adapter(adapter, frames_.data(), count_);
    count_ = 0;
    return sent;
}

CaptureContext CaptureContext::fromApplication() {
    CaptureContext context;
    if (AppFrame* app = AppFrame::instance()) {
        if (auto base = app->clientBase()) {
            context.io = base->ioContext();
        }
    }
    context.ignore_192168 = !isOptionSet("dont-ignore-19216800");
    return context;
}

WinpkFilterThread::WinpkFilterThread(DivertDriver method_, std::shared_ptr<ProtocolControlBlocks> connections_,
                                     CaptureContext context_)
    : own_pid(static_cast<uint32_t>(::getpid())), method(method_), context(std::move(context_)),
      connections(std::move(connections_)) {
    registerConnectionInfoMetaType();
    qRegisterMetaType<tarnova::ProxyErrorCode>("ProxyErrorCode");
    qRegisterMetaType<std::shared_ptr<const tarnova::ProxyConnOwner>>("std::shared_ptr<const ProxyConnOwner>");
    udp_reassembly.max_load_factor(1.0f);
    fragment_groups.max_load_factor(1.0f);
    if (!context.ignore_192168) {
        logDebug("[Proxy] Do not ignore 192.168.0.0/16");
    }
}

WinpkFilterThread::~WinpkFilterThread() {
    if (firewall_detector) {
        QPointer<FirewallDetector> detector = firewall_detector;
        runOnMainThread(QCoreApplication::instance(), [detector] {
            if (detector) {
                detector->deleteLater();
            }
        });
    }
}

void WinpkFilterThread::set_local_server_tcp_ports(uint16_t port_v4, uint16_t port_v6) {
    if (started.load()) {
        logError("[Proxy] Port of local TCP server must be set before thread start");
        return;
    }
    ls_tcp_port_v4 = htons(port_v4);
    ls_tcp_port_v6 = htons(port_v6);
}

void WinpkFilterThread::set_local_server_udp_port(uint16_t port) {
    if (started.load() && method == DivertDriver::winpkf) {
        logError("[Proxy] Port of local UDP server must be added before thread start");
        return;
    }
    ls_udp_port = htons(port);
}

bool WinpkFilterThread::start() {
    if (started.load()) {
        logWarning("[Proxy] Already started");
        return true;
    }
    if (ls_tcp_port_v4 == 0) {
        emit generic_error_occurred("Port of local TCP server is not defined");
        return false;
    }
    if (ls_udp_port == 0 && method == DivertDriver::winpkf) {
        emit generic_error_occurred("Port of local UDP server is not defined");
        return false;
    }
    if (!context.traffic_shaper) {
        emit generic_error_occurred("Traffic shaper is not set");
        return false;
    }
    started = true;
    self = shared_from_this();
    if (context.dns_override_address) {
        dns_override_address = context.dns_override_address();
    } else {
        logError("[Proxy] DnsOverride is null");
    }
    if (method == DivertDriver::nfsdk) {
        return start_nfsdk();
    }
    {
        std::lock_guard lock(thread_mutex);
        thread_finished = false;
    }
    try {
        std::thread([this] { run_winpktfilter(); }).detach();
    } catch (...) {
        std::lock_guard lock(thread_mutex);
        thread_finished = true;
        throw;
    }
    return true;
}

void WinpkFilterThread::stop(bool wait) {
    if (!started.exchange(false)) {
        return;
    }
    stopping = true;
    logDebug("[Proxy] Stopping thread...");
    if (wait) {
        finish_stop();
    } else {
        std::thread([keep = shared_from_this()] { keep->finish_stop(); }).detach();
    }
}

void WinpkFilterThread::finish_stop() {
    if (nfsdk) {
        nfsdk->stop();
        emit stopped();
        self.reset();
        return;
    }
    {
        std::unique_lock lock(thread_mutex);
        if (stop_event) {
            stop_event->set();
        }
        logDebug("WinpkFilter wait termination...");
        thread_finished_cv.wait(lock, [this] { return thread_finished; });
    }
    logDebug("WinpkFilter stopped");
    emit stopped();
    self.reset();
}

void WinpkFilterThread::set_packet_notifications(bool enable) {
    notifications_enabled = enable;
    logDebug(std::string("[Proxy] Notifications about intercepted packets is ") + (enable ? "enabled" : "disabled"));
    if (nfsdk) {
        nfsdk->set_notifications(enable);
    }
}

void WinpkFilterThread::on_app_status_changed(const InterceptedApp* app) {
    if (isLogEnabled() && app) {
        logDebugFormat(boost::format("[proxy] APP status changed: %1%, enabled=%2%") % app->id().value %
                       app->is_enabled());
    }
    if (nfsdk) {
        nfsdk->on_app_status_changed(app);
    }
    // A redirected connection cannot go on directly once its app is off: the game makes it again, then
    // outside the relay.
    if (app && !app->is_enabled() && started.load()) {
        close_app_udp_connections(app);
        close_app_tcp_connections(app);
        if (nfsdk) {
            nfsdk->on_app_disabled(app);
        }
    }
}

void WinpkFilterThread::close_app_udp_connections(const InterceptedApp* app) {
    if (!app) {
        return;
    }
    std::vector<std::shared_ptr<libtarnova::BridgePool>> pools;
    {
        std::lock_guard lock(connections->udp_mutex);
        for (const auto& [key, block] : connections->udp_connections) {
            if (block.app && block.app->id() == app->id()) {
                if (auto connection = block.connection.lock(); connection && connection->pool) {
                    pools.push_back(connection->pool);
                }
            }
        }
    }
    if (pools.empty() || !context.io) {
        return;
    }
    boost::asio::post(*context.io, [pools = std::move(pools)] {
        for (const auto& pool : pools) {
            pool->close("app was disabled");
        }
    });
}

void WinpkFilterThread::close_app_tcp_connections(const InterceptedApp* app) {
    if (app) {
        tarnova::close_app_tcp_connections(*connections, app->id());
    }
}

bool WinpkFilterThread::can_proxify_ipv6(const InterceptedApp* app) const {
    if (!app) {
        return false;
    }
    if (app->automatic_fs() || !app->get_static_fs_id()) {
        return app->automatic_fs() ? app->can_proxify_ipv6() : true;
    }
    // A static final server: the app knows whether its allowed servers can relay IPv6.
    return app->can_proxify_ipv6();
}

void WinpkFilterThread::show_error(const QString& text) {
    const QString title = QCoreApplication::translate("WinpkFilterThread", "Error");
    logError(("Error: " + title + " - " + text).toStdString());
    if (context.show_error) {
        context.show_error(title, text);
    }
}

void WinpkFilterThread::start_firewall_detector(const std::shared_ptr<platform::PacketDevice>& api,
                                                const std::vector<FirewallAdapterRef>& adapters) {
    if (firewall_detector || context.firewall_test_host.isEmpty()) {
        return;
    }
    auto* detector = new FirewallDetector(ntohs(ls_tcp_port_v4));
    detector->verdict_after = context.firewall_verdict_after;
    firewall_detector = detector;
    firewall_for_packets = detector;
    connect(detector, &FirewallDetector::firewall_detected, this,
            [this] { emit specific_error_occurred(ProxyErrorCode::FirewallBlocked); });
    detector->start(api, context.firewall_test_host, context.firewall_test_port, adapters);
}

bool WinpkFilterThread::update_filter_table() {
    const bool dns_override = dns_override_address.load() != 0;
    if (dns_override) {
        logDebug("[Proxy] Enable DnsOverride rules");
        udp_dns_nat = std::make_shared<DnsOverrideNatTable>();
        tcp_dns_nat = std::make_shared<DnsOverrideNatTable>();
    } else {
        logDebug("[Proxy] Disable DnsOverride rules");
        udp_dns_nat.reset();
        tcp_dns_nat.reset();
    }
    const platform::FilterTable table = buildPacketFilterTable(context.ignore_192168, dns_override);
    auto api = ndis_api.lock();
    if (!api) {
        return false;
    }
    if (!api->set_packet_filter_table(table)) {
        logError("[Proxy] Cannot set packet filter table");
        return false;
    }
    return true;
}

void WinpkFilterThread::run_winpktfilter() {
    // Whatever way the body ends, the events go and whoever waits for the end is told, after the driver (declared
    // below, so destroyed first) has handed the adapters back: a waiter may rely on frames crossing by themselves.
    struct EndGuard {
        WinpkFilterThread* thread;
        ~EndGuard() {
            std::lock_guard lock(thread->thread_mutex);
            if (thread->adapters_changed_event) {
                thread->adapters_changed_event->close();
                thread->adapters_changed_event.reset();
            }
            if (thread->stop_event) {
                thread->stop_event->close();
                thread->stop_event.reset();
            }
            thread->thread_finished = true;
            thread->thread_finished_cv.notify_all();
        }
    } end_guard{this};

    std::unique_ptr<WinpkFilter> driver = std::make_unique<WinpkFilter>();
    std::shared_ptr<platform::PacketDevice> api = driver->api();
    if (!api) {
        emit generic_error_occurred("WinpkFilter API is not available");
        return;
    }
    ndis_api = api;
    if (!api->is_driver_loaded()) {
        logError("[Proxy] Packet device is not available: " + api->unavailable_reason());
        emit specific_error_occurred(ProxyErrorCode::DriverNotLoaded);
        return;
    }
    if (isLogEnabled()) {
        logDebugFormat(boost::format("[Proxy] Driver version: %08X") % api->version());
    }
    auto list_event = std::make_shared<platform::EventFd>();
    if (!list_event->create() || !api->set_adapter_list_change_event(list_event)) {
        emit generic_error_occurred("Cannot subscribe to network adapter list changed event");
        return;
    }
    if (!update_filter_table()) {
        api->set_adapter_list_change_event(nullptr);
        emit generic_error_occurred("Cannot update filter rules");
        return;
    }
    logDebug("[Proxy] Enter: WinpkFilter thread");
    struct LeaveGuard {
        ~LeaveGuard() { logDebug("[Proxy] Leave: WinpkFilter thread"); }
    } leave_guard;
    auto stop_signal = std::make_shared<platform::EventFd>();
    stop_signal->create();
    {
        std::lock_guard lock(thread_mutex);
        adapters_changed_event = list_event;
        stop_event = stop_signal;
    }
    // A stop requested before the event existed would otherwise be missed.
    if (stopping.load()) {
        api->set_adapter_list_change_event(nullptr);
        return;
    }

    try {
        bool first_pass = true;
        while (!stopping.load()) {
            QList<WinpkFilterAdapter*> adapters = driver->adapters();
            if (adapters.isEmpty()) {
                logError("[Proxy] No adapters found: " + driver->errorText.toStdString());
                break;
            }
            std::vector<int> wait_list = {list_event->fd(), stop_signal->fd()};
            for (auto* adapter : adapters) {
                wait_list.push_back(api->packet_wait_fd(adapter->handle(), *adapter->packetEvent()));
            }
            if (first_pass) {
                first_pass = false;
                std::vector<FirewallAdapterRef> refs;
                for (auto* adapter : adapters) {
                    refs.push_back({adapter->mac(), adapter->handle()});
                }
                runOnMainThread(this,
                                [keep = shared_from_this(), refs, api] { keep->start_firewall_detector(api, refs); });
            }
            std::vector<platform::FrameBuffer> buffers(FrameBatch::capacity);
            std::array<platform::FrameBuffer*, FrameBatch::capacity> frame_slots;
            for (std::size_t i = 0; i < frame_slots.size(); ++i) {
                frame_slots[i] = &buffers[i];
            }
            FrameBatch to_adapter(false), to_stack(true);
            bool enumerate = false;
            std::chrono::steady_clock::time_point spin_until{};
            while (!stopping.load() && !enumerate) {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                const auto now = std::chrono::steady_clock::now();
                const platform::WaitResult result = platform::wait_for_events(
                    wait_list, -1, spin_until > now ? spin_until - now : std::chrono::nanoseconds::zero());
                if (result.outcome == platform::WaitOutcome::failed) {
                    logError("Cannot wait for adapter events: error " + std::to_string(result.error));
                    show_error(QString("[winpkf_thread] Cannot wait for adapter events: error %1").arg(result.error));
                    stop(false);
                    api->set_adapter_list_change_event(nullptr);
                    return;
                }
                if (result.outcome == platform::WaitOutcome::abandoned) {
                    if (result.index == 0) {
                        logError("[Proxy] Event to detect changing of network adapters list was abandoned");
                        enumerate = true; // a closed event cannot be waited for again
                    } else if (result.index == 1) {
                        logError("[Proxy] Event to detect request to stop was abandoned");
                        api->set_adapter_list_change_event(nullptr);
                        return;
                    } else {
                        logWarning("[Proxy] Abandoned event for adapter " +
                                   macAddressToString(adapters[int(result.index - 2)]->mac()));
                        enumerate = true;
                    }
                    continue;
                }
                if (result.outcome != platform::WaitOutcome::signalled) {
                    continue;
                }
                if (result.index == 0) {
                    logDebug("[Proxy] Received notification about network adapters list changing");
                    list_event->reset();
                    enumerate = true;
                    continue;
                }
                if (result.index == 1) {
                    api->set_adapter_list_change_event(nullptr);
                    return;
                }
                WinpkFilterAdapter* adapter = adapters[int(result.index - 2)];
                adapter->packetEvent()->reset();
                // Read until the adapter has nothing more, one batch of up to ten frames at a time.
                while (!stopping.load()) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents);
                    auto read = api->read_packets(adapter->handle(), frame_slots.data(), frame_slots.size());
                    if (!read || *read == 0) {
                        break;
                    }
                    if (dns_override_changed.exchange(false)) {
                        logDebug("[Proxy] DnsOverride changed, updating rules");
                        update_filter_table();
                    }
                    std::optional<std::chrono::steady_clock::time_point> read_time;
                    if (isLogEnabled()) {
                        read_time = std::chrono::steady_clock::now();
                    }
                    for (std::size_t i = 0; i < *read; ++i) {
                        platform::FrameBuffer* frame = frame_slots[i];
                        bool consumed = false;
                        const unsigned ether_type = frame->length >= 14 ? (frame->data[12] << 8 | frame->data[13]) : 0;
                        if (ether_type == 0x0800 || ether_type == 0x86DD) {
                            PacketHeaders headers;
                            (ether_type == 0x0800 ? headers.ipv4 : headers.ipv6) = frame->data.data() + 14;
                            const EthRequest request{adapter->handle(), frame};
                            try {
                                if (frame->device_flags & platform::kFrameFromStack) {
                                    consumed = handle_outbound_frame(*api, request, headers, read_time, to_stack) ||
                                               redirect_outbound_dns(*api, request, headers);
                                } else if (frame->device_flags & platform::kFrameFromWire) {
                                    consumed = handle_inbound_frame(*api, request, headers) ||
                                               restore_inbound_dns(*api, request, headers);
                                }
                            } catch (const std::exception& e) {
                                logError(std::string("[Proxy] Cannot process frame: ") + e.what());
                                consumed = false;
                            }
                        }
                        if (!consumed) {
                            (frame->device_flags & platform::kFrameFromStack ? to_adapter : to_stack).enqueue(frame);
                        }
                    }
                    to_adapter.flush(*api, adapter->handle());
                    to_stack.flush(*api, adapter->handle());
                    spin_until = std::chrono::steady_clock::now() + context.busy_poll;
                }
            }
        }
    } catch (const std::exception& e) {
        logError(std::string("[Proxy] WinpkFilter thread interrupted: ") + e.what());
    }
    api->set_adapter_list_change_event(nullptr);
}

} // namespace tarnova

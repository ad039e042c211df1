#include "capture/proxy.h"

#include "capture/netfilter/nfsdk_path.h"

#include "capture/packet_device_access.h"
#include "core/client_base.h"
#include "core/log.h"
#include "core/app_frame.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace tarnova {

ProxyEnvironment ProxyEnvironment::fromApplication() {
    ProxyEnvironment environment;
    environment.capture = CaptureContext::fromApplication();
    if (AppFrame* app = AppFrame::instance()) {
        if (auto base = app->clientBase()) {
            environment.api = base->api();
        }
    }
    return environment;
}

std::optional<LocalServer::ListenAddresses> interfaceAddresses(const std::string& name) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<LocalServer::ListenAddresses> found;
    std::optional<boost::asio::ip::address_v6> ipv6;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || name != entry->ifa_name) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET && !found) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            found = LocalServer::ListenAddresses{};
            found->ipv4 = boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
        } else if (entry->ifa_addr->sa_family == AF_INET6 && !ipv6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            std::array<unsigned char, 16> bytes;
            std::memcpy(bytes.data(), &in6->sin6_addr, 16);
            ipv6 = boost::asio::ip::address_v6(bytes, in6->sin6_scope_id);
        }
    }
    ::freeifaddrs(list);
    if (found && ipv6) {
        found->ipv6 = *ipv6;
    }
    return found;
}

Proxy::Proxy(QObject* parent, ProxyEnvironment environment_) : QObject(parent), environment(std::move(environment_)) {
    qRegisterMetaType<std::shared_ptr<tarnova::LocalServer>>("std::shared_ptr<LocalServer>");
    qRegisterMetaType<std::shared_ptr<tarnova::WinpkFilterThread>>("std::shared_ptr<WinpkFilterThread>");
}

Proxy::~Proxy() {
    stopForDestruction();
    winpkf_thread.reset();
    local_server.reset();
}

void Proxy::recreateFirewallRules() {
    // Linux has no per-program firewall rules to re-create: the capture's own frames never cross the host's
    // filter tables on their way to the local server.
    static std::once_flag once;
    std::call_once(once, [] { logDebug("[Proxy] No firewall rules to re-create on this system"); });
}

bool Proxy::start(DivertDriver method) {
    logDebug("Proxy start");
    recreateFirewallRules();
    auto table = std::make_shared<ProtocolControlBlocks>();
    winpkf_thread = std::make_shared<WinpkFilterThread>(method, table, environment.capture);
    connect(winpkf_thread.get(), &WinpkFilterThread::generic_error_occurred, this, &Proxy::generic_error_occurred);
    connect(winpkf_thread.get(), &WinpkFilterThread::specific_error_occurred, this, &Proxy::specific_error_occurred);
    connect(winpkf_thread.get(), &WinpkFilterThread::stopped, this, [this] {
        if (!destructing) {
            emit stopped();
        }
    });
    try {
        if (!environment.capture.io || !environment.api) {
            throw std::runtime_error("[Proxy] Client base is not available");
        }
        local_server = std::make_shared<LocalServer>(method, table, environment.capture.io, environment.api);
    } catch (const std::exception& e) {
        logError(std::string("Cannot create local server: ") + e.what());
        return false;
    }
    auto listen = environment.listen;
    if (!listen && method == DivertDriver::winpkf) {
        listen = interfaceAddresses(tapPairNames().stack);
        if (!listen) {
            logWarning("[Proxy] The capture interface " + tapPairNames().stack +
                       " has no address: the local server listens on loopback");
        }
    }
    if (listen) {
        local_server->set_listen_addresses(*listen);
    }
    if (environment.pool_timings) {
        local_server->set_pool_timings(*environment.pool_timings);
    }
    if (method == DivertDriver::nfsdk) {
        // Downstream datagrams reach the game through the kit, as from the game server.
        local_server->deliver_udp_downstream = [weak = std::weak_ptr<WinpkFilterThread>(winpkf_thread)](
                                                   Connection&, const UdpRelayState& relay, const char* data,
                                                   size_t size) {
            if (auto thread = weak.lock()) {
                if (auto path = thread->nfsdk_path()) {
                    path->deliver_downstream(relay.nf_endpoint_id, relay.remote_address, data, size, relay.nf_options);
                }
            }
        };
    }
    emit local_server_is_about_to_start(local_server);
    LocalServer::Ports ports;
    try {
        ports = local_server->start();
    } catch (const std::exception& e) {
        // A local server that cannot listen ends the start like a packet side that cannot run.
        logError(std::string("Cannot start local server: ") + e.what());
        stop();
        return false;
    }
    winpkf_thread->set_local_server_tcp_ports(ports.tcp_ipv4, ports.tcp_ipv6);
    winpkf_thread->set_local_server_udp_port(ports.udp);
    emit winpkf_thread_is_about_to_start(winpkf_thread);
    if (winpkf_thread->start()) {
        return true;
    }
    stop();
    return false;
}

void Proxy::stop() {
    if (stop_called.exchange(true) || !local_server) {
        return;
    }
    logDebugFormat(boost::format("Proxy stop called (destruct=%1%)") % destructing);
    local_server->stop();
    winpkf_thread->stop(destructing);
}

void Proxy::stopForDestruction() {
    destructing = true;
    stop();
}

} // namespace tarnova

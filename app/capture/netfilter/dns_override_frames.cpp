// The DNS override on the packet-filter method: outgoing IPv4 DNS of an optimised app's process that no app
// took goes to the override server, and the answers come back as from the server the process asked.

#include "capture/netfilter/nfsdk_path.h"
#include "capture/winpk_filter_thread.h"
#include "core/log.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace tarnova {

namespace {

std::string dotted(uint32_t network_order) {
    in_addr a{};
    a.s_addr = network_order;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}

// The whole transport header of an unfragmented (or first-fragment) IPv4 packet inside the frame, else null.
uint8_t* ipv4Transport(const EthRequest& request, const PacketHeaders& headers, uint8_t protocol, size_t need) {
    uint8_t* ip = headers.ipv4;
    if (!ip || request.buffer->length < 14 + 20 || ip[9] != protocol) {
        return nullptr;
    }
    const size_t header = size_t(ip[0] & 0x0f) * 4;
    if (header < 20 || ((((ip[6] & 0x1f) << 8) | ip[7]) != 0) || 14 + header + need > request.buffer->length) {
        return nullptr;
    }
    return ip + header;
}

uint16_t port(const uint8_t* at) {
    return uint16_t(at[0] << 8 | at[1]);
}

} // namespace

bool WinpkFilterThread::redirect_outbound_dns(platform::PacketDevice& api, const EthRequest& request,
                                              PacketHeaders& headers) {
    const uint32_t override_address = dns_override_address.load();
    if (override_address == 0 || !headers.ipv4) {
        return false;
    }
    uint8_t* udp = ipv4Transport(request, headers, IPPROTO_UDP, 8);
    uint8_t* tcp = udp ? nullptr : ipv4Transport(request, headers, IPPROTO_TCP, 20);
    if (!(udp && udp_dns_nat) && !(tcp && tcp_dns_nat)) {
        return false;
    }
    uint32_t destination = 0;
    std::memcpy(&destination, headers.ipv4 + 16, 4);
    if (destination == override_address) {
        return false;
    }
    const uint8_t* transport = udp ? udp : tcp;
    if (port(transport + 2) != 53) {
        return false;
    }
    if (udp) {
        const size_t available = request.buffer->length - size_t(udp - request.buffer->data.data());
        const size_t length =
            std::min<size_t>(available, port(udp + 4)) >= 8 ? std::min<size_t>(available, port(udp + 4)) - 8 : 0;
        if (!isDnsQuery(udp + 8, length, 53)) {
            return false;
        }
    }
    // Only the DNS of processes whose app the user optimises goes elsewhere; every other process keeps its own.
    if (!context.judge) {
        return false;
    }
    const ConnectionInfo key =
        udp ? ConnectionInfo::fromUdpHeaders(1, headers, udp) : ConnectionInfo::fromTcpHeaders(1, headers, tcp);
    const auto owner = context.judge->owner(key);
    if (!owner || owner->pid == own_pid) {
        return false;
    }
    std::vector<const InterceptedApp*> apps;
    context.judge->apps_of(*owner, apps);
    if (std::none_of(apps.begin(), apps.end(), [](const InterceptedApp* app) { return app->is_enabled(); })) {
        return false;
    }
    uint16_t source_port = 0;
    std::memcpy(&source_port, transport, 2);
    (udp ? udp_dns_nat : tcp_dns_nat)->insert(destination, source_port, override_address);
    std::memcpy(headers.ipv4 + 16, &override_address, 4);
    udp ? recalculate_udp_checksums(request.buffer->data.data(), request.buffer->length)
        : recalculate_tcp_checksums(request.buffer->data.data(), request.buffer->length);
    if (!api.send_packet_to_adapter(request.adapter, *request.buffer)) {
        logError(udp ? "[Proxy] DnsOverride: outbound UDP packet send failed"
                     : "[Proxy] DnsOverride: outbound TCP packet send failed");
        return false;
    }
    if (isLogEnabled()) {
        logDebugFormat(boost::format(udp ? "[Proxy] DnsOverride: redirect UDP DNS query from %1% to %2%"
                                         : "[Proxy] DnsOverride: redirect TCP DNS from %1% to %2%") %
                       dotted(destination) % dotted(override_address));
    }
    return true;
}

bool WinpkFilterThread::restore_inbound_dns(platform::PacketDevice& api, const EthRequest& request,
                                            PacketHeaders& headers) {
    if (!headers.ipv4) {
        return false;
    }
    uint8_t* udp = ipv4Transport(request, headers, IPPROTO_UDP, 8);
    uint8_t* tcp = udp ? nullptr : ipv4Transport(request, headers, IPPROTO_TCP, 20);
    const std::shared_ptr<DnsOverrideNatTable> table = udp ? udp_dns_nat : tcp ? tcp_dns_nat : nullptr;
    if (!table) {
        return false;
    }
    const uint8_t* transport = udp ? udp : tcp;
    if (port(transport) != 53) {
        return false;
    }
    if (udp) {
        const size_t available = request.buffer->length - size_t(udp - request.buffer->data.data());
        const size_t declared = std::min<size_t>(available, port(udp + 4));
        if (!isDnsResponse(udp + 8, declared >= 8 ? declared - 8 : 0, 53)) {
            return false;
        }
    }
    uint32_t source = 0;
    uint16_t client_port = 0;
    std::memcpy(&source, headers.ipv4 + 12, 4);
    std::memcpy(&client_port, transport + 2, 2);
    uint32_t addressed = 0;
    if (!table->lookup(source, client_port, addressed)) {
        return false;
    }
    std::memcpy(headers.ipv4 + 12, &addressed, 4);
    udp ? recalculate_udp_checksums(request.buffer->data.data(), request.buffer->length)
        : recalculate_tcp_checksums(request.buffer->data.data(), request.buffer->length);
    if (!api.send_packet_to_stack(request.adapter, *request.buffer)) {
        logError(udp ? "[Proxy] DnsOverride: inbound packet injection failed"
                     : "[Proxy] DnsOverride: inbound TCP packet injection failed");
        return false;
    }
    if (isLogEnabled()) {
        logDebugFormat(boost::format(udp ? "[Proxy] DnsOverride: fixed DNS response from %1% to %2%"
                                         : "[Proxy] DnsOverride: fixed TCP DNS response from %1% to %2%") %
                       dotted(source) % dotted(addressed));
    }
    return true;
}

} // namespace tarnova

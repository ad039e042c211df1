// The per-frame paths of the packet thread: outbound frames with the TCP and UDP redirection, the local
// server's answers, and inbound frames.

#include "capture/connection_liveness.h"
#include "capture/firewall_detector.h"
#include "capture/frame_transport.h"
#include "capture/packet_log.h"
#include "capture/winpk_filter_thread.h"
#include "core/log.h"

#include <arpa/inet.h>
#include <boost/asio/ip/bad_address_cast.hpp>

#include <algorithm>
#include <cstring>

namespace tarnova {

namespace {

constexpr std::size_t kEthernet = 14;

uint16_t read16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

void swapMacs(uint8_t* frame) {
    uint8_t temp[6];
    std::memcpy(temp, frame, 6);
    std::memcpy(frame, frame + 6, 6);
    std::memcpy(frame + 6, temp, 6);
}

// Writes the address into the packet's source or destination field; it must be of the packet's family.
void writeAddress(const PacketHeaders& headers, bool source, const boost::asio::ip::address& address) {
    if (headers.ipv4) {
        if (!address.is_v4()) {
            throw boost::asio::ip::bad_address_cast();
        }
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(headers.ipv4 + (source ? 12 : 16), bytes.data(), 4);
    } else {
        if (!address.is_v6()) {
            throw boost::asio::ip::bad_address_cast();
        }
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(headers.ipv6 + (source ? 8 : 24), bytes.data(), 16);
    }
}

void recomputeTcp(const PacketHeaders& headers, uint8_t* tcp) {
    if (headers.ipv4) {
        recomputeIpv4TcpChecksums(headers.ipv4, tcp);
    } else {
        ipv6TcpChecksum(headers.ipv6, tcp);
    }
}

void recomputeUdp(const PacketHeaders& headers, uint8_t* udp) {
    if (headers.ipv4) {
        ipv4HeaderChecksum(headers.ipv4);
        ipv4UdpChecksum(headers.ipv4, udp);
    } else {
        ipv6UdpChecksum(headers.ipv6, udp);
    }
}

std::string narrowWString(const std::wstring& text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text) {
        narrow.push_back(static_cast<char>(c & 0xFF));
    }
    return narrow;
}

} // namespace

size_t WinpkFilterThread::FragmentKeyHash::operator()(const FragmentKey& key) const noexcept {
    uint64_t h = key.identification;
    for (uint8_t b : key.source) {
        h = h * 131 + b;
    }
    for (uint8_t b : key.destination) {
        h = h * 131 + b;
    }
    return size_t(h * 31 + key.protocol);
}

WinpkFilterThread::FragmentKey WinpkFilterThread::fragment_key(const uint8_t* ipv4) {
    FragmentKey key;
    std::memcpy(key.source.data(), ipv4 + 12, 4);
    std::memcpy(key.destination.data(), ipv4 + 16, 4);
    key.protocol = ipv4[9];
    key.identification = ipv4Identification(ipv4);
    return key;
}

WinpkFilterThread::Transport WinpkFilterThread::locate_transport(const EthRequest& request,
                                                                 const PacketHeaders& headers) {
    const FrameTransport found = locateTransport(request.buffer->length, headers);
    return Transport{found.protocol, found.header};
}

bool WinpkFilterThread::handle_outbound_frame(platform::PacketDevice& api, const EthRequest& request,
                                              PacketHeaders& headers,
                                              std::optional<std::chrono::steady_clock::time_point> read_time,
                                              FrameBatch& to_stack) {
    const Transport transport = locate_transport(request, headers);
    if (!transport.header && transport.protocol != 17 && transport.protocol != 6) {
        if (transport.protocol == 0 && !headers.ipv6) {
            return false; // not a whole IP packet
        }
    }
    uint8_t* tcp = transport.protocol == 6 ? transport.header : nullptr;
    uint8_t* udp = transport.protocol == 17 ? transport.header : nullptr;
    const uint64_t number = frame_number.fetch_add(1) + 1;
    if (isLogEnabled()) {
        const std::string label = "Intercepted outbound frame " + std::to_string(number);
        if (tcp) {
            log_tcp_frame(label, headers, tcp);
        } else if (udp) {
            log_udp_frame(label, headers, udp);
        }
    }

    ConnectionInfo key;
    if (tcp) {
        if (headers.ipv4 && ipv4FragmentOffsetBytes(headers.ipv4) != 0) {
            return false; // a later TCP fragment: nothing to redirect by
        }
        if (const uint16_t port = ls_tcp_port(headers.ipv4 != nullptr); std::memcmp(tcp, &port, 2) == 0) {
            if (FirewallDetector* detector = firewall_for_packets.load()) {
                detector->on_local_server_replied();
                // The answer to the firewall probe is for nobody outside: it ends here.
                if (detector->is_probe_reply(headers.ipv4, tcp)) {
                    return true;
                }
            }
            return redirect_tcp_from_local_server(request, headers, tcp, to_stack);
        }
        key = ConnectionInfo::fromTcpHeaders(1, headers, tcp);
    } else if (transport.protocol == 17 && (udp || headers.ipv4)) {
        uint16_t source_port = 0;
        bool from_group = false;
        const bool fragmented = headers.ipv4 && isFragmentedIpv4(headers.ipv4);
        if (fragmented) {
            const FragmentKey fkey = fragment_key(headers.ipv4);
            const auto now = std::chrono::steady_clock::now();
            if (isFirstIpv4Fragment(headers.ipv4)) {
                if (!udp) {
                    return false;
                }
                expire_fragments(now);
                key = ConnectionInfo::fromUdpHeaders(1, headers, udp);
                fragment_groups[fkey] = key;
                fragment_group_times[fkey] = now;
                source_port = key.local_port;
                from_group = true;
                if (isLogEnabled()) {
                    logDebugFormat(boost::format("[Proxy] Created fragment group %1%") % fkey.identification);
                }
            } else {
                auto found = fragment_groups.find(fkey);
                if (found == fragment_groups.end()) {
                    log_udp_frame("Source port is undefined", headers, nullptr);
                    return false;
                }
                key = found->second;
                source_port = key.local_port;
                from_group = true;
                udp = headers.ipv4 + ipv4HeaderLength(headers.ipv4); // the fragment's payload
                if (isLogEnabled()) {
                    logDebugFormat(boost::format("[Proxy] Found port %1% in fragment group %2%") % source_port %
                                   fkey.identification);
                }
                if (!ipv4MoreFragments(headers.ipv4)) {
                    if (isLogEnabled()) {
                        logDebugFormat(boost::format("[Proxy] Erase fragment group %1%") % fkey.identification);
                    }
                    fragment_groups.erase(found);
                    fragment_group_times.erase(fkey);
                }
            }
        } else {
            if (!udp) {
                return false;
            }
            source_port = read16(udp);
        }
        if (source_port == 0) {
            log_udp_frame("Source port is undefined", headers, udp);
            return false;
        }
        if (htons(source_port) == ls_udp_port) {
            redirect_udp_from_local_server(api, request, headers, udp);
            return true;
        }
        if (!from_group) {
            key = ConnectionInfo::fromUdpHeaders(1, headers, udp);
        }
    } else {
        if (isLogEnabled()) {
            if (transport.protocol == 1) {
                logDebug("[Proxy] Not redirecting non TCP/UDP packet: ICMP");
            } else {
                logDebugFormat(boost::format("[Proxy] Not redirecting non TCP/UDP packet: %1%") %
                               int(transport.protocol));
            }
        }
        return false;
    }

    if (!context.judge) {
        return false;
    }
    const std::shared_ptr<const ProxyConnOwner> owner = context.judge->owner(key);
    if (!owner || owner->pid == own_pid) {
        return false;
    }
    if (notifications_enabled.load()) {
        const int payload = tcp ? int(transportPayloadLength(headers, tcp))
                                : int(udpPayloadInFrame(request.buffer->length, headers, udp));
        emit outbound_packet_intercepted(key, owner, payload);
    }
    context.judge->apps_of(*owner, matched_apps);
    for (const InterceptedApp* app : matched_apps) {
        if (udp && !(headers.ipv4 && ipv4FragmentOffsetBytes(headers.ipv4) != 0)) {
            if (const auto* filter = dynamic_cast<const UdpPacketFilter*>(app)) {
                std::optional<int> verdict;
                filter->filterOutbound(verdict, key, udp + 8, udpPayloadInFrame(request.buffer->length, headers, udp));
                if (verdict == 0) {
                    return false;
                }
                if (verdict == 1) {
                    return true;
                }
            }
        }
        if (app->watchesDestination(key.remote_address, key.protocol)) {
            if (isLogEnabled()) {
                logDebugFormat(boost::format("[Proxy] Dropped outbound frame %1% of \"%2%\" (PID: %3%)") % number %
                               narrowWString(owner->name) % owner->pid);
            }
            return true;
        }
        const std::shared_ptr<const InterceptionRule> rule = context.judge->matching_rule(*app, key, *owner);
        if (!rule) {
            continue;
        }
        if (rule->kind == rule_proxify) {
            if (isLogEnabled()) {
                logDebugFormat(boost::format("[Proxy] Outbound frame %1% belongs to \"%2%\" (PID: %3%)") % number %
                               narrowWString(owner->name) % owner->pid);
            }
            return tcp ? redirect_tcp_from_app(app, key, owner, rule, request, headers, tcp, to_stack)
                       : redirect_udp_from_app(app, key, owner, rule, api, request, headers, udp, read_time);
        }
        if (rule->kind == rule_drop) {
            return true;
        }
        if (rule->kind == rule_pass) {
            return false;
        }
    }
    return false;
}

bool WinpkFilterThread::redirect_tcp_from_app(const InterceptedApp* app, const ConnectionInfo& key,
                                              const std::shared_ptr<const ProxyConnOwner>& owner,
                                              const std::shared_ptr<const InterceptionRule>& rule,
                                              const EthRequest& request, PacketHeaders& headers, uint8_t* tcp,
                                              FrameBatch& to_stack) {
    const uint8_t flags = tcp[13];
    const bool ipv6_refused = !key.remote_address.is_v4() && !can_proxify_ipv6(app);
    TcpSegmentOutcome outcome;
    {
        std::lock_guard lock(connections->tcp_lock);
        const TcpControlBlockKey block_key{key.remote_address.is_v4(), key.local_port};
        if ((flags & tcp_flags::syn) && !(flags & tcp_flags::ack) && ipv6_refused) {
            if (isLogEnabled()) {
                logDebugFormat(boost::format("[Proxy] Received SYN from app at :%1% will not be proxifed, because "
                                             "connection is IPv6, but assigned FS cannot proxify IPv6") %
                               key.local_port);
            }
            return false;
        }
        TcpControlBlock& block = connections->tcp_connections[block_key];
        const uint32_t previous = block.state;
        outcome = advanceTcpState(block.state, true, flags);
        if (outcome == TcpSegmentOutcome::not_handled) {
            if (block.state == tcp_state_none && !block.owner) {
                connections->tcp_connections.erase(block_key);
            }
            return false;
        }
        if (isLogEnabled()) {
            if ((flags & tcp_flags::syn)) {
                logDebugFormat(boost::format("[Proxy] Received SYN from proxified application at local port %1% to "
                                             "%2%") %
                               key.local_port % addressText(key.remote_address));
            } else if (flags & tcp_flags::fin) {
                logDebugFormat(boost::format("[Proxy] Received FIN from proxied application at local port %1%") %
                               key.local_port);
            } else if (flags & tcp_flags::rst) {
                logDebugFormat(boost::format("[Proxy] Received RST from proxied application at local port %1%") %
                               key.local_port);
            } else if (previous == tcp_state_syn_ack && block.state == tcp_state_established) {
                logDebugFormat(boost::format("[Proxy] Received ACK from proxied application at local port %1%") %
                               key.local_port);
            }
        }
        if ((flags & tcp_flags::syn) && !(flags & tcp_flags::ack)) {
            block.connection_info = key;
            block.owner = owner;
            block.app = app;
            block.rule = rule;
        }
        if (outcome == TcpSegmentOutcome::forward_and_erase || outcome == TcpSegmentOutcome::erase_and_reset) {
            connections->tcp_connections.erase(block_key);
        }
    }
    uint8_t* frame = request.buffer->data.data();
    if (outcome == TcpSegmentOutcome::erase_and_reset) {
        if (ipv6_refused) {
            logDebug("[Proxy] Intercepted direct connection will not be interrupted, because connection is IPv6, but "
                     "assigned FS cannot proxify IPv6");
            return false;
        }
        logDebug("[Proxy] Intercepted direct connection will be interrupted because it should be proxied");
        swapMacs(frame);
        swapPacketAddresses(headers);
        uint8_t temp[4];
        std::memcpy(temp, tcp, 2);
        std::memmove(tcp, tcp + 2, 2);
        std::memcpy(tcp + 2, temp, 2);
        std::memcpy(temp, tcp + 4, 4);
        std::memmove(tcp + 4, tcp + 8, 4);
        std::memcpy(tcp + 8, temp, 4);
        tcp[13] = uint8_t((flags & 0xD4) | tcp_flags::rst | tcp_flags::ack);
        recomputeTcp(headers, tcp);
        to_stack.enqueue(request.buffer);
        log_tcp_frame("Injected frame (TCP RST) to MSTCP", headers, tcp);
        return true;
    }
    // The game's segment goes up the stack as if the game server had sent it to the local server.
    swapMacs(frame);
    writeAddress(headers, false, key.local_address);
    const auto destination = key.remote_address; // the frame's destination becomes its source
    writeAddress(headers, true, destination);
    const uint16_t port = ls_tcp_port(headers.ipv4 != nullptr);
    std::memcpy(tcp + 2, &port, 2);
    recomputeTcp(headers, tcp);
    to_stack.enqueue(request.buffer);
    log_tcp_frame("Injected frame (TCP) to MSTCP", headers, tcp);
    return true;
}

bool WinpkFilterThread::redirect_tcp_from_local_server(const EthRequest& request, PacketHeaders& headers, uint8_t* tcp,
                                                       FrameBatch& to_stack) {
    const uint8_t flags = tcp[13];
    ConnectionInfo info;
    {
        std::lock_guard lock(connections->tcp_lock);
        const TcpControlBlockKey block_key{headers.ipv4 != nullptr, read16(tcp + 2)};
        auto found = connections->tcp_connections.find(block_key);
        if (found == connections->tcp_connections.end() || !found->second.owner) {
            return false;
        }
        const TcpSegmentOutcome outcome = advanceTcpState(found->second.state, false, flags);
        if (outcome == TcpSegmentOutcome::not_handled || outcome == TcpSegmentOutcome::erase_and_reset) {
            return false;
        }
        if (isLogEnabled()) {
            const char* what = (flags & tcp_flags::syn)   ? "SYN+ACK"
                               : (flags & tcp_flags::fin) ? "FIN"
                               : (flags & tcp_flags::rst) ? "RST"
                                                          : nullptr;
            if (what) {
                logDebugFormat(boost::format("[Proxy] Received %1% from LS to application at local port %2%") % what %
                               block_key.local_port);
            }
        }
        info = found->second.connection_info;
        if (outcome == TcpSegmentOutcome::forward_and_erase) {
            connections->tcp_connections.erase(found);
        }
    }
    // The local server's segment reaches the game as if the game server had sent it.
    swapMacs(request.buffer->data.data());
    writeAddress(headers, true, info.remote_address);
    writeAddress(headers, false, info.local_address);
    std::memcpy(tcp, &info.remote_port_net, 2);
    std::memcpy(tcp + 2, &info.local_port_net, 2);
    recomputeTcp(headers, tcp);
    to_stack.enqueue(request.buffer);
    log_tcp_frame("Injected frame (TCP) to MSTCP", headers, tcp);
    return true;
}

void WinpkFilterThread::expire_fragments(std::chrono::steady_clock::time_point now) {
    // Datagrams whose last fragment never came are dropped after the time-out, so strangers cannot make the
    // tables grow.
    for (auto it = udp_reassembly.begin(); it != udp_reassembly.end();) {
        it = now - it->second.started > context.fragment_timeout ? udp_reassembly.erase(it) : std::next(it);
    }
    for (auto it = fragment_group_times.begin(); it != fragment_group_times.end();) {
        if (now - it->second > context.fragment_timeout) {
            fragment_groups.erase(it->first);
            it = fragment_group_times.erase(it);
        } else {
            ++it;
        }
    }
}

WinpkFilterThread::DatagramReassembly* WinpkFilterThread::hold_fragment(const EthRequest& request, const uint8_t* ipv4,
                                                                        const uint8_t* udp,
                                                                        const std::optional<ConnectionInfo>& app_key) {
    const auto now = std::chrono::steady_clock::now();
    const FragmentKey fkey = fragment_key(ipv4);
    auto found = udp_reassembly.find(fkey);
    if (found == udp_reassembly.end()) {
        expire_fragments(now);
        found = udp_reassembly.emplace(fkey, DatagramReassembly{}).first;
        found->second.started = now;
    }
    DatagramReassembly& record = found->second;
    if (isFirstIpv4Fragment(ipv4)) {
        record = DatagramReassembly{};
        record.started = now;
        record.have_first = true;
        std::memcpy(&record.source_port, udp, 2);
        std::memcpy(&record.destination_port, udp + 2, 2);
        record.key = app_key;
        record.payload.reserve(read16(udp + 4));
    }
    const uint32_t payload = ipv4PayloadLength(ipv4);
    const uint8_t* data = ipv4 + ipv4HeaderLength(ipv4);
    const std::size_t available = request.buffer->length - kEthernet - ipv4HeaderLength(ipv4);
    record.payload.insert(record.payload.end(), data, data + std::min<std::size_t>(payload, available));
    record.frames.push_back(*request.buffer);
    if (ipv4MoreFragments(ipv4) || !record.have_first) {
        if (!ipv4MoreFragments(ipv4)) {
            udp_reassembly.erase(found); // the last one came before the first: nothing to put together
        }
        return nullptr;
    }
    return &record;
}

void WinpkFilterThread::inject_reassembled(platform::PacketDevice& api, const EthRequest& request,
                                           DatagramReassembly& record, uint16_t source_port,
                                           uint16_t destination_port) {
    std::vector<uint8_t>& joined = record.payload;
    if (joined.size() < 8 || record.frames.empty()) {
        return;
    }
    std::memcpy(joined.data(), &source_port, 2);
    std::memcpy(joined.data() + 2, &destination_port, 2);
    joined[6] = joined[7] = 0;
    // The checksum covers the whole datagram; the IPv4 pseudo-header is the same for every fragment once the
    // addresses are swapped.
    platform::FrameBuffer& first = record.frames.front();
    uint8_t* first_ip = first.data.data() + kEthernet;
    uint8_t swapped[20];
    std::memcpy(swapped, first_ip, 20);
    std::memcpy(swapped + 12, first_ip + 16, 4);
    std::memcpy(swapped + 16, first_ip + 12, 4);
    udpChecksumWithPseudoSum(ipv4PseudoHeaderSum(swapped, uint32_t(joined.size())), joined.data(),
                             uint32_t(joined.size()));
    for (std::size_t i = 0; i < record.frames.size(); ++i) {
        platform::FrameBuffer& frame = record.frames[i];
        uint8_t* ip = frame.data.data() + kEthernet;
        swapMacs(frame.data.data());
        PacketHeaders headers{ip, nullptr};
        swapPacketAddresses(headers);
        if (i == 0) {
            std::memcpy(ip + ipv4HeaderLength(ip), joined.data(), 8);
        }
        if (api.send_packet_to_stack(request.adapter, frame)) {
            log_udp_frame("Injected restored frame (fragmented UDP) to MSTCP", headers,
                          i == 0 ? ip + ipv4HeaderLength(ip) : nullptr);
        } else {
            // One lost fragment loses the datagram, as on any network; interception goes on.
            logError("Cannot send fragmented restored UDP packet to MSTCP");
        }
    }
}

bool WinpkFilterThread::redirect_udp_from_app(const InterceptedApp* app, const ConnectionInfo& key,
                                              const std::shared_ptr<const ProxyConnOwner>& owner,
                                              const std::shared_ptr<const InterceptionRule>& rule,
                                              platform::PacketDevice& api, const EthRequest& request,
                                              PacketHeaders& headers, uint8_t* udp,
                                              std::optional<std::chrono::steady_clock::time_point> read_time) {
    const bool fragmented = headers.ipv4 && isFragmentedIpv4(headers.ipv4);
    DatagramReassembly* record = nullptr;
    if (fragmented) {
        record = hold_fragment(request, headers.ipv4, udp, key);
        if (!record) {
            return true;
        }
    }
    bool first_datagram = false;
    {
        std::lock_guard lock(connections->udp_mutex);
        UdpControlBlock& block = connections->udp_connections[UdpControlBlockKey{key.local_port, key.remote_address}];
        if (!isLive(block.connection)) {
            if (!key.remote_address.is_v4() && !can_proxify_ipv6(app)) {
                if (isLogEnabled()) {
                    logDebugFormat(boost::format("[Proxy] Received UDP-frame of connection :%1%->[%2%]:%3% will not "
                                                 "be proxified, because selected FS cannot proxify IPv6") %
                                   key.local_port % addressText(key.remote_address) % key.remote_port);
                }
                if (!block.owner) {
                    connections->udp_connections.erase(UdpControlBlockKey{key.local_port, key.remote_address});
                }
                return false;
            }
            if (!block.is_connection_being_created->try_lock()) {
                logWarning("[Proxy] New connection creation will not be initiated, because already there is a "
                           "connection with the same endpoints under construction");
                return true;
            }
            block.is_connection_being_created->unlock();
            block.connection_info = key;
            block.owner = owner;
            block.app = app;
            block.rule = rule;
            block.first_seen = read_time;
            first_datagram = true;
        }
    }
    if (first_datagram && isLogEnabled()) {
        logDebugFormat(boost::format("[Proxy] Received first UDP-packet from a proxified UDP-app from local port %1% "
                                     "to [%2%]:%3%") %
                       key.local_port % addressText(key.remote_address) % key.remote_port);
    }
    if (record) {
        inject_reassembled(api, request, *record, key.local_port_net, ls_udp_port);
        udp_reassembly.erase(fragment_key(headers.ipv4));
        return true;
    }
    swapMacs(request.buffer->data.data());
    swapPacketAddresses(headers);
    std::memcpy(udp + 2, &ls_udp_port, 2);
    recomputeUdp(headers, udp);
    if (api.send_packet_to_stack(request.adapter, *request.buffer)) {
        log_udp_frame("Injected frame (UDP) to MSTCP", headers, udp);
    } else {
        logError("[Proxy] Cannot inject packet to MSTCP (redirect UDP frame to LS)");
    }
    return true;
}

void WinpkFilterThread::redirect_udp_from_local_server(platform::PacketDevice& api, const EthRequest& request,
                                                       PacketHeaders& headers, uint8_t* udp) {
    const bool fragmented = headers.ipv4 && isFragmentedIpv4(headers.ipv4);
    DatagramReassembly* record = nullptr;
    uint16_t app_port_net = 0;
    if (fragmented) {
        record = hold_fragment(request, headers.ipv4, udp, std::nullopt);
        if (!record) {
            return;
        }
        app_port_net = record->destination_port;
    } else {
        std::memcpy(&app_port_net, udp + 2, 2);
    }
    boost::asio::ip::address destination;
    if (headers.ipv4) {
        std::array<uint8_t, 4> bytes;
        std::memcpy(bytes.data(), headers.ipv4 + 16, 4);
        destination = boost::asio::ip::address_v4(bytes);
    } else {
        std::array<uint8_t, 16> bytes;
        std::memcpy(bytes.data(), headers.ipv6 + 24, 16);
        destination = boost::asio::ip::address_v6(bytes);
    }
    uint16_t remote_port_net = 0;
    {
        std::lock_guard lock(connections->udp_mutex);
        auto found = connections->udp_connections.find(UdpControlBlockKey{ntohs(app_port_net), destination});
        if (found == connections->udp_connections.end() || !found->second.owner) {
            if (record) {
                udp_reassembly.erase(fragment_key(headers.ipv4));
            }
            return;
        }
        remote_port_net = found->second.connection_info.remote_port_net;
    }
    if (record) {
        inject_reassembled(api, request, *record, remote_port_net, app_port_net);
        udp_reassembly.erase(fragment_key(headers.ipv4));
        return;
    }
    swapMacs(request.buffer->data.data());
    swapPacketAddresses(headers);
    std::memcpy(udp, &remote_port_net, 2);
    std::memcpy(udp + 2, &app_port_net, 2);
    recomputeUdp(headers, udp);
    if (api.send_packet_to_stack(request.adapter, *request.buffer)) {
        log_udp_frame("Injected frame (UDP) to MSTCP", headers, udp);
    } else {
        // The datagram is lost as on any network; the capture goes on.
        logError("Cannot send UDP-packet to MSTCP");
    }
}

bool WinpkFilterThread::handle_inbound_frame(platform::PacketDevice& api, const EthRequest& request,
                                             PacketHeaders& headers) {
    const Transport transport = locate_transport(request, headers);
    if (!transport.header) {
        return false;
    }
    if (transport.protocol == 6) {
        uint8_t* tcp = transport.header;
        if (headers.ipv4 && ipv4FragmentOffsetBytes(headers.ipv4) != 0) {
            return false;
        }
        const uint16_t ls_ports[2] = {ls_tcp_port_v4, ls_tcp_port_v6};
        if (notifications_enabled.load() && context.judge &&
            std::memcmp(tcp + 2, &ls_ports[headers.ipv4 != nullptr ? 0 : 1], 2) != 0) {
            const ConnectionInfo key = ConnectionInfo::fromTcpHeaders(2, headers, tcp);
            if (auto owner = context.judge->owner(key); owner && owner->pid != own_pid) {
                emit inbound_packet_intercepted(key, owner, int(transportPayloadLength(headers, tcp)));
            }
        }
        return false;
    }
    if (transport.protocol != 17) {
        return false;
    }
    uint8_t* udp = transport.header;
    const std::optional<int> verdict = filter_inbound_datagram(headers, udp, request.buffer->length);
    if (verdict == 1) {
        return true;
    }
    if (verdict == 3) {
        recomputeUdp(headers, udp);
        if (!api.send_packet_to_stack(request.adapter, *request.buffer)) {
            logError("[Proxy] Cannot inject modified inbound packet to MSTCP");
            return false;
        }
        log_udp_frame("Redirected fixed inbound packet", headers, udp);
        return true;
    }
    if (verdict == 4) {
        logError("Injecting new packets is not implementes for Windows Packet Filter (TODO)");
    }
    return false;
}

std::optional<int> WinpkFilterThread::filter_inbound_datagram(PacketHeaders& headers, uint8_t* udp,
                                                              uint32_t frame_length) {
    log_udp_frame("Intercepted inbound UDP-packet", headers, udp);
    if (headers.ipv4 && ipv4FragmentOffsetBytes(headers.ipv4) != 0) {
        return std::nullopt;
    }
    if (std::memcmp(udp + 2, &ls_udp_port, 2) == 0) {
        return 0;
    }
    const ConnectionInfo key = ConnectionInfo::fromUdpHeaders(2, headers, udp);
    uint8_t* payload = udp + 8;
    const uint32_t length = udpPayloadInFrame(frame_length, headers, udp);
    for (const auto& filter : context.udp_packet_filters) {
        std::optional<int> verdict;
        filter->filterInbound(verdict, key, payload, length);
        if (verdict) {
            return verdict;
        }
    }
    {
        std::lock_guard lock(connections->udp_mutex);
        auto found = connections->udp_connections.find(UdpControlBlockKey{key.local_port, key.remote_address});
        if (found != connections->udp_connections.end() && isLive(found->second.connection)) {
            log_udp_frame("Drop inbound UDP-frame because belongs to direct connection", headers, udp);
            return 1;
        }
    }
    if (!context.judge) {
        return std::nullopt;
    }
    const auto owner = context.judge->owner(key);
    if (!owner) {
        return std::nullopt;
    }
    if (owner->pid == own_pid) {
        return 0;
    }
    context.judge->apps_of(*owner, matched_apps);
    for (const InterceptedApp* app : matched_apps) {
        if (!app->is_enabled()) {
            continue;
        }
        if (const auto* filter = dynamic_cast<const UdpPacketFilter*>(app)) {
            std::optional<int> verdict;
            filter->filterInbound(verdict, key, payload, length);
            if (verdict) {
                return verdict;
            }
        }
    }
    return std::nullopt;
}

} // namespace tarnova

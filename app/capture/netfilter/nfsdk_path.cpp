#include "capture/netfilter/nfsdk_path.h"

#include "core/log.h"
#include "interception/connection.h"
#include "interception/ip_prefix_set.h"
#include "interception/packet_headers.h"
#include "interception/registered_app.h"

#include "platform/process/process_name.h"

#include <libtarnova/bridge_pool.h>

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <cwctype>
#include <netinet/in.h>

namespace tarnova {

namespace nf = platform::nf;
using boost::asio::ip::address;

const char* const nfExcludedProcesses[9] = {"fc24.exe",
                                            "eacefsubprocess.exe",
                                            "eaanticheat.installer.exe",
                                            "eaanticheat.gameservicelauncher.exe",
                                            "eaanticheat.gameservice.exe",
                                            "fc26.exe",
                                            "fc26_trial.exe",
                                            "eadesktop.exe",
                                            "ealocalhostsvc.exe"};

namespace {

std::string narrowWString(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        out.push_back(static_cast<char>(static_cast<uint32_t>(c) & 0xff));
    }
    return out;
}

std::string ipv4Text(uint32_t network_order) {
    in_addr a{};
    a.s_addr = network_order;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}

uint16_t sockFamily(const uint8_t* sockaddr_bytes) {
    sa_family_t family = 0;
    std::memcpy(&family, sockaddr_bytes, sizeof(family));
    return family;
}

// The IPv4 address (network order) and port (host order) of an IPv4 socket address.
bool ipv4Of(const uint8_t* sockaddr_bytes, uint32_t& address_out, uint16_t& port_out) {
    if (sockFamily(sockaddr_bytes) != AF_INET) {
        return false;
    }
    sockaddr_in sin{};
    std::memcpy(&sin, sockaddr_bytes, sizeof(sin));
    address_out = sin.sin_addr.s_addr;
    port_out = ntohs(sin.sin_port);
    return true;
}

void setIpv4(uint8_t* sockaddr_bytes, uint32_t address_network_order) {
    sockaddr_in sin{};
    std::memcpy(&sin, sockaddr_bytes, sizeof(sin));
    sin.sin_addr.s_addr = address_network_order;
    std::memcpy(sockaddr_bytes, &sin, sizeof(sin));
}

nf::Rule addressRule(uint16_t family, const address& remote) {
    nf::Rule rule;
    rule.ip_family = family;
    if (remote.is_v4()) {
        const auto bytes = remote.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), rule.remote_ip_address.begin());
    } else {
        const auto bytes = remote.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), rule.remote_ip_address.begin());
    }
    rule.filtering_flag = nf::flags::allow;
    return rule;
}

} // namespace

App* shaperApp(const InterceptedApp* app) {
    const auto* registered = dynamic_cast<const RegisteredApp*>(app);
    // The shaper only compares and asks the app; it never changes it.
    return registered ? const_cast<App*>(&registered->app()) : nullptr;
}

NfVerdictFunction verdictFromJudge(std::shared_ptr<FlowJudge> judge, bool include_192168) {
    auto special_ranges = std::make_shared<IpPrefixSet>();
    special_ranges->addSpecialPurposeRanges(include_192168);
    return [judge, special_ranges](const ConnectionInfo& key, const ProxyConnOwner& owner, const InterceptedApp*& app,
                                   std::shared_ptr<const InterceptionRule>& rule, bool& special) -> uint8_t {
        app = nullptr;
        rule.reset();
        special = special_ranges->find(key.matchAddress());
        if (special || !judge) {
            return rule_pass;
        }
        std::vector<const InterceptedApp*> apps;
        judge->apps_of(owner, apps);
        for (const InterceptedApp* candidate : apps) {
            if (!candidate->is_enabled()) {
                continue;
            }
            auto found = judge->matching_rule(*candidate, key, owner);
            if (!found || found->kind == rule_default) {
                continue;
            }
            app = candidate;
            rule = found;
            return found->kind;
        }
        return rule_pass;
    };
}

std::vector<nf::Rule> buildNfRules(bool notifications) {
    std::vector<nf::Rule> rules;
    if (notifications) {
        nf::Rule all;
        all.filtering_flag = nf::flags::filter_as_ip_packets | nf::flags::readonly;
        rules.push_back(all);
    }
    rules.push_back(addressRule(AF_INET, boost::asio::ip::make_address("127.0.0.1")));
    rules.push_back(addressRule(AF_INET6, boost::asio::ip::make_address("::1")));
    rules.push_back(addressRule(AF_INET6, boost::asio::ip::make_address("::ffff:127.0.0.1")));
    for (const char* name : nfExcludedProcesses) {
        nf::Rule rule;
        rule.protocol = IPPROTO_TCP;
        rule.direction = nf::direction_out;
        rule.process_name = name;
        rule.filtering_flag = nf::flags::allow;
        rules.push_back(rule);
    }
    nf::Rule tcp;
    tcp.protocol = IPPROTO_TCP;
    tcp.direction = nf::direction_out;
    tcp.filtering_flag = nf::flags::indicate_connect_requests;
    rules.push_back(tcp);
    nf::Rule udp_out;
    udp_out.protocol = IPPROTO_UDP;
    udp_out.direction = nf::direction_out;
    udp_out.filtering_flag = nf::flags::indicate_connect_requests | nf::flags::filter;
    rules.push_back(udp_out);
    nf::Rule udp_in;
    udp_in.protocol = IPPROTO_UDP;
    udp_in.direction = nf::direction_in;
    udp_in.filtering_flag = nf::flags::filter;
    rules.push_back(udp_in);
    return rules;
}

bool NfsdkPath::FlowKey::operator<(const FlowKey& other) const {
    if (address.is_v4() != other.address.is_v4()) {
        return address.is_v4();
    }
    if (address.is_v4()) {
        if (address.to_v4().to_uint() != other.address.to_v4().to_uint()) {
            return address.to_v4().to_uint() < other.address.to_v4().to_uint();
        }
    } else {
        const auto a = address.to_v6();
        const auto b = other.address.to_v6();
        if (a.to_bytes() != b.to_bytes()) {
            return a.to_bytes() < b.to_bytes();
        }
        if (a.scope_id() != b.scope_id()) {
            return a.scope_id() < b.scope_id();
        }
    }
    return port < other.port;
}

NfsdkPath::NfsdkPath(NfsdkEnvironment environment) : env(std::move(environment)), sniffer_(*this) {}

NfsdkPath::~NfsdkPath() {
    if (initialised.load() && env.kit) {
        env.kit->free();
    }
}

void NfsdkPath::set_local_server_ports(uint16_t tcp_v4, uint16_t tcp_v6) {
    ls_tcp_port_v4 = htons(tcp_v4);
    ls_tcp_port_v6 = htons(tcp_v6);
}

bool NfsdkPath::init() {
    if (!env.kit) {
        logError("Failed to connect to nfsdk driver: no kit");
        if (env.specific_error) {
            env.specific_error(ProxyErrorCode::DriverNotLoaded);
        }
        return false;
    }
    const int status = env.kit->init(driver_name, this);
    if (status != nf::status_success) {
        logErrorFormat(boost::format("Failed to connect to nfsdk driver: %1% / %2%") % status %
                       env.kit->unavailable_reason());
        if (env.specific_error) {
            env.specific_error(ProxyErrorCode::DriverNotLoaded);
        }
        return false;
    }
    initialised = true;
    if (env.traffic_shaper && !env.traffic_shaper->restart_flow_controls()) {
        if (env.generic_error) {
            env.generic_error("Cannot set up traffic shaper");
        }
        env.kit->free();
        initialised = false;
        return false;
    }
    dns_override_changed = true;
    if (!set_rules()) {
        if (env.generic_error) {
            env.generic_error("Cannot update filter rules");
        }
        if (env.traffic_shaper) {
            env.traffic_shaper->reset_flow_controls();
        }
        env.kit->free();
        initialised = false;
        return false;
    }
    if (env.close_active_tcp_connections_to_proxify) {
        env.close_active_tcp_connections_to_proxify(nullptr);
    }
    logDebug("Nfsdk started");
    return true;
}

void NfsdkPath::stop() {
    stopping = true;
    if (initialised.exchange(false)) {
        if (env.traffic_shaper) {
            env.traffic_shaper->reset_flow_controls();
        }
        reset_udp_sockets();
        env.kit->free();
        {
            std::lock_guard lock(udp_sockets_mutex);
            udp_sockets.clear();
        }
        logDebug("Nfsdk stopped");
    }
    close_expired_detached_connections();
    if (dropped_upstream_datagrams_ != 0) {
        logWarningFormat(boost::format("[Proxy] Total dropped upstream datagrams: %1%") % dropped_upstream_datagrams_);
    }
}

bool NfsdkPath::set_rules() {
    const bool notifications = notifications_enabled.load();
    if (notifications) {
        env.kit->setIpEventHandler(&sniffer_);
    }
    const int status = env.kit->setRules(buildNfRules(notifications));
    if (status != nf::status_success) {
        logErrorFormat(boost::format("Nfsdk %1% (#%2%) failed: %3%") % "set rules" % 0 % nf::statusName(status));
        return false;
    }
    return true;
}

void NfsdkPath::set_notifications(bool enable) {
    notifications_enabled = enable;
    if (initialised.load()) {
        set_rules();
    }
}

void NfsdkPath::set_dns_override(uint32_t address_network_order) {
    dns_override_address = address_network_order;
    dns_override_changed = true;
}

void NfsdkPath::on_app_status_changed(const InterceptedApp* app) {
    if (!app || !initialised.load()) {
        return;
    }
    if (app->is_enabled()) {
        reset_udp_sockets();
        if (env.close_active_tcp_connections_to_proxify) {
            env.close_active_tcp_connections_to_proxify(app);
        }
    }
}

void NfsdkPath::reset_udp_sockets() {
    std::lock_guard lock(udp_sockets_mutex);
    for (auto& [id, socket] : udp_sockets) {
        socket.flows.clear();
        env.kit->udpEnableFiltering(id);
        if (env.traffic_shaper) {
            socket.reset_pending = true;
            env.traffic_shaper->ignore_connection(id, false);
        }
        if (isLogEnabled()) {
            logDebugFormat(boost::format("Reset UDP socket #%1%") % id);
        }
    }
}

void NfsdkPath::on_app_disabled(const InterceptedApp* app) {
    if (env.traffic_shaper) {
        if (App* shaped = shaperApp(app)) {
            env.traffic_shaper->on_app_disabled(shaped);
        }
    }
}

std::wstring NfsdkPath::get_process_name(uint32_t pid, bool* from_kernel) {
    if (from_kernel) {
        *from_kernel = false;
    }
    if (pid == 0) {
        return {};
    }
    std::string path;
    std::wstring name;
    if (env.kit->getProcessName(pid, path) && !path.empty()) {
        if (from_kernel) {
            *from_kernel = true;
        }
        const auto slash = path.find_last_of("\\/");
        name = platform::widenUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    for (wchar_t& c : name) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return name;
}

void NfsdkPath::log_verdict(const ConnectionInfo& key, const ProxyConnOwner& owner, const InterceptedApp* app,
                            uint8_t verdict) const {
    if (!isLogEnabled()) {
        return;
    }
    const std::string app_name = app ? std::to_string(app->id().value) : std::string("<no-app>");
    logInfoFormat(boost::format("%1% [%2% / %3%] -> %4%") % key.toString() % ownerToString(owner) % app_name %
                  rule_kind_name(verdict));
}

void NfsdkPath::tcpConnectRequest(nf::EndpointId id, nf::TcpConnInfo* info) {
    if (info->process_id == env.own_pid) {
        return;
    }
    bool from_kernel = false;
    const std::wstring name = get_process_name(info->process_id, &from_kernel);
    if (isLogEnabled()) {
        logDebugFormat(boost::format("TCP #%1% connection from PID %2% (%3%) - from_kernel=%4%") % id %
                       info->process_id % narrowWString(name) % (from_kernel ? 1 : 0));
    }
    auto owner = std::make_shared<ProxyConnOwner>();
    owner->pid = info->process_id;
    owner->name = name;
    owner->created = std::chrono::steady_clock::now();
    const ConnectionInfo key = ConnectionInfo::fromSockaddrs(
        info->ip_family, IPPROTO_TCP, reinterpret_cast<const sockaddr*>(info->local_address.data()),
        reinterpret_cast<const sockaddr*>(info->remote_address.data()));
    const InterceptedApp* app = nullptr;
    std::shared_ptr<const InterceptionRule> rule;
    bool special = false;
    const uint8_t verdict = env.verdict ? env.verdict(key, *owner, app, rule, special) : uint8_t(rule_pass);
    log_verdict(key, *owner, app, verdict);
    if (verdict == rule_drop) {
        info->filtering_flag |= nf::flags::block;
        return;
    }
    if (!special && env.traffic_shaper) {
        TrafficShaper& shaper = *env.traffic_shaper;
        if (auto cls = shaper.bind_endpoint(id, true, int32_t(info->process_id))) {
            if (cls->rule.load().policy == ShapingPolicy::Block && shaper.is_enabled()) {
                info->filtering_flag |= nf::flags::block;
                return;
            }
            if (shaper.shape_connection(id, true, cls, verdict != rule_proxify, verdict == rule_proxify,
                                        shaperApp(app))) {
                info->filtering_flag |= nf::flags::control_flow;
                if (verdict != rule_proxify && shaper.is_active() && isLogEnabled()) {
                    logDebugFormat(boost::format("[TrafficShaper] shape connection: %1% (%2%)") % key.toString() %
                                   cls->name.toStdString());
                }
            }
        }
    }
    if (verdict == rule_proxify) {
        std::lock_guard lock(env.connections->tcp_lock);
        TcpControlBlock& block = env.connections->tcp_connections[{key.remote_address.is_v4(), key.local_port}];
        block.connection_info = key;
        block.owner = owner;
        block.app = app;
        block.rule = rule;
        block.nf_endpoint_id = id;
        if (info->ip_family == AF_INET) {
            sockaddr_in sin{};
            std::memcpy(&sin, info->remote_address.data(), sizeof(sin));
            sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sin.sin_port = ls_tcp_port_v4;
            std::memcpy(info->remote_address.data(), &sin, sizeof(sin));
        } else {
            sockaddr_in6 sin6{};
            std::memcpy(&sin6, info->remote_address.data(), sizeof(sin6));
            sin6.sin6_addr = in6addr_loopback;
            sin6.sin6_port = ls_tcp_port_v6;
            std::memcpy(info->remote_address.data(), &sin6, sizeof(sin6));
        }
        return;
    }
    const uint32_t override_address = dns_override_address.load();
    uint32_t remote = 0;
    uint16_t port = 0;
    if (override_address != 0 && info->ip_family == AF_INET && ipv4Of(info->remote_address.data(), remote, port) &&
        port == 53 && remote != override_address && optimised(*owner)) {
        if (isLogEnabled()) {
            logDebugFormat(boost::format("[Proxy] DnsOverride: redirect TCP connection from %1% to %2%") %
                           ipv4Text(remote) % ipv4Text(override_address));
        }
        setIpv4(info->remote_address.data(), override_address);
    }
}

void NfsdkPath::tcpClosed(nf::EndpointId id, nf::TcpConnInfo*) {
    // The local server removes a relayed connection's block when the connection closes.
    if (env.traffic_shaper) {
        env.traffic_shaper->unbind_endpoint(id, true);
    }
}

void NfsdkPath::udpCreated(nf::EndpointId id, nf::UdpConnInfo* info) {
    std::lock_guard lock(udp_sockets_mutex);
    if (!udp_sockets.count(id)) {
        NfUdpSocket socket;
        socket.local_sockaddr = info->local_address;
        socket.ip_family = info->ip_family;
        socket.owner.pid = info->process_id;
        socket.owner.created = std::chrono::steady_clock::now();
        udp_sockets.emplace(id, std::move(socket));
    }
    close_expired_detached_connections();
}

void NfsdkPath::udpConnectRequest(nf::EndpointId id, nf::UdpConnRequest* request) {
    {
        std::lock_guard lock(udp_sockets_mutex);
        const auto found = udp_sockets.find(id);
        if (found == udp_sockets.end()) {
            return;
        }
        found->second.connected = true;
    }
    const uint32_t override_address = dns_override_address.load();
    uint32_t remote = 0;
    uint16_t port = 0;
    if (override_address == 0 || request->ip_family != AF_INET ||
        !ipv4Of(request->remote_address.data(), remote, port) || port != 53 || remote == override_address) {
        return;
    }
    ProxyConnOwner owner;
    owner.pid = request->process_id;
    owner.name = get_process_name(owner.pid);
    if (optimised(owner)) {
        if (isLogEnabled()) {
            logDebugFormat(boost::format("[Proxy] DnsOverride: redirect socket from %1% to %2%") % ipv4Text(remote) %
                           ipv4Text(override_address));
        }
        setIpv4(request->remote_address.data(), override_address);
    }
}

void NfsdkPath::udpClosed(nf::EndpointId id, nf::UdpConnInfo*) {
    bool proxified = false;
    {
        std::lock_guard lock(udp_sockets_mutex);
        const auto found = udp_sockets.find(id);
        if (found == udp_sockets.end()) {
            return;
        }
        proxified = found->second.proxified;
        udp_sockets.erase(found);
    }
    if (env.traffic_shaper) {
        env.traffic_shaper->unbind_endpoint(id, false);
    }
    if (proxified) {
        detach_udp_connections(id);
    }
}

bool NfsdkPath::shape_udp_socket(uint64_t id, const ConnectionInfo& key, uint8_t kind, const InterceptedApp* app,
                                 const UdpShaping& state) {
    TrafficShaper& shaper = *env.traffic_shaper;
    const auto& cls = state.cls;
    const bool shaping_on = state.on;
    const bool proxified = state.proxified;
    const bool special_destination = state.special_destination;
    if (cls && cls->rule.load().policy == ShapingPolicy::Block && shaper.is_enabled()) {
        return false;
    }
    const bool relayed = kind == rule_proxify;
    const bool shape = !(relayed || proxified) && !special_destination;
    bool now_on = shaping_on;
    if (now_on && !shape) {
        if (shaper.is_active() && isLogEnabled()) {
            logInfoFormat(boost::format("[TrafficShaper] disable shaping on connection: %1%") % key.toString());
        }
        shaper.ignore_connection(id, false);
        now_on = false;
    }
    if (cls && ((relayed && !proxified) || (shape && !now_on)) &&
        shaper.shape_connection(id, false, cls, shape, relayed, shaperApp(app))) {
        if (shape && shaper.is_active() && isLogEnabled()) {
            logDebugFormat(boost::format("[TrafficShaper] shape connection: %1% (%2%)") % key.toString() %
                           cls->name.toStdString());
        }
        now_on = shape;
    }
    if (now_on != shaping_on) {
        std::lock_guard lock(udp_sockets_mutex);
        const auto found = udp_sockets.find(id);
        if (found != udp_sockets.end()) {
            found->second.shaping_on = now_on;
        }
    }
    return true;
}

ConnectionInfo NfsdkPath::udp_key(const NfUdpSocket& socket, const uint8_t* remote) const {
    const auto* local = reinterpret_cast<const sockaddr*>(socket.local_sockaddr.data());
    const auto* to = reinterpret_cast<const sockaddr*>(remote);
    // A dual-stack socket may be given IPv4 addresses: the key is then an IPv4 one.
    const uint16_t family = sockFamily(remote) == AF_INET ? uint16_t(AF_INET) : uint16_t(socket.ip_family);
    ConnectionInfo key;
    if (family == AF_INET && sockFamily(socket.local_sockaddr.data()) != AF_INET) {
        // The socket's own address is an IPv6 one (wildcard or mapped): take its IPv4 form.
        sockaddr_in local4{};
        local4.sin_family = AF_INET;
        sockaddr_in6 local6{};
        std::memcpy(&local6, socket.local_sockaddr.data(), sizeof(local6));
        local4.sin_port = local6.sin6_port;
        if (IN6_IS_ADDR_V4MAPPED(&local6.sin6_addr)) {
            std::memcpy(&local4.sin_addr, &local6.sin6_addr.s6_addr[12], 4);
        }
        key = ConnectionInfo::fromSockaddrs(AF_INET, IPPROTO_UDP, reinterpret_cast<const sockaddr*>(&local4), to);
    } else {
        key = ConnectionInfo::fromSockaddrs(family, IPPROTO_UDP, local, to);
    }
    return key;
}

void NfsdkPath::udpSend(nf::EndpointId id, const uint8_t* remote, const char* data, int length,
                        const nf::UdpOptions* options) {
    if (stopping.load()) {
        env.kit->udpPostSend(id, remote, data, length, options);
        return;
    }
    ConnectionInfo key;
    std::shared_ptr<UdpRuleInfo> flow;
    ProxyConnOwner owner;
    bool owner_resolved = false;
    bool connected = false;
    UdpShaping shaping;
    uint8_t kind = 0;
    const InterceptedApp* app = nullptr;
    std::shared_ptr<const InterceptionRule> rule;
    {
        std::lock_guard lock(udp_sockets_mutex);
        const auto found = udp_sockets.find(id);
        if (found == udp_sockets.end()) {
            if (isLogEnabled()) {
                logWarningFormat(boost::format("Untracked UDP connection #%1% ignored") % id);
            }
            env.kit->udpPostSend(id, remote, data, length, options);
            env.kit->udpDisableFiltering(id);
            return;
        }
        NfUdpSocket& socket = found->second;
        key = udp_key(socket, remote);
        const FlowKey flow_key{key.remote_address, key.remote_port};
        auto position = std::lower_bound(socket.flows.begin(), socket.flows.end(), flow_key,
                                         [](const auto& entry, const FlowKey& k) { return entry.first < k; });
        if (position == socket.flows.end() || flow_key < position->first) {
            position = socket.flows.insert(position, {flow_key, std::make_shared<UdpRuleInfo>()});
        }
        flow = position->second;
        if (socket.reset_pending) {
            socket.reset_pending = false;
            socket.shaping_on = false;
        }
        owner = socket.owner;
        owner_resolved = socket.owner_resolved;
        connected = socket.connected;
        shaping = {socket.shaping_class, socket.shaping_on, socket.proxified, socket.special_destination};
        kind = flow->kind;
        app = flow->app;
        rule = flow->rule;
    }
    if (!owner_resolved) {
        if (owner.pid != 0) {
            owner.name = get_process_name(owner.pid);
        } else if (env.owner_lookup) {
            if (auto found = env.owner_lookup(key)) {
                owner = *found;
            }
        }
        std::shared_ptr<ShapingClass> cls;
        if (owner.pid != 0 && env.traffic_shaper) {
            cls = env.traffic_shaper->bind_endpoint(id, false, int32_t(owner.pid));
        }
        bool gone = false;
        {
            std::lock_guard lock(udp_sockets_mutex);
            const auto found = udp_sockets.find(id);
            gone = found == udp_sockets.end();
            if (!gone) {
                found->second.owner = owner;
                found->second.owner_resolved = true;
                if (cls) {
                    found->second.shaping_class = cls;
                    shaping.cls = cls;
                }
            }
        }
        if (gone && cls) {
            // The socket closed meanwhile: its close came before this binding.
            env.traffic_shaper->unbind_endpoint(id, false);
        }
    }

    bool special = false;
    if (kind == 0) {
        kind = env.verdict ? env.verdict(key, owner, app, rule, special) : uint8_t(rule_pass);
        log_verdict(key, owner, app, kind);
        if (kind == rule_pass && special && key.local_port == key.remote_port &&
            key.remote_address == key.local_address) {
            if (isLogEnabled()) {
                logDebugFormat(boost::format("Reinjecting local datagram: %1% [%2%]") % key.toString() %
                               ownerToString(owner));
            }
            env.kit->udpPostSend(id, remote, data, length, options);
            return;
        }
        std::lock_guard lock(udp_sockets_mutex);
        flow->kind = kind;
        flow->app = app;
        flow->rule = rule;
        const auto found = udp_sockets.find(id);
        if (found != udp_sockets.end()) {
            found->second.special_destination |= special;
        }
        shaping.special_destination |= special;
    }
    if (kind == rule_drop) {
        return;
    }
    if (env.traffic_shaper && !shape_udp_socket(id, key, kind, app, shaping)) {
        return;
    }
    if (kind == rule_proxify) {
        {
            std::lock_guard lock(udp_sockets_mutex);
            const auto found = udp_sockets.find(id);
            if (found != udp_sockets.end()) {
                found->second.proxified = true;
            }
        }
        if (prepare_udp_connection(key, owner, *flow, id, options)) {
            enqueue_upstream_datagram(key, remote, data, length);
        }
        return;
    }
    // Pass.
    const auto* payload = reinterpret_cast<const uint8_t*>(data);
    const bool query = length > 0 && isDnsQuery(payload, size_t(length), key.remote_port);
    const uint32_t override_address = dns_override_address.load();
    std::shared_ptr<DnsOverrideNatTable> nat;
    {
        std::lock_guard lock(dns_nat_mutex);
        if (dns_override_changed.exchange(false)) {
            udp_dns_nat = override_address != 0 ? std::make_shared<DnsOverrideNatTable>() : nullptr;
        }
        nat = udp_dns_nat;
    }
    uint32_t remote_v4 = 0;
    uint16_t remote_port = 0;
    if (query && nat && override_address != 0 && !connected && ipv4Of(remote, remote_v4, remote_port) &&
        remote_v4 != override_address && optimised(owner)) {
        if (isLogEnabled()) {
            logDebugFormat(boost::format("[Proxy] DnsOverride: redirect DNS query from %1% to %2%") %
                           ipv4Text(remote_v4) % ipv4Text(override_address));
        }
        nat->insert(remote_v4, key.local_port_net, override_address);
        nf::SockAddr changed{};
        std::memcpy(changed.data(), remote, changed.size());
        setIpv4(changed.data(), override_address);
        env.kit->udpPostSend(id, changed.data(), data, length, options);
        return;
    }
    env.kit->udpPostSend(id, remote, data, length, options);
    if (!query) {
        nf::UdpRemoteAddrRule offload{};
        if (key.remote_address.is_v4()) {
            const uint32_t host = key.remote_address.to_v4().to_uint();
            std::memcpy(offload.data(), &host, 4);
        } else {
            const auto bytes = key.remote_address.to_v6().to_bytes();
            std::memcpy(offload.data(), bytes.data(), 16);
        }
        std::memcpy(offload.data() + 16, &key.remote_port_net, 2);
        offload[18] = 1;
        env.kit->udpAddRemoteAddrRule(id, offload);
        if (isLogEnabled()) {
            logDebugFormat(boost::format("Offload: %1%") % key.toString());
        }
    }
}

void NfsdkPath::udpReceive(nf::EndpointId id, const uint8_t* remote, const char* data, int length,
                           const nf::UdpOptions* options) {
    bool handled = false;
    // Whatever happens below, a datagram nobody took is delivered as it came.
    struct Deliver {
        NfsdkPath* self;
        nf::EndpointId id;
        const uint8_t* remote;
        const char* data;
        int length;
        const nf::UdpOptions* options;
        bool& handled;
        ~Deliver() {
            if (!handled) {
                self->env.kit->udpPostReceive(id, remote, data, length, options);
            }
        }
    } deliver{this, id, remote, data, length, options, handled};
    try {
        if (length <= 0) {
            return;
        }
        ConnectionInfo key;
        {
            std::lock_guard lock(udp_sockets_mutex);
            const auto found = udp_sockets.find(id);
            if (found == udp_sockets.end()) {
                return;
            }
            key = udp_key(found->second, remote);
        }
        std::vector<uint8_t> payload(data, data + length);
        const bool response = isDnsResponse(payload.data(), payload.size(), key.remote_port);
        if (response) {
            for (const auto& filter : env.udp_packet_filters) {
                std::optional<int> verdict;
                filter->filterInbound(verdict, key, payload.data(), payload.size());
            }
            if (env.rewrite_dns_answer) {
                std::vector<uint8_t> output;
                const auto result = env.rewrite_dns_answer(payload.data(), payload.size(), output);
                if (result == 1u) {
                    handled = true;
                } else if (result == 3u) {
                    handled = true;
                    env.kit->udpPostReceive(id, remote, reinterpret_cast<const char*>(payload.data()),
                                            int(payload.size()), options);
                    return;
                } else if (result == 4u) {
                    handled = true;
                    if (!output.empty()) {
                        env.kit->udpPostReceive(id, remote, reinterpret_cast<const char*>(output.data()),
                                                int(output.size()), options);
                    }
                    return;
                }
            }
        }
        {
            std::lock_guard lock(env.connections->udp_mutex);
            const auto found = env.connections->udp_connections.find({key.local_port, key.remote_address});
            if (found != env.connections->udp_connections.end()) {
                const auto connection = found->second.connection.lock();
                if (connection && !connection->closed.load()) {
                    if (isLogEnabled()) {
                        logDebugFormat(
                            boost::format("Drop inbound UDP datagram because belongs to direct connection: %1%") %
                            key.toString());
                    }
                    handled = true;
                    return;
                }
            }
        }
        std::shared_ptr<DnsOverrideNatTable> nat;
        {
            std::lock_guard lock(dns_nat_mutex);
            nat = udp_dns_nat;
        }
        uint32_t remote_v4 = 0;
        uint16_t remote_port = 0;
        uint32_t addressed = 0;
        if (response && nat && ipv4Of(remote, remote_v4, remote_port) &&
            nat->lookup(remote_v4, key.local_port_net, addressed)) {
            if (isLogEnabled()) {
                logDebugFormat(boost::format("[Proxy] DnsOverride: fixed DNS response from %1% to %2%") %
                               ipv4Text(remote_v4) % ipv4Text(addressed));
            }
            nf::SockAddr restored{};
            std::memcpy(restored.data(), remote, restored.size());
            setIpv4(restored.data(), addressed);
            handled = true;
            env.kit->udpPostReceive(id, restored.data(), reinterpret_cast<const char*>(payload.data()),
                                    int(payload.size()), options);
        }
    } catch (const std::exception& e) {
        logError(std::string("[Proxy] UDP receive: ") + e.what());
    }
}

bool NfsdkPath::prepare_udp_connection(const ConnectionInfo& key, const ProxyConnOwner& owner, const UdpRuleInfo& flow,
                                       uint64_t endpoint_id, const nf::UdpOptions* options) {
    std::optional<std::chrono::steady_clock::time_point> now;
    if (isLogEnabled()) {
        now = std::chrono::steady_clock::now();
    }
    std::lock_guard lock(env.connections->udp_mutex);
    UdpControlBlock& block = env.connections->udp_connections[{key.local_port, key.remote_address}];
    if (const auto connection = block.connection.lock(); connection && !connection->closed.load()) {
        return true;
    }
    if (!block.is_connection_being_created->try_lock()) {
        if (isLogEnabled()) {
            logWarning("[Proxy] New connection creation will not be initiated, because already there is a connection "
                       "with the same endpoints under construction");
        }
        return false;
    }
    block.is_connection_being_created->unlock();
    block.connection_info = key;
    block.owner = std::make_shared<ProxyConnOwner>(owner);
    block.app = flow.app;
    block.rule = flow.rule;
    block.first_seen = now;
    auto stored = std::make_shared<std::vector<uint8_t>>(sizeof(nf::UdpOptions));
    if (options) {
        std::memcpy(stored->data(), options, sizeof(nf::UdpOptions));
    }
    block.nf_options = stored;
    block.nf_endpoint_id = endpoint_id;
    if (auto connection = take_detached_connection(flow, key)) {
        logInfoFormat(boost::format("[Proxy] Reusing detached connection: %1% -> %2%:%3%") %
                      addressText(key.local_address) % addressText(key.remote_address) % key.remote_port);
        block.connection = connection;
        connection->local_port = key.local_port;
        connection->local_address = key.local_address;
        connection->reattach_pending = true;
    }
    return true;
}

std::shared_ptr<Connection> NfsdkPath::take_detached_connection(const UdpRuleInfo& flow, const ConnectionInfo& key) {
    if (!flow.app || !env.udp_bridge_reuse_timeout || !env.udp_bridge_reuse_timeout(*flow.app, key.remote_port)) {
        return nullptr;
    }
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(detached_mutex);
    const auto found = detached_connections.find({key.remote_address, key.remote_port});
    if (found == detached_connections.end() || now > found->second.expires) {
        return nullptr;
    }
    auto connection = found->second.connection.lock();
    if (!connection || connection->closed.load() || connection->app != flow.app) {
        return nullptr;
    }
    detached_connections.erase(found);
    return connection;
}

void NfsdkPath::enqueue_upstream_datagram(const ConnectionInfo& key, const uint8_t* remote, const char* data,
                                          int32_t length) {
    if (length > QueuedDatagram::max_length) {
        logWarningFormat(boost::format("%1% - discarding datagram with size %2%") % key.toString() % length);
        return;
    }
    const bool v6 = key.remote_address.is_v6();
    QueuedDatagram* datagram = QueuedDatagram::make(v6 ? 6 : 4, key.local_port, remote,
                                                    v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), data, length);
    if (!datagram) {
        logError("[Proxy] No memory to allocate datagram");
        return;
    }
    bool was_empty = false;
    {
        std::lock_guard lock(env.connections->upstream_mutex);
        if (env.connections->upstream_queue.size() < 1024) {
            was_empty = env.connections->upstream_queue.empty();
            env.connections->upstream_queue.push_back(datagram);
            datagram = nullptr;
        }
    }
    if (datagram) {
        std::lock_guard lock(dropped_mutex);
        if (dropped_upstream_datagrams_ == 0) {
            logWarning("[Proxy] Upstream queue full, dropping datagrams");
        }
        ++dropped_upstream_datagrams_;
        QueuedDatagramFree{}(datagram);
        return;
    }
    if (was_empty && env.io) {
        boost::asio::post(*env.io, [table = env.connections] {
            if (table->on_upstream_datagrams) {
                table->on_upstream_datagrams();
            }
        });
    }
}

void NfsdkPath::detach_udp_connections(uint64_t endpoint_id) {
    std::vector<std::shared_ptr<Connection>> to_close;
    {
        std::lock_guard lock(env.connections->udp_mutex);
        for (auto it = env.connections->udp_connections.begin(); it != env.connections->udp_connections.end();) {
            UdpControlBlock& block = it->second;
            if (block.nf_endpoint_id != endpoint_id) {
                ++it;
                continue;
            }
            auto connection = block.connection.lock();
            std::optional<std::chrono::seconds> reuse;
            if (block.app && env.udp_bridge_reuse_timeout) {
                reuse = env.udp_bridge_reuse_timeout(*block.app, block.connection_info.remote_port);
            }
            if (connection && reuse) {
                std::lock_guard detached_lock(detached_mutex);
                detached_connections[{block.connection_info.remote_address, block.connection_info.remote_port}] = {
                    connection, std::chrono::steady_clock::now() + *reuse, block.connection_info.local_port,
                    block.connection_info.local_address};
                connection->detached = true;
                if (isLogEnabled()) {
                    logDebugFormat(boost::format("[Proxy] Connection detached (socket closed): %1%") %
                                   block.connection_info.toString());
                }
            } else if (connection) {
                to_close.push_back(connection);
            }
            it = env.connections->udp_connections.erase(it);
        }
    }
    post_close(std::move(to_close), "app socket closed");
}

void NfsdkPath::close_expired_detached_connections() {
    std::vector<std::shared_ptr<Connection>> to_close;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(detached_mutex);
        for (auto it = detached_connections.begin(); it != detached_connections.end();) {
            auto connection = it->second.connection.lock();
            if (stopping.load() || now > it->second.expires || !connection) {
                if (isLogEnabled()) {
                    logDebugFormat(boost::format("[Proxy] Closing expired detached connection: %1%:%2%") %
                                   addressText(it->first.first) % it->first.second);
                }
                if (connection) {
                    to_close.push_back(connection);
                }
                it = detached_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    post_close(std::move(to_close), "Detached connection timeout");
}

void NfsdkPath::post_close(std::vector<std::shared_ptr<Connection>> connections, const char* reason) {
    if (connections.empty() || !env.io) {
        return;
    }
    boost::asio::post(*env.io, [connections = std::move(connections), reason] {
        for (const auto& connection : connections) {
            if (connection->pool) {
                connection->pool->close(reason);
            }
        }
    });
}

size_t NfsdkPath::detached_count() const {
    std::lock_guard lock(detached_mutex);
    return detached_connections.size();
}

size_t NfsdkPath::udp_socket_count() const {
    std::lock_guard lock(udp_sockets_mutex);
    return udp_sockets.size();
}

void NfsdkPath::deliver_downstream(uint64_t endpoint_id, const boost::asio::ip::udp::endpoint& from, const char* data,
                                   size_t length, const std::shared_ptr<std::vector<uint8_t>>& options) {
    nf::SockAddr remote{};
    std::memcpy(remote.data(), from.data(), std::min<size_t>(from.size(), remote.size()));
    nf::UdpOptions copied;
    if (options && options->size() >= sizeof(copied)) {
        std::memcpy(&copied, options->data(), sizeof(copied));
    }
    env.kit->udpPostReceive(endpoint_id, remote.data(), data, int(length), &copied);
}

void PacketSniffer::ipReceive(const char* buffer, int length, const nf::IpPacketOptions* options) {
    handle(0, buffer, length, options);
}

void PacketSniffer::ipSend(const char* buffer, int length, const nf::IpPacketOptions* options) {
    handle(1, buffer, length, options);
}

void PacketSniffer::handle(int direction, const char* buffer, int length, const nf::IpPacketOptions* options) {
    if (!options || length <= 0) {
        return;
    }
    int payload = 0;
    const auto key =
        parse_packet(options->ip_family, direction, reinterpret_cast<const uint8_t*>(buffer), size_t(length), payload);
    if (!key || !path_.env.owner_lookup) {
        return;
    }
    const auto owner = path_.env.owner_lookup(*key);
    if (owner && owner->pid != path_.env.own_pid && path_.env.packet_intercepted) {
        path_.env.packet_intercepted(direction == 1, *key, owner, payload);
    }
}

std::optional<ConnectionInfo> PacketSniffer::parse_packet(int family, int direction, const uint8_t* packet,
                                                          size_t length, int& payload_size) {
    return parseSniffedPacket(family, direction, packet, length, payload_size);
}

} // namespace tarnova

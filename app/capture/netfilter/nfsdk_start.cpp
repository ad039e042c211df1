// The packet side's start with the connection-filter method: the handler gets the program's answers and the
// packet side's signals, then connects to the kit.

#include "capture/netfilter/nfsdk_path.h"
#include "capture/winpk_filter_thread.h"
#include "core/log.h"
#include "interception/close_connections.h"

#include "platform/connection_filter/linux_kit.h"
#include "platform/process/process_name.h"

#include <algorithm>
#include <cwctype>

#include <arpa/inet.h>

namespace tarnova {

bool WinpkFilterThread::start_nfsdk() {
    NfsdkEnvironment environment;
    environment.kit = context.nf_kit ? context.nf_kit : platform::nf::makeLinuxKit();
    environment.connections = connections;
    environment.io = context.io;
    environment.own_pid = own_pid;
    environment.verdict = verdictFromJudge(context.judge, context.ignore_192168);
    if (context.judge) {
        environment.owner_lookup = [judge = context.judge](const ConnectionInfo& key) { return judge->owner(key); };
        environment.is_optimised = [judge = context.judge](const ProxyConnOwner& owner) {
            std::vector<const InterceptedApp*> apps;
            judge->apps_of(owner, apps);
            return std::any_of(apps.begin(), apps.end(), [](const InterceptedApp* app) { return app->is_enabled(); });
        };
    }
    environment.udp_packet_filters = context.udp_packet_filters;
    environment.udp_bridge_reuse_timeout = context.udp_bridge_reuse_timeout;
    environment.traffic_shaper = context.traffic_shaper;
    environment.specific_error = [this](ProxyErrorCode code) { emit specific_error_occurred(code); };
    environment.generic_error = [this](const std::string& text) {
        emit generic_error_occurred(QString::fromStdString(text));
    };
    environment.packet_intercepted = [this](bool outbound, const ConnectionInfo& key,
                                            std::shared_ptr<const ProxyConnOwner> owner, int payload) {
        if (outbound) {
            emit outbound_packet_intercepted(key, owner, payload);
        } else {
            emit inbound_packet_intercepted(key, owner, payload);
        }
    };
    // Connections opened before the start (or before their app was enabled) would stay outside the relay: they
    // are reset so that the game makes them again through it.
    environment.close_active_tcp_connections_to_proxify = [verdict = environment.verdict,
                                                           own = own_pid](const InterceptedApp* only) {
        closeTcpConnections([&](const ConnectionInfo& row) -> uint8_t {
            const auto& connection = static_cast<const TcpTableConnection&>(row);
            if (connection.pid == 0 || connection.pid == own) {
                return 0;
            }
            ProxyConnOwner owner;
            owner.pid = connection.pid;
            platform::processExecutableName(connection.pid, owner.name);
            for (wchar_t& c : owner.name) {
                c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
            }
            const InterceptedApp* app = nullptr;
            std::shared_ptr<const InterceptionRule> rule;
            bool special = false;
            if (verdict(row, owner, app, rule, special) == rule_proxify && (!only || app == only)) {
                return close_mask::close;
            }
            return 0;
        });
    };
    nfsdk = std::make_shared<NfsdkPath>(std::move(environment));
    nfsdk->set_local_server_ports(ntohs(ls_tcp_port_v4), ntohs(ls_tcp_port_v6));
    nfsdk->set_dns_override(dns_override_address.load());
    return nfsdk->init();
}

void WinpkFilterThread::set_dns_override_address(uint32_t address) {
    logDebug("[Proxy] DnsOverride changed");
    dns_override_address = address;
    dns_override_changed = true;
    if (nfsdk) {
        nfsdk->set_dns_override(address);
    }
}

} // namespace tarnova

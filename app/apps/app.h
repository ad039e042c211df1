#pragma once

// The program's handler of one supported application: what the service says of it, its compiled rules, the
// user's settings for it (route selection, route numbers, preferences, enabled), and its usage session.
//
// Lives on the GUI thread. The packet threads and the I/O thread read the enabled flag, the route numbers,
// the preferences and the selection (atomics) and the rules, templates, domain records and data centres
// (fixed once the apps are loaded) without locks.

// Qt 6.4's moc cannot read the C++20 library headers these bring in; it needs only the names.
#ifndef Q_MOC_RUN
#include "apps/app_rules.h"
#include "apps/app_types.h"
#include "apps/game_redirector.h"
#include "apps/games/voice_chat.h"
#endif

#include <QObject>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <map>
#include <set>
#include <unordered_map>

namespace tarnova {

// What the packet side hands a datagram hook: the peer's address (IPv4 host order, absent for IPv6) and port.
struct DatagramPeer {
    std::optional<uint32_t> ipv4;
    uint16_t port = 0;
};

class App : public QObject {
    Q_OBJECT

public:
    App(const AppDefinition& definition, std::shared_ptr<const Datacenters> datacenters,
        std::optional<AppRules>&& rules, std::shared_ptr<const AppEnvironment> environment, QObject* parent = nullptr);
    ~App() override;

    // Whether the app claims this destination, so that its process's connection to it is dropped.
    virtual bool watchesDestination(uint32_t ipv4HostOrder, uint8_t protocol) const;
    virtual void reset();
    // Datagram hooks; a plain app gives no verdict.
    virtual std::optional<UdpVerdict> filterOutbound(const DatagramPeer& peer, std::string_view payload);
    virtual std::optional<UdpVerdict> filterInbound(const DatagramPeer& peer, std::string_view payload);

    void enable();
    void disable();
    bool is_enabled() const noexcept { return enabled_.load(); }

    void set_enable_overlay(bool value);
    bool overlay() const noexcept { return overlay_; }
    void set_property(const char* name, const QVariant& value, bool persist);
    bool download_from_cdn() const;
    void set_download_from_cdn(bool value);
    void set_allowed_fs_ids(std::vector<int32_t> ids);
    void add_community_server(const std::shared_ptr<CommunityServer>& server, const AppRules& rules,
                              const Datacenters& datacenters);

    bool proxify_launcher() const;
    void set_proxify_launcher(bool value);
    bool prefer_local_bridges() const noexcept { return prefer_local_bridges_.load(); }
    bool prefer_ipv6_routes() const noexcept { return prefer_ipv6_routes_.load(); }
    void set_prefer_local_bridges(bool value);
    void set_prefer_ipv6_routes(bool value);

    // Route selection.
    RouteSelectionMethod route_selection_method() const;
    bool has_fs_choice() const { return automatic_fs_ || get_static_fs_id().has_value(); }
    std::optional<int32_t> get_static_fs_id() const;
    // The community server's id and true when one is chosen, else the app's id and false.
    std::pair<uint32_t, bool> get_selected_server_id() const;
    std::shared_ptr<Region> find_region(std::optional<uint32_t> id) const;
    void switch_to_dynamic_fs_continent(uint8_t continent);
    void switch_to_dynamic_fs_region(const Region& region);
    bool switch_to_dynamic_fs_region_by_id(uint32_t id);
    bool set_community_server(uint32_t id);
    void switch_to_static_fs(int32_t id);
    void clear_route_selection();
    void reset_route_selection();
    bool automatic_fs() const { return automatic_fs_; }
    uint8_t automatic_fs_continent() const { return automatic_fs_continent_; }
    std::shared_ptr<CommunityServer> community_server() const { return community_server_.load(); }
    ContinentFlags continents_of_selection() const;
    ContinentFlags continents_of_allowed_fs(uint8_t filter) const;
    bool has_fs_available() const;
    bool static_fs_has_no_routes() const;

    // Route numbers.
    bool set_tcp_connection_routes(int tcp, int udp);
    bool set_udp_connection_routes(int tcp, int udp);
    void apply_route_defaults(const RuleDefaults& defaults);
    // {TCP routes, UDP routes} of one new connection of the IP protocol matched by a rule.
    std::pair<uint8_t, uint8_t> route_numbers_for(uint8_t protocol, const BridgeCounts& ruleBridges) const;
    uint8_t tcp_routes_for_tcp_connection() const noexcept { return tcp_connection__tcp_routes_.load(); }
    uint8_t udp_routes_for_tcp_connection() const noexcept { return tcp_connection__udp_routes_.load(); }
    uint8_t tcp_routes_for_udp_connection() const noexcept { return udp_connection__tcp_routes_.load(); }
    uint8_t udp_routes_for_udp_connection() const noexcept { return udp_connection__udp_routes_.load(); }
    int32_t max_routes() const;

    // Optimised ping.
    std::optional<uint8_t> optimized_ping_continent(std::optional<uint8_t> continent) const;
    RouteRequest route_request_params(std::optional<uint8_t> continent) const;
    std::optional<std::pair<int32_t, int32_t>> optimized_ping_params(const RouteRequest& request) const;

    // Usage session.
    void acquire_connection(uint32_t communityServerId);
    void release_connection();
    bool start_session(uint32_t communityServerId);
    void pause_session();
    void stop_session();
    int64_t session_duration() const;
    std::pair<std::chrono::steady_clock::time_point, bool> session_start_point() const;
    void record_session_ping(const PingSample& sample, const QString* connectionLabel);
    int32_t active_connections() const { return active_connections_; }
    const std::optional<AppSessionStats>& last_session() const { return last_session_; }

    bool matches_quality_rule(int kind, uint16_t port) const;
    std::shared_ptr<domain_name_server::SniffedRecord> get_domain_addresses(const std::string& domain) const;

    // Read accessors.
    libtarnova::AppID id() const { return id_; }
    const QString& name() const { return name_; }
    const QString& tags() const { return tags_; }
    const QString& category() const { return category_; }
    const AppTraits& traits() const { return traits_; }
    const std::vector<int32_t>& allowed_fs_ids() const { return allowed_fs_ids_; }
    bool has_ipv6_fs() const { return has_ipv6_fs_; }
    const std::vector<std::shared_ptr<Datacenter>>& datacenters() const { return datacenters_; }
    const std::vector<std::shared_ptr<Region>>& regions() const { return regions_; }
    const std::vector<std::shared_ptr<Region>>& ping_regions() const { return ping_regions_; }
    const std::vector<std::shared_ptr<CommunityServer>>& community_servers() const { return community_servers_; }
    const ProxyRules& rules() const { return rules_; }
    const std::set<std::string>& file_templates() const { return file_templates_; }
    const std::vector<AppDnsRedirection>& dns_redirections() const { return dns_redirections_; }
    bool has_log_connection_rules() const { return has_log_connection_rules_; }
    bool semi_auto_fs() const { return semi_auto_fs_; }
    bool has_regions() const { return has_regions_; }
    bool rules_define_semi_auto_fs() const { return rules_define_semi_auto_fs_; }
    int32_t created_at() const { return created_at_; }
    bool game_ping_available() const { return traits_.game_ping_allowed && game_ping_; }
    bool launcher_supported() const { return launcher_supported_; }
    bool has_cdn_rules() const { return !game_redirectors_.empty(); }
    bool is_installed() const { return discovered_app_.has_value(); }
    const std::optional<InstalledApp>& discovered_app() const { return discovered_app_; }
    void set_discovered_app(std::optional<InstalledApp> record) { discovered_app_ = std::move(record); }
    // One redirector per CDN redirect rule, started and stopped with the app.
    void setup_game_redirectors(std::shared_ptr<const RedirectorDns> dns);
    const std::vector<std::shared_ptr<GameRedirector>>& game_redirectors() const { return game_redirectors_; }
    const std::array<bool, 6>* ping_filter_flags() const {
        return ping_filter_registration_ ? &ping_filter_registration_->second : nullptr;
    }

signals:
    void enabled();
    void disabled();
    void tcp_routes_for_tcp_connection_changed(int number);
    void udp_routes_for_tcp_connection_changed(int number);
    void tcp_routes_for_udp_connection_changed(int number);
    void udp_routes_for_udp_connection_changed(int number);
    void icmp_bridges_number_changed(int number);
    void proxify_launcher_changed(bool is_enabled);
    void prefer_local_bridges_changed(bool is_preferred);
    void prefer_ipv6_routes_changed(bool is_preferred);
    void switched_to_static_fs(int32_t fs_id);
    void switched_to_dynamic_fs_continent(uint8_t continent_or_null);
    void switched_to_dynamic_fs_region(const tarnova::Region& region);
    void changed_community_server(uint32_t cs_id, const std::string& cs_name);
    void route_selection_method_changed(tarnova::RouteSelectionMethod method);
    void reset_done();
    void enable_overlay_changed(bool is_enabled);
    void new_property_from_disk_created(const QString& name, const QVariant& value);
    void session_started(std::chrono::steady_clock::time_point start_time, uint32_t cs_id);
    void session_stopped();

protected:
    const AppEnvironment& environment() const { return *environment_; }

private:
    void update_ping_filter_registration();
    void withdraw_ping_filter_registration();
    bool has_network_map() const { return static_cast<bool>(environment_->findFinalServer); }
    std::optional<FinalServerInfo> find_final_server(int32_t id) const;
    void add_continent(ContinentFlags& flags, uint8_t code) const;
    void emitMethod();

    std::shared_ptr<const AppEnvironment> environment_;
    std::shared_ptr<const Datacenters> datacenter_table_;
    libtarnova::AppID id_;
    QString name_;
    QString tags_;
    QString category_;
    AppTraits traits_;
    std::vector<int32_t> allowed_fs_ids_;
    bool has_ipv6_fs_ = false;
    std::optional<InstalledApp> discovered_app_;
    std::vector<std::shared_ptr<Datacenter>> datacenters_;
    ProxyRules rules_;
    std::set<std::string> file_templates_;
    std::unordered_map<std::string, std::shared_ptr<domain_name_server::SniffedRecord>> domain_records_;
    std::unique_ptr<RuleDefaults> route_defaults_;
    std::atomic<uint8_t> tcp_connection__tcp_routes_{0};
    std::atomic<uint8_t> tcp_connection__udp_routes_{0};
    std::atomic<uint8_t> udp_connection__tcp_routes_{0};
    std::atomic<uint8_t> udp_connection__udp_routes_{0};
    std::atomic<bool> prefer_local_bridges_{false};
    std::atomic<bool> prefer_ipv6_routes_{false};
    bool semi_auto_fs_ = false;
    bool has_regions_ = false;
    bool rules_define_semi_auto_fs_ = false;
    std::atomic<bool> enabled_{false};
    int32_t created_at_ = 0;
    bool overlay_ = false;
    bool game_ping_ = false;
    bool measure_quality_ = false;
    std::vector<InfoPorts> info_ports_;
    std::vector<std::shared_ptr<Region>> regions_;
    std::vector<std::shared_ptr<Region>> ping_regions_;
    std::vector<std::shared_ptr<CommunityServer>> community_servers_;
    std::vector<std::shared_ptr<GameRedirector>> game_redirectors_;

    // Route selection: written on the GUI thread, read by the packet and I/O threads.
    std::atomic<bool> automatic_fs_{false};
    std::atomic<uint8_t> automatic_fs_continent_{0};
    std::optional<uint32_t> automatic_fs_region_;
    std::atomic<std::shared_ptr<CommunityServer>> community_server_;
    static constexpr int64_t kNoStaticFs = INT64_MIN;
    std::atomic<int64_t> static_fs_{kNoStaticFs};

    std::optional<std::pair<std::shared_ptr<libtarnova::BackgroundPingSmartOptimizationFilter>, ContinentFlags>>
        ping_filter_registration_;

    std::chrono::steady_clock::time_point session_start_{};
    bool session_running_ = false;
    int64_t session_seconds_ = 0;
    bool session_exists_ = false;
    std::optional<AppSessionStats> last_session_;
    QTimer* idle_timer_ = nullptr;
    int32_t active_connections_ = 0;

    bool has_log_connection_rules_ = false;
    std::vector<AppDnsRedirection> dns_redirections_;
    bool launcher_supported_ = false;
    bool launcher_default_ = false;
    std::atomic<bool> launcher_value_{false};
    std::atomic<bool> launcher_use_default_{true};
};

// "NA", "SA", "EU", "AS", "AF", "OC" and their continent bits; anything else 0 / the empty text.
uint8_t parseContinentAlias(const QString& alias);
QString continentAlias(uint8_t continent);

} // namespace tarnova

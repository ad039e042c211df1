#include "apps/app.h"

#include "apps/apps_registry.h"
#include "core/log.h"

#include <libtarnova/api.h>

#include <algorithm>
#include <stdexcept>

namespace tarnova {

namespace {

const std::shared_ptr<Region>& defaultRegion() {
    static const std::shared_ptr<Region> region = std::make_shared<Region>();
    return region;
}

template <typename T> bool contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

int continentCodeToIndex(uint8_t code) {
    switch (code) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    case 16:
        return 4;
    case 32:
        return 5;
    default:
        throw std::logic_error("Unknown continent code.");
    }
}

namespace {
constexpr std::array<std::pair<uint8_t, const char*>, 6> kContinentAliases{
    {{1, "NA"}, {2, "SA"}, {4, "EU"}, {8, "AS"}, {16, "AF"}, {32, "OC"}}};
} // namespace

uint8_t parseContinentAlias(const QString& alias) {
    for (const auto& [code, text] : kContinentAliases) {
        if (alias == QLatin1String(text)) {
            return code;
        }
    }
    return 0;
}

QString continentAlias(uint8_t continent) {
    for (const auto& [code, text] : kContinentAliases) {
        if (code == continent) {
            return QString::fromLatin1(text);
        }
    }
    return {};
}

App::App(const AppDefinition& definition, std::shared_ptr<const Datacenters> datacenters,
         std::optional<AppRules>&& rules, std::shared_ptr<const AppEnvironment> environment, QObject* parent)
    : QObject(parent), environment_(environment ? std::move(environment) : std::make_shared<AppEnvironment>()),
      datacenter_table_(datacenters ? std::move(datacenters) : std::make_shared<Datacenters>()), id_(definition.id),
      name_(definition.name), tags_(definition.tags), category_(definition.category), traits_(definition.traits) {
    for (int32_t fs : definition.allowed_fs_ids) {
        if (!contains(allowed_fs_ids_, fs)) {
            allowed_fs_ids_.push_back(fs);
        }
    }
    for (const auto& region : definition.regions) {
        for (int32_t fs : region.allowed_fs_ids) {
            if (!contains(allowed_fs_ids_, fs)) {
                allowed_fs_ids_.push_back(fs);
            }
        }
    }
    // Only the definition's own final servers count here; a region's servers are not offered for IPv6.
    for (int32_t fs : definition.allowed_fs_ids) {
        if (auto server = find_final_server(fs); server && server->ipv6) {
            has_ipv6_fs_ = true;
            break;
        }
    }

    idle_timer_ = new QTimer(this);
    created_at_ = static_cast<int32_t>(definition.created_at);
    measure_quality_ = definition.measure_quality;
    info_ports_ = definition.info_ports;
    for (auto signal : {&App::enabled, &App::disabled, &App::reset_done}) {
        connect(this, signal, this, &App::update_ping_filter_registration);
    }
    connect(this, &App::switched_to_static_fs, this, &App::update_ping_filter_registration);
    connect(this, &App::switched_to_dynamic_fs_continent, this, &App::update_ping_filter_registration);
    connect(this, &App::switched_to_dynamic_fs_region, this, &App::update_ping_filter_registration);
    connect(this, &App::changed_community_server, this, &App::update_ping_filter_registration);

    datacenters_ = definition.datacenters;
    auto lookup = [this](uint32_t id) -> std::shared_ptr<Datacenter> {
        auto found = datacenter_table_->find(libtarnova::DatacenterID(id));
        return found == datacenter_table_->end() ? nullptr : found->second;
    };
    for (const auto& definitionRegion : definition.regions) {
        auto region = std::make_shared<Region>();
        region->id = definitionRegion.id;
        region->name = definitionRegion.name;
        region->continent = definitionRegion.continent;
        for (uint32_t dcId : definitionRegion.datacenter_ids) {
            auto dc = lookup(dcId);
            if (!dc) {
                logError("[App] Datacenter not found: " + std::to_string(dcId));
                continue;
            }
            region->datacenters.push_back(dc);
            if (std::none_of(datacenters_.begin(), datacenters_.end(),
                             [&](const std::shared_ptr<Datacenter>& known) { return known->id == dc->id; })) {
                datacenters_.push_back(dc);
            }
        }
        for (int32_t fs : definitionRegion.allowed_fs_ids) {
            if (find_final_server(fs)) {
                region->final_servers.push_back(fs);
            }
        }
        regions_.push_back(std::move(region));
    }
    has_regions_ = !regions_.empty();

    if (definition.game_ping_regions.empty()) {
        game_ping_ = std::any_of(datacenters_.begin(), datacenters_.end(),
                                 [](const std::shared_ptr<Datacenter>& dc) { return dc->pingable(); });
    } else {
        for (const auto& definitionRegion : definition.game_ping_regions) {
            auto region = std::make_shared<Region>();
            region->id = definitionRegion.id;
            region->name = definitionRegion.name;
            region->continent = definitionRegion.continent;
            bool pingable = false;
            for (uint32_t dcId : definitionRegion.datacenter_ids) {
                if (auto dc = lookup(dcId)) {
                    region->datacenters.push_back(dc);
                    pingable = pingable || dc->pingable();
                } else {
                    logError("[App #" + std::to_string(id_.value) + "] Datacenter #" + std::to_string(dcId) +
                             " not found");
                }
            }
            if (pingable) {
                ping_regions_.push_back(std::move(region));
            }
        }
        game_ping_ = !ping_regions_.empty();
    }

    if (rules) {
        rules_ = rules->rules;
        file_templates_ = std::move(rules->file_templates);
        has_log_connection_rules_ = rules->has_log_connection_rules;
        dns_redirections_ = std::move(rules->dns_redirections);
        for (const auto& domain : rules->domain_names) {
            auto record = environment_->findDomain ? environment_->findDomain(domain) : nullptr;
            if (!record) {
                logError("[App #" + std::to_string(id_.value) + "] Async sniff error for " + domain);
            }
            domain_records_[domain] = std::move(record);
        }
        if (rules->route_defaults) {
            apply_route_defaults(*rules->route_defaults);
            route_defaults_ = std::move(rules->route_defaults);
        }
        if (rules->semi_auto_fs) {
            if (!has_regions_) {
                semi_auto_fs_ = *rules->semi_auto_fs;
            } else {
                rules_define_semi_auto_fs_ = true;
            }
        }
        launcher_supported_ = rules->launcher_supported;
        launcher_default_ = rules->launcher_default;
        launcher_value_ = launcher_default_;
        launcher_use_default_ = true;
    }

    idle_timer_->setSingleShot(true);
    connect(idle_timer_, &QTimer::timeout, this, &App::stop_session);
}

App::~App() {
    withdraw_ping_filter_registration();
}

bool App::watchesDestination(uint32_t, uint8_t) const {
    return false;
}

std::optional<UdpVerdict> App::filterOutbound(const DatagramPeer&, std::string_view) {
    return std::nullopt;
}

std::optional<UdpVerdict> App::filterInbound(const DatagramPeer&, std::string_view) {
    return std::nullopt;
}

std::optional<FinalServerInfo> App::find_final_server(int32_t id) const {
    return has_network_map() ? environment_->findFinalServer(id) : std::nullopt;
}

void App::enable() {
    if (!has_fs_choice()) {
        logError("[App #" + std::to_string(id_.value) + "] Will not be enabled because FS is undefined");
        return;
    }
    if (!enabled_.exchange(true)) {
        if (!dns_redirections_.empty() && environment_->flushDnsCache) {
            environment_->flushDnsCache();
        }
        emit enabled();
    }
}

void App::disable() {
    if (enabled_.exchange(false)) {
        emit disabled();
        stop_session();
    }
}

void App::reset() {
    if (route_defaults_) {
        apply_route_defaults(*route_defaults_);
    }
    prefer_local_bridges_ = false;
    prefer_ipv6_routes_ = false;
    launcher_use_default_ = true;
    launcher_value_ = proxify_launcher();
    if (has_cdn_rules()) {
        set_download_from_cdn(true);
    }
    reset_route_selection();
    emit reset_done();
}

void App::setup_game_redirectors(std::shared_ptr<const RedirectorDns> dns) {
    if (!rules_) {
        return;
    }
    game_redirectors_.clear();
    for (const auto& rule : *rules_) {
        if (rule->kind != ProxyRuleKind::Redirect || !rule->cdn || !rule->redirect) {
            continue;
        }
        auto redirector =
            std::make_shared<GameRedirector>(name_.toStdString(), rule->redirect->source, rule->redirect->destination);
        connect(this, &App::enabled, this, [redirector, dns] { redirector->start(*dns); });
        connect(this, &App::disabled, this, [redirector] { redirector->stop(); });
        if (is_enabled()) {
            redirector->start(*dns);
        }
        game_redirectors_.push_back(std::move(redirector));
    }
}

void App::set_enable_overlay(bool value) {
    if (overlay_ != value) {
        overlay_ = value;
        emit enable_overlay_changed(value);
    }
}

void App::set_property(const char* name, const QVariant& value, bool persist) {
    setProperty(name, value);
    if (!persist) {
        return;
    }
    if (auto* registry = qobject_cast<AppsRegistry*>(parent())) {
        registry->save_property(id_.value, name, value);
    } else if (environment_->saveProperty) {
        environment_->saveProperty(id_.value, name, value);
    }
}

bool App::download_from_cdn() const {
    const QVariant value = property("download_from_tarnova_cdn");
    return value.isNull() ? true : value.toBool();
}

void App::set_download_from_cdn(bool value) {
    set_property("download_from_tarnova_cdn", value, true);
}

void App::set_allowed_fs_ids(std::vector<int32_t> ids) {
    if (&ids == &allowed_fs_ids_) {
        return;
    }
    allowed_fs_ids_ = std::move(ids);
    has_ipv6_fs_ = std::any_of(allowed_fs_ids_.begin(), allowed_fs_ids_.end(), [this](int32_t fs) {
        auto server = find_final_server(fs);
        return server && server->ipv6;
    });
}

void App::add_community_server(const std::shared_ptr<CommunityServer>& server, const AppRules& rules,
                               const Datacenters& datacenters) {
    server->owner_app = this;
    community_servers_.push_back(server);
    file_templates_.insert(rules.file_templates.begin(), rules.file_templates.end());
    for (const auto& domain : rules.domain_names) {
        auto& record = domain_records_[domain];
        if (!record && environment_->findDomain) {
            record = environment_->findDomain(domain);
        }
        if (!record) {
            logError("[App #" + std::to_string(id_.value) + " - CS #" + std::to_string(server->id.value) +
                     "] Async sniff error for " + domain);
        }
    }
    for (int32_t fs : server->allowed_fs_ids) {
        if (contains(allowed_fs_ids_, fs)) {
            continue;
        }
        allowed_fs_ids_.push_back(fs);
        if (!has_ipv6_fs_) {
            auto info = find_final_server(fs);
            has_ipv6_fs_ = info && info->ipv6;
        }
    }
    for (uint32_t dcId : server->datacenter_ids) {
        if (std::any_of(datacenters_.begin(), datacenters_.end(),
                        [&](const std::shared_ptr<Datacenter>& dc) { return static_cast<uint32_t>(dc->id) == dcId; })) {
            continue;
        }
        auto found = datacenters.find(libtarnova::DatacenterID(dcId));
        if (found != datacenters.end()) {
            datacenters_.push_back(found->second);
        } else {
            logError("[App] Datacenter not found: " + std::to_string(dcId));
        }
    }
}

bool App::proxify_launcher() const {
    if (!launcher_supported_) {
        return false;
    }
    if (!launcher_use_default_) {
        return launcher_value_;
    }
    if (environment_->isRedirectLoginApp && environment_->isRedirectLoginApp(id_.value)) {
        return true;
    }
    return launcher_default_;
}

void App::set_proxify_launcher(bool value) {
    if (!launcher_supported_ || value == proxify_launcher()) {
        return;
    }
    launcher_value_ = value;
    launcher_use_default_ = false;
    emit proxify_launcher_changed(value);
}

void App::set_prefer_local_bridges(bool value) {
    if (prefer_local_bridges_.exchange(value) != value) {
        emit prefer_local_bridges_changed(value);
    }
}

void App::set_prefer_ipv6_routes(bool value) {
    if (prefer_ipv6_routes_.exchange(value) != value) {
        emit prefer_ipv6_routes_changed(value);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Background-ping filter

void App::withdraw_ping_filter_registration() {
    if (!ping_filter_registration_) {
        return;
    }
    auto& [filter, flags] = *ping_filter_registration_;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) {
            filter->continent_counters[i].fetch_sub(1);
        }
    }
    ping_filter_registration_.reset();
}

void App::update_ping_filter_registration() {
    if (!environment_->pingFilter) {
        return;
    }
    if (is_enabled()) {
        const ContinentFlags flags = continents_of_selection();
        auto filter = environment_->pingFilter();
        if (!filter) {
            return;
        }
        withdraw_ping_filter_registration();
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (flags[i]) {
                filter->continent_counters[i].fetch_add(1);
            }
        }
        ping_filter_registration_.emplace(std::move(filter), flags);
    } else {
        withdraw_ping_filter_registration();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Route selection

std::optional<int32_t> App::get_static_fs_id() const {
    const int64_t value = static_fs_.load();
    return value == kNoStaticFs ? std::nullopt : std::optional<int32_t>(static_cast<int32_t>(value));
}

RouteSelectionMethod App::route_selection_method() const {
    if (community_server_.load()) {
        return RouteSelectionMethod::CommunityServer;
    }
    if (automatic_fs_) {
        return RouteSelectionMethod::AutomaticFs;
    }
    if (get_static_fs_id()) {
        return RouteSelectionMethod::StaticFs;
    }
    return RouteSelectionMethod::Undefined;
}

std::pair<uint32_t, bool> App::get_selected_server_id() const {
    if (auto server = community_server_.load()) {
        return {server->id.value, true};
    }
    return {static_cast<uint32_t>(id_.value), false};
}

std::shared_ptr<Region> App::find_region(std::optional<uint32_t> id) const {
    if (id && *id != 0) {
        for (const auto& region : regions_) {
            if (region->id == id) {
                return region;
            }
        }
        return nullptr;
    }
    return defaultRegion();
}

void App::clear_route_selection() {
    static_fs_ = kNoStaticFs;
    automatic_fs_continent_ = 0;
    automatic_fs_region_ = 0;
    automatic_fs_ = false;
    community_server_.store(nullptr);
    withdraw_ping_filter_registration();
}

void App::reset_route_selection() {
    clear_route_selection();
    emitMethod();
    disable();
}

void App::emitMethod() {
    emit route_selection_method_changed(route_selection_method());
}

void App::switch_to_dynamic_fs_continent(uint8_t continent) {
    if (automatic_fs_ && automatic_fs_continent_ == continent && !community_server_.load()) {
        return;
    }
    clear_route_selection();
    automatic_fs_ = true;
    automatic_fs_continent_ = continent;
    emit switched_to_dynamic_fs_continent(continent);
    emitMethod();
}

void App::switch_to_dynamic_fs_region(const Region& region) {
    // A cleared selection holds region id 0, which stands for the default region like an absent id.
    auto same = [](std::optional<uint32_t> a, std::optional<uint32_t> b) { return a.value_or(0) == b.value_or(0); };
    if (automatic_fs_ && same(automatic_fs_region_, region.id)) {
        return;
    }
    clear_route_selection();
    automatic_fs_ = true;
    automatic_fs_region_ = region.id;
    emit switched_to_dynamic_fs_region(region);
    emitMethod();
}

bool App::switch_to_dynamic_fs_region_by_id(uint32_t id) {
    auto region = find_region(id);
    if (!region) {
        logError("Trying to set an unknown region: " + std::to_string(id));
        return false;
    }
    switch_to_dynamic_fs_region(*region);
    return true;
}

bool App::set_community_server(uint32_t id) {
    auto current = community_server_.load();
    if ((current && current->id.value == id) || (!current && id == 0)) {
        return true;
    }
    std::string name;
    if (id != 0) {
        auto found = std::find_if(community_servers_.begin(), community_servers_.end(),
                                  [id](const std::shared_ptr<CommunityServer>& cs) { return cs->id.value == id; });
        if (found == community_servers_.end()) {
            return false;
        }
        clear_route_selection();
        community_server_.store(*found);
        automatic_fs_ = true;
        automatic_fs_continent_ = 0;
        name = (*found)->name;
    } else {
        community_server_.store(nullptr);
    }
    emit changed_community_server(id, name);
    emitMethod();
    return true;
}

void App::switch_to_static_fs(int32_t id) {
    if (!automatic_fs_ && get_static_fs_id() == id) {
        return;
    }
    clear_route_selection();
    static_fs_ = id;
    emit switched_to_static_fs(id);
    emitMethod();
}

void App::add_continent(ContinentFlags& flags, uint8_t code) const {
    flags[static_cast<std::size_t>(continentCodeToIndex(code))] = true;
}

ContinentFlags App::continents_of_allowed_fs(uint8_t filter) const {
    ContinentFlags flags{};
    if (!has_network_map()) {
        return flags;
    }
    for (int32_t fs : allowed_fs_ids_) {
        if (auto server = find_final_server(fs); server && (filter == 0 || filter == server->continent)) {
            add_continent(flags, server->continent);
        }
    }
    return flags;
}

ContinentFlags App::continents_of_selection() const {
    ContinentFlags flags{};
    if (!has_network_map()) {
        return flags;
    }
    if (auto fs = get_static_fs_id()) {
        if (auto server = find_final_server(*fs)) {
            add_continent(flags, server->continent);
        }
        return flags;
    }
    if (!automatic_fs_) {
        return flags;
    }
    if (has_regions_) {
        auto region = find_region(automatic_fs_region_);
        if (region && region->id) {
            for (int32_t fs : region->final_servers) {
                if (auto server = find_final_server(fs)) {
                    add_continent(flags, server->continent);
                }
            }
            return flags;
        }
        return continents_of_allowed_fs(0);
    }
    if (automatic_fs_continent_ != 0) {
        add_continent(flags, automatic_fs_continent_);
        return flags;
    }
    return continents_of_allowed_fs(0);
}

bool App::has_fs_available() const {
    if (!community_servers_.empty()) {
        return true;
    }
    if (!has_network_map()) {
        return false;
    }
    return std::any_of(allowed_fs_ids_.begin(), allowed_fs_ids_.end(),
                       [this](int32_t fs) { return find_final_server(fs).has_value(); });
}

bool App::static_fs_has_no_routes() const {
    const auto fs = get_static_fs_id();
    if (!fs || !has_network_map()) {
        return false;
    }
    const auto server = find_final_server(*fs);
    if (!server) {
        return true;
    }
    if (environment_->pingedContinents) {
        if (auto pinged = environment_->pingedContinents(); pinged && (*pinged & server->continent) == 0) {
            return false; // its routes are not measured yet
        }
    }
    if (!environment_->hasRoutesTo) {
        return false;
    }
    return !environment_->hasRoutesTo(*fs, prefer_local_bridges(), prefer_ipv6_routes(), max_routes(),
                                      get_selected_server_id().first);
}

// ---------------------------------------------------------------------------------------------------------
// Route numbers

namespace {
bool validPair(int tcp, int udp) {
    return tcp >= 0 && udp >= 0 && tcp <= 4 && udp <= 4 && tcp + udp >= 1 && tcp + udp <= 4;
}
} // namespace

bool App::set_tcp_connection_routes(int tcp, int udp) {
    if (!validPair(tcp, udp)) {
        return false;
    }
    if (tcp_connection__tcp_routes_.exchange(static_cast<uint8_t>(tcp)) != tcp) {
        emit tcp_routes_for_tcp_connection_changed(tcp);
    }
    if (tcp_connection__udp_routes_.exchange(static_cast<uint8_t>(udp)) != udp) {
        emit udp_routes_for_tcp_connection_changed(udp);
    }
    return true;
}

bool App::set_udp_connection_routes(int tcp, int udp) {
    if (!validPair(tcp, udp)) {
        return false;
    }
    if (udp_connection__tcp_routes_.exchange(static_cast<uint8_t>(tcp)) != tcp) {
        emit tcp_routes_for_udp_connection_changed(tcp);
    }
    if (udp_connection__udp_routes_.exchange(static_cast<uint8_t>(udp)) != udp) {
        emit udp_routes_for_udp_connection_changed(udp);
    }
    return true;
}

void App::apply_route_defaults(const RuleDefaults& b) {
    if (b.present & RuleDefaults::TcpConnectionRoutesGiven) {
        tcp_connection__tcp_routes_ = b.tcpConnectionTcpRoutes;
        tcp_connection__udp_routes_ = b.tcpConnectionUdpRoutes;
    } else if (b.present & RuleDefaults::TcpBridgesGiven) {
        tcp_connection__tcp_routes_ = b.tcpBridges;
        udp_connection__tcp_routes_ = b.tcpBridges;
    }
    if (b.present & RuleDefaults::UdpConnectionRoutesGiven) {
        udp_connection__tcp_routes_ = b.udpConnectionTcpRoutes;
        udp_connection__udp_routes_ = b.udpConnectionUdpRoutes;
    } else if (b.present & RuleDefaults::UdpBridgesGiven) {
        tcp_connection__udp_routes_ = b.udpBridges;
        udp_connection__udp_routes_ = b.udpBridges;
    }
}

std::pair<uint8_t, uint8_t> App::route_numbers_for(uint8_t protocol, const BridgeCounts& n) const {
    if (sum_bridge_counts(n) != 0) {
        return {static_cast<uint8_t>((n.protocols & BridgeCounts::Tcp) ? n.tcp : 0),
                static_cast<uint8_t>((n.protocols & BridgeCounts::Udp) ? n.udp : 0)};
    }
    if (protocol == 6) {
        return {tcp_connection__tcp_routes_.load(), tcp_connection__udp_routes_.load()};
    }
    if (protocol == 17) {
        return {udp_connection__tcp_routes_.load(), udp_connection__udp_routes_.load()};
    }
    return {0, 0};
}

int32_t App::max_routes() const {
    const int32_t tcp = traits_.uses_tcp ? tcp_connection__tcp_routes_ + tcp_connection__udp_routes_ : 0;
    const int32_t udp = traits_.uses_udp ? udp_connection__tcp_routes_ + udp_connection__udp_routes_ : 0;
    return std::max(tcp, udp);
}

// ---------------------------------------------------------------------------------------------------------
// Optimised ping

std::optional<uint8_t> App::optimized_ping_continent(std::optional<uint8_t> continent) const {
    if (!has_network_map()) {
        logError("[App] Cannot calculate optimized ping because network map is unavailable");
        return std::nullopt;
    }
    if (has_regions_) {
        auto region = find_region(automatic_fs_region_);
        if (!region) {
            logDebug("[App] Skip calculate optimized ping because for the selected region, region is not found");
            return std::nullopt;
        }
        return region->continent;
    }
    if (traits_.has_datacenters) {
        if (automatic_fs_continent_ != 0) {
            return automatic_fs_continent_.load();
        }
        logDebug("[App] Skip calculate optimized ping because for the selected continent, continent is not found");
        return std::nullopt;
    }
    if (semi_auto_fs_) {
        if (continent) {
            return continent;
        }
        logDebug("[App] Skip calculate optimized ping because for the selected continent, continent is not defined");
    }
    return std::nullopt;
}

RouteRequest App::route_request_params(std::optional<uint8_t> continent) const {
    RouteRequest request;
    request.allowed_fs_ids = allowed_fs_ids_;
    for (const auto& dc : datacenters_) {
        request.datacenter_pings[dc->id] = *dc->final_server_pings();
    }
    request.prefer_local_bridges = prefer_local_bridges();
    request.prefer_ipv6_routes = prefer_ipv6_routes();
    request.tcp_total = traits_.uses_tcp ? tcp_connection__tcp_routes_ + tcp_connection__udp_routes_ : 0;
    request.udp_total = traits_.uses_udp ? udp_connection__tcp_routes_ + udp_connection__udp_routes_ : 0;
    request.continent = optimized_ping_continent(continent);
    request.requester = id_;
    return request;
}

std::optional<std::pair<int32_t, int32_t>> App::optimized_ping_params(const RouteRequest& q) const {
    if (!has_network_map()) {
        logError("[OptimizedPingParams] Cannot get optimized ping because network map is unavailable");
        return std::nullopt;
    }
    if (q.datacenter_pings.empty()) {
        logError("[OptimizedPingParams] Cannot get optimized ping because no datacenters are associated with the app");
        return std::nullopt;
    }
    if (q.allowed_fs_ids.empty()) {
        logError("[OptimizedPingParams] Cannot get optimized ping because no FS is allowed for the app");
        return std::nullopt;
    }
    std::unordered_map<int32_t, int32_t> clientPing; // 0: unknown
    std::optional<std::pair<int32_t, int32_t>> best;
    for (const auto& [dcId, pairs] : q.datacenter_pings) {
        for (const auto& [fs, dcPing] : pairs) {
            if (q.continent) {
                if (auto server = find_final_server(fs); server && server->continent != *q.continent) {
                    continue;
                }
            }
            if (!contains(q.allowed_fs_ids, fs)) {
                continue;
            }
            int32_t& ping = clientPing[fs];
            if (ping == 0) {
                auto measured = environment_->bestPingForRule ? environment_->bestPingForRule(q, fs) : std::nullopt;
                if (!measured) {
                    logDebug("[OptimizedPingParams] Cannot get ping to FS #" + std::to_string(fs));
                    continue;
                }
                ping = *measured;
            }
            const int32_t total = ping + dcPing;
            logDebug("[OptimizedPingParams] Optimized ping to FS #" + std::to_string(fs) + " in DC #" +
                     std::to_string(dcId) + ": #" + std::to_string(total) + " ms");
            if (!best || total < best->second) {
                best = std::make_pair(fs, total);
            }
        }
    }
    if (best) {
        logInfo("[OptimizedPingParams] Best optimized ping is #" + std::to_string(best->second) + " ms via FS #" +
                std::to_string(best->first));
    } else {
        logInfo("[OptimizedPingParams] Could not determine any optimized ping because no allowed FS has ping "
                "information");
    }
    return best;
}

// ---------------------------------------------------------------------------------------------------------
// Usage session

void App::acquire_connection(uint32_t communityServerId) {
    if (active_connections_ == 0) {
        start_session(communityServerId);
    }
    ++active_connections_;
}

void App::release_connection() {
    if (active_connections_ == 0) {
        return;
    }
    if (--active_connections_ == 0) {
        pause_session();
        logDebug("App " + std::to_string(id_.value) + ": no more active connections");
    }
}

bool App::start_session(uint32_t communityServerId) {
    if (!is_enabled() || !has_fs_choice() || session_running_) {
        return false;
    }
    const bool resumed = idle_timer_->isActive();
    idle_timer_->stop();
    if (!session_exists_) {
        session_seconds_ = 0;
        session_exists_ = true;
    }
    session_running_ = true;
    session_start_ = environment_->now();
    emit session_started(session_start_, communityServerId);
    logDebug("[App session] " + std::string(resumed ? "resume" : "start") + ": " + name_.toStdString() + " (#" +
             std::to_string(id_.value) + ")");
    return true;
}

void App::pause_session() {
    if (!session_running_) {
        return;
    }
    session_seconds_ += std::chrono::duration_cast<std::chrono::seconds>(environment_->now() - session_start_).count();
    session_running_ = false;
    idle_timer_->start(environment_->sessionIdle);
    logDebug("[App session] pause: " + name_.toStdString() + " (#" + std::to_string(id_.value) + ")");
}

void App::stop_session() {
    if (!session_exists_) {
        return;
    }
    int64_t duration = 0;
    if (last_session_) {
        duration = session_duration();
        last_session_->duration = duration;
        if (environment_->setLastSession) {
            environment_->setLastSession(*last_session_);
        }
        last_session_.reset();
    }
    logDebug("[App session] stop: " + name_.toStdString() + " (#" + std::to_string(id_.value) +
             ") - duration: " + std::to_string(duration) + " sec");
    session_running_ = false;
    session_exists_ = false;
    idle_timer_->stop();
    emit session_stopped();
}

int64_t App::session_duration() const {
    if (!session_exists_) {
        return 0;
    }
    if (session_running_) {
        return session_seconds_ +
               std::chrono::duration_cast<std::chrono::seconds>(environment_->now() - session_start_).count();
    }
    return session_seconds_;
}

std::pair<std::chrono::steady_clock::time_point, bool> App::session_start_point() const {
    return {session_start_, session_running_};
}

void App::record_session_ping(const PingSample& sample, const QString* connectionLabel) {
    if (!session_running_ || sample.max == 0) {
        return;
    }
    if (!last_session_) {
        last_session_.emplace();
        last_session_->app_id = id_.value;
    }
    AppSessionStats& stats = *last_session_;
    if (connectionLabel) {
        stats.connection_id = *connectionLabel;
    }
    stats.min_ping = stats.min_ping == 0 ? sample.min : std::min(stats.min_ping, sample.min);
    stats.max_ping = std::max(stats.max_ping, sample.max);
    stats.ping_count += 1;
    stats.ping_sum += sample.average;
    stats.jitter_count += 1;
    stats.jitter_sum += sample.jitter;
}

// ---------------------------------------------------------------------------------------------------------
// Rules

bool App::matches_quality_rule(int kind, uint16_t port) const {
    if (!measure_quality_) {
        return false;
    }
    for (const auto& entry : info_ports_) {
        const bool applies = entry.protocol == 0 ? kind == 2 : entry.protocol == 1 ? kind == 4 : true;
        if (!applies) {
            continue;
        }
        for (const auto& [first, last] : entry.ranges) {
            if (first <= port && last >= port) {
                return true;
            }
        }
    }
    logDebug("[QualityMeasurement] No rules matching app #" + std::to_string(id_.value) + " (" + name_.toStdString() +
             ")");
    return false;
}

std::shared_ptr<domain_name_server::SniffedRecord> App::get_domain_addresses(const std::string& domain) const {
    auto found = domain_records_.find(domain);
    return found == domain_records_.end() ? nullptr : found->second;
}

} // namespace tarnova

#pragma once

// The library's picture of the service's relay network for one session: the bridges and final servers this
// client may use, data centres, address groups, community servers, the service's remote pings and the local
// interfaces, and the route and final-server choices made from them for every relayed connection.
// Everything here runs on the facade's I/O thread; the guarded members turn a violation into an exception.

#include <libtarnova/app.h>
#include <libtarnova/countries.h>
#include <libtarnova/error.h>
#include <libtarnova/export.h>
#include <libtarnova/ids.h>
#include <libtarnova/initial_data.h>
#include <libtarnova/ip_group.h>
#include <libtarnova/ping.h>
#include <libtarnova/records.h>
#include <libtarnova/ping_protocols.h>
#include <libtarnova/ping_routes.h>
#include <libtarnova/remote_pings.h>
#include <libtarnova/servers.h>
#include <libtarnova/stop_flag.h>

#include <boost/asio/awaitable.hpp>
#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace boost::asio {
class io_context;
class thread_pool;
} // namespace boost::asio

namespace libtarnova {

class API;
class WebService;
struct StartupOptions;

struct GetBestInitialRoutesFlags {
    bool log_routes = false;
    bool want_local_route = false; // reserve a place for the best route through a bridge in the user's country
    bool want_ipv6_route = false;  // reserve a place for the best route whose client ping is over IPv6
};

// Up to four routes in order of preference; the first `count` are valid.
struct BestInitialRoutes {
    size_t count = 0;
    Route routes[4] = {};
};

using BestInitialRoutesMap =
    boost::container::flat_map<NetworkInterfaceID, BestInitialRoutes, std::less<NetworkInterfaceID>,
                               boost::container::small_vector<std::pair<NetworkInterfaceID, BestInitialRoutes>, 2>>;

using BridgeMap = std::unordered_map<BridgeServerID, std::shared_ptr<BridgeServer>>;
using CommunityServerMap = std::unordered_map<CommunityServerID, std::shared_ptr<CommunityServer>>;
using NetworkInterfaces = std::vector<std::shared_ptr<NetworkInterface>>;

// "E", "L" and "6" for the expensive, local and IPv6 bits, "_" where unset.
TARNOVA_API std::string route_flags_text(uint8_t flags);

class TARNOVA_API NetworkMap : public std::enable_shared_from_this<NetworkMap> {
public:
    // Status bits of state_flags.
    static constexpr uint8_t flag_constructing = 1;
    static constexpr uint8_t flag_background_pinging = 4;
    static constexpr uint8_t flag_remote_pings_refresh = 8;

    // Filters the initial data's servers by git branch, group selection and the allowed bridge ids, reports
    // each kept server through the options' callbacks and takes the initial remote pings. Throws
    // std::runtime_error "Remote pings is not defined." or std::logic_error "Git branch usage mode is undefined.".
    NetworkMap(const std::shared_ptr<API>& api, const StartupOptions* options, const TARNOVA_INITIAL_DATA& initial_data,
               TARNOVA_COUNTRY_CODE user_country, const std::shared_ptr<WebService>& web_service);
    ~NetworkMap();
    NetworkMap(const NetworkMap&) = delete;
    NetworkMap& operator=(const NetworkMap&) = delete;

    std::shared_ptr<BridgeServer> find_bs(BridgeServerID id) const;
    std::shared_ptr<FinalServer> find_fs(FinalServerID id) const;

    std::variant<Error, DualStackPing> get_ping_from_client_to_bridge(NetworkInterfaceID interface_id,
                                                                      BridgeServerID bridge) const;
    // The service sends each bridge pair in one direction only, so both directions are tried.
    std::variant<Error, Ping> get_ping_from_bridge_to_bridge(BridgeServerID a, BridgeServerID b) const;
    std::variant<Error, Ping> get_ping_from_bridge_to_final(BridgeServerID bridge, FinalServerID fs) const;

    // An empty list stands for the default interface, so the map always has one.
    void set_multi_internet_interfaces(NetworkInterfaces interfaces);

    // Routes to a final server per local interface, best first; the container is not cleared. Fails only when
    // no interface has a route (or the app, final server or remote pings are unknown).
    Error get_best_initial_routes(const std::variant<AppID, CommunityServerID>& target, FinalServerID fs, Port port,
                                  GetBestInitialRoutesFlags flags, size_t max_routes,
                                  BestInitialRoutesMap& result) const;

    // The final server for one intercepted connection; returns 0, 16, 31, 83 or 115. The choice is written only
    // on success, the registered flag once the candidate search has run.
    int get_best_fs(const App& app, const CommunityServer* community_server, const RegionID* region,
                    const uint8_t* continent_filter, const TARNOVA_HOST_ADDRESS& destination, Port port,
                    size_t connection, FinalServerID* result, bool* registered) const;

    // The best single-bridge replacement route over one interface, avoiding the given bridges; returns 0 or 16.
    int get_best_spare_route(const App* app, FinalServerID fs, const BridgeServerID* ignored, size_t ignored_count,
                             bool allow_expensive, const std::shared_ptr<NetworkInterface>& network_interface,
                             Route* route);

    // Readers copy the pointer before use, so a replacement never disturbs them.
    std::shared_ptr<RemotePings> get_remote_pings() const { return std::atomic_load(&remote_pings); }
    void set_remote_pings(std::shared_ptr<RemotePings> pings) { std::atomic_store(&remote_pings, std::move(pings)); }
    // Debug summary of the measured server pairs.
    void print_remote_pings(const char* label) const;

    // Queues a ping run of the given bridges from every interface and returns at once; the run reports
    // through the options' callbacks and stores its best round trips when it ends. I/O thread only.
    Error ping_routes(const PingRoutesOptions& options);
    // Pings of each bridge per interface: the options' count, else the protocol's default.
    static size_t get_number_of_ping_experiments(const PingRoutesOptions& options,
                                                 UpperPingProtocols::Effective protocol);

    // The facade's one-second tick: starts a background ping at most every two seconds and refreshes the
    // remote pings when they are due.
    void process_1s_timer_event(std::chrono::steady_clock::time_point now, const BorrowedStopFlag& stop_flag);
    // Switches background pinging on, and the remote-ping refresh too once the first ping has started.
    Error start_background_update(const BorrowedStopFlag& stop_flag);
    void stop_background_update();
    // Switches both off and waits for the remote-ping unpacking thread to finish its queue.
    void stop();
    // Pings the next bridge of the background collection from every interface, five times each; the bridge's
    // ping store is replaced by what answered once all its pingers have ended.
    Error async_ping_next_available_bridge(const BorrowedStopFlag& stop_flag);
    // Launches a remote-ping download when the last launch or apply is at least the refresh interval old.
    void async_update_remote_pings_if_obsolete(std::chrono::steady_clock::time_point now,
                                               const BorrowedStopFlag& stop_flag);
    boost::asio::awaitable<Error> update_remote_pings(std::shared_ptr<boost::asio::io_context> context,
                                                      std::shared_ptr<NetworkMap> self, BorrowedStopFlag stop_flag);
    // Runs on the unpacking thread; hands the new tables to the I/O thread.
    static void unpack_remote_pings(std::shared_ptr<boost::asio::io_context> context,
                                    std::shared_ptr<boost::asio::thread_pool> pool, std::shared_ptr<NetworkMap> self,
                                    std::string body);

    std::weak_ptr<API> api;
    std::shared_ptr<boost::asio::io_context> io_context;
    std::atomic<uint8_t> state_flags{0};
    std::shared_ptr<WebService> web_service;
    std::shared_ptr<RemotePings> remote_pings;
    // One thread of lowest normal priority, made by the first download that succeeded.
    std::shared_ptr<boost::asio::thread_pool> remote_pings_unpacker;
    BridgeMap bridges;
    FinalServerMap final_servers;
    DatacenterMap datacenters;
    IpGroupMap ip_groups;
    CommunityServerMap community_servers;
    std::shared_ptr<NetworkInterface> default_interface;
    AccessGuard<NetworkInterfaces> interfaces;
    std::function<void(const std::shared_ptr<RemotePings>&)> remote_pings_callback;
    std::chrono::steady_clock::time_point last_remote_pings_update{};
    // 180 s in product use; tests shorten it.
    std::chrono::nanoseconds remote_pings_refresh_interval{std::chrono::seconds(180)};
    // Deadline of each network step of the remote-ping download; tests shorten it.
    std::chrono::seconds remote_pings_request_timeout{10};

    std::chrono::steady_clock::time_point last_background_ping{};
    // The wanted continents the background collection was built for.
    Continents background_filter;
    bool background_collection_built = false;
    AccessGuard<std::vector<std::shared_ptr<BridgeServer>>> background_collection;
    uint64_t next_background_index = 0;
};

} // namespace libtarnova

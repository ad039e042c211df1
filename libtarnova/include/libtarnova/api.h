#pragma once

// The one object through which the main program drives the core library. It lives on an io_context that the
// caller owns and runs on its I/O thread, and holds the state of one signed-in session: the user's identity,
// the apps and the network map, the web-service client, the routing switches, the start progress and the stop
// flag shared with every long-running task. Always owned by a std::shared_ptr.

#include <libtarnova/app.h>
#include <libtarnova/countries.h>
#include <libtarnova/error.h>
#include <libtarnova/export.h>
#include <libtarnova/geo_dictionary.h>
#include <libtarnova/initial_data.h>
#include <libtarnova/local_endpoint_cache.h>
#include <libtarnova/ping.h>
#include <libtarnova/stop_flag.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <functional>

namespace boost::asio {
class io_context;
} // namespace boost::asio

namespace libtarnova {

class NetworkMap;
class BridgePool;
class BridgePoolSocket;
struct OutboundPacket;
class WebService;
struct StartupOptions;

// The routing switches; written from the GUI thread, read on the I/O thread.
struct Settings {
    static constexpr uint8_t high_udp_ports = 0x08;

    std::atomic<bool> background_routes_update{false};
    std::atomic<bool> multibridge_routes{false};
    std::atomic<bool> qualitative_socket_qos{false};
    std::atomic<uint8_t> flags{0};
};

// How far a start has come; written on the I/O thread, polled from another thread for the loading screen.
class TARNOVA_API StartProgress {
public:
    // The value of a phase is its percentage.
    enum Phase : int32_t {
        initialization = 0,
        request_authentication_environment = 3,
        authentication = 10,
        loading_magic_routes = 17,
        decompress_initial_data = 80,
        deserialize_initial_data = 84,
        unpack_geo_information = 88,
        unpack_applications = 92,
        unpack_available_servers = 96,
        completed = 100,
    };

    struct Snapshot {
        std::string text;
        int32_t percent;
    };

    // The phase never goes back: a lower or equal one changes nothing.
    void advance_to(Phase next) noexcept;
    void set_download_counters(uint64_t downloaded, uint64_t total) noexcept;
    Snapshot get() const;
    int32_t get_phase() const noexcept { return phase.load(); }

    std::atomic<int32_t> phase{0};
    std::atomic<uint32_t> downloaded_bytes{0};
    std::atomic<uint32_t> total_bytes{0}; // 0: unknown
};

// Which continents the background pinging is for; the main program writes it at any time.
struct BackgroundPingSmartOptimizationFilter {
    std::atomic<bool> enabled{false};
    // North America, South America, Europe, Asia, Africa, Oceania: enabled apps that use the continent.
    std::array<std::atomic<uint64_t>, 6> continent_counters{};
};

struct Geolocation {
    std::string country_code; // two letters
    std::string city;
};

class TARNOVA_API API : public std::enable_shared_from_this<API> {
public:
    explicit API(std::shared_ptr<boost::asio::io_context> io_context);
    ~API();
    API(const API&) = delete;
    API& operator=(const API&) = delete;

    void set_multibridge_routes(bool on) noexcept;
    void set_qualitative_socket_qos(bool on) noexcept;
    void set_high_udp_ports(bool on) noexcept;
    // Switching on with a network map starts background pinging and the remote-ping refresh.
    Error set_background_routes_update(bool on);

    // What a start does once the initial data has arrived: decompression, reading, geolocation dictionary,
    // network map, community servers. Advances the progress from 80 to 96. On failure nothing of the session
    // is replaced and the error says why; the session never runs on half a model.
    Error load_initial_data(std::string_view compressed_body, const StartupOptions& options);
    // The same from already decompressed bytes.
    Error load_decompressed_initial_data(std::string bytes, const StartupOptions& options);

    std::variant<Error, Geolocation> get_ip_geolocation(uint32_t ipv4_network_order);

    const Settings& get_settings() const noexcept { return settings; }
    const StartProgress& get_start_progress() const noexcept { return start_progress; }
    StartProgress& get_start_progress() noexcept { return start_progress; }
    BorrowedStopFlag get_stop_flag() const { return BorrowedStopFlag(stop_flag); }
    const std::string& get_user_email() const noexcept { return user_email; }
    const std::string& get_user_hwid() const noexcept { return user_hwid; }
    const std::string& get_user_asn() const noexcept { return user_asn; }
    const std::string& get_authentication_token() const noexcept { return authentication_token; }
    TARNOVA_CONTINENT get_user_continent() const noexcept { return user_continent; }
    TARNOVA_COUNTRY_CODE get_user_country_code() const noexcept { return user_country_code; }
    std::shared_ptr<AppMap> get_nullable_apps() const { return apps; }
    std::shared_ptr<NetworkMap> get_nullable_network_map() const { return network_map; }
    std::shared_ptr<BackgroundPingSmartOptimizationFilter>
    get_background_ping_smart_optimization_filter__threadsafe() const {
        return std::atomic_load(&background_ping_filter);
    }
    const std::shared_ptr<boost::asio::io_context>& get_io_context() const noexcept { return io_context; }

    // The user's country as the sign-in reported it; also sets the continent ("Cannot get continent for %s").
    void set_user_country(TARNOVA_COUNTRY_CODE code);
    // The identity every bridge pool's set-up request carries; the sign-in fills it.
    void set_user_identity(std::string email, std::string hwid, std::string asn) {
        user_email = std::move(email);
        user_hwid = std::move(hwid);
        user_asn = std::move(asn);
    }

    // Gives a destroyed bridge pool's identifier back; any thread.
    void release_bridge_pool_id_to_id_pool__threadsafe(BridgePoolID id);
    // Called by the bridge pools' timer for each delivery that looks lost; nothing in the product sets it.
    std::function<void(const std::shared_ptr<BridgePool>&, const std::shared_ptr<BridgePoolSocket>&,
                       const std::shared_ptr<OutboundPacket>&)>
        on_packet_lost;

    std::shared_ptr<WebService> web_service;
    // The UDP bridge ping's local endpoints, one per interface and bridge, kept for the facade's life.
    AccessGuard<LocalEndpointCache> local_endpoint_cache;

private:
    std::shared_ptr<std::atomic<bool>> stop_flag;
    Settings settings;
    StartProgress start_progress;
    std::string user_email;
    std::string user_hwid;
    std::string authentication_token;
    std::string authentication_session;
    std::string user_country_name;
    std::string user_asn;
    uint32_t user_id = 0;
    TARNOVA_CONTINENT user_continent = 0;
    TARNOVA_COUNTRY_CODE user_country_code;
    std::shared_ptr<boost::asio::io_context> io_context;
    std::shared_ptr<AppMap> apps;
    std::shared_ptr<NetworkMap> network_map;
    std::optional<GeoDictionary> geo_dictionary;
    std::mutex bridge_pool_ids_mutex;
    std::unordered_set<uint32_t> bridge_pool_ids_in_use;
    uint32_t last_bridge_pool_id = 0;
    std::shared_ptr<BackgroundPingSmartOptimizationFilter> background_ping_filter;
};

} // namespace libtarnova

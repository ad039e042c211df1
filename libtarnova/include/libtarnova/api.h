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
#include <libtarnova/http_request.h>
#include <libtarnova/initial_data.h>
#include <libtarnova/local_endpoint_cache.h>
#include <libtarnova/ping.h>
#include <libtarnova/records.h>
#include <libtarnova/start_records.h>
#include <libtarnova/stop_flag.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace Tarnova_WebService_Protocol_L2 {
class AuthRequest;
} // namespace Tarnova_WebService_Protocol_L2

namespace libtarnova {

class NetworkMap;
class BridgePool;
class BridgePoolSocket;
struct OutboundPacket;
class WebService;
struct StartupOptions;
struct ProcessInformation;
template <typename T> struct WithIoContext;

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
    // Byte counts are clamped to 0xFFFFFFFF.
    void set_download_counters(uint64_t downloaded, uint64_t total) noexcept;
    void set_downloaded_bytes(uint64_t downloaded) noexcept;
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

// What the main program asks of the bridge-pool factory for one intercepted connection.
struct CreateConnectionArgs {
    std::variant<AppID, CommunityServerID> application;
    int32_t protocol = 0; // 2 TCP, 4 UDP
    int32_t tcp_routes = 0;
    int32_t udp_routes = 0;
    // Automatic; a fixed final server; automatic within a region; automatic within a set of continent bits.
    std::variant<std::monostate, FinalServerID, RegionID, TARNOVA_CONTINENT> final_server_choice;
    TARNOVA_HOST_ADDRESS destination{};
    uint16_t destination_port = 0;
    uint8_t route_flags = 0; // bit 0 local, bit 1 IPv6
    std::shared_ptr<ProcessInformation> process_information;
};

class TARNOVA_API API : public std::enable_shared_from_this<API> {
public:
    explicit API(std::shared_ptr<boost::asio::io_context> io_context);
    ~API();
    API(const API&) = delete;
    API& operator=(const API&) = delete;

    // Signs in and loads the session: public key and password encryption when needed, sign-in, initial data,
    // network map, background pinging, the one-second timer loop and the server-event stream. The options
    // must outlive the awaited start. A failure stops the facade before it is returned.
    boost::asio::awaitable<Error> start(const StartupOptions& options);
    // Renews the session's token with the token itself; the options carry the same e-mail as the start.
    boost::asio::awaitable<Error> login_again(const StartupOptions& options);
    // Ends the session's background work; the facade is not started again. Repeating it does no harm.
    void stop();

    // A new, unstarted bridge pool for one intercepted connection, or why there is none.
    std::variant<Error, std::shared_ptr<BridgePool>> create_bridge_pool(const CreateConnectionArgs& args);

    void set_multibridge_routes(bool on) noexcept;
    void set_qualitative_socket_qos(bool on) noexcept;
    void set_high_udp_ports(bool on) noexcept;
    // Switching on with a network map starts background pinging and the remote-ping refresh. Any thread: the
    // switch is set at once, and the pinging starts or stops on the I/O thread (at once when called there,
    // with its error returned; otherwise posted, and an error is logged).
    Error set_background_routes_update(bool on);

    // The session's model from a downloaded initial data: decompression, reading, geolocation dictionary,
    // apps, network map, community servers, with the hand-over callbacks of `options`. The start uses it once
    // the download is in; tests and benchmarks call it directly. Advances the progress from 80 to 100. On
    // failure nothing of the session is replaced and the error says why.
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
    const std::string& get_authentication_session_id() const noexcept { return authentication_session; }
    const std::string& get_user_country_name() const noexcept { return user_country_name; }
    uint32_t get_user_id() const noexcept { return user_id; }
    TARNOVA_CONTINENT get_user_continent() const noexcept { return user_continent; }
    TARNOVA_COUNTRY_CODE get_user_country_code() const noexcept { return user_country_code; }
    std::shared_ptr<AppMap> get_nullable_apps() const { return apps; }
    std::shared_ptr<NetworkMap> get_nullable_network_map() const { return network_map; }
    std::shared_ptr<BackgroundPingSmartOptimizationFilter>
    get_background_ping_smart_optimization_filter__threadsafe() const {
        return std::atomic_load(&background_ping_filter);
    }
    const std::shared_ptr<boost::asio::io_context>& get_io_context() const noexcept { return io_context; }

    // The user's country and its continent, as a sign-in would set them.
    void set_user_country(TARNOVA_COUNTRY_CODE code);
    // The identity every bridge pool's set-up request carries; the sign-in fills it.
    void set_user_identity(std::string email, std::string hwid, std::string asn) {
        user_email = std::move(email);
        user_hwid = std::move(hwid);
        user_asn = std::move(asn);
    }

    // Gives a destroyed bridge pool's identifier back; any thread.
    void release_bridge_pool_id_to_id_pool__threadsafe(BridgePoolID id);
    // Lets tests reach the wrap-around of the identifier counter without creating 2^32 pools.
    void set_last_bridge_pool_id_for_tests(uint32_t last) noexcept { last_bridge_pool_id = last; }
    bool is_bridge_pool_id_in_use__threadsafe(BridgePoolID id);
    // Called by the bridge pools' timer for each delivery that looks lost; nothing in the product sets it.
    std::function<void(const std::shared_ptr<BridgePool>&, const std::shared_ptr<BridgePoolSocket>&,
                       const std::shared_ptr<OutboundPacket>&)>
        on_packet_lost;

    std::shared_ptr<WebService> web_service;
    // The UDP bridge ping's local endpoints, one per interface and bridge, kept for the facade's life.
    AccessGuard<LocalEndpointCache> local_endpoint_cache;
    // Period of the timer-events loop: one second in product use; tests shorten it.
    std::chrono::steady_clock::duration timer_events_interval = std::chrono::seconds(1);

private:
    using Timer = WithIoContext<boost::asio::steady_timer>;

    boost::asio::awaitable<Error> run_start(const StartupOptions& options);
    Error apply_background_routes_update();
    boost::asio::awaitable<Error> login(std::shared_ptr<WebService> client,
                                        Tarnova_WebService_Protocol_L2::AuthRequest& request,
                                        AuthenticationResult& result, BorrowedStopFlag stop, bool* service_answered,
                                        const std::string* user_agent);
    // Signs in and keeps the session's token; on a failure the service answered, the main program is told.
    boost::asio::awaitable<Error> sign_in(Tarnova_WebService_Protocol_L2::AuthRequest& request,
                                          AuthenticationResult& result, const BorrowedStopFlag& stop,
                                          const StartupOptions& options);
    // The request, ended early with "Stopped." when stop() is called while it waits.
    boost::asio::awaitable<Error> send_stoppable(std::shared_ptr<WebService> client,
                                                 std::shared_ptr<HttpRequest> request, TARNOVA_HTTP_CODE& code,
                                                 std::string& body, BorrowedStopFlag stop, bool with_pragma);
    boost::asio::awaitable<void> run_timer_events_loop(const BorrowedStopFlag& stop);
    // Background pinging on: the first ping's failure is returned and leaves the remote-ping refresh off.
    Error start_background_pinging(NetworkMap& map, const BorrowedStopFlag& stop);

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
    std::weak_ptr<Timer> timer_events_timer;
    // Never expires; stop() cancels it so that requests raced against it end at once.
    std::shared_ptr<Timer> stop_waker;
    std::mutex bridge_pool_ids_mutex;
    std::unordered_set<uint32_t> bridge_pool_ids_in_use;
    uint32_t last_bridge_pool_id = 0;
    std::shared_ptr<BackgroundPingSmartOptimizationFilter> background_ping_filter;
};

} // namespace libtarnova

typedef void (*TARNOVA_UPDATE_RESPONSE_CALLBACK)(const char* version, const char* url, void* user);

// Reads a serialized update answer and calls the callback once with its version and download address
// (zero-terminated, valid during the call; empty when absent). 0, or the field reader's code without a call.
TARNOVA_EXTERN_C TARNOVA_API int tarnova_parse_update_response(const void* data, size_t size,
                                                               TARNOVA_UPDATE_RESPONSE_CALLBACK callback, void* user);
// Frees the protocol-buffer runtime's global data; no schema message may be used afterwards.
TARNOVA_EXTERN_C TARNOVA_API void tarnova_shutdown_protobuf_library(void);

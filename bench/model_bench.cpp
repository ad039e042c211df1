// Reading an initial data of realistic size, and the route choice every relayed connection makes.

#include <libtarnova/api.h>
#include <libtarnova/initial_data.h>
#include <libtarnova/network_map.h>
#include <libtarnova/startup_options.h>

#include "support/initial_data_builder.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <random>

using namespace libtarnova;

namespace {

constexpr int apps = 2000;
constexpr int bridges = 3000;
constexpr int finals = 5000;
constexpr int datacenters = 1000;
constexpr int ranges_per_datacenter = 10; // 10,000 address ranges in all
constexpr int target_fs = 1;

const char* const countries[] = {"DE", "FR", "US", "JP", "BR", "AU", "ZA", "GB", "NL", "SG"};

const tarnova_test::InitialDataBuilder& realistic() {
    static const tarnova_test::InitialDataBuilder builder = [] {
        tarnova_test::InitialDataBuilder b;
        std::minstd_rand random(7);
        for (int i = 1; i <= 100; ++i) {
            b.add_city(i, "city", countries[i % 10]);
        }
        for (int i = 1; i <= datacenters; ++i) {
            std::vector<tarnova_test::Range> ranges;
            for (int r = 0; r < ranges_per_datacenter; ++r) {
                const uint32_t network = (static_cast<uint32_t>(i) << 16) | (static_cast<uint32_t>(r) << 8);
                ranges.push_back({std::to_string(network >> 24) + "." + std::to_string((network >> 16) & 255) + "." +
                                      std::to_string((network >> 8) & 255) + ".0",
                                  24});
            }
            b.add_datacenter(i, 1 + i % 100, ranges);
        }
        for (int i = 1; i <= finals; ++i) {
            b.add_final(i, countries[i % 10]);
        }
        for (int i = 1; i <= bridges; ++i) {
            b.add_bridge(i, countries[i % 10], "127.0.0.1").set_tier_id(i % 20 == 0 ? 2 : 0);
        }
        for (int i = 1; i <= apps; ++i) {
            auto& app = b.add_app(i);
            for (int f = 0; f < 20; ++f) {
                app.add_allowed_fs_ids(1 + static_cast<int32_t>(random() % finals));
            }
            app.add_datacenter_ids(1 + i % datacenters);
            app.add_ports_disallowed_for_expensive_bridges(27015);
        }
        for (int i = 1; i <= bridges; ++i) {
            b.add_fs_to_bridge(target_fs, i, 5 + random() % 150);
            for (int k = 0; k < 20; ++k) {
                b.add_bridge_to_bridge(i, 1 + random() % bridges, 2 + random() % 100);
            }
        }
        for (int f = 2; f <= finals; ++f) {
            for (int k = 0; k < 30; ++k) {
                b.add_fs_to_bridge(f, 1 + random() % bridges, 5 + random() % 150);
            }
        }
        return b;
    }();
    return builder;
}

void BM_ReadInitialData(benchmark::State& state) {
    const std::string bytes = realistic().serialize();
    for (auto _ : state) {
        TARNOVA_INITIAL_DATA data;
        data.bytes = bytes;
        benchmark::DoNotOptimize(parse_initial_data(data, TARNOVA_COUNTRY_CODE("DE")));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadInitialData)->Unit(benchmark::kMillisecond);

void BM_LoadSession(benchmark::State& state) {
    const std::string bytes = realistic().serialize();
    auto io = std::make_shared<boost::asio::io_context>();
    StartupOptions options;
    for (auto _ : state) {
        auto api = std::make_shared<API>(io);
        benchmark::DoNotOptimize(api->load_decompressed_initial_data(bytes, options).ok());
    }
}
BENCHMARK(BM_LoadSession)->Unit(benchmark::kMillisecond);

struct RoutingSession {
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<API> api = std::make_shared<API>(io);
    std::shared_ptr<NetworkMap> map;

    explicit RoutingSession(bool multibridge) {
        StartupOptions options;
        api->set_user_country(TARNOVA_COUNTRY_CODE("DE"));
        if (api->load_decompressed_initial_data(realistic().serialize(), options).failed()) {
            std::abort();
        }
        api->set_multibridge_routes(multibridge);
        map = api->get_nullable_network_map();
        NetworkInterfaces interfaces;
        for (int32_t id = 1; id <= 3; ++id) {
            auto network_interface = std::make_shared<NetworkInterface>();
            network_interface->id = NetworkInterfaceID(id);
            network_interface->ipv4 = 0x0100007fu;
            interfaces.push_back(network_interface);
        }
        map->set_multi_internet_interfaces(interfaces);
        std::minstd_rand random(11);
        for (const auto& [id, bridge] : map->bridges) {
            for (int32_t i = 1; i <= 3; ++i) {
                bridge->interface_pings[NetworkInterfaceID(i)] =
                    DualStackPing{Ping{static_cast<int32_t>(5 + random() % 300)}, {}};
            }
        }
    }
};

void BM_GetBestInitialRoutes(benchmark::State& state) {
    static RoutingSession single(false);
    static RoutingSession dual(true);
    RoutingSession& session = state.range(0) != 0 ? dual : single;
    BestInitialRoutesMap result;
    const GetBestInitialRoutesFlags flags{false, true, true};
    for (auto _ : state) {
        const Error error =
            session.map->get_best_initial_routes(AppID(1), FinalServerID(target_fs), Port(443), flags, 4, result);
        benchmark::DoNotOptimize(error.ok());
    }
}
BENCHMARK(BM_GetBestInitialRoutes)->Arg(0)->Arg(1)->ArgName("multibridge")->Unit(benchmark::kMicrosecond);

void BM_GetBestFs(benchmark::State& state) {
    static RoutingSession session(false);
    const App& app = *session.api->get_nullable_apps()->at(AppID(1));
    TARNOVA_HOST_ADDRESS destination{};
    destination.set_ipv4(0x7F000001u); // no data centre owns it: every allowed server is a candidate
    for (auto _ : state) {
        FinalServerID chosen;
        bool registered = false;
        benchmark::DoNotOptimize(
            session.map->get_best_fs(app, nullptr, nullptr, nullptr, destination, Port(443), 1, &chosen, &registered));
    }
}
BENCHMARK(BM_GetBestFs)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

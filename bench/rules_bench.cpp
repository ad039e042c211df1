// Compiling the rule text of every app of a realistic initial data, as a session start does.

#include <libtarnova/initial_data.h>

#include "rules/rule_tree.h"
#include "support/initial_data_builder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

namespace {

constexpr int app_count = 2000;
constexpr int datacenter_count = 1000;
constexpr int ip_group_count = 200;

// A rule text of the size and shape the service sends: a few proxify and pass rules with files, ports,
// data centres, ip groups and addresses, a redirect and the default block.
std::string rule_text(int app, std::minstd_rand& random) {
    const int dc = 1 + static_cast<int>(random() % datacenter_count);
    const int group = 1 + static_cast<int>(random() % ip_group_count);
    std::string text = "// app " + std::to_string(app) + "\n";
    text += "define { exes: game" + std::to_string(app) + ".exe, game" + std::to_string(app) +
            "_x64.exe, launcher*.exe; }\n";
    text += "[launcher enabled]\nproxify tcp ipv4 via 2 tcp and 1 udp {\n  file: $exes;\n"
            "  remote_port: 27015-27030 except (27020, 27021), 443, from 50000;\n  remote_dc: " +
            std::to_string(dc) + ", " + std::to_string(dc % datacenter_count + 1) + ";\n}\n";
    text += "proxify udp { file: $exes; remote_port: 3074, 3478-3480; ip_group: " + std::to_string(group) + "; }\n";
    text += "pass udp { remote_port: 53; }\n";
    text += "drop tcp { remote_ip: 10.0.0.0/8, 172.16.0.0/12, 2001:db8::/32; local_port: to 1024; }\n";
    text += "[dns] redirect *.cdn" + std::to_string(app) + ".example.com to 10.1.2.3;\n";
    text += "logconnection { duration: 15m; }\n";
    text += "default { semi_auto_fs: true; tcp_bridges: 2; udp_bridges: 1; "
            "tcp_connection_routes: 2 tcp, 1 udp; udp_connection_routes: 1 tcp, 2 udp; }\n";
    return text;
}

struct Session {
    TARNOVA_INITIAL_DATA data;
    std::shared_ptr<tarnova::Datacenters> datacenters = std::make_shared<tarnova::Datacenters>();
    std::shared_ptr<tarnova::IpGroupTable> groups = std::make_shared<tarnova::IpGroupTable>();
    std::vector<std::u16string> texts; // lower-cased, as the compilation receives them
    size_t bytes = 0;

    Session() {
        tarnova_test::InitialDataBuilder builder;
        std::minstd_rand random(5);
        builder.add_city(1, "city", "DE");
        for (int i = 1; i <= datacenter_count; ++i) {
            builder.add_datacenter(i, 1,
                                   {{"10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0", 24}});
        }
        for (uint32_t i = 1; i <= ip_group_count; ++i) {
            builder.add_ip_group(i, {{"11." + std::to_string(i) + ".0.0", 16}});
        }
        for (int i = 1; i <= app_count; ++i) {
            builder.add_app(i).set_proxy_rules(rule_text(i, random));
        }
        data.bytes = builder.serialize();
        if (libtarnova::parse_initial_data(data, TARNOVA_COUNTRY_CODE("DE")) != 0 || data.apps.size() != app_count) {
            std::abort();
        }
        for (const auto& [id, datacenter] : data.datacenters) {
            auto record = std::make_shared<tarnova::Datacenter>();
            record->id = static_cast<int32_t>(id.value);
            datacenters->emplace(id, std::move(record));
        }
        groups->insert(data.ip_groups.begin(), data.ip_groups.end());
        for (const auto& [id, app] : data.apps) {
            std::u16string text(app->proxy_rules.begin(), app->proxy_rules.end()); // the texts are ASCII
            bytes += text.size();
            texts.push_back(std::move(text));
        }
    }
};

const Session& session() {
    static const Session s;
    return s;
}

void BM_CompileAllAppRules(benchmark::State& state) {
    const Session& s = session();
    size_t records = 0;
    for (auto _ : state) {
        for (const auto& text : s.texts) {
            auto rules = tarnova::compile_proxy_rules(text, s.datacenters, s.groups);
            records += rules->size();
            benchmark::DoNotOptimize(rules);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
    state.counters["apps"] = app_count;
    state.counters["records_per_run"] = static_cast<double>(records) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CompileAllAppRules)->Unit(benchmark::kMillisecond);

void BM_CompileOneAppRules(benchmark::State& state) {
    const Session& s = session();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarnova::compile_proxy_rules(s.texts.front(), s.datacenters, s.groups));
    }
}
BENCHMARK(BM_CompileOneAppRules)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

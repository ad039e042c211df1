// Feeds arbitrary bytes to the initial-data reader and, when they read, builds the network map from them and
// asks it for routes: nothing may crash, hang or read outside its buffers.

#include <libtarnova/initial_data.h>
#include <libtarnova/network_map.h>
#include <libtarnova/startup_options.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TARNOVA_INITIAL_DATA initial;
    initial.bytes.assign(reinterpret_cast<const char*>(data), size);
    try {
        if (libtarnova::parse_initial_data(initial, TARNOVA_COUNTRY_CODE("DE")) != 0) {
            return 0;
        }
        libtarnova::StartupOptions options;
        auto map =
            std::make_shared<libtarnova::NetworkMap>(nullptr, &options, initial, TARNOVA_COUNTRY_CODE("DE"), nullptr);
        map->datacenters = initial.datacenters;
        map->ip_groups = initial.ip_groups;
        for (const auto& [id, bridge] : map->bridges) {
            bridge->interface_pings[libtarnova::NetworkInterfaceID(0)] =
                libtarnova::DualStackPing{libtarnova::Ping{id.value & 0x3ff}, {}};
        }
        TARNOVA_HOST_ADDRESS destination{};
        destination.set_ipv4(0x0a000001u);
        for (const auto& [id, app] : initial.apps) {
            libtarnova::FinalServerID chosen;
            bool registered = false;
            map->get_best_fs(*app, nullptr, nullptr, nullptr, destination, libtarnova::Port(27015), 1, &chosen,
                             &registered);
            libtarnova::Route spare;
            map->get_best_spare_route(app.get(), chosen, nullptr, 0, true, map->default_interface, &spare);
        }
    } catch (const std::exception&) {
        // Refusals are exceptions with a text; only crashes are findings.
    }
    return 0;
}

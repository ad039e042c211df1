#pragma once

#include "netifaces/connectivity_probe.h"
#include "netifaces/game_page_network_interfaces_model.h"
#include "netifaces/network_interfaces_model.h"
#include "netifaces/nlm_connectivity_monitor.h"
#include "support.h"

#include <libtarnova/api.h>
#include <libtarnova/network_map.h>

#include <QSignalSpy>

namespace tarnova::test {

namespace ip = boost::asio::ip;
using platform::netif::Connectivity;
using platform::netif::InterfaceAddress;
using platform::netif::Link;
using platform::netif::Route;
using platform::netif::SimulatedBackend;

inline InterfaceAddress addr(const char* text, uint8_t prefix, bool temporary = false) {
    return InterfaceAddress{ip::make_address(text), prefix, temporary};
}

inline Link link(uint32_t index, const char* name, const char* mac, std::vector<InterfaceAddress> addresses,
                 bool up = true) {
    Link l;
    l.index = index;
    l.name = name;
    l.hardware_address = mac;
    l.up = up;
    l.running = up;
    l.addresses = std::move(addresses);
    return l;
}

inline Route defaultRoute(uint32_t index, uint32_t metric, bool v6 = false) {
    return Route{index, ip::make_address(v6 ? "::" : "0.0.0.0"), 0, ip::make_address(v6 ? "::" : "0.0.0.0"), metric,
                 254};
}

// A model over a simulated machine, with a host whose answers the test sets.
struct ModelFixture : ::testing::Test {
    void SetUp() override {
        capture()->clear();
        backend->set_driver(2, "e1000e");
    }
    void TearDown() override {
        if (model) {
            model->stopMonitoring();
        }
    }

    NetworkInterfacesModel& make() {
        model = std::make_unique<NetworkInterfacesModel>(backend, &host);
        model->checkTimer->setInterval(3600 * 1000); // the periodic check runs only where a test calls for it
        model->nlmMonitor()->debounceTimer->setInterval(20);
        return *model;
    }

    // The interfaces the core library holds now (empty: its default interface only).
    std::vector<libtarnova::NetworkInterface> handedOver() {
        std::vector<libtarnova::NetworkInterface> out;
        auto api = host.base->api();
        host.base->run_in_io_thread([&] {
            auto map = api->get_nullable_network_map();
            auto list = map->interfaces.take_immutable();
            for (const auto& item : *list) {
                if (item->id.value != 0) {
                    out.push_back(*item);
                }
            }
        });
        return out;
    }

    std::shared_ptr<SimulatedBackend> backend = std::make_shared<SimulatedBackend>();
    FakeHost host;
    std::unique_ptr<NetworkInterfacesModel> model;
};

} // namespace tarnova::test

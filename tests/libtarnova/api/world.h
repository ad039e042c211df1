#pragma once

// A facade loaded from a built initial data, with client pings set on its bridges as the pingers would.

#include <libtarnova/api.h>
#include <libtarnova/network_map.h>
#include <libtarnova/startup_options.h>

#include "support/initial_data_builder.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <optional>

namespace tarnova_test {

struct World {
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<libtarnova::API> api = std::make_shared<libtarnova::API>(io);
    libtarnova::StartupOptions options;

    std::shared_ptr<libtarnova::NetworkMap> load(const InitialDataBuilder& builder) {
        api->set_user_country(TARNOVA_COUNTRY_CODE("DE"));
        const libtarnova::Error error = api->load_initial_data(builder.gzipped(), options);
        EXPECT_TRUE(error.ok()) << error.what();
        return api->get_nullable_network_map();
    }

    void set_client_ping(int32_t bridge, std::optional<int32_t> v4, std::optional<int32_t> v6,
                         int32_t interface_id = 0) {
        auto found = api->get_nullable_network_map()->find_bs(libtarnova::BridgeServerID(bridge));
        ASSERT_TRUE(found) << bridge;
        libtarnova::DualStackPing ping;
        if (v4) {
            ping.ipv4 = libtarnova::Ping{*v4};
        }
        if (v6) {
            ping.ipv6 = libtarnova::Ping{*v6};
        }
        found->interface_pings[libtarnova::NetworkInterfaceID(interface_id)] = ping;
    }

    const libtarnova::App& app(int32_t id) const { return *api->get_nullable_apps()->at(libtarnova::AppID(id)); }
};

} // namespace tarnova_test

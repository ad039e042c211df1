#pragma once

// What the pinger tests share: a facade on an io_context of the test, bridges made from their service
// message, bridge responders of the test service on loopback addresses of their own, and the process-wide
// ping protocols put back after each test.

#include <libtarnova/api.h>
#include <libtarnova/ping_protocols.h>
#include <libtarnova/servers.h>

#include "service/bridge_ping_responder.h"
#include "tarnova_webservice_protocol_l2.pb.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnova_test {

struct BridgeSpec {
    int32_t id = 1;
    std::string ipv4; // empty: none
    std::string ipv6; // empty: none
    uint16_t tcp_port = 1;
    uint16_t udp_port = 1;
    uint16_t high_udp_port = 0;
    std::string country = "DE";
};

inline std::shared_ptr<libtarnova::BridgeServer> make_bridge(int32_t id, std::string ipv4, std::string ipv6 = {},
                                                             uint16_t tcp_port = 1, uint16_t udp_port = 1,
                                                             uint16_t high_udp_port = 0) {
    BridgeSpec spec;
    spec.id = id;
    spec.ipv4 = std::move(ipv4);
    spec.ipv6 = std::move(ipv6);
    spec.tcp_port = tcp_port;
    spec.udp_port = udp_port;
    spec.high_udp_port = high_udp_port;
    Tarnova_WebService_Protocol_L2::BridgeServer message;
    message.set_id(spec.id);
    message.set_tcp_port(spec.tcp_port);
    message.set_udp_port(spec.udp_port);
    if (spec.high_udp_port != 0) {
        message.set_high_udp_port(spec.high_udp_port);
    }
    if (!spec.ipv4.empty()) {
        message.set_ipv4(spec.ipv4);
    }
    if (!spec.ipv6.empty()) {
        message.set_ipv6(spec.ipv6);
    }
    message.set_country_code(spec.country);
    const std::string bytes = message.SerializeAsString();
    return std::make_shared<libtarnova::BridgeServer>(bytes.data(), bytes.size(), TARNOVA_COUNTRY_CODE("DE"));
}

// Responders for both families of one test bridge, on the same port numbers (a bridge has one TCP and
// one UDP port for both).
struct DualResponder {
    std::shared_ptr<tarnova::test_service::BridgePingResponder> v4;
    std::shared_ptr<tarnova::test_service::BridgePingResponder> v6;

    void set_knobs(const tarnova::test_service::BridgePingKnobs& knobs) {
        v4->set_knobs(knobs);
        if (v6) {
            v6->set_knobs(knobs);
        }
    }
    void stop() {
        v4->stop();
        if (v6) {
            v6->stop();
        }
    }
};

inline DualResponder start_responder(boost::asio::io_context& context, const std::string& ipv4, bool with_ipv6) {
    for (int attempt = 0;; ++attempt) {
        DualResponder r;
        r.v4 = tarnova::test_service::BridgePingResponder::start(context, boost::asio::ip::make_address(ipv4));
        if (!with_ipv6) {
            return r;
        }
        try {
            r.v6 = tarnova::test_service::BridgePingResponder::start(context, boost::asio::ip::make_address("::1"),
                                                                     r.v4->tcp_port(), r.v4->udp_port());
            return r;
        } catch (const boost::system::system_error&) {
            r.v4->stop();
            if (attempt == 20) {
                throw;
            }
        }
    }
}

class PingTest : public testing::Test {
protected:
    void SetUp() override {
        context = std::make_shared<boost::asio::io_context>();
        api = std::make_shared<libtarnova::API>(context);
    }
    void TearDown() override {
        libtarnova::LowerPingProtocols::m_user_protocols = libtarnova::LowerPingProtocols::automatic;
        libtarnova::LowerPingProtocols::m_remote_protocols = libtarnova::LowerPingProtocols::automatic;
        libtarnova::UpperPingProtocols::m_user_protocols = libtarnova::UpperPingProtocols::automatic;
        libtarnova::UpperPingProtocols::m_remote_protocols = libtarnova::UpperPingProtocols::automatic;
    }

    static void use_protocols(uint32_t lower, uint32_t upper) {
        libtarnova::LowerPingProtocols::m_user_protocols = static_cast<libtarnova::LowerPingProtocols::Code>(lower);
        libtarnova::UpperPingProtocols::m_user_protocols = static_cast<libtarnova::UpperPingProtocols::Code>(upper);
    }

    // Runs the context until done() holds or the time is up; false on time-out.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            context->restart();
            context->run_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Lets whatever is still queued run (responders' answers, closes).
    void settle(std::chrono::milliseconds time = std::chrono::milliseconds(50)) {
        context->restart();
        context->run_for(time);
    }

    std::shared_ptr<boost::asio::io_context> context;
    std::shared_ptr<libtarnova::API> api;
};

} // namespace tarnova_test

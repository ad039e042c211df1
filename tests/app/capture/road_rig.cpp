#include "road_rig.h"

#include "capture/packet_device_access.h"
#include "capture_fixture.h"
#include "interception/proxy_conn_owner_cache.h"
#include "platform/packet_device/tap_pair.h"

#include <libtarnova/network_map.h>
#include <libtarnova/servers.h>
#include <libtarnova/startup_options.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace capture_test {

namespace {

constexpr const char* kServer = "192.168.78.10";
constexpr const char* kBridge = "192.168.79.1";

class RigApp : public TestApp {
public:
    RigApp() : TestApp(1) {}
    std::optional<libtarnova::FinalServerID> get_static_fs_id() const override {
        return libtarnova::FinalServerID(100);
    }
    bool automatic_fs() const override { return false; }
    // One bridge socket per flow, of the flow's own protocol.
    tarnova::RouteNumbers route_numbers_for(uint8_t ip_protocol, const tarnova::InterceptionRule*) const override {
        return ip_protocol == 17 ? tarnova::RouteNumbers{0, 1} : tarnova::RouteNumbers{1, 0};
    }
};

// Every flow of the helper program gets one rule.
class RigJudge : public tarnova::FlowJudge {
public:
    RigJudge(const tarnova::InterceptedApp* app, uint8_t kind) : app_(app) {
        auto r = std::make_shared<tarnova::InterceptionRule>();
        r->kind = kind;
        rule_ = r;
    }
    std::shared_ptr<const tarnova::ProxyConnOwner> owner(const tarnova::ConnectionInfo& key) override {
        return cache_.get_owner(key);
    }
    void apps_of(const tarnova::ProxyConnOwner& owner, std::vector<const tarnova::InterceptedApp*>& apps) override {
        apps.clear();
        if (owner.name == L"tarnova_capture_helper") {
            apps.push_back(app_);
        }
    }
    std::shared_ptr<const tarnova::InterceptionRule> matching_rule(const tarnova::InterceptedApp&,
                                                                   const tarnova::ConnectionInfo&,
                                                                   const tarnova::ProxyConnOwner&) override {
        return rule_;
    }

private:
    const tarnova::InterceptedApp* app_;
    tarnova::ProxyConnOwnerCache cache_;
    std::shared_ptr<const tarnova::InterceptionRule> rule_;
};

} // namespace

struct RoadRig::Parts {
    std::unique_ptr<tarnova_test::CaptureTopology> topology;
    std::unique_ptr<HelperProcess> world;
    std::string ready;
    std::unique_ptr<tarnova_test::ScopedNamespaceEntry> inside;
    std::shared_ptr<boost::asio::io_context> io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread io_thread;
    std::shared_ptr<libtarnova::API> api;
    RigApp app;
    std::unique_ptr<tarnova::Proxy> proxy;
};

RoadRig::RoadRig() = default;

RoadRig::~RoadRig() {
    if (!parts_) {
        return;
    }
    parts_->proxy.reset();
    parts_->work.reset();
    if (parts_->io) {
        parts_->io->stop();
    }
    if (parts_->io_thread.joinable()) {
        parts_->io_thread.join();
    }
    parts_->api.reset();
    parts_->inside.reset();
    tarnova::setPacketDeviceFactory({});
    parts_->world.reset();
}

bool RoadRig::start(Mode mode, std::string& error, bool busy_poll) {
    parts_ = std::make_unique<Parts>();
    tarnova_test::CaptureTopologyOptions options;
    options.outside_addresses = {kServer, kBridge};
    parts_->topology = tarnova_test::CaptureTopology::create(options, error);
    if (!parts_->topology) {
        return false;
    }
    const std::string path =
        (std::filesystem::temp_directory_path() / ("tnv-rig-" + std::to_string(::getpid()))).string();
    parts_->world = std::make_unique<HelperProcess>(
        std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "world", "--netns", parts_->topology->outside().name(),
                                 "--bridge", kBridge, "--server", kServer, "--initial-data", path});
    parts_->ready = parts_->world->read_line();
    std::ifstream file(path, std::ios::binary);
    const std::string initial_data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    if (parts_->ready.rfind("ready", 0) != 0) {
        error = "world: " + parts_->ready;
        return false;
    }
    auto device = std::make_shared<tarnova::platform::TapPairDevice>();
    device->add_pair("game", parts_->topology->take_stack_fd(), parts_->topology->take_wire_fd());
    tarnova::setPacketDeviceFactory([device] { return device; });
    if (mode == Mode::direct) {
        return true;
    }
    parts_->inside = std::make_unique<tarnova_test::ScopedNamespaceEntry>(parts_->topology->game());
    parts_->io = std::make_shared<boost::asio::io_context>();
    parts_->api = std::make_shared<libtarnova::API>(parts_->io);
    parts_->api->set_user_country(TARNOVA_COUNTRY_CODE("DE"));
    libtarnova::StartupOptions startup;
    if (!parts_->api->load_initial_data(initial_data, startup).ok()) {
        error = "initial data";
        return false;
    }
    parts_->api->set_user_identity("player@example.com", "hw-1234", "AS3320");
    const std::string bridge = field(parts_->ready, "bridges");
    const auto first = bridge.find(':'), second = bridge.find(':', first + 1);
    auto found = parts_->api->get_nullable_network_map()->find_bs(libtarnova::BridgeServerID(11));
    found->tcp_port = libtarnova::Port(uint16_t(std::stoi(bridge.substr(first + 1, second - first - 1))));
    found->udp_port = libtarnova::Port(uint16_t(std::stoi(bridge.substr(second + 1))));
    libtarnova::DualStackPing ping;
    ping.ipv4 = libtarnova::Ping{5};
    found->interface_pings[libtarnova::NetworkInterfaceID(0)] = ping;
    parts_->work.emplace(parts_->io->get_executor());
    parts_->io_thread = std::thread([io = parts_->io] { io->run(); });

    tarnova::ProxyEnvironment environment;
    environment.capture.io = parts_->io;
    environment.capture.judge =
        std::make_shared<RigJudge>(&parts_->app, mode == Mode::whole_road ? tarnova::rule_proxify : tarnova::rule_pass);
    environment.capture.ignore_192168 = false;
    environment.capture.firewall_test_host.clear();
    environment.capture.traffic_shaper = capture_test::test_shaper();
    if (!busy_poll) {
        environment.capture.busy_poll = std::chrono::microseconds::zero();
    }
    environment.api = parts_->api;
    environment.listen = tarnova::interfaceAddresses(tarnova_test::CaptureTopology::stack_interface);
    parts_->proxy = std::make_unique<tarnova::Proxy>(nullptr, environment);
    QObject::connect(parts_->proxy.get(), &tarnova::Proxy::local_server_is_about_to_start,
                     [](std::shared_ptr<tarnova::LocalServer> server) {
                         server->on_connection_created = [](const std::shared_ptr<tarnova::Connection>&) {};
                         server->on_connection_closing = [](const std::shared_ptr<tarnova::Connection>&) {};
                         server->on_connection_closed = [](const std::shared_ptr<tarnova::Connection>&) {};
                         server->on_connection_rejected = [](const std::shared_ptr<tarnova::Connection>&, const char*) {
                         };
                         server->on_high_rtt_detected = [] {};
                     });
    if (!parts_->proxy->start(tarnova::DivertDriver::winpkf)) {
        error = "proxy did not start";
        return false;
    }
    return true;
}

std::unique_ptr<HelperProcess> RoadRig::game(const char* protocol) {
    auto game = std::make_unique<HelperProcess>(std::vector<std::string>{
        TARNOVA_CAPTURE_HELPER, "game", "--netns", parts_->topology->game().name(), std::string("--") + protocol,
        std::string(kServer) + ":" + field(parts_->ready, protocol)});
    return game->read_line().rfind("ready", 0) == 0 ? std::move(game) : nullptr;
}

} // namespace capture_test

// The connection-filter path and the traffic shaper together: the test plays the kit's threads on the simulated
// kit, and the simulated flow-control backend shows which control each connection and socket ends up on.

#include "capture/netfilter/nfsdk_path.h"
#include "capture/winpk_filter_thread.h"
#include "capture_fixture.h"
#include "log_lines.h"

#include "apps/app.h"
#include "interception/registered_app.h"
#include "platform/connection_filter/simulated_kit.h"
#include "platform/flow_control/simulated_backend.h"
#include "shaper/traffic_shaper.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

using namespace tarnova;
namespace nf = tarnova::platform::nf;
using capture_test::log_lines;
using capture_test::TestJudge;
using platform::flow_control::SimulatedBackend;

namespace {

constexpr uint32_t kShellPid = 50;
constexpr uint32_t kBrowserPid = 777;
constexpr uint32_t kGamePid = 4242;
const QString kBrowser = "/usr/bin/browser";
const QString kGame = "/opt/games/game.exe";

// The registry's view of an app, switched on and off by the test.
class SwitchedApp : public RegisteredApp {
public:
    explicit SwitchedApp(const App& app) : RegisteredApp(app) {}
    bool is_enabled() const override { return enabled; }
    std::atomic<bool> enabled{true};
};

class NfsdkShaperTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_lines().clear();
        kit->process_paths[kBrowserPid] = kBrowser.toStdString();
        kit->process_paths[kGamePid] = kGame.toStdString();
        processes[1] = {1, 0, "systemd"};
        processes[kShellPid] = {kShellPid, 1, "systemd"};
        processes[kBrowserPid] = {kBrowserPid, kShellPid, "browser"};
        processes[kGamePid] = {kGamePid, kShellPid, "game.exe"};
        judge->game_apps = {&view};
        judge->set_rule(&view, rule_proxify);

        TrafficShaper::Environment env;
        env.flowControl = backend;
        env.packetMethod = [] { return std::optional<DivertDriver>(DivertDriver::nfsdk); };
        env.appEnabled = [this](const App* a) { return a == &model && view.enabled; };
        env.runningProcesses = [this] { return processes; };
        env.imagePath = [this](uint32_t pid) { return kit->process_paths.count(pid) ? kit->process_paths[pid] : ""; };
        env.shellPid = [] { return kShellPid; };
        env.systemRoot = "/";
        shaper = std::make_shared<TrafficShaper>(std::move(env));
    }
    void TearDown() override {
        if (thread) {
            thread->stop(true);
        }
    }

    bool start() {
        CaptureContext context;
        context.judge = judge;
        context.io = io;
        context.nf_kit = kit;
        context.firewall_test_host.clear();
        context.traffic_shaper = shaper;
        thread = std::make_shared<WinpkFilterThread>(DivertDriver::nfsdk, table, context);
        thread->set_local_server_tcp_ports(41000, 41006);
        generic.clear();
        QObject::connect(thread.get(), &WinpkFilterThread::generic_error_occurred,
                         [this](QString text) { generic.push_back(text.toStdString()); });
        return thread->start();
    }
    // Shaping on with global limits, so that class limits are in force.
    void shape() {
        ASSERT_TRUE(shaper->set_enabled(true));
        shaper->set_download_limit(100000);
        shaper->set_upload_limit(100000);
        ASSERT_TRUE(shaper->is_active());
    }

    nf::EventHandler& handler() { return *kit->handler(); }
    nf::TcpConnInfo connect(uint64_t id, uint32_t pid, uint16_t local_port, const std::string& remote) {
        nf::TcpConnInfo info;
        info.process_id = pid;
        info.ip_family = AF_INET;
        info.local_address = nf::sockAddr("10.0.0.2", local_port);
        info.remote_address = nf::sockAddr(remote, 443);
        handler().tcpConnectRequest(id, &info);
        return info;
    }
    void create_udp(uint64_t id, uint32_t pid, uint16_t port) {
        nf::UdpConnInfo info;
        info.process_id = pid;
        info.ip_family = AF_INET;
        info.local_address = nf::sockAddr("10.0.0.2", port);
        handler().udpCreated(id, &info);
    }
    void send(uint64_t id, const std::string& remote, uint16_t port) {
        const nf::SockAddr to = nf::sockAddr(remote, port);
        nf::UdpOptions options;
        const std::string data = "payload";
        handler().udpSend(id, to.data(), data.data(), int(data.size()), &options);
    }
    void close_tcp(uint64_t id) {
        nf::TcpConnInfo info;
        handler().tcpClosed(id, &info);
    }
    void close_udp(uint64_t id) {
        nf::UdpConnInfo info;
        handler().udpClosed(id, &info);
    }

    std::shared_ptr<nf::SimulatedKit> kit = std::make_shared<nf::SimulatedKit>();
    std::shared_ptr<SimulatedBackend> backend = std::make_shared<SimulatedBackend>();
    std::shared_ptr<TestJudge> judge = std::make_shared<TestJudge>();
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<ProtocolControlBlocks> table = std::make_shared<ProtocolControlBlocks>();
    platform::ProcessTable processes;
    App model{AppDefinition{}, nullptr, std::nullopt, nullptr};
    SwitchedApp view{model};
    std::shared_ptr<TrafficShaper> shaper;
    std::shared_ptr<WinpkFilterThread> thread;
    std::vector<std::string> generic;
};

TEST_F(NfsdkShaperTest, AProcessesConnectionAndSocketShareItsClassControlUntilBothClose) {
    shape();
    ASSERT_TRUE(start());
    ASSERT_EQ(backend->controls().size(), 3u); // global, primary, secondary
    ASSERT_NE(shaper->secondary_handle(), 0u);

    const auto info = connect(11, kBrowserPid, 50000, "93.184.216.34");
    EXPECT_EQ(info.filtering_flag, nf::flags::control_flow);
    auto cls = shaper->find_class(kBrowser);
    ASSERT_TRUE(cls);
    ASSERT_NE(cls->ruleHandle.load(), 0u);
    EXPECT_EQ(backend->tcpHandle(11), cls->ruleHandle.load());
    EXPECT_EQ(backend->control(cls->ruleHandle)->params->parent(), shaper->secondary_handle());
    EXPECT_EQ(log_lines().count("[TrafficShaper] shape connection: "), 1u);

    create_udp(21, kBrowserPid, 50001);
    send(21, "93.184.216.34", 3478);
    send(21, "93.184.216.34", 3478);
    EXPECT_EQ(backend->udpHandle(21), cls->ruleHandle.load());
    EXPECT_EQ(kit->sent().size(), 2u);
    EXPECT_EQ(log_lines().count("[TrafficShaper] shape connection: "), 2u) << "once per socket";

    close_tcp(11);
    EXPECT_EQ(shaper->find_class(kBrowser), cls) << "the socket still holds the class";
    close_udp(21);
    EXPECT_EQ(shaper->find_class(kBrowser), nullptr);
    EXPECT_EQ(backend->controls().size(), 3u) << "the class's control went with it";

    // The program's own connections and special-purpose destinations are never bound.
    connect(12, uint32_t(::getpid()), 50002, "93.184.216.34");
    const auto local = connect(13, kBrowserPid, 50003, "192.168.1.10");
    EXPECT_EQ(local.filtering_flag, 0u);
    EXPECT_EQ(shaper->find_class(kBrowser), nullptr);

    thread->stop(true);
    EXPECT_TRUE(backend->controls().empty());
    EXPECT_EQ(shaper->global_handle(), 0u);
}

TEST_F(NfsdkShaperTest, RelayedFlowsMoveTheirClassToTheMonitorControlUntilTheAppIsSwitchedOff) {
    shape();
    ASSERT_TRUE(start());
    // The game's own direct traffic first: under its class's rule.
    judge->set_rule(&view, rule_pass);
    create_udp(31, kGamePid, 40000);
    send(31, "151.101.1.5", 9000);
    auto cls = shaper->find_class(kGame);
    ASSERT_TRUE(cls);
    const uint32_t rule = cls->ruleHandle;
    ASSERT_NE(rule, 0u);
    EXPECT_EQ(backend->udpHandle(31), rule);
    connect(32, kGamePid, 40001, "151.101.1.5");
    EXPECT_EQ(backend->tcpHandle(32), rule);

    // A relayed flow of the same socket: the socket leaves shaping and sits on the monitor control; the class
    // now carries optimised traffic, so its other endpoint moves there too.
    judge->set_rule(&view, rule_proxify);
    send(31, "151.101.1.5", 9001);
    EXPECT_EQ(log_lines().count("[TrafficShaper] disable shaping on connection: "), 1u);
    ASSERT_TRUE(cls->optimized.load());
    const uint32_t monitor = cls->monitorHandle;
    ASSERT_NE(monitor, 0u);
    EXPECT_EQ(backend->udpHandle(31), monitor);
    EXPECT_EQ(backend->tcpHandle(32), monitor);
    const auto relayed = connect(33, kGamePid, 40002, "151.101.1.6");
    EXPECT_EQ(relayed.filtering_flag, nf::flags::control_flow);
    EXPECT_EQ(backend->tcpHandle(33), monitor);
    EXPECT_EQ(log_lines().count("[TrafficShaper] shape connection: "), 2u) << "relayed flows are not logged";

    // Switched off: the class's direct connection goes back under its rule; relayed ones stay on the monitor.
    view.enabled = false;
    thread->on_app_status_changed(&view);
    EXPECT_FALSE(cls->optimized.load());
    EXPECT_EQ(backend->tcpHandle(32), rule);
    EXPECT_EQ(backend->tcpHandle(33), monitor);
    EXPECT_EQ(backend->udpHandle(31), monitor);
}

TEST_F(NfsdkShaperTest, ABlockedClassLosesItsConnectionsAndDatagramsOnlyWhileShapingIsOn) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(shaper->set_rule(kBrowser, ShapingRule{ShapingPolicy::Block, 0, 0}, "browser"));
    // Off: nothing is blocked.
    EXPECT_EQ(connect(11, kBrowserPid, 50000, "93.184.216.34").filtering_flag & nf::flags::block, 0u);
    close_tcp(11);

    shape();
    EXPECT_EQ(connect(12, kBrowserPid, 50001, "93.184.216.34").filtering_flag, nf::flags::block);
    EXPECT_EQ(connect(13, kBrowserPid, 50002, "151.101.1.5").filtering_flag, nf::flags::block);
    close_tcp(12);
    close_tcp(13);
    EXPECT_EQ(shaper->find_class(kBrowser), nullptr);
    create_udp(21, kBrowserPid, 50003);
    send(21, "93.184.216.34", 3478);
    EXPECT_TRUE(kit->sent().empty());
    EXPECT_TRUE(kit->offloaded().empty());
    EXPECT_EQ(log_lines().count("Untracked UDP connection"), 0u);
}

TEST_F(NfsdkShaperTest, FlowControlFailuresStopTheStartAndLeaveNoControls) {
    backend->failNext(SimulatedBackend::Call::add);
    EXPECT_FALSE(start());
    EXPECT_EQ(generic, std::vector<std::string>{"Cannot set up traffic shaper"});
    EXPECT_FALSE(kit->initialised());
    thread->stop(true);
    thread.reset();

    kit->rules_status = nf::status_io_error;
    EXPECT_FALSE(start());
    EXPECT_EQ(generic, std::vector<std::string>{"Cannot update filter rules"});
    EXPECT_TRUE(backend->controls().empty());
    EXPECT_EQ(shaper->global_handle(), 0u);
}

TEST_F(NfsdkShaperTest, EnablingAnAppTakesExistingSocketsOutOfShaping) {
    shape();
    ASSERT_TRUE(start());
    create_udp(21, kBrowserPid, 50000);
    send(21, "93.184.216.34", 3478);
    ASSERT_NE(backend->udpHandle(21), 0u);
    thread->on_app_status_changed(&view); // enabled
    EXPECT_EQ(backend->udpHandle(21), 0u);
    EXPECT_EQ(log_lines().count("Reset UDP socket #21"), 1u);
}

} // namespace

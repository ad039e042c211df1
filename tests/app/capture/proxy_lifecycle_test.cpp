#include "capture/proxy.h"

#include "capture_fixture.h"
#include "platform/connection_filter/simulated_kit.h"

#include <QCoreApplication>

#include <boost/asio/executor_work_guard.hpp>

using namespace tarnova;
using namespace std::chrono_literals;

namespace {

// A proxy run on a simulated adapter set, with a real local server on loopback and an unloaded core library.
struct ProxyRun : ::testing::Test {
    std::shared_ptr<platform::SimulatedAdapterSet> device = std::make_shared<platform::SimulatedAdapterSet>();
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io->get_executor()};
    std::thread io_thread{[this] { io->run(); }};
    std::shared_ptr<libtarnova::API> api = std::make_shared<libtarnova::API>(io);

    void SetUp() override {
        device->add_adapter("eth0", capture_test::kStackMac);
        setPacketDeviceFactory([this] { return device; });
        capture_test::log_lines().clear();
    }
    void TearDown() override {
        setPacketDeviceFactory({});
        work.reset();
        io->stop();
        io_thread.join();
    }

    ProxyEnvironment environment() {
        ProxyEnvironment e;
        e.capture.io = io;
        e.capture.judge = std::make_shared<capture_test::TestJudge>();
        e.capture.firewall_test_host.clear();
        e.capture.traffic_shaper = capture_test::test_shaper();
        e.api = api;
        e.listen = LocalServer::ListenAddresses{};
        return e;
    }
};

bool wait_for(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

TEST_F(ProxyRun, StartsInOrderStopsOnceAndReportsTheEnd) {
    Proxy proxy(nullptr, environment());
    std::vector<std::string> order;
    int stopped = 0;
    QObject::connect(&proxy, &Proxy::local_server_is_about_to_start, [&](std::shared_ptr<LocalServer> server) {
        capture_test::no_local_server_handlers(server);
        order.push_back("local server");
    });
    QObject::connect(&proxy, &Proxy::winpkf_thread_is_about_to_start, [&](std::shared_ptr<WinpkFilterThread> t) {
        // The packet side knows the local server's ports before it starts.
        EXPECT_FALSE(t->is_started());
        order.push_back("packet side");
    });
    QObject::connect(&proxy, &Proxy::stopped, [&] { ++stopped; });
    ASSERT_TRUE(proxy.start(DivertDriver::winpkf));
    EXPECT_EQ(order, (std::vector<std::string>{"local server", "packet side"}));
    EXPECT_TRUE(wait_for([&] { return device->is_filtering(1); }));
    proxy.stop();
    proxy.stop();
    EXPECT_TRUE(wait_for([&] { return stopped == 1; }));
    EXPECT_EQ(capture_test::log_lines().count("Proxy stop called (destruct=0)"), 1u);
    EXPECT_EQ(stopped, 1);
}

TEST_F(ProxyRun, DestroyingARunningProxyStopsWithoutReportingIt) {
    int stopped = 0;
    {
        Proxy proxy(nullptr, environment());
        QObject::connect(&proxy, &Proxy::local_server_is_about_to_start, &capture_test::no_local_server_handlers);
        QObject::connect(&proxy, &Proxy::stopped, [&] { ++stopped; });
        ASSERT_TRUE(proxy.start(DivertDriver::winpkf));
        EXPECT_TRUE(wait_for([&] { return device->is_filtering(1); }));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(capture_test::log_lines().count("Proxy stop called (destruct=1)"), 1u);
    // The packet side let go of the adapter: frames cross by themselves again.
    EXPECT_FALSE(device->is_filtering(1));
}

TEST_F(ProxyRun, APacketSideThatCannotStartStopsTheLocalServer) {
    // A connection-filter kit that refuses to start (never the machine's own firewall in a test).
    ProxyEnvironment e = environment();
    auto kit = std::make_shared<platform::nf::SimulatedKit>();
    kit->init_status = platform::nf::status_fail;
    e.capture.nf_kit = kit;
    Proxy proxy(nullptr, e);
    std::shared_ptr<LocalServer> server;
    QObject::connect(&proxy, &Proxy::local_server_is_about_to_start, [&](std::shared_ptr<LocalServer> s) {
        capture_test::no_local_server_handlers(s);
        server = s;
    });
    EXPECT_FALSE(proxy.start(DivertDriver::nfsdk));
    ASSERT_TRUE(server);
    EXPECT_EQ(capture_test::log_lines().count("Proxy stop called (destruct=0)"), 1u);
}

TEST_F(ProxyRun, ThePacketSideRefusesToStartWithoutItsPorts) {
    struct Case {
        uint16_t tcp4, tcp6, udp;
        bool shaper;
        const char* error;
    } cases[] = {
        {0, 40006, 40001, true, "Port of local TCP server is not defined"},
        {40000, 40006, 0, true, "Port of local UDP server is not defined"},
        {40000, 40006, 40001, false, "Traffic shaper is not set"},
    };
    for (const auto& c : cases) {
        CaptureContext context = environment().capture;
        if (!c.shaper) {
            context.traffic_shaper.reset();
        }
        auto thread = std::make_shared<WinpkFilterThread>(DivertDriver::winpkf,
                                                          std::make_shared<ProtocolControlBlocks>(), context);
        QString error;
        QObject::connect(thread.get(), &WinpkFilterThread::generic_error_occurred, [&](QString text) { error = text; });
        thread->set_local_server_tcp_ports(c.tcp4, c.tcp6);
        thread->set_local_server_udp_port(c.udp);
        EXPECT_FALSE(thread->start());
        EXPECT_EQ(error.toStdString(), c.error);
    }
    // Without the IPv6 port the packet side runs (IPv6 flows then have nowhere to go, but IPv4 ones do).
    auto thread = std::make_shared<WinpkFilterThread>(DivertDriver::winpkf, std::make_shared<ProtocolControlBlocks>(),
                                                      environment().capture);
    thread->set_local_server_tcp_ports(40000, 0);
    thread->set_local_server_udp_port(40001);
    ASSERT_TRUE(thread->start());
    thread->set_local_server_tcp_ports(1, 1);
    EXPECT_EQ(capture_test::log_lines().count("Port of local TCP server must be set before thread start"), 1u);
    thread->stop(true);
    // A packet side whose device is not loaded says so and ends; stopping it afterwards does not wait.
    device->set_driver_loaded(false);
    auto unloaded = std::make_shared<WinpkFilterThread>(DivertDriver::winpkf, std::make_shared<ProtocolControlBlocks>(),
                                                        environment().capture);
    std::atomic<int> driver_errors{0};
    QObject::connect(unloaded.get(), &WinpkFilterThread::specific_error_occurred,
                     [&](ProxyErrorCode code) { driver_errors += code == ProxyErrorCode::DriverNotLoaded; });
    unloaded->set_local_server_tcp_ports(40000, 0);
    unloaded->set_local_server_udp_port(40001);
    ASSERT_TRUE(unloaded->start());
    EXPECT_TRUE(wait_for([&] { return driver_errors.load() == 1; }));
    unloaded->stop(true);
}

} // namespace

// The application object's records of bridge sockets: the record as the core library's report makes it, its
// round-trip statistics, and the records' life from the core library's socket callbacks, delivered from another
// thread as the I/O thread delivers them.

#include "application_fixture.h"

#include "application/socket_record.h"
#include "routes/bridge_server.h"
#include "routes/rtt_samples.h"

#include <boost/asio/io_context.hpp>

#include <thread>

using namespace application_test;
using tarnova::Socket;

namespace {

std::shared_ptr<libtarnova::BridgePoolSocket> makeBridgeSocket(uint32_t poolId, bool tcp) {
    static auto context = std::make_shared<boost::asio::io_context>();
    return std::make_shared<libtarnova::BridgePoolSocket>(
        context, libtarnova::BridgePoolID(poolId),
        tcp ? libtarnova::BridgeProtocol::tcp : libtarnova::BridgeProtocol::udp, libtarnova::Route{}, nullptr);
}

libtarnova::BridgePoolSocketStartupInfo startupInfo(const std::shared_ptr<tarnova::Connection>& connection,
                                                    std::shared_ptr<libtarnova::BridgePoolSocket> socket,
                                                    uint32_t protocol, uint8_t ipVersion) {
    libtarnova::BridgePoolSocketStartupInfo info;
    info.pool = connection->pool;
    info.socket = std::move(socket);
    info.route.first_bridge = libtarnova::BridgeServerID(31);
    info.route.flags = 2;
    info.created = 123456789;
    info.protocol = protocol;
    info.ip_version = ipVersion;
    return info;
}

TEST(SocketRecord, TakesTheReportWithoutOwningTheSocketOrKeepingTheApplication) {
    auto connection = makeConnection(7, 400);
    auto socket = makeBridgeSocket(7, false);
    const long poolCount = connection->pool.use_count();
    auto info = startupInfo(connection, socket, 4, 6);
    const long socketCount = socket.use_count();
    {
        auto record = std::make_shared<Socket>(info, nullptr);
        EXPECT_EQ(connection->pool.use_count(), poolCount + 2) << "the report's copy and the record";
        EXPECT_EQ(socket.use_count(), socketCount) << "weak: the record does not keep the socket";
        EXPECT_EQ(record->bridgeSocket.lock(), socket);
        EXPECT_EQ(record->bridgePool, connection->pool);
        EXPECT_EQ(record->protocol, 4u);
        EXPECT_EQ(record->ipVersion, 6);
        EXPECT_EQ(record->route.first_bridge.value, 31);
        EXPECT_EQ(record->route.flags, 2);
        EXPECT_EQ(record->createdAt, 123456789);

        EXPECT_FALSE(record->closed);
        EXPECT_EQ(record->bridgeServer, nullptr);
        EXPECT_EQ(record->rttGenerator, nullptr);
        EXPECT_EQ(record->rttMin, 2147483647);
        EXPECT_EQ(record->rttMax, -2147483647 - 1);
        EXPECT_EQ(record->rttCount, 0u);
        EXPECT_EQ(record->rttTotal, 0);
        EXPECT_FALSE(record->lastRtt.has_value());
        EXPECT_EQ(record->jitter, 0.0);
        EXPECT_EQ(record->previousRtt, -1);

        // A bridge record set later goes with the record; the generator it points at does not.
        tarnova::BridgeServerInfo entry;
        entry.id = 31;
        entry.ipv4.set_ipv4(0x7f000001);
        auto bridge = std::make_shared<tarnova::BridgeServer>(entry);
        record->bridgeServer = bridge;
        tarnova::RTT_SamplesGenerator generator;
        record->rttGenerator = &generator;
        std::weak_ptr<tarnova::BridgeServer> weakBridge = bridge;
        bridge.reset();
        record.reset();
        EXPECT_TRUE(weakBridge.expired());
        EXPECT_EQ(generator.samples.size(), 0u) << "still alive and usable";
    }
    EXPECT_EQ(connection->pool.use_count(), poolCount + 1);
    info.socket.reset();
    socket.reset();

    // An empty socket reference gives an empty bridgeSocket and nothing else differs; TCP over IPv4 too.
    auto tcp = std::make_shared<Socket>(startupInfo(connection, nullptr, 2, 4), nullptr);
    EXPECT_TRUE(tcp->bridgeSocket.expired());
    EXPECT_EQ(tcp->protocol, 2u);
    EXPECT_EQ(tcp->ipVersion, 4);
}

TEST(SocketRecord, RoundTripsMakeTheStatisticsAndTheJitter) {
    auto connection = makeConnection(7, 400);
    Socket record(startupInfo(connection, nullptr, 4, 4), nullptr);
    tarnova::addRoundTrip(record, 40);
    EXPECT_EQ(record.lastRtt, 40);
    EXPECT_EQ(record.rttMin, 40);
    EXPECT_EQ(record.rttMax, 40);
    EXPECT_EQ(record.rttCount, 1u);
    EXPECT_EQ(record.rttTotal, 40);
    EXPECT_EQ(record.jitter, 0.0) << "the first value has nothing to differ from";
    EXPECT_EQ(record.previousRtt, 40);

    tarnova::addRoundTrip(record, 50);
    EXPECT_EQ(record.lastRtt, 50);
    EXPECT_EQ(record.rttMin, 40);
    EXPECT_EQ(record.rttMax, 50);
    EXPECT_EQ(record.rttCount, 2u);
    EXPECT_EQ(record.rttTotal, 90);
    EXPECT_DOUBLE_EQ(record.jitter, 0.625);
    EXPECT_EQ(record.previousRtt, 50);
    EXPECT_DOUBLE_EQ(static_cast<double>(record.rttTotal) / static_cast<double>(record.rttCount), 45.0);

    // 65,535 ms and 0 ms are ordinary samples; the total stops at its largest value instead of turning negative.
    Socket slow(startupInfo(connection, nullptr, 4, 4), nullptr);
    for (int i = 0; i < 32769; ++i) {
        tarnova::addRoundTrip(slow, 65535);
    }
    EXPECT_EQ(slow.rttTotal, 2147483647);
    EXPECT_GT(static_cast<double>(slow.rttTotal) / static_cast<double>(slow.rttCount), 0.0);
    tarnova::addRoundTrip(slow, 0);
    EXPECT_EQ(slow.rttMin, 0);
    EXPECT_EQ(slow.rttMax, 65535);
    EXPECT_EQ(slow.rttTotal, 2147483647);
}

TEST(SocketRecord, LifeFromTheCoreLibrarysReportsToItsRetirement) {
    AppRun run({"--skip-update"});
    ASSERT_TRUE(run.opened);
    run.init();
    TarnovaApp& app = *run.app;
    auto connection = makeConnection(7, 400);
    auto socket = makeBridgeSocket(7, true);
    auto* key = socket.get();

    // Slots run with the table's mutex held and may read the table again.
    std::shared_ptr<Socket> created;
    std::size_t listedInCreated = 0;
    QObject::connect(&app, &TarnovaApp::socket_created, &app, [&](const std::shared_ptr<Socket>& record) {
        created = record;
        listedInCreated = app.socketsOfConnection(7).size();
    });
    struct AtClose {
        bool closed = false;
        bool generatorSet = false;
        std::size_t listed = 0;
    };
    std::vector<AtClose> closes;
    QObject::connect(&app, &TarnovaApp::socket_closed, &app, [&](const std::shared_ptr<Socket>& record) {
        closes.push_back({record->closed, record->rttGenerator != nullptr, app.socketsOfConnection(7).size()});
    });

    EXPECT_EQ(QMetaType::fromName("std::shared_ptr<Socket>"), QMetaType::fromType<std::shared_ptr<Socket>>());
    auto info = startupInfo(connection, socket, 2, 4);
    std::thread([&] { tarnova_callback_connection_socket_created(&info); }).join();
    ASSERT_TRUE(waitFor([&] { return created != nullptr; }, 3000));
    info.socket.reset();
    EXPECT_EQ(listedInCreated, 1u);
    EXPECT_EQ(app.findSocket(key), created);
    EXPECT_TRUE(app.socketsOfConnection(8).empty()) << "another connection's records";

    // The generator: the application object's child, two seconds of warm-up from its first sample, slot mode.
    tarnova::RTT_SamplesGenerator* generator = created->rttGenerator;
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->parent(), &app);
    QPointer<tarnova::RTT_SamplesGenerator> watched(generator);
    std::thread([&] {
        tarnova_callback_connection_socket_rtt_measured(socket, libtarnova::Ping{20});
        tarnova_callback_connection_socket_rtt_measured(socket, libtarnova::Ping{36});
    }).join();
    ASSERT_TRUE(waitFor([&] { return created->rttCount == 2; }, 3000));
    EXPECT_DOUBLE_EQ(created->jitter, 1.0);
    EXPECT_EQ(created->lastRtt, 36);
    EXPECT_EQ(generator->samples.size(), 0u) << "both inside the warm-up";
    // Past the warm-up, in one half-second slot and then a later one.
    const int64_t slotTicks = 5'000'000;
    const auto later = tarnova::RTT_Sample::now() + std::chrono::seconds(3);
    const tarnova::RTT_Sample::time_point slot{
        tarnova::RTT_Sample::duration(later.time_since_epoch().count() / slotTicks * slotTicks)};
    generator->samples.addSample(50, slot + std::chrono::milliseconds(100));
    generator->samples.addSample(60, slot + std::chrono::milliseconds(300));
    generator->samples.addSample(70, slot + std::chrono::seconds(2));
    ASSERT_EQ(generator->samples.size(), 1u) << "one sample for the slot of 50 and 60";
    EXPECT_EQ(generator->samples.snapshot().front().time, slot);
    EXPECT_EQ(generator->samples.snapshot().front().value, 60);

    // Closed, then deleted: the first report retires the record once; the later one and late round trips find
    // nothing. A reader's copy stays, closed, with frozen statistics.
    std::thread([&] { tarnova_callback_connection_socket_closed(socket); }).join();
    ASSERT_TRUE(waitFor([&] { return !closes.empty(); }, 3000));
    socket.reset(); // the deleted report
    QTest::qWait(50);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].closed);
    EXPECT_TRUE(closes[0].generatorSet) << "deleted only after the signal";
    EXPECT_EQ(closes[0].listed, 1u) << "still in the table while the signal runs";
    EXPECT_TRUE(created->closed);
    EXPECT_EQ(created->rttGenerator, nullptr);
    EXPECT_TRUE(app.socketsOfConnection(7).empty());
    EXPECT_EQ(app.findSocket(key), nullptr);
    ASSERT_TRUE(waitFor([&] { return watched.isNull(); }, 3000)) << "deferred deletion of the generator";
    app.onSocketRttMeasured(key, libtarnova::Ping{99});
    EXPECT_EQ(created->rttCount, 2u);
}

TEST(SocketRecord, ADeletedReportAloneRetiresTheRecord) {
    AppRun run({"--skip-update"});
    ASSERT_TRUE(run.opened);
    run.init();
    TarnovaApp& app = *run.app;
    auto connection = makeConnection(9, 400);
    auto socket = makeBridgeSocket(9, false);
    QSignalSpy closed(&app, &TarnovaApp::socket_closed);
    auto info = startupInfo(connection, socket, 4, 6);
    tarnova_callback_connection_socket_created(&info);
    info.socket.reset();
    ASSERT_TRUE(waitFor([&] { return app.socketsOfConnection(9).size() == 1; }, 3000));
    auto record = app.socketsOfConnection(9).front();
    std::thread([&] { socket.reset(); }).join();
    ASSERT_TRUE(waitFor([&] { return closed.count() == 1; }, 3000));
    EXPECT_TRUE(record->closed);
    EXPECT_TRUE(record->bridgeSocket.expired());
    EXPECT_TRUE(app.socketsOfConnection(9).empty());
}

} // namespace

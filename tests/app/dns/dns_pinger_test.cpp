#include "dns/dns_pinger.h"

#include "service/dns/dns_test_server.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tarnova;
using namespace tarnova::test;

namespace {

// Pings the server once and collects what the pinger reports until it has decided.
QStringList pingOnce(DnsPinger& pinger, const std::string& address, int timeoutMs) {
    QStringList events;
    QEventLoop loop;
    auto c1 = QObject::connect(&pinger, &DnsPinger::success, [&](int, int) { events << "success"; });
    auto c2 = QObject::connect(&pinger, &DnsPinger::dnsReply, [&](const QHostAddress& from, bool records, int) {
        events << QString("reply %1 %2").arg(from.toString()).arg(records);
        loop.quit();
    });
    auto c3 = QObject::connect(&pinger, &DnsPinger::failed, [&](QAbstractSocket::SocketError error) {
        events << (error == QAbstractSocket::SocketTimeoutError ? "timeout" : "failed");
        loop.quit();
    });
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    pinger.ping(QHostAddress(QString::fromStdString(address)), timeoutMs);
    loop.exec();
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    QObject::disconnect(c3);
    return events;
}

} // namespace

TEST(DnsPinger, TimesRepliesOfTheQueriedServerOnly) {
    DnsTestServer server("127.0.0.1"), other("127.0.0.1");
    server.setAnswers({"192.0.2.1"});
    DnsPinger pinger;
    pinger.setPort(server.port());
    pinger.setQueryName("probe.tarnova.test");
    pinger.setReportReplies(true);

    EXPECT_EQ(pingOnce(pinger, "127.0.0.1", 500), (QStringList{"success", "reply 127.0.0.1 1"}));
    EXPECT_EQ(server.names(), std::vector<std::string>{"probe.tarnova.test"});

    server.setAnswers({});
    EXPECT_EQ(pingOnce(pinger, "127.0.0.1", 500), (QStringList{"success", "reply 127.0.0.1 0"}));

    // A reply with the right identifier from another socket is not the server's answer.
    server.setAnswers({"192.0.2.1"});
    server.replyFrom(other);
    EXPECT_EQ(pingOnce(pinger, "127.0.0.1", 200), QStringList{"timeout"});

    DnsTestServer slow("127.0.0.1");
    slow.setDelay(std::chrono::milliseconds(300));
    pinger.setPort(slow.port());
    EXPECT_EQ(pingOnce(pinger, "127.0.0.1", 100), QStringList{"timeout"});
    // The late reply that follows is ignored.
    QEventLoop wait;
    QStringList late;
    QObject::connect(&pinger, &DnsPinger::success, [&](int, int) { late << "success"; });
    QTimer::singleShot(400, &wait, &QEventLoop::quit);
    wait.exec();
    EXPECT_TRUE(late.isEmpty());
}

#include "core/single_instance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>

#include <gtest/gtest.h>

using namespace tarnova;

namespace {

void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void send(const QString& server, const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(server);
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write(bytes);
    socket.flush();
    socket.waitForBytesWritten(500);
    spin(100);
}

TEST(SingleInstance, OnlyAnExactShowActivatesOncePerRequest) {
    QString name = QStringLiteral("TarnovaInstanceServerTest%1").arg(QCoreApplication::applicationPid());
    QObject context;
    int activations = 0;
    auto server = startInstanceServer(name, &context, [&activations] { ++activations; });
    ASSERT_NE(server, nullptr);

    send(name, "show\n");
    send(name, "hello");
    EXPECT_EQ(activations, 0);

    handOverToRunningInstance(name);
    spin(200);
    EXPECT_EQ(activations, 1);
    handOverToRunningInstance(name);
    spin(200);
    EXPECT_EQ(activations, 2);

    server.reset();
    handOverToRunningInstance(name); // nobody listens: returns quietly
    EXPECT_EQ(activations, 2);
}

} // namespace

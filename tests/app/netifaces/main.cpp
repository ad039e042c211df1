// The interfaces side's tests run inside a Qt application, with a log that records every message, and trust
// the local test service's certificate authority the way the program trusts the system's.

#include "service/test_ca.h"
#include "support.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    tarnova::Log::create()->addWriter(tarnova::test::capture());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromData(
        QByteArray::fromStdString(tarnova_test_service::TestCertificateAuthority::shared().certificate_pem())));
    QSslConfiguration::setDefaultConfiguration(tls);
    tarnova::ConnectivityProbe::setTargets(tarnova::test::loopbackTargets());
    return RUN_ALL_TESTS();
}

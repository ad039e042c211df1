#include "netifaces/ip_info.h"

#include "service/public_ip/public_ip_service.h"
#include "support.h"

namespace tarnova {
namespace {

using tarnova_test_service::PublicIpService;
using test::waitFor;
namespace ip = boost::asio::ip;

class IpInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::capture()->clear();
        NetworkInterfacesHost::setInstance(&host);
    }
    void TearDown() override {
        NetworkInterfacesHost::setInstance(nullptr);
        IpInfo::setAlternativeHosts(savedPairs);
    }

    // Runs one lookup to its end; the result is null when the lookup could not start.
    IpInfo* run(const QHostAddress& local, std::optional<bool>& result) {
        IpInfo* info = IpInfo::lookup(parentObject, local);
        if (info != nullptr) {
            QObject::connect(info, &IpInfo::finished, [&](bool success) { result = success; });
            EXPECT_TRUE(waitFor([&] { return result.has_value(); }, 10000));
        }
        return info;
    }

    test::FakeHost host;
    QObject owner;
    QObject* parentObject = &owner; // lookups live on the thread of their parent
    QList<QPair<QString, QString>> savedPairs = IpInfo::alternativeHosts();
};

TEST_F(IpInfoTest, BoundLookupReadsTheServiceAnswer) {
    PublicIpService service(ip::make_address("127.0.0.1"));
    host.webHost = "127.0.0.1";
    host.webPort = service.port();
    std::optional<bool> result;
    IpInfo* info = run(QHostAddress("127.0.0.1"), result);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(*result);
    EXPECT_EQ(info->ip, "127.0.0.1");
    EXPECT_FALSE(info->isIPv6);
    EXPECT_EQ(info->isp, "Test Carrier");
    EXPECT_EQ(info->city, "Testville");
    EXPECT_EQ(info->country, "Testland");
    EXPECT_EQ(info->countryCode, "TL");
    EXPECT_EQ(info->region, "Test Region");
    EXPECT_EQ(info->asn, "AS64500");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/public_ip");
    EXPECT_EQ(requests[0].accept, "application/json");
    EXPECT_EQ(requests[0].client_header, "desktop");
    EXPECT_TRUE(test::logged("[IpInfo][127.0.0.1] Done (success=1)"));
}

TEST_F(IpInfoTest, UnboundLookupTakesTheFamilyFromTheAnswer) {
    PublicIpService service(ip::make_address("127.0.0.1"));
    host.webPort = service.port();
    PublicIpService::Answer answer;
    answer.ip_override = "2001:db8::77";
    service.set_answer(answer);
    std::optional<bool> result;
    IpInfo* info = run(QHostAddress(), result);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(*result);
    EXPECT_TRUE(info->isIPv6);
    EXPECT_EQ(info->logLabel, "*");
    EXPECT_TRUE(test::logged("[IpInfo][*] Parsed successfully"));
}

TEST_F(IpInfoTest, AnswersWithoutATextAddressFail) {
    PublicIpService service(ip::make_address("127.0.0.1"));
    host.webPort = service.port();
    struct Row {
        const char* body;
        int status;
        bool invalidLogged;
    } rows[] = {
        {R"([1, 2])", 200, true},
        {R"(not json)", 200, true},
        {R"({"ip": 5, "isp": "X"})", 200, false},
        {R"({"ip": "198.51.100.9"})", 500, false},
    };
    for (const Row& row : rows) {
        test::capture()->clear();
        PublicIpService::Answer answer;
        answer.raw_body = row.body;
        answer.has_raw_body = true;
        answer.status = row.status;
        service.set_answer(answer);
        std::optional<bool> result;
        IpInfo* info = run(QHostAddress("127.0.0.1"), result);
        ASSERT_NE(info, nullptr) << row.body;
        EXPECT_FALSE(*result) << row.body;
        EXPECT_EQ(info->ip, "") << row.body;
        EXPECT_EQ(test::logged("[IpInfo][127.0.0.1] Invalid response"), row.invalidLogged) << row.body;
    }
    // A missing "asn" is no failure.
    PublicIpService::Answer partial;
    partial.raw_body = R"({"ip": "198.51.100.9", "extra": true})";
    partial.has_raw_body = true;
    service.set_answer(partial);
    std::optional<bool> result;
    IpInfo* info = run(QHostAddress("127.0.0.1"), result);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(*result);
    EXPECT_EQ(info->asn, "");
}

TEST_F(IpInfoTest, OnlyIpv6LookupsRetryOnTheAlternativeHost) {
    const std::string failure = test::run_in_new_netns({}, [&] {
        QEventLoop dispatcher;
        QObject local;
        parentObject = &local;
        NetworkInterfacesHost::setInstance(&host);
        PublicIpService service(ip::make_address("::1"));
        host.webHost = "first.invalid";
        host.webPort = service.port();
        IpInfo::setAlternativeHosts({{"first.invalid", "::1"}});
        std::optional<bool> result;
        IpInfo* info = run(QHostAddress("::1"), result);
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(*result);
        EXPECT_TRUE(info->isIPv6);
        EXPECT_EQ(info->ip, "::1");
        EXPECT_TRUE(test::logged("[IpInfo][::1] Retry with host ::1"));

        // IPv4 is never retried.
        test::capture()->clear();
        std::optional<bool> v4;
        info = run(QHostAddress("127.0.0.1"), v4);
        ASSERT_NE(info, nullptr);
        EXPECT_FALSE(*v4);
        EXPECT_TRUE(test::logged("[IpInfo][127.0.0.1] Request failed"));
        EXPECT_FALSE(test::logged("[IpInfo][127.0.0.1] Retry with host ::1"));
        EXPECT_EQ(service.requests().size(), 1u);
        parentObject = &owner;
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

TEST_F(IpInfoTest, ServiceWithAnUntrustedCertificateIsNotBelieved) {
    tarnova_test_service::TestCertificateAuthority stranger;
    PublicIpService service(ip::make_address("127.0.0.1"), {}, &stranger);
    host.webPort = service.port();
    std::optional<bool> result;
    IpInfo* info = run(QHostAddress("127.0.0.1"), result);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(*result);
    EXPECT_EQ(info->ip, "");
    EXPECT_TRUE(service.requests().empty()); // nothing was sent over the unverified connection
}

TEST_F(IpInfoTest, AddressThatCannotBeBoundGivesNoLookup) {
    std::optional<bool> result;
    EXPECT_EQ(run(QHostAddress("192.0.2.55"), result), nullptr);
    EXPECT_TRUE(test::logged("[IpInfo][192.0.2.55] Socket bind failed"));
    test::spin(20);
    EXPECT_FALSE(result.has_value());
}

} // namespace
} // namespace tarnova

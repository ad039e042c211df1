#include "account_fixture.h"

#include "account/digest.h"
#include "account/hardware_identity.h"
#include "account/http_request_reader.h"
#include "account/ping_for_games_data.h"

#include <libtarnova/app.h>

#include "tarnova_webservice_protocol_l2.pb.h"

namespace account_test {
namespace {

using namespace tarnova;
using Reason = LoginController::LoginFailureReason;

TEST(Digests, PublishedTestVectorsAndUnknownAlgorithm) {
    EXPECT_EQ(digestStdString(Md5, "").toHex(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(digestStdString(Md5, "message digest").toHex(), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(digestBytes(Sha256, "abc").toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digestRaw(Sha256, nullptr, 0).toHex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    logCapture()->clear();
    EXPECT_TRUE(digestStdString(2, "abc").isEmpty());
    EXPECT_TRUE(logCapture()->contains(Log::Error, "Unsupported algorithm"));
}

TEST(HardwareIdentity, DigestOfFixedFactsAndStability) {
    HardwareFacts facts;
    facts.diskSerial = "ABC123  ";
    facts.processorSignature = std::string(64, '\x01');
    facts.physicalMemory = 17179869184ULL;
    facts.processors = 16;
    // Pinned from an independent computation of SHA-256("ABC123  #784d68ba9112308689114a6816c628ce#17179869184#16"):
    // the serial byte for byte, the processor digest in lower case, the counts in plain decimal.
    EXPECT_EQ(hardwareIdentityFromFacts(facts), "45DA906A9DB6D061E4F1055A25EC16B5EDF11FEDE725239BE9BC485985CB7592");
    // A machine without a disk serial still gets an identity, its source beginning with "#".
    facts.diskSerial.clear();
    EXPECT_EQ(hardwareIdentityFromFacts(facts), "14789A11480F185A8E8DFF9A653B91D6EC7B2B3E3110AB51484DF3B9242A09EC");

    const std::string here = hardwareIdentity();
    ASSERT_EQ(here.size(), 64u);
    EXPECT_EQ(here.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(hardwareIdentity(), here);
}

TEST(AccountReply, FieldsTypesAndDefaults) {
    SignInProperties properties;
    properties.subscriptionDays = 30;
    properties.accountJson =
        R"({"token":"t","requirePasswordChange":true,"user":{"affiliateId":"12","clientId":7,)"
        R"("subscription":{"billingCycle":"annually","productName":"P","productType":1,"origin":"Prepaid-discord"}}})";
    Account account;
    account.autoRenew = true;
    parseAccountReply(account, properties);
    EXPECT_EQ(account.subscriptionDays, 30);
    EXPECT_EQ(account.affiliateId, 0) << "digits given as text are not a number";
    EXPECT_EQ(account.clientId, 7);
    EXPECT_EQ(account.billingCycle, "annually");
    EXPECT_EQ(account.productType, "") << "a number is not a text";
    EXPECT_TRUE(account.requirePasswordChange);
    EXPECT_FALSE(account.autoRenew) << "missing flag writes its default";
    EXPECT_FALSE(account.discordPrepaid) << "compared case-sensitively";

    // No days, no reply: only the error line, the account keeps what it had.
    SignInProperties empty;
    logCapture()->clear();
    parseAccountReply(account, empty);
    EXPECT_EQ(account.subscriptionDays, 30);
    EXPECT_EQ(account.clientId, 7);
    EXPECT_TRUE(logCapture()->contains(Log::Error, "Cannot get number of subscription days"));

    // Not JSON: every field takes its default.
    empty.accountJson = "not json";
    parseAccountReply(account, empty);
    EXPECT_EQ(account.clientId, 0);
    EXPECT_TRUE(account.billingCycle.isEmpty());
    EXPECT_FALSE(account.requirePasswordChange);

    PublicAddressInfo lookup{"1.2.3.4", "R", "FR", "France", "Paris", "AS1", ""};
    account.isp = "old";
    account.updateLocation(lookup);
    EXPECT_EQ(account.countryName, "France");
    EXPECT_TRUE(account.isp.isEmpty());
}

TEST(AccountReply, ConversionKeepsAnEarlierPingRuleWhenTheReplyHasNone) {
    SignInProperties properties;
    AuthenticationResult first;
    first.ping_rule = AuthenticationPingRule{};
    first.ping_rule->rate_limit = 5;
    first.email = "\xc3\xa9@example.com";
    convertCoreAccountRecord(properties, first);
    EXPECT_EQ(properties.email, QString::fromUtf8("\xc3\xa9@example.com"));
    ASSERT_TRUE(properties.userId);
    AuthenticationResult second;
    convertCoreAccountRecord(properties, second);
    ASSERT_TRUE(properties.pingRule);
    EXPECT_EQ(properties.pingRule->rate_limit, 5);
}

TEST(FailureIds, TrimmingCaseAndTheProviderName) {
    struct Row {
        QString id;
        Reason reason;
        QString message;
        bool kept;
    };
    const Row rows[] = {
        {" {8c573b11-3a63-4acd-b961-e766f1dbc6e1};more\r\n", Reason::TwoFactorAuthRequired,
         "{8c573b11-3a63-4acd-b961-e766f1dbc6e1};more", true},
        {"{2f2bc2cb-a80e-48a0-b56a-35dab33e968d}", Reason::SocialAccountEmailAlreadyLinked, "", false},
        {"{2f2bc2cb-a80e-48a0-b56a-35dab33e968d};_signin;", Reason::SocialAccountEmailAlreadyLinked, "", false},
        {"{2f2bc2cb-a80e-48a0-b56a-35dab33e968d}:discord_signin;", Reason::SocialAccountEmailAlreadyLinked, "", false},
        {"{2f2bc2cb-a80e-48a0-b56a-35dab33e968d};discord_signin;x", Reason::SocialAccountEmailAlreadyLinked, "discord",
         false},
        {"{829961b2-e497-44c7-8c2f-870a48d44cb3}", Reason::RecaptchaExpired, "{829961b2-e497-44c7-8c2f-870a48d44cb3}",
         true},
        {"{FD40E9EC-4626-43CD-A173-D1340F59F29B};R61", Reason::Other, "{FD40E9EC-4626-43CD-A173-D1340F59F29B};R61",
         false},
    };
    for (const auto& row : rows) {
        const auto verdict = LoginController::classifyFailure(row.id, "ignored");
        EXPECT_EQ(verdict.reason, row.reason) << row.id.toStdString();
        EXPECT_EQ(verdict.message, row.message) << row.id.toStdString();
        EXPECT_EQ(verdict.keepAttempt, row.kept) << row.id.toStdString();
    }
    EXPECT_EQ(LoginController::classifyFailure("", "Stopped.").message, "Stopped.");
    EXPECT_TRUE(LoginController::classifyFailure("{fd40e9ec-4626-43cd-a173-d1340f59f29b};R61", "").startsRecaptcha);
}

TEST(LoginMethod, FirstRuleThatApplies) {
    LoginController::UserPassword both;
    both.password = "p";
    both.oauth_token = "t";
    EXPECT_EQ(LoginController::chooseLoginMethod(both).index(), 1u);
    LoginController::UserPassword google;
    google.oauth_token = "t";
    google.oauth_provider = 1;
    EXPECT_EQ(LoginController::chooseLoginMethod(google).index(), 3u);
    google.oauth_provider = 0;
    EXPECT_EQ(LoginController::chooseLoginMethod(google).index(), 6u);
    google.oauth_provider = 2;
    EXPECT_EQ(LoginController::chooseLoginMethod(google).index(), 0u);
    LoginController::UserPassword token;
    token.authentication_token = "a";
    token.recaptcha_token = "r";
    EXPECT_EQ(LoginController::chooseLoginMethod(token).index(), 5u);
    token.encrypted_password = "e";
    EXPECT_EQ(LoginController::chooseLoginMethod(token).index(), 2u);
    EXPECT_EQ(LoginController::chooseLoginMethod({}).index(), 0u);
}

TEST(PingForGames, DocumentShapesKeysAndErrors) {
    auto known = [](int32_t id) { return id == 12 || id == -3; };
    auto read = [&](const std::string& body) { return readPingForGamesData(body, known); };

    EXPECT_TRUE(read("{}").error.empty());
    EXPECT_TRUE(read(R"({"other":1})").apps.empty());
    EXPECT_EQ(read("[]").error, "no error (on parsing response)");
    EXPECT_NE(read("{").error.find("(on parsing response)"), std::string::npos);

    auto data = read(R"({"regionsByAppId":{"+12":{"regions":[{"id":7.0,"name":"Asia","continent":"CONTINENT_ASIA",)"
                     R"("datacenterIds":[1,"2",3.5,-4]}]},"99":{"regions":[5]},"-3":{}}})");
    ASSERT_TRUE(data.error.empty()) << data.error;
    ASSERT_EQ(data.apps.size(), 2u);
    EXPECT_EQ(data.apps[0].appId, 12);
    ASSERT_EQ(data.apps[0].regions.size(), 1u);
    EXPECT_EQ(data.apps[0].regions[0].id, 7);
    EXPECT_EQ(data.apps[0].regions[0].continent, 8);
    EXPECT_EQ(data.apps[0].regions[0].datacenterIds, (std::vector<int32_t>{1, 0, 0, -4}));
    EXPECT_EQ(data.apps[1].appId, -3);
    EXPECT_TRUE(data.apps[1].regions.empty());

    EXPECT_EQ(read(R"({"regionsByAppId":{"12":{"regions":[1]}}})").error,
              "[App #12] Cannot parse ping-for-game data: Region is not a JSON-object");
    EXPECT_EQ(read(R"({"regionsByAppId":{"12":{"regions":[{"continent":"continent_europe"}]}}})").error,
              "[App #12] Cannot parse ping-for-game data: Unknow Continent");
    for (const char* key : {"12a", "", "2147483648", "+", "1 2"}) {
        EXPECT_THROW(read(std::string(R"({"regionsByAppId":{")") + key + R"(":{}}})"), BadAppKey) << key;
    }
    EXPECT_NO_THROW(read(R"({"regionsByAppId":{"-2147483648":{}}})"));
}

TEST(HttpRequestReader, AssemblesPiecesAndRefusesWhatIsNotARequest) {
    HttpRequestReader reader;
    EXPECT_EQ(reader.feed("GET /callback?state=a%20b&token=x+y"), HttpRequestReader::State::incomplete);
    EXPECT_EQ(reader.feed(" HTTP/1.1\r\nHost: l\r\n\r"), HttpRequestReader::State::incomplete);
    ASSERT_EQ(reader.feed("\nbody"), HttpRequestReader::State::complete);
    EXPECT_EQ(reader.method(), "GET");
    EXPECT_EQ(queryItem(reader.target(), "state"), "a b");
    EXPECT_EQ(queryItem(reader.target(), "token"), "x y");
    EXPECT_EQ(queryItem(reader.target(), "missing"), "");
    EXPECT_EQ(targetPath(reader.target()), "/callback");

    for (const std::string& bad :
         std::vector<std::string>{"GARBAGE\r\n\r\n", "GET\r\n\r\n", " / HTTP/1.1\r\n\r\n", "GET x HTTP/1.1\r\n\r\n",
                                  "GET /\x01 HTTP/1.1\r\n\r\n", std::string(HttpRequestReader::maxHeadSize + 1, 'a')}) {
        HttpRequestReader other;
        EXPECT_EQ(other.feed(bad), HttpRequestReader::State::malformed) << bad.substr(0, 20);
    }
    EXPECT_EQ(percentEncode("a+b&c d~"), "a%2Bb%26c%20d~");
}

TEST(QualityRules, RangesFromTheInformationPorts) {
    Tarnova_WebService_Protocol_L2::App message;
    message.set_id(4);
    message.set_name("Game");
    message.set_measure_quality(true);
    auto* tcp = message.add_ports();
    tcp->set_protocol(Tarnova_WebService_Protocol_L2::App::InfoPort::APP_INFO_PORT_PROTOCOL_TCP);
    auto add = [](auto* port, std::optional<uint32_t> first, std::optional<uint32_t> last) {
        auto* range = port->add_port_ranges();
        if (first) {
            range->set_first(*first);
        }
        if (last) {
            range->set_last(*last);
        }
    };
    add(tcp, 1000, std::nullopt);
    add(tcp, std::nullopt, 2000);
    add(tcp, 0, 100);
    add(tcp, 0, 0);
    add(tcp, 0, std::nullopt);
    add(tcp, 5000, 4000);
    add(tcp, std::nullopt, std::nullopt);
    message.add_ports(); // no protocol
    auto* udp = message.add_ports();
    udp->set_protocol(Tarnova_WebService_Protocol_L2::App::InfoPort::APP_INFO_PORT_PROTOCOL_UDP);
    add(udp, 0, 0);
    libtarnova::App app(&message, {}, {});
    logCapture()->clear();
    const auto rules = buildQualityRules(app, 4, "Game");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].protocol, 0);
    EXPECT_EQ(rules[0].ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 1000}, {2000, 2000}, {0, 100}}));
    EXPECT_EQ(rules[1].protocol, 1);
    EXPECT_TRUE(rules[1].ranges.empty());
    EXPECT_TRUE(logCapture()->contains(
        Log::Error, "[QualityMeasurement] App #4 (Game) misconfiguration: invalid port range - first=0,last=null"));
    EXPECT_TRUE(logCapture()->contains(
        Log::Error, "[QualityMeasurement] App #4 (Game) misconfiguration: invalid port range - first=null,last=null"));
    EXPECT_TRUE(logCapture()->contains(Log::Debug, "[QualityMeasurement]   port range: TCP 0-100"));
}

} // namespace
} // namespace account_test

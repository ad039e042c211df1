// The local test service's sign-in side, driven through the library's own client: the public key, the
// encrypted password, the answer, and the downloads the answer points to.

#include <libtarnova/rsa_public_key.h>
#include <libtarnova/webservice.h>

#include "messages/decompressor.h"
#include "support/initial_data_builder.h"
#include "web_fixture.h"
#include "webservice/service_paths.h"

namespace {

using namespace web_test;
using libtarnova::Error;
using libtarnova::HttpRequest;
using libtarnova::WebService;
using tarnova_test_service::TestWebService;
namespace paths = libtarnova::service_paths;
namespace proto = Tarnova_WebService_Protocol_L2;

constexpr const char* scenario_json = R"({
  "version": "2024.7-test",
  "accounts": [
    {"email": "ada@example.com", "password": "correct horse", "authentication_token": "tok-ada",
     "user": {"id": 7, "country_code": "DE", "country": "Germany"},
     "ping_rule": {"use_icmp": true, "threads_max": 4}},
    {"email": "bad-link@example.com", "password": "pw", "initial_data_link": "initial data\r\nX: 1"}
  ],
  "remote_pings": {"from_bridges": [{"id": 1, "to_bridges__bridge_id": [2], "to_bridges__ping": [30]}]}
})";

class TestServiceTest : public WebFixture {
protected:
    void SetUp() override {
        WebFixture::SetUp();
        const char* host = "localhost";
        const uint16_t port = service.port();
        web->set_endpoints__threadsafe(&host, &port, 1);
    }

    std::pair<TARNOVA_HTTP_CODE, std::string> call(uint8_t method, std::string target, std::string body = {},
                                                   bool with_pragma = false) {
        auto request = std::make_shared<HttpRequest>(method, std::move(target));
        request->body = std::move(body);
        TARNOVA_HTTP_CODE code{-1};
        std::string answer;
        const auto failure = run(web->send_http_request(request, code, answer, {}, with_pragma));
        last_failure = failure;
        return {code, answer};
    }

    proto::AuthRequest sign_in_request(const std::string& email, const std::string& password) {
        const auto [code, pem] = call(HttpRequest::get, std::string(paths::public_key));
        EXPECT_EQ(code.value, 200);
        libtarnova::RsaPublicKey key(pem.data(), pem.size());
        proto::AuthRequest request;
        request.set_email(email);
        std::string encrypted;
        EXPECT_TRUE(key.encrypt(password, encrypted).ok());
        request.set_encrypted_password(encrypted);
        return request;
    }

    TestWebService service{tarnova_test_service::parse_scenario(scenario_json)};
    std::shared_ptr<WebService> web = std::make_shared<WebService>(io);
    Error last_failure = Error::success();
};

TEST_F(TestServiceTest, SignsInWithTheEncryptedPasswordAndServesTheInitialData) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_bridge(11);
    builder.add_final(21);
    service.set_initial_data(builder.serialize());

    const auto [code, body] = call(HttpRequest::post, std::string(paths::login),
                                   sign_in_request("ada@example.com", "correct horse").SerializeAsString(), true);
    ASSERT_TRUE(last_failure.ok()) << last_failure.what();
    ASSERT_EQ(code.value, 200);
    proto::AuthResponse response;
    ASSERT_TRUE(response.ParseFromString(body));
    EXPECT_EQ(response.status(), proto::AuthResponse::SUCCESS);
    EXPECT_EQ(response.authentication_token(), "tok-ada");
    EXPECT_EQ(response.user().id(), 7);
    EXPECT_EQ(response.user().email(), "ada@example.com");
    EXPECT_TRUE(response.ping_rule().use_icmp());
    EXPECT_EQ(service.last_decrypted_password(), "correct horse");
    // The sign-in carried the chosen endpoint's version as its pragma.
    EXPECT_EQ(service.requests_for(paths::login).at(0).header("browser-pragma"), "2024.7-test");

    const auto [data_code, compressed] = call(HttpRequest::get, response.initial_data_relative_link());
    ASSERT_EQ(data_code.value, 200);
    proto::InitialData2 initial_data;
    ASSERT_TRUE(initial_data.ParseFromString(libtarnova::Decompressor::decompress(compressed)));
    ASSERT_EQ(initial_data.sorted_bridges_size(), 1);
    EXPECT_EQ(initial_data.sorted_bridges(0).id(), 11);
}

TEST_F(TestServiceTest, RefusesWrongCredentials) {
    const struct {
        const char* email;
        const char* password;
    } cases[] = {{"ada@example.com", "wrong"}, {"nobody@example.com", "correct horse"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        const auto [code, body] = call(HttpRequest::post, std::string(paths::login),
                                       sign_in_request(c.email, c.password).SerializeAsString());
        EXPECT_EQ(code.value, 401);
        EXPECT_EQ(body, "Incorrect email or password");
    }

    proto::AuthRequest by_token;
    by_token.set_auth_method(proto::AuthRequest::AUTH_METHOD_AUTHENTICATION_TOKEN);
    by_token.set_authentication_token("tok-ada");
    proto::AuthResponse accepted;
    ASSERT_TRUE(accepted.ParseFromString(
        call(HttpRequest::post, std::string(paths::login), by_token.SerializeAsString()).second));
    EXPECT_EQ(accepted.status(), proto::AuthResponse::SUCCESS);
    by_token.set_authentication_token("tok-unknown");
    proto::AuthResponse refused;
    ASSERT_TRUE(refused.ParseFromString(
        call(HttpRequest::post, std::string(paths::login), by_token.SerializeAsString()).second));
    EXPECT_EQ(refused.status(), proto::AuthResponse::TOKEN_NOT_FOUND);
}

TEST_F(TestServiceTest, AnInitialDataLinkThatIsNotAPathIsRefused) {
    const auto [code, body] = call(HttpRequest::post, std::string(paths::login),
                                   sign_in_request("bad-link@example.com", "pw").SerializeAsString());
    proto::AuthResponse response;
    ASSERT_TRUE(response.ParseFromString(body));
    const auto before = service.requests().size();
    call(HttpRequest::get, response.initial_data_relative_link());
    ASSERT_TRUE(last_failure.failed());
    EXPECT_EQ(std::string(last_failure.what()).rfind("HTTP path is not valid", 0), 0u) << last_failure.what();
    EXPECT_EQ(service.requests().size(), before);
}

TEST_F(TestServiceTest, ServesTheScenariosRemotePings) {
    const auto [code, compressed] = call(HttpRequest::get, std::string(paths::remote_pings));
    ASSERT_EQ(code.value, 200);
    proto::RemotePings3 pings;
    ASSERT_TRUE(pings.ParseFromString(libtarnova::Decompressor::decompress(compressed)));
    ASSERT_EQ(pings.from_bridges_size(), 1);
    EXPECT_EQ(pings.from_bridges(0).to_bridges__ping(0), 30u);
}

TEST_F(TestServiceTest, ABadScenarioIsReportedWithTheParsersReason) {
    EXPECT_THROW(tarnova_test_service::parse_scenario(R"({"acounts": []})"), std::runtime_error);
    EXPECT_THROW(tarnova_test_service::parse_scenario("{"), std::runtime_error);
}

} // namespace

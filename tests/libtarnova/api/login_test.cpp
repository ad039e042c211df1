#include "facade_fixture.h"

#include <libtarnova/plain.h>

#include <vector>

namespace {

using namespace facade_test;

std::vector<AuthenticationResult> answers;

void on_answer(const AuthenticationResult* result, TARNOVA_USER_DATA) {
    answers.push_back(*result);
}

std::string body_of(const std::function<void(proto::AuthResponse&)>& change) {
    proto::AuthResponse response = good_auth_response();
    change(response);
    return response.SerializeAsString();
}

class LoginTest : public FacadeFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        answers.clear();
        options.on_authentication_response = &on_answer;
    }
};

// Each refusal of the sign-in: the start's error, and whether the service's verdict reached the callback.
TEST_F(LoginTest, SignInFailures) {
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        std::string error;
        std::optional<std::string> identifier; // none: the callback is not called
    };
    const std::string bad_code = "Authentication server returned bad HTTP code: ";
    const std::string wrong = "{34C75CAC-9264-465F-AE51-531B95177E64}";
    const std::vector<Case> cases = {
        {"wrong password", {}, bad_code + "401", wrong},
        {"invalid e-mail", {answer(paths::login, 400, "username invalid-email")}, bad_code + "400", wrong},
        {"401 with another body",
         {answer(paths::login, 401, "Incorrect email or password!")},
         bad_code + "401",
         "Incorrect email or password!"},
        {"400 with the 401 body",
         {answer(paths::login, 400, "Incorrect email or password")},
         bad_code + "400",
         "Incorrect email or password"},
        {"server error", {answer(paths::login, 500, "")}, bad_code + "500", ""},
        {"no status",
         {answer(paths::login, 200, body_of([](auto& r) { r.clear_status(); }))},
         "Response does not contain authentication status code",
         std::nullopt},
        {"token not found",
         {answer(paths::login, 200, body_of([](auto& r) { r.set_status(proto::AuthResponse::TOKEN_NOT_FOUND); }))},
         "Received bad authentication status: code 1",
         "{0421372F-9B40-4D30-B169-C62D30E34E46}"},
        {"e-mail not approved",
         {answer(paths::login, 200,
                 body_of([](auto& r) { r.set_status(proto::AuthResponse::EMAIL_IS_NOT_APPROVED); }))},
         "Received bad authentication status: code 3",
         "{4C7E3A1A-25EB-40AA-9694-F03D2DA19795}"},
        {"closed beta",
         {answer(paths::login, 200, body_of([](auto& r) { r.set_status(proto::AuthResponse::CBT_IS_NOT_ALLOWED); }))},
         "Received bad authentication status: code 5",
         "{64016CC4-2950-4AC1-BB76-2418671A2A18}"},
        {"subscription expired",
         {answer(paths::login, 200, body_of([](auto& r) { r.set_status(proto::AuthResponse::SUBSCRIPTION_EXPIRED); }))},
         "Received bad authentication status: code 2",
         "WS send unknown authentication code"},
        {"no token",
         {answer(paths::login, 200, body_of([](auto& r) { r.clear_authentication_token(); }))},
         "Authentication response does not contain an authentication token",
         std::nullopt},
        {"three-letter country",
         {answer(paths::login, 200, body_of([](auto& r) { r.mutable_user()->set_country_code("DEU"); }))},
         "Bad user country code",
         std::nullopt},
        {"no initial-data link",
         {answer(paths::login, 200, body_of([](auto& r) { r.clear_initial_data_relative_link(); }))},
         "Authentication response does not contain link to initial data",
         std::nullopt},
        {"ill-formed",
         {answer(paths::login, 200, std::string("\x08", 1))},
         std::string("Authentication response is ill-formed: ") + tarnova_error_to_string(92),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_facade();
        answers.clear();
        options.credential = libtarnova::PlainPassword{c.faults.empty() ? "wrong" : password};
        for (const Fault& fault : c.faults) {
            service.add_fault(fault);
        }
        const StartOutcome outcome = start();
        EXPECT_EQ(outcome.error, c.error) << outcome.exception;
        EXPECT_EQ(api->get_start_progress().get_phase(), 10);
        EXPECT_TRUE(api->get_stop_flag().is_stop_requested());
        EXPECT_TRUE(api->get_authentication_token().empty());
        if (c.identifier) {
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].error_identifier, *c.identifier);
        } else {
            EXPECT_TRUE(answers.empty());
        }
    }
}

TEST_F(LoginTest, AnswerWithoutOptionalPartsOnlyWarns) {
    service.add_fault(answer(paths::login, 200, body_of([](auto& r) {
                                 r.clear_authentication_session_id();
                                 r.mutable_user()->clear_id();
                                 r.mutable_user()->clear_country();
                                 r.set_isp_contract__id(4);
                                 r.set_isp_contract__name("Fibre");
                                 r.set_whmcs_http_response_status_code(201);
                                 r.set_whmcs_http_response_body("whmcs");
                                 auto* rule = r.mutable_ping_rule();
                                 rule->set_use_icmp(false);
                                 rule->set_threads_max(8);
                             })));
    const StartOutcome outcome = start();
    ASSERT_EQ(outcome.error, std::string()) << outcome.exception;
    EXPECT_TRUE(log.has("W Authentication response does not contain a session ID"));
    EXPECT_TRUE(log.has("W Authentication response does not contain a user ID"));
    EXPECT_TRUE(log.has("W Authentication response does not contain user country name"));
    EXPECT_TRUE(log.has("D Received e-mail: social@example.com"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].isp_contract__name, "Fibre");
    EXPECT_EQ(answers[0].whmcs_http_response_status_code, 201u);
    EXPECT_EQ(answers[0].whmcs_http_response_body, "whmcs");
    EXPECT_EQ(answers[0].continent, TARNOVA_CONTINENT_EUROPE);
    ASSERT_TRUE(answers[0].ping_rule);
    EXPECT_EQ(answers[0].ping_rule->use_icmp, std::optional<bool>(false));
    EXPECT_EQ(answers[0].ping_rule->threads_max, std::optional<int32_t>(8));
    EXPECT_FALSE(answers[0].ping_rule->use_tcp);
    EXPECT_EQ(api->get_user_email(), "social@example.com");
    EXPECT_EQ(api->get_user_id(), 0u);
}

TEST_F(LoginTest, SignInAgain) {
    auto again = [&] { return await(api->login_again(options)).value(); };
    EXPECT_STREQ(again().what(), "Auth token empty. Did login happen?");

    ASSERT_EQ(start().error, std::string());
    const auto map = api->get_nullable_network_map();
    const auto flag = api->get_stop_flag();

    // Another e-mail is refused before anything is sent or the stop flag is touched.
    service.clear_log();
    options.email = "other@example.com";
    EXPECT_STREQ(again().what(), "Email differs: other@example.com - player@example.com");
    EXPECT_TRUE(service.requests_for(paths::login).empty());
    EXPECT_FALSE(flag.is_stop_requested());
    options.email = email;

    // A renewed sign-in sends the token and replaces only the token and session.
    answers.clear();
    service.add_fault(answer(paths::login, 200, body_of([](auto& r) { r.mutable_user()->set_country_code("US"); })));
    EXPECT_TRUE(again().ok());
    const auto logins = service.requests_for(paths::login);
    ASSERT_EQ(logins.size(), 1u);
    proto::AuthRequest request;
    ASSERT_TRUE(request.ParseFromString(logins[0].body));
    EXPECT_EQ(request.auth_method(), proto::AuthRequest::AUTH_METHOD_AUTHENTICATION_TOKEN);
    EXPECT_EQ(request.authentication_token(), "token-1");
    EXPECT_FALSE(request.has_encrypted_password());
    EXPECT_FALSE(request.has_ping_rule_request());
    EXPECT_EQ(request.email(), email);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(api->get_authentication_token(), "token-2");
    EXPECT_EQ(api->get_authentication_session_id(), "session-2");
    EXPECT_EQ(api->get_user_id(), 77u);
    EXPECT_EQ(api->get_user_email(), email);
    EXPECT_EQ(api->get_user_country_code().to_string(), "DE");
    EXPECT_EQ(api->get_nullable_network_map(), map);

    // A refused token reaches the callback and leaves the session running.
    answers.clear();
    EXPECT_STREQ(again().what(), "Received bad authentication status: code 1");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error_identifier, "{0421372F-9B40-4D30-B169-C62D30E34E46}");
    EXPECT_FALSE(api->get_stop_flag().is_stop_requested());
    EXPECT_EQ(api->get_authentication_token(), "token-2");

    // The session's tasks still hear the sign-out's stop and end quietly.
    api->stop();
    EXPECT_TRUE(flag.is_stop_requested());
    EXPECT_TRUE(drain());
    EXPECT_FALSE(log.has("Server events timer broken"));
}

} // namespace

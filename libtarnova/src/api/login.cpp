// Sign-in: the request the library sends, the reading of the service's answer, and the renewal of a session's
// token. Neither the password (plain or encrypted) nor a token ever reaches a log line.

#include <libtarnova/api.h>

#include <libtarnova/plain.h>
#include <libtarnova/startup_options.h>
#include <libtarnova/webservice.h>

#include "api/login_request.h"
#include "base/error_codes.h"
#include "base/log.h"
#include "messages/light_readers.h"
#include "webservice/service_paths.h"

namespace libtarnova {

namespace asio = boost::asio;
namespace proto = Tarnova_WebService_Protocol_L2;

namespace {

// Identifiers the main program maps to its own messages.
constexpr const char* wrong_credentials_identifier = "{34C75CAC-9264-465F-AE51-531B95177E64}";

const char* identifier_of_status(uint32_t status) {
    switch (status) {
    case 1:
        return "{0421372F-9B40-4D30-B169-C62D30E34E46}";
    case 3:
        return "{4C7E3A1A-25EB-40AA-9694-F03D2DA19795}";
    case 5:
        return "{64016CC4-2950-4AC1-BB76-2418671A2A18}";
    default:
        return "WS send unknown authentication code";
    }
}

std::optional<int32_t> as_signed(const std::optional<uint32_t>& value) {
    if (!value) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*value);
}

} // namespace

void fill_common_auth_request(proto::AuthRequest& request, const StartupOptions& options) {
    request.set_email(options.email);
    request.set_initial_data_version(2);
    request.set_hwid(options.hwid);
    request.set_operating_system(proto::OPERATING_SYSTEM_WINDOWS);
    request.set_hwid2(options.hwid2);
    request.set_language(options.language);
    request.set_client_version(options.client_version);
    request.set_os_version(options.os_version);
    request.set_antivirus(options.antivirus);
    request.set_firewall(options.firewall);
    if (options.positive_vm_test_index != 0) {
        request.set_positive_vm_test_index(options.positive_vm_test_index);
    }
    if (!options.google_recaptcha_token.empty()) {
        request.set_google_recaptcha_token(options.google_recaptcha_token);
    }
    request.set_use_app_regions(true);
    request.set_use_community_servers(true);
    request.set_client_supports_proxy_server_git_branch(true);
}

void set_social_credential(proto::AuthRequest& request, const StartupOptions& options) {
    if (const auto* google = std::get_if<GoogleCredential>(&options.credential)) {
        request.set_auth_method(proto::AuthRequest::AUTH_METHOD_GOOGLE_OAUTH);
        request.set_google_account_credential(google->google_account_credential);
    } else if (const auto* apple = std::get_if<AppleCredential>(&options.credential)) {
        request.set_auth_method(proto::AuthRequest::AUTH_METHOD_APPLE_OAUTH);
        request.set_apple_account_credential(apple->apple_account_credential);
        request.set_apple_account_first_name(apple->apple_account_first_name);
        request.set_apple_account_last_name(apple->apple_account_last_name);
    } else if (const auto* token = std::get_if<AuthenticationTokenCredential>(&options.credential)) {
        request.set_auth_method(proto::AuthRequest::AUTH_METHOD_AUTHENTICATION_TOKEN);
        request.set_authentication_token(token->authentication_token);
    } else if (const auto* discord = std::get_if<DiscordCredential>(&options.credential)) {
        request.set_auth_method(proto::AuthRequest::AUTH_METHOD_DISCORD_OAUTH);
        request.set_discord_account_credential(discord->discord_account_credential);
    }
}

void attach_ping_rule_request(proto::AuthRequest& request, const StartupOptions& options) {
    auto* ping_rule = request.mutable_ping_rule_request();
    ping_rule->set_os(proto::OPERATING_SYSTEM_WINDOWS);
    ping_rule->set_is_mobile_isp(options.is_mobile_isp);
}

asio::awaitable<Error> API::login(std::shared_ptr<WebService> client, proto::AuthRequest& request,
                                  AuthenticationResult& result, BorrowedStopFlag stop, bool* service_answered,
                                  const std::string* user_agent) {
    *service_answered = false;
    auto http = std::make_shared<HttpRequest>(HttpRequest::post, std::string(service_paths::login));
    if (user_agent != nullptr && !user_agent->empty()) {
        http->headers[boost::beast::http::field::user_agent] = *user_agent;
    }
    if (!request.SerializeToString(&http->body) || http->body.empty()) {
        co_return Error("Cannot serialize authentication request.");
    }

    TARNOVA_HTTP_CODE code{0};
    std::string body;
    if (Error failure = co_await send_stoppable(std::move(client), http, code, body, stop, true)) {
        co_return Error("{} (on sending authentication request)", failure);
    }
    if (code.value != 200) {
        const bool wrong_credentials = (code.value == 400 && body == "username invalid-email") ||
                                       (code.value == 401 && body == "Incorrect email or password");
        result.error_identifier = wrong_credentials ? std::string(wrong_credentials_identifier) : body;
        *service_answered = true;
        co_return Error("Authentication server returned bad HTTP code: {}", code.value);
    }

    AuthResponseRecord response;
    if (const int read = read_auth_response(reinterpret_cast<const uint8_t*>(body.data()), body.size(), response);
        read != ok) {
        co_return Error("Authentication response is ill-formed: {}", tarnova_error_to_string(read));
    }
    result.whmcs_http_response_status_code = response.whmcs_http_response_status_code.value_or(0);
    result.whmcs_http_response_body = response.whmcs_http_response_body;

    if (!response.status) {
        co_return Error("Response does not contain authentication status code");
    }
    if (*response.status != 0) {
        result.error_identifier = identifier_of_status(*response.status);
        *service_answered = true;
        co_return Error("Received bad authentication status: code {}", *response.status);
    }
    log_debug_format("Authenticated");

    if (response.authentication_token.empty()) {
        co_return Error("Authentication response does not contain an authentication token");
    }
    result.authentication_token = response.authentication_token;
    if (!response.authentication_session_id.empty()) {
        result.authentication_session_id = response.authentication_session_id;
    } else {
        log_warning_format("Authentication response does not contain a session ID");
    }
    if (response.user.id) {
        result.user_id = static_cast<int32_t>(*response.user.id);
    } else {
        log_warning_format("Authentication response does not contain a user ID");
    }

    proto::AuthResponse parsed;
    if (!parsed.ParseFromString(body)) {
        co_return Error("Cannot parse the authentication response.");
    }
    if (!parsed.user().email().empty()) {
        log_debug_format("Received e-mail: {}", parsed.user().email());
        result.email = parsed.user().email();
    }

    const std::string& country_code = response.user.country_code;
    if (!country_code.empty() && country_code.size() != 2) {
        co_return Error("Bad user country code");
    }
    if (country_code.empty()) {
        log_warning_format("Authentication response does not contain user country code");
    }
    if (!response.user.country.empty()) {
        result.country = response.user.country;
    } else {
        log_warning_format("Authentication response does not contain user country name");
    }
    if (response.isp_contract_id) {
        result.isp_contract__name = response.isp_contract_name;
        result.isp_contract__image = response.isp_contract_image;
    }

    if (response.initial_data_relative_link.empty()) {
        co_return Error("Authentication response does not contain link to initial data");
    }
    result.initial_data_relative_link = response.initial_data_relative_link;
    result.vip = static_cast<int32_t>(response.user.vip.value_or(0));
    result.region = response.user.region;
    result.country_code = country_code;
    result.city = response.user.city;
    result.asn = response.user.asn;
    result.isp = response.user.isp;
    result.ip = response.user.ip;
    result.continent = continent_of_country(country_code);
    if (response.ping_rule) {
        const PingRuleRecord& rule = *response.ping_rule;
        result.ping_rule = AuthenticationPingRule{rule.use_icmp,
                                                  rule.use_tcp,
                                                  rule.use_udp,
                                                  rule.use_ipv4,
                                                  rule.use_ipv6,
                                                  as_signed(rule.rate_limit),
                                                  as_signed(rule.threads_min),
                                                  as_signed(rule.threads_max)};
    }
    co_return Error::success();
}

asio::awaitable<Error> API::login_again(const StartupOptions& options) {
    if (authentication_token.empty()) {
        co_return Error("Auth token empty. Did login happen?");
    }
    if (options.email != user_email) {
        co_return Error("Email differs: {} - {}", options.email, user_email);
    }
    // The running session's tasks hold the current flag: a new one would leave them deaf to the sign-out's
    // stop. Only a flag that is already set is replaced, so that the renewal itself can run.
    if (!stop_flag || stop_flag->load()) {
        stop_flag = std::make_shared<std::atomic<bool>>(false);
    }
    const BorrowedStopFlag stop(stop_flag);

    proto::AuthRequest request;
    fill_common_auth_request(request, options);
    request.set_auth_method(proto::AuthRequest::AUTH_METHOD_AUTHENTICATION_TOKEN);
    request.set_authentication_token(authentication_token);

    AuthenticationResult result;
    if (Error signed_in = co_await sign_in(request, result, stop, options)) {
        co_return signed_in;
    }
    if (options.on_authentication_response != nullptr) {
        options.on_authentication_response(&result, options.user_data);
    }
    co_return Error::success();
}

boost::asio::awaitable<Error> API::sign_in(proto::AuthRequest& request, AuthenticationResult& result,
                                           const BorrowedStopFlag& stop, const StartupOptions& options) {
    bool service_answered = false;
    Error signed_in = co_await login(web_service, request, result, stop, &service_answered, &options.user_agent);
    if (signed_in.failed()) {
        if (service_answered && options.on_authentication_response != nullptr) {
            options.on_authentication_response(&result, options.user_data);
        }
        co_return signed_in;
    }
    authentication_token = result.authentication_token;
    authentication_session = result.authentication_session_id;
    co_return Error::success();
}

} // namespace libtarnova

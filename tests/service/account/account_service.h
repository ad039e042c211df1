#pragma once

// The service's side of sign-in and account requests beyond the built-in sign-in: refusals with the service's
// error ids, the reCAPTCHA and two-factor demands (with the two-factor code requests and their cooldown), the
// account reply inside a sign-in answer, the ping-for-games document, and a small identity provider for single
// sign-on (authorisation code with PKCE S256). It extends a TestWebService through its hooks.

#include "service/test_web_service.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnova_test_service {

class AccountService {
public:
    // `scenario` tells which account each service token belongs to.
    AccountService(TestWebService& service, const Scenario& scenario);
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    static constexpr const char* two_factor_required_id = "{8c573b11-3a63-4acd-b961-e766f1dbc6e1}";
    static constexpr const char* recaptcha_required_id = "{fd40e9ec-4626-43cd-a173-d1340f59f29b};R61";
    static constexpr const char* ping_for_games_target = "/v2/ping_for_games_feature_data";
    static constexpr const char* resend_target = "/v2/client/2fa/resend";
    static constexpr const char* verify_target = "/v2/client/2fa/verify";
    static constexpr const char* authorize_path = "/oauth2/authorize";
    static constexpr const char* token_path = "/oauth2/token";

    // The account reply (JSON) every successful sign-in of the account carries.
    void set_account_reply(const std::string& email, std::string json);
    // The ISP contract every successful sign-in of the account names (none when the name is empty).
    void set_isp_contract(const std::string& email, std::string name, std::string image);
    // Every sign-in of the account is refused with this error id.
    void refuse(const std::string& email, std::string error_id);
    void clear_refusal(const std::string& email);
    // Sign-ins of the account need a solved reCAPTCHA with this token.
    void require_recaptcha(const std::string& email, std::string token);
    // Sign-ins of the account from an unknown machine need this code; a verified machine is trusted.
    void require_two_factor(const std::string& email, std::string code);
    // A resend within this time of the last code is refused as on cooldown.
    void set_resend_cooldown(std::chrono::milliseconds cooldown);
    // The ping-for-games answer (status and body); without it the service answers {}.
    void set_ping_for_games(int status, std::string body);
    // Makes every two-factor request fail with this HTTP status.
    void fail_two_factor_requests(int status);

    // How many codes were sent (the first with the demand, the rest by resends).
    int codes_sent(const std::string& email) const;
    bool trusted(const std::string& email, const std::string& hwid) const;

    // The identity provider: who signs in at the next authorisation, the client it accepts, its secret (empty:
    // a public client).
    void idp_sign_in_as(std::string email);
    void idp_set_client(std::string client_id, std::string client_secret);
    // Base of the provider's addresses on this service ("https://localhost:<port>").
    std::string idp_base() const;
    // Access tokens issued so far.
    std::size_t idp_tokens_issued() const;

private:
    struct Extras {
        std::string account_reply;
        std::string isp_contract_name;
        std::string isp_contract_image;
        std::string refusal;
        std::string recaptcha_token;
        std::string two_factor_code;
        std::set<std::string> trusted_hwids;
        int codes_sent = 0;
        std::optional<std::chrono::steady_clock::time_point> last_code;
        bool challenge = false;
        std::string challenge_hwid;
    };
    struct Grant {
        std::string client_id;
        std::string redirect_uri;
        std::string challenge;
        std::string email;
    };

    std::optional<HookReply> on_request(const LoggedRequest& request);
    std::optional<HookReply> on_sign_in(const LoggedRequest& request);
    HookReply on_two_factor(const LoggedRequest& request, bool verify);
    HookReply on_authorize(const LoggedRequest& request);
    HookReply on_token(const LoggedRequest& request);
    std::string email_of(const Tarnova_WebService_Protocol_L2::AuthRequest& request) const;

    TestWebService& service_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> token_owner_;
    std::map<std::string, Extras> extras_;
    std::chrono::milliseconds cooldown_{30000};
    std::optional<std::pair<int, std::string>> ping_for_games_;
    int two_factor_failure_ = 0;
    std::string idp_email_;
    std::string idp_client_id_ = "test-client";
    std::string idp_client_secret_;
    std::map<std::string, Grant> grants_;
    std::map<std::string, std::string> access_tokens_;
    uint64_t counter_ = 0;
};

// Percent-decoding of a query or form value ('+' is a blank), and one item of a query or form text.
std::string url_decode(std::string_view text);
std::string form_item(std::string_view query, std::string_view name);

} // namespace tarnova_test_service

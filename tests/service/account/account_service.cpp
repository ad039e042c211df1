#include "service/account/account_service.h"

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include <algorithm>

namespace tarnova_test_service {

namespace proto = Tarnova_WebService_Protocol_L2;

namespace {

HookReply json(int status, const std::string& body) {
    return HookReply{status, body, {{"Content-Type", "application/json"}}};
}

std::string base64url(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    for (char& c : out) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    return out;
}

// The text of a member of a flat JSON object, empty when absent or not a text.
std::string json_text(const google::protobuf::Struct& object, const std::string& name) {
    auto it = object.fields().find(name);
    return it != object.fields().end() && it->second.has_string_value() ? it->second.string_value() : std::string();
}

} // namespace

std::string url_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string form_item(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        const auto eq = item.find('=');
        if (url_decode(item.substr(0, eq)) == name) {
            return eq == std::string_view::npos ? std::string() : url_decode(item.substr(eq + 1));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return {};
}

AccountService::AccountService(TestWebService& service, const Scenario& scenario) : service_(service) {
    for (const auto& account : scenario.accounts()) {
        if (!account.authentication_token().empty()) {
            token_owner_[account.authentication_token()] = account.email();
        }
    }
    service_.add_request_hook([this](const LoggedRequest& request) { return on_request(request); });
    service_.set_sign_in_hook([this](const proto::AuthRequest& request, proto::AuthResponse& response) {
        std::lock_guard lock(mutex_);
        auto it = extras_.find(response.user().email());
        if (it != extras_.end() && !it->second.account_reply.empty()) {
            response.set_whmcs_http_response_status_code(200);
            response.set_whmcs_http_response_body(it->second.account_reply);
        }
        if (it != extras_.end() && !it->second.isp_contract_name.empty()) {
            response.set_isp_contract__id(1);
            response.set_isp_contract__name(it->second.isp_contract_name);
            response.set_isp_contract__image(it->second.isp_contract_image);
        }
        (void)request;
    });
    service_.set_social_identity_hook([this](const proto::AuthRequest& request) -> std::optional<std::string> {
        std::lock_guard lock(mutex_);
        const std::string& token = request.auth_method() == proto::AuthRequest::AUTH_METHOD_GOOGLE_OAUTH
                                       ? request.google_account_credential()
                                       : request.discord_account_credential();
        auto it = access_tokens_.find(token);
        if (it == access_tokens_.end()) {
            return std::nullopt;
        }
        return it->second;
    });
}

void AccountService::set_account_reply(const std::string& email, std::string json) {
    std::lock_guard lock(mutex_);
    extras_[email].account_reply = std::move(json);
}

void AccountService::set_isp_contract(const std::string& email, std::string name, std::string image) {
    std::lock_guard lock(mutex_);
    extras_[email].isp_contract_name = std::move(name);
    extras_[email].isp_contract_image = std::move(image);
}

void AccountService::refuse(const std::string& email, std::string error_id) {
    std::lock_guard lock(mutex_);
    extras_[email].refusal = std::move(error_id);
}

void AccountService::clear_refusal(const std::string& email) {
    std::lock_guard lock(mutex_);
    extras_[email].refusal.clear();
}

void AccountService::require_recaptcha(const std::string& email, std::string token) {
    std::lock_guard lock(mutex_);
    extras_[email].recaptcha_token = std::move(token);
}

void AccountService::require_two_factor(const std::string& email, std::string code) {
    std::lock_guard lock(mutex_);
    extras_[email].two_factor_code = std::move(code);
}

void AccountService::set_resend_cooldown(std::chrono::milliseconds cooldown) {
    std::lock_guard lock(mutex_);
    cooldown_ = cooldown;
}

void AccountService::set_ping_for_games(int status, std::string body) {
    std::lock_guard lock(mutex_);
    ping_for_games_ = std::make_pair(status, std::move(body));
}

void AccountService::fail_two_factor_requests(int status) {
    std::lock_guard lock(mutex_);
    two_factor_failure_ = status;
}

int AccountService::codes_sent(const std::string& email) const {
    std::lock_guard lock(mutex_);
    auto it = extras_.find(email);
    return it == extras_.end() ? 0 : it->second.codes_sent;
}

bool AccountService::trusted(const std::string& email, const std::string& hwid) const {
    std::lock_guard lock(mutex_);
    auto it = extras_.find(email);
    return it != extras_.end() && it->second.trusted_hwids.count(hwid) > 0;
}

void AccountService::idp_sign_in_as(std::string email) {
    std::lock_guard lock(mutex_);
    idp_email_ = std::move(email);
}

void AccountService::idp_set_client(std::string client_id, std::string client_secret) {
    std::lock_guard lock(mutex_);
    idp_client_id_ = std::move(client_id);
    idp_client_secret_ = std::move(client_secret);
}

std::string AccountService::idp_base() const {
    return fmt::format("https://localhost:{}", service_.port());
}

std::size_t AccountService::idp_tokens_issued() const {
    std::lock_guard lock(mutex_);
    return access_tokens_.size();
}

std::string AccountService::email_of(const proto::AuthRequest& request) const {
    switch (request.auth_method()) {
    case proto::AuthRequest::AUTH_METHOD_AUTHENTICATION_TOKEN: {
        auto it = token_owner_.find(request.authentication_token());
        return it == token_owner_.end() ? std::string() : it->second;
    }
    case proto::AuthRequest::AUTH_METHOD_GOOGLE_OAUTH:
    case proto::AuthRequest::AUTH_METHOD_DISCORD_OAUTH: {
        const std::string& token = request.auth_method() == proto::AuthRequest::AUTH_METHOD_GOOGLE_OAUTH
                                       ? request.google_account_credential()
                                       : request.discord_account_credential();
        auto it = access_tokens_.find(token);
        return it == access_tokens_.end() ? std::string() : it->second;
    }
    default:
        return request.email();
    }
}

std::optional<HookReply> AccountService::on_request(const LoggedRequest& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (request.method == "POST" && path == "/v2/client/login") {
        return on_sign_in(request);
    }
    if (request.method == "GET" && path == ping_for_games_target) {
        std::lock_guard lock(mutex_);
        // Only a session's own token may read it.
        const std::string authorization = request.header("Authorization");
        bool known = false;
        for (const auto& [token, owner] : token_owner_) {
            known = known || authorization == "Bearer " + token;
        }
        if (!known && authorization != "Bearer test-token") {
            return HookReply{401, "unauthorized", {}};
        }
        if (!ping_for_games_) {
            return json(200, "{}");
        }
        return json(ping_for_games_->first, ping_for_games_->second);
    }
    if (request.method == "POST" && (path == resend_target || path == verify_target)) {
        return on_two_factor(request, path == verify_target);
    }
    if (request.method == "GET" && path == authorize_path) {
        return on_authorize(request);
    }
    if (request.method == "POST" && path == token_path) {
        return on_token(request);
    }
    return std::nullopt;
}

std::optional<HookReply> AccountService::on_sign_in(const LoggedRequest& request) {
    proto::AuthRequest auth;
    if (!auth.ParseFromString(request.body)) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    const std::string email = email_of(auth);
    auto it = extras_.find(email);
    if (it == extras_.end()) {
        return std::nullopt;
    }
    Extras& extras = it->second;
    if (!extras.refusal.empty()) {
        return HookReply{403, extras.refusal, {}};
    }
    if (!extras.recaptcha_token.empty() && auth.google_recaptcha_token() != extras.recaptcha_token) {
        return HookReply{403, recaptcha_required_id, {}};
    }
    if (!extras.two_factor_code.empty() && extras.trusted_hwids.count(auth.hwid()) == 0) {
        // The demand sends the first code.
        extras.challenge = true;
        extras.challenge_hwid = auth.hwid();
        ++extras.codes_sent;
        extras.last_code = std::chrono::steady_clock::now();
        return HookReply{403, two_factor_required_id, {}};
    }
    return std::nullopt;
}

HookReply AccountService::on_two_factor(const LoggedRequest& request, bool verify) {
    google::protobuf::Struct body;
    if (!google::protobuf::util::JsonStringToMessage(request.body, &body).ok()) {
        return json(400, R"({"success":false,"error_code":"BAD_REQUEST"})");
    }
    const std::string email = json_text(body, "email");
    const std::string hwid = json_text(body, "hwid");
    std::lock_guard lock(mutex_);
    if (two_factor_failure_ != 0) {
        return HookReply{two_factor_failure_, "failure", {}};
    }
    auto it = extras_.find(email);
    if (email.empty()) {
        // A single sign-on's client knows no e-mail yet: the challenge is found by the machine it was sent for.
        it = std::find_if(extras_.begin(), extras_.end(), [&](const auto& entry) {
            return entry.second.challenge && entry.second.challenge_hwid == hwid;
        });
    }
    if (it == extras_.end() || it->second.two_factor_code.empty() || !it->second.challenge || hwid.empty()) {
        return json(200, R"({"success":false,"error_code":"CHALLENGE_EXPIRED"})");
    }
    Extras& extras = it->second;
    if (verify) {
        if (json_text(body, "code") != extras.two_factor_code) {
            return json(200, R"({"success":false,"error_code":"CODE_INVALID"})");
        }
        extras.trusted_hwids.insert(hwid);
        extras.challenge = false;
        return json(200, R"({"success":true})");
    }
    const auto now = std::chrono::steady_clock::now();
    if (extras.last_code && now - *extras.last_code < cooldown_) {
        return json(200, R"({"success":false,"error_code":"ON_COOLDOWN"})");
    }
    extras.last_code = now;
    ++extras.codes_sent;
    return json(200, R"({"success":true})");
}

HookReply AccountService::on_authorize(const LoggedRequest& request) {
    const auto mark = request.target.find('?');
    const std::string_view query =
        mark == std::string::npos ? std::string_view() : std::string_view(request.target).substr(mark + 1);
    const std::string redirect = form_item(query, "redirect_uri");
    std::lock_guard lock(mutex_);
    // Redirects go only to a loopback listener, with PKCE (S256) and this provider's client.
    if (redirect.rfind("http://127.0.0.1:", 0) != 0 || form_item(query, "response_type") != "code" ||
        form_item(query, "client_id") != idp_client_id_ || form_item(query, "code_challenge_method") != "S256" ||
        form_item(query, "code_challenge").size() != 43 || idp_email_.empty()) {
        return HookReply{400, "invalid_request", {}};
    }
    const std::string code = fmt::format("code-{}", ++counter_);
    grants_[code] = Grant{idp_client_id_, redirect, form_item(query, "code_challenge"), idp_email_};
    const std::string location = fmt::format("{}?code={}&state={}", redirect, code, form_item(query, "state"));
    return HookReply{302, "", {{"Location", location}}};
}

HookReply AccountService::on_token(const LoggedRequest& request) {
    const std::string& form = request.body;
    std::lock_guard lock(mutex_);
    auto it = grants_.find(form_item(form, "code"));
    if (form_item(form, "grant_type") != "authorization_code" || it == grants_.end()) {
        return json(400, R"({"error":"invalid_grant"})");
    }
    const Grant grant = it->second;
    grants_.erase(it); // a code is used once
    const std::string verifier = form_item(form, "code_verifier");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    if (form_item(form, "client_id") != grant.client_id || form_item(form, "redirect_uri") != grant.redirect_uri ||
        base64url(digest, sizeof(digest)) != grant.challenge ||
        form_item(form, "client_secret") != idp_client_secret_) {
        return json(400, R"({"error":"invalid_grant"})");
    }
    const std::string token = fmt::format("idp-access-{}", ++counter_);
    access_tokens_[token] = grant.email;
    return json(200, fmt::format(R"({{"access_token":"{}","token_type":"Bearer","expires_in":3600}})", token));
}

} // namespace tarnova_test_service

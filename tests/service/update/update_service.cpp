#include "service/update/update_service.h"

#include "tarnova_webservice_protocol_l2.pb.h"

namespace tarnova_test_service {

UpdateService::UpdateService(TestWebService& service) {
    service.add_request_hook([this](const LoggedRequest& request) { return reply(request); });
}

void UpdateService::offer(std::string version, std::string url) {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
    url_ = std::move(url);
    raw_.reset();
}

void UpdateService::answer_raw(int status, std::string body) {
    std::lock_guard lock(mutex_);
    raw_ = HookReply{status, std::move(body), {{"Content-Type", "application/octet-stream"}}};
}

std::vector<std::string> UpdateService::checks() const {
    std::lock_guard lock(mutex_);
    return checks_;
}

std::optional<HookReply> UpdateService::reply(const LoggedRequest& request) {
    if (request.method != "GET" || request.target.compare(0, target.size(), target) != 0 ||
        (request.target.size() > target.size() && request.target[target.size()] != '?')) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    checks_.push_back(request.target);
    if (raw_) {
        return raw_;
    }
    Tarnova_WebService_Protocol_L2::UpdateResponse answer;
    if (!version_.empty()) {
        answer.set_version(version_);
    }
    if (!url_.empty()) {
        answer.set_url(url_);
    }
    return HookReply{200, answer.SerializeAsString(), {{"Content-Type", "application/octet-stream"}}};
}

} // namespace tarnova_test_service

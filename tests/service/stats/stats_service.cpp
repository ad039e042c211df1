#include "service/stats/stats_service.h"

namespace tarnova_test_service {

StatsService::StatsService(TestWebService& service) {
    service.add_request_hook([this](const LoggedRequest& request) -> std::optional<HookReply> {
        if (request.method != "GET" || request.target != target) {
            return std::nullopt;
        }
        std::lock_guard lock(mutex_);
        ++requests_;
        return HookReply{status_, body_, {{"Content-Type", "application/json"}}};
    });
}

void StatsService::answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
}

int StatsService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

} // namespace tarnova_test_service

#pragma once

// The service's side of the program's update check: GET "/check_update?os=...&version=...&nocache=..." answered
// with a serialized UpdateResponse (version and installer address; no address means no update). It extends a
// TestWebService through its request hook.

#include "service/test_web_service.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tarnova_test_service {

class UpdateService {
public:
    explicit UpdateService(TestWebService& service);
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    static constexpr std::string_view target = "/check_update";

    // The version the service offers; an empty url answers "no update".
    void offer(std::string version, std::string url);
    // Answers with this status and body instead (a failing or malformed answer).
    void answer_raw(int status, std::string body);

    // The targets of the checks received, in order.
    std::vector<std::string> checks() const;

private:
    std::optional<HookReply> reply(const LoggedRequest& request);

    mutable std::mutex mutex_;
    std::string version_;
    std::string url_;
    std::optional<HookReply> raw_;
    std::vector<std::string> checks_;
};

} // namespace tarnova_test_service

#pragma once

// The service's side of the client statistics: GET "/v2/client_stats" answered with a JSON text (or a status
// and body of the test's choosing). It extends a TestWebService through its request hook.

#include "service/test_web_service.h"

#include <mutex>
#include <string>

namespace tarnova_test_service {

class StatsService {
public:
    explicit StatsService(TestWebService& service);
    StatsService(const StatsService&) = delete;
    StatsService& operator=(const StatsService&) = delete;

    static constexpr std::string_view target = "/v2/client_stats";

    void answer(int status, std::string body);
    int requests() const;

private:
    mutable std::mutex mutex_;
    int status_ = 200;
    std::string body_ = "{}";
    int requests_ = 0;
};

} // namespace tarnova_test_service

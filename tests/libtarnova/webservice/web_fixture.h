#pragma once

// What the web-service tests share: a client io_context that runs one awaited operation to completion,
// the library's log captured as text, and Fault shorthands for the local test service.

#include <libtarnova/plain.h>

#include "service/test_web_service.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace web_test {

inline std::mutex log_mutex;
inline std::vector<std::string> log_lines;

inline void capture(const char* text) {
    std::lock_guard lock(log_mutex);
    log_lines.emplace_back(text);
}

inline std::vector<std::string> logged() {
    std::lock_guard lock(log_mutex);
    return log_lines;
}

inline bool logged_containing(std::string_view part) {
    const auto lines = logged();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

inline std::size_t count_logged(std::string_view line) {
    const auto lines = logged();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), std::string(line)));
}

class WebFixture : public ::testing::Test {
protected:
    void SetUp() override {
        tarnova_test_service::TestCertificateAuthority::shared();
        tarnova_log_set_debug_handler(&capture);
        tarnova_log_set_warning_handler(&capture);
        tarnova_log_set_error_handler(&capture);
        std::lock_guard lock(log_mutex);
        log_lines.clear();
    }

    // Runs the io_context until the operation has completed (work it left behind stays queued) and returns
    // its result; an exception of the operation is rethrown here.
    template <typename T> T run(boost::asio::awaitable<T> operation) {
        std::optional<T> result;
        std::exception_ptr thrown;
        bool done = false;
        boost::asio::co_spawn(*io, std::move(operation), [&](std::exception_ptr e, T value) {
            thrown = e;
            if (!e) {
                result.emplace(std::move(value));
            }
            done = true;
        });
        io->restart();
        while (!done && io->run_one() > 0) {
        }
        if (thrown) {
            std::rethrow_exception(thrown);
        }
        if (!done) {
            throw std::runtime_error("operation did not complete");
        }
        return std::move(*result);
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
};

inline tarnova_test_service::Fault fault_for(std::string_view target) {
    tarnova_test_service::Fault fault;
    fault.set_target(std::string(target));
    return fault;
}

} // namespace web_test

#pragma once

// Runs a test body on a thread of its own that lives in a fresh, anonymous network namespace: nothing the body
// does to interfaces or addresses reaches the machine, and the namespace goes away with the thread.

#include <gtest/gtest.h>

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace tarnova::test {

// Empty on success; otherwise why no namespace could be made (the caller skips).
inline std::string runInNewNetworkNamespace(const std::function<void()>& body) {
    std::string failure;
    std::thread thread([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            failure = std::string("cannot create a network namespace: ") + std::strerror(errno);
            return;
        }
        body();
    });
    thread.join();
    return failure;
}

} // namespace tarnova::test

#define TARNOVA_IN_NAMESPACE(...)                                                                                      \
    do {                                                                                                               \
        const std::string why = ::tarnova::test::runInNewNetworkNamespace(__VA_ARGS__);                                \
        if (!why.empty()) {                                                                                            \
            GTEST_SKIP() << why;                                                                                       \
        }                                                                                                              \
    } while (0)

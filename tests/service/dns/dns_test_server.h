#pragma once

// A small DNS server on a loopback address for the tests of the resolver side: it answers every standard query
// with the A records it is given (or with no answer), after a delay it is given, or not at all when silenced,
// and counts what it received.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnova::test {

class DnsTestServer {
public:
    // Binds `address` (IPv4 text) on `port`, 0 for a free one. Throws std::runtime_error when it cannot.
    explicit DnsTestServer(const std::string& address, uint16_t port = 0);
    ~DnsTestServer();
    DnsTestServer(const DnsTestServer&) = delete;
    DnsTestServer& operator=(const DnsTestServer&) = delete;

    uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }

    void setAnswers(std::vector<std::string> ipv4);
    void setDelay(std::chrono::milliseconds delay);
    void setSilent(bool silent);
    // Sends the replies from the other server's address instead of this one's, as an off-path sender would.
    void replyFrom(const DnsTestServer& other);
    int queries() const { return queries_.load(); }
    // The question names received, in order.
    std::vector<std::string> names();

private:
    void run();

    std::string address_;
    uint16_t port_ = 0;
    int fd_ = -1;
    std::atomic<int> replyFd_{-1};
    int wake_[2] = {-1, -1};
    std::atomic<int> queries_{0};
    std::mutex mutex_;
    std::vector<std::string> answers_;
    std::vector<std::string> names_;
    std::chrono::milliseconds delay_{0};
    bool silent_ = false;
    std::thread thread_;
};

} // namespace tarnova::test

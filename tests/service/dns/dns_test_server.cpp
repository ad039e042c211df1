#include "service/dns/dns_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tarnova::test {

DnsTestServer::DnsTestServer(const std::string& address, uint16_t port) : address_(address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (fd_ < 0 || ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        const std::string reason = std::strerror(errno);
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("DnsTestServer cannot bind " + address + ": " + reason);
    }
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(fd_);
        throw std::runtime_error("DnsTestServer: pipe");
    }
    thread_ = std::thread([this] { run(); });
}

DnsTestServer::~DnsTestServer() {
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void DnsTestServer::setAnswers(std::vector<std::string> ipv4) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(ipv4);
}

void DnsTestServer::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

void DnsTestServer::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void DnsTestServer::replyFrom(const DnsTestServer& other) {
    replyFd_ = other.fd_;
}

std::vector<std::string> DnsTestServer::names() {
    std::lock_guard lock(mutex_);
    return names_;
}

void DnsTestServer::run() {
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        std::vector<uint8_t> reply;
        sockaddr_in peer;
    };
    std::vector<Delayed> waiting;
    while (true) {
        int timeout = -1;
        const auto now = std::chrono::steady_clock::now();
        for (const auto& d : waiting) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d.due - now).count();
            timeout = timeout < 0 ? static_cast<int>(std::max<long>(left, 0))
                                  : std::min(timeout, static_cast<int>(std::max<long>(left, 0)));
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, timeout);
        if (fds[1].revents != 0) {
            return;
        }
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->due <= std::chrono::steady_clock::now()) {
                const int via = replyFd_.load();
                ::sendto(via >= 0 ? via : fd_, it->reply.data(), it->reply.size(), 0,
                         reinterpret_cast<sockaddr*>(&it->peer), sizeof it->peer);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        uint8_t buffer[1500];
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (n < 12 || (buffer[2] & 0x80) != 0) {
            continue;
        }
        ++queries_;
        // The question: labels up to the zero byte, then type and class.
        size_t p = 12;
        std::string name;
        while (p < static_cast<size_t>(n) && buffer[p] != 0 && buffer[p] < 64) {
            const size_t length = buffer[p];
            if (p + 1 + length > static_cast<size_t>(n)) {
                break;
            }
            name += (name.empty() ? "" : ".") + std::string(reinterpret_cast<char*>(buffer + p + 1), length);
            p += 1 + length;
        }
        if (p + 5 > static_cast<size_t>(n) || buffer[p] != 0) {
            continue;
        }
        const size_t questionEnd = p + 5;
        std::vector<std::string> answers;
        std::chrono::milliseconds delay;
        bool silent;
        {
            std::lock_guard lock(mutex_);
            names_.push_back(name);
            answers = answers_;
            delay = delay_;
            silent = silent_;
        }
        if (silent) {
            continue;
        }
        std::vector<uint8_t> reply(buffer, buffer + questionEnd);
        reply[2] = static_cast<uint8_t>(0x80 | (buffer[2] & 0x01)); // QR, RD kept
        reply[3] = 0x80;                                            // RA
        reply[4] = 0, reply[5] = 1;
        reply[6] = 0, reply[7] = static_cast<uint8_t>(answers.size());
        reply[8] = reply[9] = reply[10] = reply[11] = 0;
        for (const auto& a : answers) {
            const uint8_t record[12] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
            reply.insert(reply.end(), record, record + 12);
            uint8_t bytes[4] = {};
            ::inet_pton(AF_INET, a.c_str(), bytes);
            reply.insert(reply.end(), bytes, bytes + 4);
        }
        waiting.push_back({std::chrono::steady_clock::now() + delay, std::move(reply), peer});
    }
}

} // namespace tarnova::test

#pragma once

// One content-download redirection of an app: its TCP connections to the addresses of the game's CDN domain
// go to a target host instead. The DNS server learns both sets of addresses; the redirector answers the packet
// side and keeps the table that restores the initial server address in the answers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarnova {

// What a redirector needs of the DNS server (being built on its own): for a domain name or template, a test of
// whether an IPv4 address (network order) was answered for it, or nothing when the name is no valid template;
// and for a host name, the registration for resolving that gives the resolved IPv4 address once known.
struct RedirectorDns {
    std::function<std::function<bool(uint32_t)>(const std::string& domain)> find_domain;
    std::function<std::function<std::optional<uint32_t>()>(const std::string& host)> add_simple_record;
};

// Redirected destination and client port to the initial destination; entries unused for 30 s are dropped.
class RedirectNat {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit RedirectNat(Clock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}

    void insert(uint32_t initial, uint16_t clientPort, uint32_t redirected);
    std::optional<uint32_t> lookup(uint32_t address, uint16_t port);
    std::size_t size() const { return entries_.size(); }

    static constexpr std::chrono::seconds kIdle{30};

private:
    struct Entry {
        uint32_t initial;
        std::chrono::steady_clock::time_point used;
    };
    Clock clock_;
    std::unordered_map<uint64_t, Entry> entries_;
};

class GameRedirector {
public:
    GameRedirector(std::string appName, std::string domainName, std::string targetHost);

    void start(const RedirectorDns& dns);
    void stop() { active_ = false; }
    bool is_active() const noexcept { return active_.load(); }
    // The target for an IPv4 destination (network order) of the game's domain; nothing otherwise.
    std::optional<uint32_t> redirect_address(uint32_t destination) const;

    const std::string& app_name() const { return app_name_; }
    const std::string& domain_name() const { return domain_name_; }
    const std::string& target_host() const { return target_host_; }

    RedirectNat nat;

private:
    std::string app_name_;
    std::string domain_name_;
    std::string target_host_;
    std::atomic<bool> active_{false};
    mutable std::mutex domain_lock_;
    std::function<bool(uint32_t)> domain_record_;
    mutable std::mutex target_lock_;
    std::function<std::optional<uint32_t>()> target_record_;
};

} // namespace tarnova

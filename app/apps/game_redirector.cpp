#include "apps/game_redirector.h"

namespace tarnova {

void RedirectNat::insert(uint32_t initial, uint16_t clientPort, uint32_t redirected) {
    const auto now = clock_();
    std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.used > kIdle; });
    entries_[uint64_t{redirected} << 16 | clientPort] = Entry{initial, now};
}

std::optional<uint32_t> RedirectNat::lookup(uint32_t address, uint16_t port) {
    auto found = entries_.find(uint64_t{address} << 16 | port);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    found->second.used = clock_();
    return found->second.initial;
}

GameRedirector::GameRedirector(std::string appName, std::string domainName, std::string targetHost)
    : app_name_(std::move(appName)), domain_name_(std::move(domainName)), target_host_(std::move(targetHost)) {}

void GameRedirector::start(const RedirectorDns& dns) {
    if (active_.exchange(true)) {
        return;
    }
    auto record = dns.find_domain ? dns.find_domain(domain_name_) : nullptr;
    if (!record) {
        return; // active but empty: nothing is redirected
    }
    {
        std::lock_guard lock(domain_lock_);
        domain_record_ = std::move(record);
    }
    auto target = dns.add_simple_record ? dns.add_simple_record(target_host_) : nullptr;
    std::lock_guard lock(target_lock_);
    target_record_ = std::move(target);
}

std::optional<uint32_t> GameRedirector::redirect_address(uint32_t destination) const {
    {
        std::lock_guard lock(domain_lock_);
        if (!domain_record_ || !domain_record_(destination)) {
            return std::nullopt;
        }
    }
    std::lock_guard lock(target_lock_);
    return target_record_ ? target_record_() : std::nullopt;
}

} // namespace tarnova

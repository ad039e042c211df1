#pragma once

// The handler of Overwatch: it can hold the game on one destination server of the user's choice. The game's
// destination servers are its forceregion rules; choosing one blocks the game's UDP traffic to the addresses
// of all the others, while its SIP voice chat and the calls' RTP media still pass.

#include "apps/app.h"

#include <QReadWriteLock>

#include <shared_mutex>

namespace tarnova {

class Overwatch : public App {
public:
    Overwatch(const AppDefinition& definition, std::shared_ptr<const Datacenters> datacenters,
              std::optional<AppRules>&& rules, std::shared_ptr<const AppEnvironment> environment,
              QObject* parent = nullptr);
    ~Overwatch() override;

    bool watchesDestination(uint32_t ipv4HostOrder, uint8_t protocol) const override;
    bool watchesDestinationIpv6(const std::array<uint8_t, 16>& address, uint8_t protocol) const;
    void reset() override;
    std::optional<UdpVerdict> filterOutbound(const DatagramPeer& peer, std::string_view payload) override;
    std::optional<UdpVerdict> filterInbound(const DatagramPeer& peer, std::string_view payload) override;

    bool select_specific_ds(unsigned position);
    void disable_specific_ds();
    bool specific_ds_enabled() const noexcept { return use_specific_ds_.load(); }
    QString specific_ds_alias() const;
    std::optional<unsigned> ds_index_of(const std::string& alias) const;
    // Exchanges the blocked set with the given one; the caller frees the old set after the lock is dropped.
    void set_watched_addresses(RuleIpRanges& addresses);

    const VoiceChatSessions& voice_chat_sessions() const { return voice_chat_sessions_; }

private:
    std::vector<const ProxyRule*> destination_servers() const;

    std::atomic<bool> use_specific_ds_{false};
    mutable std::shared_mutex alias_lock_;
    QString specific_ds_alias_;
    mutable std::shared_mutex watched_addresses_lock_;
    RuleIpRanges watched_addresses_;
    VoiceChatSessions voice_chat_sessions_;
};

class Overwatch2 : public Overwatch {
public:
    using Overwatch::Overwatch;
};

} // namespace tarnova

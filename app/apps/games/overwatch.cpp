#include "apps/games/overwatch.h"

#include "core/log.h"

namespace tarnova {

namespace {

void forwardLog(HandlerLogLevel level, const std::string& text) {
    Log::write(static_cast<Log::Level>(level), text);
}

} // namespace

Overwatch::Overwatch(const AppDefinition& definition, std::shared_ptr<const Datacenters> datacenters,
                     std::optional<AppRules>&& rules, std::shared_ptr<const AppEnvironment> environment,
                     QObject* parent)
    : App(definition, std::move(datacenters), std::move(rules), std::move(environment), parent),
      voice_chat_sessions_(forwardLog) {
    connect(this, &App::new_property_from_disk_created, this, [this](const QString& name, const QVariant& value) {
        if (name == QLatin1String("use_specific_ds")) {
            use_specific_ds_ = value.toBool();
        } else if (name == QLatin1String("specific_ds_alias")) {
            std::unique_lock lock(alias_lock_);
            specific_ds_alias_ = value.toString();
        }
    });
}

Overwatch::~Overwatch() = default;

std::vector<const ProxyRule*> Overwatch::destination_servers() const {
    std::vector<const ProxyRule*> servers;
    if (rules()) {
        for (const auto& rule : *rules()) {
            if (rule->kind == ProxyRuleKind::ForceRegion) {
                servers.push_back(rule.get());
            }
        }
    }
    return servers;
}

bool Overwatch::select_specific_ds(unsigned position) {
    const auto servers = destination_servers();
    auto fail = [&] {
        logError("No destination server at index " + std::to_string(position) + " for application " +
                 std::to_string(id().value));
        return false;
    };
    if (position >= servers.size()) {
        return fail();
    }
    RuleIpRanges blocked;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i != position && servers[i]->remoteIpRanges) {
            blocked.addFrom(*servers[i]->remoteIpRanges);
        }
    }
    const QString alias = servers[position]->dsAlias ? QString::fromStdString(*servers[position]->dsAlias) : QString();
    if (alias.isEmpty()) {
        // A server without an alias cannot be stored: nothing changes.
        if (specific_ds_alias().isEmpty()) {
            return true;
        }
        return fail();
    }
    set_watched_addresses(blocked);
    {
        std::unique_lock lock(alias_lock_);
        specific_ds_alias_ = alias;
    }
    set_property("specific_ds_alias", alias, true);
    use_specific_ds_ = true;
    set_property("use_specific_ds", true, true);
    return true;
}

void Overwatch::disable_specific_ds() {
    RuleIpRanges empty;
    set_watched_addresses(empty);
    use_specific_ds_ = false;
    set_property("use_specific_ds", false, true);
}

QString Overwatch::specific_ds_alias() const {
    std::shared_lock lock(alias_lock_);
    return specific_ds_alias_;
}

std::optional<unsigned> Overwatch::ds_index_of(const std::string& alias) const {
    const auto servers = destination_servers();
    for (unsigned i = 0; i < servers.size(); ++i) {
        if ((servers[i]->dsAlias ? *servers[i]->dsAlias : std::string()) == alias) {
            return i;
        }
    }
    return std::nullopt;
}

void Overwatch::set_watched_addresses(RuleIpRanges& addresses) {
    std::unique_lock lock(watched_addresses_lock_);
    watched_addresses_.swap(addresses);
}

bool Overwatch::watchesDestination(uint32_t ipv4HostOrder, uint8_t protocol) const {
    if (protocol != 17) {
        return false;
    }
    std::shared_lock lock(watched_addresses_lock_);
    return watched_addresses_.containsIpv4(ipv4HostOrder);
}

bool Overwatch::watchesDestinationIpv6(const std::array<uint8_t, 16>& address, uint8_t protocol) const {
    if (protocol != 17) {
        return false;
    }
    std::shared_lock lock(watched_addresses_lock_);
    return watched_addresses_.containsIpv6(address);
}

void Overwatch::reset() {
    disable_specific_ds();
    App::reset();
}

std::optional<UdpVerdict> Overwatch::filterOutbound(const DatagramPeer& peer, std::string_view payload) {
    return voice_chat_sessions_.filterOutbound(specific_ds_enabled(), peer.ipv4, peer.port, payload);
}

std::optional<UdpVerdict> Overwatch::filterInbound(const DatagramPeer& peer, std::string_view payload) {
    return voice_chat_sessions_.filterInbound(specific_ds_enabled(), peer.ipv4, peer.port, payload);
}

} // namespace tarnova

#pragma once

// The program's store of the addresses of the domain names that the apps' rules name. It learns them by
// sniffing the DNS answers that the packet side intercepts, and by resolving the host names that apps
// register on a resolver thread of its own, again whenever an address is three hours old. One per session;
// always owned by a shared pointer.

#include "dns/name_records.h"
#include "dns/name_tree.h"
#include "dns/udp_packet_filter.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarnova {

// The first IPv4 address the system's resolver gives for the host name, in network byte order; nothing when
// the name does not resolve or its first answer is not IPv4. Blocks until the system answers.
std::optional<uint32_t> resolve_ipv4(const std::string& host_name);

class DomainNameServer : public std::enable_shared_from_this<DomainNameServer>, public UdpDatagramFilter {
public:
    using NameTreeNode = tarnova::NameTreeNode<domain_name_server::SniffedRecord>;

    // The resolver's durations and its resolving function; tests shorten and replace them.
    struct ResolverTiming {
        domain_name_server::Ticks lifetime = domain_name_server::kResolvedLifetime;
        std::chrono::milliseconds retry_pause{3000};
        std::function<std::optional<uint32_t>(const std::string&)> resolve = resolve_ipv4;
    };

    // Flushes the system's DNS cache, so that programs ask again and the answers pass the sniffing.
    DomainNameServer();
    explicit DomainNameServer(ResolverTiming timing);
    ~DomainNameServer() override;

    // The record of the name or "*.domain" template, made on first use; null for a template that breaks the
    // asterisk rule. Any thread.
    std::shared_ptr<domain_name_server::SniffedRecord> find_domain(std::string_view name);

    // A new record for the host name, resolved on the resolver thread (started on the first call) and kept
    // only weakly here: it is resolved for as long as the caller holds it. Any thread.
    std::shared_ptr<domain_name_server::SimpleRecord> resolve_domain(const std::string& name);

    // Ends the resolver thread, waiting for a resolution or retry pause in progress. A second call does nothing.
    void stop();

    // Adds the addresses of a DNS answer from remote port 53 to the records that match its question. Never
    // decides anything about the datagram. Any thread, concurrently.
    std::optional<uint32_t> filterInbound(const UdpDatagramKey& key, const uint8_t* data, size_t size) override;

    // The sniffing itself, for callers that have only the source port.
    void sniff(uint16_t remote_port, const uint8_t* data, size_t size);

private:
    struct ResolverState {
        std::once_flag once;
        std::optional<std::thread> thread;
        std::mutex event_mutex;
        std::shared_ptr<domain_name_server::Event> event;
    };

    void run_resolver();
    void resolver_pass();

    std::atomic<bool> stop_requested{false};
    ResolverState resolver;
    std::mutex queue_mutex;
    std::list<std::weak_ptr<domain_name_server::SimpleRecord>> resolve_queue;
    std::mutex tree_mutex;
    std::unique_ptr<NameTreeNode> tree;
    ResolverTiming timing_;
};

} // namespace tarnova

#include "dns/domain_name_server.h"

#include "core/log.h"
#include "dns/adapter_dns.h"
#include "dns/dns_message.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/udp.hpp>

#include <arpa/inet.h>

namespace tarnova {

namespace dns_ns = domain_name_server;

std::optional<uint32_t> resolve_ipv4(const std::string& host_name) {
    try {
        boost::asio::io_context context;
        boost::asio::ip::udp::resolver resolver(context);
        const auto results = resolver.resolve(boost::asio::ip::udp::v4(), host_name, std::string());
        if (results.empty()) {
            return std::nullopt;
        }
        const auto address = results.begin()->endpoint().address();
        if (!address.is_v4()) {
            return std::nullopt;
        }
        const auto bytes = address.to_v4().to_bytes();
        uint32_t word;
        std::memcpy(&word, bytes.data(), 4);
        return word;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

DomainNameServer::DomainNameServer() : DomainNameServer(ResolverTiming{}) {}

DomainNameServer::DomainNameServer(ResolverTiming timing) : timing_(std::move(timing)) {
    resolver.event = std::make_shared<dns_ns::Event>();
    tree = std::make_unique<NameTreeNode>();
    if (!timing_.resolve) {
        timing_.resolve = resolve_ipv4;
    }
    flushWindowsDnsCache();
}

DomainNameServer::~DomainNameServer() {
    // The owner stops the server before it lets go; a thread still running here holds a reference to us, so
    // this can only be the resolver thread itself dropping the last one.
    if (resolver.thread && resolver.thread->joinable()) {
        if (resolver.thread->get_id() == std::this_thread::get_id()) {
            resolver.thread->detach();
        } else {
            stop_requested = true;
            resolver.thread->join();
        }
    }
}

std::shared_ptr<dns_ns::SniffedRecord> DomainNameServer::find_domain(std::string_view name) {
    std::lock_guard lock(tree_mutex);
    return tree->find_or_create(name);
}

std::shared_ptr<dns_ns::SimpleRecord> DomainNameServer::resolve_domain(const std::string& name) {
    std::call_once(resolver.once, [this] {
        auto self = shared_from_this();
        resolver.thread.emplace([self] { self->run_resolver(); });
    });
    auto record = std::make_shared<dns_ns::SimpleRecord>(name);
    {
        std::lock_guard lock(queue_mutex);
        resolve_queue.push_back(record);
    }
    {
        std::lock_guard lock(resolver.event_mutex);
        if (resolver.event) {
            resolver.event->set_one();
        }
    }
    return record;
}

void DomainNameServer::stop() {
    try {
        if (stop_requested.exchange(true)) {
            return;
        }
        if (!resolver.thread || !resolver.thread->joinable()) {
            return;
        }
        {
            std::lock_guard lock(resolver.event_mutex);
            resolver.event->set_all();
        }
        resolver.thread->join();
    } catch (const std::exception& e) {
        logError(std::string("Cannot stop DNS-resolver: ") + e.what());
    }
}

void DomainNameServer::run_resolver() {
    logDebug("DNS-resolver started");
    struct Finished {
        ~Finished() { logDebug("DNS-resolver finished"); }
    } finished;
    while (!stop_requested.load()) {
        try {
            resolver_pass();
        } catch (const std::exception& e) {
            logError(std::string("DNS resolver: ") + e.what());
        }
    }
}

void DomainNameServer::resolver_pass() {
    using namespace std::chrono;
    std::optional<dns_ns::TimePoint> deadline;
    size_t n;
    {
        std::lock_guard lock(queue_mutex);
        n = resolve_queue.size();
    }
    std::shared_ptr<dns_ns::SimpleRecord> selected;
    for (size_t i = 0; i < n; ++i) {
        std::shared_ptr<dns_ns::SimpleRecord> record;
        {
            std::lock_guard lock(queue_mutex);
            if (resolve_queue.empty()) {
                break;
            }
            record = resolve_queue.front().lock();
            if (!record) {
                resolve_queue.pop_front();
                continue;
            }
            // Round robin: the next scan starts with the following name.
            resolve_queue.splice(resolve_queue.end(), resolve_queue, resolve_queue.begin());
        }
        dns_ns::TimePoint expiry;
        const auto now = time_point_cast<dns_ns::Ticks>(system_clock::now());
        if (record->is_due(now, expiry)) {
            selected = std::move(record);
            break;
        }
        if (!deadline || expiry < *deadline) {
            deadline = expiry;
        }
    }
    if (!selected) {
        // Only this thread replaces the event, so reading the pointer without the mutex is safe here.
        if (deadline) {
            resolver.event->wait_until(time_point_cast<system_clock::duration>(*deadline));
        } else {
            resolver.event->wait();
        }
        std::lock_guard lock(resolver.event_mutex);
        resolver.event = std::make_shared<dns_ns::Event>();
        return;
    }
    const auto address = timing_.resolve(selected->name);
    if (!address) {
        std::this_thread::sleep_for(timing_.retry_pause);
        return;
    }
    selected->set_address(*address, timing_.lifetime);
    if (isLogEnabled()) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &*address, text, sizeof text);
        logDebug("[DNS] Resolved: " + selected->name + " -> " + text);
    }
}

std::optional<uint32_t> DomainNameServer::filterInbound(const UdpDatagramKey& key, const uint8_t* data, size_t size) {
    sniff(key.remote.port(), data, size);
    return std::nullopt;
}

void DomainNameServer::sniff(uint16_t remote_port, const uint8_t* data, size_t size) {
    if (remote_port != 53 || data == nullptr) {
        return;
    }
    const dns::Message message(data, size);
    // Cheap rejections first: most datagrams on port 53 that reach us are no answers.
    if (size <= dns::kHeaderSize || (data[2] & 0x80) == 0) {
        return;
    }
    const uint16_t count = dns::answer_count(message);
    if (count == 0) {
        return;
    }
    auto question = dns::read_response_question(message);
    if (!question) {
        return;
    }
    dns::RecordReader reader(message, question->end, count);
    dns::ResourceRecord record;
    std::vector<std::shared_ptr<dns_ns::SniffedRecord>> matches;
    bool looked_up = false;
    while (reader.next(record) == dns::RecordReader::Step::record) {
        if (record.klass != dns::kClassIn) {
            continue;
        }
        const bool v4 = record.type == dns::kTypeA && record.data_length == 4;
        const bool v6 = record.type == dns::kTypeAaaa && record.data_length == 16;
        if (!v4 && !v6) {
            continue;
        }
        if (!looked_up) {
            looked_up = true;
            std::lock_guard lock(tree_mutex);
            tree->find_matches(question->labels, matches);
        }
        if (matches.empty()) {
            return;
        }
        const uint8_t* rdata = data + record.data;
        if (v4) {
            dns_ns::Ipv4Bytes address;
            std::memcpy(address.data(), rdata, 4);
            if (isLogEnabled()) {
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, rdata, text, sizeof text);
                logDebug("[DNS] Sniffed IPv4: " + dns::join_labels(question->labels) + " -> " + text);
            }
            for (const auto& match : matches) {
                match->add_ipv4(address);
            }
        } else {
            dns_ns::Ipv6Address address;
            std::memcpy(address.bytes.data(), rdata, 16);
            if (isLogEnabled()) {
                boost::asio::ip::address_v6::bytes_type bytes;
                std::memcpy(bytes.data(), rdata, 16);
                logDebug("[DNS] Sniffed IPv6: " + dns::join_labels(question->labels) + " -> " +
                         boost::asio::ip::address_v6(bytes).to_string());
            }
            for (const auto& match : matches) {
                match->add_ipv6(address);
            }
        }
    }
}

} // namespace tarnova

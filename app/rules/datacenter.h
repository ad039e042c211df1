#pragma once

// The program's record of a game data centre, made from what the core library delivers while a session
// starts, and the session's table of them. Apps, the rules that name data centres, the packet side and the
// game-ping controllers read it; it is made once and not changed by its readers, except the two lists that
// the sign-in code fills after the load.

#include <libtarnova/ids.h>
#include <libtarnova/start_records.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnova {

// Host byte order.
struct DatacenterRange {
    uint32_t mask = 0;
    uint32_t subnet = 0;
    friend bool operator==(const DatacenterRange&, const DatacenterRange&) = default;
};

struct Datacenter {
    using FinalServerPings = std::vector<std::pair<int32_t, int32_t>>; // {final-server id, round trip in ms}

    int32_t id = 0;
    uint32_t lowest_address = 0xFFFFFFFF; // host order; with no ranges the bounds hold no address
    uint32_t highest_address = 0;
    std::vector<DatacenterRange> ranges;
    int32_t city_id = 0;
    std::string alias;
    std::vector<int32_t> sorted_bridge_ids;
    uint32_t ipv4 = 0;    // latency target, network byte order; 0 when there is none
    int32_t protocol = 0; // 1 ICMP, 2 TCP, 3 UDP
    uint16_t port = 0;
    std::vector<uint8_t> payload;

    // Whether the latency target can be measured: an address, and a port for TCP, a port and a datagram for UDP.
    bool pingable() const noexcept;

    // The service's pings from this data centre to final servers. A refresh swaps the whole list, so a reader
    // on another thread keeps the list it took, unchanged, for as long as it holds it.
    std::shared_ptr<const FinalServerPings> final_server_pings() const {
        return std::atomic_load(&final_server_pings_);
    }
    void set_final_server_pings(FinalServerPings pings) {
        std::atomic_store(&final_server_pings_, std::make_shared<const FinalServerPings>(std::move(pings)));
    }

private:
    std::shared_ptr<const FinalServerPings> final_server_pings_ = std::make_shared<const FinalServerPings>();
};

using Datacenters = std::unordered_map<libtarnova::DatacenterID, std::shared_ptr<Datacenter>>;

// Builds the record from the core library's and stores it under its id, replacing one already there.
std::shared_ptr<Datacenter> insert_datacenter(Datacenters& table, const ::DatacenterRecord& record);
// The record of an id; null when the table has none.
std::shared_ptr<Datacenter> find_datacenter(const Datacenters& table, int32_t id);

} // namespace tarnova

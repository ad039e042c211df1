#include "rules/datacenter.h"

#include <arpa/inet.h>

namespace tarnova {

bool Datacenter::pingable() const noexcept {
    if (ipv4 == 0) {
        return false;
    }
    switch (protocol) {
    case 1:
        return true;
    case 2:
        return port != 0;
    case 3:
        return port != 0 && !payload.empty();
    default:
        return false;
    }
}

std::shared_ptr<Datacenter> insert_datacenter(Datacenters& table, const ::DatacenterRecord& record) {
    auto datacenter = std::make_shared<Datacenter>();
    datacenter->id = static_cast<int32_t>(record.id);
    datacenter->city_id = static_cast<int32_t>(record.city_id);
    if (record.alias_length != 0) {
        datacenter->alias.assign(record.alias, record.alias_length);
    }
    datacenter->ranges.reserve(record.ranges_count);
    for (size_t i = 0; i < record.ranges_count; ++i) {
        const DatacenterRange range{record.ranges[2 * i], record.ranges[2 * i + 1]};
        datacenter->ranges.push_back(range);
        // The bounds come from the subnet as delivered, unmasked.
        if (range.subnet < datacenter->lowest_address) {
            datacenter->lowest_address = range.subnet;
        }
        const uint32_t last = range.subnet + ~range.mask;
        if (last > datacenter->highest_address) {
            datacenter->highest_address = last;
        }
    }
    datacenter->ipv4 = htonl(record.ping_target_ipv4);
    datacenter->protocol = static_cast<int32_t>(record.ping_target_protocol);
    datacenter->port = record.ping_target_port;
    if (record.ping_target_payload_length != 0) {
        datacenter->payload.assign(record.ping_target_payload,
                                   record.ping_target_payload + record.ping_target_payload_length);
    }
    table[libtarnova::DatacenterID(record.id)] = datacenter;
    return datacenter;
}

std::shared_ptr<Datacenter> find_datacenter(const Datacenters& table, int32_t id) {
    auto found = table.find(libtarnova::DatacenterID(id));
    return found == table.end() ? nullptr : found->second;
}

} // namespace tarnova

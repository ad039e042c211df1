#include <libtarnova/ip_group.h>

#include "base/error_codes.h"
#include "base/log.h"
#include "messages/protobuf_fields.h"

#include "tarnova_webservice_protocol_l2.pb.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

namespace libtarnova {

namespace {

// What the range callbacks fill: the scratch ranges, paired by position across the two packed lists.
struct RangeReader {
    std::vector<TARNOVA_IP_RANGE>* scratch;
    size_t subnets = 0;
    size_t masks = 0;

    int add_subnet(uint32_t value) {
        if (subnets == scratch->size()) {
            scratch->push_back(TARNOVA_IP_RANGE{0, 0});
        }
        (*scratch)[subnets++].subnet = value;
        return ok;
    }
    int add_mask(uint32_t prefix) {
        if (prefix > 32) {
            return err_bad_ip_mask;
        }
        if (masks == scratch->size()) {
            scratch->push_back(TARNOVA_IP_RANGE{0, 0});
        }
        (*scratch)[masks++].mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
        return ok;
    }
    // A range whose mask or subnet is missing would have the zero mask and so own every address.
    int finish() const { return subnets == masks ? ok : err_array_length_mismatch; }
};

// Sorts the ranges and groups them by mask; returns the bounds through the out parameters.
void build_subnets(std::vector<TARNOVA_IP_RANGE>& ranges, std::vector<SubnetList>& subnets, uint32_t& min_address,
                   uint32_t& max_address) {
    std::sort(ranges.begin(), ranges.end());
    min_address = 0xFFFFFFFFu;
    max_address = 0;
    for (const TARNOVA_IP_RANGE& range : ranges) {
        const uint32_t network = range.subnet & range.mask;
        if (subnets.empty() || subnets.back().mask != range.mask) {
            subnets.push_back(SubnetList{range.mask, {}});
        }
        subnets.back().networks.push_back(network);
        min_address = std::min(min_address, network);
        // From the network address, not the subnet as sent: host bits in the subnet would otherwise push the sum
        // past 2^32 and wrap, and the group would refuse addresses its range covers.
        max_address = std::max(max_address, network | ~range.mask);
    }
}

bool owns(const std::vector<SubnetList>& subnets, uint32_t min_address, uint32_t max_address,
          uint32_t address) noexcept {
    if (address < min_address || address > max_address) {
        return false;
    }
    for (const SubnetList& list : subnets) {
        if (list.networks.empty()) {
            continue;
        }
        if (std::binary_search(list.networks.begin(), list.networks.end(), address & list.mask)) {
            return true;
        }
    }
    return false;
}

struct IpGroupContext {
    IpGroup* group;
    RangeReader ranges;
};

int ip_group_on_varint(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor,
                       const uint8_t* end) {
    if (field != 1) {
        return req_skip_field;
    }
    auto* context = static_cast<IpGroupContext*>(callbacks.context);
    uint32_t value = 0;
    const int result = read_varint32(cursor, end, &value);
    if (result == ok) {
        context->group->id = IpGroupID(value);
    }
    return result;
}

int ip_group_on_length_delimited(const ProtobufFieldCallbacks&, uint32_t field, const uint8_t*, size_t) {
    return field == 2 || field == 3 ? req_packed_uint32 : req_skip_field;
}

int ip_group_on_packed_uint32(const ProtobufFieldCallbacks& callbacks, uint32_t field, uint32_t value) {
    auto* context = static_cast<IpGroupContext*>(callbacks.context);
    try {
        return field == 2 ? context->ranges.add_subnet(value) : context->ranges.add_mask(value);
    } catch (const std::bad_alloc&) {
        return err_no_memory;
    }
}

struct DatacenterContext {
    Datacenter* datacenter;
    RangeReader ranges;

    GamePingTarget& game_ping() {
        if (!datacenter->game_ping) {
            datacenter->game_ping = std::make_unique<GamePingTarget>();
        }
        return *datacenter->game_ping;
    }
};

int datacenter_on_varint(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor,
                         const uint8_t* end) {
    auto* context = static_cast<DatacenterContext*>(callbacks.context);
    Datacenter& datacenter = *context->datacenter;
    if (field != 1 && field != 2 && field != 6 && field != 7 && field != 8) {
        return req_skip_field;
    }
    uint64_t value = 0;
    const int result = read_varint64(cursor, end, &value);
    if (result != ok) {
        return result;
    }
    try {
        switch (field) {
        case 1:
        case 2: {
            const auto number = static_cast<int32_t>(value);
            if (number < 0) {
                return err_numeric_overflow;
            }
            if (field == 1) {
                datacenter.id = DatacenterID(static_cast<uint32_t>(number));
            } else {
                datacenter.city_id = number;
            }
            return ok;
        }
        case 6:
            // The number already has the first octet most significant, the host-order form kept here.
            context->game_ping().ipv4 = static_cast<uint32_t>(value);
            return ok;
        case 7:
            if (value < 1 || value > 3) {
                log_error_format("Bad datacenter game ping protocol");
                return err_bad_protocol;
            }
            context->game_ping().protocol = static_cast<uint8_t>(value);
            return ok;
        default:
            if (value > 65535) {
                log_error_format("Bad datacenter game ping port");
                return err_bad_narrowing;
            }
            context->game_ping().port = Port(static_cast<uint16_t>(value));
            return ok;
        }
    } catch (const std::bad_alloc&) {
        return err_no_memory;
    }
}

int datacenter_on_length_delimited(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t* payload,
                                   size_t size) {
    auto* context = static_cast<DatacenterContext*>(callbacks.context);
    try {
        switch (field) {
        case 4:
        case 5:
            return req_packed_uint32;
        case 9:
            context->game_ping().payload.assign(payload, payload + size);
            return ok;
        case 10:
            context->datacenter->alias.assign(reinterpret_cast<const char*>(payload), size);
            return ok;
        default:
            return req_skip_field;
        }
    } catch (const std::bad_alloc&) {
        return err_no_memory;
    }
}

int datacenter_on_packed_uint32(const ProtobufFieldCallbacks& callbacks, uint32_t field, uint32_t value) {
    auto* context = static_cast<DatacenterContext*>(callbacks.context);
    try {
        return field == 4 ? context->ranges.add_subnet(value) : context->ranges.add_mask(value);
    } catch (const std::bad_alloc&) {
        return err_no_memory;
    }
}

// Reads one record's fields; its two range lists must pair up. A failure throws with the record's prefix.
template <typename Context>
void read_record_with_ranges(Context& context, decltype(ProtobufFieldCallbacks::on_varint) on_varint,
                             decltype(ProtobufFieldCallbacks::on_length_delimited) on_length_delimited,
                             decltype(ProtobufFieldCallbacks::on_packed_uint32) on_packed_uint32,
                             const uint8_t* data, size_t size, const char* failure_prefix) {
    ProtobufFieldCallbacks callbacks;
    callbacks.context = &context;
    callbacks.on_varint = on_varint;
    callbacks.on_length_delimited = on_length_delimited;
    callbacks.on_packed_uint32 = on_packed_uint32;
    int result = parse_protobuf_fields(callbacks, data, size);
    if (result == ok) {
        result = context.ranges.finish();
    }
    if (result != ok) {
        throw std::runtime_error(std::string(failure_prefix) + tarnova_error_to_string(result));
    }
}

} // namespace

IpGroup::IpGroup(const Tarnova_WebService_Protocol_L2::IpGroup&, const uint8_t* data, size_t size,
                 std::vector<TARNOVA_IP_RANGE>& scratch) {
    scratch.clear();
    IpGroupContext context{this, RangeReader{&scratch}};
    read_record_with_ranges(context, ip_group_on_varint, ip_group_on_length_delimited, ip_group_on_packed_uint32,
                            data, size, "Cannot parse ip_group: ");
    if (id.value == 0) {
        throw std::runtime_error("IpGroup ID is not defined");
    }
    build_subnets(scratch, subnets, min_address, max_address);
}

bool IpGroup::owns_ipv4(uint32_t address) const noexcept {
    return owns(subnets, min_address, max_address, address);
}

Datacenter::Datacenter(const Tarnova_WebService_Protocol_L2::DataCenter& message, const uint8_t* data, size_t size,
                       std::vector<TARNOVA_IP_RANGE>& scratch) {
    scratch.clear();
    DatacenterContext context{this, RangeReader{&scratch}};
    read_record_with_ranges(context, datacenter_on_varint, datacenter_on_length_delimited,
                            datacenter_on_packed_uint32, data, size, "Cannot parse datacenter: ");
    if (id.value == 0 || city_id == 0) {
        throw std::runtime_error("Datacenter ID or City ID is not defined");
    }
    build_subnets(scratch, subnets, min_address, max_address);
    sorted_bridge_ids.reserve(static_cast<size_t>(message.sorted_bridge_ids_size()));
    for (const int32_t bridge : message.sorted_bridge_ids()) {
        if (!sorted_bridge_ids.empty() && bridge < sorted_bridge_ids.back().value) {
            throw std::runtime_error("Bridge IDs are not sorted.");
        }
        sorted_bridge_ids.emplace_back(bridge);
    }
}

bool Datacenter::owns_ipv4(uint32_t address) const noexcept {
    return owns(subnets, min_address, max_address, address);
}

} // namespace libtarnova

#include <libtarnova/initial_data.h>

#include "base/error_codes.h"
#include "base/log.h"
#include "messages/city_reader.h"
#include "messages/protobuf_fields.h"

#include "tarnova_webservice_protocol_l2.pb.h"

#include <climits>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

namespace libtarnova {

namespace {

enum InitialDataField : uint32_t {
    field_cities = 1,
    field_datacenters = 2,
    field_finals = 3,
    field_bridges = 4,
    field_apps = 5,
    field_ip_groups = 8,
};

struct CountContext {
    uint32_t cities = 0;
    uint32_t bridges = 0;
};

int count_on_length_delimited(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t*, size_t) {
    auto* counts = static_cast<CountContext*>(callbacks.context);
    if (field == field_cities) {
        if (counts->cities == std::numeric_limits<uint32_t>::max()) {
            log_error_format("Too many cities");
            return err_numeric_overflow;
        }
        ++counts->cities;
    } else if (field == field_bridges) {
        if (counts->bridges == std::numeric_limits<uint32_t>::max()) {
            log_error_format("Too many bridges");
            return err_numeric_overflow;
        }
        ++counts->bridges;
    }
    return req_skip_field;
}

struct ReadContext {
    TARNOVA_INITIAL_DATA* data;
    TARNOVA_COUNTRY_CODE user_country;
    FinalServerMap final_servers;
    DatacenterMap datacenters;
    IpGroupMap ip_groups;
    AppMap apps;
    std::vector<TARNOVA_IP_RANGE> scratch;
    // An exception of a record that must stop the read; it leaves the field reader as a code and is rethrown.
    std::exception_ptr failure;
};

template <typename Message> bool parse_message(Message& message, const uint8_t* payload, size_t size) {
    return size <= static_cast<size_t>(INT_MAX) && message.ParseFromArray(payload, static_cast<int>(size));
}

void read_datacenter(ReadContext& context, const uint8_t* payload, size_t size) {
    Tarnova_WebService_Protocol_L2::DataCenter message;
    try {
        if (!parse_message(message, payload, size)) {
            throw std::runtime_error("Cannot deserialize datacenter.");
        }
        auto datacenter = std::make_shared<Datacenter>(message, payload, size, context.scratch);
        const DatacenterID id = datacenter->id;
        context.datacenters[id] = std::move(datacenter);
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("Cannot create datacenter #{}: {}", message.id(), e.what()));
    }
}

void read_ip_group(ReadContext& context, const uint8_t* payload, size_t size) {
    Tarnova_WebService_Protocol_L2::IpGroup message;
    try {
        if (!parse_message(message, payload, size)) {
            throw std::runtime_error("Cannot deserialize ip_group.");
        }
        auto group = std::make_shared<IpGroup>(message, payload, size, context.scratch);
        const IpGroupID id = group->id;
        context.ip_groups[id] = std::move(group);
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("Cannot create ip_group #{}: {}", message.id(), e.what()));
    }
}

void read_app(ReadContext& context, const uint8_t* payload, size_t size) {
    Tarnova_WebService_Protocol_L2::App message;
    try {
        if (!parse_message(message, payload, size)) {
            throw std::runtime_error("Cannot parse protobuf message");
        }
        auto app = std::make_shared<App>(&message, context.final_servers, context.datacenters);
        const AppID id = app->id;
        context.apps[id] = std::move(app);
    } catch (const std::exception& e) {
        log_error_format("[App #{}] Cannot create: {}", message.id(), e.what());
    }
}

int read_on_length_delimited(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t* payload,
                             size_t size) {
    auto& context = *static_cast<ReadContext*>(callbacks.context);
    try {
        switch (field) {
        case field_cities: {
            context.data->cities.emplace_back();
            return read_city(payload, size, context.data->cities.back());
        }
        case field_datacenters:
            read_datacenter(context, payload, size);
            return ok;
        case field_finals: {
            auto server = std::make_shared<FinalServer>(payload, size);
            const FinalServerID id = server->id;
            context.final_servers[id] = std::move(server);
            return ok;
        }
        case field_bridges:
            try {
                context.data->bridges.push_back(std::make_shared<BridgeServer>(payload, size, context.user_country));
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                log_error_format("Cannot construct bridge: {}", e.what());
            }
            return ok;
        case field_apps:
            read_app(context, payload, size);
            return ok;
        case field_ip_groups:
            read_ip_group(context, payload, size);
            return ok;
        default:
            return req_skip_field;
        }
    } catch (...) {
        context.failure = std::current_exception();
        return err_exception;
    }
}

} // namespace

int parse_initial_data(TARNOVA_INITIAL_DATA& data, TARNOVA_COUNTRY_CODE user_country) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.bytes.data());
    const size_t size = data.bytes.size();

    data.parsed = std::make_shared<Tarnova_WebService_Protocol_L2::InitialData2>();
    if (!parse_message(*data.parsed, bytes, size)) {
        log_error_format("Cannot deserialize initial data (protobuf parser)");
        return err_invalid_remote_data;
    }

    CountContext counts;
    ProtobufFieldCallbacks count_callbacks;
    count_callbacks.context = &counts;
    count_callbacks.on_length_delimited = count_on_length_delimited;
    int result = parse_protobuf_fields(count_callbacks, bytes, size);
    if (result != ok) {
        return result;
    }
    try {
        data.cities.reserve(counts.cities);
        data.bridges.reserve(counts.bridges);
    } catch (const std::bad_alloc&) {
        return err_no_memory;
    }

    ReadContext context{&data, user_country, {}, {}, {}, {}, {}, nullptr};
    ProtobufFieldCallbacks read_callbacks;
    read_callbacks.context = &context;
    read_callbacks.on_length_delimited = read_on_length_delimited;
    result = parse_protobuf_fields(read_callbacks, bytes, size);
    if (context.failure) {
        try {
            std::rethrow_exception(context.failure);
        } catch (const std::bad_alloc&) {
            log_error_format("Cannot parse initial data");
            return err_no_memory;
        }
    }
    if (result != ok) {
        log_error_format("Cannot parse initial data");
        return result;
    }
    data.final_servers = std::move(context.final_servers);
    data.datacenters = std::move(context.datacenters);
    data.ip_groups = std::move(context.ip_groups);
    data.apps = std::move(context.apps);
    return ok;
}

} // namespace libtarnova

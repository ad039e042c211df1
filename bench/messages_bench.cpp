// Reading service messages field by field: the packed address lists of the initial data, the sign-in answer and
// a server event, as they arrive from the service.

#include "base/error_codes.h"
#include "messages/light_readers.h"
#include "messages/protobuf_fields.h"

#include <benchmark/benchmark.h>

#include "tarnova_webservice_protocol_l2.pb.h"

#include <string>
#include <vector>

namespace pb = Tarnova_WebService_Protocol_L2;
using namespace libtarnova;

namespace {

// An address group as large as the biggest ones of the initial data.
std::string address_group(int ranges) {
    pb::IpGroup group;
    group.set_id(42);
    for (int i = 0; i < ranges; ++i) {
        group.add_ranges__subnet(0x0A000000u + static_cast<uint32_t>(i) * 256u);
        group.add_ranges__mask(16 + i % 17);
    }
    return group.SerializeAsString();
}

struct Ranges {
    uint32_t id = 0;
    std::vector<uint32_t> subnets;
    std::vector<uint32_t> masks;
};

int group_on_varint(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor,
                    const uint8_t* end) {
    if (field != 1)
        return req_skip_field;
    return read_varint32(cursor, end, &static_cast<Ranges*>(callbacks.context)->id);
}

int group_on_length_delimited(const ProtobufFieldCallbacks&, uint32_t field, const uint8_t*, size_t) {
    return field == 2 || field == 3 ? req_packed_uint32 : req_skip_field;
}

int group_on_packed(const ProtobufFieldCallbacks& callbacks, uint32_t field, uint32_t value) {
    auto& ranges = *static_cast<Ranges*>(callbacks.context);
    (field == 2 ? ranges.subnets : ranges.masks).push_back(value);
    return ok;
}

void BM_PackedAddressGroup(benchmark::State& state) {
    const std::string body = address_group(static_cast<int>(state.range(0)));
    Ranges ranges;
    ProtobufFieldCallbacks callbacks;
    callbacks.context = &ranges;
    callbacks.on_varint = group_on_varint;
    callbacks.on_length_delimited = group_on_length_delimited;
    callbacks.on_packed_uint32 = group_on_packed;
    for (auto _ : state) {
        ranges.subnets.clear();
        ranges.masks.clear();
        const int rc = parse_protobuf_fields(callbacks, reinterpret_cast<const uint8_t*>(body.data()), body.size());
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(ranges.subnets.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PackedAddressGroup)->Arg(1000)->Arg(100000);

// The same list through the generated class, for comparison.
void BM_PackedAddressGroupGenerated(benchmark::State& state) {
    const std::string body = address_group(static_cast<int>(state.range(0)));
    pb::IpGroup group;
    for (auto _ : state) {
        benchmark::DoNotOptimize(group.ParseFromString(body));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PackedAddressGroupGenerated)->Arg(1000)->Arg(100000);

void BM_SignInAnswer(benchmark::State& state) {
    pb::AuthResponse message;
    message.set_status(pb::AuthResponse::SUCCESS);
    auto* user = message.mutable_user();
    user->set_id(1234567);
    user->set_vip(1);
    user->set_isp("Example Telecom");
    user->set_country("Germany");
    user->set_country_code("DE");
    user->set_city("Berlin");
    user->set_ip("127.0.0.1");
    user->set_email("someone@example.invalid");
    message.set_authentication_token(std::string(64, 'a'));
    message.set_authentication_session_id(std::string(36, 'b'));
    message.set_initial_data_relative_link("/initial-data/2/0123456789abcdef");
    message.mutable_ping_rule()->set_use_icmp(true);
    message.mutable_ping_rule()->set_threads_max(16);
    const std::string body = message.SerializeAsString();
    for (auto _ : state) {
        AuthResponseRecord record;
        benchmark::DoNotOptimize(
            read_auth_response(reinterpret_cast<const uint8_t*>(body.data()), body.size(), record));
        benchmark::DoNotOptimize(record.authentication_token.data());
    }
}
BENCHMARK(BM_SignInAnswer);

void BM_ServerEvent(benchmark::State& state) {
    pb::ServerEventResponse message;
    message.set_subscription_days_left(30);
    message.mutable_alert()->set_content("Scheduled maintenance on Sunday at 04:00 UTC.");
    message.mutable_alert()->set_created_at(1700000000000);
    const std::string body = message.SerializeAsString();
    ServerEventRequestRecord request{std::string(64, 'a'), 1700000000000};
    std::string encoded;
    for (auto _ : state) {
        ServerEventResponseRecord record;
        benchmark::DoNotOptimize(
            read_server_event_response(reinterpret_cast<const uint8_t*>(body.data()), body.size(), record));
        benchmark::DoNotOptimize(write_server_event_request(&request, &encoded));
    }
}
BENCHMARK(BM_ServerEvent);

} // namespace

BENCHMARK_MAIN();

#include <libtarnova/remote_pings.h>

#include "base/log.h"
#include "base/narrow.h"

#include "tarnova_webservice_protocol_l2.pb.h"

#include <algorithm>
#include <climits>
#include <type_traits>
#include <utility>
#include <vector>

namespace libtarnova {

namespace {

// Sorts pairs by key and keeps the last value given for a key, as repeated entries overwrite earlier ones.
template <typename Key> std::vector<std::pair<Key, Ping>> sorted_last_wins(std::vector<std::pair<Key, Ping>> pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<Key, Ping>> out;
    out.reserve(pairs.size());
    for (auto& pair : pairs) {
        if (!out.empty() && out.back().first == pair.first) {
            out.back().second = pair.second;
        } else {
            out.push_back(pair);
        }
    }
    return out;
}

// Fills one table from the "from" entries of one list of the message. Each entry carries parallel lists of
// target ids and pings; only the pairs both lists have are read. Entries are gathered first and sorted once, so
// a hostile order costs n log n rather than an insertion per pair.
template <typename OuterKey, typename InnerKey, typename Table, typename Entries, typename Targets, typename Pings>
void fill_table(Table& table, const Entries& entries, Targets targets, Pings pings, const char* entry_failure,
                const char* pair_failure) {
    std::vector<std::pair<OuterKey, std::vector<std::pair<InnerKey, Ping>>>> gathered;
    gathered.reserve(static_cast<size_t>(entries.size()));
    for (const auto& entry : entries) {
        try {
            OuterKey key;
            if constexpr (std::is_signed_v<decltype(OuterKey::value)>) {
                key = narrow_id<OuterKey>(entry.id());
            } else {
                key = OuterKey(entry.id());
            }
            const auto& to = targets(entry);
            const auto& values = pings(entry);
            const int count = std::min(to.size(), values.size());
            if (to.size() != values.size()) {
                log_error_format("[RemotePings] #{} lists {} targets and {} pings; only {} pairs are read", entry.id(),
                                 to.size(), values.size(), count);
            }
            std::vector<std::pair<InnerKey, Ping>> list;
            list.reserve(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                try {
                    const InnerKey target = narrow_id<InnerKey>(to.Get(i));
                    const uint32_t value = values.Get(i);
                    list.emplace_back(target, Ping{static_cast<int32_t>(std::min<uint32_t>(value, INT32_MAX))});
                } catch (const std::exception& e) {
                    log::emit_format(log::Level::error, fmt::runtime(pair_failure), entry.id(), e.what());
                }
            }
            gathered.emplace_back(key, std::move(list));
        } catch (const std::exception& e) {
            log::emit_format(log::Level::error, fmt::runtime(entry_failure), e.what());
        }
    }
    std::stable_sort(gathered.begin(), gathered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    typename Table::sequence_type outer;
    outer.reserve(gathered.size());
    for (size_t i = 0; i < gathered.size();) {
        std::vector<std::pair<InnerKey, Ping>> merged = std::move(gathered[i].second);
        size_t j = i + 1;
        for (; j < gathered.size() && gathered[j].first == gathered[i].first; ++j) {
            merged.insert(merged.end(), gathered[j].second.begin(), gathered[j].second.end());
        }
        typename Table::mapped_type inner;
        auto sorted = sorted_last_wins(std::move(merged));
        typename Table::mapped_type::sequence_type sequence(sorted.begin(), sorted.end());
        inner.adopt_sequence(boost::container::ordered_unique_range, std::move(sequence));
        outer.emplace_back(gathered[i].first, std::move(inner));
        i = j;
    }
    table.adopt_sequence(boost::container::ordered_unique_range, std::move(outer));
}

} // namespace

RemotePings::RemotePings() = default;
RemotePings::~RemotePings() = default;

RemotePings::RemotePings(const Tarnova_WebService_Protocol_L2::RemotePings3& message) {
    auto bb = bridge_to_bridge.take_mutable();
    auto fb = fs_to_bridge.take_mutable();
    auto df = datacenter_to_fs.take_mutable();
    auto gf = ip_group_to_fs.take_mutable();
    fill_table<BridgeServerID, BridgeServerID>(
        *bb, message.from_bridges(), [](const auto& e) -> const auto& { return e.to_bridges__bridge_id(); },
        [](const auto& e) -> const auto& { return e.to_bridges__ping(); },
        "Cannot parse ping from bridge to bridge: {}", "Cannot parse ping from bridge #{} to bridge: {}");
    fill_table<FinalServerID, BridgeServerID>(
        *fb, message.from_finals(), [](const auto& e) -> const auto& { return e.to_bridges__bridge_id(); },
        [](const auto& e) -> const auto& { return e.to_bridges__ping(); }, "Cannot parse ping from FS to bridge: {}",
        "Cannot parse ping from FS #{} to bridge: {}");
    fill_table<DatacenterID, FinalServerID>(
        *df, message.from_datacenters(), [](const auto& e) -> const auto& { return e.to_finals__final_id(); },
        [](const auto& e) -> const auto& { return e.to_finals__ping(); }, "Cannot parse ping from Datacenter to FS: {}",
        "Cannot parse ping from Datacenter #{} to FS: {}");
    fill_table<IpGroupID, FinalServerID>(
        *gf, message.from_ip_groups(), [](const auto& e) -> const auto& { return e.to_finals__final_id(); },
        [](const auto& e) -> const auto& { return e.to_finals__ping(); }, "Cannot parse ping from IpGroup to FS: {}",
        "Cannot parse ping from IpGroup #{} to FS: {}");
}

} // namespace libtarnova

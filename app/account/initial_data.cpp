#include "account/initial_data.h"

#include "core/log.h"

#include <libtarnova/app.h>

#include <arpa/inet.h>
#include <boost/format.hpp>

namespace tarnova {

InitialData::InitialData() : datacenters(std::make_shared<Datacenters>()), ipGroups(std::make_shared<IpGroupMap>()) {}

std::shared_ptr<Datacenter> Datacenters::add(const DatacenterRecord& record) {
    auto dc = std::make_shared<Datacenter>();
    dc->id = static_cast<int32_t>(record.id);
    dc->cityId = static_cast<int32_t>(record.city_id);
    dc->ranges.reserve(record.ranges_count);
    for (std::size_t i = 0; i < record.ranges_count; ++i) {
        const uint32_t mask = record.ranges[2 * i];
        const uint32_t subnet = record.ranges[2 * i + 1];
        dc->ranges.emplace_back(mask, subnet);
        dc->lowestAddress = std::min(dc->lowestAddress, subnet);
        dc->highestAddress = std::max(dc->highestAddress, subnet + ~mask);
    }
    if (record.alias != nullptr) {
        dc->alias.assign(record.alias, record.alias_length);
    }
    dc->pingIpv4 = htonl(record.ping_target_ipv4);
    dc->pingProtocol = record.ping_target_protocol;
    dc->pingPort = record.ping_target_port;
    if (record.ping_target_payload != nullptr) {
        dc->pingPayload.assign(reinterpret_cast<const char*>(record.ping_target_payload),
                               record.ping_target_payload_length);
    }
    items[dc->id] = dc;
    return dc;
}

std::shared_ptr<Datacenter> Datacenters::find(int32_t id) const {
    auto it = items.find(id);
    return it == items.end() ? nullptr : it->second;
}

std::vector<QualityMeasurementRule> buildQualityRules(const libtarnova::App& app, int32_t id, const QString& name) {
    std::vector<QualityMeasurementRule> rules;
    const std::string appName = name.toStdString();
    logDebugFormat(boost::format("[QualityMeasurement] Rules for app #%1% (%2%)") % id % appName);
    auto shown = [](const std::optional<uint32_t>& port) { return port ? std::to_string(*port) : std::string("null"); };
    for (const auto& info : app.info_ports) {
        if (!info.protocol) {
            logDebug("[QualityMeasurement] Protocol is undefined, skipping");
            continue;
        }
        QualityMeasurementRule& rule = rules.emplace_back();
        rule.protocol = *info.protocol == libtarnova::info_port_tcp ? 0 : 1;
        for (const auto& [first, last] : info.port_ranges) {
            bool known = first || last;
            uint32_t start = first ? *first : (last ? *last : 0);
            uint32_t end = first ? (last ? *last : *first) : (last ? *last : 0);
            if (known && end != 0 && end >= start) {
                rule.portRanges.emplace_back(start, end);
                logDebugFormat(boost::format("[QualityMeasurement]   port range: %1% %2%-%3%") %
                               (rule.protocol == 0 ? "TCP" : "UDP") % start % end);
            } else {
                logErrorFormat(boost::format("[QualityMeasurement] App #%1% (%2%) misconfiguration: invalid port "
                                             "range - first=%3%,last=%4%") %
                               id % appName % shown(first) % shown(last));
            }
        }
    }
    return rules;
}

} // namespace tarnova

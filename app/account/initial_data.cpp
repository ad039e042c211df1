#include "account/initial_data.h"

#include "core/log.h"

#include <libtarnova/app.h>

#include <boost/format.hpp>

namespace tarnova {

InitialData::InitialData() : datacenters(std::make_shared<Datacenters>()), ipGroups(std::make_shared<IpGroupMap>()) {}

std::vector<InfoPorts> buildQualityRules(const libtarnova::App& app, int32_t id, const QString& name) {
    std::vector<InfoPorts> rules;
    const std::string appName = name.toStdString();
    logDebugFormat(boost::format("[QualityMeasurement] Rules for app #%1% (%2%)") % id % appName);
    auto shown = [](const std::optional<uint32_t>& port) { return port ? std::to_string(*port) : std::string("null"); };
    for (const auto& info : app.info_ports) {
        if (!info.protocol) {
            logDebug("[QualityMeasurement] Protocol is undefined, skipping");
            continue;
        }
        InfoPorts& rule = rules.emplace_back();
        rule.protocol = *info.protocol == libtarnova::info_port_tcp ? 0 : 1;
        for (const auto& [first, last] : info.port_ranges) {
            bool known = first || last;
            uint32_t start = first ? *first : (last ? *last : 0);
            uint32_t end = first ? (last ? *last : *first) : (last ? *last : 0);
            if (known && end != 0 && end >= start) {
                rule.ranges.emplace_back(start, end);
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

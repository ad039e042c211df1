#pragma once

// The unpacked initial data of a session: the whole relay network and the catalogue of apps, read once per
// start and then left unchanged.

#include <libtarnova/app.h>
#include <libtarnova/countries.h>
#include <libtarnova/export.h>
#include <libtarnova/ids.h>
#include <libtarnova/ip_group.h>
#include <libtarnova/servers.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tarnova_WebService_Protocol_L2 {
class InitialData2;
} // namespace Tarnova_WebService_Protocol_L2

namespace libtarnova {
using IpGroupMap = std::unordered_map<IpGroupID, std::shared_ptr<IpGroup>>;
} // namespace libtarnova

struct TARNOVA_INITIAL_DATA {
    // The decompressed InitialData2 encoding; the caller fills it before reading.
    std::string bytes;
    // The same bytes parsed whole; the remote pings and community servers are taken from here.
    std::shared_ptr<Tarnova_WebService_Protocol_L2::InitialData2> parsed;
    libtarnova::AppMap apps;
    std::vector<std::shared_ptr<libtarnova::BridgeServer>> bridges; // in message order
    libtarnova::FinalServerMap final_servers;
    libtarnova::DatacenterMap datacenters;
    libtarnova::IpGroupMap ip_groups;
    std::vector<libtarnova::CityRecord> cities; // in message order
};

namespace libtarnova {

// Reads data.bytes into the rest of the record. Returns 0 or a library error code (5 for bytes that are not an
// initial data, the field reader's code for a malformed list, 11 when memory runs out); throws
// std::runtime_error for a data centre, address group or final server that cannot be built. Bridges and apps
// that cannot be built are logged and left out. On failure the record is partly filled and must be discarded.
TARNOVA_API int parse_initial_data(TARNOVA_INITIAL_DATA& data, TARNOVA_COUNTRY_CODE user_country);

} // namespace libtarnova

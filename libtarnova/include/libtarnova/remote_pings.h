#pragma once

// Round-trip times the service measures inside its own network, as four two-level sorted tables searched on
// every route choice. A set is immutable once built; a refresh replaces the whole set.

#include <libtarnova/export.h>
#include <libtarnova/ids.h>
#include <libtarnova/ping.h>

#include <boost/container/flat_map.hpp>

namespace Tarnova_WebService_Protocol_L2 {
class RemotePings3;
} // namespace Tarnova_WebService_Protocol_L2

namespace libtarnova {

// (target, ping) pairs of one source, ascending by target id; pings are 0 to 2147483647 ms.
using BridgePingList = boost::container::flat_map<BridgeServerID, Ping>;
using FinalPingList = boost::container::flat_map<FinalServerID, Ping>;

class TARNOVA_API RemotePings {
public:
    using BridgeToBridge = boost::container::flat_map<BridgeServerID, BridgePingList>;
    using FsToBridge = boost::container::flat_map<FinalServerID, BridgePingList>;
    using DatacenterToFs = boost::container::flat_map<DatacenterID, FinalPingList>;
    using IpGroupToFs = boost::container::flat_map<IpGroupID, FinalPingList>;

    RemotePings();
    // Bad ids are logged and dropped; construction itself never fails on content.
    explicit RemotePings(const Tarnova_WebService_Protocol_L2::RemotePings3& message);
    ~RemotePings();
    RemotePings(const RemotePings&) = delete;
    RemotePings& operator=(const RemotePings&) = delete;

    AccessGuard<BridgeToBridge> bridge_to_bridge;
    AccessGuard<FsToBridge> fs_to_bridge;
    AccessGuard<DatacenterToFs> datacenter_to_fs;
    AccessGuard<IpGroupToFs> ip_group_to_fs;
};

} // namespace libtarnova

#pragma once

// What the capture methods need of this machine and process: network administration rights, the TUN/TAP
// device, and netfilter's netlink family (for the nftables table and its packet queue).

namespace tarnova::platform {

// CAP_NET_ADMIN in the effective set (always true for root with the default capabilities).
bool hasNetworkAdminRights();
// /dev/net/tun can be opened for reading and writing.
bool canOpenTunDevice();
// A NETLINK_NETFILTER socket can be made (nftables and NFQUEUE speak through it).
bool canOpenNetfilterSocket();

} // namespace tarnova::platform

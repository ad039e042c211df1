#pragma once

// The connection-filter kit on Linux, in the calling thread's network namespace. An nftables table of our own
// sends new outgoing TCP connections and UDP datagrams (and incoming UDP) to an NFQUEUE; the queue's verdicts
// pass, drop or change them. A TCP connection sent elsewhere gets a destination-NAT entry in the table's map
// before its first packet goes on; a datagram passed on with another address or payload is rewritten in place;
// datagrams handed over outside a callback leave through a raw socket, marked so that the table lets them
// through. Sockets are named by their inode (NETLINK_SOCK_DIAG) and their processes from /proc. The socket
// tables are read again every socket_scan_ms: a UDP socket or a reported TCP connection whose socket has gone
// is reported closed then.
//
// The table is made anew by init (a table left by a crashed run goes first) and removed by free; nothing else
// of the firewall is touched. Without CAP_NET_ADMIN init fails with status_fail and says why.

#include "platform/connection_filter/connection_filter.h"

#include <memory>
#include <string>

namespace tarnova::platform::nf {

struct LinuxKitOptions {
    uint16_t queue_number = 4711;
    // The mark that the kit's own packets carry (and that the table passes unqueued).
    uint32_t mark = 0x54a20000;
    // How often the UDP socket table is read for closed sockets.
    int socket_scan_ms = 1000;
};

std::shared_ptr<Kit> makeLinuxKit(const LinuxKitOptions& options = {});

// The name of the table the kit owns for a driver name ("tarnova_" and the name).
std::string linuxKitTableName(const std::string& driver_name);

// The original destination of a redirected TCP connection accepted on `fd`; false when it has none.
bool originalDestination(int fd, SockAddr& destination);

} // namespace tarnova::platform::nf

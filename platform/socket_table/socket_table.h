#pragma once

// The system's TCP and UDP socket tables, who owns each socket, and closing another process's TCP connection.
// Linux backend: NETLINK_SOCK_DIAG dumps the tables (with each socket's inode), /proc/<pid>/fd maps inodes to
// processes, and SOCK_DESTROY aborts a connection. Reading the tables needs no rights; resolving the sockets of
// other users' processes and closing connections need CAP_NET_ADMIN (and CAP_SYS_PTRACE for /proc of others).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnova::platform {

// One row of a table. Addresses and ports as they lie in headers (network order); IPv4 uses the first 4 bytes.
struct SocketRow {
    int family = 0;       // AF_INET or AF_INET6
    uint8_t protocol = 0; // 6 or 17
    std::array<uint8_t, 16> local_address{};
    std::array<uint8_t, 16> remote_address{};
    uint16_t local_port = 0;  // network order
    uint16_t remote_port = 0; // network order
    uint32_t scope_id = 0;    // the interface the socket is bound to (0 none)
    uint8_t state = 0;        // TCP state as the kernel numbers it (1 established, 10 listen)
    uint32_t uid = 0;
    uint64_t inode = 0;
};

struct TableError {
    int code = 0; // errno
    std::string text;
};

// The rows of one protocol and family, into `rows` (cleared first; its capacity is kept between reads).
std::optional<TableError> readSocketTable(uint8_t protocol, int family, std::vector<SocketRow>& rows);

// Maps socket inodes to owning processes from /proc/<pid>/fd. The map is rebuilt only when an inode is not in
// it, so a steady set of sockets costs one scan.
class SocketInodeOwners {
public:
    // The owning process id, or no value when no readable process holds the socket.
    std::optional<uint32_t> pidOf(uint64_t inode);

    size_t scans() const { return scans_; }

private:
    void rescan();
    std::unordered_map<uint64_t, uint32_t> owners_;
    size_t scans_ = 0;
};

enum class DestroyResult {
    destroyed,
    not_found,     // no such connection
    not_permitted, // no CAP_NET_ADMIN
    not_supported, // the kernel lacks SOCK_DESTROY (CONFIG_INET_DIAG_DESTROY)
    failed,
};

// Aborts the TCP connection named by the row's family, addresses and ports (the owning process sees
// ECONNABORTED; the peer gets a RST). `error` receives the system's text when it is not destroyed.
DestroyResult destroyTcpConnection(const SocketRow& row, std::string* error = nullptr);

} // namespace tarnova::platform

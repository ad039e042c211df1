#include "platform/socket_table/socket_table.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tarnova::platform {

namespace {

class NetlinkSocket {
public:
    NetlinkSocket() : fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~NetlinkSocket() {
        if (fd >= 0) {
            close(fd);
        }
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int fd;
};

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

Request makeRequest(uint16_t type, uint16_t flags, int family, uint8_t protocol) {
    Request r{};
    r.header.nlmsg_len = sizeof(r);
    r.header.nlmsg_type = type;
    r.header.nlmsg_flags = flags;
    r.header.nlmsg_seq = 1;
    r.body.sdiag_family = uint8_t(family);
    r.body.sdiag_protocol = protocol;
    r.body.idiag_states = ~0u;
    return r;
}

bool sendRequest(int fd, const Request& r) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(fd, &r, sizeof(r), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) ==
           ssize_t(sizeof(r));
}

TableError errnoError(int code, const char* what) {
    return TableError{code, std::string(what) + ": " + std::strerror(code)};
}

SocketRow rowOf(const inet_diag_msg& m, uint8_t protocol) {
    SocketRow row;
    row.family = m.idiag_family;
    row.protocol = protocol;
    const size_t bytes = m.idiag_family == AF_INET ? 4 : 16;
    std::memcpy(row.local_address.data(), m.id.idiag_src, bytes);
    std::memcpy(row.remote_address.data(), m.id.idiag_dst, bytes);
    row.local_port = m.id.idiag_sport;
    row.remote_port = m.id.idiag_dport;
    row.scope_id = m.id.idiag_if;
    row.state = m.idiag_state;
    row.uid = m.idiag_uid;
    row.inode = m.idiag_inode;
    return row;
}

} // namespace

std::optional<TableError> readSocketTable(uint8_t protocol, int family, std::vector<SocketRow>& rows) {
    rows.clear();
    NetlinkSocket s;
    if (s.fd < 0) {
        return errnoError(errno, "netlink socket");
    }
    if (!sendRequest(s.fd, makeRequest(SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP, family, protocol))) {
        return errnoError(errno, "netlink request");
    }
    alignas(nlmsghdr) static thread_local char buffer[32768];
    for (;;) {
        const ssize_t n = recv(s.fd, buffer, sizeof(buffer), 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errnoError(errno, "netlink receive");
        }
        int left = int(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                return std::nullopt;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                return errnoError(-e->error, "socket table");
            }
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                rows.push_back(rowOf(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)), protocol));
            }
        }
        if (n == 0) {
            return std::nullopt;
        }
    }
}

std::optional<uint32_t> SocketInodeOwners::pidOf(uint64_t inode) {
    if (inode == 0) {
        return std::nullopt;
    }
    auto found = owners_.find(inode);
    if (found == owners_.end()) {
        rescan();
        found = owners_.find(inode);
        if (found == owners_.end()) {
            return std::nullopt;
        }
    }
    return found->second;
}

void SocketInodeOwners::rescan() {
    ++scans_;
    owners_.clear();
    DIR* proc = opendir("/proc");
    if (!proc) {
        return;
    }
    char path[320];
    char link[64];
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (!end || *end != '\0' || pid == 0) {
            continue;
        }
        std::snprintf(path, sizeof(path), "/proc/%lu/fd", pid);
        DIR* fds = opendir(path);
        if (!fds) {
            continue; // gone, or another user's process without the rights to look
        }
        while (dirent* fd = readdir(fds)) {
            if (fd->d_name[0] == '.') {
                continue;
            }
            std::snprintf(path, sizeof(path), "/proc/%lu/fd/%s", pid, fd->d_name);
            const ssize_t n = readlink(path, link, sizeof(link) - 1);
            if (n <= 9) {
                continue;
            }
            const std::string_view text(link, size_t(n));
            if (text.starts_with("socket:[") && text.back() == ']') {
                const uint64_t socket_inode = std::strtoull(link + 8, nullptr, 10);
                owners_.emplace(socket_inode, uint32_t(pid)); // the first holder in /proc order
            }
        }
        closedir(fds);
    }
    closedir(proc);
}

DestroyResult destroyTcpConnection(const SocketRow& row, std::string* error) {
    NetlinkSocket s;
    auto fail = [&](DestroyResult result, int code) {
        if (error) {
            *error = std::strerror(code);
        }
        return result;
    };
    if (s.fd < 0) {
        return fail(DestroyResult::failed, errno);
    }
    Request r = makeRequest(SOCK_DESTROY, NLM_F_REQUEST | NLM_F_ACK, row.family, IPPROTO_TCP);
    const size_t bytes = row.family == AF_INET ? 4 : 16;
    std::memcpy(r.body.id.idiag_src, row.local_address.data(), bytes);
    std::memcpy(r.body.id.idiag_dst, row.remote_address.data(), bytes);
    r.body.id.idiag_sport = row.local_port;
    r.body.id.idiag_dport = row.remote_port;
    r.body.id.idiag_if = row.scope_id;
    r.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    r.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!sendRequest(s.fd, r)) {
        return fail(DestroyResult::failed, errno);
    }
    alignas(nlmsghdr) char buffer[1024];
    ssize_t n;
    do {
        n = recv(s.fd, buffer, sizeof(buffer), 0);
    } while (n < 0 && errno == EINTR);
    if (n < ssize_t(NLMSG_LENGTH(sizeof(nlmsgerr)))) {
        return fail(DestroyResult::failed, n < 0 ? errno : EPROTO);
    }
    const auto* h = reinterpret_cast<const nlmsghdr*>(buffer);
    if (h->nlmsg_type != NLMSG_ERROR) {
        return fail(DestroyResult::failed, EPROTO);
    }
    const int code = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
    switch (code) {
    case 0:
        return DestroyResult::destroyed;
    case ENOENT:
        return fail(DestroyResult::not_found, code);
    case EPERM:
    case EACCES:
        return fail(DestroyResult::not_permitted, code);
    case EOPNOTSUPP:
    case EINVAL:
        return fail(DestroyResult::not_supported, code);
    default:
        return fail(DestroyResult::failed, code);
    }
}

} // namespace tarnova::platform

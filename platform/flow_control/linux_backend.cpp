#include "platform/flow_control/linux_backend.h"

#include "platform/process/rights.h"
#include "platform/socket_table/socket_table.h"

// The C library's socket headers go before the kernel's, which then leave out what they would define twice.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <libmnl/libmnl.h>
#include <linux/gen_stats.h>
#include <linux/if_ether.h>
#include <linux/if_link.h>
#include <linux/pkt_cls.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>
#include <linux/tc_act/tc_mirred.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace tarnova::platform::flow_control {

namespace {

// "No limit" in one direction: a rate no interface reaches (about 550 Gbit/s).
constexpr uint64_t kUnlimited = uint64_t(1) << 36;
// What a chained control is guaranteed on its own; anything above it is borrowed from its parent, so the
// parent's limit bounds the children together.
constexpr uint64_t kGuaranteed = 1000;
constexpr uint32_t kQuantum = 30000;
constexpr uint16_t kPrioIpv4 = 1;
constexpr uint16_t kPrioIpv6 = 2;

uint32_t classId(uint16_t major, uint32_t minor) {
    return (uint32_t(major) << 16) | (minor & 0xffff);
}

// The kernel's own handle of a class's burst: the time its bucket holds, in 64 ns ticks.
uint32_t burstTicks(uint64_t rate) {
    const uint64_t burst_bytes = std::max<uint64_t>(rate / 50, 32 * 1024);
    const long double ns = (long double)burst_bytes * 1e9L / (long double)rate;
    const long double ticks = ns / 64.0L;
    return ticks >= 4294967295.0L ? 0xffffffffu : std::max<uint32_t>(1, uint32_t(ticks));
}

// One rtnetlink socket, requests answered in turn.
class Rtnl {
public:
    ~Rtnl() {
        if (nl_) {
            mnl_socket_close(nl_);
        }
    }
    bool open(std::string& error) {
        nl_ = mnl_socket_open(NETLINK_ROUTE);
        if (!nl_ || mnl_socket_bind(nl_, 0, MNL_SOCKET_AUTOPID) < 0) {
            error = std::string("cannot open a routing netlink socket: ") + std::strerror(errno);
            return false;
        }
        port_ = mnl_socket_get_portid(nl_);
        return true;
    }
    // Sends the request and runs `on_message` on every message of the answer; 0 or the kernel's errno.
    int call(nlmsghdr* request, const std::function<void(const nlmsghdr*)>& on_message = {}) {
        request->nlmsg_seq = ++seq_;
        // The dump flags share their bits with those of new objects (NLM_F_EXCL, NLM_F_REPLACE): only a
        // request to get (every RTM_GET* is 2 modulo 4) is a dump.
        const bool dump = (request->nlmsg_type & 3) == 2 && (request->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
        if (!dump) {
            request->nlmsg_flags |= NLM_F_ACK;
        }
        if (mnl_socket_sendto(nl_, request, request->nlmsg_len) < 0) {
            return errno ? errno : EIO;
        }
        std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE * 4);
        for (;;) {
            const ssize_t size = mnl_socket_recvfrom(nl_, buffer.data(), buffer.size());
            if (size < 0) {
                return errno ? errno : EIO;
            }
            errno = 0;
            const int result = mnl_cb_run(
                buffer.data(), size_t(size), seq_, port_,
                [](const nlmsghdr* message, void* data) {
                    auto* callback = static_cast<const std::function<void(const nlmsghdr*)>*>(data);
                    if (*callback) {
                        (*callback)(message);
                    }
                    return MNL_CB_OK;
                },
                const_cast<std::function<void(const nlmsghdr*)>*>(&on_message));
            if (result == MNL_CB_ERROR) {
                return errno ? errno : EIO;
            }
            if (result == MNL_CB_STOP) {
                return 0;
            }
        }
    }

private:
    mnl_socket* nl_ = nullptr;
    unsigned port_ = 0;
    uint32_t seq_ = 0;
};

// A request under construction: the netlink header, a fixed header and attributes.
struct Message {
    std::vector<char> buffer = std::vector<char>(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* header;
    Message(uint16_t type, uint16_t flags) {
        header = mnl_nlmsg_put_header(buffer.data());
        header->nlmsg_type = type;
        header->nlmsg_flags = NLM_F_REQUEST | flags;
    }
    tcmsg* tc(int ifindex, uint32_t handle, uint32_t parent, uint32_t info = 0) {
        auto* t = static_cast<tcmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(tcmsg)));
        t->tcm_family = AF_UNSPEC;
        t->tcm_ifindex = ifindex;
        t->tcm_handle = handle;
        t->tcm_parent = parent;
        t->tcm_info = info;
        return t;
    }
    ifinfomsg* link(int ifindex) {
        auto* i = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
        i->ifi_family = AF_UNSPEC;
        i->ifi_index = ifindex;
        return i;
    }
};

template <typename F> void forEachAttr(const nlmsghdr* message, size_t offset, F f) {
    mnl_attr_parse(
        message, unsigned(offset),
        [](const nlattr* attr, void* data) {
            (*static_cast<F*>(data))(attr);
            return int(MNL_CB_OK);
        },
        &f);
}

template <typename F> void forEachNested(const nlattr* nest, F f) {
    mnl_attr_parse_nested(
        nest,
        [](const nlattr* attr, void* data) {
            (*static_cast<F*>(data))(attr);
            return int(MNL_CB_OK);
        },
        &f);
}

struct QdiscInfo {
    uint32_t handle = 0;
    uint32_t parent = 0;
    std::string kind;
};

std::string attrKind(const nlmsghdr* message, size_t header_size) {
    std::string kind;
    forEachAttr(message, header_size, [&](const nlattr* attr) {
        if (mnl_attr_get_type(attr) == TCA_KIND) {
            kind = mnl_attr_get_str(attr);
        }
    });
    return kind;
}

std::vector<QdiscInfo> qdiscsOf(Rtnl& rtnl, int ifindex) {
    std::vector<QdiscInfo> found;
    Message m(RTM_GETQDISC, NLM_F_DUMP);
    m.tc(ifindex, 0, 0);
    rtnl.call(m.header, [&](const nlmsghdr* message) {
        if (message->nlmsg_type != RTM_NEWQDISC) {
            return;
        }
        const auto* t = static_cast<const tcmsg*>(mnl_nlmsg_get_payload(message));
        if (t->tcm_ifindex == ifindex) {
            found.push_back({t->tcm_handle, t->tcm_parent, attrKind(message, sizeof(tcmsg))});
        }
    });
    return found;
}

int linkIndex(Rtnl& rtnl, const std::string& name) {
    Message m(RTM_GETLINK, 0);
    m.link(0);
    mnl_attr_put_strz(m.header, IFLA_IFNAME, name.c_str());
    int index = 0;
    rtnl.call(m.header, [&](const nlmsghdr* message) {
        if (message->nlmsg_type == RTM_NEWLINK) {
            index = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message))->ifi_index;
        }
    });
    return index;
}

int deleteLink(Rtnl& rtnl, int ifindex) {
    Message m(RTM_DELLINK, 0);
    m.link(ifindex);
    return rtnl.call(m.header);
}

int deleteQdisc(Rtnl& rtnl, int ifindex, uint32_t handle, uint32_t parent) {
    Message m(RTM_DELQDISC, 0);
    m.tc(ifindex, handle, parent);
    return rtnl.call(m.header);
}

int deleteFilterPrio(Rtnl& rtnl, int ifindex, uint32_t parent, uint16_t prio, uint16_t protocol) {
    Message m(RTM_DELTFILTER, 0);
    m.tc(ifindex, 0, parent, TC_H_MAKE(uint32_t(prio) << 16, htons(protocol)));
    return rtnl.call(m.header);
}

bool hasFilters(Rtnl& rtnl, int ifindex, uint32_t parent) {
    Message m(RTM_GETTFILTER, NLM_F_DUMP);
    m.tc(ifindex, 0, parent);
    bool any = false;
    rtnl.call(m.header, [&](const nlmsghdr* message) { any = any || message->nlmsg_type == RTM_NEWTFILTER; });
    return any;
}

// Where filters of an ingress-side qdisc hang: under "ingress" ffff:, under "clsact" its ingress hook.
uint32_t ingressFilterParent(const QdiscInfo& qdisc) {
    return qdisc.kind == "clsact" ? TC_H_MAKE(TC_H_CLSACT, TC_H_MIN_INGRESS) : TC_H_MAKE(TC_H_INGRESS, 0);
}

std::optional<QdiscInfo> ingressQdisc(Rtnl& rtnl, int ifindex) {
    for (const QdiscInfo& q : qdiscsOf(rtnl, ifindex)) {
        if (q.parent == TC_H_INGRESS) {
            return q;
        }
    }
    return std::nullopt;
}

// Removes what a backend with these options made on the interface and the IFB device; true when all went.
bool cleanUp(Rtnl& rtnl, const LinuxBackendOptions& options, std::string* error) {
    bool ok = true;
    auto note = [&](const std::string& what, int code) {
        if (code != 0 && code != ENOENT && code != EINVAL) {
            ok = false;
            if (error) {
                *error = what + ": " + std::strerror(code);
            }
        }
    };
    if (const int ifb = linkIndex(rtnl, options.ifb_name); ifb > 0) {
        note("cannot remove " + options.ifb_name, deleteLink(rtnl, ifb));
    }
    const int ifindex = options.interface.empty() ? 0 : linkIndex(rtnl, options.interface);
    if (ifindex <= 0) {
        return ok;
    }
    for (const QdiscInfo& q : qdiscsOf(rtnl, ifindex)) {
        if (q.parent == TC_H_ROOT && TC_H_MAJ(q.handle) == uint32_t(options.major) << 16) {
            note("cannot remove the shaping qdisc", deleteQdisc(rtnl, ifindex, q.handle, TC_H_ROOT));
        }
    }
    if (const auto ingress = ingressQdisc(rtnl, ifindex)) {
        const uint32_t parent = ingressFilterParent(*ingress);
        deleteFilterPrio(rtnl, ifindex, parent, options.major, ETH_P_ALL);
        // An ingress qdisc without filters does nothing for anyone; ours is recognised by that once our
        // redirect is gone.
        if (ingress->kind == "ingress" && !hasFilters(rtnl, ifindex, parent)) {
            note("cannot remove the ingress qdisc", deleteQdisc(rtnl, ifindex, ingress->handle, TC_H_INGRESS));
        }
    }
    return ok;
}

// u32 keys built byte by byte: offsets are from the network header, values and masks as on the wire.
class KeyBuilder {
public:
    void match(int offset, const uint8_t* value, size_t length, const uint8_t* mask = nullptr) {
        for (size_t i = 0; i < length; ++i) {
            const int at = offset + int(i);
            auto& word = words_[at & ~3];
            word.first[at & 3] = value[i];
            word.second[at & 3] = mask ? mask[i] : 0xff;
        }
    }
    std::vector<char> selector() const {
        std::vector<char> bytes(sizeof(tc_u32_sel) + std::max<size_t>(1, words_.size()) * sizeof(tc_u32_key));
        auto* sel = reinterpret_cast<tc_u32_sel*>(bytes.data());
        sel->flags = TC_U32_TERMINAL;
        auto* keys = reinterpret_cast<tc_u32_key*>(bytes.data() + sizeof(tc_u32_sel));
        int n = 0;
        for (const auto& [offset, word] : words_) {
            std::memcpy(&keys[n].val, word.first.data(), 4);
            std::memcpy(&keys[n].mask, word.second.data(), 4);
            keys[n].val &= keys[n].mask;
            keys[n].off = offset;
            ++n;
        }
        // No key at all matches everything (a key with a zero mask).
        sel->nkeys = uint8_t(std::max(1, n));
        return bytes;
    }

private:
    std::map<int, std::pair<std::array<uint8_t, 4>, std::array<uint8_t, 4>>> words_;
};

// One side of a socket as a filter sees it: an address (none for a wildcard) and a port (0 for none).
struct Side {
    std::optional<std::array<uint8_t, 16>> address;
    uint16_t port = 0; // network order
};

// Filters for one family: what the socket sends (source = local) and receives (destination = local).
struct Match {
    int family = AF_INET;
    uint8_t protocol = IPPROTO_TCP;
    Side local;
    Side remote;
};

bool isZero(const uint8_t* bytes, size_t length) {
    return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

bool isMapped(const uint8_t* address) {
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address, prefix, 12) == 0;
}

// The families and sides a socket's packets carry: an IPv6 socket speaks IPv4 to mapped addresses, and one
// bound to the wildcard may speak both.
std::vector<Match> matchesOf(const SocketRow& row) {
    auto side = [](const std::array<uint8_t, 16>& address, uint16_t port, int family, bool v4_in_v6) {
        Side s;
        s.port = port;
        const uint8_t* bytes = address.data() + (v4_in_v6 ? 12 : 0);
        const size_t length = family == AF_INET ? 4 : 16;
        if (!isZero(bytes, length)) {
            std::array<uint8_t, 16> a{};
            std::memcpy(a.data(), bytes, length);
            s.address = a;
        }
        return s;
    };
    std::vector<Match> out;
    if (row.family == AF_INET) {
        out.push_back({AF_INET, row.protocol, side(row.local_address, row.local_port, AF_INET, false),
                       side(row.remote_address, row.remote_port, AF_INET, false)});
        return out;
    }
    const bool local_wild = isZero(row.local_address.data(), 16);
    const bool remote_wild = isZero(row.remote_address.data(), 16);
    const bool local_mapped = isMapped(row.local_address.data());
    const bool remote_mapped = isMapped(row.remote_address.data());
    if ((local_wild || local_mapped) && (remote_wild || remote_mapped)) {
        out.push_back({AF_INET, row.protocol, side(row.local_address, row.local_port, AF_INET, local_mapped),
                       side(row.remote_address, row.remote_port, AF_INET, remote_mapped)});
    }
    if (!local_mapped && !remote_mapped) {
        out.push_back({AF_INET6, row.protocol, side(row.local_address, row.local_port, AF_INET6, false),
                       side(row.remote_address, row.remote_port, AF_INET6, false)});
    }
    return out;
}

std::vector<char> selectorFor(const Match& match, bool outbound) {
    KeyBuilder keys;
    const bool v4 = match.family == AF_INET;
    const size_t address_length = v4 ? 4 : 16;
    const int source_at = v4 ? 12 : 8;
    const int destination_at = v4 ? 16 : 24;
    const int ports_at = v4 ? 20 : 40;
    const uint8_t protocol = match.protocol;
    keys.match(v4 ? 9 : 6, &protocol, 1);
    const Side& source = outbound ? match.local : match.remote;
    const Side& destination = outbound ? match.remote : match.local;
    if (source.address) {
        keys.match(source_at, source.address->data(), address_length);
    }
    if (destination.address) {
        keys.match(destination_at, destination.address->data(), address_length);
    }
    if (source.port) {
        keys.match(ports_at, reinterpret_cast<const uint8_t*>(&source.port), 2);
    }
    if (destination.port) {
        keys.match(ports_at + 2, reinterpret_cast<const uint8_t*>(&destination.port), 2);
    }
    return keys.selector();
}

} // namespace

struct LinuxBackend::State {
    struct Filter {
        int ifindex = 0;
        uint16_t prio = 0;
        uint16_t protocol = 0;
        uint32_t handle = 0;
    };
    struct Control {
        Limits limits;
        uint32_t parent = 0;
    };
    struct Endpoint {
        uint32_t handle = 0;
        SocketRow row;
        std::vector<Filter> filters;
    };

    LinuxBackendOptions options;
    mutable std::mutex mutex;
    std::string reason;
    Rtnl rtnl;
    bool started = false;
    int ifindex = 0;
    int ifb = 0;
    std::map<uint32_t, Control> controls;
    std::map<uint64_t, Endpoint> tcp;
    std::map<uint64_t, Endpoint> udp;
    uint32_t next_handle = 1;

    uint32_t qdiscHandle() const { return classId(options.major, 0); }

    int addHtbQdisc(int device) {
        Message m(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_EXCL);
        m.tc(device, qdiscHandle(), TC_H_ROOT);
        mnl_attr_put_strz(m.header, TCA_KIND, "htb");
        nlattr* options_attr = mnl_attr_nest_start(m.header, TCA_OPTIONS);
        // No default class: traffic no filter claims passes unshaped.
        tc_htb_glob glob{};
        glob.version = 3;
        glob.rate2quantum = 10;
        glob.defcls = 0;
        mnl_attr_put(m.header, TCA_HTB_INIT, sizeof(glob), &glob);
        mnl_attr_nest_end(m.header, options_attr);
        return rtnl.call(m.header);
    }

    // Creates (or changes) the class of one control on one device, `limit` bytes per second (0: none).
    int putClass(int device, uint32_t handle, uint32_t parent, uint64_t limit, bool create) {
        const uint64_t ceil = limit ? limit : kUnlimited;
        const uint64_t rate = parent ? std::min(ceil, kGuaranteed) : ceil;
        Message m(RTM_NEWTCLASS, create ? NLM_F_CREATE | NLM_F_EXCL : 0);
        m.tc(device, classId(options.major, handle), parent ? classId(options.major, parent) : qdiscHandle());
        mnl_attr_put_strz(m.header, TCA_KIND, "htb");
        nlattr* options_attr = mnl_attr_nest_start(m.header, TCA_OPTIONS);
        tc_htb_opt opt{};
        opt.rate.linklayer = TC_LINKLAYER_ETHERNET;
        opt.ceil.linklayer = TC_LINKLAYER_ETHERNET;
        opt.rate.rate = uint32_t(std::min<uint64_t>(rate, 0xffffffffu));
        opt.ceil.rate = uint32_t(std::min<uint64_t>(ceil, 0xffffffffu));
        opt.buffer = burstTicks(rate);
        opt.cbuffer = burstTicks(ceil);
        opt.quantum = kQuantum;
        mnl_attr_put(m.header, TCA_HTB_PARMS, sizeof(opt), &opt);
        if (rate > 0xffffffffu) {
            mnl_attr_put_u64(m.header, TCA_HTB_RATE64, rate);
        }
        if (ceil > 0xffffffffu) {
            mnl_attr_put_u64(m.header, TCA_HTB_CEIL64, ceil);
        }
        mnl_attr_nest_end(m.header, options_attr);
        return rtnl.call(m.header);
    }

    int putClasses(uint32_t handle, const Control& control, bool create) {
        if (const int e = putClass(ifindex, handle, control.parent, control.limits.upload, create)) {
            return e;
        }
        return putClass(ifb, handle, control.parent, control.limits.download, create);
    }

    int deleteClass(int device, uint32_t handle) {
        Message m(RTM_DELTCLASS, 0);
        m.tc(device, classId(options.major, handle), 0);
        return rtnl.call(m.header);
    }

    int addFilter(int device, uint16_t prio, uint16_t protocol, uint32_t classid, const std::vector<char>& selector,
                  int redirect_to, uint32_t parent, Filter* made) {
        Message m(RTM_NEWTFILTER, NLM_F_CREATE | NLM_F_EXCL | NLM_F_ECHO);
        m.tc(device, 0, parent, TC_H_MAKE(uint32_t(prio) << 16, htons(protocol)));
        mnl_attr_put_strz(m.header, TCA_KIND, "u32");
        nlattr* options_attr = mnl_attr_nest_start(m.header, TCA_OPTIONS);
        if (classid) {
            mnl_attr_put_u32(m.header, TCA_U32_CLASSID, classid);
        }
        mnl_attr_put(m.header, TCA_U32_SEL, selector.size(), selector.data());
        if (redirect_to) {
            nlattr* actions = mnl_attr_nest_start(m.header, TCA_U32_ACT);
            nlattr* first = mnl_attr_nest_start(m.header, 1);
            mnl_attr_put_strz(m.header, TCA_ACT_KIND, "mirred");
            nlattr* act_options = mnl_attr_nest_start(m.header, TCA_ACT_OPTIONS);
            tc_mirred mirred{};
            mirred.action = TC_ACT_STOLEN;
            mirred.eaction = TCA_EGRESS_REDIR;
            mirred.ifindex = uint32_t(redirect_to);
            mnl_attr_put(m.header, TCA_MIRRED_PARMS, sizeof(mirred), &mirred);
            mnl_attr_nest_end(m.header, act_options);
            mnl_attr_nest_end(m.header, first);
            mnl_attr_nest_end(m.header, actions);
        }
        mnl_attr_nest_end(m.header, options_attr);
        uint32_t handle = 0;
        const int e = rtnl.call(m.header, [&](const nlmsghdr* message) {
            if (message->nlmsg_type == RTM_NEWTFILTER) {
                handle = static_cast<const tcmsg*>(mnl_nlmsg_get_payload(message))->tcm_handle;
            }
        });
        if (e == 0 && made) {
            *made = {device, prio, protocol, handle};
        }
        return e;
    }

    void deleteFilter(const Filter& f) {
        Message m(RTM_DELTFILTER, 0);
        m.tc(f.ifindex, f.handle, qdiscHandle(), TC_H_MAKE(uint32_t(f.prio) << 16, htons(f.protocol)));
        mnl_attr_put_strz(m.header, TCA_KIND, "u32");
        rtnl.call(m.header);
    }

    void dropFilters(Endpoint& endpoint) {
        for (const Filter& f : endpoint.filters) {
            deleteFilter(f);
        }
        endpoint.filters.clear();
    }

    // Filters sending the socket's packets to the control's classes (upload on the interface, download on
    // the IFB device).
    Status attach(Endpoint& endpoint) {
        const uint32_t classid = classId(options.major, endpoint.handle);
        for (const Match& match : matchesOf(endpoint.row)) {
            const bool v4 = match.family == AF_INET;
            for (const bool outbound : {true, false}) {
                Filter made;
                const int e =
                    addFilter(outbound ? ifindex : ifb, v4 ? kPrioIpv4 : kPrioIpv6, v4 ? ETH_P_IP : ETH_P_IPV6, classid,
                              selectorFor(match, outbound), 0, qdiscHandle(), &made);
                if (e != 0) {
                    dropFilters(endpoint);
                    return Status::io_error;
                }
                endpoint.filters.push_back(made);
            }
        }
        return Status::success;
    }

    // The endpoint's socket; `present` gets every socket of the protocol, or stays empty when a table could not
    // be read.
    std::optional<SocketRow> findSocket(uint64_t endpoint, uint8_t protocol, std::set<uint64_t>& present) {
        std::vector<SocketRow> rows;
        std::optional<SocketRow> found;
        bool complete = true;
        for (const int family : {AF_INET, AF_INET6}) {
            if (readSocketTable(protocol, family, rows)) {
                complete = false;
                continue;
            }
            for (const SocketRow& row : rows) {
                present.insert(row.inode);
                if (row.inode == endpoint) {
                    found = row;
                }
            }
        }
        if (!complete) {
            present.clear();
        }
        return found;
    }

    // Nobody says when a socket closes: the filters of sockets that are gone are dropped whenever the table is
    // read anyway, so that they neither pile up nor catch a later socket with the same addresses and ports.
    void dropGone(std::map<uint64_t, Endpoint>& endpoints, const std::set<uint64_t>& present) {
        if (present.empty()) {
            return;
        }
        for (auto it = endpoints.begin(); it != endpoints.end();) {
            if (present.contains(it->first)) {
                ++it;
            } else {
                dropFilters(it->second);
                it = endpoints.erase(it);
            }
        }
    }

    Status setEndpoint(std::map<uint64_t, Endpoint>& endpoints, uint8_t protocol, uint64_t id, uint32_t handle) {
        if (!started) {
            return Status::not_initialized;
        }
        if (handle != 0 && !controls.contains(handle)) {
            return Status::fail;
        }
        if (handle == 0) {
            if (auto it = endpoints.find(id); it != endpoints.end()) {
                dropFilters(it->second);
                endpoints.erase(it);
            }
            return Status::success;
        }
        // The socket is read anew: a UDP socket may have been connected since it was last attached.
        std::set<uint64_t> present;
        const auto row = findSocket(id, protocol, present);
        dropGone(endpoints, present);
        if (!row) {
            return Status::invalid_endpoint_id;
        }
        Endpoint& endpoint = endpoints[id];
        dropFilters(endpoint);
        endpoint.handle = handle;
        endpoint.row = *row;
        const Status s = attach(endpoint);
        if (s != Status::success) {
            endpoints.erase(id);
        }
        return s;
    }

    std::vector<uint32_t> childrenOf(uint32_t handle) const {
        std::vector<uint32_t> out;
        for (const auto& [h, c] : controls) {
            if (c.parent == handle) {
                out.push_back(h);
            }
        }
        return out;
    }

    // Removes a control, its children before it, and detaches their endpoints.
    void removeControl(uint32_t handle) {
        for (const uint32_t child : childrenOf(handle)) {
            removeControl(child);
        }
        for (auto* endpoints : {&tcp, &udp}) {
            for (auto it = endpoints->begin(); it != endpoints->end();) {
                if (it->second.handle == handle) {
                    dropFilters(it->second);
                    it = endpoints->erase(it);
                } else {
                    ++it;
                }
            }
        }
        deleteClass(ifindex, handle);
        deleteClass(ifb, handle);
        controls.erase(handle);
    }

    bool readBytes(int device, uint32_t classid, uint64_t& bytes) {
        Message m(RTM_GETTCLASS, NLM_F_DUMP);
        m.tc(device, 0, 0);
        bool found = false;
        const int e = rtnl.call(m.header, [&](const nlmsghdr* message) {
            if (message->nlmsg_type != RTM_NEWTCLASS) {
                return;
            }
            const auto* t = static_cast<const tcmsg*>(mnl_nlmsg_get_payload(message));
            if (t->tcm_ifindex != device || t->tcm_handle != classid) {
                return;
            }
            forEachAttr(message, sizeof(tcmsg), [&](const nlattr* attr) {
                if (mnl_attr_get_type(attr) != TCA_STATS2) {
                    return;
                }
                forEachNested(attr, [&](const nlattr* inner) {
                    if (mnl_attr_get_type(inner) == TCA_STATS_BASIC &&
                        mnl_attr_get_payload_len(inner) >= sizeof(uint64_t)) {
                        std::memcpy(&bytes, mnl_attr_get_payload(inner), sizeof(uint64_t));
                        found = true;
                    }
                });
            });
        });
        return e == 0 && found;
    }

    void teardown() {
        tcp.clear();
        udp.clear();
        controls.clear();
        cleanUp(rtnl, options, nullptr);
        started = false;
        ifindex = 0;
        ifb = 0;
    }
};

LinuxBackend::LinuxBackend(LinuxBackendOptions options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
}

LinuxBackend::~LinuxBackend() {
    stop();
}

std::string LinuxBackend::reason() const {
    std::lock_guard lock(state_->mutex);
    return state_->reason;
}

bool LinuxBackend::removeLeftovers(const LinuxBackendOptions& options, std::string* error) {
    Rtnl rtnl;
    std::string open_error;
    if (!rtnl.open(open_error)) {
        if (error) {
            *error = open_error;
        }
        return false;
    }
    return cleanUp(rtnl, options, error);
}

Status LinuxBackend::start() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.started) {
        return Status::success;
    }
    auto fail = [&](const std::string& why, Status status = Status::fail) {
        s.reason = why;
        return status;
    };
    if (!hasNetworkAdminRights()) {
        return fail("not available: needs network administration rights", Status::not_initialized);
    }
    if (s.options.ifb_name.empty() || s.options.ifb_name.size() >= IFNAMSIZ || s.options.major == 0 ||
        s.options.major == 0xffff) {
        return fail("invalid flow-control options");
    }
    std::string error;
    if (!s.rtnl.open(error)) {
        return fail(error, Status::not_initialized);
    }
    s.ifindex = linkIndex(s.rtnl, s.options.interface);
    if (s.ifindex <= 0) {
        return fail("no interface " + s.options.interface);
    }
    if (!cleanUp(s.rtnl, s.options, &error)) {
        return fail("cannot remove the flow controls of an earlier run: " + error);
    }
    for (const QdiscInfo& q : qdiscsOf(s.rtnl, s.ifindex)) {
        // A root qdisc with a handle of its own was set up by someone; the kernel's default has none.
        if (q.parent == TC_H_ROOT && TC_H_MAJ(q.handle) != 0) {
            return fail("interface " + s.options.interface + " is already shaped by another qdisc (" + q.kind + ")");
        }
    }
    auto undo = [&](const std::string& what, int code) {
        cleanUp(s.rtnl, s.options, nullptr);
        s.ifindex = 0;
        s.ifb = 0;
        return fail(what + ": " + std::strerror(code), Status::io_error);
    };
    {
        Message m(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
        m.link(0);
        mnl_attr_put_strz(m.header, IFLA_IFNAME, s.options.ifb_name.c_str());
        nlattr* info = mnl_attr_nest_start(m.header, IFLA_LINKINFO);
        mnl_attr_put_strz(m.header, IFLA_INFO_KIND, "ifb");
        mnl_attr_nest_end(m.header, info);
        if (const int e = s.rtnl.call(m.header)) {
            return undo("cannot create the download device " + s.options.ifb_name, e);
        }
    }
    s.ifb = linkIndex(s.rtnl, s.options.ifb_name);
    {
        Message m(RTM_NEWLINK, 0);
        ifinfomsg* i = m.link(s.ifb);
        i->ifi_flags = IFF_UP;
        i->ifi_change = IFF_UP;
        if (const int e = s.rtnl.call(m.header)) {
            return undo("cannot bring up " + s.options.ifb_name, e);
        }
    }
    if (const int e = s.addHtbQdisc(s.ifindex)) {
        return undo("cannot add the upload qdisc", e);
    }
    if (const int e = s.addHtbQdisc(s.ifb)) {
        return undo("cannot add the download qdisc", e);
    }
    auto ingress = ingressQdisc(s.rtnl, s.ifindex);
    if (!ingress) {
        Message m(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_EXCL);
        m.tc(s.ifindex, TC_H_MAKE(TC_H_INGRESS, 0), TC_H_INGRESS);
        mnl_attr_put_strz(m.header, TCA_KIND, "ingress");
        if (const int e = s.rtnl.call(m.header)) {
            return undo("cannot add the ingress qdisc", e);
        }
        ingress = QdiscInfo{TC_H_MAKE(TC_H_INGRESS, 0), TC_H_INGRESS, "ingress"};
    }
    if (const int e = s.addFilter(s.ifindex, s.options.major, ETH_P_ALL, 0, KeyBuilder().selector(), s.ifb,
                                  ingressFilterParent(*ingress), nullptr)) {
        return undo("cannot redirect arriving traffic to " + s.options.ifb_name, e);
    }
    s.reason.clear();
    s.started = true;
    return Status::success;
}

void LinuxBackend::stop() {
    std::lock_guard lock(state_->mutex);
    if (state_->started) {
        state_->teardown();
    }
}

Status LinuxBackend::add(const Limits& limits, uint32_t& handle) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.started) {
        return Status::not_initialized;
    }
    if (s.controls.size() >= 0xfffe) {
        return Status::fail;
    }
    uint32_t h = s.next_handle;
    while (s.controls.contains(h)) {
        h = h % 0xffff + 1;
    }
    State::Control control{limits, 0};
    if (s.putClasses(h, control, true) != 0) {
        s.deleteClass(s.ifindex, h);
        s.deleteClass(s.ifb, h);
        return Status::io_error;
    }
    s.controls[h] = control;
    s.next_handle = h % 0xffff + 1;
    handle = h;
    return Status::success;
}

Status LinuxBackend::setQueueParams(uint32_t handle, const QueueParams& params) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.started) {
        return Status::not_initialized;
    }
    const auto it = s.controls.find(handle);
    const uint32_t parent = params.parent();
    if (it == s.controls.end() || (parent != 0 && !s.controls.contains(parent))) {
        return Status::fail;
    }
    if (it->second.parent == parent) {
        return Status::success;
    }
    // A control cannot hang under itself or under one of its own children.
    for (uint32_t up = parent; up != 0; up = s.controls[up].parent) {
        if (up == handle) {
            return Status::fail;
        }
    }
    // HTB cannot move a class: it is made anew under its new parent, its endpoints detached meanwhile.
    if (!s.childrenOf(handle).empty()) {
        return Status::fail;
    }
    std::vector<State::Endpoint*> attached;
    for (auto* endpoints : {&s.tcp, &s.udp}) {
        for (auto& [id, endpoint] : *endpoints) {
            if (endpoint.handle == handle) {
                s.dropFilters(endpoint);
                attached.push_back(&endpoint);
            }
        }
    }
    s.deleteClass(s.ifindex, handle);
    s.deleteClass(s.ifb, handle);
    State::Control moved = it->second;
    moved.parent = parent;
    Status status = Status::success;
    if (s.putClasses(handle, moved, true) != 0) {
        // Back where it was, so that the control stays usable.
        s.deleteClass(s.ifindex, handle);
        s.deleteClass(s.ifb, handle);
        moved.parent = it->second.parent;
        status = Status::io_error;
        if (s.putClasses(handle, moved, true) != 0) {
            s.controls.erase(it);
            for (auto* endpoints : {&s.tcp, &s.udp}) {
                std::erase_if(*endpoints, [handle](const auto& e) { return e.second.handle == handle; });
            }
            return status;
        }
    }
    it->second = moved;
    for (State::Endpoint* endpoint : attached) {
        if (s.attach(*endpoint) != Status::success) {
            status = Status::io_error;
        }
    }
    return status;
}

Status LinuxBackend::modify(uint32_t handle, const Limits& limits) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.started) {
        return Status::not_initialized;
    }
    const auto it = s.controls.find(handle);
    if (it == s.controls.end()) {
        return Status::fail;
    }
    State::Control changed{limits, it->second.parent};
    if (s.putClasses(handle, changed, false) != 0) {
        // Both directions stay as they were.
        s.putClasses(handle, it->second, false);
        return Status::io_error;
    }
    it->second = changed;
    return Status::success;
}

Status LinuxBackend::remove(uint32_t handle) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.started) {
        return Status::not_initialized;
    }
    if (handle == 0) {
        // Deleting the qdiscs takes every class and filter with them; fresh ones take their place.
        s.tcp.clear();
        s.udp.clear();
        s.controls.clear();
        deleteQdisc(s.rtnl, s.ifindex, s.qdiscHandle(), TC_H_ROOT);
        deleteQdisc(s.rtnl, s.ifb, s.qdiscHandle(), TC_H_ROOT);
        if (s.addHtbQdisc(s.ifindex) != 0 || s.addHtbQdisc(s.ifb) != 0) {
            return Status::io_error;
        }
        return Status::success;
    }
    if (!s.controls.contains(handle)) {
        return Status::fail;
    }
    s.removeControl(handle);
    return Status::success;
}

Status LinuxBackend::setTcp(uint64_t endpoint, uint32_t handle) {
    std::lock_guard lock(state_->mutex);
    return state_->setEndpoint(state_->tcp, IPPROTO_TCP, endpoint, handle);
}

Status LinuxBackend::setUdp(uint64_t endpoint, uint32_t handle) {
    std::lock_guard lock(state_->mutex);
    return state_->setEndpoint(state_->udp, IPPROTO_UDP, endpoint, handle);
}

Status LinuxBackend::stats(uint32_t handle, Counters& counters) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.started) {
        return Status::not_initialized;
    }
    if (!s.controls.contains(handle)) {
        return Status::fail;
    }
    const uint32_t classid = classId(s.options.major, handle);
    uint64_t sent = 0, received = 0;
    if (!s.readBytes(s.ifindex, classid, sent) || !s.readBytes(s.ifb, classid, received)) {
        return Status::io_error;
    }
    counters = {received, sent};
    return Status::success;
}

} // namespace tarnova::platform::flow_control

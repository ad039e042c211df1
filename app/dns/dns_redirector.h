#pragma once

// Rewrites the DNS answers that the packet side intercepts for the names that apps redirect: the A records of
// an answer get the redirection's address, an AAAA question gets a "no such name" answer, and an answer
// without addresses is replaced by a made-up one. Only answers on their way to a process of the redirecting
// app are touched, and only while that app is enabled.
//
// Filled before the interception runs and read-only afterwards, apart from the scratch buffer: calls that ask
// for the scratch copy must not overlap.

#include "dns/name_tree.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnova {

// What the redirector needs of an app. Both calls may come from any thread at any time.
class DnsRedirectingApp {
public:
    virtual ~DnsRedirectingApp() = default;
    virtual bool is_enabled() const = 0;
    // Whether the process is one of the app's own (its game or launcher).
    virtual bool owns_process(uint32_t process_id) const = 0;
};

// One entry of an app's redirection list: a name or "*.domain" template, and an IPv4 address in network byte
// order.
struct DnsRedirection {
    std::string name;
    uint32_t address = 0;
};

class DnsRedirector {
public:
    struct Redirection {
        const DnsRedirectingApp* app = nullptr;
        uint32_t address = 0;
    };

    // The result codes: the answer was rewritten in place (or in the scratch copy), or a replacement was built.
    static constexpr uint32_t kRewritten = 3;
    static constexpr uint32_t kReplaced = 4;

    DnsRedirector();

    // A name registered again takes the later app and address; names that break the template rule are skipped.
    void add_redirections(const DnsRedirectingApp* app, const std::vector<DnsRedirection>& list);
    void clear();

    // Looks at one intercepted datagram from remote port 53 bound for `process_id` (nothing when the packet side
    // does not know the receiving process: such answers are left alone). Returns nothing to leave the datagram
    // as it is, kRewritten when the A records were given the redirection's address (in `message`, or, when
    // `scratch` is given, in a copy that *scratch then points to), or kReplaced when `output` holds the answer
    // to deliver instead.
    std::optional<uint32_t> rewrite_dns_answer(uint8_t* message, size_t size, std::vector<uint8_t>& output,
                                               uint8_t** scratch, std::optional<uint32_t> process_id);

private:
    NameTreeNode<Redirection> tree;
    std::vector<uint8_t> scratch_;
};

} // namespace tarnova

#pragma once

// IPv4 and IPv6 prefixes (CIDR ranges), each with a 64-bit value, and longest-prefix lookup of an address.
// Each family lives in its own PATRICIA trie (a path-compressed binary radix tree over the address bits).
// Lookups only read, so any number of threads may look up while nobody modifies; owners guard changes.
// Prefix records are shared between a set and its copies through a plain (non-atomic) count, so a set and the
// sets copied from it are modified and destroyed on one thread at a time.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <memory>

namespace tarnova {

struct IpPrefix {
    uint16_t family = 0;      // AF_INET or AF_INET6
    uint16_t bitLength = 0;   // 0-32 or 0-128
    int32_t refCount = 0;     // 0: a temporary nobody owns
    uint8_t address[16] = {}; // network order; bits past bitLength are never compared
};

class PrefixTrie {
public:
    struct Node {
        uint32_t bit = 0;           // prefix length of a prefix node; the address bit that selects the child below
        IpPrefix* prefix = nullptr; // null for a glue node
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
        uint64_t value = 0;
    };

    explicit PrefixTrie(uint32_t maxBits) : maxBits(maxBits) {}
    ~PrefixTrie() { clear(); }
    PrefixTrie(const PrefixTrie&) = delete;
    PrefixTrie& operator=(const PrefixTrie&) = delete;

    // The node that holds the prefix, made when absent; null when memory runs out.
    Node* insert(IpPrefix* prefix);
    Node* findExact(const IpPrefix& prefix) const;
    // The longest stored prefix that contains the given one (inclusive).
    Node* findBest(const IpPrefix& prefix) const;
    void clear();

    Node* root = nullptr;
    uint32_t maxBits;
    int32_t nodeCount = 0;
};

class IpPrefixSet {
public:
    enum AddResult { added = 0, present = 1, bad_text = 2, no_memory = 3 };

    IpPrefixSet() = default;
    IpPrefixSet(const IpPrefixSet& other) { copyFrom(other); }
    IpPrefixSet(IpPrefixSet&& other) noexcept { takeFrom(other); }
    IpPrefixSet& operator=(const IpPrefixSet& other);
    IpPrefixSet& operator=(IpPrefixSet&& other) noexcept;
    ~IpPrefixSet() = default;

    // Text with ':' anywhere is IPv6. The value of a present prefix is replaced only with `overwrite`.
    int add(const char* text, uint64_t value, bool overwrite);
    bool find(const boost::asio::ip::address& address, uint64_t* value = nullptr) const;
    // An address or a prefix as text: the longest stored prefix that covers it and is not longer.
    bool findText(const char* text, uint64_t* value = nullptr) const;
    bool isEmpty() const { return !ipv4 && !ipv6; }
    void clear();
    // Every prefix of the other set with its value, replacing present values; false when an insertion failed
    // or when the other set is this one.
    bool copyFrom(const IpPrefixSet& other);
    // Takes both tries of the other set into this one, which must hold none.
    void takeFrom(IpPrefixSet& other) noexcept;

    // The special-purpose ranges that are never relayed (192.168.0.0/16 only when asked).
    void addSpecialPurposeRanges(bool include192168);

private:
    std::unique_ptr<PrefixTrie> ipv4;
    std::unique_ptr<PrefixTrie> ipv6;
};

// Parses "a.b.c.d/len", "a.b/len", "x:y::/len" or a bare address into `out` (family chosen by ':').
bool parsePrefix(const char* text, IpPrefix& out);

} // namespace tarnova

#include "interception/ip_prefix_set.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace tarnova {

namespace {

bool bitAt(const uint8_t* address, uint32_t index) {
    return (address[index >> 3] >> (7 - (index & 7))) & 1;
}

bool sameLeadingBits(const uint8_t* a, const uint8_t* b, uint32_t bits) {
    const uint32_t whole = bits / 8;
    if (std::memcmp(a, b, whole) != 0) {
        return false;
    }
    const uint32_t rest = bits % 8;
    if (rest == 0) {
        return true;
    }
    const uint8_t mask = uint8_t(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

IpPrefix* takeReference(IpPrefix* prefix) {
    if (prefix->refCount == 0) {
        auto* owned = new (std::nothrow) IpPrefix(*prefix);
        if (owned) {
            owned->refCount = 1;
        }
        return owned;
    }
    ++prefix->refCount;
    return prefix;
}

void releaseReference(IpPrefix* prefix) {
    if (prefix && --prefix->refCount <= 0) {
        delete prefix;
    }
}

// One to four decimal numbers of at most 255, separated by single dots; missing ones are 0.
bool parseIpv4(const std::string& text, uint8_t* out) {
    if (text.empty()) {
        return false;
    }
    int index = 0;
    uint32_t number = 0;
    bool digits = false;
    std::memset(out, 0, 4);
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            number = number * 10 + uint32_t(c - '0');
            if (number > 255) {
                return false;
            }
            digits = true;
        } else if (c == '.') {
            if (!digits || index == 3) {
                return false;
            }
            out[index++] = uint8_t(number);
            number = 0;
            digits = false;
        } else {
            return false;
        }
    }
    if (!digits) {
        return false;
    }
    out[index] = uint8_t(number);
    return true;
}

// Decimal digits only, after optional blanks and a '+'. A length with anything else in it is bad text rather
// than a length of 0, which would turn a mistyped range into one that covers every address.
bool parseLength(const std::string& text, uint32_t maxBits, uint32_t& length) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    if (i < text.size() && text[i] == '+') {
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + uint64_t(text[i] - '0');
        if (value > maxBits) {
            return false;
        }
    }
    length = uint32_t(value);
    return true;
}

IpPrefix fullLength(const boost::asio::ip::address& address) {
    IpPrefix p;
    if (address.is_v4()) {
        p.family = AF_INET;
        p.bitLength = 32;
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(p.address, bytes.data(), 4);
    } else {
        p.family = AF_INET6;
        p.bitLength = 128;
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(p.address, bytes.data(), 16);
    }
    return p;
}

} // namespace

bool parsePrefix(const char* text, IpPrefix& out) {
    if (!text) {
        return false;
    }
    const std::string all(text);
    const bool v6 = all.find(':') != std::string::npos;
    const uint32_t maxBits = v6 ? 128 : 32;
    std::string address = all;
    uint32_t length = maxBits;
    const size_t slash = all.find('/');
    if (slash != std::string::npos) {
        const std::string after = all.substr(slash + 1);
        if (after.empty() || after.find('/') != std::string::npos || !parseLength(after, maxBits, length)) {
            return false;
        }
        address = all.substr(0, slash);
    }
    if (address.size() >= 1024) {
        return false;
    }
    IpPrefix p;
    p.family = v6 ? AF_INET6 : AF_INET;
    p.bitLength = uint16_t(length);
    if (v6 ? inet_pton(AF_INET6, address.c_str(), p.address) != 1 : !parseIpv4(address, p.address)) {
        return false;
    }
    out = p;
    return true;
}

PrefixTrie::Node* PrefixTrie::insert(IpPrefix* prefix) {
    const uint32_t length = prefix->bitLength;
    const uint8_t* a = prefix->address;
    if (!root) {
        auto* node = new (std::nothrow) Node;
        if (!node || !(node->prefix = takeReference(prefix))) {
            delete node;
            return nullptr;
        }
        node->bit = length;
        root = node;
        ++nodeCount;
        return node;
    }
    Node* node = root;
    while (node->bit < length || !node->prefix) {
        Node* next = node->bit < maxBits && bitAt(a, node->bit) ? node->right : node->left;
        if (!next) {
            break;
        }
        node = next;
    }
    const uint8_t* t = node->prefix->address;
    const uint32_t check = std::min(node->bit, length);
    uint32_t differ = 0;
    while (differ < check && bitAt(a, differ) == bitAt(t, differ)) {
        ++differ;
    }
    while (node->parent && node->parent->bit >= differ) {
        node = node->parent;
    }
    if (differ == length && node->bit == length) {
        if (!node->prefix && !(node->prefix = takeReference(prefix))) {
            return nullptr;
        }
        return node;
    }
    auto* added = new (std::nothrow) Node;
    if (!added || !(added->prefix = takeReference(prefix))) {
        delete added;
        return nullptr;
    }
    added->bit = length;
    ++nodeCount;
    auto replace = [this](Node* old, Node* with) {
        with->parent = old->parent;
        if (!old->parent) {
            root = with;
        } else if (old->parent->right == old) {
            old->parent->right = with;
        } else {
            old->parent->left = with;
        }
    };
    if (node->bit == differ) {
        added->parent = node;
        (differ < maxBits && bitAt(a, differ) ? node->right : node->left) = added;
    } else if (length == differ) {
        replace(node, added);
        (length < maxBits && bitAt(t, length) ? added->right : added->left) = node;
        node->parent = added;
    } else {
        auto* glue = new (std::nothrow) Node;
        if (!glue) {
            releaseReference(added->prefix);
            delete added;
            --nodeCount;
            return nullptr;
        }
        glue->bit = differ;
        ++nodeCount;
        replace(node, glue);
        if (differ < maxBits && bitAt(a, differ)) {
            glue->right = added;
            glue->left = node;
        } else {
            glue->right = node;
            glue->left = added;
        }
        added->parent = glue;
        node->parent = glue;
    }
    return added;
}

PrefixTrie::Node* PrefixTrie::findExact(const IpPrefix& prefix) const {
    const uint32_t length = prefix.bitLength;
    Node* node = root;
    while (node && node->bit < length) {
        node = bitAt(prefix.address, node->bit) ? node->right : node->left;
    }
    if (!node || node->bit > length || !node->prefix) {
        return nullptr;
    }
    return sameLeadingBits(node->prefix->address, prefix.address, length) ? node : nullptr;
}

PrefixTrie::Node* PrefixTrie::findBest(const IpPrefix& prefix) const {
    const uint32_t length = prefix.bitLength;
    Node* passed[130];
    int count = 0;
    Node* node = root;
    while (node && node->bit < length) {
        if (node->prefix) {
            passed[count++] = node;
        }
        node = bitAt(prefix.address, node->bit) ? node->right : node->left;
    }
    if (node && node->prefix) {
        passed[count++] = node;
    }
    while (count-- > 0) {
        Node* candidate = passed[count];
        if (candidate->prefix->bitLength <= length &&
            sameLeadingBits(candidate->prefix->address, prefix.address, candidate->prefix->bitLength)) {
            return candidate;
        }
    }
    return nullptr;
}

void PrefixTrie::clear() {
    // Iterative: the depth is bounded by maxBits + 1, so a fixed stack suffices and no recursion runs deep.
    Node* stack[130];
    int top = 0;
    Node* node = root;
    while (node) {
        Node* left = node->left;
        Node* right = node->right;
        releaseReference(node->prefix);
        delete node;
        --nodeCount;
        if (left) {
            if (right) {
                stack[top++] = right;
            }
            node = left;
        } else if (right) {
            node = right;
        } else {
            node = top > 0 ? stack[--top] : nullptr;
        }
    }
    root = nullptr;
}

IpPrefixSet& IpPrefixSet::operator=(const IpPrefixSet& other) {
    if (this != &other) {
        clear();
        copyFrom(other);
    }
    return *this;
}

IpPrefixSet& IpPrefixSet::operator=(IpPrefixSet&& other) noexcept {
    if (this != &other) {
        clear();
        takeFrom(other);
    }
    return *this;
}

int IpPrefixSet::add(const char* text, uint64_t value, bool overwrite) {
    IpPrefix parsed;
    if (!parsePrefix(text, parsed)) {
        return bad_text;
    }
    auto& trie = parsed.family == AF_INET ? ipv4 : ipv6;
    if (!trie) {
        trie.reset(new (std::nothrow) PrefixTrie(parsed.family == AF_INET ? 32 : 128));
        if (!trie) {
            return no_memory;
        }
    }
    if (PrefixTrie::Node* found = trie->findExact(parsed)) {
        if (overwrite) {
            found->value = value;
        }
        return present;
    }
    PrefixTrie::Node* node = trie->insert(&parsed); // parsed has refCount 0: the node takes its own copy
    if (!node) {
        return no_memory;
    }
    node->value = value;
    return added;
}

bool IpPrefixSet::find(const boost::asio::ip::address& address, uint64_t* value) const {
    const PrefixTrie* trie = address.is_v4() ? ipv4.get() : address.is_v6() ? ipv6.get() : nullptr;
    if (!trie) {
        return false;
    }
    const PrefixTrie::Node* node = trie->findBest(fullLength(address));
    if (node && value) {
        *value = node->value;
    }
    return node != nullptr;
}

bool IpPrefixSet::findText(const char* text, uint64_t* value) const {
    IpPrefix parsed;
    if (!parsePrefix(text, parsed)) {
        return false;
    }
    const PrefixTrie* trie = parsed.family == AF_INET ? ipv4.get() : ipv6.get();
    const PrefixTrie::Node* node = trie ? trie->findBest(parsed) : nullptr;
    if (node && value) {
        *value = node->value;
    }
    return node != nullptr;
}

void IpPrefixSet::clear() {
    ipv4.reset();
    ipv6.reset();
}

bool IpPrefixSet::copyFrom(const IpPrefixSet& other) {
    if (&other == this) {
        return false;
    }
    bool ok = true;
    for (const PrefixTrie* source : {other.ipv4.get(), other.ipv6.get()}) {
        if (!source || !source->root) {
            continue;
        }
        auto& target = source->maxBits == 32 ? ipv4 : ipv6;
        if (!target) {
            target.reset(new (std::nothrow) PrefixTrie(source->maxBits));
            if (!target) {
                return false;
            }
        }
        std::vector<const PrefixTrie::Node*> pending{source->root};
        while (!pending.empty()) {
            const PrefixTrie::Node* node = pending.back();
            pending.pop_back();
            if (node->right) {
                pending.push_back(node->right);
            }
            if (node->left) {
                pending.push_back(node->left);
            }
            if (!node->prefix) {
                continue;
            }
            if (PrefixTrie::Node* present = target->findExact(*node->prefix)) {
                present->value = node->value;
            } else if (PrefixTrie::Node* added = target->insert(node->prefix)) {
                added->value = node->value;
            } else {
                ok = false;
            }
        }
    }
    return ok;
}

void IpPrefixSet::takeFrom(IpPrefixSet& other) noexcept {
    ipv4 = std::move(other.ipv4);
    ipv6 = std::move(other.ipv6);
}

void IpPrefixSet::addSpecialPurposeRanges(bool include192168) {
    static const char* const before[] = {"0.0.0.0/8",    "10.0.0.0/8",     "100.64.0.0/10",
                                         "127.0.0.0/8",  "169.254.0.0/16", "172.16.0.0/12",
                                         "192.0.0.0/24", "192.0.2.0/24",   "192.88.99.0/24"};
    static const char* const after[] = {
        "198.18.0.0/15",  "198.51.100.0/24",    "203.0.113.0/24", "224.0.0.0/4",  "233.252.0.0/24",
        "240.0.0.0/4",    "255.255.255.255/32", "::/128",         "::1/128",      "::ffff:127.0.0.1/128",
        "64:ff9b:1::/48", "100::/64",           "2001:0000::/32", "2001:20::/28", "2001:db8::/32",
        "2002::/16",      "fc00::/7",           "fe80::/10",      "ff00::/8"};
    for (const char* text : before) {
        add(text, 0, false);
    }
    if (include192168) {
        add("192.168.0.0/16", 0, false);
    }
    for (const char* text : after) {
        add(text, 0, false);
    }
}

} // namespace tarnova

#include "interception/ip_prefix_set.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace tarnova;
using boost::asio::ip::make_address;

namespace {

uint64_t valueOf(const IpPrefixSet& set, const char* address) {
    uint64_t value = 0;
    return set.find(make_address(address), &value) ? value : ~0ull;
}

TEST(IpPrefixSet, ParseResults) {
    struct Case {
        const char* text;
        int result;
    };
    IpPrefixSet set;
    for (const Case& c : {Case{"10.0.0.0/8", 0},
                          Case{"10.0.0.0/8", 1},
                          Case{"10.9.9.9/8", 1},
                          Case{"10.0.0.0/33", 2},
                          Case{"10.0.0.0/", 2},
                          Case{"10.0.0.0/8/8", 2},
                          Case{"300.0.0.0/8", 2},
                          Case{"1.2.3.4.5", 2},
                          Case{"1.2.3.", 2},
                          Case{"1..2.3", 2},
                          Case{"", 2},
                          Case{"10.0.0.0/-1", 2},
                          Case{"10.0.0.0/abc", 2},
                          Case{"10.0.0.0/8x", 2},
                          Case{"10/8", 1},
                          Case{"10.1.2.3", 0},
                          Case{"0010.001.2.4", 0},
                          Case{"fe80::/10", 0},
                          Case{"fe80::/129", 2},
                          Case{"fe80:::1", 2},
                          Case{"::ffff:127.0.0.1/128", 0}}) {
        EXPECT_EQ(set.add(c.text, 5, false), c.result) << c.text;
    }
    EXPECT_EQ(set.add(std::string(1024, '1').c_str(), 0, false), 2);
    EXPECT_FALSE(set.findText(std::string(1024, '1').c_str()));
    EXPECT_TRUE(set.findText("10.1.2.3")) << "10.1.2.3 is a /32";
    EXPECT_TRUE(set.find(make_address("10.1.2.3")));
}

TEST(IpPrefixSet, LongestMatchAndFamilies) {
    IpPrefixSet set;
    EXPECT_TRUE(set.isEmpty());
    EXPECT_FALSE(set.find(make_address("10.1.2.3")));
    EXPECT_TRUE(set.isEmpty()) << "a lookup does not create a trie";
    set.add("10.0.0.0/8", 8, false);
    set.add("10.1.0.0/16", 16, false);
    set.add("10.1.2.0/24", 24, false);
    EXPECT_EQ(valueOf(set, "10.1.2.3"), 24u);
    EXPECT_EQ(valueOf(set, "10.1.3.4"), 16u);
    EXPECT_EQ(valueOf(set, "10.2.3.4"), 8u);
    EXPECT_EQ(valueOf(set, "11.0.0.1"), ~0ull);
    uint64_t v = 0;
    EXPECT_TRUE(set.findText("10.1.0.0/16", &v));
    EXPECT_EQ(v, 16u);
    EXPECT_TRUE(set.findText("10.1.0.0/20", &v));
    EXPECT_EQ(v, 16u) << "the /24 is longer than the asked /20";
    EXPECT_FALSE(set.findText("bad"));

    // Overwrite replaces the value of a present prefix, otherwise it stays.
    EXPECT_EQ(set.add("10.0.0.0/8", 80, false), 1);
    EXPECT_EQ(valueOf(set, "10.2.3.4"), 8u);
    EXPECT_EQ(set.add("10.0.0.0/8", 80, true), 1);
    EXPECT_EQ(valueOf(set, "10.2.3.4"), 80u);

    IpPrefixSet all;
    all.add("0.0.0.0/0", 1, false);
    EXPECT_TRUE(all.find(make_address("255.1.2.3")));
    EXPECT_FALSE(all.find(make_address("::1")));

    IpPrefixSet mapped;
    mapped.add("::ffff:127.0.0.1/128", 1, false);
    EXPECT_TRUE(mapped.find(make_address("::ffff:127.0.0.1")));
    EXPECT_FALSE(mapped.find(make_address("127.0.0.1")));
}

TEST(IpPrefixSet, SpecialPurposeRanges) {
    IpPrefixSet without, with;
    without.addSpecialPurposeRanges(false);
    with.addSpecialPurposeRanges(true);
    for (const char* address : {"10.0.0.5", "127.0.0.1", "100.64.1.1", "198.51.100.5", "224.0.0.251", "255.255.255.255",
                                "::1", "fe80::1", "fd00::1", "2001:db8::5", "::"}) {
        EXPECT_TRUE(without.find(make_address(address))) << address;
    }
    EXPECT_FALSE(without.find(make_address("192.168.1.1")));
    EXPECT_TRUE(with.find(make_address("192.168.1.1")));
    for (const char* address : {"8.8.8.8", "185.1.2.3", "2a00:1450::1", "::ffff:10.0.0.5"}) {
        EXPECT_FALSE(with.find(make_address(address))) << address;
    }
}

// Against a plain list scan, with random prefixes that make glue nodes, splits and re-parenting.
TEST(IpPrefixSet, AgreesWithALinearScan) {
    std::mt19937 random(7);
    struct Stored {
        uint32_t network;
        uint32_t length;
        uint64_t value;
    };
    std::vector<Stored> stored;
    IpPrefixSet set;
    auto text = [](uint32_t a) {
        return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) +
               "." + std::to_string(a & 255);
    };
    auto mask = [](uint32_t length) { return length == 0 ? 0u : ~0u << (32 - length); };
    for (uint64_t i = 0; i < 2000; ++i) {
        const uint32_t length = random() % 33;
        const uint32_t network = uint32_t(random()) & 0xF0F0FFFF; // clustered, so prefixes nest
        const bool present = std::any_of(stored.begin(), stored.end(), [&](const Stored& s) {
            return s.length == length && (s.network & mask(length)) == (network & mask(length));
        });
        EXPECT_EQ(set.add((text(network) + "/" + std::to_string(length)).c_str(), i, false), present ? 1 : 0);
        if (!present) {
            stored.push_back({network, length, i});
        }
    }
    IpPrefixSet copy(set);
    for (int i = 0; i < 5000; ++i) {
        const uint32_t a = uint32_t(random()) & 0xF0F0FFFF;
        const Stored* best = nullptr;
        for (const Stored& s : stored) {
            if ((a & mask(s.length)) == (s.network & mask(s.length)) && (!best || s.length > best->length)) {
                best = &s;
            }
        }
        uint64_t value = ~0ull, copied = ~0ull;
        const bool found = set.find(make_address(text(a)), &value);
        ASSERT_EQ(found, best != nullptr) << text(a);
        ASSERT_EQ(copy.find(make_address(text(a)), &copied), found);
        if (best) {
            ASSERT_EQ(value, best->value) << text(a);
            ASSERT_EQ(copied, best->value);
        }
    }
}

TEST(IpPrefixSet, CopyMoveAndClear) {
    IpPrefixSet a;
    a.add("10.0.0.0/8", 1, false);
    a.add("2001:db8::/32", 2, false);
    EXPECT_FALSE(a.copyFrom(a));
    IpPrefixSet b;
    b.add("10.0.0.0/8", 9, false);
    EXPECT_TRUE(b.copyFrom(a));
    EXPECT_EQ(valueOf(b, "10.1.1.1"), 1u) << "copying replaces present values";
    IpPrefixSet assigned;
    assigned = a;
    a.clear();
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(valueOf(assigned, "2001:db8::1"), 2u) << "shared prefix records outlive the cleared original";
    IpPrefixSet moved(std::move(assigned));
    EXPECT_TRUE(assigned.isEmpty());
    EXPECT_EQ(valueOf(moved, "10.9.9.9"), 1u);
    assigned = std::move(moved);
    EXPECT_EQ(valueOf(assigned, "10.9.9.9"), 1u);
}

} // namespace

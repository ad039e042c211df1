#include "dns/dns_message.h"

#include "dns_fixtures.h"

#include <gtest/gtest.h>

using namespace tarnova;
using namespace tarnova::test;

namespace {
std::optional<size_t> read(const std::vector<uint8_t>& bytes, size_t offset, dns::Labels* labels = nullptr) {
    return dns::read_name(dns::Message(bytes.data(), bytes.size()), offset, labels);
}
} // namespace

TEST(DnsMessage, FollowsBackwardPointersAndRefusesLoopsAndStrayTargets) {
    // Header, then "a.b.c" at 12, then a name "x" + pointer to 12 at 19, then the cases at 23.
    MessageBuilder m;
    m.raw(wire_name("a.b.c"));          // 12..18
    m.raw({1, 'x', 0xC0, 12});          // 19..22
    const size_t base = m.bytes.size(); // 23
    m.raw({0xC0, 19});                  // 23: pointer to a pointer, fine
    m.raw({0xC0, 25});                  // 25: points at itself
    m.raw({0xC0, 29, 0, 0});            // 27: points forward
    m.raw({0xC0, 3});                   // 31: into the header
    m.raw({0xFF, 0xFF});                // 33: outside the message
    m.raw({0x41, 'a'});                 // 35: reserved label type
    m.raw({0xC0});                      // 37: pointer cut off

    dns::Labels labels;
    ASSERT_EQ(read(m.bytes, base, &labels), base + 2);
    EXPECT_EQ(dns::join_labels(labels), "x.a.b.c");
    for (size_t offset : {base + 2, base + 4, base + 8, base + 10, base + 12, base + 14}) {
        dns::Labels none;
        EXPECT_FALSE(read(m.bytes, offset, &none)) << offset;
        EXPECT_TRUE(none.empty()) << "no labels are left behind by a refused name";
    }
}

TEST(DnsMessage, RefusesNamesLongerThanDnsAllows) {
    const std::string label(63, 'a');
    const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'b'); // 255 on the wire
    MessageBuilder ok;
    ok.raw(wire_name(longest));
    EXPECT_EQ(read(ok.bytes, 12), ok.bytes.size());

    MessageBuilder too_long;
    too_long.raw(wire_name(longest + "b"));
    EXPECT_FALSE(read(too_long.bytes, 12));

    // The same length reached through a pointer counts too.
    MessageBuilder chained;
    chained.raw(wire_name(label + "." + label + "." + label));
    chained.bytes.pop_back();
    chained.raw({0});
    const size_t second = chained.bytes.size();
    chained.raw({63});
    chained.raw(std::vector<uint8_t>(63, 'c'));
    chained.raw({0xC0, 12});
    EXPECT_FALSE(read(chained.bytes, second));
}

TEST(DnsMessage, QuestionOfResponsesOnly) {
    const auto response = MessageBuilder().question("a.b.c", A).bytes;
    const auto question = dns::read_response_question(dns::Message(response));
    ASSERT_TRUE(question);
    EXPECT_EQ(dns::join_labels(question->labels), "a.b.c");
    EXPECT_EQ(question->type, A);
    EXPECT_EQ(question->end, response.size());

    const auto query = MessageBuilder(1, 0x0100).question("a.b.c", A).bytes;
    EXPECT_FALSE(dns::read_response_question(dns::Message(query)));
    auto cut = response;
    cut.pop_back();
    EXPECT_FALSE(dns::read_response_question(dns::Message(cut)));
    const std::vector<uint8_t> header(response.begin(), response.begin() + 12);
    EXPECT_FALSE(dns::read_response_question(dns::Message(header)));
}

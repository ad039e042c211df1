#include "dns/domain_name_server.h"

#include "app/core/log_capture.h"
#include "dns_fixtures.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace tarnova;
using namespace tarnova::test;
using domain_name_server::Ipv6Address;

namespace {

class Sniffing : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_shared<DomainNameServer>();
        game = server->find_domain("play.game.example");
        any = server->find_domain("*.game.example");
        capture()->clear();
    }
    void sniff(const std::vector<uint8_t>& bytes, uint16_t port = 53) {
        UdpDatagramKey key;
        key.remote.port(port);
        EXPECT_FALSE(server->filterInbound(key, bytes.data(), bytes.size())) << "the sniffer never decides";
    }
    static bool has(const std::shared_ptr<domain_name_server::SniffedRecord>& r, const char* address) {
        const auto b = ipv4(address);
        return r->contains_ipv4({b[0], b[1], b[2], b[3]});
    }
    std::shared_ptr<DomainNameServer> server;
    std::shared_ptr<domain_name_server::SniffedRecord> game, any;
};

} // namespace

TEST_F(Sniffing, CnameChainLandsOnTheQueriedNameAndEveryMatchingRecord) {
    MessageBuilder m;
    m.question("play.game.example", A)
        .answer(CNAME, wire_name("edge.cdn.example"))
        .answer(A, ipv4("203.0.113.7"))
        .answer(A, ipv4("203.0.113.8"))
        .answer(AAAA, ipv6("2001:db8::7"));
    sniff(m.bytes);
    for (const auto& record : {game, any}) {
        EXPECT_TRUE(has(record, "203.0.113.7"));
        EXPECT_TRUE(has(record, "203.0.113.8"));
        Ipv6Address v6;
        const auto b = ipv6("2001:db8::7");
        std::copy(b.begin(), b.end(), v6.bytes.begin());
        EXPECT_TRUE(record->contains_ipv6(v6));
    }
    EXPECT_TRUE(capture()->contains(Log::Debug, "[DNS] Sniffed IPv4: play.game.example -> 203.0.113.7"));
    EXPECT_TRUE(capture()->contains(Log::Debug, "[DNS] Sniffed IPv6: play.game.example -> 2001:db8::7"));

    sniff(m.bytes);
    EXPECT_EQ(game->ipv4_count(), 2u) << "an address seen again is stored once";
}

TEST_F(Sniffing, IgnoresWhatIsNoUsableAnswer) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint16_t port;
    } cases[] = {
        {"no answers", MessageBuilder().question("play.game.example", A).rcode(3).bytes, 53},
        {"a query", MessageBuilder(1, 0x0100).question("play.game.example", A).answer(A, ipv4("1.2.3.4")).bytes, 53},
        {"another port", MessageBuilder().question("play.game.example", A).answer(A, ipv4("1.2.3.4")).bytes, 5353},
        {"unknown name", MessageBuilder().question("other.example", A).answer(A, ipv4("1.2.3.4")).bytes, 53},
        {"header only", std::vector<uint8_t>(MessageBuilder().bytes), 53},
        {"question without its end", MessageBuilder().raw({4, 'p', 'l', 'a', 'y'}).count(4, 1).count(6, 1).bytes, 53},
        {"compressed question",
         MessageBuilder().raw({0xC0, 0x0C, 0, 1, 0, 1}).count(4, 1).answer(A, ipv4("1.2.3.4")).bytes, 53},
    };
    for (const auto& c : cases) {
        sniff(c.bytes, c.port);
        EXPECT_EQ(game->ipv4_count() + any->ipv4_count(), 0u) << c.what;
    }
    EXPECT_TRUE(capture()->take().empty()) << "nothing is logged for what is not recorded";
}

TEST_F(Sniffing, SkipsOddRecordsAndKeepsWhatCameBeforeATruncation) {
    MessageBuilder m;
    m.question("play.game.example", A)
        .answer_named({0xC0, 0x0C}, A, {1, 1, 1, 1, 1, 1})                     // RDLENGTH 6: skipped
        .answer(A, ipv4("198.51.100.9"), 60, 3)                                // class CH: skipped
        .answer_named(wire_name("play.game.example"), A, ipv4("198.51.100.1")) // owner written out
        .answer(A, ipv4("198.51.100.2"))
        .answer_named({0xC0, 0x0C}, A, ipv4("198.51.100.3"), 60, 1, 40); // runs past the end
    m.count(6, 6);
    sniff(m.bytes);
    EXPECT_TRUE(has(game, "198.51.100.1"));
    EXPECT_TRUE(has(game, "198.51.100.2"));
    EXPECT_FALSE(has(game, "198.51.100.3"));
    EXPECT_FALSE(has(game, "198.51.100.9"));
    EXPECT_EQ(game->ipv4_count(), 2u);
}

TEST_F(Sniffing, ReadsAnswersAsTheReferenceLibraryWritesThem) {
    const auto bytes = reference_response("play.game.example", "A",
                                          {"play.game.example. 300 IN CNAME a.cdn.example.",
                                           "a.cdn.example. 300 IN CNAME b.cdn.example.",
                                           "b.cdn.example. 60 IN A 192.0.2.44", "b.cdn.example. 60 IN AAAA ::ffff:1"});
    ASSERT_GT(bytes.size(), 12u) << "dnspython is needed (scripts/setup installs it)";
    sniff(bytes);
    EXPECT_TRUE(has(game, "192.0.2.44"));
    EXPECT_EQ(game->ipv6_count(), 1u);
    const auto reference = reference_read(bytes);
    EXPECT_EQ(reference["answer"].toArray().size(), 4);
}

TEST_F(Sniffing, ConcurrentAnswersAllArrive) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                MessageBuilder m;
                m.question("x" + std::to_string(i) + ".game.example", A)
                    .answer(A, {10, static_cast<uint8_t>(t), static_cast<uint8_t>(i), 1});
                UdpDatagramKey key;
                key.remote.port(53);
                server->filterInbound(key, m.bytes.data(), m.bytes.size());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(any->ipv4_count(), 800u);
}

#include "dns/dns_redirector.h"

#include "app/core/log_capture.h"
#include "dns_fixtures.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <atomic>
#include <set>

using namespace tarnova;
using namespace tarnova::test;

namespace {

class FakeApp : public DnsRedirectingApp {
public:
    explicit FakeApp(std::set<uint32_t> processes) : processes_(std::move(processes)) {}
    bool is_enabled() const override { return enabled; }
    bool owns_process(uint32_t pid) const override { return processes_.count(pid) != 0; }
    std::atomic<bool> enabled{true};

private:
    std::set<uint32_t> processes_;
};

constexpr uint32_t kGamePid = 4242;
constexpr uint32_t kBrowserPid = 77;

struct Outcome {
    std::optional<uint32_t> code;
    std::vector<uint8_t> message; // the datagram after the call
    std::vector<uint8_t> output;
};

class Redirector : public ::testing::Test {
protected:
    Redirector() : game({kGamePid}) { redirector.add_redirections(&game, {{"a.b.c", ipv4_word("10.1.2.3")}}); }
    Outcome run(std::vector<uint8_t> bytes, std::optional<uint32_t> pid = kGamePid) {
        Outcome out;
        out.code = redirector.rewrite_dns_answer(bytes.data(), bytes.size(), out.output, nullptr, pid);
        out.message = std::move(bytes);
        return out;
    }
    FakeApp game;
    DnsRedirector redirector;
};

QStringList answer_data(const QJsonObject& reference) {
    QStringList out;
    for (const auto& a : reference["answer"].toArray()) {
        out << a.toObject()["data"].toString();
    }
    return out;
}

} // namespace

TEST_F(Redirector, RewritesEveryAddressInPlaceAndKeepsTheRest) {
    MessageBuilder m;
    m.question("a.b.c", A)
        .answer(A, ipv4("192.0.2.1"), 111)
        .answer(CNAME, wire_name("x.b.c"), 222)
        .answer(A, ipv4("192.0.2.2"), 333);
    capture()->clear();
    const auto out = run(m.bytes);
    EXPECT_EQ(out.code, DnsRedirector::kRewritten);
    EXPECT_EQ(out.message.size(), m.bytes.size());

    const auto reference = reference_read(out.message);
    ASSERT_FALSE(reference.contains("error"));
    // dnspython folds the two A records, now equal, into one.
    EXPECT_EQ(answer_data(reference), (QStringList{"10.1.2.3", "x.b.c."}));
    EXPECT_EQ(reference["answer"].toArray()[0].toObject()["ttl"].toInt(), 111) << "TTLs stay";
    // Byte for byte: only the two address fields changed.
    size_t changed = 0;
    for (size_t i = 0; i < m.bytes.size(); ++i) {
        changed += m.bytes[i] != out.message[i];
    }
    EXPECT_LE(changed, 8u);
    EXPECT_TRUE(capture()->contains(Log::Debug, "Overwrite address in DNS-answer for a.b.c: 192.0.2.1 -> 10.1.2.3"));
}

TEST_F(Redirector, ScratchCopyLeavesTheReceivedBufferAlone) {
    MessageBuilder m;
    m.question("a.b.c", A).answer(A, ipv4("192.0.2.1"));
    auto bytes = m.bytes;
    std::vector<uint8_t> output;
    uint8_t* scratch = nullptr;
    EXPECT_EQ(redirector.rewrite_dns_answer(bytes.data(), bytes.size(), output, &scratch, kGamePid),
              DnsRedirector::kRewritten);
    EXPECT_EQ(bytes, m.bytes);
    ASSERT_NE(scratch, nullptr);
    const std::vector<uint8_t> copy(scratch, scratch + bytes.size());
    EXPECT_EQ(answer_data(reference_read(copy)), QStringList{"10.1.2.3"});
}

TEST_F(Redirector, BuildsReplacementsForAaaaMissingAndCnameOnlyAnswers) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int rcode;
        QStringList answers;
    } cases[] = {
        {"AAAA question", MessageBuilder().question("a.b.c", AAAA).answer(AAAA, ipv6("2001:db8::1")).bytes, 3, {}},
        {"name error", MessageBuilder().question("a.b.c", A).rcode(3).bytes, 0, {"10.1.2.3"}},
        {"CNAME only", MessageBuilder().question("a.b.c", A).answer(CNAME, wire_name("x.y")).bytes, 0, {"10.1.2.3"}},
    };
    for (const auto& c : cases) {
        auto bytes = c.bytes;
        bytes.push_back(0); // a stray additional byte: everything after the question is dropped
        bytes[11] = 1;
        const auto out = run(bytes);
        EXPECT_EQ(out.code, DnsRedirector::kReplaced) << c.what;
        const auto reference = reference_read(out.output);
        ASSERT_FALSE(reference.contains("error")) << c.what;
        EXPECT_EQ(reference["id"].toInt(), 0x1234) << c.what;
        EXPECT_EQ(reference["rcode"].toInt(), c.rcode) << c.what;
        EXPECT_EQ(answer_data(reference), c.answers) << c.what;
        EXPECT_EQ(reference["additional"].toInt(), 0) << c.what;
        if (!c.answers.isEmpty()) {
            EXPECT_EQ(reference["answer"].toArray()[0].toObject()["ttl"].toInt(), 900) << c.what;
            EXPECT_EQ(reference["answer"].toArray()[0].toObject()["name"].toString(), "a.b.c") << c.what;
        }
    }
}

TEST_F(Redirector, LeavesAnswersThatAreNotItsToChange) {
    MessageBuilder plain;
    plain.question("a.b.c", A).answer(A, ipv4("192.0.2.1"));
    MessageBuilder truncated = plain;
    truncated.answer_named({0xC0, 0x0C}, A, ipv4("192.0.2.9"), 60, 1, 30);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::optional<uint32_t> pid;
    } cases[] = {
        {"another process", plain.bytes, kBrowserPid},
        {"process unknown", plain.bytes, std::nullopt},
        {"TXT only", MessageBuilder().question("a.b.c", A).answer(TXT, {3, 'a', 'b', 'c'}).bytes, kGamePid},
        {"other letter case", MessageBuilder().question("A.b.c", A).answer(A, ipv4("192.0.2.1")).bytes, kGamePid},
        {"12 bytes", std::vector<uint8_t>(plain.bytes.begin(), plain.bytes.begin() + 12), kGamePid},
        {"a query", MessageBuilder(1, 0x0100).question("a.b.c", A).answer(A, ipv4("192.0.2.1")).bytes, kGamePid},
        {"name without its end", MessageBuilder().raw({1, 'a', 1, 'b', 1, 'c'}).count(4, 1).bytes, kGamePid},
        {"record runs past the end", truncated.bytes, kGamePid},
    };
    for (const auto& c : cases) {
        const auto out = run(c.bytes, c.pid);
        EXPECT_FALSE(out.code) << c.what;
        EXPECT_EQ(out.message, c.bytes) << c.what << ": not a byte changed";
    }
    game.enabled = false;
    EXPECT_FALSE(run(plain.bytes).code) << "disabled app";
}

TEST_F(Redirector, ReadsWrittenOutOwnerNamesWhereTheyStand) {
    MessageBuilder m;
    m.question("a.b.c", A)
        .answer_named(wire_name("a.b.c"), CNAME, wire_name("x.b.c"))
        .answer_named(wire_name("x.b.c"), A, ipv4("192.0.2.5"));
    const auto out = run(m.bytes);
    EXPECT_EQ(out.code, DnsRedirector::kRewritten);
    EXPECT_EQ(answer_data(reference_read(out.message)), (QStringList{"x.b.c.", "10.1.2.3"}));
}

TEST(RedirectorPrecedence, LaterAppWinsAndDisabledOnesFallBackToTemplates) {
    FakeApp first({1}), second({1}), wildcard({1});
    DnsRedirector redirector;
    redirector.add_redirections(&wildcard, {{"*.b.c", ipv4_word("10.0.0.9")}});
    redirector.add_redirections(&first, {{"x.b.c", ipv4_word("10.0.0.1")}, {"**.bad", 1}});
    redirector.add_redirections(&second, {{"x.b.c", ipv4_word("10.0.0.2")}});
    redirector.add_redirections(nullptr, {{"x.b.c", ipv4_word("10.0.0.3")}});

    auto address_for = [&](const char* name) {
        auto bytes = MessageBuilder().question(name, A).answer(A, ipv4("192.0.2.1")).bytes;
        std::vector<uint8_t> output;
        redirector.rewrite_dns_answer(bytes.data(), bytes.size(), output, nullptr, 1);
        return answer_data(reference_read(bytes)).value(0);
    };
    EXPECT_EQ(address_for("x.b.c"), "10.0.0.2");
    second.enabled = false;
    EXPECT_EQ(address_for("x.b.c"), "10.0.0.9") << "never the overwritten registration";
    wildcard.enabled = false;
    EXPECT_EQ(address_for("x.b.c"), "192.0.2.1");
    redirector.clear();
    second.enabled = wildcard.enabled = true;
    EXPECT_EQ(address_for("x.b.c"), "192.0.2.1");
}

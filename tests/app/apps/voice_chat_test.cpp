// The voice-call sessions of a game held on one destination server, fed datagrams as they cross the wire.

#include "apps/games/voice_chat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnova {
namespace {

constexpr uint32_t kServer = 0x0A000001; // 10.0.0.1, the SIP server
constexpr uint32_t kPeer = 0xCB007107;   // 203.0.113.7, the RTP endpoint of the answer
constexpr std::optional<UdpVerdict> kPass = UdpVerdict::Pass;
constexpr std::optional<UdpVerdict> kNone = std::nullopt;

std::string request(const std::string& method, const std::string& callId) {
    return method + " sip:x@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 1.2.3.4\r\nCall-ID: " + callId + "\r\n\r\n";
}

std::string response(int code, const std::string& callId, const std::string& sdp = "") {
    return "SIP/2.0 " + std::to_string(code) + " Reason\r\nCall-ID: " + callId +
           "\r\nContent-Type: application/sdp\r\n\r\n" + sdp;
}

std::string sdp(const std::string& addressType = "IP4", const std::string& port = "5004") {
    return "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nc=IN " + addressType + " 203.0.113.7\r\nm=audio " + port +
           " RTP/AVP 0\r\n";
}

class VoiceChat : public ::testing::Test {
protected:
    std::vector<std::string> lines;
    VoiceChatSessions sessions{[this](HandlerLogLevel, const std::string& text) { lines.push_back(text); }};

    std::optional<UdpVerdict> out(const std::string& payload, uint16_t port = 6250, uint32_t to = kServer) {
        return sessions.filterOutbound(true, to, port, payload);
    }
    std::optional<UdpVerdict> in(const std::string& payload, uint32_t from = kServer, uint16_t port = 6250) {
        return sessions.filterInbound(true, from, port, payload);
    }
    bool logged(const std::string& text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
    using State = VoiceChatSessions::Session::State;
    std::optional<State> state(const std::string& callId) const {
        auto found = sessions.sessions().find(callId);
        return found == sessions.sessions().end() ? std::nullopt : std::optional<State>(found->second->state);
    }
};

TEST_F(VoiceChat, NothingWithoutAChosenServerOrForIpv6) {
    EXPECT_EQ(sessions.filterOutbound(false, kServer, 6250, request("INVITE", "a")), kNone);
    EXPECT_EQ(sessions.filterOutbound(true, std::nullopt, 6250, request("INVITE", "a")), kNone);
    EXPECT_EQ(sessions.filterInbound(true, std::nullopt, 6250, response(200, "a")), kNone);
    EXPECT_TRUE(sessions.sessions().empty());
}

TEST_F(VoiceChat, CallFromInviteToBye) {
    EXPECT_EQ(out(request("INVITE", "call-1"), 5060), kNone);
    EXPECT_TRUE(sessions.sessions().empty());
    EXPECT_EQ(out("\x01\x02game traffic"), kNone);

    EXPECT_EQ(out(request("INVITE", "call-1")), kPass);
    EXPECT_EQ(state("call-1"), State::InviteSent);
    EXPECT_TRUE(logged("[Overwatch] [Call #call-1] INVITE: Connection setup initiated"));
    EXPECT_EQ(out(request("INVITE", "call-1")), kPass);
    EXPECT_TRUE(logged("[Overwatch] [Call #call-1] INVITE: Duplicate, ignore"));
    EXPECT_EQ(out(response(200, "call-1")), kPass);
    EXPECT_TRUE(logged("[Overwatch] Not a SIP-request, ignore"));

    EXPECT_EQ(in(response(180, "call-1")), kPass);
    EXPECT_EQ(state("call-1"), State::InviteSent);
    EXPECT_EQ(in(response(403, "call-1")), kPass);
    EXPECT_EQ(state("call-1"), State::InviteSent);
    EXPECT_EQ(in(response(200, "call-1", sdp())), kPass);
    EXPECT_EQ(state("call-1"), State::Established);
    EXPECT_TRUE(logged("[Overwatch] Registered RTP-session with 203.0.113.7:5004"));

    // RTP to and from the endpoint passes, whatever the local side.
    EXPECT_EQ(out("rtp", 5004, kPeer), kPass);
    EXPECT_EQ(in("rtp", kPeer, 5004), kPass);
    EXPECT_TRUE(logged("[Overwatch] Outbound UDP-packet to 203.0.113.7:5004 belongs to RTP-session"));
    EXPECT_EQ(out("rtp", 5005, kPeer), kNone);

    EXPECT_EQ(out(request("BYE", "call-1")), kPass);
    EXPECT_EQ(state("call-1"), State::ByeSent);
    EXPECT_EQ(out("rtp", 5004, kPeer), kPass);
    EXPECT_EQ(in(response(200, "call-1")), kPass);
    EXPECT_FALSE(state("call-1"));
    EXPECT_EQ(out("rtp", 5004, kPeer), kNone);
    EXPECT_EQ(VoiceChatSessions::liveSessions.load(), 0u);
}

TEST_F(VoiceChat, AnswersAndRequestsThatEndOrKeepACall) {
    struct Case {
        std::string inbound;
        std::optional<UdpVerdict> verdict;
        bool kept;
        std::string line;
    };
    const std::vector<Case> cases = {
        {response(486, "c"), kPass, false, "[Overwatch] [Call #c] Close due to bad response code (486)"},
        {response(699, "c"), kPass, false, "[Overwatch] [Call #c] Close due to bad response code (699)"},
        {response(700, "c"), kPass, true, "[Overwatch] Inbound SIP-message: SIP/2.0 700 Reason"},
        {response(403, "c"), kPass, true, "[Overwatch] [Call #c] Ignore error 403 (access token already used)"},
        {response(200, "other"), kNone, true,
         "[Overwatch] [Call #other] No associated voice chat session found for inbound message"},
        {request("NOTIFY", "c"), kPass, true, "[Overwatch] Not a SIP-response, ignore"},
        {"SIP/2.0 200 OK\r\ncall-id: c\r\n\r\n", kPass, true, "[Overwatch] No Call-ID found in the SIP-message"},
        {"not sip at all", kNone, true, ""},
    };
    for (const auto& c : cases) {
        lines.clear();
        out(request("INVITE", "c"));
        EXPECT_EQ(in(c.inbound), c.verdict) << c.inbound;
        EXPECT_EQ(state("c").has_value(), c.kept) << c.inbound;
        if (!c.line.empty()) {
            EXPECT_TRUE(logged(c.line)) << c.line;
        }
    }
}

TEST_F(VoiceChat, AnswersWhoseBodyNamesNoUsableEndpoint) {
    struct Case {
        std::string body;
        std::optional<uint32_t> address;
        std::optional<uint16_t> port;
        std::string line;
    };
    const std::vector<Case> cases = {
        {sdp("IP6"), {}, {}, "[Overwatch] Unsupported address type: IP6"},
        {sdp("IP4", "70000"), kPeer, {}, ""},
        {sdp("IP4", "abc"), kPeer, {}, ""},
        {"v=0\r\n", {}, {}, "Error: No net type found"},
        {"c=IN IP4 203.0.113.7\r\n", kPeer, {}, "Error: No media description found"},
        {"c=IN IP4 not.an.address\r\nm=audio 5004 RTP/AVP 0\r\n", 0u, 5004, ""},
        {"c=ATM IP4 1.2.3.4\r\n", {}, {}, "[Overwatch] Unsupported network type: ATM"},
    };
    int call = 0;
    for (const auto& c : cases) {
        const std::string id = "call-" + std::to_string(++call);
        out(request("INVITE", id));
        EXPECT_EQ(in(response(200, id, c.body)), kPass);
        ASSERT_EQ(state(id), State::Established) << c.body;
        const auto& session = *sessions.sessions().at(id);
        EXPECT_EQ(session.rtp_address, c.address) << c.body;
        EXPECT_EQ(session.rtp_port, c.port) << c.body;
        if (!c.line.empty()) {
            EXPECT_TRUE(logged(c.line)) << c.line;
        }
        // A repeated answer does not try again.
        EXPECT_EQ(in(response(200, id, sdp())), kPass);
        EXPECT_EQ(sessions.sessions().at(id)->rtp_port, c.port);
    }
    EXPECT_FALSE(sessions.is_rtp_endpoint(kPeer, 5004));
}

TEST_F(VoiceChat, SessionTableIsBounded) {
    for (std::size_t i = 0; i < VoiceChatSessions::kMaxSessions + 10; ++i) {
        EXPECT_EQ(out(request("INVITE", "flood-" + std::to_string(i))), kPass);
    }
    EXPECT_EQ(sessions.sessions().size(), VoiceChatSessions::kMaxSessions);
    EXPECT_EQ(out(request("BYE", "unknown")), kPass);
    EXPECT_TRUE(logged("[Overwatch] [Call #unknown] BYE: No associated session found"));
}

} // namespace
} // namespace tarnova

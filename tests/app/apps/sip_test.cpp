// SIP and SDP text as it appears in the game's datagrams, valid and malformed.

#include "apps/games/sip_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnova {
namespace {

TEST(SipMessage, ClassifiesRequestsResponsesAndOther) {
    struct Case {
        std::string text;
        std::optional<SipMethod> method;
        std::optional<uint16_t> code;
    };
    const std::vector<Case> cases = {
        {"", {}, {}},
        {"SIP/", {}, {}},
        {"SIP/2.0 200", {}, 200},
        {"SIP/2.0 200 OK\r\nCall-ID: a\r\n\r\n", {}, 200},
        {"SIP/2.0 0007 X", {}, 7},
        {"SIP/2.0 65535 X", {}, 65535},
        {"SIP/2.0 65536 X", {}, {}},
        {"SIP/2.0 99999999999999999999999 X", {}, {}},
        {"SIP/2.0  200 OK", {}, {}},
        {"SIP/2.0 2x0 OK", {}, {}},
        {"SIP/2.0", {}, {}},
        {"INVITE sip:x SIP/2.0", SipMethod::INVITE, {}},
        {"ACK sip:x SIP/2.0\r\n", SipMethod::ACK, {}},
        {"UPDATE sip:a@b SIP/2.0", SipMethod::UPDATE, {}},
        {"invite sip:x SIP/2.0", {}, {}},
        {"INVITE sips:x SIP/2.0", {}, {}},
        {"INVITE sip:x", {}, {}},
        {"INVITE sip:x SIP", {}, {}},
        {"INVITE sip", {}, {}},
        {"FOO sip:x SIP/2.0", {}, {}},
        {std::string("\x17\xfe\xfd\x00\x01", 5), {}, {}},
    };
    for (const auto& c : cases) {
        const SipMessage message = SipMessage::parse(c.text);
        EXPECT_EQ(message.method, c.method) << c.text;
        EXPECT_EQ(message.status_code, c.code) << c.text;
        EXPECT_EQ(message.is_sip(), c.method || c.code) << c.text;
    }
    EXPECT_EQ(SipMessage::parse("BYE sip:x SIP/2.0").method_text, "BYE");
}

TEST(SipMessage, HeadersBodyAndFirstLine) {
    const std::string text = "INVITE sip:Call-ID SIP/2.0\r\n"
                             "Via: x\r\n"
                             "Call-IDx: wrong\r\n"
                             " Call-ID: indented\r\n"
                             "call-id: small\r\n"
                             "Call-ID:abc  \r\n"
                             "Call-ID: second\r\n"
                             "Empty\r\n"
                             "\r\n"
                             "Secret: body\r\n";
    const SipMessage message = SipMessage::parse(text);
    EXPECT_EQ(message.first_line(), "INVITE sip:Call-ID SIP/2.0");
    EXPECT_EQ(message.header("Call-ID"), "abc");
    EXPECT_EQ(message.call_id(), "abc");
    EXPECT_EQ(message.header("Empty"), "");
    EXPECT_EQ(message.header("Secret"), "");     // after the empty line
    EXPECT_EQ(message.header("INVITE sip"), ""); // the first line is no header
    EXPECT_EQ(message.body(), "Secret: body\r\n");

    EXPECT_EQ(SipMessage::parse("SIP/2.0 200 OK").first_line(), "SIP/2.0 200 OK");
    EXPECT_EQ(SipMessage::parse("SIP/2.0 200 OK").body(), "");
    EXPECT_EQ(SipMessage::parse("SIP/2.0 200 OK\r\nCall-ID: x").call_id(), "x");
    // An absurd Call-ID is no Call-ID.
    EXPECT_EQ(SipMessage::parse("SIP/2.0 200 OK\r\nCall-ID: " + std::string(257, 'a')).call_id(), "");
    EXPECT_EQ(SipMessage::parse("SIP/2.0 200 OK\r\nCall-ID: " + std::string(256, 'a')).call_id().size(), 256u);
}

TEST(SdpDescription, ConnectionAndMediaLines) {
    struct Case {
        std::string body;
        bool connection;
        std::string netType, addressType, address;
        bool media;
        std::string port;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"v=0\r\nc=IN IP4 203.0.113.7\r\nm=audio 5004 RTP/AVP 0\r\n",
         true,
         "IN",
         "IP4",
         "203.0.113.7",
         true,
         "5004",
         {}},
        {"m=audio 5004/2 RTP/AVP 0\r\nc=IN IP4 1.2.3.4  \r\n", true, "IN", "IP4", "1.2.3.4", true, "5004/2", {}},
        {"c=\r\n", false, "", "", "", false, "", {"Error: No net type found", "Error: No media description found"}},
        {"c\r\nm",
         false,
         "",
         "",
         "",
         false,
         "",
         {"Error: invalid string_view position", "Error: invalid string_view position"}},
        {"c=IN\r\nm=audio\r\n",
         false,
         "IN",
         "",
         "",
         false,
         "",
         {"Error: No address type found", "Error: No port found"}},
        {"c=IN IP4\r\n",
         false,
         "IN",
         "IP4",
         "",
         false,
         "",
         {"Error: No connection address found", "Error: No media description found"}},
        {"c=IN IP4 x\nm=audio 1 RTP/AVP", true, "IN", "IP4", "x", false, "", {"Error: No media description found"}},
        {"", false, "", "", "", false, "", {"Error: No net type found", "Error: No media description found"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> errors;
        const SdpDescription sdp(c.body, [&errors](const std::string& text) { errors.push_back(text); });
        SdpConnection connection;
        EXPECT_EQ(sdp.connection(connection), c.connection) << c.body;
        EXPECT_EQ(connection.net_type, c.netType) << c.body;
        EXPECT_EQ(connection.address_type, c.addressType) << c.body;
        EXPECT_EQ(connection.address, c.address) << c.body;
        std::string_view port;
        EXPECT_EQ(sdp.media_port(port), c.media) << c.body;
        EXPECT_EQ(port, c.port) << c.body;
        EXPECT_EQ(errors, c.errors) << c.body;
    }
}

} // namespace
} // namespace tarnova

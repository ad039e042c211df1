// Feeds arbitrary datagrams to the SIP and SDP readers and to the voice-call sessions: no read past the
// datagram (AddressSanitizer sees every view), no crash, and the session table stays within its bound.
// Each input is split at "\0\0" into datagrams, alternately outbound and inbound.

#include "apps/games/voice_chat.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnova;
    // A copy of exactly the input's size, so that any read past a view's end is a read past an allocation.
    const std::string input(reinterpret_cast<const char*>(data), size);

    const SipMessage whole = SipMessage::parse(input);
    (void)whole.first_line();
    (void)whole.header("Call-ID");
    (void)whole.call_id();
    const SdpDescription sdp(whole.body().empty() ? std::string_view(input) : whole.body());
    SdpConnection connection;
    (void)sdp.connection(connection);
    std::string_view port;
    (void)sdp.media_port(port);

    VoiceChatSessions sessions;
    bool outbound = true;
    std::size_t start = 0;
    while (start <= input.size()) {
        const auto end = input.find(std::string_view("\0\0", 2), start);
        const std::string datagram = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const uint32_t peer = datagram.size() > 3 ? 0xCB007107u : 0x0A000001u;
        const uint16_t peerPort = datagram.size() > 3 ? 5004 : 6250;
        if (outbound) {
            sessions.filterOutbound(true, 0x0A000001u, 6250, datagram);
            sessions.filterOutbound(true, peer, peerPort, datagram);
        } else {
            sessions.filterInbound(true, 0x0A000001u, 6250, datagram);
        }
        if (sessions.sessions().size() > VoiceChatSessions::kMaxSessions) {
            std::abort();
        }
        outbound = !outbound;
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
    }
    return 0;
}

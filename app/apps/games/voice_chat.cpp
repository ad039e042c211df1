#include "apps/games/voice_chat.h"

namespace tarnova {

namespace {

std::atomic<uint64_t> nextSessionSerial{1};

std::string endpoint(uint32_t address, uint16_t port) {
    return ipv4Text(address) + ":" + std::to_string(port);
}

// Dotted IPv4 text to a host-order number; anything else gives 0, as the registration stores it.
uint32_t readIpv4(std::string_view text) {
    uint32_t address = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        uint32_t value = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<uint32_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) {
            return 0;
        }
        address = address << 8 | value;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') {
                return 0;
            }
            ++i;
        }
    }
    return i == text.size() ? address : 0;
}

std::optional<uint16_t> readPort(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

} // namespace

std::atomic<uint64_t> VoiceChatSessions::liveSessions{0};

std::string ipv4Text(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

VoiceChatSessions::Session::Session(const HandlerLog& log)
    : log_(log), name_("Overwatch::VoiceChatSession #" + std::to_string(nextSessionSerial++)) {
    const uint64_t total = ++liveSessions;
    if (log_) {
        log_(HandlerLogLevel::Debug, "Constructed " + name_ + " (total: " + std::to_string(total) + ")");
    }
}

VoiceChatSessions::Session::~Session() {
    const uint64_t total = --liveSessions;
    if (log_) {
        log_(HandlerLogLevel::Debug, "Destructed " + name_ + " (total: " + std::to_string(total) + ")");
    }
}

bool VoiceChatSessions::is_rtp_endpoint(uint32_t address, uint16_t port) const {
    for (const auto& [id, session] : sessions_) {
        if (session->rtp_address == address && session->rtp_port == port) {
            return true;
        }
    }
    return false;
}

std::optional<UdpVerdict> VoiceChatSessions::filterOutbound(bool enabled, std::optional<uint32_t> remoteIpv4,
                                                            uint16_t remotePort, std::string_view payload) {
    if (!enabled || !remoteIpv4) {
        return std::nullopt;
    }
    if (is_rtp_endpoint(*remoteIpv4, remotePort)) {
        log(HandlerLogLevel::Debug,
            "[Overwatch] Outbound UDP-packet to " + endpoint(*remoteIpv4, remotePort) + " belongs to RTP-session");
        return UdpVerdict::Pass;
    }
    if (remotePort != 6250) {
        return std::nullopt;
    }
    const SipMessage message = SipMessage::parse(payload);
    if (!message.is_sip()) {
        return std::nullopt;
    }
    log(HandlerLogLevel::Debug, "[Overwatch] Outbound SIP-message: " + std::string(message.first_line()));
    if (message.is_response()) {
        log(HandlerLogLevel::Debug, "[Overwatch] Not a SIP-request, ignore");
        return UdpVerdict::Pass;
    }
    const std::string callId = message.call_id();
    if (callId.empty()) {
        log(HandlerLogLevel::Warning, "[Overwatch] No Call-ID found in the SIP-message");
        return UdpVerdict::Pass;
    }
    const std::string call = "[Overwatch] [Call #" + callId + "] ";
    if (*message.method == SipMethod::INVITE) {
        if (sessions_.contains(callId)) {
            log(HandlerLogLevel::Notice, call + "INVITE: Duplicate, ignore");
        } else if (sessions_.size() >= kMaxSessions) {
            log(HandlerLogLevel::Warning,
                call + "INVITE: Too many voice chat sessions (" + std::to_string(kMaxSessions) + "), not tracked");
        } else {
            sessions_.emplace(callId, std::make_unique<Session>(log_));
            log(HandlerLogLevel::Debug, call + "INVITE: Connection setup initiated");
        }
    } else if (*message.method == SipMethod::BYE) {
        auto found = sessions_.find(callId);
        if (found == sessions_.end()) {
            log(HandlerLogLevel::Notice, call + "BYE: No associated session found");
        } else {
            found->second->state = Session::State::ByeSent;
            log(HandlerLogLevel::Debug, call + "BYE: connection terminate initiated");
        }
    }
    return UdpVerdict::Pass;
}

std::optional<UdpVerdict> VoiceChatSessions::filterInbound(bool enabled, std::optional<uint32_t> remoteIpv4,
                                                           uint16_t remotePort, std::string_view payload) {
    if (!enabled || !remoteIpv4) {
        return std::nullopt;
    }
    if (is_rtp_endpoint(*remoteIpv4, remotePort)) {
        log(HandlerLogLevel::Debug,
            "[Overwatch] Inbound UDP-packet to " + endpoint(*remoteIpv4, remotePort) + " belongs to RTP-session");
        return UdpVerdict::Pass;
    }
    const SipMessage message = SipMessage::parse(payload);
    if (!message.is_sip()) {
        return std::nullopt;
    }
    log(HandlerLogLevel::Debug, "[Overwatch] Inbound SIP-message: " + std::string(message.first_line()));
    if (message.is_request()) {
        log(HandlerLogLevel::Debug, "[Overwatch] Not a SIP-response, ignore");
        return UdpVerdict::Pass;
    }
    const std::string callId = message.call_id();
    if (callId.empty()) {
        log(HandlerLogLevel::Warning, "[Overwatch] No Call-ID found in the SIP-message");
        return UdpVerdict::Pass;
    }
    const std::string call = "[Overwatch] [Call #" + callId + "] ";
    auto found = sessions_.find(callId);
    if (found == sessions_.end()) {
        log(HandlerLogLevel::Notice, call + "No associated voice chat session found for inbound message");
        return std::nullopt;
    }
    Session& session = *found->second;
    const uint16_t code = *message.status_code;
    if (code == 200) {
        if (session.state == Session::State::InviteSent) {
            log(HandlerLogLevel::Debug, call + "200 OK: INVITE is accepted by the remote peer");
            session.state = Session::State::Established;
            register_rtp_endpoint(session, message.body());
        } else if (session.state == Session::State::ByeSent) {
            log(HandlerLogLevel::Debug, call + "200 OK: BYE is accepted by the remote peer");
            sessions_.erase(found);
        }
    } else if (code == 403) {
        log(HandlerLogLevel::Debug, call + "Ignore error 403 (access token already used)");
    } else if (code >= 400 && code <= 699) {
        log(HandlerLogLevel::Notice, call + "Close due to bad response code (" + std::to_string(code) + ")");
        sessions_.erase(found);
    }
    return UdpVerdict::Pass;
}

void VoiceChatSessions::register_rtp_endpoint(Session& session, std::string_view sdpBody) {
    const SdpDescription sdp(sdpBody, [this](const std::string& text) { log(HandlerLogLevel::Error, text); });
    SdpConnection connection;
    if (!sdp.connection(connection)) {
        return;
    }
    if (connection.net_type != "IN") {
        log(HandlerLogLevel::Error, "[Overwatch] Unsupported network type: " + std::string(connection.net_type));
        return;
    }
    if (connection.address_type != "IP4") {
        log(HandlerLogLevel::Error, "[Overwatch] Unsupported address type: " + std::string(connection.address_type));
        return;
    }
    session.rtp_address = readIpv4(connection.address);
    std::string_view portWord;
    if (!sdp.media_port(portWord)) {
        return;
    }
    const auto port = readPort(portWord);
    if (!port) {
        return;
    }
    session.rtp_port = *port;
    log(HandlerLogLevel::Debug, "[Overwatch] Registered RTP-session with " + endpoint(*session.rtp_address, *port));
}

} // namespace tarnova

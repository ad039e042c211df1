#pragma once

// Voice calls of a game that is held on one destination server: the SIP requests to port 6250 and the RTP
// media of each call must pass while every other destination server is blocked. The sessions are keyed by
// Call-ID and learn the remote RTP endpoint from the SDP body of the 200 OK to the INVITE.
//
// Runs on the packet thread only, one datagram at a time: no lock. Free of Qt, so it can be fuzzed alone.

#include "apps/games/sip_message.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnova {

// The verdicts a datagram hook may give (none: no opinion).
enum class UdpVerdict : uint8_t { Pass = 0, Drop = 1, Modified = 3, Inject = 4 };

// Levels as the program's log numbers them.
enum class HandlerLogLevel { Error = 0, Warning = 1, Notice = 2, Info = 3, Debug = 4 };
using HandlerLog = std::function<void(HandlerLogLevel, const std::string&)>;

std::string ipv4Text(uint32_t hostOrder);

class VoiceChatSessions {
public:
    struct Session {
        enum class State { InviteSent, Established, ByeSent };
        Session(const HandlerLog& log);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        State state = State::InviteSent;
        std::optional<uint32_t> rtp_address; // host byte order
        std::optional<uint16_t> rtp_port;

    private:
        const HandlerLog& log_;
        std::string name_;
    };

    // Calls held at once; an INVITE past it is passed without a session, so that a stream of Call-IDs cannot
    // grow the table without bound.
    static constexpr std::size_t kMaxSessions = 64;

    explicit VoiceChatSessions(HandlerLog log = {}) : log_(std::move(log)) {}
    // The sessions refer to the log sink: the table stays where it was made.
    VoiceChatSessions(const VoiceChatSessions&) = delete;
    VoiceChatSessions& operator=(const VoiceChatSessions&) = delete;

    // remoteIpv4: the peer's address in host order, absent for an IPv6 peer. enabled: a destination server is
    // chosen; without one both hooks have no opinion.
    std::optional<UdpVerdict> filterOutbound(bool enabled, std::optional<uint32_t> remoteIpv4, uint16_t remotePort,
                                             std::string_view payload);
    std::optional<UdpVerdict> filterInbound(bool enabled, std::optional<uint32_t> remoteIpv4, uint16_t remotePort,
                                            std::string_view payload);

    bool is_rtp_endpoint(uint32_t address, uint16_t port) const;
    void register_rtp_endpoint(Session& session, std::string_view sdpBody);

    const std::map<std::string, std::unique_ptr<Session>, std::less<>>& sessions() const { return sessions_; }

    // Live sessions of the process, for the construction and destruction lines.
    static std::atomic<uint64_t> liveSessions;

private:
    void log(HandlerLogLevel level, const std::string& text) const {
        if (log_) {
            log_(level, text);
        }
    }

    HandlerLog log_;
    std::map<std::string, std::unique_ptr<Session>, std::less<>> sessions_;
};

} // namespace tarnova

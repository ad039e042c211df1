#pragma once

// Small, lenient readers of SIP messages and SDP bodies carried in a game's UDP datagrams. They read views
// into the datagram, never past its end, and copy nothing but the Call-ID. They are not general SIP or SDP
// implementations: no header folding, no compact names, no case folding, no multi-part bodies. Lines end
// with CR LF; "blank" is space, CR or LF (a tab is not blank).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnova {

enum class SipMethod : uint8_t {
    INVITE,
    ACK,
    BYE,
    CANCEL,
    REGISTER,
    OPTIONS,
    PRACK,
    SUBSCRIBE,
    NOTIFY,
    PUBLISH,
    INFO,
    REFER,
    MESSAGE,
    UPDATE,
};

struct SipMessage {
    std::string_view text;
    std::optional<SipMethod> method;
    std::string_view method_text;
    std::optional<uint16_t> status_code;

    // Classifies the payload as a request, a response or not SIP. Never fails.
    static SipMessage parse(std::string_view payload) noexcept;

    bool is_request() const noexcept { return method.has_value(); }
    bool is_response() const noexcept { return status_code.has_value(); }
    bool is_sip() const noexcept { return is_request() || is_response(); }

    std::string_view first_line() const noexcept;
    // The trimmed value of the first header line of that exact name; empty when there is none.
    std::string_view header(std::string_view name) const noexcept;
    // Longest Call-ID taken; a longer one counts as none, so that a datagram cannot make the session table
    // hold kilobytes per entry.
    static constexpr std::size_t kMaxCallIdLength = 256;
    std::string call_id() const;
    // The text after the first empty line; empty when there is none.
    std::string_view body() const noexcept;
};

struct SdpConnection {
    std::string_view net_type;
    std::string_view address_type;
    std::string_view address;
};

// Where the SDP readers report why a line could not be read ("Error: <reason>").
using SdpErrorLog = std::function<void(const std::string&)>;

class SdpDescription {
public:
    explicit SdpDescription(std::string_view body, SdpErrorLog log = {}) : body_(body), log_(std::move(log)) {}

    // The value of the first line of that type. Throws std::out_of_range "invalid string_view position" for a
    // line of one byte, as the line's second byte is taken to be there.
    std::string_view line_value(char type) const;
    bool connection(SdpConnection& out) const;
    bool media_port(std::string_view& out) const;

private:
    bool fail(const std::string& reason) const;

    std::string_view body_;
    SdpErrorLog log_;
};

} // namespace tarnova

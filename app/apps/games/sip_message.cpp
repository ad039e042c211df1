#include "apps/games/sip_message.h"

#include <array>
#include <stdexcept>

namespace tarnova {

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool isBlank(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

std::string_view upToBlank(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && !isBlank(text[end])) {
        ++end;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view trimEnd(std::string_view text) {
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

constexpr std::array<std::pair<std::string_view, SipMethod>, 14> kMethods{{
    {"INVITE", SipMethod::INVITE},
    {"ACK", SipMethod::ACK},
    {"BYE", SipMethod::BYE},
    {"CANCEL", SipMethod::CANCEL},
    {"REGISTER", SipMethod::REGISTER},
    {"OPTIONS", SipMethod::OPTIONS},
    {"PRACK", SipMethod::PRACK},
    {"SUBSCRIBE", SipMethod::SUBSCRIBE},
    {"NOTIFY", SipMethod::NOTIFY},
    {"PUBLISH", SipMethod::PUBLISH},
    {"INFO", SipMethod::INFO},
    {"REFER", SipMethod::REFER},
    {"MESSAGE", SipMethod::MESSAGE},
    {"UPDATE", SipMethod::UPDATE},
}};

// "<method> sip:<uri> SIP/..." after the method word.
bool isRequestLine(std::string_view text) {
    const auto first = text.find(' ');
    if (first == std::string_view::npos || !text.substr(first + 1).starts_with("sip:")) {
        return false;
    }
    const auto second = text.find(' ', first + 1);
    return second != std::string_view::npos && text.substr(second + 1).starts_with("SIP/");
}

} // namespace

SipMessage SipMessage::parse(std::string_view payload) noexcept {
    SipMessage message;
    message.text = payload;
    const std::string_view word = upToBlank(payload);
    for (const auto& [name, method] : kMethods) {
        if (word == name) {
            if (isRequestLine(payload)) {
                message.method = method;
                message.method_text = word;
                return message;
            }
            break;
        }
    }
    if (!payload.starts_with("SIP/")) {
        return message;
    }
    const auto space = payload.find(' ');
    if (space == std::string_view::npos) {
        return message;
    }
    const std::string_view code = upToBlank(payload.substr(space + 1));
    if (code.empty()) {
        return message;
    }
    uint32_t value = 0;
    for (char c : code) {
        if (c < '0' || c > '9') {
            return message;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) {
            return message; // also stops the sum from growing with a long run of digits
        }
    }
    message.status_code = static_cast<uint16_t>(value);
    return message;
}

std::string_view SipMessage::first_line() const noexcept {
    return text.substr(0, text.find(kCrLf));
}

std::string_view SipMessage::header(std::string_view name) const noexcept {
    const auto firstEnd = text.find(kCrLf);
    if (text.size() < 2 || firstEnd == std::string_view::npos) {
        return {};
    }
    std::string_view rest = text.substr(firstEnd + 2);
    while (!rest.empty()) {
        if (rest.starts_with(kCrLf)) {
            return {};
        }
        const auto end = rest.find(kCrLf);
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        if (!line.starts_with(name)) {
            continue;
        }
        const auto colon = line.find(':');
        const std::string_view field = trim(line.substr(0, colon));
        if (field == name) {
            return colon == std::string_view::npos ? std::string_view() : trim(line.substr(colon + 1));
        }
    }
    return {};
}

std::string SipMessage::call_id() const {
    const std::string_view value = header("Call-ID");
    if (value.size() > kMaxCallIdLength) {
        return {};
    }
    return std::string(value);
}

std::string_view SipMessage::body() const noexcept {
    if (text.size() < 4) {
        return {};
    }
    const auto empty = text.find("\r\n\r\n");
    return empty == std::string_view::npos ? std::string_view() : text.substr(empty + 4);
}

std::string_view SdpDescription::line_value(char type) const {
    std::string_view rest = body_;
    while (!rest.empty()) {
        const auto end = rest.find(kCrLf);
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        if (line.empty() || line.front() != type) {
            continue;
        }
        if (line.size() < 2) {
            throw std::out_of_range("invalid string_view position");
        }
        return trimEnd(line.substr(2));
    }
    return {};
}

bool SdpDescription::fail(const std::string& reason) const {
    if (log_) {
        log_("Error: " + reason);
    }
    return false;
}

bool SdpDescription::connection(SdpConnection& out) const {
    try {
        const std::string_view value = line_value('c');
        if (value.empty()) {
            return fail("No net type found");
        }
        out.net_type = upToBlank(value);
        const auto first = value.find(' ');
        if (first == std::string_view::npos) {
            return fail("No address type found");
        }
        const std::string_view afterFirst = value.substr(first + 1);
        out.address_type = upToBlank(afterFirst);
        const auto second = afterFirst.find(' ');
        if (afterFirst.empty() || second == std::string_view::npos) {
            return fail("No connection address found");
        }
        out.address = upToBlank(afterFirst.substr(second + 1));
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

bool SdpDescription::media_port(std::string_view& out) const {
    try {
        const std::string_view value = line_value('m');
        if (value.empty()) {
            return fail("No media description found");
        }
        const auto space = value.find(' ');
        if (space == std::string_view::npos) {
            return fail("No port found");
        }
        out = upToBlank(value.substr(space + 1));
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

} // namespace tarnova

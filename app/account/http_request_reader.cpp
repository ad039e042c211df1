#include "account/http_request_reader.h"

namespace tarnova {

HttpRequestReader::State HttpRequestReader::feed(std::string_view bytes) {
    if (state_ != State::incomplete) {
        return state_;
    }
    buffer_.append(bytes.data(), bytes.size());
    const auto end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (buffer_.size() > maxHeadSize) {
            state_ = State::malformed;
        }
        return state_;
    }
    if (end > maxHeadSize) {
        state_ = State::malformed;
        return state_;
    }
    const std::string_view line = std::string_view(buffer_).substr(0, buffer_.find("\r\n"));
    const auto first = line.find(' ');
    if (first == std::string_view::npos || first == 0) {
        state_ = State::malformed;
        return state_;
    }
    const auto second = line.find(' ', first + 1);
    std::string_view target = line.substr(first + 1, second == std::string_view::npos ? line.npos : second - first - 1);
    if (target.empty() || target.front() != '/') {
        state_ = State::malformed;
        return state_;
    }
    for (char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            state_ = State::malformed;
            return state_;
        }
    }
    method_ = std::string(line.substr(0, first));
    target_ = std::string(target);
    buffer_.clear();
    state_ = State::complete;
    return state_;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace

std::string_view targetPath(std::string_view target) {
    return target.substr(0, target.find('?'));
}

std::string queryItem(std::string_view target, std::string_view name) {
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) {
        return {};
    }
    std::string_view query = target.substr(mark + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        const auto eq = item.find('=');
        if (decode(item.substr(0, eq)) == name) {
            return eq == std::string_view::npos ? std::string() : decode(item.substr(eq + 1));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return {};
}

std::string percentEncode(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

} // namespace tarnova

#include "netifaces/http_response.h"

#include <cctype>
#include <cstdint>

namespace tarnova {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Decimal or hexadecimal digits only, no sign, at most `limit`; false otherwise.
bool parseNumber(std::string_view text, int base, std::size_t limit, std::size_t& out) {
    if (text.empty()) {
        return false;
    }
    std::size_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value * static_cast<std::size_t>(base) + static_cast<std::size_t>(digit);
        if (value > limit) {
            return false;
        }
    }
    out = value;
    return true;
}

HttpParseResult decodeChunked(std::string_view data, bool endOfStream, std::size_t maxBody, std::string& body) {
    body.clear();
    for (;;) {
        const std::size_t lineEnd = data.find("\r\n");
        if (lineEnd == std::string_view::npos) {
            return endOfStream || data.size() > 1024 ? HttpParseResult::malformed : HttpParseResult::incomplete;
        }
        std::string_view sizeText = data.substr(0, lineEnd);
        if (const std::size_t extension = sizeText.find(';'); extension != std::string_view::npos) {
            sizeText = sizeText.substr(0, extension);
        }
        std::size_t size = 0;
        if (!parseNumber(trim(sizeText), 16, maxBody, size) || body.size() + size > maxBody) {
            return HttpParseResult::malformed;
        }
        data.remove_prefix(lineEnd + 2);
        if (size == 0) {
            // Trailers are not used; the response ends with an empty line.
            const std::size_t end = data.find("\r\n");
            if (end == std::string_view::npos) {
                return endOfStream ? HttpParseResult::malformed : HttpParseResult::incomplete;
            }
            return HttpParseResult::complete;
        }
        if (data.size() < size + 2) {
            return endOfStream ? HttpParseResult::malformed : HttpParseResult::incomplete;
        }
        if (data.substr(size, 2) != "\r\n") {
            return HttpParseResult::malformed;
        }
        body.append(data.substr(0, size));
        data.remove_prefix(size + 2);
    }
}

} // namespace

HttpParseResult parseHttpResponse(std::string_view data, bool endOfStream, HttpResponse& out, std::size_t maxBody) {
    const std::size_t headerEnd = data.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) {
        return endOfStream || data.size() > 16 * 1024 ? HttpParseResult::malformed : HttpParseResult::incomplete;
    }
    std::string_view head = data.substr(0, headerEnd);
    const std::string_view rest = data.substr(headerEnd + 4);

    std::size_t lineEnd = head.find("\r\n");
    const std::string_view statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 200 OK": a version, one blank, three digits, then a blank or the end.
    if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." || statusLine[8] != ' ' ||
        (statusLine.size() > 12 && statusLine[12] != ' ')) {
        return HttpParseResult::malformed;
    }
    std::size_t status = 0;
    if (!parseNumber(statusLine.substr(9, 3), 10, 999, status) || status < 100) {
        return HttpParseResult::malformed;
    }

    bool chunked = false;
    bool haveLength = false;
    std::size_t length = 0;
    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return HttpParseResult::malformed;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim(line.substr(colon + 1));
        if (equalsNoCase(name, "content-length")) {
            std::size_t parsed = 0;
            if (!parseNumber(value, 10, maxBody, parsed) || (haveLength && parsed != length)) {
                return HttpParseResult::malformed;
            }
            haveLength = true;
            length = parsed;
        } else if (equalsNoCase(name, "transfer-encoding")) {
            if (!equalsNoCase(value, "chunked")) {
                return HttpParseResult::malformed;
            }
            chunked = true;
        }
    }
    if (chunked && haveLength) {
        return HttpParseResult::malformed;
    }
    out.status = static_cast<int>(status);
    if (chunked) {
        return decodeChunked(rest, endOfStream, maxBody, out.body);
    }
    if (haveLength) {
        if (rest.size() < length) {
            return endOfStream ? HttpParseResult::malformed : HttpParseResult::incomplete;
        }
        out.body.assign(rest.substr(0, length));
        return HttpParseResult::complete;
    }
    if (rest.size() > maxBody) {
        return HttpParseResult::malformed;
    }
    if (!endOfStream) {
        return HttpParseResult::incomplete;
    }
    out.body.assign(rest);
    return HttpParseResult::complete;
}

} // namespace tarnova

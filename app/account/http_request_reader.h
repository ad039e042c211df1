#pragma once

// Assembles one HTTP request head from the reads of a loopback connection (the browser's redirect after a
// single sign-on, the reCAPTCHA page's requests): bytes may arrive in any number of pieces. Free of Qt.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnova {

class HttpRequestReader {
public:
    enum class State { incomplete, complete, malformed };

    // A head larger than this is refused: nothing a browser sends to these pages comes near it.
    static constexpr std::size_t maxHeadSize = 16 * 1024;

    // Adds received bytes; returns the state reached. Bytes after a complete head (a body) are ignored.
    State feed(std::string_view bytes);
    State state() const { return state_; }

    // Of a complete head: the first two blank-separated fields of the request line.
    const std::string& method() const { return method_; }
    const std::string& target() const { return target_; }

private:
    State state_ = State::incomplete;
    std::string buffer_;
    std::string method_;
    std::string target_;
};

// The value of one query item of a request target, percent-decoded ('+' is a blank); empty when absent.
std::string queryItem(std::string_view target, std::string_view name);
// The target without its query.
std::string_view targetPath(std::string_view target);
// Percent-encodes everything but unreserved characters.
std::string percentEncode(std::string_view text);

} // namespace tarnova

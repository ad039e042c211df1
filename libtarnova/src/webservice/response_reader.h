#pragma once

// The reading of one HTTP response, apart from the connection that feeds it: the parser under the
// connection's limits, its read buffer, and where each piece of the body goes. The connection drives it
// with its asynchronous reads; anything else that can read from a stream can drive it the same way.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace libtarnova {

class ResponseReader {
public:
    ResponseReader(uint64_t body_limit, uint32_t header_limit, std::string& body);

    boost::beast::http::response_parser<boost::beast::http::buffer_body> parser;
    boost::beast::flat_buffer buffer;

    // After the header is read: what it declares, and the body made ready (sized for a declared length,
    // empty otherwise).
    void start_body();
    std::optional<uint64_t> declared() const noexcept { return declared_; }
    bool chunked() const noexcept { return chunked_; }
    // The body ends with the connection.
    bool to_end_of_stream() const noexcept { return to_end_of_stream_; }

    // Before each read: points the parser at the room for the next piece.
    void offer();
    // After each read: the body bytes it brought, kept in the body.
    std::size_t take();
    uint64_t received() const noexcept { return received_; }

private:
    std::string& body_;
    std::optional<uint64_t> declared_;
    bool chunked_ = false;
    bool to_end_of_stream_ = false;
    uint64_t received_ = 0;
    std::size_t offered_ = 0;
    // A body of unknown length (chunked, or up to the connection's end) comes through this small buffer and
    // grows under the same limit, so that it is neither dropped nor allowed to grow without bound.
    std::array<char, 1024> piece_{};
};

} // namespace libtarnova

// The web-service client's reading of a response (status line, headers, a body of declared length,
// chunked or up to the connection's end), fed through a test stream in pieces of any size: it ends, with
// a body no longer than the limit and, for a declared length, exactly as long as declared.

#include "webservice/response_reader.h"

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Byte 0: how many bytes each read gets (1-256); byte 1: the body limit (small, to reach it).
    const std::size_t read_size = std::size_t(data[0]) + 1;
    const uint64_t body_limit = uint64_t(data[1]) * 64;
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

    boost::asio::io_context context;
    boost::beast::test::stream stream(context, input);
    stream.read_size(read_size);
    stream.close_remote(); // the peer has sent all of it: a read past the end sees the connection's end

    std::string body;
    libtarnova::ResponseReader reader(body_limit, 1024, body);
    boost::system::error_code ec;
    http::read_header(stream, reader.buffer, reader.parser, ec);
    if (ec) {
        return 0;
    }
    reader.start_body();
    // Every read takes at least one byte of input or ends the body, so this bounds the loop.
    std::size_t reads = 0;
    while (!reader.parser.is_done()) {
        if (++reads > input.size() + 2) {
            std::abort();
        }
        reader.offer();
        http::read_some(stream, reader.buffer, reader.parser, ec);
        reader.take();
        if (ec && ec != http::error::need_buffer) {
            return 0;
        }
    }
    if (body.size() > body_limit || reader.received() != body.size()) {
        std::abort();
    }
    if (reader.declared() && *reader.declared() != body.size()) {
        std::abort();
    }
    return 0;
}

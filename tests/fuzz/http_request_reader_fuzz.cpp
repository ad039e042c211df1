// Request heads of the loopback sign-in pages, in arbitrary pieces: assembled, refused or left incomplete, and
// a complete one's query items decode without running past the text.

#include "account/http_request_reader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    tarnova::HttpRequestReader whole;
    tarnova::HttpRequestReader pieces;
    whole.feed(all);
    // The same bytes cut where the first byte says: the outcome must not depend on the cuts.
    const std::size_t step = size > 0 ? (data[0] % 7) + 1 : 1;
    for (std::size_t offset = 0; offset < size; offset += step) {
        pieces.feed(all.substr(offset, step));
    }
    if (whole.state() != pieces.state() ||
        (whole.state() == tarnova::HttpRequestReader::State::complete && whole.target() != pieces.target())) {
        __builtin_trap();
    }
    if (whole.state() == tarnova::HttpRequestReader::State::complete) {
        (void)tarnova::queryItem(whole.target(), "token");
        (void)tarnova::queryItem(whole.target(), "state");
        (void)tarnova::percentEncode(whole.target());
    }
    return 0;
}

// The public-address lookup's reading of an HTTP response: any bytes, read whole or cut at any point, end in
// one of the three results without reading outside the input or growing past the limit.

#include "netifaces/http_response.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks a cut and whether the peer has closed.
    const bool endOfStream = (data[0] & 1) != 0;
    const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = all.empty() ? 0 : (data[0] >> 1) % (all.size() + 1);
    for (const std::string_view input : {all, all.substr(0, cut)}) {
        tarnova::HttpResponse response;
        const auto result = tarnova::parseHttpResponse(input, endOfStream, response, 4096);
        if (result == tarnova::HttpParseResult::complete && response.body.size() > 4096) {
            std::abort();
        }
    }
    return 0;
}

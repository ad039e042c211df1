// Service bodies arrive compressed from the network: any byte string must inflate or fail with a code, within
// the output limit, without reading outside the input.
// Only our thin wrapper is instrumented: Debian has no sanitizer build of zlib, so coverage stops at the
// library's calls and a fault inside zlib itself would go unseen here.
#include "messages/decompressor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A small limit keeps the run fast; the limit's path is the same at any size.
    constexpr std::size_t max_output = std::size_t{4} << 20;
    std::uint8_t* buffer = nullptr;
    std::size_t length = 0;
    const int code = libtarnova::Decompressor::inflate(data, size, &buffer, &length, max_output);
    if (code == 0) {
        if (buffer == nullptr || length == 0 || length > max_output) {
            std::abort();
        }
        // Touch every byte handed over: the sanitizer checks that all of it is inside the buffer.
        volatile std::uint8_t sum = 0;
        for (std::size_t i = 0; i < length; ++i) {
            sum = static_cast<std::uint8_t>(sum + buffer[i]);
        }
        std::free(buffer);
    } else if (buffer != nullptr) {
        std::abort();
    }
    const std::string text =
        libtarnova::Decompressor::decompress(std::string_view(reinterpret_cast<const char*>(data), size), max_output);
    if ((code == 0) != !text.empty()) {
        std::abort();
    }
    return 0;
}

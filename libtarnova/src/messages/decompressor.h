#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Inflates the gzip bodies of the web service (initial data, remote pings). Both functions are reentrant.
namespace libtarnova::Decompressor {

// The largest output accepted by default. The initial data inflates to tens of megabytes; a body that would
// exceed this is treated as hostile (a few kilobytes of gzip can expand to gigabytes).
constexpr std::size_t default_max_output = std::size_t{256} * 1024 * 1024;

// Inflates one gzip stream. Returns 0 and hands over a malloc buffer (release it with free) holding *out_size
// valid bytes, or a library error code with nothing handed over: 65 empty input, 100 zlib not initialised,
// 27 numeric overflow, 11 out of memory, 101 corrupt or non-gzip data, 102 no progress (also an empty content),
// 103 input ends before the stream does, 22 output would exceed max_output.
int inflate(const void* data, std::size_t size, std::uint8_t** out, std::size_t* out_size,
            std::size_t max_output = default_max_output);

// The inflated bytes, or an empty string after a failure (which is logged).
std::string decompress(std::string_view data, std::size_t max_output = default_max_output);

} // namespace libtarnova::Decompressor

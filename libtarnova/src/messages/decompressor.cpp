#include "messages/decompressor.h"

#include "base/error_codes.h"
#include "base/log.h"

#include <cstdlib>
#include <limits>
#include <new>

#include <zlib.h>

namespace libtarnova::Decompressor {

namespace {

// Below this much free space the buffer grows before the next inflate call.
constexpr std::size_t min_free_space = 16384;
// 15 bits of window (32 KiB) plus 16: gzip framing only.
constexpr int gzip_window_bits = 31;
// zlib checks only the major version of this text against the library it runs with.
constexpr const char* expected_zlib_version = "1.3.1";
constexpr std::size_t max_uint32 = std::numeric_limits<std::uint32_t>::max();

// Owns what inflate() has not handed over yet; every return path ends the stream and frees the buffer.
struct InflateState {
    z_stream stream{};
    bool stream_ready = false;
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t produced = 0;

    ~InflateState() {
        if (stream_ready) {
            inflateEnd(&stream);
        }
        std::free(buffer);
    }
};

} // namespace

int inflate(const void* data, std::size_t size, std::uint8_t** out, std::size_t* out_size, std::size_t max_output) {
    if (size == 0) {
        return err_no_data;
    }
    // One byte past the limit is enough to tell a stream that ends at the limit from one that goes beyond it.
    const std::size_t capacity_limit =
        max_output < std::numeric_limits<std::size_t>::max() ? max_output + 1 : max_output;

    InflateState state;
    // Payloads compress by small ratios, so one and a half times the input usually holds the whole output.
    std::size_t first_capacity = size + size / 2;
    if (first_capacity < size || first_capacity > capacity_limit) {
        first_capacity = capacity_limit;
    }
    state.buffer = static_cast<std::uint8_t*>(std::malloc(first_capacity));
    if (state.buffer == nullptr) {
        log_warning_printf("[Decompressor] Cannot reserve buffer for result, try without reservation...");
    } else {
        state.capacity = first_capacity;
    }

    const int init_result = inflateInit2_(&state.stream, gzip_window_bits, expected_zlib_version, sizeof(z_stream));
    if (init_result != Z_OK) {
        log_error_printf("[Decompressor] Cannot initialize: zlib error %d", init_result);
        return err_zlib_not_initialized;
    }
    state.stream_ready = true;

    if (size > max_uint32) {
        return err_numeric_overflow;
    }
    state.stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    state.stream.avail_in = static_cast<uInt>(size);

    for (;;) {
        std::size_t free_space = state.capacity - state.produced;
        if (free_space < min_free_space && state.capacity < capacity_limit) {
            std::size_t increment = min_free_space;
            if (state.stream.avail_in != 0) {
                // Output so far per unread input byte times the unread input; the two input counts are the same,
                // so this grows by a quarter more than has been produced, keeping reallocations logarithmic.
                const float remaining = static_cast<float>(size - state.stream.total_in);
                const float estimate =
                    static_cast<float>(state.produced) / remaining * static_cast<float>(state.stream.avail_in) * 1.25f;
                const std::size_t estimated = estimate >= static_cast<float>(std::numeric_limits<std::size_t>::max())
                                                  ? std::numeric_limits<std::size_t>::max()
                                                  : static_cast<std::size_t>(estimate);
                if (estimated != 0) {
                    increment = estimated;
                }
            }
            std::size_t new_capacity = state.capacity + increment;
            if (new_capacity < state.capacity) {
                return err_numeric_overflow;
            }
            if (new_capacity > capacity_limit) {
                new_capacity = capacity_limit;
            }
            log_debug_printf("[Decompressor] Reallocate: %zu -> %zu", state.capacity, new_capacity);
            auto* grown = static_cast<std::uint8_t*>(std::realloc(state.buffer, new_capacity));
            if (grown == nullptr) {
                return err_no_memory;
            }
            state.buffer = grown;
            state.capacity = new_capacity;
            free_space = state.capacity - state.produced;
        }
        if (free_space > max_uint32) {
            return err_numeric_overflow;
        }

        state.stream.next_out = state.buffer + state.produced;
        state.stream.avail_out = static_cast<uInt>(free_space);
        const int result = ::inflate(&state.stream, Z_NO_FLUSH);
        if (result == Z_STREAM_ERROR || result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_NEED_DICT) {
            log_error_printf("[Decompressor] Cannot decompress block: zlib error %d", result);
            return err_zlib_inflate;
        }
        const std::size_t made = free_space - state.stream.avail_out;
        if (made == 0) {
            log_error_printf("[Decompressor] No bytes decompressed %d", result);
            return err_zlib_no_bytes;
        }
        state.produced += made;
        if (state.produced > max_output) {
            log_error_printf("[Decompressor] Decompressed data exceeds %zu bytes", max_output);
            return err_message_too_long;
        }
        if (result == Z_STREAM_END) {
            *out = state.buffer;
            *out_size = state.produced;
            state.buffer = nullptr;
            return ok;
        }
        if (state.stream.avail_out != 0) {
            log_error_printf("[Decompressor] Expected Z_STREAM_END, but have %d", result);
            return err_zlib_expected_end;
        }
    }
}

std::string decompress(std::string_view data, std::size_t max_output) {
    std::uint8_t* buffer = nullptr;
    std::size_t length = 0;
    const int code = inflate(data.data(), data.size(), &buffer, &length, max_output);
    if (code != ok) {
        log_error_printf("[Decompressor] Cannot decompress: %s", tarnova_error_to_string(code));
        return {};
    }
    std::string result;
    try {
        result.assign(reinterpret_cast<const char*>(buffer), length);
    } catch (const std::exception&) {
        std::free(buffer);
        log_error_printf("[Decompressor] Cannot decompress: %s", tarnova_error_to_string(err_no_memory));
        return {};
    }
    std::free(buffer);
    return result;
}

} // namespace libtarnova::Decompressor

#include <libtarnova/plain.h>

#include <array>
#include <chrono>

namespace {

constexpr const char* undefined_text = "String description of the error is not defined";

// Indexed by code; nullptr marks a gap in the table (31, 52, 61, 64, 66, 71, 90).
constexpr std::array<const char*, 117> error_texts = {
    "Operation is completed successfully",
    "Low-level function generated an exception.",
    "Provided buffer is too small, increase the buffer and repeat.",
    "The library has not been initialized",
    "The function did not recognize one or more input values",
    "Data or message recevied from remote side is invalid.",
    "Resource or feature is not available.",
    "Requested buffer was not provided.",
    "IP-range(s) is not parsed due to bad format.",
    "Underline library generated an error",
    "Operation or request was rejected.",
    "Cannot allocate memory.",
    "Out of range",
    "Timeout",
    "Object has been already initialized",
    "Not enough data to complete operation",
    "Entry was not found",
    "Object or service has not been started",
    "Bad wire type",
    "User or/and related meta data is undefined",
    "Required callback is not defined",
    "Not supported",
    "Message is too long",
    "Uninitialized error variable",
    "Bad HTTP response",
    "Bad public key",
    "Bad encrypted data size",
    "Numeric overflow",
    "Estimated lifetime exceeded",
    "Number sequence not followed",
    "Coroutine suspended, resume later",
    nullptr,
    "Address family not supported by protocol.",
    "Address already in use.",
    "Already connected.",
    "Operation already in progress.",
    "Broken pipe.",
    "A connection has been aborted.",
    "Connection refused.",
    "Connection reset by peer.",
    "Bad descriptor",
    "Bad address.",
    "No route to host.",
    "Operation now in progress.",
    "Interrupted call.",
    "Invalid argument.",
    "The name was too long.",
    "Network is down.",
    "Network dropped connection on reset.",
    "Network is unreachable.",
    "Too many open files.",
    "No buffer space available.",
    nullptr,
    "Operation not permitted.",
    "Protocol not available.",
    "No such device.",
    "Not connected.",
    "Socket operation on non-socket.",
    "Operation cancelled.",
    "Operation not supported.",
    "Cannot send after transport endpoint shutdown.",
    nullptr,
    "The resource is marked non-blocking and the requested operation would block.",
    "Host not found",
    nullptr,
    "No data",
    nullptr,
    "The service is not supported for the given object type.",
    "The socket type is not supported.",
    "Already open.",
    "End of file or stream.",
    nullptr,
    "Bad format",
    "Path is undefined",
    "Serialization error",
    "Userspace object not created",
    "Userspace object not defined",
    "Closed",
    "Not implemented",
    "Null pointer",
    "Socket creation error",
    "Incomplete packet",
    "Corrupted packet",
    "Assertion failed",
    "Need to read more data",
    "Need to write more data",
    "Bad IP version",
    "Bad protocol",
    "Already used",
    "Already added",
    nullptr,
    "C++ operator `new` returned nullptr",
    "Unexpected end",
    "Bad array length",
    "Skip Protocol Buffers field",
    "Parse as repeated packed uint32",
    "Parse as repeated packed int32 or enumeration",
    "Not sorted",
    "Mismatch array lengths",
    "Required field not specified",
    "zlib is not initialized",
    "zlib's inflate() returned error",
    "No bytes decompressed (logic error?)",
    "Expected zstream end (logic error?)",
    "SSL startup error",
    "SSL handshake error",
    "Mutex lock error",
    "Event wait error",
    "Buffer overrun on writing",
    "Small arena",
    "No arena memory",
    "Bad IP mask length",
    "Bad narrowing conversion",
    "Bad enumeration value",
    "Too many bridge pools",
    "App does not have regions",
    "Initial routes not found.",
};

} // namespace

const char* tarnova_error_to_string(int32_t code) {
    // Compared unsigned so that negative codes fall outside the table.
    const auto index = static_cast<uint32_t>(code);
    if (index >= error_texts.size() || error_texts[index] == nullptr) {
        return undefined_text;
    }
    return error_texts[index];
}

const char* tarnova_get_error_string(int32_t code) { return tarnova_error_to_string(code); }

int64_t tarnova_steady_clock_now(void) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t tarnova_steady_clock_elapsed_ms(int64_t since) { return (tarnova_steady_clock_now() - since) / 1'000'000; }

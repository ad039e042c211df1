#pragma once

#include <libtarnova/export.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <boost/beast/http/field.hpp>

// A duration in whole seconds; wherever it becomes a deadline it is count × 1,000,000,000 ns.
struct TARNOVA_SECONDS {
    int64_t value;
};

// The status code of the last response whose header was read; a request leaves it untouched when it fails
// before a header arrives.
struct TARNOVA_HTTP_CODE {
    int32_t value;
};

namespace libtarnova {

// One request to the web service. Always held by std::shared_ptr: the coroutines that carry it keep
// references to it until they complete.
class TARNOVA_API HttpRequest {
public:
    static constexpr uint8_t get = 0;
    static constexpr uint8_t post = 1;

    HttpRequest(uint8_t method, std::string target) : method(method), target(std::move(target)) {}

    // 1 is POST; any other value is GET.
    uint8_t method = get;
    // Deadline of each network step (write, header, each body piece), re-armed before every step.
    TARNOVA_SECONDS timeout{10};
    // An absolute path, optionally with a query.
    std::string target;
    std::string body;
    // Extra header fields under their standard spelling; an entry replaces a default of the same name.
    std::map<boost::beast::http::field, std::string> headers;
    // Value of the "browser-pragma" header; empty means the header is not sent.
    std::string browser_pragma;
    // Called once with the declared body length before the body is read.
    std::function<void(uint64_t)> on_content_length;
    // Called after each received piece with the body bytes received so far.
    std::function<void(uint64_t)> on_progress;
};

} // namespace libtarnova

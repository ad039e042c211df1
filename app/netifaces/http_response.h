#pragma once

// Reading an HTTP/1.1 response as it arrives: status line, headers, and a body delimited by Content-Length,
// by chunked transfer coding, or by the end of the connection. Bounded: a response larger than the limit is
// refused. No Qt, so that the fuzz build can take it alone.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnova {

enum class HttpParseResult { incomplete, complete, malformed };

struct HttpResponse {
    int status = 0;
    std::string body;
};

// `endOfStream`: the peer has closed, so a body delimited by the close is complete and anything still
// incomplete is malformed.
HttpParseResult parseHttpResponse(std::string_view data, bool endOfStream, HttpResponse& out,
                                  std::size_t maxBody = 64 * 1024);

} // namespace tarnova

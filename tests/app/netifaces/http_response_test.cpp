#include "netifaces/http_response.h"

#include <gtest/gtest.h>

namespace tarnova {
namespace {

TEST(HttpResponse, FramingsAndFaults) {
    struct Row {
        const char* name;
        std::string data;
        bool end;
        HttpParseResult result;
        int status;
        std::string body;
    } rows[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", false, HttpParseResult::complete, 200, "body"},
        {"length, more bytes follow", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nbody", false,
         HttpParseResult::complete, 200, "bo"},
        {"length, short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nbody", false, HttpParseResult::incomplete, 0,
         ""},
        {"length, short at close", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nbody", true, HttpParseResult::malformed,
         0, ""},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nbo\r\n2;x=1\r\ndy\r\n0\r\n\r\n", false,
         HttpParseResult::complete, 200, "body"},
        {"chunked, cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbo", false,
         HttpParseResult::incomplete, 0, ""},
        {"chunked, bad size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nbo\r\n", false,
         HttpParseResult::malformed, 0, ""},
        {"chunked, huge size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", false,
         HttpParseResult::malformed, 0, ""},
        {"close-delimited", "HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\nnothing", true, HttpParseResult::complete, 404,
         "nothing"},
        {"close-delimited, open", "HTTP/1.1 200 OK\r\n\r\nabc", false, HttpParseResult::incomplete, 0, ""},
        {"no blank after status", "HTTP/1.1 2000 OK\r\n\r\n", true, HttpParseResult::malformed, 0, ""},
        {"not http", "SSH-2.0-OpenSSH\r\n\r\n", true, HttpParseResult::malformed, 0, ""},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, HttpParseResult::malformed, 0, ""},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
         HttpParseResult::malformed, 0, ""},
        {"length and chunked", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         false, HttpParseResult::malformed, 0, ""},
        {"length over limit", "HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n", false, HttpParseResult::malformed,
         0, ""},
        {"header without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", true, HttpParseResult::malformed, 0, ""},
        {"head cut at close", "HTTP/1.1 200 OK\r\nContent-Le", true, HttpParseResult::malformed, 0, ""},
    };
    for (const Row& row : rows) {
        HttpResponse response;
        EXPECT_EQ(parseHttpResponse(row.data, row.end, response, 1024), row.result) << row.name;
        if (row.result == HttpParseResult::complete) {
            EXPECT_EQ(response.status, row.status) << row.name;
            EXPECT_EQ(response.body, row.body) << row.name;
        }
    }
}

} // namespace
} // namespace tarnova

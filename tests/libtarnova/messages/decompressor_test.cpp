#include "messages/decompressor.h"

#include "base/error_codes.h"

#include <libtarnova/plain.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

using libtarnova::Decompressor::inflate;

// window_bits 31 writes gzip framing, 15 the zlib wrapper, -15 raw deflate.
std::string deflate_text(const std::string& text, int window_bits = 31, int level = Z_DEFAULT_COMPRESSION) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A gzip body of `count` zero bytes, built in pieces so that the plain text never exists in memory.
std::string gzip_zeros(std::size_t count) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_RLE), Z_OK);
    const std::vector<Bytef> zeros(1 << 20, 0);
    std::string out;
    std::vector<Bytef> chunk(1 << 16);
    std::size_t left = count;
    int flush = Z_NO_FLUSH;
    do {
        const std::size_t piece = std::min(left, zeros.size());
        left -= piece;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = const_cast<Bytef*>(zeros.data());
        stream.avail_in = static_cast<uInt>(piece);
        do {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            deflate(&stream, flush);
            out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

std::string random_text(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string text(size, '\0');
    for (char& c : text) {
        c = static_cast<char>(generator());
    }
    return text;
}

struct Inflated {
    int code = -1;
    std::string bytes;
};

Inflated run_inflate(const std::string& body, std::size_t max_output = libtarnova::Decompressor::default_max_output) {
    std::uint8_t* buffer = reinterpret_cast<std::uint8_t*>(1); // must stay untouched on failure
    std::size_t size = 12345;
    Inflated result;
    result.code = inflate(body.data(), body.size(), &buffer, &size, max_output);
    if (result.code == 0) {
        result.bytes.assign(reinterpret_cast<const char*>(buffer), size);
        std::free(buffer);
    } else {
        EXPECT_EQ(buffer, reinterpret_cast<std::uint8_t*>(1)) << "nothing is handed over after a failure";
        EXPECT_EQ(size, 12345u);
    }
    return result;
}

std::vector<std::string> debug_lines;
std::vector<std::string> error_lines;
void on_debug(const char* text) {
    debug_lines.emplace_back(text);
}
void on_error(const char* text) {
    error_lines.emplace_back(text);
}

// Captures the library's debug and error lines for one test.
class LogCapture {
public:
    LogCapture() {
        debug_lines.clear();
        error_lines.clear();
        tarnova_log_set_debug_handler(on_debug);
        tarnova_log_set_error_handler(on_error);
    }
    ~LogCapture() {
        tarnova_log_set_debug_handler(nullptr);
        tarnova_log_set_error_handler(nullptr);
    }
};

} // namespace

TEST(Decompressor, RoundTripsContentOfEveryShape) {
    const std::string text_like = [] {
        std::string text;
        for (int i = 0; text.size() < 300000; ++i) {
            text += "bridge #" + std::to_string(i % 977) + " final server ping " + std::to_string(i * 7 % 1000) + "\n";
        }
        return text;
    }();
    const std::vector<std::string> contents = {
        "x",                              // smaller than its gzip framing
        random_text(100000, 1),           // incompressible: output smaller than the first reservation
        text_like,                        // typical service data
        std::string(5 * 1000 * 1000, 'a') // ratio of about 1000: many reallocations
    };
    for (const std::string& content : contents) {
        const Inflated result = run_inflate(deflate_text(content));
        ASSERT_EQ(result.code, 0) << content.size();
        EXPECT_TRUE(result.bytes == content) << content.size();
    }
}

TEST(Decompressor, BadInputGivesItsCode) {
    const std::string body = deflate_text(random_text(50000, 2));
    std::string flipped = body;
    flipped[body.size() / 2] = static_cast<char>(flipped[body.size() / 2] ^ 0x55);
    std::string bad_crc = deflate_text("some content");
    bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 1);

    struct Case {
        const char* name;
        std::string body;
        int code;
    };
    const Case cases[] = {
        {"empty input", "", libtarnova::err_no_data},
        {"zlib wrapper", deflate_text("some content", 15), libtarnova::err_zlib_inflate},
        {"raw deflate", deflate_text("some content", -15), libtarnova::err_zlib_inflate},
        {"not compressed", "plain text, no gzip magic", libtarnova::err_zlib_inflate},
        {"bad checksum", bad_crc, libtarnova::err_zlib_inflate},
        {"empty content", deflate_text(""), libtarnova::err_zlib_no_bytes},
        {"cut in the middle", body.substr(0, body.size() / 2), libtarnova::err_zlib_expected_end},
        {"cut inside the trailer", body.substr(0, body.size() - 3), libtarnova::err_zlib_expected_end},
        {"header only", body.substr(0, 10), libtarnova::err_zlib_no_bytes},
        {"one byte", body.substr(0, 1), libtarnova::err_zlib_no_bytes},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_inflate(c.body).code, c.code) << c.name;
    }
    // A flipped bit in compressed data is caught by the decoder or, at the latest, by the checksum.
    EXPECT_EQ(run_inflate(flipped).code, libtarnova::err_zlib_inflate);
}

TEST(Decompressor, OutputThatExactlyFillsTheFirstBufferSucceeds) {
    // The first buffer holds 1.5 times the input; pad a random prefix with zeros (which barely change the gzip
    // size) until the content is exactly that long.
    const std::string prefix = random_text(1000, 3);
    for (std::size_t zeros = 0; zeros < 5000; ++zeros) {
        const std::string content = prefix + std::string(zeros, '\0');
        const std::string body = deflate_text(content);
        if (content.size() == body.size() + body.size() / 2) {
            const Inflated result = run_inflate(body);
            ASSERT_EQ(result.code, 0);
            EXPECT_TRUE(result.bytes == content);
            return;
        }
    }
    FAIL() << "no content length matched its first buffer";
}

TEST(Decompressor, StopsAtTheOutputLimit) {
    const std::string content = random_text(20000, 4) + std::string(200000, 'z');
    const std::string body = deflate_text(content);
    EXPECT_EQ(run_inflate(body, content.size()).bytes, content) << "output of exactly the limit is accepted";
    EXPECT_EQ(run_inflate(body, content.size() - 1).code, libtarnova::err_message_too_long);
    EXPECT_EQ(run_inflate(body, 0).code, libtarnova::err_message_too_long);

    // 64 MiB of zeros in about 64 KiB: stopped at 1 MiB, never allocating for the full size.
    EXPECT_EQ(run_inflate(gzip_zeros(std::size_t{64} << 20), std::size_t{1} << 20).code,
              libtarnova::err_message_too_long);
}

TEST(Decompressor, DefaultLimitIs256MiB) {
    const std::string bomb = gzip_zeros((std::size_t{256} << 20) + 1);
    ASSERT_LT(bomb.size(), std::size_t{1} << 20);
    EXPECT_EQ(run_inflate(bomb).code, libtarnova::err_message_too_long);
}

TEST(Decompressor, InputAbove4GiBIsANumericOverflow) {
    // The size is refused before the input is read, so a small buffer stands in for a huge one.
    const char byte = 0;
    std::uint8_t* buffer = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(inflate(&byte, (std::size_t{1} << 32) + 1, &buffer, &size, 1024), libtarnova::err_numeric_overflow);
    EXPECT_EQ(buffer, nullptr);
}

TEST(Decompressor, AnnouncesEachReallocationWhileLoggingIsOn) {
    LogCapture capture;
    const std::string content(100 * 1000, 'r');
    const Inflated result = run_inflate(deflate_text(content));
    ASSERT_EQ(result.code, 0);
    EXPECT_TRUE(result.bytes == content);
    std::size_t reallocations = 0;
    for (const std::string& line : debug_lines) {
        if (line.rfind("[Decompressor] Reallocate: ", 0) == 0) {
            ++reallocations;
        }
    }
    EXPECT_GE(reallocations, 2u);
}

TEST(Decompressor, DecompressReturnsTextOrLogsAndReturnsEmpty) {
    LogCapture capture;
    EXPECT_EQ(libtarnova::Decompressor::decompress(deflate_text("initial data")), "initial data");
    EXPECT_TRUE(error_lines.empty());

    EXPECT_EQ(libtarnova::Decompressor::decompress("corrupt data, not gzip"), "");
    ASSERT_FALSE(error_lines.empty());
    EXPECT_EQ(error_lines.back(), "[Decompressor] Cannot decompress: zlib's inflate() returned error");

    EXPECT_EQ(libtarnova::Decompressor::decompress(""), "");
    EXPECT_EQ(error_lines.back(), "[Decompressor] Cannot decompress: No data");
}

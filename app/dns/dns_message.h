#pragma once

// A reader of DNS messages (RFC 1035, AAAA of RFC 3596) for the interception path: it finds the question of a
// response and walks its answer section in place, without copying the message and, for names of up to six
// labels, without allocating. It trusts nothing in the message: every read is bounded by the message, a
// compression pointer must point backwards to a name after the header (so pointers cannot loop), and a name
// longer than DNS allows is refused. Free of Qt and of the log, so that it can be fuzzed on its own.

#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnova::dns {

inline constexpr size_t kHeaderSize = 12;
// A name on the wire, its length bytes and the final zero included.
inline constexpr size_t kMaxNameLength = 255;
inline constexpr size_t kMaxLabelLength = 63;

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeCname = 5;
inline constexpr uint16_t kTypeAaaa = 28;
inline constexpr uint16_t kClassIn = 1;

// Views into the message, leftmost label first.
using Labels = boost::container::small_vector<std::string_view, 6>;

using Message = std::span<const uint8_t>;

inline uint16_t read16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void write16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Reads the name stored at `offset`. Returns the offset just past the name as it is stored there (past the
// pointer when it ends in one), or nothing when the name runs outside the message, uses a reserved label type,
// has a pointer that does not point backwards to a name after the header, or is longer than DNS allows. The
// labels are appended to `labels` when it is given.
std::optional<size_t> read_name(Message message, size_t offset, Labels* labels);

struct Question {
    Labels labels;
    uint16_t type = 0;
    // Offset just past the question's type and class: where the answer section starts.
    size_t end = 0;
};

// The first question of a response: nothing unless the message is longer than its header, has the response
// bit set and its first question (name, type and class) reads cleanly inside the message.
std::optional<Question> read_response_question(Message message);

struct ResourceRecord {
    size_t offset = 0;
    uint16_t type = 0;
    uint16_t klass = 0;
    // Offset and length of the record's data, inside the message.
    size_t data = 0;
    uint16_t data_length = 0;
};

// Walks `count` records from `offset`. Each step either yields the next record, reports the end, or reports
// that the record runs outside the message (after which it stays malformed).
class RecordReader {
public:
    enum class Step { record, end, malformed };

    RecordReader(Message message, size_t offset, uint16_t count) : message_(message), offset_(offset), left_(count) {}
    Step next(ResourceRecord& record);

private:
    Message message_;
    size_t offset_;
    uint16_t left_;
    bool malformed_ = false;
};

inline uint16_t answer_count(Message message) {
    return read16(message.data() + 6);
}

// The replacement for a redirected AAAA question: the header and question, response code 3 (name error),
// every record count 0. `question_end` is Question::end.
void make_name_error_answer(Message message, size_t question_end, std::vector<uint8_t>& out);

// A made-up answer: the header and question, response code 0, one A record (name pointing at the question,
// class IN, TTL 900) with the address given in network byte order.
void make_address_answer(Message message, size_t question_end, const uint8_t address[4], std::vector<uint8_t>& out);

std::string join_labels(const Labels& labels);

} // namespace tarnova::dns

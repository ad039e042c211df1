#include "dns/dns_message.h"

#include <cstring>

namespace tarnova::dns {

std::optional<size_t> read_name(Message message, size_t offset, Labels* labels) {
    const size_t size = message.size();
    size_t position = offset;
    std::optional<size_t> end_of_stored;
    size_t name_length = 1; // the final zero
    const size_t first_labels = labels ? labels->size() : 0;
    auto fail = [&]() -> std::optional<size_t> {
        if (labels) {
            labels->resize(first_labels);
        }
        return std::nullopt;
    };
    while (true) {
        if (position >= size) {
            return fail();
        }
        const uint8_t length = message[position];
        if (length == 0) {
            return end_of_stored ? *end_of_stored : position + 1;
        }
        const uint8_t kind = length & 0xC0;
        if (kind == 0xC0) {
            if (position + 1 >= size) {
                return fail();
            }
            const size_t target = static_cast<size_t>(((length & 0x3F) << 8) | message[position + 1]);
            // Strictly backwards, and never into the header: every hop lowers the position, so no loop.
            if (target >= position || target < kHeaderSize) {
                return fail();
            }
            if (!end_of_stored) {
                end_of_stored = position + 2;
            }
            position = target;
            continue;
        }
        if (kind != 0) {
            return fail(); // 0x40 and 0x80: label types nobody uses any more
        }
        if (position + 1 + length > size) {
            return fail();
        }
        name_length += 1 + length;
        if (name_length > kMaxNameLength) {
            return fail();
        }
        if (labels) {
            labels->emplace_back(reinterpret_cast<const char*>(message.data() + position + 1), length);
        }
        position += 1 + length;
    }
}

std::optional<Question> read_response_question(Message message) {
    if (message.size() <= kHeaderSize || (message[2] & 0x80) == 0) {
        return std::nullopt;
    }
    Question question;
    const auto name_end = read_name(message, kHeaderSize, &question.labels);
    if (!name_end || *name_end + 4 > message.size()) {
        return std::nullopt;
    }
    question.type = read16(message.data() + *name_end);
    question.end = *name_end + 4;
    return question;
}

RecordReader::Step RecordReader::next(ResourceRecord& record) {
    if (malformed_) {
        return Step::malformed;
    }
    if (left_ == 0) {
        return Step::end;
    }
    const size_t size = message_.size();
    const auto fixed = read_name(message_, offset_, nullptr);
    if (!fixed || *fixed + 10 > size) {
        malformed_ = true;
        return Step::malformed;
    }
    const uint8_t* p = message_.data() + *fixed;
    record.offset = offset_;
    record.type = read16(p);
    record.klass = read16(p + 2);
    record.data_length = read16(p + 8);
    record.data = *fixed + 10;
    if (record.data + record.data_length > size) {
        malformed_ = true;
        return Step::malformed;
    }
    offset_ = record.data + record.data_length;
    --left_;
    return Step::record;
}

namespace {
void copy_header_and_question(Message message, size_t question_end, std::vector<uint8_t>& out) {
    out.assign(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(question_end));
    write16(out.data() + 8, 0);
    write16(out.data() + 10, 0);
}
} // namespace

void make_name_error_answer(Message message, size_t question_end, std::vector<uint8_t>& out) {
    copy_header_and_question(message, question_end, out);
    out[3] = static_cast<uint8_t>((out[3] & 0xF0) | 3);
    write16(out.data() + 6, 0);
}

void make_address_answer(Message message, size_t question_end, const uint8_t address[4], std::vector<uint8_t>& out) {
    copy_header_and_question(message, question_end, out);
    out[3] = static_cast<uint8_t>(out[3] & 0xF0);
    write16(out.data() + 6, 1);
    const uint8_t record[12] = {0xC0, 0x0C, 0, kTypeA, 0, kClassIn, 0, 0, 0x03, 0x84, 0, 4};
    out.insert(out.end(), record, record + sizeof record);
    out.insert(out.end(), address, address + 4);
}

std::string join_labels(const Labels& labels) {
    std::string text;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i != 0) {
            text += '.';
        }
        text.append(labels[i]);
    }
    return text;
}

} // namespace tarnova::dns

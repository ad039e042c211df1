// The DNS message reader on the interception path: the question of a response, every record of its answer
// section, names at every offset, and the replacement answers built from it. Every read must stay inside the
// message, every name must end, and a replacement must be the header and question plus what it adds.

#include "dns/dns_message.h"

#include <cstdlib>
#include <cstring>

using namespace tarnova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const dns::Message message(data, size);
    for (size_t offset = 0; offset < size && offset < 600; ++offset) {
        dns::Labels labels;
        if (const auto end = dns::read_name(message, offset, &labels)) {
            if (*end > size || *end <= offset) {
                std::abort();
            }
            size_t length = 1;
            for (const auto& label : labels) {
                if (label.size() > dns::kMaxLabelLength || label.data() < reinterpret_cast<const char*>(data) ||
                    label.data() + label.size() > reinterpret_cast<const char*>(data) + size) {
                    std::abort();
                }
                length += label.size() + 1;
            }
            if (length > dns::kMaxNameLength) {
                std::abort();
            }
        }
    }
    const auto question = dns::read_response_question(message);
    if (!question) {
        return 0;
    }
    dns::RecordReader reader(message, question->end, dns::answer_count(message));
    dns::ResourceRecord record;
    unsigned sum = 0;
    size_t records = 0;
    while (reader.next(record) == dns::RecordReader::Step::record) {
        if (record.data + record.data_length > size) {
            std::abort();
        }
        for (size_t i = 0; i < record.data_length; ++i) {
            sum += data[record.data + i];
        }
        ++records;
    }
    if (records > dns::answer_count(message)) {
        std::abort();
    }
    std::vector<uint8_t> out;
    dns::make_name_error_answer(message, question->end, out);
    if (out.size() != question->end || (out[3] & 0x0F) != 3) {
        std::abort();
    }
    const uint8_t address[4] = {10, 1, 2, 3};
    dns::make_address_answer(message, question->end, address, out);
    if (out.size() != question->end + 16 || std::memcmp(out.data() + out.size() - 4, address, 4) != 0) {
        std::abort();
    }
    (void)dns::join_labels(question->labels);
    return static_cast<int>(sum & 0);
}

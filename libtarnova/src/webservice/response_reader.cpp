#include "webservice/response_reader.h"

namespace libtarnova {

ResponseReader::ResponseReader(uint64_t body_limit, uint32_t header_limit, std::string& body) : body_(body) {
    parser.header_limit(header_limit);
    parser.body_limit(body_limit);
}

void ResponseReader::start_body() {
    // A response that has no body whatever its header says (204, 304, 1xx) gets none: a declared length
    // there would leave the body as that many zero bytes.
    const unsigned status = parser.get().result_int();
    const bool bodyless = status / 100 == 1 || status == 204 || status == 304;
    if (const auto length = parser.content_length(); length && !bodyless) {
        declared_ = *length;
    }
    chunked_ = parser.chunked();
    to_end_of_stream_ = parser.need_eof() && !parser.is_done();
    body_.clear();
    if (declared_) {
        // The parser has already refused a declared length above the body limit.
        body_.resize(*declared_);
    }
}

void ResponseReader::offer() {
    auto& target = parser.get().body();
    if (declared_) {
        target.data = body_.data() + received_;
        target.size = body_.size() - received_;
    } else {
        target.data = piece_.data();
        target.size = piece_.size();
    }
    target.more = true;
    offered_ = target.size;
}

std::size_t ResponseReader::take() {
    const std::size_t piece = offered_ - parser.get().body().size;
    if (!declared_) {
        body_.append(piece_.data(), piece);
    }
    received_ += piece;
    offered_ = 0;
    return piece;
}

} // namespace libtarnova

#include "dns/dns_redirector.h"

#include "core/log.h"
#include "dns/dns_message.h"

#include <arpa/inet.h>

#include <cstring>

namespace tarnova {

namespace {
std::string dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}
} // namespace

DnsRedirector::DnsRedirector() = default;

void DnsRedirector::add_redirections(const DnsRedirectingApp* app, const std::vector<DnsRedirection>& list) {
    if (app == nullptr) {
        return;
    }
    for (const auto& entry : list) {
        if (auto record = tree.find_or_create(entry.name)) {
            record->app = app;
            record->address = entry.address;
        }
    }
}

void DnsRedirector::clear() {
    tree = NameTreeNode<Redirection>();
}

std::optional<uint32_t> DnsRedirector::rewrite_dns_answer(uint8_t* message, size_t size, std::vector<uint8_t>& output,
                                                          uint8_t** scratch, std::optional<uint32_t> process_id) {
    if (message == nullptr || !process_id) {
        return std::nullopt;
    }
    const dns::Message view(message, size);
    const auto question = dns::read_response_question(view);
    if (!question) {
        return std::nullopt;
    }
    const auto matches = tree.find_matches(question->labels);
    const Redirection* redirection = nullptr;
    for (const auto& match : matches) {
        if (match->app != nullptr && match->app->is_enabled() && match->app->owns_process(*process_id)) {
            redirection = match.get();
            break;
        }
    }
    if (redirection == nullptr) {
        return std::nullopt;
    }
    uint8_t address[4];
    std::memcpy(address, &redirection->address, 4);

    if (question->type == dns::kTypeAaaa) {
        dns::make_name_error_answer(view, question->end, output);
        if (isLogEnabled()) {
            logDebug("Create fake DNS-answer \"No such name\" for IPv6 for \"" + dns::join_labels(question->labels) +
                     "\"");
        }
        return kReplaced;
    }

    // The whole answer section is checked before a byte changes, so a message that turns out malformed part
    // way through is delivered exactly as received.
    const uint16_t count = dns::answer_count(view);
    size_t addresses = 0;
    bool cname = false;
    {
        dns::RecordReader reader(view, question->end, count);
        dns::ResourceRecord record;
        dns::RecordReader::Step step;
        while ((step = reader.next(record)) == dns::RecordReader::Step::record) {
            if (record.klass != dns::kClassIn) {
                continue;
            }
            if (record.type == dns::kTypeA && record.data_length == 4) {
                ++addresses;
            } else if (record.type == dns::kTypeCname) {
                cname = true;
            }
        }
        if (step == dns::RecordReader::Step::malformed) {
            return std::nullopt;
        }
    }

    if (addresses == 0) {
        if (count != 0 && !cname) {
            return std::nullopt;
        }
        dns::make_address_answer(view, question->end, address, output);
        if (isLogEnabled()) {
            logDebug("Created fake DNS-answer instead of non-existing: " + dns::join_labels(question->labels) + " -> " +
                     dotted(redirection->address));
        }
        return kReplaced;
    }

    uint8_t* target = message;
    if (scratch != nullptr) {
        try {
            if (scratch_.size() < size) {
                scratch_.resize(size);
            }
        } catch (const std::bad_alloc&) {
            logError("Cannot allocate mutable buffer of incoming UDP packet");
            return std::nullopt;
        }
        std::memcpy(scratch_.data(), message, size);
        target = scratch_.data();
        *scratch = target;
    }
    dns::RecordReader reader(view, question->end, count);
    dns::ResourceRecord record;
    while (reader.next(record) == dns::RecordReader::Step::record) {
        if (record.klass != dns::kClassIn || record.type != dns::kTypeA || record.data_length != 4) {
            continue;
        }
        if (isLogEnabled()) {
            uint32_t old;
            std::memcpy(&old, message + record.data, 4);
            logDebug("Overwrite address in DNS-answer for " + dns::join_labels(question->labels) + ": " + dotted(old) +
                     " -> " + dotted(redirection->address));
        }
        std::memcpy(target + record.data, address, 4);
    }
    return kRewritten;
}

} // namespace tarnova

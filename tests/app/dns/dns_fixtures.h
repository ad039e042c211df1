#pragma once

// DNS messages for the tests: a builder that writes exactly the bytes a test wants (compressed or written-out
// owner names, wrong lengths, pointer loops), and dnspython as an outside reader of what the program produced.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarnova::test {

inline std::vector<uint8_t> wire_name(const std::string& name) {
    std::vector<uint8_t> out;
    size_t start = 0;
    while (start <= name.size() && !name.empty()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) {
            dot = name.size();
        }
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

inline std::vector<uint8_t> ipv4(const char* text) {
    std::vector<uint8_t> out(4);
    inet_pton(AF_INET, text, out.data());
    return out;
}

inline std::vector<uint8_t> ipv6(const char* text) {
    std::vector<uint8_t> out(16);
    inet_pton(AF_INET6, text, out.data());
    return out;
}

inline uint32_t ipv4_word(const char* text) {
    uint32_t word = 0;
    inet_pton(AF_INET, text, &word);
    return word;
}

enum : uint16_t { A = 1, NS = 2, CNAME = 5, TXT = 16, AAAA = 28 };

class MessageBuilder {
public:
    // A response (QR set, RD and RA set) unless told otherwise.
    explicit MessageBuilder(uint16_t id = 0x1234, uint16_t flags = 0x8180) {
        bytes = {static_cast<uint8_t>(id >> 8),
                 static_cast<uint8_t>(id),
                 static_cast<uint8_t>(flags >> 8),
                 static_cast<uint8_t>(flags),
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0};
    }
    MessageBuilder& question(const std::string& name, uint16_t type, uint16_t klass = 1) {
        append(wire_name(name));
        put16(type);
        put16(klass);
        bump(4);
        return *this;
    }
    // An answer whose owner name is a pointer to the question (offset 12).
    MessageBuilder& answer(uint16_t type, const std::vector<uint8_t>& data, uint32_t ttl = 300, uint16_t klass = 1) {
        return answer_named({0xC0, 0x0C}, type, data, ttl, klass);
    }
    MessageBuilder& answer_named(const std::vector<uint8_t>& owner, uint16_t type, const std::vector<uint8_t>& data,
                                 uint32_t ttl = 300, uint16_t klass = 1, int data_length = -1) {
        append(owner);
        put16(type);
        put16(klass);
        put16(static_cast<uint16_t>(ttl >> 16));
        put16(static_cast<uint16_t>(ttl));
        put16(static_cast<uint16_t>(data_length < 0 ? data.size() : static_cast<size_t>(data_length)));
        append(data);
        bump(6);
        return *this;
    }
    MessageBuilder& rcode(uint8_t code) {
        bytes[3] = static_cast<uint8_t>((bytes[3] & 0xF0) | code);
        return *this;
    }
    MessageBuilder& count(size_t at, uint16_t value) {
        bytes[at] = static_cast<uint8_t>(value >> 8);
        bytes[at + 1] = static_cast<uint8_t>(value);
        return *this;
    }
    MessageBuilder& raw(const std::vector<uint8_t>& data) {
        append(data);
        return *this;
    }
    std::vector<uint8_t> bytes;

private:
    void append(const std::vector<uint8_t>& data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
    void put16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v));
    }
    void bump(size_t at) {
        const uint16_t v = static_cast<uint16_t>((bytes[at] << 8 | bytes[at + 1]) + 1);
        count(at, v);
    }
};

inline std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// What dnspython reads in the message; {"error": ...} when it refuses it.
inline QJsonObject reference_read(const std::vector<uint8_t>& bytes) {
    const std::string command = std::string("/usr/bin/python3 ") + TARNOVA_DNS_REFERENCE_READER + " " + hex(bytes);
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return QJsonDocument::fromJson(QByteArray::fromStdString(output)).object();
}

// A response to `name` built by dnspython itself (its own compression), from records given as
// "owner TTL IN TYPE data" lines.
inline std::vector<uint8_t> reference_response(const std::string& name, const std::string& type,
                                               const std::vector<std::string>& records) {
    std::string script = "import dns.message,dns.rrset,sys\n"
                         "q=dns.message.make_query('" +
                         name + "','" + type +
                         "')\n"
                         "r=dns.message.make_response(q)\n";
    for (const auto& record : records) {
        script += "r.answer.append(dns.rrset.from_text_list(*(lambda f:(f[0],int(f[1]),f[2],f[3],[f[4]]))('" + record +
                  "'.split())))\n";
    }
    script += "sys.stdout.write(r.to_wire().hex())\n";
    const std::string command = "/usr/bin/python3 -c \"" + script + "\"";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        ::pclose(pipe);
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < output.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(output.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

} // namespace tarnova::test

#include <libtarnova/api.h>

#include "tarnova_webservice_protocol_l2.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Calls {
    std::vector<std::pair<std::string, std::string>> seen;
};

void on_update(const char* version, const char* url, void* user) {
    static_cast<Calls*>(user)->seen.emplace_back(version, url);
}

TEST(UpdateResponse, Table) {
    Tarnova_WebService_Protocol_L2::UpdateResponse full;
    full.set_version("2.1.0");
    full.set_url("https://example.com/setup.exe");
    const std::string encoded = full.SerializeAsString();
    // Field 1 twice: the later one counts. Field 3 only: skipped.
    const std::string repeated = encoded + std::string("\x0a\x05"
                                                       "2.2.0",
                                                       7);
    const std::string only_field_3("\x1a\x02xy", 4);
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::string version;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"full", encoded, true, "2.1.0", "https://example.com/setup.exe"},
        {"empty", "", true, "", ""},
        {"only an unknown field", only_field_3, true, "", ""},
        {"last occurrence wins", repeated, true, "2.2.0", "https://example.com/setup.exe"},
        {"cut inside field 1", encoded.substr(0, 4), false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        const int code = tarnova_parse_update_response(c.bytes.data(), c.bytes.size(), &on_update, &calls);
        if (c.ok) {
            EXPECT_EQ(code, 0);
            ASSERT_EQ(calls.seen.size(), 1u);
            EXPECT_EQ(calls.seen[0].first, c.version);
            EXPECT_EQ(calls.seen[0].second, c.url);
        } else {
            EXPECT_NE(code, 0);
            EXPECT_TRUE(calls.seen.empty());
        }
    }
}

} // namespace

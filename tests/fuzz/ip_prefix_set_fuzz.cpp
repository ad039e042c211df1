// Prefix texts come from rule files and from the service: any text is either a prefix or bad text, and the
// set answers lookups consistently afterwards.

#include "interception/ip_prefix_set.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarnova::IpPrefixSet set;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        const int result = set.add(line.c_str(), start, start % 2 == 0);
        if (result <= 1 && !set.findText(line.c_str())) {
            __builtin_trap(); // a prefix just stored must cover itself
        }
        start = end + 1;
    }
    tarnova::IpPrefixSet copy(set);
    copy.find(boost::asio::ip::make_address_v4(0x0A000001));
    return 0;
}

// The service's ping-for-games document: any body is read to regions or an error, or refused for a bad app key.

#include "account/ping_for_games_data.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        auto result = tarnova::readPingForGamesData(body, [](int32_t id) { return id % 2 == 0; });
        for (const auto& app : result.apps) {
            for (const auto& region : app.regions) {
                if (region.continent == 0) {
                    __builtin_trap(); // a region is only kept with a known continent
                }
            }
        }
    } catch (const tarnova::BadAppKey&) {
    }
    return 0;
}

// Feeds arbitrary texts to the VDF reader with every combination of its options except following includes
// (a fuzzer must not open files): it either reads a tree or raises one of its errors, never crashes.

#include "discovery/vdf_reader.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnova;
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (int flags = 0; flags < 4; ++flags) {
        VdfReadOptions options;
        options.unescape = flags & 1;
        options.no_platform_matches = flags & 2;
        options.skip_includes = true;
        try {
            const VdfObject object = read_vdf_object(input.data(), input.data() + input.size(), options);
            for (const auto& [name, child] : object.children) {
                (void)child->attributes.size();
            }
        } catch (const std::runtime_error&) {
        }
    }
    std::istringstream stream(input);
    std::error_code error;
    VdfReadOptions options;
    options.skip_includes = true;
    (void)read_vdf_object(stream, error, options);
    return 0;
}

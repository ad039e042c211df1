#include "base/format_byte_size.h"

#include <locale>
#include <sstream>

namespace libtarnova {

namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = kib * 1024;
constexpr std::uint64_t gib = mib * 1024;
constexpr std::uint64_t tib = gib * 1024;

std::string format_quotient(float quotient, int precision, const char* unit, bool whole_when_scientific) {
    std::ostringstream stream;
    // A host that installs a global locale must not change the log text (no thousands grouping or decimal comma).
    stream.imbue(std::locale::classic());
    stream.precision(precision);
    stream << quotient;
    std::string text = stream.str();
    if (whole_when_scientific && text.find('e') != std::string::npos) {
        text = std::to_string(static_cast<std::uint64_t>(quotient));
    }
    text += unit;
    return text;
}

} // namespace

std::string format_byte_size(std::uint64_t bytes) {
    if (bytes < kib) {
        return std::to_string(bytes) + " B";
    }
    const float value = static_cast<float>(bytes);
    if (bytes < mib) {
        return format_quotient(value / static_cast<float>(kib), 3, " KB", true);
    }
    if (bytes < gib) {
        return format_quotient(value / static_cast<float>(mib), 3, " MB", true);
    }
    if (bytes < tib) {
        return format_quotient(value / static_cast<float>(gib), 3, " GB", true);
    }
    return format_quotient(value / static_cast<float>(tib), 2, " TB", false);
}

} // namespace libtarnova

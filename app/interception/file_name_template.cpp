#include "interception/file_name_template.h"

#include <algorithm>
#include <stdexcept>

namespace tarnova {

std::string narrowLowByte(std::wstring_view text) {
    std::string narrow(text.size(), '\0');
    std::transform(text.begin(), text.end(), narrow.begin(), [](wchar_t c) { return char(c & 0xFF); });
    return narrow;
}

void FileNameTemplate::parse(std::wstring value) {
    const auto asterisks = std::count(value.begin(), value.end(), L'*');
    if (asterisks > 1) {
        throw std::logic_error("Multiple asterisk (*) is not supported: " + narrowLowByte(value));
    }
    text = std::move(value);
    const std::wstring_view whole(text);
    const size_t star = whole.find(L'*');
    if (star == std::wstring_view::npos) {
        prefix = whole;
        suffix = {};
    } else {
        prefix = whole.substr(0, star);
        suffix = whole.substr(star + 1);
    }
}

bool FileNameTemplate::matches(std::wstring_view name) const {
    return name.starts_with(prefix) && name.ends_with(suffix);
}

} // namespace tarnova

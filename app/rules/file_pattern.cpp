#include "rules/file_pattern.h"

#include <stdexcept>

namespace tarnova {

FilePattern::FilePattern(std::string text) : text_(std::move(text)) {
    star_ = text_.find('*');
    if (star_ != std::string::npos && text_.find('*', star_ + 1) != std::string::npos) {
        throw std::logic_error("Multiple asterisk (*) is not supported: " + text_);
    }
}

FilePattern& FilePattern::operator=(const FilePattern& other) {
    if (this != &other) {
        text_ = other.text_;
        star_ = other.star_;
    }
    return *this;
}

bool FilePattern::matches(std::string_view name) const noexcept {
    std::string_view text(text_);
    if (star_ == std::string::npos) {
        return name.starts_with(text);
    }
    return name.starts_with(text.substr(0, star_)) && name.ends_with(text.substr(star_ + 1));
}

} // namespace tarnova

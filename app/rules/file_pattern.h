#pragma once

// An executable-name pattern of a rule's `file` value: the name itself, or a name with one asterisk standing
// for any run of characters. Names are the UTF-8 bytes of the lower-cased text and compare byte for byte.
//
// The packet side keeps its own index of the apps' executable names; this is the small value a rule record
// needs so that it can be matched without that index.

#include <string>
#include <string_view>

namespace tarnova {

class FilePattern {
public:
    // Throws std::logic_error "Multiple asterisk (*) is not supported: <text>" for more than one asterisk.
    explicit FilePattern(std::string text);
    FilePattern(const FilePattern& other) : FilePattern(other.text_) {}
    FilePattern(FilePattern&& other) noexcept = default;
    FilePattern& operator=(const FilePattern& other);
    FilePattern& operator=(FilePattern&& other) noexcept = default;

    // The name begins with the part before the asterisk (the whole text without one) and ends with the part
    // after it; the two tests are independent, so they may overlap in a short name.
    bool matches(std::string_view name) const noexcept;

    const std::string& text() const noexcept { return text_; }
    bool hasAsterisk() const noexcept { return star_ != std::string::npos; }

private:
    std::string text_;
    std::size_t star_ = std::string::npos;
};

} // namespace tarnova

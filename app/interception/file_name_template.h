#pragma once

// An executable-name pattern with at most one asterisk: a name matches when it begins with the part before the
// asterisk and ends with the part after it (case-sensitive). Without an asterisk every name that begins with
// the whole text matches. The two views always point into the object's own text.

#include <string>
#include <string_view>

namespace tarnova {

class FileNameTemplate {
public:
    FileNameTemplate() = default;
    FileNameTemplate(const std::wstring& text) { parse(text); }
    FileNameTemplate(std::wstring&& text) { parse(std::move(text)); }
    FileNameTemplate(const FileNameTemplate& other) { parse(other.text); }
    FileNameTemplate(FileNameTemplate&& other) { parse(std::move(other.text)); }
    FileNameTemplate& operator=(const FileNameTemplate& other) {
        if (this != &other) {
            parse(other.text);
        }
        return *this;
    }
    FileNameTemplate& operator=(FileNameTemplate&& other) {
        if (this != &other) {
            parse(std::move(other.text));
        }
        return *this;
    }
    FileNameTemplate& operator=(const std::wstring& value) {
        parse(value);
        return *this;
    }

    // Throws std::logic_error "Multiple asterisk (*) is not supported: <pattern>" for more than one asterisk.
    void parse(std::wstring value);
    bool matches(std::wstring_view name) const;

    std::wstring text;
    std::wstring_view prefix;
    std::wstring_view suffix;
};

// Each UTF-16 unit narrowed to its low byte, as log lines print process names.
std::string narrowLowByte(std::wstring_view text);

} // namespace tarnova

#pragma once

#include <libtarnova/export.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace libtarnova {

// The result of almost every library operation: a null text is success, anything else a failure with
// its English text. The layout (text first, ownership second) is shared with the main program, which
// reads both fields directly, copies these values and may throw them.
class TARNOVA_API Error {
public:
    const char* text;
    bool owns_text;

    // Declared-then-assigned result variables report a forgotten assignment instead of a false success.
    Error() noexcept : text("No value assigned to the error variable."), owns_text(false) {}

    // The text is kept by address, so it must live for good: consteval admits only constants of static
    // storage (literals), never an array on the stack or a buffer that changes (use the format form for those).
    template <std::size_t N> consteval Error(const char (&literal)[N]) noexcept : text(literal), owns_text(false) {}

    template <typename... Args>
    requires(sizeof...(Args) > 0) Error(fmt::format_string<Args...> format, Args&&... args)
        : text("No value assigned to the error variable."), owns_text(false) {
        // Counting first sizes the buffer exactly; the unassigned state above survives a throwing formatter.
        const fmt::string_view checked = format; // validated at compile time by format_string
        const std::size_t length = fmt::formatted_size(fmt::runtime(checked), args...);
        char* buffer = static_cast<char*>(std::malloc(length + 1));
        if (buffer == nullptr) {
            throw std::bad_alloc();
        }
        text = buffer;
        owns_text = true;
        auto end = fmt::format_to(buffer, fmt::runtime(checked), args...);
        *end = '\0';
    }

    static Error success() noexcept { return Error(nullptr); }

    Error(const Error& other) : text(other.text), owns_text(other.owns_text) {
        if (owns_text) {
            text = duplicate(other.text);
        }
    }

    Error(Error&& other) noexcept : text(other.text), owns_text(other.owns_text) {
        other.text = nullptr;
        other.owns_text = false;
    }

    Error& operator=(const Error& other) {
        if (this != &other) {
            const char* copy = other.owns_text ? duplicate(other.text) : other.text;
            release();
            text = copy;
            owns_text = other.owns_text;
        }
        return *this;
    }

    Error& operator=(Error&& other) noexcept {
        if (this != &other) {
            release();
            text = other.text;
            owns_text = other.owns_text;
            other.text = nullptr;
            other.owns_text = false;
        }
        return *this;
    }

    ~Error() { release(); }

    bool ok() const noexcept { return text == nullptr; }
    bool failed() const noexcept { return text != nullptr; }
    explicit operator bool() const noexcept { return failed(); }

    // The failure's text, or an empty text for success.
    const char* what() const noexcept { return text != nullptr ? text : ""; }
    std::string_view view() const noexcept { return text != nullptr ? std::string_view(text) : std::string_view(); }

private:
    explicit Error(std::nullptr_t) noexcept : text(nullptr), owns_text(false) {}

    static const char* duplicate(const char* source) {
        char* copy = ::strdup(source);
        if (copy == nullptr) {
            throw std::bad_alloc();
        }
        return copy;
    }

    void release() noexcept {
        if (owns_text) {
            std::free(const_cast<char*>(text));
        }
        text = nullptr;
        owns_text = false;
    }
};

} // namespace libtarnova

template <> struct fmt::formatter<libtarnova::Error> : fmt::formatter<std::string_view> {
    template <typename FormatContext> auto format(const libtarnova::Error& error, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(error.view(), ctx);
    }
};

#include "discovery/vdf_reader.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <new>
#include <stdexcept>

namespace tarnova {

namespace {

// Exactly these six bytes; the reader knows no other white space.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

[[noreturn]] void fail(const char* message) {
    throw std::runtime_error(message);
}

// Backslashes immediately before `at`, counted backwards down to (not including) `floor`.
size_t backslashes_before(const char* at, const char* floor) {
    size_t count = 0;
    while (at - 1 > floor && at[-1] == '\\') {
        --at;
        ++count;
    }
    return count;
}

std::string replace_pairs(std::string_view text, char second, char replacement) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == second) {
            out.push_back(replacement);
            i += 2;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

class Reader {
public:
    Reader(const char* first, const char* last, std::set<std::string>& open_includes, const VdfReadOptions& options)
        : p_(first), end_(last), open_includes_(open_includes), options_(options) {}

    std::vector<std::unique_ptr<VdfObject>> run() {
        while (p_ < end_) {
            if (*p_ == 0) {
                break;
            }
            skip_space();
            if (p_ == end_ || *p_ == 0) {
                break;
            }
            if (*p_ == '/') {
                skip_comment();
                if (p_ == end_ || *p_ == 0) {
                    fail("Unexpected eof");
                }
                continue;
            }
            if (*p_ == '}') {
                close_object();
                ++p_;
                continue;
            }
            read_entry();
        }
        if (current_ || !stack_.empty()) {
            fail("object is not closed with '}'");
        }
        return std::move(top_);
    }

private:
    void skip_space() {
        while (p_ < end_ && is_space(*p_)) {
            ++p_;
        }
    }

    void skip_comment() {
        if (p_ + 1 == end_) {
            p_ = end_;
            return;
        }
        if (p_[1] == '/') {
            p_ = std::find(p_ + 2, end_, '\n');
            return;
        }
        if (p_[1] == '*') {
            const std::string_view close = "*/";
            const char* found = std::search(p_ + 2, end_, close.begin(), close.end());
            p_ = (found == end_ || found + 2 == end_) ? end_ : found + 2;
            return;
        }
        ++p_;
    }

    void close_object() {
        if (!current_) {
            fail("unexpected '}'");
        }
        if (!stack_.empty()) {
            auto parent = std::move(stack_.back());
            stack_.pop_back();
            attach(*parent, std::move(current_));
            current_ = std::move(parent);
        } else {
            top_.push_back(std::move(current_));
        }
    }

    static void attach(VdfObject& parent, std::unique_ptr<VdfObject> child) {
        std::string name = child->name;
        parent.children.emplace(std::move(name), std::shared_ptr<VdfObject>(std::move(child)));
    }

    std::string read_token() {
        std::string text;
        if (*p_ == '"') {
            const char* open = p_;
            const char* q = p_ + 1;
            for (;;) {
                q = std::find(q, end_, '"');
                if (q == end_) {
                    fail("quote was opened but not closed.");
                }
                if (options_.unescape && backslashes_before(q, open) % 2 == 1) {
                    ++q;
                    continue;
                }
                break;
            }
            text.assign(open + 1, q);
            p_ = q + 1;
        } else {
            const char* start = p_;
            const char* q = p_ + 1;
            while (q < end_ && !(is_space(*q) && backslashes_before(q, start) % 2 == 0)) {
                ++q;
            }
            if (q >= end_) {
                fail("word wasnt properly ended");
            }
            text.assign(start, q);
            p_ = q;
        }
        return options_.unescape ? unescape_vdf_text(text) : text;
    }

    bool evaluate_conditional() {
        skip_space();
        if (p_ == end_ || *p_ != '[') {
            return true;
        }
        if (p_ + 1 == end_) {
            fail("conditional not closed");
        }
        const char* close = std::find(p_ + 1, end_, ']');
        if (close == end_) {
            fail("conditional not closed");
        }
        const bool negated = p_[1] == '!';
        const std::string_view name(p_ + 1 + (negated ? 1 : 0), size_t(close - p_ - 1 - (negated ? 1 : 0)));
        const bool matches = !options_.no_platform_matches && (name == "$WIN32" || name == "$WINDOWS");
        p_ = close + 1;
        return matches != negated;
    }

    void read_entry() {
        std::string key = read_token();
        if (p_ == end_) {
            fail("key opened, but never closed");
        }
        if (!evaluate_conditional()) {
            return;
        }
        if (p_ == end_) {
            fail("key declared, but no value");
        }
        while (*p_ == '/') {
            skip_comment();
            if (p_ == end_ || *p_ == '}') {
                fail("key declared, but no value");
            }
            skip_space();
            if (p_ == end_ || *p_ == '}') {
                fail("key declared, but no value");
            }
        }
        if (*p_ == '{') {
            if (current_) {
                stack_.push_back(std::move(current_));
            }
            current_ = std::make_unique<VdfObject>();
            current_->name = std::move(key);
            ++p_;
            return;
        }
        std::string value = read_token();
        if (!evaluate_conditional()) {
            return;
        }
        if (key == "#include" || key == "#base") {
            include(value);
            return;
        }
        if (!current_) {
            fail("unexpected key without object");
        }
        current_->attributes.emplace(std::move(key), std::move(value));
    }

    void include(const std::string& file) {
        if (options_.skip_includes || open_includes_.contains(file)) {
            return;
        }
        open_includes_.insert(file);
        // A relative name is relative to the working directory, as the format's own tools read it.
        std::ifstream stream(file);
        const std::string text = read_whole_stream(stream);
        auto objects = read_vdf_objects(text.data(), text.data() + text.size(), open_includes_, options_);
        for (auto& object : objects) {
            if (current_) {
                attach(*current_, std::move(object));
            } else {
                top_.push_back(std::move(object));
            }
        }
        open_includes_.erase(file);
    }

    const char* p_;
    const char* end_;
    std::set<std::string>& open_includes_;
    const VdfReadOptions& options_;
    std::unique_ptr<VdfObject> current_;
    std::vector<std::unique_ptr<VdfObject>> stack_;
    std::vector<std::unique_ptr<VdfObject>> top_;
};

} // namespace

std::string unescape_vdf_text(std::string_view text) {
    if (text.size() < 2) {
        return std::string(text);
    }
    return replace_pairs(replace_pairs(text, '"', '"'), '\\', '\\');
}

std::string read_whole_stream(std::istream& stream) {
    stream.seekg(0, std::ios::end);
    const std::streamoff length = stream.tellg();
    if (!stream || length < 0) {
        throw std::invalid_argument("the stream's size cannot be taken");
    }
    std::string text(size_t(length), '\0');
    if (length != 0) {
        stream.seekg(0, std::ios::beg);
        // Bytes the read does not deliver stay zero, which the reader takes as the end of the text.
        stream.read(text.data(), length);
    }
    return text;
}

std::vector<std::unique_ptr<VdfObject>> read_vdf_objects(const char* first, const char* last,
                                                         std::set<std::string>& open_includes,
                                                         const VdfReadOptions& options) {
    return Reader(first, last, open_includes, options).run();
}

VdfObject read_vdf_object(const char* first, const char* last, const VdfReadOptions& options) {
    std::set<std::string> open_includes;
    auto objects = read_vdf_objects(first, last, open_includes, options);
    if (objects.empty()) {
        return {};
    }
    if (objects.size() == 1) {
        return std::move(*objects.front());
    }
    VdfObject wrapper;
    for (auto& object : objects) {
        std::string name = object->name;
        wrapper.children.emplace(std::move(name), std::shared_ptr<VdfObject>(std::move(object)));
    }
    return wrapper;
}

VdfObject read_vdf_object(std::istream& stream, const VdfReadOptions& options) {
    const std::string text = read_whole_stream(stream);
    return read_vdf_object(text.data(), text.data() + text.size(), options);
}

VdfObject read_vdf_object(std::istream& stream, std::error_code& error, const VdfReadOptions& options) {
    const std::string text = read_whole_stream(stream);
    error.clear();
    try {
        return read_vdf_object(text.data(), text.data() + text.size(), options);
    } catch (const std::bad_alloc&) {
        error = std::make_error_code(std::errc::not_enough_memory);
    } catch (const std::runtime_error&) {
        error = std::make_error_code(std::errc::protocol_error);
    } catch (...) {
        error = std::make_error_code(std::errc::invalid_argument);
    }
    return {};
}

} // namespace tarnova

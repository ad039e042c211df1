#pragma once

// A reader of Valve's KeyValues text format (VDF), in which Steam keeps its library list and app manifests.
// It works on bytes: keys and values are copied from the text without any check or conversion of encoding.
// Free of Qt, so that it builds into the fuzz target on its own.

#include <istream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace tarnova {

struct VdfObject {
    std::string name;
    // First value of a key wins; comparison is byte for byte.
    std::unordered_map<std::string, std::string> attributes;
    // First child of a name wins; a later one is dropped with everything inside it.
    std::unordered_map<std::string, std::shared_ptr<VdfObject>> children;
};

struct VdfReadOptions {
    // A backslash protects a quote inside a quoted token, and every token goes through unescape_vdf_text.
    bool unescape = false;
    // Every platform conditional counts as not matching.
    bool no_platform_matches = false;
    // "#include" and "#base" entries are dropped without opening the named file. Files that other programs
    // (or the user) can write must be read with this set: otherwise their text chooses which files we open.
    bool skip_includes = false;
};

// Syntax errors are std::runtime_error with one of the reader's messages. An include whose file cannot be
// read raises std::invalid_argument (not a syntax error).
VdfObject read_vdf_object(std::istream& stream, const VdfReadOptions& options);
// Never throws for the text: on failure returns an empty object and sets `error` to EPROTO (syntax), ENOMEM
// or EINVAL (anything else). A stream whose size cannot be taken still throws, as in the form above.
VdfObject read_vdf_object(std::istream& stream, std::error_code& error, const VdfReadOptions& options);
VdfObject read_vdf_object(const char* first, const char* last, const VdfReadOptions& options);
inline VdfObject read_vdf_object(std::string_view text, const VdfReadOptions& options) {
    return read_vdf_object(text.data(), text.data() + text.size(), options);
}

// Every top-level object of the text in the order finished; `open_includes` holds the names of the files
// whose include is being read, so that a file never includes itself.
std::vector<std::unique_ptr<VdfObject>> read_vdf_objects(const char* first, const char* last,
                                                         std::set<std::string>& open_includes,
                                                         const VdfReadOptions& options);

// The whole stream as bytes; throws std::invalid_argument when its size cannot be taken (a stream that is
// not open).
std::string read_whole_stream(std::istream& stream);

// Backslash-quote becomes a quote, then a pair of backslashes one backslash; nothing else is an escape.
std::string unescape_vdf_text(std::string_view text);

} // namespace tarnova

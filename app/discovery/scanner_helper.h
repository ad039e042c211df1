#pragma once

// The shared vocabulary of the installed-game discovery: paths as the scanners key and match them, the record
// of one installed game, and the scanner interface.
//
// Two kinds of path meet here. Paths that come from Windows data (registry values written by Windows
// programs, Epic Games manifests, the games mapping's patterns) follow Windows rules: drive letters, "\" and
// "/" alike, names compared without regard to letter case; they are joined with windows_path_append. Paths of
// this machine (a Steam folder, a desktop entry's program, anything starting with "/") are joined and tested
// as native paths with std::filesystem. A NormalizedPath keeps the text it was made from, so that a file of
// this machine is still found after its key has been lower-cased.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnova {

enum class ScannerKind : int32_t { Generic = 0, Steam = 1, Epic = 2 };

namespace scanner_helper {

class NormalizedPath {
public:
    NormalizedPath() = default;
    // Every "/" becomes "\" and every other character is lower-cased; nothing else changes.
    explicit NormalizedPath(std::wstring_view path);
    static NormalizedPath fromUtf8(std::string_view path);

    const std::wstring& text() const { return text_; }
    std::string utf8() const;
    // The path as its source wrote it.
    const std::wstring& original() const { return original_; }
    bool empty() const { return text_.empty(); }
    // Root name ("c:"), root directory ("\"), then each name; a run of separators counts as one.
    const std::vector<std::wstring>& components() const { return components_; }

    // Component by component, as file-system paths compare.
    bool operator==(const NormalizedPath& other) const { return components() == other.components(); }

private:
    std::wstring text_;
    std::wstring original_;
    // Kept with the text: the discovery matches thousands of keys against every pattern.
    std::vector<std::wstring> components_;
};

struct NormalizedPathHash {
    size_t operator()(const NormalizedPath& path) const;
};

struct DiscoveredApp {
    int32_t id = 0; // the games mapping's app id; scanners store 0
    std::string name;
    ScannerKind type = ScannerKind::Generic;
    std::optional<std::string> uri;
    std::optional<NormalizedPath> path;
    std::optional<std::string> steam_id;
};

} // namespace scanner_helper

class IScanner {
public:
    virtual ~IScanner() = default;
    virtual void scan() = 0;
    virtual ScannerKind kind() const = 0;
};

template <class Key, class Hash = std::hash<Key>> class BaseScanner : public IScanner {
public:
    using Table = std::unordered_map<Key, scanner_helper::DiscoveredApp, Hash>;
    virtual std::optional<scanner_helper::DiscoveredApp> find(const Key& key) const = 0;
    const Table& table() const { return found_apps; }

protected:
    Table found_apps;
};

// True when the trailing components of `path` match `suffix`, each suffix component holding at most one "*".
bool glob_suffix_match(const scanner_helper::NormalizedPath& path, const scanner_helper::NormalizedPath& suffix);
// True when the folder of `path` matches the folder of `query` and a file named like the last component of
// `query` exists in the folder of `path` (on this machine the name is compared without regard to case).
bool sibling_file_match(const scanner_helper::NormalizedPath& path, const scanner_helper::NormalizedPath& query);

// A file URI, percent-encoded: Windows paths become file:///c:/x/y.exe, native ones file:///home/x/y.
std::string to_file_uri(const scanner_helper::NormalizedPath& path);
std::string to_string(const scanner_helper::DiscoveredApp& app);

// Percent-encodes every byte outside RFC 3986's unreserved set (and outside `keep`).
std::string percent_encode(std::string_view text, std::string_view keep = {});

// A path of this machine: it starts with "/".
bool is_native_path(std::wstring_view path);
// Windows' rule for appending `relative` to `base` (as std::filesystem does on Windows): an absolute
// `relative` or one with another drive replaces `base`; one starting with a separator keeps `base`'s drive;
// otherwise one backslash goes between them unless `base` is empty, a bare drive, or ends in a separator.
std::wstring windows_path_append(std::wstring_view base, std::wstring_view relative);
// Native join when `base` is a path of this machine, Windows' rule otherwise.
std::wstring append_path(std::wstring_view base, std::wstring_view relative);
// The extension (from the last "." of the last component; a leading dot does not count) of either kind.
std::wstring path_extension(std::wstring_view path);
// Something exists at the path (links followed); a path that is not one of this machine's never does.
bool path_exists(std::wstring_view path);

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

} // namespace tarnova

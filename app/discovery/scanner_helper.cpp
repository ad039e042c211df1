#include "discovery/scanner_helper.h"

#include "core/log.h"
#include "platform/process/process_name.h"

#include <cwctype>
#include <system_error>

namespace tarnova {

namespace fs = std::filesystem;
using scanner_helper::DiscoveredApp;
using scanner_helper::NormalizedPath;

std::wstring widen(std::string_view utf8) {
    return platform::widenUtf8(std::string(utf8));
}

std::string narrow(std::wstring_view wide) {
    return platform::narrowUtf8(wide);
}

namespace scanner_helper {

namespace {

std::vector<std::wstring> split(const std::wstring& text) {
    std::vector<std::wstring> parts;
    size_t i = 0;
    if (text.size() >= 2 && text[1] == L':') {
        parts.push_back(text.substr(0, 2));
        i = 2;
    }
    if (i < text.size() && text[i] == L'\\') {
        parts.emplace_back(L"\\");
    }
    while (i < text.size()) {
        while (i < text.size() && text[i] == L'\\') {
            ++i;
        }
        const size_t start = i;
        while (i < text.size() && text[i] != L'\\') {
            ++i;
        }
        if (i > start) {
            parts.push_back(text.substr(start, i - start));
        }
    }
    return parts;
}

} // namespace

NormalizedPath::NormalizedPath(std::wstring_view path) : text_(path), original_(path) {
    for (auto& c : text_) {
        c = c == L'/' ? L'\\' : wchar_t(std::towlower(wint_t(c)));
    }
    components_ = split(text_);
}

NormalizedPath NormalizedPath::fromUtf8(std::string_view path) {
    return NormalizedPath(widen(path));
}

std::string NormalizedPath::utf8() const {
    return narrow(text_);
}

size_t NormalizedPathHash::operator()(const NormalizedPath& path) const {
    size_t hash = 0;
    for (const auto& part : path.components()) {
        hash = hash * 1000003u ^ std::hash<std::wstring>()(part);
    }
    return hash;
}

} // namespace scanner_helper

namespace {

// The first `haveCount` components of a path against the first `wantCount` of a pattern, from the end.
bool suffixMatch(const std::vector<std::wstring>& have, size_t haveCount, const std::vector<std::wstring>& want,
                 size_t wantCount) {
    if (wantCount == 0 || wantCount > haveCount) {
        return false;
    }
    for (size_t k = 1; k <= wantCount; ++k) {
        const std::wstring& patternWide = want[wantCount - k];
        const std::wstring& candidateWide = have[haveCount - k];
        const size_t starWide = patternWide.find(L'*');
        if (starWide == std::wstring::npos) {
            if (patternWide != candidateWide) {
                return false;
            }
            continue;
        }
        const std::string pattern = narrow(patternWide);
        const size_t star = pattern.find('*');
        if (pattern.find('*', star + 1) != std::string::npos) {
            logError("Multiple '*' characters are not supported in suffix: " + pattern);
            return false;
        }
        const std::string candidate = narrow(candidateWide);
        const std::string_view prefix = std::string_view(pattern).substr(0, star);
        const std::string_view tail = std::string_view(pattern).substr(star + 1);
        if (candidate.size() < prefix.size() + tail.size() || !candidate.starts_with(prefix) ||
            !candidate.ends_with(tail)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool glob_suffix_match(const NormalizedPath& path, const NormalizedPath& suffix) {
    return suffixMatch(path.components(), path.components().size(), suffix.components(), suffix.components().size());
}

namespace {

// The text before the last component and the separators before it.
std::wstring_view parentOf(std::wstring_view path) {
    size_t end = path.find_last_of(L"\\/");
    if (end == std::wstring_view::npos) {
        return {};
    }
    while (end > 0 && (path[end - 1] == L'\\' || path[end - 1] == L'/')) {
        --end;
    }
    return path.substr(0, end == 0 ? 1 : end);
}

std::wstring_view lastComponent(std::wstring_view path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

// A file named `name` in `folder`, the name compared without regard to case when no exact one exists: the
// name comes from a pattern that Windows would compare that way.
bool nativeEntryExists(const fs::path& folder, std::wstring_view name) {
    std::error_code error;
    if (fs::exists(folder / narrow(name), error)) {
        return true;
    }
    const std::wstring folded = NormalizedPath(name).text();
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (NormalizedPath(widen(it->path().filename().string())).text() == folded) {
            return true;
        }
    }
    return false;
}

} // namespace

bool sibling_file_match(const NormalizedPath& path, const NormalizedPath& query) {
    // The folders are the components before the last (the text before the last separator).
    const auto& have = path.components();
    const auto& want = query.components();
    if (have.empty() || want.size() < 2 || !suffixMatch(have, have.size() - 1, want, want.size() - 1)) {
        return false;
    }
    const NormalizedPath pathParent(parentOf(path.text()));
    const std::wstring_view name = lastComponent(query.text());
    if (is_native_path(path.original())) {
        return nativeEntryExists(fs::path(narrow(parentOf(path.original()))), name);
    }
    return path_exists(NormalizedPath(windows_path_append(pathParent.text(), name)).text());
}

std::string percent_encode(std::string_view text, std::string_view keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || keep.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
    }
    return out;
}

std::string to_file_uri(const NormalizedPath& path) {
    if (is_native_path(path.original())) {
        // The name exactly as this machine spells it: a lower-cased one could name another file.
        return "file://" + percent_encode(narrow(path.original()), "/");
    }
    std::string text = path.utf8();
    for (auto& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return "file:///" + percent_encode(text, "/:");
}

std::string to_string(const DiscoveredApp& app) {
    return "DiscoveredApp { id: " + std::to_string(app.id) + ", name: " + app.name +
           ", type: " + std::to_string(int(app.type)) + ", uri: " + app.uri.value_or("N/A") +
           ", path: " + (app.path ? app.path->utf8() : std::string("N/A")) +
           ", steam_id: " + app.steam_id.value_or("N/A") + "}";
}

bool is_native_path(std::wstring_view path) {
    return path.starts_with(L'/');
}

std::wstring windows_path_append(std::wstring_view base, std::wstring_view relative) {
    auto isSep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    auto drive = [](std::wstring_view p) {
        return p.size() >= 2 && p[1] == L':' ? p.substr(0, 2) : std::wstring_view();
    };
    const std::wstring_view relDrive = drive(relative);
    const std::wstring_view baseDrive = drive(base);
    const std::wstring_view relRest = relative.substr(relDrive.size());
    const bool relHasRoot = !relRest.empty() && isSep(relRest.front());
    if (!relDrive.empty() && (relHasRoot || NormalizedPath(relDrive).text() != NormalizedPath(baseDrive).text())) {
        return std::wstring(relative);
    }
    if (relHasRoot) {
        return std::wstring(baseDrive) + std::wstring(relRest);
    }
    std::wstring out(base);
    const bool bareDrive = !baseDrive.empty() && base.size() == 2;
    if (!out.empty() && !bareDrive && !isSep(out.back())) {
        out.push_back(L'\\');
    }
    out += relRest;
    return out;
}

std::wstring append_path(std::wstring_view base, std::wstring_view relative) {
    if (is_native_path(base)) {
        return widen((fs::path(narrow(base)) / narrow(relative)).string());
    }
    return windows_path_append(base, relative);
}

std::wstring path_extension(std::wstring_view path) {
    const std::wstring_view name = lastComponent(path);
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring_view::npos || dot == 0 || name == L"..") {
        return {};
    }
    return std::wstring(name.substr(dot));
}

bool path_exists(std::wstring_view path) {
    if (!is_native_path(path)) {
        return false;
    }
    std::error_code error;
    return fs::exists(fs::path(narrow(path)), error);
}

} // namespace tarnova

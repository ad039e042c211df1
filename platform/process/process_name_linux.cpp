#include "platform/process/process_name.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

namespace tarnova::platform {

namespace {

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::wstring widenUtf8(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || (extra > 0 && i + size_t(extra) >= text.size())) {
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((next >> 6) != 2) {
                valid = false;
                break;
            }
            code = code << 6 | (next & 0x3F);
        }
        if (!valid) {
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(wchar_t(code));
        i += size_t(extra) + 1;
    }
    return out;
}

ProcessNameResult processExecutableName(uint32_t pid, std::wstring& name) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n < 0) {
        return errno == EACCES || errno == EPERM ? ProcessNameResult::access_denied : ProcessNameResult::not_found;
    }
    std::string path(target, size_t(n));
    // An executable replaced while it runs is shown with this mark; the name is still the one it started as.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) {
        path.resize(path.size() - deleted.size());
    }
    name = widenUtf8(baseName(path));
    return name.empty() ? ProcessNameResult::not_found : ProcessNameResult::found;
}

std::wstring processFullName(uint32_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream cmdline(base + "/cmdline", std::ios::binary);
    std::string first;
    if (cmdline && std::getline(cmdline, first, '\0') && !first.empty()) {
        return widenUtf8(baseName(first));
    }
    std::ifstream comm(base + "/comm");
    std::string name;
    if (comm && std::getline(comm, name)) {
        return widenUtf8(name);
    }
    return {};
}

uint32_t currentProcessId() {
    return uint32_t(getpid());
}

} // namespace tarnova::platform

namespace tarnova::platform {

std::string narrowUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        auto code = static_cast<uint32_t>(w);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(char(code));
        } else if (code < 0x800) {
            out.push_back(char(0xC0 | code >> 6));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(char(0xE0 | code >> 12));
            out.push_back(char(0x80 | (code >> 6 & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else {
            out.push_back(char(0xF0 | code >> 18));
            out.push_back(char(0x80 | (code >> 12 & 0x3F)));
            out.push_back(char(0x80 | (code >> 6 & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

} // namespace tarnova::platform

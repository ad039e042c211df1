#include "platform/registry/registry.h"

#include "platform/process/process_name.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

namespace tarnova::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::wstring_view kSteamKey = L"software\\valve\\steam";
constexpr std::wstring_view kUninstallKey = L"software\\microsoft\\windows\\currentversion\\uninstall";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Key paths compared as the registry compares them: letter case folded, runs of backslashes as one.
std::wstring canonicalKey(std::wstring_view path) {
    std::wstring out;
    for (wchar_t c : foldRegistryName(path)) {
        if (c == L'\\' && (out.empty() || out.back() == L'\\')) {
            continue;
        }
        out.push_back(c);
    }
    while (!out.empty() && out.back() == L'\\') {
        out.pop_back();
    }
    return out;
}

struct DesktopEntry {
    std::string name;
    std::string exec;
    std::string path;
    bool hidden = false;
    bool application = false;
};

DesktopEntry readDesktopEntry(const fs::path& file) {
    DesktopEntry entry;
    std::ifstream in(file);
    std::string line;
    bool inMain = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.starts_with('[')) {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) {
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') {
            value.erase(0, 1);
        }
        // The untranslated keys only: the first of each wins, as a desktop entry must not repeat them.
        if (key == "Name" && entry.name.empty()) {
            entry.name = value;
        } else if (key == "Exec" && entry.exec.empty()) {
            entry.exec = value;
        } else if (key == "Path" && entry.path.empty()) {
            entry.path = value;
        } else if (key == "Type") {
            entry.application = value == "Application";
        } else if ((key == "Hidden" || key == "NoDisplay") && value == "true") {
            entry.hidden = key == "Hidden" || entry.hidden;
        }
    }
    return entry;
}

// The program an Exec line starts: its first word that is no environment setting, with the quoting rules
// of desktop entries (double quotes, backslash escapes inside them), looked up in the search path.
std::string execProgram(const std::string& exec, const std::string& searchPath) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool any = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) {
                word.push_back(exec[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                word.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ' ' || c == '\t') {
            if (any || !word.empty()) {
                words.push_back(word);
            }
            word.clear();
            any = false;
        } else {
            word.push_back(c);
        }
    }
    if (any || !word.empty()) {
        words.push_back(word);
    }
    size_t i = 0;
    if (i < words.size() && words[i] == "env") {
        ++i;
        while (i < words.size() && words[i].find('=') != std::string::npos && !words[i].starts_with('/')) {
            ++i;
        }
    }
    if (i >= words.size() || words[i].empty()) {
        return {};
    }
    const std::string& program = words[i];
    if (program.starts_with('/')) {
        return program;
    }
    if (program.find('/') != std::string::npos) {
        return {};
    }
    size_t start = 0;
    while (start <= searchPath.size()) {
        const size_t colon = std::min(searchPath.find(':', start), searchPath.size());
        const std::string folder = searchPath.substr(start, colon - start);
        start = colon + 1;
        if (folder.empty() || !folder.starts_with('/')) {
            continue;
        }
        const std::string candidate = folder + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0 && !isFolder(candidate)) {
            return candidate;
        }
    }
    return {};
}

} // namespace

LinuxRegistry::LinuxRegistry(Environment environment) : env_(std::move(environment)) {}

LinuxRegistry::Environment LinuxRegistry::processEnvironment() {
    return {env("HOME"), env("XDG_DATA_HOME"), env("XDG_DATA_DIRS"), env("PATH")};
}

std::string LinuxRegistry::steamRoot() const {
    if (env_.home.empty()) {
        return {};
    }
    const fs::path home(env_.home);
    const fs::path dataHome = env_.xdg_data_home.empty() ? home / ".local/share" : fs::path(env_.xdg_data_home);
    // ~/.steam/steam is the client's own link to its folder; the data folder and the older ~/.steam/root
    // layouts follow; the Flatpak client keeps its folder inside its sandbox's data.
    const fs::path candidates[] = {home / ".steam/steam", dataHome / "Steam", home / ".steam/root",
                                   home / ".var/app/com.valvesoftware.Steam/data/Steam"};
    for (const auto& candidate : candidates) {
        if (isFolder(candidate / "steamapps")) {
            std::error_code error;
            const fs::path resolved = fs::canonical(candidate, error);
            return (error ? candidate : resolved).string();
        }
    }
    return {};
}

std::vector<fs::path> LinuxRegistry::applicationFolders(RegistryRoot root) const {
    std::vector<fs::path> folders;
    if (root == RegistryRoot::CurrentUser) {
        if (!env_.xdg_data_home.empty()) {
            folders.emplace_back(fs::path(env_.xdg_data_home) / "applications");
        } else if (!env_.home.empty()) {
            folders.emplace_back(fs::path(env_.home) / ".local/share/applications");
        }
        return folders;
    }
    const std::string dirs = env_.xdg_data_dirs.empty() ? "/usr/local/share:/usr/share" : env_.xdg_data_dirs;
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t colon = std::min(dirs.find(':', start), dirs.size());
        if (colon > start) {
            folders.emplace_back(fs::path(dirs.substr(start, colon - start)) / "applications");
        }
        start = colon + 1;
    }
    return folders;
}

std::optional<RegistryKeyData> LinuxRegistry::readKey(RegistryRoot root, std::wstring_view path) const {
    const std::wstring key = canonicalKey(path);
    if (root == RegistryRoot::CurrentUser && key == kSteamKey) {
        const std::string steam = steamRoot();
        if (steam.empty()) {
            return std::nullopt;
        }
        RegistryKeyData data;
        data.values.emplace_back(L"SteamPath", widenUtf8(steam));
        return data;
    }
    if (!key.starts_with(kUninstallKey)) {
        return std::nullopt;
    }
    const auto folders = applicationFolders(root);
    if (key.size() == kUninstallKey.size()) {
        // One sub-key per desktop-file id; the first folder that has an id wins, as XDG looks them up.
        RegistryKeyData data;
        std::set<std::string> seen;
        bool anyFolder = false;
        for (const auto& folder : folders) {
            std::error_code error;
            fs::directory_iterator it(folder, error);
            if (error) {
                continue;
            }
            anyFolder = true;
            for (; it != fs::directory_iterator(); it.increment(error)) {
                if (error) {
                    break;
                }
                const std::string file = it->path().filename().string();
                if (it->path().extension() == ".desktop" && seen.insert(file).second) {
                    data.sub_keys.push_back(widenUtf8(file));
                }
            }
        }
        if (!anyFolder) {
            return std::nullopt;
        }
        return data;
    }
    if (key[kUninstallKey.size()] != L'\\') {
        return std::nullopt;
    }
    const std::string id = narrowUtf8(std::wstring_view(path).substr(path.rfind(L'\\') + 1));
    if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") {
        return std::nullopt;
    }
    for (const auto& folder : folders) {
        const fs::path file = folder / id;
        std::error_code error;
        if (!fs::is_regular_file(file, error)) {
            continue;
        }
        const DesktopEntry entry = readDesktopEntry(file);
        RegistryKeyData data;
        if (entry.application && !entry.hidden && !entry.name.empty()) {
            data.values.emplace_back(L"DisplayName", widenUtf8(entry.name));
        }
        if (const std::string program = execProgram(entry.exec, env_.path); !program.empty()) {
            data.values.emplace_back(L"DisplayIcon", widenUtf8(program));
        }
        if (!entry.path.empty()) {
            data.values.emplace_back(L"InstallLocation", widenUtf8(entry.path));
        }
        return data;
    }
    return std::nullopt;
}

std::shared_ptr<RegistryBackend> systemRegistry() {
    static std::once_flag once;
    static std::shared_ptr<RegistryBackend> registry;
    std::call_once(once, [] { registry = std::make_shared<LinuxRegistry>(LinuxRegistry::processEnvironment()); });
    return registry;
}

} // namespace tarnova::platform

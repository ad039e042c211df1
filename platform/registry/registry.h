#pragma once

// A registry with Windows key semantics, for the readers that look for installed programs: key paths are
// compared without regard to letter case, a key's values keep their insertion order, and the 32-bit view
// of HKEY_LOCAL_MACHINE\SOFTWARE is the separate branch SOFTWARE\WOW6432Node. Two backends answer it: a
// store kept in a file (what fixtures and the simulated machine use) and this machine's own facts.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnova::platform {

// The root selectors of the registry readers: 0 HKEY_LOCAL_MACHINE, 1 HKEY_CURRENT_USER.
enum class RegistryRoot : int { LocalMachine = 0, CurrentUser = 1 };

// What one key holds at the moment it is opened.
struct RegistryKeyData {
    std::vector<std::wstring> sub_keys;                        // names as stored, in creation order
    std::vector<std::pair<std::wstring, std::wstring>> values; // text values, in insertion order
};

class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;
    // The key at `path` below `root` (components separated by backslashes), or nothing when it is absent.
    virtual std::optional<RegistryKeyData> readKey(RegistryRoot root, std::wstring_view path) const = 0;
    // Stores a text value, creating the key and its parents. False where the backend cannot be written.
    virtual bool writeString(RegistryRoot, std::wstring_view, std::wstring_view, std::wstring_view) { return false; }
    // Creates the key and its parents. False where the backend cannot be written.
    virtual bool createKey(RegistryRoot, std::wstring_view) { return false; }
};

// A registry kept in memory and in a file in the text form of Windows' registry exports:
//   [HKEY_CURRENT_USER\Software\Valve\Steam]
//   "SteamPath"="/home/user/.local/share/Steam"
// A value's text is UTF-8 with \" and \\ as the only escapes. Lines starting with ';' are comments.
class RegistryStore : public RegistryBackend {
public:
    RegistryStore();
    ~RegistryStore() override;

    // Throws std::runtime_error "<file>:<line>: <problem>" for a malformed file, and when it cannot be read.
    static std::shared_ptr<RegistryStore> loadFile(const std::filesystem::path& file);
    static std::shared_ptr<RegistryStore> parse(std::string_view text, const std::string& origin = "registry");
    std::string serialize() const;
    // Writes through a temporary file and a rename, so a reader never sees half a file.
    void saveFile(const std::filesystem::path& file) const;

    bool createKey(RegistryRoot root, std::wstring_view path) override;
    bool writeString(RegistryRoot root, std::wstring_view path, std::wstring_view name,
                     std::wstring_view value) override;
    std::optional<RegistryKeyData> readKey(RegistryRoot root, std::wstring_view path) const override;

private:
    struct Node;
    Node* find(RegistryRoot root, std::wstring_view path) const;
    Node* make(RegistryRoot root, std::wstring_view path);
    std::unique_ptr<Node> roots_[2];
};

// This machine's answers to the keys the installed-game readers ask for:
// - HKEY_CURRENT_USER\Software\Valve\Steam, "SteamPath": the Steam client's folder of the user (the
//   client for Linux keeps steamapps and config/libraryfolders.vdf under the user's home);
// - the uninstall keys (HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER ...\CurrentVersion\Uninstall): one sub-key
//   per XDG desktop entry of an installed application, with DisplayName (Name), DisplayIcon (the absolute
//   path of the program that Exec starts) and InstallLocation (Path) where the entry has them;
// - everything else (Epic Games, the compatibility store, the 32-bit branch) is absent.
class LinuxRegistry : public RegistryBackend {
public:
    struct Environment {
        std::string home;
        std::string xdg_data_home; // empty: <home>/.local/share
        std::string xdg_data_dirs; // colon-separated; empty: /usr/local/share:/usr/share
        std::string path;          // the program search path for Exec lines
    };
    explicit LinuxRegistry(Environment environment);
    static Environment processEnvironment();

    std::optional<RegistryKeyData> readKey(RegistryRoot root, std::wstring_view path) const override;

    // The Steam client's folder, empty when none is installed for the user.
    std::string steamRoot() const;

private:
    std::vector<std::filesystem::path> applicationFolders(RegistryRoot root) const;
    Environment env_;
};

// The registry of this process: this machine's facts, made on first use.
std::shared_ptr<RegistryBackend> systemRegistry();

// An open key: a snapshot of the key taken when it opens.
class RegistryKey {
public:
    RegistryKey() = default;
    explicit RegistryKey(std::shared_ptr<RegistryBackend> backend) : backend_(std::move(backend)) {}

    // root: 0 HKEY_LOCAL_MACHINE, 1 HKEY_CURRENT_USER, anything else fails. view: 0 the 64-bit view, 1 the
    // 32-bit view (HKEY_LOCAL_MACHINE\SOFTWARE\X is then SOFTWARE\WOW6432Node\X), anything else the default
    // (64-bit). A writable key needs a backend that can be written.
    bool open(int root, std::wstring_view sub_key, bool writable, int view);
    bool isOpen() const { return open_; }

    // Empties `out`; false when the key is not open or has no such value. Value names ignore letter case.
    bool readString(std::wstring_view name, std::wstring& out) const;
    bool writeString(std::wstring_view name, std::wstring_view value);
    // Number of sub-keys and the length of the longest sub-key name.
    std::optional<std::pair<uint32_t, uint32_t>> queryInfo() const;
    std::optional<std::wstring> subKeyName(uint32_t index, uint32_t max_length) const;
    std::vector<std::wstring> valueNames() const;

private:
    std::shared_ptr<RegistryBackend> backend_;
    bool open_ = false;
    bool writable_ = false;
    RegistryRoot root_ = RegistryRoot::CurrentUser;
    std::wstring path_;
    RegistryKeyData data_;
};

// Letter case folded the way key and value names are compared.
std::wstring foldRegistryName(std::wstring_view name);

} // namespace tarnova::platform

#pragma once

// One open key of the settings registry that the game scanners, the interface metrics and the system tweaks
// read and write. This system has no such registry: the keys live in a simulated store of the process (two
// roots, case-insensitive key and value names, typed values as bytes), which behaves as the program expects of
// the real one: reads report failure by their result, a key opened for reading refuses writes with "access
// denied" (5), and two setters throw.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnova::platform {

// 0 the machine's root, 1 the current user's root; any other value names no root.
enum RegistryRoot : int { registry_local_machine = 0, registry_current_user = 1 };
// 0 the 64-bit view, 1 the 32-bit view, anything else the process's default; the simulated store has one view.
enum RegistryView : int { registry_view_64 = 0, registry_view_32 = 1 };

inline constexpr uint32_t kRegistryAccessDenied = 5;

struct RegistryKeyInfo {
    uint32_t subKeyCount = 0;
    uint32_t longestSubKeyName = 0;
};

// A root and a sub-key path as one record.
struct RegistryPath {
    int root = registry_current_user;
    std::wstring path;
};

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens an existing key; with `writable` false every write fails with access denied.
    bool open(int root, const std::wstring& path, bool writable, int view = registry_view_64);
    // Creates the key and its missing parents, or opens it; always writable.
    bool create(int root, const std::wstring& path);
    bool create(const RegistryPath& path) { return create(path.root, path.path); }
    bool isOpen() const { return isOpen_; }

    // At most 4 (8) bytes of the value; false when not open, missing or longer. The stored type is not checked.
    bool readDword(const std::wstring& name, uint32_t& value) const;
    bool readQword(const std::wstring& name, uint64_t& value) const;
    // The value's text up to its first NUL character; expandable strings are not expanded.
    bool readString(const std::wstring& name, std::wstring& value) const;
    bool hasValue(const std::wstring& name) const;
    // The value names in the order they were first written.
    std::vector<std::wstring> valueNames() const;
    std::optional<RegistryKeyInfo> queryInfo() const;
    // The name of the sub-key at `index` (sub-keys in name order); none when the index is out of range or the
    // name is longer than `longestName`.
    std::optional<std::wstring> subKeyName(uint32_t index, uint32_t longestName) const;

    bool writeDword(const std::wstring& name, uint32_t value);
    // REG_SZ of (length + 1) * 2 bytes, the terminating NUL included.
    bool writeString(const std::wstring& name, const std::wstring& value);
    // Throw std::logic_error "Registry key is not opened", or std::runtime_error "Cannot set DWORD '%1%' (error
    // %2%)" / "Cannot set QWORD '%1%' (error %2%)" when the write fails.
    void setDword(const std::wstring& name, uint32_t value);
    void setQword(const std::wstring& name, uint64_t value);
    bool deleteValue(const std::wstring& name);

    // The stored size in bytes of a value; none when it is missing. For tests and diagnostics.
    std::optional<std::size_t> valueSize(const std::wstring& name) const;

    // Empties the simulated store (tests).
    static void clearStore();

private:
    // 0 on success, else the error code (2 not found, 5 access denied, 6 no key).
    uint32_t write(const std::wstring& name, uint32_t type, std::string bytes);

    bool isOpen_ = false;
    bool writable_ = false;
    int root_ = -1;
    std::wstring path_; // normalised: lower case, single backslashes, no leading or trailing one
};

} // namespace tarnova::platform

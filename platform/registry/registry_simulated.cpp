#include "platform/registry/registry_key.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <stdexcept>

namespace tarnova::platform {

namespace {

constexpr uint32_t kNotFound = 2;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kTypeString = 1;
constexpr uint32_t kTypeDword = 4;
constexpr uint32_t kTypeQword = 11;

struct Value {
    std::wstring name;
    uint32_t type = 0;
    std::string bytes;
};

struct Key {
    std::wstring name; // last component, as created
    std::vector<Value> values;
};

struct Store {
    std::mutex mutex;
    std::map<std::pair<int, std::wstring>, Key> keys;
};

Store& store() {
    static Store instance;
    return instance;
}

std::wstring lower(std::wstring text) {
    for (auto& c : text) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return text;
}

// Splits at backslashes, dropping empty parts.
std::vector<std::wstring> components(const std::wstring& path) {
    std::vector<std::wstring> parts;
    std::wstring part;
    for (wchar_t c : path) {
        if (c == L'\\') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

std::wstring join(const std::vector<std::wstring>& parts, std::size_t count) {
    std::wstring path;
    for (std::size_t i = 0; i < count; ++i) {
        path += (i == 0 ? L"" : L"\\") + parts[i];
    }
    return path;
}

bool validRoot(int root) {
    return root == registry_local_machine || root == registry_current_user;
}

// Texts are kept as UTF-16 code units, as the registry stores them.
std::string toUtf16(const std::wstring& text) {
    std::string bytes;
    auto unit = [&](uint32_t u) {
        bytes.push_back(static_cast<char>(u & 0xff));
        bytes.push_back(static_cast<char>((u >> 8) & 0xff));
    };
    for (wchar_t c : text) {
        auto code = static_cast<uint32_t>(c);
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xd800 + (code >> 10));
            unit(0xdc00 + (code & 0x3ff));
        } else {
            unit(code);
        }
    }
    unit(0);
    return bytes;
}

std::wstring fromUtf16(const std::string& bytes) {
    std::wstring text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t u = static_cast<uint8_t>(bytes[i]) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8);
        if (u == 0) {
            break;
        }
        if (u >= 0xd800 && u < 0xdc00 && i + 3 < bytes.size()) {
            const uint32_t low =
                static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 3])) << 8);
            if (low >= 0xdc00 && low < 0xe000) {
                u = 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            }
        }
        text += static_cast<wchar_t>(u);
    }
    return text;
}

std::string narrowLowBytes(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += static_cast<char>(static_cast<uint32_t>(c) & 0xff);
    }
    return out;
}

const Value* findValue(const Key& key, const std::wstring& name) {
    const std::wstring wanted = lower(name);
    for (const auto& value : key.values) {
        if (lower(value.name) == wanted) {
            return &value;
        }
    }
    return nullptr;
}

template <typename Number> bool readNumber(const Key* key, const std::wstring& name, Number& out) {
    const Value* value = key != nullptr ? findValue(*key, name) : nullptr;
    if (value == nullptr || value->bytes.size() > sizeof(Number)) {
        return false;
    }
    Number number = 0;
    std::memcpy(&number, value->bytes.data(), value->bytes.size());
    out = number;
    return true;
}

} // namespace

void RegistryKey::clearStore() {
    std::lock_guard lock(store().mutex);
    store().keys.clear();
}

bool RegistryKey::open(int root, const std::wstring& path, bool writable, int view) {
    (void)view;
    isOpen_ = false;
    if (!validRoot(root)) {
        return false;
    }
    const std::wstring normalised = lower(join(components(path), components(path).size()));
    std::lock_guard lock(store().mutex);
    if (!normalised.empty() && store().keys.count({root, normalised}) == 0) {
        return false;
    }
    root_ = root;
    path_ = normalised;
    writable_ = writable;
    isOpen_ = true;
    return true;
}

bool RegistryKey::create(int root, const std::wstring& path) {
    isOpen_ = false;
    if (!validRoot(root)) {
        return false;
    }
    const auto parts = components(path);
    std::lock_guard lock(store().mutex);
    for (std::size_t i = 1; i <= parts.size(); ++i) {
        auto& key = store().keys[{root, lower(join(parts, i))}];
        if (key.name.empty()) {
            key.name = parts[i - 1];
        }
    }
    root_ = root;
    path_ = lower(join(parts, parts.size()));
    writable_ = true;
    isOpen_ = true;
    return true;
}

namespace {
// The key of an open RegistryKey; null when it was deleted meanwhile. Call with the store's mutex held.
Key* keyOf(int root, const std::wstring& path) {
    auto found = store().keys.find({root, path});
    if (found == store().keys.end()) {
        if (path.empty()) {
            return &store().keys[{root, path}];
        }
        return nullptr;
    }
    return &found->second;
}
} // namespace

bool RegistryKey::readDword(const std::wstring& name, uint32_t& value) const {
    if (!isOpen_) {
        return false;
    }
    std::lock_guard lock(store().mutex);
    return readNumber(keyOf(root_, path_), name, value);
}

bool RegistryKey::readQword(const std::wstring& name, uint64_t& value) const {
    if (!isOpen_) {
        return false;
    }
    std::lock_guard lock(store().mutex);
    return readNumber(keyOf(root_, path_), name, value);
}

bool RegistryKey::readString(const std::wstring& name, std::wstring& value) const {
    value.clear();
    if (!isOpen_) {
        return false;
    }
    std::lock_guard lock(store().mutex);
    const Key* key = keyOf(root_, path_);
    const Value* found = key != nullptr ? findValue(*key, name) : nullptr;
    if (found == nullptr) {
        return false;
    }
    value = fromUtf16(found->bytes);
    return true;
}

bool RegistryKey::hasValue(const std::wstring& name) const {
    if (!isOpen_) {
        return false;
    }
    std::lock_guard lock(store().mutex);
    const Key* key = keyOf(root_, path_);
    return key != nullptr && findValue(*key, name) != nullptr;
}

std::optional<std::size_t> RegistryKey::valueSize(const std::wstring& name) const {
    if (!isOpen_) {
        return std::nullopt;
    }
    std::lock_guard lock(store().mutex);
    const Key* key = keyOf(root_, path_);
    const Value* found = key != nullptr ? findValue(*key, name) : nullptr;
    if (found == nullptr) {
        return std::nullopt;
    }
    return found->bytes.size();
}

std::vector<std::wstring> RegistryKey::valueNames() const {
    std::vector<std::wstring> names;
    if (!isOpen_) {
        return names;
    }
    std::lock_guard lock(store().mutex);
    if (const Key* key = keyOf(root_, path_)) {
        for (const auto& value : key->values) {
            names.push_back(value.name);
        }
    }
    return names;
}

namespace {
// The direct sub-keys' names in name order. Call with the store's mutex held.
std::vector<std::wstring> subKeys(int root, const std::wstring& path) {
    std::vector<std::wstring> names;
    const std::wstring prefix = path.empty() ? std::wstring() : path + L"\\";
    for (const auto& [id, key] : store().keys) {
        if (id.first != root || id.second.size() <= prefix.size() || id.second.compare(0, prefix.size(), prefix) != 0 ||
            id.second.find(L'\\', prefix.size()) != std::wstring::npos) {
            continue;
        }
        names.push_back(key.name);
    }
    return names;
}
} // namespace

std::optional<RegistryKeyInfo> RegistryKey::queryInfo() const {
    if (!isOpen_) {
        return std::nullopt;
    }
    std::lock_guard lock(store().mutex);
    if (keyOf(root_, path_) == nullptr) {
        return std::nullopt;
    }
    RegistryKeyInfo info;
    for (const auto& name : subKeys(root_, path_)) {
        ++info.subKeyCount;
        info.longestSubKeyName = std::max(info.longestSubKeyName, static_cast<uint32_t>(name.size()));
    }
    return info;
}

std::optional<std::wstring> RegistryKey::subKeyName(uint32_t index, uint32_t longestName) const {
    if (!isOpen_ || longestName == UINT32_MAX) {
        return std::nullopt;
    }
    std::lock_guard lock(store().mutex);
    const auto names = subKeys(root_, path_);
    if (index >= names.size() || names[index].size() > longestName) {
        return std::nullopt;
    }
    return names[index];
}

uint32_t RegistryKey::write(const std::wstring& name, uint32_t type, std::string bytes) {
    if (!isOpen_) {
        return kInvalidHandle;
    }
    if (!writable_) {
        return kRegistryAccessDenied;
    }
    std::lock_guard lock(store().mutex);
    Key* key = keyOf(root_, path_);
    if (key == nullptr) {
        return kNotFound;
    }
    const std::wstring wanted = lower(name);
    for (auto& value : key->values) {
        if (lower(value.name) == wanted) {
            value.type = type;
            value.bytes = std::move(bytes);
            return 0;
        }
    }
    key->values.push_back(Value{name, type, std::move(bytes)});
    return 0;
}

bool RegistryKey::writeDword(const std::wstring& name, uint32_t value) {
    return write(name, kTypeDword, std::string(reinterpret_cast<const char*>(&value), sizeof value)) == 0;
}

bool RegistryKey::writeString(const std::wstring& name, const std::wstring& value) {
    return write(name, kTypeString, toUtf16(value)) == 0;
}

void RegistryKey::setDword(const std::wstring& name, uint32_t value) {
    if (!isOpen_) {
        throw std::logic_error("Registry key is not opened");
    }
    const uint32_t error = write(name, kTypeDword, std::string(reinterpret_cast<const char*>(&value), sizeof value));
    if (error != 0) {
        throw std::runtime_error("Cannot set DWORD '" + narrowLowBytes(name) + "' (error " + std::to_string(error) +
                                 ")");
    }
}

void RegistryKey::setQword(const std::wstring& name, uint64_t value) {
    if (!isOpen_) {
        throw std::logic_error("Registry key is not opened");
    }
    const uint32_t error = write(name, kTypeQword, std::string(reinterpret_cast<const char*>(&value), sizeof value));
    if (error != 0) {
        throw std::runtime_error("Cannot set QWORD '" + narrowLowBytes(name) + "' (error " + std::to_string(error) +
                                 ")");
    }
}

bool RegistryKey::deleteValue(const std::wstring& name) {
    if (!isOpen_ || !writable_) {
        return false;
    }
    std::lock_guard lock(store().mutex);
    Key* key = keyOf(root_, path_);
    if (key == nullptr) {
        return false;
    }
    const std::wstring wanted = lower(name);
    auto found = std::find_if(key->values.begin(), key->values.end(),
                              [&](const Value& value) { return lower(value.name) == wanted; });
    if (found == key->values.end()) {
        return false;
    }
    key->values.erase(found);
    return true;
}

} // namespace tarnova::platform

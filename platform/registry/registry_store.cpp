#include "platform/registry/registry.h"

#include "platform/process/process_name.h"

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace tarnova::platform {

std::wstring foldRegistryName(std::wstring_view name) {
    std::wstring out(name);
    for (auto& c : out) {
        c = wchar_t(std::towlower(wint_t(c)));
    }
    return out;
}

namespace {

std::vector<std::wstring_view> splitPath(std::wstring_view path) {
    std::vector<std::wstring_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        const size_t next = path.find(L'\\', i);
        const size_t stop = next == std::wstring_view::npos ? path.size() : next;
        if (stop > i) {
            parts.push_back(path.substr(i, stop - i));
        }
        i = stop + 1;
    }
    return parts;
}

const char* rootName(int index) {
    return index == 0 ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string quote(std::wstring_view text) {
    std::string out = "\"";
    for (char c : narrowUtf8(text)) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace

struct RegistryStore::Node {
    std::wstring name;
    std::vector<std::unique_ptr<Node>> children;
    std::unordered_map<std::wstring, Node*> by_name; // folded name -> child
    std::vector<std::pair<std::wstring, std::wstring>> values;

    Node* child(std::wstring_view part) const {
        auto found = by_name.find(foldRegistryName(part));
        return found == by_name.end() ? nullptr : found->second;
    }
};

RegistryStore::RegistryStore() {
    roots_[0] = std::make_unique<Node>();
    roots_[1] = std::make_unique<Node>();
}

RegistryStore::~RegistryStore() = default;

RegistryStore::Node* RegistryStore::find(RegistryRoot root, std::wstring_view path) const {
    Node* node = roots_[int(root) == 0 ? 0 : 1].get();
    for (auto part : splitPath(path)) {
        node = node->child(part);
        if (!node) {
            return nullptr;
        }
    }
    return node;
}

RegistryStore::Node* RegistryStore::make(RegistryRoot root, std::wstring_view path) {
    Node* node = roots_[int(root) == 0 ? 0 : 1].get();
    for (auto part : splitPath(path)) {
        Node* next = node->child(part);
        if (!next) {
            auto fresh = std::make_unique<Node>();
            fresh->name = std::wstring(part);
            next = fresh.get();
            node->by_name.emplace(foldRegistryName(part), next);
            node->children.push_back(std::move(fresh));
        }
        node = next;
    }
    return node;
}

bool RegistryStore::createKey(RegistryRoot root, std::wstring_view path) {
    make(root, path);
    return true;
}

bool RegistryStore::writeString(RegistryRoot root, std::wstring_view path, std::wstring_view name,
                                std::wstring_view value) {
    Node* node = make(root, path);
    const std::wstring folded = foldRegistryName(name);
    for (auto& [n, v] : node->values) {
        if (foldRegistryName(n) == folded) {
            v = std::wstring(value);
            return true;
        }
    }
    node->values.emplace_back(std::wstring(name), std::wstring(value));
    return true;
}

std::optional<RegistryKeyData> RegistryStore::readKey(RegistryRoot root, std::wstring_view path) const {
    const Node* node = find(root, path);
    if (!node) {
        return std::nullopt;
    }
    RegistryKeyData data;
    for (const auto& child : node->children) {
        data.sub_keys.push_back(child->name);
    }
    data.values = node->values;
    return data;
}

std::string RegistryStore::serialize() const {
    std::string out = "; Tarnova registry\n";
    struct Walk {
        std::string& out;
        void operator()(const Node& node, const std::string& path) const {
            if (!node.values.empty() || node.children.empty()) {
                out += "\n[" + path + "]\n";
                for (const auto& [name, value] : node.values) {
                    out += quote(name) + "=" + quote(value) + "\n";
                }
            }
            for (const auto& child : node.children) {
                (*this)(*child, path + "\\" + narrowUtf8(child->name));
            }
        }
    };
    for (int i = 0; i < 2; ++i) {
        for (const auto& child : roots_[i]->children) {
            Walk{out}(*child, std::string(rootName(i)) + "\\" + narrowUtf8(child->name));
        }
    }
    return out;
}

std::shared_ptr<RegistryStore> RegistryStore::parse(std::string_view text, const std::string& origin) {
    auto store = std::make_shared<RegistryStore>();
    Node* current = nullptr;
    size_t line_number = 0;
    size_t pos = 0;
    auto fail = [&](const std::string& problem) {
        throw std::runtime_error(origin + ":" + std::to_string(line_number) + ": " + problem);
    };
    // Reads a quoted text at `i`, leaving `i` after its closing quote.
    auto readQuoted = [&](std::string_view line, size_t& i) {
        if (i >= line.size() || line[i] != '"') {
            fail("expected a quoted text");
        }
        std::string out;
        for (++i; i < line.size(); ++i) {
            if (line[i] == '\\') {
                if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\')) {
                    fail("unknown escape");
                }
                out.push_back(line[++i]);
            } else if (line[i] == '"') {
                ++i;
                return widenUtf8(out);
            } else {
                out.push_back(line[i]);
            }
        }
        fail("quote not closed");
        return std::wstring();
    };
    while (pos < text.size()) {
        const size_t end = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (line.empty() || line.front() == ';' || line.starts_with("REGEDIT4") ||
            line.starts_with("Windows Registry Editor")) {
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') {
                fail("key line without ']'");
            }
            const std::wstring full = widenUtf8(std::string(line.substr(1, line.size() - 2)));
            const size_t slash = full.find(L'\\');
            const std::wstring head = foldRegistryName(full.substr(0, slash));
            RegistryRoot root = RegistryRoot::CurrentUser;
            if (head == L"hkey_local_machine" || head == L"hklm") {
                root = RegistryRoot::LocalMachine;
            } else if (head == L"hkey_current_user" || head == L"hkcu") {
                root = RegistryRoot::CurrentUser;
            } else {
                fail("unknown root key");
            }
            current = store->make(root, slash == std::wstring::npos ? L"" : std::wstring_view(full).substr(slash + 1));
            continue;
        }
        if (!current) {
            fail("value outside a key");
        }
        size_t i = 0;
        std::wstring name;
        if (line.front() == '@') {
            i = 1; // the key's default value, which has the empty name
        } else {
            name = readQuoted(line, i);
        }
        if (i >= line.size() || line[i] != '=') {
            fail("expected '=' after the value name");
        }
        ++i;
        std::wstring value = readQuoted(line, i);
        if (i != line.size()) {
            fail("text after the value");
        }
        const std::wstring folded = foldRegistryName(name);
        auto same = std::find_if(current->values.begin(), current->values.end(),
                                 [&](const auto& v) { return foldRegistryName(v.first) == folded; });
        if (same != current->values.end()) {
            same->second = std::move(value);
        } else {
            current->values.emplace_back(std::move(name), std::move(value));
        }
    }
    return store;
}

std::shared_ptr<RegistryStore> RegistryStore::loadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error(file.string() + ": cannot be read");
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    return parse(buffer.str(), file.string());
}

void RegistryStore::saveFile(const std::filesystem::path& file) const {
    const auto temporary = std::filesystem::path(file.string() + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << serialize();
        out.flush();
        if (!out) {
            throw std::runtime_error(temporary.string() + ": cannot be written");
        }
    }
    std::filesystem::rename(temporary, file);
}

// ---- keys

bool RegistryKey::open(int root, std::wstring_view sub_key, bool writable, int view) {
    open_ = false;
    data_ = {};
    if ((root != 0 && root != 1) || !backend_) {
        return false;
    }
    root_ = RegistryRoot(root);
    path_ = std::wstring(sub_key);
    // The 32-bit view of the machine's SOFTWARE branch is its WOW6432Node sub-key.
    if (view == 1 && root_ == RegistryRoot::LocalMachine) {
        const std::wstring folded = foldRegistryName(path_);
        if (folded.starts_with(L"software\\") && !folded.starts_with(L"software\\wow6432node")) {
            path_.insert(9, L"WOW6432Node\\");
        }
    }
    if (writable) {
        // Creating the key is what opening for writing does on a registry that can be written.
        if (!backend_->readKey(root_, path_) && !backend_->createKey(root_, path_)) {
            return false;
        }
    }
    auto data = backend_->readKey(root_, path_);
    if (!data) {
        return false;
    }
    data_ = std::move(*data);
    writable_ = writable;
    open_ = true;
    return true;
}

bool RegistryKey::readString(std::wstring_view name, std::wstring& out) const {
    out.clear();
    if (!open_) {
        return false;
    }
    const std::wstring folded = foldRegistryName(name);
    for (const auto& [n, v] : data_.values) {
        if (foldRegistryName(n) == folded) {
            // Like a registry text: up to the first zero character.
            out = v.substr(0, v.find(L'\0'));
            return true;
        }
    }
    return false;
}

bool RegistryKey::writeString(std::wstring_view name, std::wstring_view value) {
    if (!open_ || !writable_ || !backend_->writeString(root_, path_, name, value)) {
        return false;
    }
    if (auto data = backend_->readKey(root_, path_)) {
        data_ = std::move(*data);
    }
    return true;
}

std::optional<std::pair<uint32_t, uint32_t>> RegistryKey::queryInfo() const {
    if (!open_) {
        return std::nullopt;
    }
    uint32_t longest = 0;
    for (const auto& name : data_.sub_keys) {
        longest = std::max(longest, uint32_t(name.size()));
    }
    return std::make_pair(uint32_t(data_.sub_keys.size()), longest);
}

std::optional<std::wstring> RegistryKey::subKeyName(uint32_t index, uint32_t max_length) const {
    if (!open_ || index >= data_.sub_keys.size() || data_.sub_keys[index].size() > max_length) {
        return std::nullopt;
    }
    return data_.sub_keys[index];
}

std::vector<std::wstring> RegistryKey::valueNames() const {
    std::vector<std::wstring> names;
    if (open_) {
        for (const auto& [n, v] : data_.values) {
            names.push_back(n);
        }
    }
    return names;
}

} // namespace tarnova::platform

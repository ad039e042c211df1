#pragma once

// A domain-name tree over a record type: names and "*.domain" templates are stored label by label from the
// top-level label down, each with one shared record, and a concrete name yields every record that matches it,
// the exact name first and then the templates from the longest to the shortest.
//
// The tree has no lock: its owner serialises every call on one tree. Labels compare byte for byte.

#include "core/log.h"

#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnova {

namespace name_tree_detail {

// Templates must be an asterisk label in front of a domain that holds no further asterisk.
inline bool template_is_valid(std::string_view name) {
    static const std::regex pattern("\\*\\.[^\\*]+", std::regex::ECMAScript);
    return std::regex_match(name.begin(), name.end(), pattern);
}

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

} // namespace name_tree_detail

template <typename R> class NameTreeNode {
public:
    using Record = R;
    using RecordPtr = std::shared_ptr<R>;

    NameTreeNode() = default;
    NameTreeNode(const NameTreeNode&) = delete;
    NameTreeNode& operator=(const NameTreeNode&) = delete;
    NameTreeNode(NameTreeNode&&) noexcept = default;
    NameTreeNode& operator=(NameTreeNode&&) noexcept = default;

    // The record of the name or template, made on first use; null for a template that breaks the asterisk
    // rule (logged), in which case the tree is left as it was.
    RecordPtr find_or_create(std::string_view name) {
        if (name.find('*') != std::string_view::npos && !name_tree_detail::template_is_valid(name)) {
            logError("Asterisk (*) in domain name template may be used only for subdomains");
            return nullptr;
        }
        // Every full stop separates two labels, so empty labels are kept and the empty name is one empty label.
        NameTreeNode* node = this;
        size_t end = name.size();
        while (true) {
            const size_t dot = end == 0 ? std::string_view::npos : name.rfind('.', end - 1);
            const size_t start = dot == std::string_view::npos ? 0 : dot + 1;
            node = &node->child_for(name.substr(start, end - start));
            if (dot == std::string_view::npos) {
                break;
            }
            end = dot;
        }
        if (!node->record_) {
            node->record_ = std::make_shared<R>();
        }
        return node->record_;
    }

    // Every record that matches the concrete name given by its labels, leftmost label first. `Labels` is any
    // random-access sequence of string views into the caller's buffer. Appends to `out`.
    template <typename Labels> void find_matches(const Labels& labels, std::vector<RecordPtr>& out) const {
        match(labels, labels.size(), out);
    }

    template <typename Labels> std::vector<RecordPtr> find_matches(const Labels& labels) const {
        std::vector<RecordPtr> out;
        match(labels, labels.size(), out);
        return out;
    }

    bool empty() const { return children_.empty() && !record_; }

private:
    NameTreeNode& child_for(std::string_view label) {
        auto it = children_.find(label);
        if (it == children_.end()) {
            it = children_.emplace(std::string(label), NameTreeNode{}).first;
        }
        return it->second;
    }

    template <typename Labels> void match(const Labels& labels, size_t remaining, std::vector<RecordPtr>& out) const {
        if (remaining == 0) {
            if (record_) {
                out.push_back(record_);
            }
            return;
        }
        const std::string_view label(labels[remaining - 1]);
        if (auto it = children_.find(label); it != children_.end()) {
            it->second.match(labels, remaining - 1, out);
        }
        if (auto it = children_.find(std::string_view("*")); it != children_.end() && it->second.record_) {
            out.push_back(it->second.record_);
        }
    }

    std::unordered_map<std::string, NameTreeNode, name_tree_detail::StringHash, std::equal_to<>> children_;
    RecordPtr record_;
};

} // namespace tarnova

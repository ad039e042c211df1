#pragma once

// Instance counting of long-lived classes: each object gets an id (1 for the first of its class) and the Debug
// log shows construction and destruction with the live total.

#include "core/log.h"

#include <boost/core/demangle.hpp>
#include <boost/format.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <typeinfo>

namespace tarnova {

template <typename T> class Countable {
public:
    Countable() : id_(next_id().fetch_add(1) + 1) {
        const int64_t total = live().fetch_add(1) + 1;
        if (isLogEnabled()) {
            name_ = "class " + boost::core::demangle(typeid(T).name()) + " #" + std::to_string(id_);
            logDebugFormat(boost::format("Constructed %1% (total: %2%)") % name_ % total);
        }
    }
    ~Countable() {
        const int64_t total = live().fetch_sub(1) - 1;
        if (isLogEnabled() && !name_.empty()) {
            logDebugFormat(boost::format("Destructed %1% (total: %2%)") % name_ % total);
        }
    }
    Countable(const Countable&) = delete;
    Countable& operator=(const Countable&) = delete;

    uint64_t countable_id() const { return id_; }
    const std::string& countable_name() const { return name_; }
    static int64_t countable_total() { return live().load(); }

private:
    static std::atomic<uint64_t>& next_id() {
        static std::atomic<uint64_t> value{0};
        return value;
    }
    static std::atomic<int64_t>& live() {
        static std::atomic<int64_t> value{0};
        return value;
    }
    uint64_t id_;
    std::string name_;
};

} // namespace tarnova

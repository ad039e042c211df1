#pragma once

// The rule of a shaping class: a priority, a limit of its own, or blocking. Limits are kilobits per second.

#include "platform/flow_control/flow_control.h"

#include <QMetaType>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnova {

enum class ShapingPolicy : int32_t { SecondaryPrio = 0, PrimaryPrio = 1, CustomLimit = 2, Block = 3 };

// "SecondaryPrio", "PrimaryPrio", "CustomLimit", "Block"; the empty text for any other value.
QString shaping_policy_name(ShapingPolicy policy);
// Exact, case-sensitive match of a name above.
std::optional<ShapingPolicy> parse_shaping_policy(const QString& text);

struct ShapingRule {
    ShapingPolicy policy = ShapingPolicy::SecondaryPrio;
    uint64_t dl_limit = 0; // kbit/s
    uint64_t ul_limit = 0; // kbit/s

    bool operator==(const ShapingRule&) const = default;
    bool is_default() const { return *this == ShapingRule{}; }
    // "<policy=CustomLimit, dl=800, ul=0>", for log lines.
    std::string text() const;
    // Bytes per second for the flow controls: the own limits only for an active CustomLimit rule, else none.
    platform::flow_control::Limits flow_limits(bool active) const;
};

// kbit/s to bytes per second as the flow controls take them (× 1000 / 8, rounded down).
inline uint64_t kbps_to_bytes_per_second(uint64_t kbps) {
    return kbps * 1000 / 8;
}

struct StoredRule {
    ShapingRule rule;
    // The display name the page showed when the rule was set; may be empty.
    QString label;
};

// A rule that packet-side threads read while the GUI thread replaces it: loaded and stored whole.
class AtomicRule {
public:
    ShapingRule load() const {
        lock();
        ShapingRule r = rule_;
        unlock();
        return r;
    }
    void store(const ShapingRule& rule) {
        lock();
        rule_ = rule;
        unlock();
    }

private:
    void lock() const {
        while (flag_.test_and_set(std::memory_order_acquire)) {
            flag_.wait(true, std::memory_order_relaxed);
        }
    }
    void unlock() const {
        flag_.clear(std::memory_order_release);
        flag_.notify_one();
    }
    mutable std::atomic_flag flag_;
    ShapingRule rule_;
};

} // namespace tarnova

Q_DECLARE_METATYPE(tarnova::ShapingRule)
Q_DECLARE_METATYPE(tarnova::ShapingPolicy)

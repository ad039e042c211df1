#pragma once

// Measured round-trip times and the guard around members that one part of the code may replace while
// others read them.

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace libtarnova {

// One round-trip time in whole milliseconds, compared as a signed number.
struct Ping {
    int32_t milliseconds = 0;

    friend constexpr bool operator==(const Ping&, const Ping&) noexcept = default;
    friend constexpr auto operator<=>(const Ping&, const Ping&) noexcept = default;
};

// Round-trip times to one bridge over one local interface. An empty optional is "not measured"; zero
// milliseconds is a valid measurement.
struct DualStackPing {
    std::optional<Ping> ipv4;
    std::optional<Ping> ipv6;

    bool empty() const noexcept { return !ipv4 && !ipv6; }
    // The smaller of the values present; on a tie the IPv6 one, so a route may be offered over IPv6.
    std::optional<Ping> best() const noexcept {
        if (ipv4 && ipv6) {
            return ipv6->milliseconds <= ipv4->milliseconds ? ipv6 : ipv4;
        }
        return ipv4 ? ipv4 : ipv6;
    }
    bool best_is_ipv6() const noexcept { return ipv6 && (!ipv4 || ipv6->milliseconds <= ipv4->milliseconds); }
};

// A checker of correct use around a replaceable member, not a lock: nothing ever waits. Any number of
// readers, or one writer; a conflicting request throws, so a re-entrant replacement while a reader still
// holds the value, or use from a second thread, shows up as an exception instead of a silent race.
template <typename T> class AccessGuard {
public:
    class Immutable {
    public:
        explicit Immutable(const AccessGuard& guard) : guard_(&guard) {
            if (guard.mutable_taken.load()) {
                throw std::logic_error("Mutable reference has been already taken.");
            }
            guard.immutable_count.fetch_add(1);
        }
        Immutable(const Immutable&) = delete;
        Immutable& operator=(const Immutable&) = delete;
        ~Immutable() { guard_->immutable_count.fetch_sub(1); }

        const T& operator*() const noexcept { return guard_->guarded; }
        const T* operator->() const noexcept { return &guard_->guarded; }

    private:
        const AccessGuard* guard_;
    };

    class Mutable {
    public:
        explicit Mutable(AccessGuard& guard) : guard_(&guard) {
            if (guard.mutable_taken.exchange(true)) {
                throw std::logic_error("Mutable reference has been already taken.");
            }
            if (guard.immutable_count.load() != 0) {
                guard.mutable_taken.store(false);
                throw std::logic_error("Not allowed to take mutable reference when there is an immutable one.");
            }
        }
        Mutable(const Mutable&) = delete;
        Mutable& operator=(const Mutable&) = delete;
        ~Mutable() { guard_->mutable_taken.exchange(false); }

        T& operator*() const noexcept { return guard_->guarded; }
        T* operator->() const noexcept { return &guard_->guarded; }

    private:
        AccessGuard* guard_;
    };

    AccessGuard() = default;
    explicit AccessGuard(T value) : guarded(std::move(value)) {}
    AccessGuard(const AccessGuard&) = delete;
    AccessGuard& operator=(const AccessGuard&) = delete;

    Immutable take_immutable() const { return Immutable(*this); }
    Mutable take_mutable() { return Mutable(*this); }

    mutable std::atomic<uint64_t> immutable_count{0};
    std::atomic<bool> mutable_taken{false};
    T guarded{};
};

} // namespace libtarnova

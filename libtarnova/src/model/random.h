#pragma once

// The per-thread random engine of route choice: ties among equal pings fall to a random bridge or server
// without a lock, because each thread has its own engine.

#include <algorithm>
#include <cstddef>
#include <random>

namespace libtarnova {

inline std::minstd_rand& thread_random_engine() {
    thread_local std::minstd_rand engine = [] {
        std::random_device device;
        auto seed = static_cast<std::minstd_rand::result_type>(device() % 2147483647u);
        return std::minstd_rand(seed == 0 ? 1 : seed);
    }();
    return engine;
}

template <typename Vector> void shuffle_in_place(Vector& items) {
    std::shuffle(items.begin(), items.end(), thread_random_engine());
}

// Uniform in [0, bound); bound > 0.
inline size_t uniform_index(size_t bound) {
    std::uniform_int_distribution<size_t> distribution(0, bound - 1);
    return distribution(thread_random_engine());
}

} // namespace libtarnova

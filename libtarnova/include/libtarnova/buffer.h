#pragma once

#include <libtarnova/export.h>

#include <cstddef>
#include <cstdint>

namespace libtarnova {

// A non-owning view of received bytes, passed by value. The null view means "nothing"; a view with a
// pointer and size 0 is something empty (a field that is present with no payload), and the two stay
// distinguishable.
class TARNOVA_API BufferView {
public:
    constexpr BufferView() noexcept = default;
    constexpr BufferView(const std::uint8_t* data, std::uint64_t size) noexcept : data_(data), size_(size) {}

    constexpr const std::uint8_t* data() const noexcept { return data_; }
    constexpr std::uint64_t size() const noexcept { return size_; }
    constexpr bool present() const noexcept { return data_ != nullptr; }
    constexpr bool empty() const noexcept { return size_ == 0; }

private:
    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
};

// The byte buffer in which one message is built, and the receive buffer of a bridge socket.
// An owning buffer lives on the C heap and grows to exactly the size asked for (callers that want steps
// choose them); a non-owning buffer wraps caller memory of a fixed capacity and never frees it, so that a
// small message can be built with no heap allocation at all.
class TARNOVA_API Buffer {
public:
    Buffer() noexcept = default;
    Buffer(std::uint8_t* memory, std::uint64_t capacity) noexcept;
    ~Buffer();

    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // An owning copy of the bytes in use.
    Buffer clone() const;

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::uint64_t size() const noexcept { return size_; }
    std::uint64_t capacity() const noexcept { return capacity_; }
    bool owns_data() const noexcept { return owns_; }
    bool empty() const noexcept { return size_ == 0; }
    BufferView view() const noexcept { return BufferView(data_, size_); }

    // Shrinking or growing within capacity only changes the size. Growing an owning buffer past its capacity
    // reallocates to exactly new_size (std::bad_alloc on failure); a non-owning one throws std::logic_error
    // "The buffer does not own data".
    void resize(std::uint64_t new_size);
    // Makes room for new_capacity bytes without changing the size; same rules as resize.
    void reserve(std::uint64_t new_capacity);
    void clear() noexcept { size_ = 0; }

    // Grows the size by n bytes and returns the start of the new bytes (uninitialised).
    // std::overflow_error "addition result too large" when the size would wrap.
    std::uint8_t* grow_by(std::uint64_t n);
    void append(const void* bytes, std::uint64_t n);

private:
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t capacity_ = 0;
    bool owns_ = true;
};

} // namespace libtarnova

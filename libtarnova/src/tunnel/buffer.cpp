#include <libtarnova/buffer.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace libtarnova {

Buffer::Buffer(std::uint8_t* memory, std::uint64_t capacity) noexcept
    : data_(memory), size_(0), capacity_(memory != nullptr ? capacity : 0), owns_(false) {}

Buffer::~Buffer() {
    release();
}

Buffer::Buffer(Buffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_), owns_(other.owns_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
    other.owns_ = true;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        owns_ = other.owns_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
        other.owns_ = true;
    }
    return *this;
}

Buffer Buffer::clone() const {
    Buffer copy;
    copy.resize(size_);
    if (size_ != 0) {
        std::memcpy(copy.data_, data_, size_);
    }
    return copy;
}

void Buffer::reserve(std::uint64_t new_capacity) {
    if (new_capacity <= capacity_) {
        return;
    }
    if (!owns_) {
        throw std::logic_error("The buffer does not own data");
    }
    if (new_capacity > SIZE_MAX) {
        throw std::bad_alloc();
    }
    void* grown = std::realloc(data_, static_cast<std::size_t>(new_capacity));
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = new_capacity;
}

void Buffer::resize(std::uint64_t new_size) {
    reserve(new_size);
    size_ = new_size;
}

std::uint8_t* Buffer::grow_by(std::uint64_t n) {
    if (n > UINT64_MAX - size_) {
        throw std::overflow_error("addition result too large");
    }
    const std::uint64_t old_size = size_;
    resize(old_size + n);
    return data_ + old_size;
}

void Buffer::append(const void* bytes, std::uint64_t n) {
    std::uint8_t* target = grow_by(n);
    if (n != 0) {
        std::memcpy(target, bytes, n);
    }
}

void Buffer::release() noexcept {
    if (owns_ && data_ != nullptr) {
        std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

} // namespace libtarnova

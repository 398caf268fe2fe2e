#pragma once
// A byte buffer that grows without copying: it lives in an anonymous mapping that is remapped
// when it needs more room, so the kernel moves its pages instead of copying them. A large body
// received piece by piece therefore never needs two copies of itself at once.

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvex::platform {

class GrowingBuffer {
  public:
    GrowingBuffer() = default;
    GrowingBuffer(GrowingBuffer&& other) noexcept;
    GrowingBuffer& operator=(GrowingBuffer&& other) noexcept;
    GrowingBuffer(const GrowingBuffer&) = delete;
    GrowingBuffer& operator=(const GrowingBuffer&) = delete;
    ~GrowingBuffer();

    // Adds `bytes` at the end; false, with the buffer unchanged, when no memory can be had.
    [[nodiscard]] bool append(std::span<const std::uint8_t> bytes);

    [[nodiscard]] const std::uint8_t* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    [[nodiscard]] const std::uint8_t* begin() const { return data_; }
    [[nodiscard]] const std::uint8_t* end() const { return data_ + size_; }

  private:
    void release();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // bytes mapped; pages past size_ are never touched
};

}  // namespace orvex::platform

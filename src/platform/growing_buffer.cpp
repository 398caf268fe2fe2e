/*
 * Implements the buffer's growth and ownership on Linux memory mappings. append() maps a first
 * region or remaps the present one when the free room is too small, then copies the new bytes
 * behind the old. Moves hand the mapping over and leave the source empty, so release() unmaps it
 * once.
 */
#include "platform/growing_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <utility>

namespace orvex::platform {

namespace {

constexpr std::size_t FIRST_CAPACITY = 64 * 1024;

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

GrowingBuffer::GrowingBuffer(GrowingBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

GrowingBuffer& GrowingBuffer::operator=(GrowingBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

GrowingBuffer::~GrowingBuffer() { release(); }

void GrowingBuffer::release() {
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

bool GrowingBuffer::append(std::span<const std::uint8_t> bytes) {
    // Keeps null pointers out of memcpy when nothing is mapped yet.
    if (bytes.empty()) return true;
    // Compared by subtraction, as size_ never exceeds capacity_ while a sum could wrap.
    if (bytes.size() > capacity_ - size_) {
        // Kept to half the address range, so doubling the room can never overflow.
        constexpr std::size_t LIMIT = std::numeric_limits<std::size_t>::max() / 2;
        if (bytes.size() > LIMIT - size_) return false;
        const std::size_t needed = size_ + bytes.size();
        // Doubling keeps the number of remaps small; the mapped room that is never written
        // costs address space only, not memory.
        std::size_t capacity = capacity_ ? capacity_ : FIRST_CAPACITY;
        while (capacity < needed) capacity *= 2;
        // Rounds up to whole pages. For 100000 bytes into an empty buffer, 65536 doubles to
        // 131072, already a multiple of 4096.
        capacity = (capacity + page_size() - 1) / page_size() * page_size();
        void* grown = data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                            : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A failed mremap leaves the old mapping intact, and no member has changed yet.
        if (grown == MAP_FAILED) return false;
        // The mapping may have moved, so pointers taken from data() earlier are no longer valid.
        data_ = static_cast<std::uint8_t*>(grown);
        capacity_ = capacity;
    }
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
}

}  // namespace orvex::platform

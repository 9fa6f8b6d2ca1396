// Memory for large pixel buffers (whole pages, hundreds of megabytes).
//
// Not zeroed: such buffers are written in full right after they are made, and
// zeroing them first is wasted work on one thread. Buffers of several
// megabytes are backed by huge pages where the kernel allows, so writing them
// the first time takes a few hundred page faults instead of tens of thousands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace korvale {

// Throws std::bad_alloc when the memory cannot be had.
void* allocate_pixel_memory(std::size_t bytes);
void free_pixel_memory(void* p) noexcept;

template <class T>
struct PixelAllocator {
    using value_type = T;
    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_pixel_memory(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) noexcept { free_pixel_memory(p); }
    // New elements are left uninitialised.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const PixelAllocator<U>&) const noexcept {
        return true;
    }
};

using PixelBytes = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

struct PixelMemoryDeleter {
    void operator()(std::uint8_t* p) const noexcept { free_pixel_memory(p); }
};
using PixelMemory = std::unique_ptr<std::uint8_t[], PixelMemoryDeleter>;

}  // namespace korvale

/*
 * Serves small requests from malloc and those from 8 MiB up from huge-page-aligned memory; one
 * free function fits both.
 */
#include "common/pixel_memory.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace korvale {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void* allocate_pixel_memory(std::size_t bytes) {
    if (bytes < 4 * kHugePage) {
        if (void* p = std::malloc(bytes ? bytes : 1)) return p;
        throw std::bad_alloc();
    }
    // Rounded up to whole huge pages, as aligned_alloc expects: 9 MiB becomes 10 MiB.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    (void)::madvise(p, rounded, MADV_HUGEPAGE);  // a hint; without it the memory works the same
    return p;
}

void free_pixel_memory(void* p) noexcept { std::free(p); }

}  // namespace korvale

/*
 * Splits a range of rows into contiguous bands and runs the body on them at the same time. The
 * calling thread takes the first band while short-lived threads take the others, and the call
 * returns only after those threads have been joined. The number of bands is the least of the
 * processors allowed, a fixed cap and what the row count justifies.
 */
#include "common/row_bands.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace korvale {

namespace {
constexpr unsigned kMaxThreads = 8;
}  // namespace

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void for_row_bands(uint32_t rows, uint32_t min_rows_per_band, const std::function<void(uint32_t, uint32_t)>& body) {
    if (rows == 0) return;
    const unsigned hw = usable_processors();
    const uint32_t by_size = std::max<uint32_t>(1, rows / std::max<uint32_t>(1, min_rows_per_band));
    const uint32_t bands = std::min<uint32_t>({hw, kMaxThreads, by_size});
    if (bands <= 1) {
        body(0, rows);
        return;
    }
    std::vector<std::jthread> threads;
    threads.reserve(bands - 1);
    // The first `extra` bands take one row more: 10 rows in 4 bands gives 3, 3, 2, 2.
    const uint32_t per = rows / bands, extra = rows % bands;
    uint32_t start = 0;
    uint32_t first_end = 0;
    for (uint32_t b = 0; b < bands; ++b) {
        const uint32_t n = per + (b < extra ? 1 : 0);
        if (b == 0) {
            first_end = n;
        } else {
            // `start` is copied because the loop goes on changing it; `body` can be a reference
            // because the threads join before this function returns.
            threads.emplace_back([&body, start, n] { body(start, start + n); });
        }
        start += n;
    }
    body(0, first_end);
    // The threads join as the vector goes.
}

uint32_t rows_for_bytes(size_t row_bytes, size_t bytes) {
    return static_cast<uint32_t>(std::clamp<size_t>(bytes / std::max<size_t>(row_bytes, 1), 1, UINT32_MAX));
}

}  // namespace korvale

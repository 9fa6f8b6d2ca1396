// Row-parallel pixel loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace korvale {

// Runs body(first_row, end_row) over [0, rows) split into bands, on up to one
// thread per processor (at most 8), when there are at least min_rows_per_band
// rows for each thread; otherwise on the calling thread. Threads: usable_processors().
void for_row_bands(uint32_t rows, uint32_t min_rows_per_band, const std::function<void(uint32_t, uint32_t)>& body);

// Processors this process may run on (its affinity mask, as taskset sets it), at least 1.
unsigned usable_processors();

// Rows of `rows` bands that hold about `bytes` of work each.
uint32_t rows_for_bytes(size_t row_bytes, size_t bytes);

}  // namespace korvale

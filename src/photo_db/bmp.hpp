// Our own BMP decoder (BITMAPCOREHEADER to BITMAPV5HEADER; 1, 2, 4, 8, 16, 24 and
// 32 bits; uncompressed, RLE8, RLE4 and bit fields). Every offset and size read from
// the file is checked in 64-bit arithmetic.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace korvale::photo_db::bmp {

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool alpha = false;  // RGBA when set, else RGB
};

// The size and layout, from the headers alone.
Result<Header> read_header(std::span<const std::uint8_t> file);

// Every pixel, 8-bit RGB or RGBA as the header says, rows top to bottom. Fails
// without allocating when that takes more than max_bytes.
Result<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes);

}  // namespace korvale::photo_db::bmp

// Our BMP decoder on any bytes: no over-read (ASan), and a decoded image has exactly
// the size its header announces.
#include <cstdint>
#include <cstdlib>

#include "photo_db/bmp.hpp"

using namespace korvale::photo_db;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto header = bmp::read_header(bytes);
    auto pixels = bmp::decode(bytes, 16u << 20);
    if (pixels.ok() && !header.ok()) std::abort();
    if (pixels.ok() && pixels->size() != std::uint64_t{header->width} * header->height * (header->alpha ? 4 : 3))
        std::abort();
    return 0;
}

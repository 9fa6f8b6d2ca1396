// Streaming PNG encoder over libpng: the image's rows are read one at a time and the
// encoded bytes handed to a sink as libpng produces them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/result.hpp"

namespace korvale {

struct PngFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned channels = 3;       // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    unsigned sample_bytes = 1;   // 1 or 2; 2-byte samples are in native byte order
    int compression_level = -1;  // zlib level, -1 for libpng's default
    bool sub_filter_only = false;  // faster on large images at a small cost in size
    // Resolution written as pHYs when both are given (> 0).
    std::uint32_t pixels_per_metre_x = 0;
    std::uint32_t pixels_per_metre_y = 0;
};

// row(y) gives row y (width * channels * sample_bytes bytes); sink receives the encoded
// bytes and may throw std::bad_alloc. Errors: "cannot start the PNG encoder", or
// failure_prefix followed by libpng's message.
Status write_png(const PngFormat& format, const std::function<const std::uint8_t*(std::uint32_t)>& row,
                 const std::function<void(const std::uint8_t*, std::size_t)>& sink, const std::string& failure_prefix);

}  // namespace korvale

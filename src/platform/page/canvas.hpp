// The printable area of one page as 8-bit RGB pixels, white until drawn on,
// and the scaled bitmap drawing onto it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/pixel_memory.hpp"
#include "platform/print.hpp"

namespace korvale::platform::print {

class PageCanvas {
public:
    // Throws std::bad_alloc when the pixels cannot be had.
    PageCanvas(int32_t width, int32_t height);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    const uint8_t* row(int32_t y) const { return pixels_.get() + static_cast<size_t>(y) * width_ * 3; }
    // Every row, top to bottom without gaps.
    const uint8_t* pixels() const { return pixels_.get(); }

    // Draws the source rectangle of a 24-bit top-down DIB (blue, green, red)
    // into the destination rectangle, clipped to the canvas. The caller has
    // checked both rectangles (positive sizes, source inside the bitmap).
    void stretch(const Rect& dst, const Rect& src, const uint8_t* bits, size_t stride, StretchMode mode);

private:
    int32_t width_;
    int32_t height_;
    PixelMemory pixels_;  // made white by several threads, not zeroed first
};

// The problem with a StretchDIBits call's arguments, or nothing.
std::optional<std::string> check_stretch_args(const Rect& dst, const Rect& src, const uint8_t* bits,
                                              const BitmapInfo& info);

}  // namespace korvale::platform::print

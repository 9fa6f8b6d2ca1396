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
    const uint8_t* row(int32_t y) const {
        whiten_untouched_rows();
        return pixels_.get() + static_cast<size_t>(y) * width_ * 3;
    }
    // Every row, top to bottom without gaps.
    const uint8_t* pixels() const {
        whiten_untouched_rows();
        return pixels_.get();
    }

    // Draws the source rectangle of a 24-bit top-down DIB (blue, green, red)
    // into the destination rectangle, clipped to the canvas. The caller has
    // checked both rectangles (positive sizes, source inside the bitmap).
    void stretch(const Rect& dst, const Rect& src, const uint8_t* bits, size_t stride, StretchMode mode);

private:
    // The canvas starts white without a pass over all of it: a row is made
    // white around what is drawn on it when it is first drawn on, and the
    // rows never drawn on when the pixels are first read.
    void whiten_untouched_rows() const;

    int32_t width_;
    int32_t height_;
    PixelMemory pixels_;                     // not initialised until drawn on or read
    mutable std::vector<uint8_t> touched_;   // per row: holds its final pixels outside the drawing
    mutable bool whole_ = false;             // every row touched
};

// The problem with a StretchDIBits call's arguments, or nothing.
std::optional<std::string> check_stretch_args(const Rect& dst, const Rect& src, const uint8_t* bits,
                                              const BitmapInfo& info);

}  // namespace korvale::platform::print

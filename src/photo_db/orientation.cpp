// EXIF orientations as pixel moves: a transpose, then mirrors of x and y.
#include <cstring>

#include "photo_db/image_internal.hpp"

namespace korvale::photo_db {
namespace {

// The mirrors apply to the coordinates and sides left after the transpose, so mirror_x flips along
// the width of the result, not of the source.
struct Moves {
    bool transpose, mirror_x, mirror_y;
};

// Orientation 1 and every value outside 2 to 8 give no move at all.
Moves moves_of(int orientation) {
    switch (orientation) {
        case 2: return {false, true, false};
        case 3: return {false, true, true};
        case 4: return {false, false, true};
        case 5: return {true, false, false};
        case 6: return {true, true, false};
        case 7: return {true, true, true};
        case 8: return {true, false, true};
        default: return {false, false, false};
    }
}

}  // namespace

bool orientation_swaps_sides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Takes a source pixel to its place in the turned image; x must be below w and y below h, or the
// unsigned mirrors wrap. Orientation 6 on a 3 by 2 image: (2, 1) transposes to (1, 2) with sides 2
// by 3, then x = 2 - 1 - 1 = 0, giving (0, 2).
std::array<std::uint32_t, 2> oriented_position(int orientation, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                               std::uint32_t h) {
    const Moves m = moves_of(orientation);
    if (m.transpose) {
        std::swap(x, y);
        std::swap(w, h);
    }
    if (m.mirror_x) x = w - 1 - x;
    if (m.mirror_y) y = h - 1 - y;
    return {x, y};
}

// Tries each candidate on all six pixels of a 3 by 2 image; 6 then 6 sends (0, 0) to (1, 0) and on
// to (2, 1), as 3 does.
int compose_orientations(int a, int b) {
    // The one orientation that moves every pixel of a non-square image where a then b does.
    constexpr std::uint32_t w = 3, h = 2;
    const bool swapped_a = orientation_swaps_sides(a);
    // b works on the image a left, which is 2 by 3 when a swaps the sides.
    const std::uint32_t aw = swapped_a ? h : w, ah = swapped_a ? w : h;
    for (int c = 1; c <= 8; ++c) {
        bool same = true;
        for (std::uint32_t y = 0; y < h && same; ++y)
            for (std::uint32_t x = 0; x < w && same; ++x) {
                const auto p = oriented_position(a, x, y, w, h);
                same = oriented_position(b, p[0], p[1], aw, ah) == oriented_position(c, x, y, w, h);
            }
        if (same) return c;
    }
    return 1;
}

// Expects rows packed without padding. Source pixels are read in order and scattered to their
// targets, so the row length used for the offset is that of the result.
std::vector<std::uint8_t> orient_pixels(const std::vector<std::uint8_t>& in, std::uint32_t w, std::uint32_t h,
                                        unsigned pixel_bytes, int orientation) {
    if (orientation < 2 || orientation > 8) return in;
    const bool swap = orientation_swaps_sides(orientation);
    const std::uint64_t out_w = swap ? h : w;
    std::vector<std::uint8_t> out(in.size());
    const std::uint8_t* src = in.data();
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x, src += pixel_bytes) {
            const auto p = oriented_position(orientation, x, y, w, h);
            std::memcpy(out.data() + (std::uint64_t{p[1]} * out_w + p[0]) * pixel_bytes, src, pixel_bytes);
        }
    return out;
}

// Moves no pixels: the new orientation is composed after the one the image already carries.
DecodedImage apply_orientation(DecodedImage image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    return DecodedImage(image.impl_ptr(), compose_orientations(image.orientation(), orientation));
}

}  // namespace korvale::photo_db

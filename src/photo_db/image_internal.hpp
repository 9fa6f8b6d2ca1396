// Shared between the pipeline's source files and its tests; not for callers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "photo_db/image.hpp"
#include "photo_db/vips_support.hpp"

namespace korvale::photo_db {

// A decoded image is either reloadable from its bytes (each use opens the kind's
// loader again, so every use streams and a JPEG can shrink on load) or held as
// pixels in memory (decoded BMPs, images made from raw pixels).
struct DecodedImage::Impl {
    std::uint32_t width = 0;   // stored order
    std::uint32_t height = 0;
    PixelLayout layout = PixelLayout::Rgb8;
    std::optional<ImageKind> kind;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // reloadable source
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // in-memory source
};

// Opens the stored pixels (no orientation) in the image's layout. jpeg_shrink
// (1, 2, 4 or 8) asks a JPEG loader for a block-shrunk image; other kinds ignore it.
Result<vips::Image> open_stored(const DecodedImage::Impl& impl, VipsAccess access, int jpeg_shrink = 1);

// Converts to 8-bit RGB: grey copied to three channels, alpha dropped, 16-bit v to
// (v + 128) / 257, float clamped to 0..1, times 255, rounded half away from zero.
Result<vips::Image> to_rgb8(const vips::Image& in);

// Writes an image to one contiguous buffer with libvips' worker threads. Only for
// images in memory: a decoder's error can get lost between worker threads.
Result<std::vector<std::uint8_t>> to_memory(const vips::Image& in);

// Reads an image to one contiguous buffer strip by strip on the calling thread, so
// that a decoder's complaint about damaged data is always reported. The _into form
// writes to out (VIPS_IMAGE_SIZEOF_IMAGE bytes) and reports the rows done after
// each strip.
Result<std::vector<std::uint8_t>> read_pixels(const vips::Image& in);
Status read_pixels_into(const vips::Image& in, std::uint8_t* out, const std::function<void(int rows)>& on_rows);

// Orientation as an operation on pixel buffers.
bool orientation_swaps_sides(int orientation);
// The orientation that does a, then b.
int compose_orientations(int a, int b);
// Pixel (x, y) of a w x h source moves to the returned position under the orientation.
std::array<std::uint32_t, 2> oriented_position(int orientation, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                               std::uint32_t h);
// A w x h buffer of pixel_bytes-sized pixels, turned by the orientation.
std::vector<std::uint8_t> orient_pixels(const std::vector<std::uint8_t>& in, std::uint32_t w, std::uint32_t h,
                                        unsigned pixel_bytes, int orientation);

// JPEG (JFIF, no EXIF) of a tightly packed 8-bit RGB buffer; the error is the encoder's text.
Result<std::vector<std::uint8_t>> encode_jpeg(const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h, int quality);

// Aspect ratios (width / height) within 2 % of each other.
bool aspect_close(std::uint32_t w1, std::uint32_t h1, std::uint32_t w2, std::uint32_t h2);

}  // namespace korvale::photo_db

// Pixel work of the print job: the decoded image as 8-bit samples with any
// transparency composited onto white, and the rows of a 24-bit DIB. The
// loops run in parallel row bands on a few threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/result.hpp"
#include "common/row_bands.hpp"
#include "photo_db/image.hpp"
#include "printing_win/icc.hpp"
#include "printing_win/print_job.hpp"

namespace korvale::printing {

// The decoded image as a PageImage: grey layouts stay one channel, colour
// layouts become RGB; 16-bit samples become (v + 128) / 257 and float samples
// round(255 v) after clamping to 0..1; transparent pixels are composited onto
// white. Fails with the decoders' text when the pixel data is damaged.
//
// `encoded` holds the bytes the image was decoded from: a JPEG in RGB or grey
// is read from them row by row straight into the page image, and when
// `convert` is given its rows are converted on other threads while the rest
// is still being decoded (then *converted is set; otherwise the caller
// converts).
Result<PageImage> page_image_of(const photo_db::DecodedImage& image, photo_db::Bytes encoded,
                                const IccTransform* convert = nullptr, bool* converted = nullptr);

// Converts the image (grey becomes RGB) in row bands on a few threads.
void convert_rgb_in_bands(PageImage& image, const IccTransform& transform);

// Rows [first, first + count) of the image as a top-down 24-bit DIB (blue,
// green, red, rows padded with zeros to `stride` bytes).
void write_dib_rows(const PageImage& image, uint32_t first, uint32_t count, size_t stride, uint8_t* out);

// The image library's name of a pixel layout ("Rgb8", "La16", ...).
const char* layout_name(photo_db::PixelLayout layout);

}  // namespace korvale::printing

// Lossless PNG of a decoded photo at full size, for readers that cannot decode the
// stored kind (TIFF in the web view).
#include <string>

#include "common/png_writer.hpp"
#include "photo_db/image_internal.hpp"

namespace korvale::photo_db {
namespace {

bool is_float(PixelLayout layout) { return sample_bytes_of(layout) == 4; }

Result<std::vector<std::uint8_t>> encode(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                         std::uint32_t height, unsigned channels, unsigned sample_bytes) {
    const std::size_t stride = std::size_t{width} * channels * sample_bytes;
    std::vector<std::uint8_t> out;
    out.reserve(pixels.size() / 2);
    // Full-size photos: speed over the last few per cent of size.
    const PngFormat format{.width = width,
                           .height = height,
                           .channels = channels,
                           .sample_bytes = sample_bytes,
                           .compression_level = 1,
                           .sub_filter_only = true};
    auto written = write_png(
        format, [&](std::uint32_t y) { return pixels.data() + std::size_t{y} * stride; },
        [&](const std::uint8_t* data, std::size_t size) { out.insert(out.end(), data, data + size); },
        "Failed to encode PNG: ");
    if (!written) return err(std::move(written).error());
    return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> create_png_rendition(const DecodedImage& image) {
    const PixelLayout layout = image.layout();
    if (!is_float(layout)) {
        auto px = image.pixels();
        if (!px) return err(std::move(px).error());
        return encode(*px, image.width(), image.height(), channels_of(layout), sample_bytes_of(layout));
    }
    // Float samples (high dynamic range) have no PNG form: 8-bit RGB, as thumbnails have them.
    auto stored = open_stored(image.impl(), VIPS_ACCESS_SEQUENTIAL);
    if (!stored) return err(std::move(stored).error());
    auto rgb = to_rgb8(*stored);
    if (!rgb) return err(std::move(rgb).error());
    auto px = read_pixels(*rgb);
    if (!px) return err(std::move(px).error());
    const std::vector<std::uint8_t> upright =
        image.orientation() == 1 ? std::move(*px)
                                 : orient_pixels(*px, image.impl().width, image.impl().height, 3, image.orientation());
    return encode(upright, image.width(), image.height(), 3, 1);
}

}  // namespace korvale::photo_db

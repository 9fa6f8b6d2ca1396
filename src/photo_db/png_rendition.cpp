// Lossless PNG of a decoded photo at full size, for readers that cannot decode the
// stored kind (TIFF in the web view).
#include <png.h>

#include <bit>
#include <csetjmp>
#include <string>

#include "photo_db/image_internal.hpp"

namespace korvale::photo_db {
namespace {

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t> out;
    std::string problem;
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

void on_write(png_structp png, png_bytep data, png_size_t size) {
    auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        w->out.insert(w->out.end(), data, data + size);
    } catch (...) {
        ok = false;
    }
    // Never unwind through libpng's frames.
    if (!ok) png_error(png, "out of memory");
}
void on_flush(png_structp) {}
void on_error(png_structp png, png_const_charp message) {
    auto* w = static_cast<PngWriter*>(png_get_error_ptr(png));
    w->problem = message ? message : "PNG error";
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

int colour_type_of(unsigned channels) {
    switch (channels) {
        case 1: return PNG_COLOR_TYPE_GRAY;
        case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case 3: return PNG_COLOR_TYPE_RGB;
        default: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

bool is_float(PixelLayout layout) { return sample_bytes_of(layout) == 4; }

Result<std::vector<std::uint8_t>> encode(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                         std::uint32_t height, unsigned channels, unsigned sample_bytes) {
    const std::size_t stride = std::size_t{width} * channels * sample_bytes;
    PngWriter w;
    w.out.reserve(pixels.size() / 2);
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, on_error, on_warning);
    if (!w.png) return err(std::string("cannot start the PNG encoder"));
    w.info = png_create_info_struct(w.png);
    if (!w.info) return err(std::string("cannot start the PNG encoder"));
    // No C++ object with a destructor may be created between setjmp and the last
    // libpng call.
    if (setjmp(png_jmpbuf(w.png))) return err("Failed to encode PNG: " + w.problem);
    png_set_write_fn(w.png, &w, on_write, on_flush);
    // Full-size photos: speed over the last few per cent of size.
    png_set_compression_level(w.png, 1);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(w.png, w.info, width, height, static_cast<int>(sample_bytes * 8), colour_type_of(channels),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    // 16-bit samples are held in native order; PNG stores them big-endian.
    if (sample_bytes == 2 && std::endian::native == std::endian::little) png_set_swap(w.png);
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(w.png, const_cast<png_bytep>(pixels.data() + std::size_t{y} * stride));
    png_write_end(w.png, w.info);
    return std::move(w.out);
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

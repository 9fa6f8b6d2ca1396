/*
 * Drives libpng from a row source to a byte sink and turns its errors into a Status. A PngWriter
 * on write_png()'s stack is handed to libpng as both error and output context, which is how the
 * callbacks reach the sink and leave their message. An error in any libpng call after setjmp jumps
 * back there, and the struct's destructor frees the encoder on every return.
 */
#include "common/png_writer.hpp"

#include <png.h>

#include <bit>
#include <csetjmp>

namespace korvale {
namespace {

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::function<void(const std::uint8_t*, std::size_t)>* sink = nullptr;
    std::string problem;
    // libpng accepts null pointers here, so a return before either struct was made is fine too.
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

void on_write(png_structp png, png_bytep data, png_size_t size) {
    auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
    // The failure leaves the catch block as a flag: png_error() jumps away, and doing so inside
    // the handler would never end the exception.
    bool ok = true;
    try {
        (*w->sink)(data, size);
    } catch (...) {
        ok = false;
    }
    // Never unwind through libpng's frames.
    if (!ok) png_error(png, "out of memory");
}
void on_flush(png_structp) {}
void on_error(png_structp png, png_const_charp message) {
    auto* w = static_cast<PngWriter*>(png_get_error_ptr(png));
    // Copied before the jump, since the message may live in a libpng stack frame that the jump
    // discards.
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

}  // namespace

Status write_png(const PngFormat& format, const std::function<const std::uint8_t*(std::uint32_t)>& row,
                 const std::function<void(const std::uint8_t*, std::size_t)>& sink, const std::string& failure_prefix) {
    PngWriter w;
    w.sink = &sink;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, on_error, on_warning);
    if (!w.png) return err(std::string("cannot start the PNG encoder"));
    w.info = png_create_info_struct(w.png);
    if (!w.info) return err(std::string("cannot start the PNG encoder"));
    // No C++ object with a destructor may be created between setjmp and the last
    // libpng call.
    if (setjmp(png_jmpbuf(w.png))) return err(failure_prefix + w.problem);
    png_set_write_fn(w.png, &w, on_write, on_flush);
    if (format.compression_level >= 0) png_set_compression_level(w.png, format.compression_level);
    if (format.sub_filter_only) png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(w.png, w.info, format.width, format.height, static_cast<int>(format.sample_bytes * 8),
                 colour_type_of(format.channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (format.pixels_per_metre_x > 0 && format.pixels_per_metre_y > 0)
        png_set_pHYs(w.png, w.info, format.pixels_per_metre_x, format.pixels_per_metre_y, PNG_RESOLUTION_METER);
    png_write_info(w.png, w.info);
    // PNG stores 16-bit samples big-endian.
    if (format.sample_bytes == 2 && std::endian::native == std::endian::little) png_set_swap(w.png);
    // row() runs between libpng calls, not beneath them. Its pointer has to hold only until
    // png_write_row() returns, so the caller may reuse one buffer for all rows.
    for (std::uint32_t y = 0; y < format.height; ++y) png_write_row(w.png, const_cast<png_bytep>(row(y)));
    png_write_end(w.png, w.info);
    return {};
}

}  // namespace korvale

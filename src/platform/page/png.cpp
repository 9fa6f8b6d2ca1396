#include "platform/page/png.hpp"

#include <png.h>

#include <cmath>
#include <csetjmp>

namespace korvale::platform::print {
namespace {

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string out;
    std::string problem;
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

void on_write(png_structp png, png_bytep data, png_size_t size) {
    auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        w->out.append(reinterpret_cast<const char*>(data), size);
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

png_uint_32 per_metre(int32_t dpi) { return static_cast<png_uint_32>(std::lround(std::max(dpi, 0) / 0.0254)); }

}  // namespace

korvale::Result<std::string> encode_png(const PageCanvas& canvas, int32_t dpi_x, int32_t dpi_y) {
    if (canvas.width() <= 0 || canvas.height() <= 0) return err("the page has no printable area");
    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, on_error, on_warning);
    if (!w.png) return err("cannot start the PNG encoder");
    w.info = png_create_info_struct(w.png);
    if (!w.info) return err("cannot start the PNG encoder");
    // No C++ object with a destructor may be created between setjmp and the
    // last libpng call.
    if (setjmp(png_jmpbuf(w.png))) return err("PNG encoding failed: " + w.problem);
    png_set_write_fn(w.png, &w, on_write, on_flush);
    png_set_compression_level(w.png, 1);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(canvas.width()), static_cast<png_uint_32>(canvas.height()),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(w.png, w.info, per_metre(dpi_x), per_metre(dpi_y), PNG_RESOLUTION_METER);
    png_write_info(w.png, w.info);
    for (int32_t y = 0; y < canvas.height(); ++y) png_write_row(w.png, const_cast<png_bytep>(canvas.row(y)));
    png_write_end(w.png, w.info);
    return std::move(w.out);
}

}  // namespace korvale::platform::print

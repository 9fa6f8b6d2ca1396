/*
 * Encodes a page canvas as a PNG held in memory, fetching rows from the canvas and collecting the
 * output in a string.
 */
#include "platform/page/png.hpp"

#include <algorithm>
#include <cmath>

#include "common/png_writer.hpp"

namespace korvale::platform::print {
namespace {

// PNG records resolution per metre: 300 dpi becomes 11811. A negative dpi counts as 0.
std::uint32_t per_metre(int32_t dpi) { return static_cast<std::uint32_t>(std::lround(std::max(dpi, 0) / 0.0254)); }

}  // namespace

korvale::Result<std::string> encode_png(const PageCanvas& canvas, int32_t dpi_x, int32_t dpi_y) {
    // Checked before the casts below, which would turn a negative size into a huge unsigned one.
    if (canvas.width() <= 0 || canvas.height() <= 0) return err("the page has no printable area");
    std::string out;
    const PngFormat format{.width = static_cast<std::uint32_t>(canvas.width()),
                           .height = static_cast<std::uint32_t>(canvas.height()),
                           .channels = 3,
                           .sample_bytes = 1,
                           .compression_level = 1,
                           .pixels_per_metre_x = per_metre(dpi_x),
                           .pixels_per_metre_y = per_metre(dpi_y)};
    // The writer asks for rows by index and passes encoded bytes to the second callback, which
    // appends them to out.
    auto written = write_png(
        format, [&](std::uint32_t y) { return canvas.row(static_cast<int32_t>(y)); },
        [&](const std::uint8_t* data, std::size_t size) { out.append(reinterpret_cast<const char*>(data), size); },
        "PNG encoding failed: ");
    if (!written) return err(std::move(written).error());
    return out;
}

}  // namespace korvale::platform::print

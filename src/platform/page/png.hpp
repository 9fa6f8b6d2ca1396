// PNG encoding of a page canvas.
#pragma once

#include <string>

#include "common/result.hpp"
#include "platform/page/canvas.hpp"

namespace korvale::platform::print {

// 8-bit RGB PNG of the canvas, with its resolution recorded (pHYs).
korvale::Result<std::string> encode_png(const PageCanvas& canvas, int32_t dpi_x, int32_t dpi_y);

}  // namespace korvale::platform::print

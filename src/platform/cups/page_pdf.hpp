// The document handed to the scheduler: a PDF whose pages are the composed
// page images as JPEG, each placed at its printable area on a page the size
// of the paper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/page/canvas.hpp"
#include "platform/page/media.hpp"

namespace korvale::platform::print::cups {

struct PdfPage {
    std::string jpeg;  // baseline JPEG, 8-bit RGB
    int32_t pixel_width = 0;
    int32_t pixel_height = 0;
    double sheet_width = 0;   // the paper as fed, points (MediaBox)
    double sheet_height = 0;
    // The image on the page in points, in the page's own orientation (origin
    // at its bottom left corner, y upwards).
    double x = 0, y = 0, width = 0, height = 0;
    // The page is turned a quarter counter-clockwise onto the sheet.
    bool landscape = false;
};

korvale::Result<std::string> encode_jpeg(const PageCanvas& canvas, int quality);

// The page of a composed canvas of the given geometry on the paper.
PdfPage place_page(std::string jpeg, const Geometry& g, const Media& paper, bool landscape);

std::string write_pdf(const std::vector<PdfPage>& pages, const std::string& title);

}  // namespace korvale::platform::print::cups

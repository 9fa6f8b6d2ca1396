// The print job: one page image on one printer, through the spooler and a
// printer device context.
//
// The job decodes the page image, converts it to the printer's ICC profile
// when one is given, turns it grey on request, asks the printer for the paper
// form that matches the requested paper (or a custom size), sizes the image to
// the printer's physical page, centres it there and draws it in bands. A
// failure after the document has started aborts the document, so nothing
// half-printed reaches the printer or the output file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/pixel_memory.hpp"
#include "common/result.hpp"
#include "platform/print.hpp"
#include "printing_cross_platform/print_settings.hpp"

namespace korvale::printing {

// Largest error of a printer paper form that still matches the requested paper.
inline constexpr float PAPER_FORM_TOLERANCE_MM = 1.5f;
// Largest relative difference of the image's and the target's aspect ratios for
// which the image is stretched over the whole target instead of fitted inside.
inline constexpr float ASPECT_FIT_TOLERANCE = 0.02f;
// Largest amount of pixel data handed to one drawing call, unless one row is larger.
inline constexpr size_t PRINT_BAND_BYTES = 50331648;
inline constexpr const char* PRINT_DOCUMENT_NAME = "Korvale Photo Print";

// Prints the page image (base64 text, optionally a "data:" URL) with the
// settings. Success, or the error text for the caller.
Status print_photo_windows(platform::print::Spooler& spooler, std::string image_base64,
                                 PrintSettings settings);

// ---------------------------------------------------------------- steps

// The page image as the job works on it: 8-bit samples, one channel (grey) or
// three (red, green, blue), rows top to bottom without gaps.
struct PageImage {
    uint32_t width = 0;
    uint32_t height = 0;
    unsigned channels = 3;
    PixelBytes pixels;
};

// The printer name without trailing NUL characters, then without white space at
// either end.
std::string clean_printer_name(const std::string& name);

// Converts the image from sRGB to the ICC profile at `path`, in place (a grey
// image becomes RGB). On failure the image is unchanged and the text says why.
Status apply_printer_icc_profile(PageImage& image, const std::string& path);

// The image in grey: (1063 R + 3576 G + 361 B) / 5000, truncated.
void convert_to_grey(PageImage& image);

struct PaperMatch {
    uint16_t id = 0;
    float error_mm = 0;
};

// The printer's form nearest to the paper (sides in millimetres, short <= long)
// within PAPER_FORM_TOLERANCE_MM; on equal errors the earlier form.
std::optional<PaperMatch> match_paper_form(platform::print::Printer& printer, const platform::print::DevMode& devmode,
                                           float short_mm, float long_mm);

// The printer's settings for the paper: its matching form or a custom size, and
// the orientation that follows from width and height.
Result<platform::print::DevMode> configure_devmode(platform::print::Spooler& spooler, const std::string& printer_name,
                                                   float paper_width_mm, float paper_height_mm);

// What the device context reports about the page, in device pixels.
struct DeviceFigures {
    int32_t dpi_x = 0, dpi_y = 0;
    int32_t physical_width = 0, physical_height = 0;
    int32_t printable_width = 0, printable_height = 0;
    int32_t offset_x = 0, offset_y = 0;
};

// Where the image goes, in the coordinates of the printable area.
struct Placement {
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
};

// Sizes the image to the physical page (or to the requested paper when the page
// differs from it), fits it inside when the aspect ratios differ by more than
// ASPECT_FIT_TOLERANCE, and centres it on the physical page. Writes the
// warnings of those steps as log lines.
Placement place_image(const DeviceFigures& device, float paper_width_mm, float paper_height_mm, uint32_t image_width,
                      uint32_t image_height);

// One drawing call: image rows [first_row, first_row + rows) onto device rows
// [dest_y, dest_y + dest_height) relative to the placement's top.
struct Band {
    uint32_t first_row = 0;
    uint32_t rows = 0;
    int32_t dest_y = 0;
    int32_t dest_height = 0;
};

// Bands of at most PRINT_BAND_BYTES of DIB rows (at least one row each) that
// together cover the image, scaled to the placement's height.
std::vector<Band> plan_bands(uint32_t image_height, size_t stride, int32_t target_height);

// Round half away from zero, saturating to the 32-bit signed range (NaN gives 0).
int32_t round_saturating(double value);

// A number with a fixed count of decimals, as the log lines write it ("210.0").
std::string fixed(double value, int decimals);

}  // namespace korvale::printing

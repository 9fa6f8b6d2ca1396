// The settings the front end sends with every print.
//
// Only printer_name, the paper size, color_mode, printer_icc_path and
// output_path are read by the print job; photo_width_mm, photo_height_mm and
// orientation are logged. Every other field has already been applied to the
// page image by the front end and only has to have its type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/record.hpp"

namespace korvale {

struct PrintSettings {
    std::string printer_name;
    float paper_width_mm = 0;
    float paper_height_mm = 0;
    std::optional<float> photo_width_mm;
    std::optional<float> photo_height_mm;
    float border_mm = 0;
    std::string color_mode;
    std::string orientation;
    std::string fit_mode;
    int32_t brightness = 0;
    int32_t contrast = 0;
    int32_t saturation = 0;
    std::optional<int32_t> dpi;
    std::optional<int32_t> printer_dpi_x;
    std::optional<int32_t> printer_dpi_y;
    std::optional<std::string> printer_icc_path;
    std::optional<float> print_brightness_compensation;
    std::optional<std::string> output_path;
};

}  // namespace korvale

// Field order matters: it is the order of the array form.
template <>
struct korvale::record::Traits<korvale::PrintSettings> {
    static constexpr const char* name = "PrintSettings";
    static constexpr auto fields = std::make_tuple(
        field("printer_name", &PrintSettings::printer_name),
        field("paper_width_mm", &PrintSettings::paper_width_mm),
        field("paper_height_mm", &PrintSettings::paper_height_mm),
        field("photo_width_mm", &PrintSettings::photo_width_mm),
        field("photo_height_mm", &PrintSettings::photo_height_mm),
        field("border_mm", &PrintSettings::border_mm),
        field("color_mode", &PrintSettings::color_mode),
        field("orientation", &PrintSettings::orientation),
        field("fit_mode", &PrintSettings::fit_mode),
        field("brightness", &PrintSettings::brightness),
        field("contrast", &PrintSettings::contrast),
        field("saturation", &PrintSettings::saturation),
        field("dpi", &PrintSettings::dpi),
        field("printer_dpi_x", &PrintSettings::printer_dpi_x),
        field("printer_dpi_y", &PrintSettings::printer_dpi_y),
        field("printer_icc_path", &PrintSettings::printer_icc_path),
        field("print_brightness_compensation", &PrintSettings::print_brightness_compensation),
        field("output_path", &PrintSettings::output_path));
};

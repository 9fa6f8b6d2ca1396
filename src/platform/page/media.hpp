// What a printer offers (resolution, papers with their margins, defaults) and
// how a DevMode resolves against it into a page and its device geometry.
// Shared by the print back ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/print.hpp"

namespace korvale::platform::print {

// A paper with its unprintable margins, sizes in hundredths of a millimetre
// as the paper is fed (portrait).
struct Media {
    uint16_t id = 0;  // its PaperForm id; 0 for a custom paper
    std::string key;  // the printer's name for it ("iso_a4_210x297mm")
    int32_t width = 0;
    int32_t length = 0;
    int32_t left = 0, right = 0, top = 0, bottom = 0;
};

// The custom paper sizes a printer takes, in hundredths of a millimetre.
struct SizeRange {
    int32_t min_width = 1, max_width = INT32_MAX;
    int32_t min_length = 1, max_length = INT32_MAX;
    bool holds(int32_t width, int32_t length) const {
        return width >= min_width && width <= max_width && length >= min_length && length <= max_length;
    }
};

struct PrinterModel {
    int32_t dpi_x = 300;
    int32_t dpi_y = 300;
    std::vector<Media> media;      // the printer's papers in its order, ids unique and not kPaperUser
    Media default_media;           // may be a paper that is not in the list (id 0)
    int16_t default_orientation = kOrientPortrait;
    std::optional<SizeRange> custom_sizes = SizeRange{};  // none: only the listed papers
};

// The paper and orientation one document is printed on.
struct PageSetup {
    Media media;
    bool landscape = false;
};

// Device geometry of a page setup, in device pixels of its orientation.
struct Geometry {
    int32_t dpi_x = 0, dpi_y = 0;
    int32_t physical_width = 0, physical_height = 0;
    int32_t printable_width = 0, printable_height = 0;
    int32_t offset_x = 0, offset_y = 0;

    int32_t cap(Cap index) const;
};

// The id of the form at position i of a printer's list: 1, 2, ... skipping kPaperUser.
uint16_t form_id_at(size_t index);

std::vector<PaperForm> paper_forms_of(const PrinterModel& model);
DevMode default_settings_of(const PrinterModel& model);
// The settings a printer makes of `in`: fields it does not carry keep the
// printer's defaults; an unknown form, or a custom size that is unusable or
// that the printer does not take, falls back to the default paper.
DevMode merge_settings(const PrinterModel& model, const DevMode& in);
// The page of the settings (null: the defaults). A custom paper takes the
// default paper's margins.
PageSetup resolve_page(const PrinterModel& model, const DevMode* settings);
Geometry geometry_of(const PrinterModel& model, const PageSetup& page);

// Self-describing media name of a custom size ("custom_100x150mm_100x150mm").
std::string custom_media_key(int32_t width, int32_t length);

}  // namespace korvale::platform::print

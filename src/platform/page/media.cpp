/*
 * Turns a printer's description and a document's optional settings into a page and its geometry in
 * device pixels. resolve_page passes the settings through merge_settings, which starts from
 * default_settings_of and replaces only what the printer accepts; geometry_of then converts the
 * chosen paper to pixels. Papers are measured in hundredths of a millimetre but settings in
 * tenths, so sizes are multiplied by 10 or rounded where they cross. No state is kept between
 * calls.
 */
#include "platform/page/media.hpp"

#include <algorithm>
#include <cmath>

#include "common/number_text.hpp"

namespace korvale::platform::print {
namespace {

// An inch is 2540 hundredths of a millimetre, so 21000 at 300 dpi is 2480.3, rounded to 2480
// pixels.
int32_t to_pixels(int32_t hundredths_mm, int32_t dpi) {
    return static_cast<int32_t>(std::lround(static_cast<double>(hundredths_mm) * dpi / 2540.0));
}

int32_t to_tenths(int32_t hundredths_mm) { return static_cast<int32_t>(std::lround(hundredths_mm / 10.0)); }

std::string mm_text(int32_t hundredths_mm) { return number_text::trimmed(hundredths_mm / 100.0, 2); }

// Settings hold ids as int16_t and papers as uint16_t; the cast lets an id above 32767, negative
// in the settings, still match.
const Media* find_form(const PrinterModel& model, int16_t id) {
    for (const auto& m : model.media)
        if (m.id == static_cast<uint16_t>(id)) return &m;
    return nullptr;
}

}  // namespace

int32_t Geometry::cap(Cap index) const {
    switch (index) {
        case Cap::LogPixelsX: return dpi_x;
        case Cap::LogPixelsY: return dpi_y;
        case Cap::HorzRes: return printable_width;
        case Cap::VertRes: return printable_height;
        case Cap::PhysicalWidth: return physical_width;
        case Cap::PhysicalHeight: return physical_height;
        case Cap::PhysicalOffsetX: return offset_x;
        case Cap::PhysicalOffsetY: return offset_y;
    }
    return 0;
}

// Index 254 gives 255, but index 255 would give 256, which is kPaperUser, so from there on ids
// move up by one, starting at 257.
uint16_t form_id_at(size_t index) {
    const size_t id = index + 1;
    return static_cast<uint16_t>(id >= static_cast<size_t>(kPaperUser) ? id + 1 : id);
}

std::string custom_media_key(int32_t width, int32_t length) {
    const std::string size = mm_text(width) + "x" + mm_text(length) + "mm";
    return "custom_" + size + "_" + size;
}

std::vector<PaperForm> paper_forms_of(const PrinterModel& model) {
    std::vector<PaperForm> forms;
    forms.reserve(model.media.size());
    for (const auto& m : model.media) forms.push_back({m.id, m.key, to_tenths(m.width), to_tenths(m.length)});
    return forms;
}

DevMode default_settings_of(const PrinterModel& model) {
    DevMode dm;
    dm.fields = kDmOrientation | kDmPaperSize;
    dm.orientation = model.default_orientation == kOrientLandscape ? kOrientLandscape : kOrientPortrait;
    dm.form_name = model.default_media.key;
    if (model.default_media.id != 0 && find_form(model, static_cast<int16_t>(model.default_media.id))) {
        dm.paper_size = static_cast<int16_t>(model.default_media.id);
    } else {
        // A default paper without a listed id can only be described as a custom size. The clamp
        // keeps its tenths within int16_t, at most 3276.7 mm.
        dm.paper_size = kPaperUser;
        dm.fields |= kDmPaperLength | kDmPaperWidth;
        dm.paper_width = static_cast<int16_t>(std::clamp(to_tenths(model.default_media.width), 1, 32767));
        dm.paper_length = static_cast<int16_t>(std::clamp(to_tenths(model.default_media.length), 1, 32767));
    }
    return dm;
}

DevMode merge_settings(const PrinterModel& model, const DevMode& in) {
    DevMode dm = default_settings_of(model);
    if ((in.fields & kDmOrientation) && (in.orientation == kOrientPortrait || in.orientation == kOrientLandscape))
        dm.orientation = in.orientation;
    if (in.fields & kDmPaperSize) {
        if (in.paper_size == kPaperUser) {
            const bool sized = (in.fields & kDmPaperWidth) && (in.fields & kDmPaperLength) && in.paper_width > 0 &&
                               in.paper_length > 0;
            // The range is in hundredths, so 1000 by 1500 tenths is tested as 10000 by 15000. A
            // refused size leaves the default paper in dm but keeps an orientation already taken
            // over.
            const bool taken =
                sized && model.custom_sizes && model.custom_sizes->holds(in.paper_width * 10, in.paper_length * 10);
            if (taken) {
                dm.paper_size = kPaperUser;
                dm.fields = kDmOrientation | kDmPaperSize | kDmPaperLength | kDmPaperWidth;
                dm.paper_width = in.paper_width;
                dm.paper_length = in.paper_length;
                dm.form_name = custom_media_key(in.paper_width * 10, in.paper_length * 10);
            }
        } else if (const Media* m = find_form(model, in.paper_size)) {
            dm.paper_size = in.paper_size;
            // Assigned, not or-ed: the defaults may carry the custom size bits, which must not
            // remain beside a listed form.
            dm.fields = kDmOrientation | kDmPaperSize;
            dm.paper_width = 0;
            dm.paper_length = 0;
            dm.form_name = m->key;
        }
    }
    return dm;
}

PageSetup resolve_page(const PrinterModel& model, const DevMode* settings) {
    const DevMode dm = settings ? merge_settings(model, *settings) : default_settings_of(model);
    PageSetup page;
    page.landscape = dm.orientation == kOrientLandscape;
    if (dm.paper_size == kPaperUser) {
        const Media& d = model.default_media;
        page.media = d;
        page.media.id = 0;
        page.media.width = dm.paper_width * 10;
        page.media.length = dm.paper_length * 10;
        page.media.key = custom_media_key(page.media.width, page.media.length);
        // The default paper itself keeps its own name.
        if (page.media.width == to_tenths(d.width) * 10 && page.media.length == to_tenths(d.length) * 10) {
            // Settings hold only tenths, so a default width of 21594 comes back as 21590.
            // Comparing rounded sizes recognises it, and the exact size and key are restored; the
            // id stays 0.
            page.media.width = d.width;
            page.media.length = d.length;
            page.media.key = d.key;
        }
    } else if (const Media* m = find_form(model, dm.paper_size)) {
        page.media = *m;
    } else {
        page.media = model.default_media;
    }
    return page;
}

Geometry geometry_of(const PrinterModel& model, const PageSetup& page) {
    const Media& m = page.media;
    // Margins are rounded on their own and subtracted in pixels, so offset, printable size and far
    // margin add up to the physical size exactly. A4 at 300 dpi is 2480 by 3508; margins of 500
    // are 59 pixels each, leaving 2362 by 3390.
    const int32_t pw = to_pixels(m.width, model.dpi_x), ph = to_pixels(m.length, model.dpi_y);
    const int32_t l = to_pixels(m.left, model.dpi_x), r = to_pixels(m.right, model.dpi_x);
    const int32_t t = to_pixels(m.top, model.dpi_y), b = to_pixels(m.bottom, model.dpi_y);
    Geometry g;
    if (!page.landscape) {
        g = {model.dpi_x, model.dpi_y, pw, ph, pw - l - r, ph - t - b, l, t};
    } else {
        // The page is turned a quarter counter-clockwise onto the sheet: its
        // top edge lies along the sheet's left edge and its left edge along
        // the sheet's bottom.
        g = {model.dpi_y, model.dpi_x, ph, pw, ph - t - b, pw - l - r, b, l};
    }
    return g;
}

}  // namespace korvale::platform::print

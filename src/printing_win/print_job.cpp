/*
 * Runs one print from base64 text to a finished spooler document. print_photo_windows checks the
 * settings, has prepare_image decode and recolour the page, and only then turns to the printer:
 * device mode, device context, page figures, placement, bands, drawing. place_image and plan_bands
 * do the arithmetic on those figures, and each band is drawn from one buffer that write_dib_rows
 * refills. A paper setup or colour profile that fails costs a log line and the job goes on; other
 * reported failures end it with a text. Once the document has started, PrinterDcGuard's flags
 * decide whether leaving early aborts it.
 */
#include "printing_win/print_job.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/number_text.hpp"
#include "common/white_space.hpp"
#include "photo_db/image.hpp"
#include "printing_win/icc.hpp"
#include "printing_win/page_image.hpp"

namespace korvale::printing {
namespace {

namespace pp = platform::print;

// Shortest text that reads back as the same float ("210", "297.5").
std::string shortest(float v) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Prefixes failures from the creation of the device context onwards; those of the checks and of
// prepare_image go back without it.
Err<std::string> printing_failed(const std::string& inner) { return err("Printing failed: " + inner); }
Err<std::string> printing_failed(const std::string& inner, const pp::Error& e) {
    return printing_failed(pp::with_detail(inner, e));
}

// Owns the device context for the whole job. A document or page still open
// when the guard goes is aborted, not ended: whatever was drawn is dropped.
class PrinterDcGuard {
public:
    explicit PrinterDcGuard(std::unique_ptr<pp::DeviceContext> dc) : dc_(std::move(dc)) {}
    // The abort needs a live context, so it comes before the reset. Its result is dropped, as a
    // destructor has nobody to report to.
    ~PrinterDcGuard() {
        if (doc_started || page_started) (void)dc_->abort_doc();
        dc_.reset();
    }
    PrinterDcGuard(const PrinterDcGuard&) = delete;
    PrinterDcGuard& operator=(const PrinterDcGuard&) = delete;

    pp::DeviceContext& dc() { return *dc_; }
    bool doc_started = false;
    bool page_started = false;

private:
    std::unique_ptr<pp::DeviceContext> dc_;
};

std::string settings_line(const PrintSettings& s) {
    std::string photo;
    if (!s.photo_width_mm && !s.photo_height_mm) {
        photo = "not given";
    } else {
        photo = (s.photo_width_mm ? shortest(*s.photo_width_mm) : "?") + "x" +
                (s.photo_height_mm ? shortest(*s.photo_height_mm) : "?") + "mm";
    }
    return "Print settings: Paper " + shortest(s.paper_width_mm) + "x" + shortest(s.paper_height_mm) + "mm, Photo " +
           photo + ", Orientation " + s.orientation;
}

// Steps 1 to 6: the checks, the image and its colours. Failures are returned
// as they stand.
Result<PageImage> prepare_image(std::string& image_base64, const PrintSettings& settings) {
    std::string_view text = image_base64;
    if (text.starts_with("data:")) {
        // "data:image/png;base64,AAAA" leaves "AAAA". Without a comma the whole text goes to the
        // decoder.
        if (const size_t comma = text.find(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
    }
    base64::DecodeError problem;
    auto decoded = base64::decode(text, &problem);
    if (!decoded) return err("Failed to decode base64 image: " + problem.message);
    // Swapping with an empty string gives the memory back, which clear() need not do. `text`
    // points into the old buffer and must not be used from here on.
    std::string().swap(image_base64);
    log::out("Decoded image data size: " + std::to_string(decoded->size()) + " bytes");

    auto bytes = std::make_shared<const std::vector<uint8_t>>(decoded->begin(), decoded->end());
    std::string().swap(*decoded);
    auto image = photo_db::decode_image(bytes);
    if (!image) return err("Failed to load image: " + image.error());

    // The transform is made before the pixels are read, so that rows are
    // converted while later rows are still being decoded; its lines are
    // written in the order of the steps all the same.
    std::string icc_path;
    // Three states: empty when no path or a blank one was given, an error when the profile could
    // not be opened, else the transform.
    std::optional<Result<IccTransform>> transform;
    if (settings.printer_icc_path) {
        // One trimmed path serves the blank test and the opening.
        icc_path = std::string(trim_white_space(*settings.printer_icc_path));
        if (!icc_path.empty()) transform = IccTransform::open(icc_path);
    }
    // Points into `transform`, which therefore has to outlive the conversion below.
    const IccTransform* convert = transform && *transform ? &transform->value() : nullptr;
    bool converted = false;
    auto page = page_image_of(*image, *bytes, convert, &converted);
    if (!page) return err("Failed to load image: " + page.error());
    log::out("Loaded image: " + std::to_string(image->width()) + "x" + std::to_string(image->height()) +
             ", color type: " + layout_name(image->layout()));

    if (transform) {
        log::out("Performing color conversion from sRGB to printer ICC profile: " + icc_path);
        if (convert) {
            // page_image_of converts just on its direct JPEG path; running the transform again
            // over such a page would shift its colours twice.
            if (!converted) convert_rgb_in_bands(*page, *convert);
            log::out("Color conversion completed successfully");
        } else {
            log::out("Warning: Color conversion failed: " + transform->error() + ". Continuing with original image.");
        }
    }
    // Last, because the transform works on RGB: the grey is weighed from the converted colours.
    if (equals_ignoring_ascii_case(settings.color_mode, "grayscale")) convert_to_grey(*page);
    return page;
}

}  // namespace

int32_t round_saturating(double value) {
    // Casting NaN or a value out of range to an integer is undefined, so these cases are settled
    // before the cast. 2.5 gives 3, -2.5 gives -3 and 1e12 gives 2147483647.
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

std::string clean_printer_name(const std::string& name) {
    // The view covers the string's full length, NULs included. "Office " followed by two NULs
    // loses the NULs first, which brings the space to the end where trimming finds it.
    std::string_view v = name;
    while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
    return std::string(trim_white_space(v));
}

void convert_to_grey(PageImage& image) {
    if (image.channels == 1) return;
    const size_t w = image.width;
    PixelBytes grey(w * image.height);
    const uint8_t* rgb = image.pixels.data();
    for_row_bands(image.height, rows_for_bytes(w * 3, 1 << 20), [&](uint32_t a, uint32_t b) {
        for (size_t i = size_t{a} * w; i < size_t{b} * w; ++i) {
            const uint32_t r = rgb[3 * i], g = rgb[3 * i + 1], bl = rgb[3 * i + 2];
            // The weights add up to 5000, so white stays 255 and no result exceeds it; pure red
            // gives 1063 * 255 / 5000 = 54.
            grey[i] = static_cast<uint8_t>((1063 * r + 3576 * g + 361 * bl) / 5000);
        }
    });
    image.pixels = std::move(grey);
    image.channels = 1;
}

Placement place_image(const DeviceFigures& d, float paper_width_mm, float paper_height_mm, uint32_t image_width,
                      uint32_t image_height) {
    // The requested paper in device pixels, computed in single precision.
    const int32_t paper_px_w = round_saturating(paper_width_mm / 25.4f * static_cast<float>(d.dpi_x));
    // At 600 dpi, 210 x 297 mm gives 4960.6 and 7015.7, rounded to 4961 x 7016.
    const int32_t paper_px_h = round_saturating(paper_height_mm / 25.4f * static_cast<float>(d.dpi_y));
    auto tolerance = [](int32_t side) {
        // One percent of the side, but no less than two pixels: 4960 allows 49, 150 allows 2.
        return static_cast<int64_t>(std::trunc(std::max(static_cast<float>(side) * 0.01f, 2.0f)));
    };
    // Within tolerance the printer's own page size stays the target, so small rounding differences
    // leave no uncovered edge.
    int64_t tw = d.physical_width, th = d.physical_height;
    const bool matches = std::llabs(int64_t{paper_px_w} - d.physical_width) <= tolerance(d.physical_width) &&
                         std::llabs(int64_t{paper_px_h} - d.physical_height) <= tolerance(d.physical_height);
    if (!matches) {
        log::out("Warning: physical page " + std::to_string(d.physical_width) + "x" +
                 std::to_string(d.physical_height) + " differs from requested paper " + std::to_string(paper_px_w) +
                 "x" + std::to_string(paper_px_h) + " px; image will be centered");
        tw = paper_px_w;
        th = paper_px_h;
    }

    const float ia = static_cast<float>(image_width) / static_cast<float>(image_height);
    const float pa = static_cast<float>(tw) / static_cast<float>(th);
    const float difference = std::fabs(ia / pa - 1.0f);
    // A target of no area has no aspect to keep: the comparison fails and nothing is fitted.
    if (difference > ASPECT_FIT_TOLERANCE) {
        log::out("Warning: image aspect " + fixed(ia, 4) + " != paper aspect " + fixed(pa, 4) +
                 "; fitting image inside paper");
        // A relatively wider image keeps the full width and loses height: 3000 x 2000 on 4961 x
        // 7016 has ia 1.5 against pa 0.7071, so th becomes 4961 / 1.5 = 3307. Otherwise the height
        // is kept and the width shrinks.
        if (ia > pa)
            th = std::max(1, round_saturating(static_cast<float>(tw) / ia));
        else
            tw = std::max(1, round_saturating(ia * static_cast<float>(th)));
    }

    auto clamp32 = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    };
    Placement p;
    p.width = clamp32(tw);
    p.height = clamp32(th);
    // Centred on the physical page, then shifted because drawing coordinates start at the corner
    // of the printable area. With a page height of 7016, th 3307 and an offset of 100, y is 3709 /
    // 2 - 100 = 1754. Negative values are normal for an image that reaches into the margin.
    p.x = clamp32((int64_t{d.physical_width} - tw) / 2 - d.offset_x);
    p.y = clamp32((int64_t{d.physical_height} - th) / 2 - d.offset_y);
    return p;
}

std::vector<Band> plan_bands(uint32_t image_height, size_t stride, int32_t target_height) {
    std::vector<Band> bands;
    if (image_height == 0) return bands;
    // A stride of 18000 lets 2796 rows fit, so an image 4000 rows high gets bands of 2796 and
    // 1204. The clamp needs an image height of at least 1, hence the early return above.
    const size_t per = std::clamp<size_t>(PRINT_BAND_BYTES / std::max<size_t>(stride, 1), 1, image_height);
    const double scale = static_cast<double>(target_height) / static_cast<double>(image_height);
    for (uint64_t r = 0; r < image_height;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(per, image_height - r));
        // Both edges come from the same formula on the running row count, so one band ends where
        // the next begins and rounding errors do not add up. At scale 1.75, 2796 rows end at 4893,
        // where the second band starts.
        const int32_t y0 = round_saturating(static_cast<double>(r) * scale);
        const int32_t y1 = round_saturating(static_cast<double>(r + n) * scale);
        // When shrinking strongly, both edges may round to the same device row; the band then
        // still gets one row and may overlap its neighbour.
        const int64_t dh = std::max<int64_t>(1, int64_t{y1} - y0);
        bands.push_back({static_cast<uint32_t>(r), n, y0, static_cast<int32_t>(std::min<int64_t>(dh, INT32_MAX))});
        r += n;
    }
    return bands;
}

Status print_photo_windows(pp::Spooler& spooler, std::string image_base64, PrintSettings settings) {
    const std::string name = clean_printer_name(settings.printer_name);
    if (name.empty()) return err("Printer name is required");
    // Written as negations so that NaN is refused as well.
    if (!(settings.paper_width_mm > 0) || !(settings.paper_height_mm > 0))
        return err("Paper size must be greater than zero");

    // Done before the spooler is touched, so a broken image leaves the printer alone.
    auto prepared = prepare_image(image_base64, settings);
    if (!prepared) return err(std::move(prepared).error());
    PageImage image = std::move(prepared).value();

    log::out("Printing to printer: " + name);
    log::out(settings_line(settings));

    std::optional<pp::DevMode> devmode;
    if (auto dm = configure_devmode(spooler, name, settings.paper_width_mm, settings.paper_height_mm)) {
        devmode = std::move(dm).value();
    } else {
        log::out("Warning: could not configure paper size/orientation via DEVMODE: " + dm.error() +
                 ". Using printer defaults.");
    }

    auto created = spooler.create_dc(name, devmode ? &*devmode : nullptr);
    if (!created)
        return printing_failed("Failed to create printer device context " + pp::code_text(created.error()),
                               created.error());
    PrinterDcGuard guard(std::move(created).value());
    pp::DeviceContext& dc = guard.dc();

    DeviceFigures d;
    d.dpi_x = dc.caps(pp::Cap::LogPixelsX);
    d.dpi_y = dc.caps(pp::Cap::LogPixelsY);
    if (d.dpi_x <= 0 || d.dpi_y <= 0) return printing_failed("Failed to get printer DPI");
    d.printable_width = dc.caps(pp::Cap::HorzRes);
    d.printable_height = dc.caps(pp::Cap::VertRes);
    if (d.printable_width <= 0 || d.printable_height <= 0)
        return printing_failed("Failed to get printable area from printer");
    d.physical_width = dc.caps(pp::Cap::PhysicalWidth);
    d.physical_height = dc.caps(pp::Cap::PhysicalHeight);
    d.offset_x = dc.caps(pp::Cap::PhysicalOffsetX);
    d.offset_y = dc.caps(pp::Cap::PhysicalOffsetY);
    // A device that reports no physical page is treated as one without margins: the printable area
    // becomes the page, and the offsets go to zero so that placement does not shift.
    if (d.physical_width <= 0 || d.physical_height <= 0) {
        d.physical_width = d.printable_width;
        d.physical_height = d.printable_height;
        d.offset_x = d.offset_y = 0;
    }
    log::out("Printer DPI " + std::to_string(d.dpi_x) + "x" + std::to_string(d.dpi_y) + ", physical page " +
             std::to_string(d.physical_width) + "x" + std::to_string(d.physical_height) + " px (" +
             fixed(d.physical_width / static_cast<double>(d.dpi_x) * 25.4, 1) + "x" +
             fixed(d.physical_height / static_cast<double>(d.dpi_y) * 25.4, 1) + "mm), printable " +
             std::to_string(d.printable_width) + "x" + std::to_string(d.printable_height) + " px, offset (" +
             std::to_string(d.offset_x) + ", " + std::to_string(d.offset_y) + ")");
    dc.set_stretch_mode(pp::StretchMode::Halftone);
    // The size checks guard what follows: place_image divides by the height, bands.front() needs a
    // band, and both sizes are cast to int32_t.
    if (image.width == 0 || image.height == 0) return printing_failed("Image is empty");
    if (image.width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        image.height > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return printing_failed("Image is too large to draw");

    const Placement at = place_image(d, settings.paper_width_mm, settings.paper_height_mm, image.width, image.height);
    log::out("Image " + std::to_string(image.width) + "x" + std::to_string(image.height) + " -> device rect (" +
             std::to_string(at.x) + ", " + std::to_string(at.y) + ") " + std::to_string(at.width) + "x" +
             std::to_string(at.height));

    // The DIB is built one band at a time into one buffer of the largest band.
    const size_t stride = pp::dib_stride(static_cast<int32_t>(image.width));
    const std::vector<Band> bands = plan_bands(image.height, stride, at.height);
    // The first band is the tallest, since just the last one can be shorter, so its size serves
    // for all.
    PixelBytes band_bits(bands.front().rows * stride);

    std::optional<std::string> output;
    if (settings.output_path) {
        log::out("Print output redirected to file: " + *settings.output_path);
        const std::string trimmed(trim_white_space(*settings.output_path));
        if (!trimmed.empty()) output = trimmed;
    }
    if (auto s = dc.start_doc({PRINT_DOCUMENT_NAME, output}); !s)
        return printing_failed("Failed to start print document " + pp::code_text(s.error()), s.error());
    guard.doc_started = true;
    if (auto s = dc.start_page(); !s)
        return printing_failed("Failed to start print page " + pp::code_text(s.error()), s.error());
    guard.page_started = true;

    for (const Band& band : bands) {
        write_dib_rows(image, band.first_row, band.rows, stride, band_bits.data());
        pp::BitmapInfo info;
        info.width = static_cast<int32_t>(image.width);
        // A negative height marks the DIB as top-down, the row order write_dib_rows produces.
        info.height = -static_cast<int32_t>(band.rows);
        info.size_image = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{band.rows} * stride, UINT32_MAX));
        const pp::Rect dst{at.x, static_cast<int32_t>(std::clamp<int64_t>(int64_t{at.y} + band.dest_y, INT32_MIN,
                                                                          INT32_MAX)),
                           at.width, band.dest_height};
        const pp::Rect src{0, 0, static_cast<int32_t>(image.width), static_cast<int32_t>(band.rows)};
        if (auto s = dc.stretch_dib(dst, src, band_bits.data(), info); !s)
            return printing_failed("Failed to draw image to printer device (rows " + std::to_string(band.first_row) +
                                       ".." + std::to_string(uint64_t{band.first_row} + band.rows) + ", return " +
                                       std::to_string(s.error().ret) + ", error " + std::to_string(s.error().code) +
                                       ")",
                                   s.error());
    }
    // Nothing is drawn after this point, so the pixel memory goes back before the page and
    // document are ended.
    PixelBytes().swap(band_bits);
    image.pixels = PixelBytes();

    // Cleared first; if end_page fails, doc_started is still set and the guard aborts.
    guard.page_started = false;
    if (auto s = dc.end_page(); !s)
        return printing_failed("Failed to end print page " + pp::code_text(s.error()), s.error());
    guard.doc_started = false;
    if (auto s = dc.end_doc(); !s)
        return printing_failed("Failed to end print document " + pp::code_text(s.error()), s.error());
    log::out("Print job submitted successfully");
    return {};
}

std::string fixed(double v, int decimals) { return number_text::fixed(v, decimals); }

}  // namespace korvale::printing

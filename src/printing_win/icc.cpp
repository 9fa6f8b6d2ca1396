// Conversion of the page image from sRGB to the printer's ICC profile with
// Little CMS. One transform serves every band; Little CMS keeps no per-call
// state in a transform, so the bands run at the same time.
#include <lcms2.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "common/handle.hpp"
#include "common/regular_file.hpp"
#include "printing_win/icc.hpp"
#include "printing_win/page_image.hpp"
#include "printing_win/print_job.hpp"

namespace korvale::printing {
namespace {

// Profiles are a few kilobytes to a few megabytes; a file far beyond that is
// not one, and reading it whole would only cost memory.
constexpr size_t kMaxProfileBytes = size_t{256} << 20;
// Pixels per cmsDoTransform call stay within its 32-bit count.
constexpr size_t kMaxPixelsPerCall = 0xFFFFFFFFu;

using Profile = Handle<void, cmsCloseProfile>;


// The whole file, or the text of why it cannot be read.
Result<std::vector<uint8_t>> read_profile_file(const std::string& path) {
    auto file = open_regular_file(path);
    if (!file) return err(std::move(file).error().text);
    if (file->size > kMaxProfileBytes)
        return err("the file is larger than " + std::to_string(kMaxProfileBytes >> 20) + " MiB");
    auto bytes = read_regular_file(*file);
    if (!bytes) return err(std::move(bytes).error().text);
    return std::move(bytes).value();
}

void expand_grey(PageImage& image) {
    if (image.channels == 3) return;
    PixelBytes rgb(image.pixels.size() * 3);
    const size_t w = image.width;
    for_row_bands(image.height, rows_for_bytes(w * 3, 1 << 20), [&](uint32_t a, uint32_t b) {
        for (size_t i = size_t{a} * w; i < size_t{b} * w; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = image.pixels[i];
    });
    image.pixels = std::move(rgb);
    image.channels = 3;
}

}  // namespace

void IccTransform::Deleter::operator()(void* t) const { cmsDeleteTransform(t); }

Result<IccTransform> IccTransform::open(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err("Printer ICC profile not found at " + path);

    Profile srgb(cmsCreate_sRGBProfile());
    auto bytes = read_profile_file(path);
    if (!bytes) return err("Failed to load printer ICC profile from " + path + ": " + bytes.error());
    Profile printer(bytes->empty() ? nullptr
                                   : cmsOpenProfileFromMem(bytes->data(), static_cast<cmsUInt32Number>(bytes->size())));
    bytes = std::vector<uint8_t>();
    if (!srgb || !printer) return err("Failed to load printer ICC profile from " + path + ": other error");

    IccTransform t;
    t.transform_.reset(cmsCreateTransform(srgb.get(), TYPE_RGB_8, printer.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    if (!t.transform_) return err("Failed to create color transform: ObjectCreationError");
    return t;
}

void IccTransform::apply(uint8_t* rgb, size_t pixels) const {
    while (pixels > 0) {
        const size_t n = std::min(pixels, kMaxPixelsPerCall);
        cmsDoTransform(transform_.get(), rgb, rgb, static_cast<cmsUInt32Number>(n));
        rgb += n * 3;
        pixels -= n;
    }
}

void convert_rgb_in_bands(PageImage& image, const IccTransform& transform) {
    expand_grey(image);
    const size_t w = image.width;
    uint8_t* px = image.pixels.data();
    for_row_bands(image.height, rows_for_bytes(w * 3, 1 << 20), [&](uint32_t a, uint32_t b) {
        transform.apply(px + size_t{a} * w * 3, size_t{b - a} * w);
    });
}

Status apply_printer_icc_profile(PageImage& image, const std::string& path) {
    auto transform = IccTransform::open(path);
    if (!transform) return err(std::move(transform).error());
    convert_rgb_in_bands(image, *transform);
    return {};
}

}  // namespace korvale::printing

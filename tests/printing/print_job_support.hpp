// Builders for print job tests: encoded page images, ICC profiles made with
// Little CMS, a FilePrint printer in a temporary folder, and reading the
// printed pages and the call log back.
#pragma once

#include <gtest/gtest.h>
#include <lcms2.h>
#include <vips/vips.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "platform/print.hpp"
#include "printing_cross_platform/print_settings.hpp"
#include "support/temp_dir.hpp"

namespace korvale::printing::test {

namespace fs = std::filesystem;
using Rgba = std::array<uint8_t, 4>;

// An image of the given size and channels (3 or 4) whose pixels come from
// `pixel`, encoded as JPEG (quality 95) or PNG.
inline std::string encode_image(int width, int height, int channels, const std::function<Rgba(int, int)>& pixel,
                                const std::string& format = "png") {
    // libvips has to be started before its first use; later calls find it running and do no harm.
    if (VIPS_INIT("korvale-tests")) throw std::runtime_error("vips");
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgba c = pixel(x, y);
            // `pixel` returns four values, but just the first `channels` are stored. A one-channel
            // image takes its grey from the first.
            for (int i = 0; i < channels; ++i) px[(static_cast<size_t>(y) * width + x) * channels + i] = c[i];
        }
    // libvips uses px in place without copying it, so px must outlive img and stay unchanged until
    // the save has run.
    VipsImage* img = vips_image_new_from_memory(px.data(), px.size(), width, height, channels, VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    size_t len = 0;
    const int r = format == "jpg" ? vips_jpegsave_buffer(img, &buf, &len, "Q", 95, nullptr)
                                  : vips_pngsave_buffer(img, &buf, &len, "compression", 1, nullptr);
    g_object_unref(img);
    if (r) throw std::runtime_error(vips_error_buffer());
    std::string out(static_cast<char*>(buf), len);
    // The saver allocated buf with GLib, so it goes back through g_free once its bytes are copied.
    g_free(buf);
    return out;
}

inline std::string solid(int width, int height, Rgba c, const std::string& format = "png") {
    // An opaque colour is written with three channels, so alpha 255 makes an image without an
    // alpha channel.
    return encode_image(width, height, c[3] == 255 ? 3 : 4, [c](int, int) { return c; }, format);
}

// A printed page read back as 8-bit RGB.
struct Page {
    int width = 0, height = 0;
    // Rows lie top to bottom without padding, three bytes per pixel. at() relies on that and
    // checks no bounds.
    std::vector<uint8_t> rgb;
    std::array<int, 3> at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

inline Page read_page(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    VipsImage* img = nullptr;
    // The image reads lazily from png's bytes, so png has to live until the pixels are written out
    // below.
    if (vips_pngload_buffer(const_cast<char*>(png.data()), png.size(), &img, nullptr))
        throw std::runtime_error(vips_error_buffer());
    Page p;
    p.width = img->Xsize;
    p.height = img->Ysize;
    size_t size = 0;
    void* data = vips_image_write_to_memory(img, &size);
    g_object_unref(img);
    p.rgb.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    g_free(data);
    return p;
}

// ICC profiles written with Little CMS.
enum class Profile { SwapRedGreen, Grey, Cmyk };

inline void write_profile(Profile kind, const fs::path& path) {
    cmsHPROFILE h = nullptr;
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    if (kind == Profile::SwapRedGreen) {
        // sRGB's primaries with red and green exchanged.
        cmsCIExyYTRIPLE primaries = {{0.3000, 0.6000, 1.0}, {0.6400, 0.3300, 1.0}, {0.1500, 0.0600, 1.0}};
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
        // The three channels share one curve. The profile keeps its own copy, so the curve is
        // freed once after the profile is made.
        cmsToneCurve* curves[3] = {gamma, gamma, gamma};
        h = cmsCreateRGBProfile(&d65, &primaries, curves);
        cmsFreeToneCurve(gamma);
    } else if (kind == Profile::Grey) {
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
        h = cmsCreateGrayProfile(&d65, gamma);
        cmsFreeToneCurve(gamma);
    } else {
        // An output profile for CMYK with flat tables.
        h = cmsCreateProfilePlaceholder(nullptr);
        cmsSetProfileVersion(h, 2.1);
        cmsSetDeviceClass(h, cmsSigOutputClass);
        cmsSetColorSpace(h, cmsSigCmykData);
        cmsSetPCS(h, cmsSigLabData);
        // A printer profile needs both directions: this table goes from four inks to three Lab
        // values, the one below from Lab back to ink.
        cmsPipeline* to_lab = cmsPipelineAlloc(nullptr, 4, 3);
        // Two grid points per ink are enough, and no table is passed in. The pipeline takes over
        // the stage, so freeing the pipeline frees it as well.
        cmsPipelineInsertStage(to_lab, cmsAT_BEGIN, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr));
        cmsPipeline* to_cmyk = cmsPipelineAlloc(nullptr, 3, 4);
        cmsPipelineInsertStage(to_cmyk, cmsAT_BEGIN, cmsStageAllocCLut16bit(nullptr, 2, 3, 4, nullptr));
        // Writing a tag copies the pipeline, which is why both can be freed before the profile is
        // saved.
        cmsWriteTag(h, cmsSigAToB0Tag, to_lab);
        cmsWriteTag(h, cmsSigBToA0Tag, to_cmyk);
        cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
        cmsPipelineFree(to_lab);
        cmsPipelineFree(to_cmyk);
    }
    // The profile must be saved before it is closed, since closing discards the handle and its
    // tags.
    if (!h || !cmsSaveProfileToFile(h, path.c_str())) throw std::runtime_error("cannot write a test profile");
    cmsCloseProfile(h);
}

// The common request: colour, portrait, fitted inside the paper. Tests set the ICC path, colour
// mode or output path on the result.
inline PrintSettings settings(const std::string& printer, float width_mm, float height_mm) {
    PrintSettings s;
    s.printer_name = printer;
    s.paper_width_mm = width_mm;
    s.paper_height_mm = height_mm;
    s.color_mode = "color";
    s.orientation = "portrait";
    s.fit_mode = "contain";
    return s;
}

// A FilePrint configuration in a temporary folder.
class PrintBench {
public:
    explicit PrintBench(const Json& printers) {
        fs::create_directories(dir / "pages");
        // The temporary stream closes at the end of this statement, so the configuration is
        // complete on disk before the spooler is given its path.
        std::ofstream(dir / "printers.json") << json::dump(Json{{"printers", printers}, {"pages", "pages"}});
        spooler = platform::print::make_file_print_spooler((dir / "printers.json").string());
    }

    // The spooler calls since the last call of this function.
    std::vector<Json> calls() {
        std::vector<Json> out;
        std::ifstream in(dir / "printers.json.log");
        std::string line;
        size_t n = 0;
        while (std::getline(in, line))
            if (n++ >= seen_) out.push_back(*json::parse(line));
        // n counts the skipped lines too, so seen_ becomes the length of the whole log.
        seen_ = n;
        return out;
    }
    static std::vector<std::string> names(const std::vector<Json>& calls) {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.at("call").get<std::string>());
        return out;
    }
    // Directory order is unspecified, so callers should check the count before they use
    // pages()[0].
    std::vector<fs::path> pages() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir / "pages")) out.push_back(e.path());
        return out;
    }

    // Members are built in this order: dir is copied from temp.path and the constructor body uses
    // dir. The spooler, declared last of the three, is destroyed before temp.
    korvale::testing::TempDir temp{"korvale-print-job"};
    fs::path dir = temp.path;
    std::shared_ptr<platform::print::Spooler> spooler;

private:
    size_t seen_ = 0;
};

// A final line break adds no empty line, while empty lines in between are kept: "a", "", "b" come
// from "a\n\nb\n".
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        // Steps over the line break; after a last line without one this passes the end and stops
        // the loop.
        start = end + 1;
    }
    return out;
}

}  // namespace korvale::printing::test

// The print job benchmark's tool.
//
//   bench-print-job profile OUT.icc
//       writes a printer-style RGB output profile: Lab <-> RGB lookup tables
//       (33-point grid) of a narrower-gamut device with a 1.8 tone curve.
//   bench-print-job run PAGE.jpg PROFILE.icc OUT.pdf ROUNDS
//       prints the page through the job ROUNDS times to OUT.pdf and writes the
//       seconds of each run, one line "job-seconds t1 t2 ..." on standard error.
//
// The printer is A4 at 600 dpi without margins; its device context composes
// the page and writes the scheduler's document (a PDF that embeds the page as
// JPEG) to the output file, as the CUPS back end does for an output path.
#include <lcms2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "common/base64.hpp"
#include "platform/cups/page_pdf.hpp"
#include "platform/page/composing_dc.hpp"
#include "platform/page/media.hpp"
#include "printing_win/print_job.hpp"

namespace {

namespace pp = korvale::platform::print;

// Ends a print in a file: encode_page yields the JPEG bytes of a canvas, and deliver takes such
// strings by value, places each on the sheet and writes them out as one PDF.
class PdfFileDc final : public pp::ComposingDeviceContext {
public:
    // The base class is initialised before page_, so geometry_of reads page while it is still
    // intact; only then is it moved into the member.
    PdfFileDc(const pp::PrinterModel& model, pp::PageSetup page)
        : ComposingDeviceContext(pp::geometry_of(model, page)), page_(std::move(page)) {}

protected:
    korvale::Result<std::string> encode_page(const pp::PageCanvas& canvas) override {
        return pp::cups::encode_jpeg(canvas, 95);
    }
    pp::Status deliver(const pp::DocInfo& doc, std::vector<std::string> pages) override {
        std::vector<pp::cups::PdfPage> placed;
        // Each JPEG is moved out of pages, which belongs to this call, so the large strings need
        // not be copied. The PDF keeps the order of pages.
        for (auto& jpeg : pages) placed.push_back(pp::cups::place_page(std::move(jpeg), geometry_, page_.media, page_.landscape));
        // A job without an output path fails here, before the dereference below.
        if (!doc.output) return pp::fail(pp::code::kInvalidParameter, "the benchmark prints to a file");
        return pp::write_output_file(*doc.output, pp::cups::write_pdf(placed, doc.name));
    }

private:
    // Kept after the geometry is computed because deliver needs the media and the orientation
    // again.
    pp::PageSetup page_;
};

// Answers every settings question from its own copy of the model, so it does not depend on the
// spooler that opened it.
class BenchPrinter final : public pp::Printer {
public:
    explicit BenchPrinter(pp::PrinterModel m) : m_(std::move(m)) {}
    pp::Result<pp::DevMode> default_settings() override { return pp::default_settings_of(m_); }
    pp::Result<pp::DevMode> merge_settings(const pp::DevMode& in) override { return pp::merge_settings(m_, in); }
    // The DevMode is ignored: the forms follow from the model alone.
    pp::Result<std::vector<pp::PaperForm>> paper_forms(const pp::DevMode*) override { return pp::paper_forms_of(m_); }

private:
    pp::PrinterModel m_;
};

// Offers one made-up printer. open_printer and create_dc ignore the name they are given, so any
// name leads to the same model.
class BenchSpooler final : public pp::Spooler {
public:
    BenchSpooler() {
        model_.dpi_x = model_.dpi_y = 600;
        // Sizes are in hundredths of a millimetre: 21000 by 29700 is 210 by 297 mm, about 4961 by
        // 7016 dots at 600 dpi.
        model_.media.push_back({9, "iso_a4_210x297mm", 21000, 29700, 0, 0, 0, 0});
        // Must follow the push_back, as front() needs a non-empty list.
        model_.default_media = model_.media.front();
    }
    pp::Result<std::vector<pp::PrinterEntry>> enumerate() override { return std::vector<pp::PrinterEntry>{}; }
    std::optional<std::string> default_printer() override { return "Bench"; }
    pp::Result<std::unique_ptr<pp::Printer>> open_printer(const std::string&) override {
        return std::unique_ptr<pp::Printer>(std::make_unique<BenchPrinter>(model_));
    }
    pp::Result<std::unique_ptr<pp::DeviceContext>> create_dc(const std::string&, const pp::DevMode* dm) override {
        // Each call resolves dm anew and builds a fresh context, so the page setup of one job does
        // not carry over to the next.
        return std::unique_ptr<pp::DeviceContext>(std::make_unique<PdfFileDc>(model_, pp::resolve_page(model_, dm)));
    }
    std::string preferences_url(const std::string&) override { return {}; }

private:
    pp::PrinterModel model_;
};

// A device that renders sRGB-ish colours through narrower primaries and a 1.8 curve.
cmsHPROFILE device_profile() {
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    // Chromaticity x, y and luminance Y for red, green and blue. Every corner lies inside the sRGB
    // one; red, for example, is at 0.62, 0.34 instead of 0.64, 0.33.
    cmsCIExyYTRIPLE primaries = {{0.6200, 0.3400, 1.0}, {0.3100, 0.5600, 1.0}, {0.1600, 0.0900, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
    // The profile holds its own copy of the curve by now. One free is enough, since the three
    // array entries are the same pointer.
    cmsFreeToneCurve(curve);
    return p;
}

// Little CMS calls this once per grid node, with the node's 16-bit channel values in "in". The
// cargo is the transform that supplies the node's result. A return of zero would stop the
// sampling.
int sample(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), in, out, 1);
    return 1;
}

// Builds a matrix profile of the device in memory, then samples transforms to and from it into two
// tables. Only the tables go into the saved profile, so an application has to interpolate in them
// as it would with a real printer profile.
int make_profile(const char* path) {
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE device = device_profile();
    cmsHTRANSFORM to_device = cmsCreateTransform(lab, TYPE_Lab_16, device, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    cmsHTRANSFORM to_lab = cmsCreateTransform(device, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_PERCEPTUAL, 0);

    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    // With a version below 4, Little CMS stores the pipelines as the older 16-bit table type.
    cmsSetProfileVersion(h, 2.1);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigRgbData);
    // RGB on the device side and Lab on the connection side both have three channels, which the
    // 3-in, 3-out pipelines below must match.
    cmsSetPCS(h, cmsSigLabData);
    cmsMLU* desc = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(desc, "en", "US", "Korvale benchmark printer (RGB, LUT)");
    cmsWriteTag(h, cmsSigProfileDescriptionTag, desc);
    // cmsWriteTag keeps a copy of what it is given, so the caller still owns and frees the
    // original. The same holds for the two pipelines.
    cmsMLUfree(desc);
    cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());

    cmsPipeline* btoa = cmsPipelineAlloc(nullptr, 3, 3);
    // No initial table is passed; the sampling below fills it. 33 nodes on each of 3 axes make
    // 35937 nodes with 3 values each.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 33, 3, 3, nullptr);
    cmsStageSampleCLut16bit(clut, sample, to_device, 0);
    // The pipeline owns the stage from here on, so cmsPipelineFree releases it and there is no
    // separate stage free.
    cmsPipelineInsertStage(btoa, cmsAT_BEGIN, clut);
    cmsPipeline* atob = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage* back = cmsStageAllocCLut16bit(nullptr, 33, 3, 3, nullptr);
    cmsStageSampleCLut16bit(back, sample, to_lab, 0);
    cmsPipelineInsertStage(atob, cmsAT_BEGIN, back);
    // Tags 0, 1 and 2 serve the perceptual, colorimetric and saturation intents. All three get the
    // same table, so choosing among them does not change the colours.
    for (auto tag : {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag}) cmsWriteTag(h, tag, btoa);
    for (auto tag : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag}) cmsWriteTag(h, tag, atob);
    // The result is kept in ok so that the clean-up runs after a failed save too.
    const bool ok = cmsSaveProfileToFile(h, path);
    cmsPipelineFree(btoa);
    cmsPipelineFree(atob);
    cmsCloseProfile(h);
    cmsDeleteTransform(to_device);
    cmsDeleteTransform(to_lab);
    cmsCloseProfile(device);
    cmsCloseProfile(lab);
    if (!ok) {
        std::cerr << "cannot write " << path << "\n";
        return 1;
    }
    return 0;
}

int run(const char* page, const char* profile, const char* out, int rounds) {
    std::ifstream in(page, std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The job takes the image as a data URL. Encoding it once out here keeps that work out of the
    // measured time.
    const std::string text = "data:image/jpeg;base64," + korvale::base64::encode(jpeg);
    BenchSpooler spooler;
    korvale::PrintSettings s;
    s.printer_name = "Bench";
    s.paper_width_mm = 210;
    s.paper_height_mm = 297;
    s.color_mode = "color";
    s.orientation = "portrait";
    s.fit_mode = "contain";
    s.printer_icc_path = profile;
    s.output_path = out;
    std::string times = "job-seconds";
    // Every round prints to the same output path. The first failed round ends the run with 1 and
    // no times are printed.
    for (int i = 0; i < rounds; ++i) {
        std::string copy = text;  // the command owns its text; not timed
        // A steady clock cannot jump when the system time is adjusted.
        const auto start = std::chrono::steady_clock::now();
        auto r = korvale::printing::print_photo_windows(spooler, std::move(copy), s);
        // A duration<double> without a ratio counts seconds. The time is taken before r is
        // examined.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!r) {
            std::cerr << r.error() << "\n";
            return 1;
        }
        // to_string writes six decimals: 1.25 seconds becomes "1.250000".
        times += " " + std::to_string(took.count());
    }
    std::cerr << times << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // The argument count must match exactly; otherwise control falls through to the usage text and
    // exit code 2, while failed work exits with 1.
    if (mode == "profile" && argc == 3) return make_profile(argv[2]);
    if (mode == "run" && argc == 6) return run(argv[2], argv[3], argv[4], std::stoi(argv[5]));
    std::cerr << "usage: bench-print-job profile OUT.icc | run PAGE.jpg PROFILE.icc OUT.pdf ROUNDS\n";
    return 2;
}

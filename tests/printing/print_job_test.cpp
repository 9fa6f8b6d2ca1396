// The print job over FilePrint: log lines, printed pages, paper forms,
// placement, bands, colour, and what happens to the document on failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <cstring>
#include <limits>

#include <turbojpeg.h>

#include "common/base64.hpp"
#include "platform/cups/page_jpeg.hpp"
#include "printing/print_job_support.hpp"
#include "printing_win/icc.hpp"
#include "printing_win/page_image.hpp"
#include "printing_win/print_job.hpp"
#include "support/app_fixture.hpp"

using namespace korvale;
using namespace korvale::printing;
using namespace korvale::printing::test;
namespace pp = korvale::platform::print;

namespace {

// A4 at 600 dpi whose driver reports the page as 4960 x 7016 with the
// printable area's corner at (100, 100).
Json a4_printer() {
    // Form sizes are in tenths of a millimetre. The caps replace single reported figures: 210 mm
    // at 600 dpi would round to 4961, but this driver says 4960.
    return Json{{"name", "Photo"},
                {"dpi", {600, 600}},
                {"forms", {{{"id", 9}, {"name", "A4"}, {"width", 2100}, {"height", 2970}}}},
                {"caps", {{"physicalwidth", 4960}, {"horzres", 4960}, {"physicaloffsetx", 100}, {"physicaloffsety", 100}}}};
}

// A 50.8 mm square paper at 100 dpi: a page of 200 x 200 pixels.
Json small_printer(Json fail = Json::object()) {
    // `fail` maps a call's name to an error code, or to an object that also gives the return
    // value, a detail text or which call is to fail.
    return Json{{"name", "Small"},
                {"dpi", {100, 100}},
                {"forms", {{{"id", 1}, {"name", "Square"}, {"width", 508}, {"height", 508}}}},
                {"fail", std::move(fail)}};
}

struct Outcome {
    Status result;
    std::vector<std::string> lines;
    // A success has no error to ask for, so it reads as empty text; this lets assertions stream it
    // in either case.
    std::string error() const { return result ? "" : result.error(); }
};

// Runs one job with stdout captured, so the log can be compared line by line. Google Test allows
// one capture at a time, so callers must not have one open around this.
Outcome print(PrintBench& bench, const std::string& image, const PrintSettings& s) {
    ::testing::internal::CaptureStdout();
    Outcome o;
    o.result = print_photo_windows(*bench.spooler, image, s);
    o.lines = lines_of(::testing::internal::GetCapturedStdout());
    return o;
}

std::string b64(const std::string& bytes) { return base64::encode(bytes); }

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The centre pixel of the only printed page.
std::array<int, 3> centre_of_page(PrintBench& bench) {
    auto pages = bench.pages();
    // ASSERT cannot be used in a function that returns a value. A wrong count is reported here,
    // and the impossible colour makes the caller's comparison fail as well.
    EXPECT_EQ(pages.size(), 1u);
    if (pages.size() != 1) return {-1, -1, -1};
    const Page p = read_page(pages[0]);
    // Removing the page lets a loop print again on the same bench and still find exactly one page.
    fs::remove(pages[0]);
    return p.at(p.width / 2, p.height / 2);
}

// The tolerance takes up what JPEG coding and rounding change; 0 asks for an exact match.
void expect_near(std::array<int, 3> got, std::array<int, 3> want, int tolerance, const std::string& what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

}  // namespace

TEST(PrintJob, RedPhotoOnA4LogsEveryStepAndIsCentredOnThePhysicalPage) {
    PrintBench bench(Json::array({a4_printer()}));
    const std::string jpeg = solid(4000, 3000, {255, 0, 0, 255}, "jpg");
    const auto o = print(bench, "data:image/jpeg;base64," + b64(jpeg), settings("Photo", 210, 297));
    ASSERT_TRUE(o.result) << o.error();
    // The photo fills the 4960 pixel width, so its height is 4960 * 3000 / 4000 = 3720. Centred,
    // its top is (7016 - 3720) / 2 = 1648, and taking off the offset of 100 gives (-100, 1548).
    // The paper aspect 0.7070 is 4960 / 7016: the reported page is the target, not the requested
    // 4961 pixels.
    EXPECT_EQ(o.lines, (std::vector<std::string>{
                           "Decoded image data size: " + std::to_string(jpeg.size()) + " bytes",
                           "Loaded image: 4000x3000, color type: Rgb8",
                           "Printing to printer: Photo",
                           "Print settings: Paper 210x297mm, Photo not given, Orientation portrait",
                           "Using printer paper form 9 for 210.0x297.0mm (error 0.00mm)",
                           "Printer DPI 600x600, physical page 4960x7016 px (210.0x297.0mm), printable 4960x7016 px, "
                           "offset (100, 100)",
                           "Warning: image aspect 1.3333 != paper aspect 0.7070; fitting image inside paper",
                           "Image 4000x3000 -> device rect (-100, 1548) 4960x3720",
                           "Print job submitted successfully",
                       }));
    const auto calls = bench.calls();
    // The indexes used below follow this order: 4 is create_dc, 5 set_stretch_mode, 6 start_doc
    // and 8 draw.
    EXPECT_EQ(PrintBench::names(calls),
              (std::vector<std::string>{"open_printer", "default_settings", "paper_forms", "merge_settings", "create_dc",
                                        "set_stretch_mode", "start_doc", "start_page", "draw", "end_page", "end_doc",
                                        "delete_dc"}));
    // The form chosen while matching the paper must still be in the settings that open the device
    // context.
    EXPECT_EQ(calls[4]["settings"]["paper_size"], 9);
    EXPECT_EQ(calls[5]["mode"], "halftone");
    EXPECT_EQ(calls[6]["name"], "Korvale Photo Print");
    EXPECT_EQ(calls[8]["dst"], Json({-100, 1548, 4960, 3720}));
    // The whole image goes out in one draw: 3000 rows of 12000 bytes are 36,000,000 bytes, below
    // the 48 MiB of a band.
    EXPECT_EQ(calls[8]["src"], Json({0, 0, 4000, 3000}));

    auto pages = bench.pages();
    ASSERT_EQ(pages.size(), 1u);
    const Page page = read_page(pages[0]);
    ASSERT_EQ(page.width, 4960);
    ASSERT_EQ(page.height, 7016);
    expect_near(page.at(2480, 3508), {255, 0, 0}, 2, "centre");
    expect_near(page.at(2480, 1000), {255, 255, 255}, 0, "above");
    expect_near(page.at(2480, 6000), {255, 255, 255}, 0, "below");
    // The photo runs from -100 to 4860 across, so 4930 is bare paper and 4850 is still inside it.
    expect_near(page.at(4930, 3508), {255, 255, 255}, 0, "beside");
    expect_near(page.at(4850, 3508), {255, 0, 0}, 2, "right edge of the photo");
    // The page is the printable area: the photo's rectangle stands as drawn.
    expect_near(page.at(2480, 1548 + 2), {255, 0, 0}, 2, "top edge of the photo");
    expect_near(page.at(2480, 1548 - 2), {255, 255, 255}, 0, "just above the photo");
    // The photo ends at row 1548 + 3720 = 5268. The 3 rows of distance keep the sample clear of
    // the edge.
    expect_near(page.at(2480, 1548 + 3720 - 3), {255, 0, 0}, 2, "bottom edge of the photo");
    expect_near(page.at(2480, 1548 + 3720 + 1), {255, 255, 255}, 0, "just below the photo");
}

TEST(PrintJob, ColourModesAndTransparency) {
    PrintBench bench(Json::array({small_printer()}));
    // The mode is compared without regard to case, but "grey" is not a known word and prints in
    // colour. Grey is 0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50 = 117.65, stored as 117. Red at
    // alpha 128 over white leaves 255 - 128 = 127 in green and blue.
    const struct {
        const char* mode;
        Rgba source;
        std::array<int, 3> printed;
    } cases[] = {
        {"GrayScale", {200, 100, 50, 255}, {117, 117, 117}},
        {"GRAYSCALE", {200, 100, 50, 255}, {117, 117, 117}},
        {"grey", {200, 100, 50, 255}, {200, 100, 50}},
        {"RGB", {200, 100, 50, 255}, {200, 100, 50}},
        // Transparency is composited onto white, not dropped.
        {"color", {0, 0, 0, 0}, {255, 255, 255}},
        {"color", {255, 0, 0, 128}, {255, 127, 127}},
        {"grayscale", {0, 0, 0, 0}, {255, 255, 255}},
    };
    for (const auto& c : cases) {
        auto s = settings("Small", 50.8f, 50.8f);
        s.color_mode = c.mode;
        const auto o = print(bench, b64(solid(200, 200, c.source)), s);
        ASSERT_TRUE(o.result) << c.mode << ": " << o.error();
        // centre_of_page also deletes the page, which the next round of this loop depends on.
        expect_near(centre_of_page(bench), c.printed, 1, c.mode);
    }
}

TEST(PrintJob, IccProfileConversionAndItsWarnings) {
    PrintBench bench(Json::array({small_printer()}));
    const fs::path swap = bench.dir / "swap.icc", grey = bench.dir / "grey.icc", cmyk = bench.dir / "cmyk.icm",
                   text = bench.dir / "notes.icc", fifo = bench.dir / "pipe.icc";
    write_profile(Profile::SwapRedGreen, swap);
    // Opening a pipe that has no writer would block, so the job has to see what kind of file it is
    // before it reads.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_profile(Profile::Grey, grey);
    write_profile(Profile::Cmyk, cmyk);
    std::ofstream(text) << "not a profile";
    const std::string red = b64(solid(200, 200, {255, 0, 0, 255}));
    // This line is logged before the profile is opened, so it also stands in front of the
    // failures. It shows the path already trimmed.
    auto converting = [](const fs::path& p) {
        return "Performing color conversion from sRGB to printer ICC profile: " + p.string();
    };
    auto failed = [](const std::string& why) {
        return "Warning: Color conversion failed: " + why + ". Continuing with original image.";
    };
    // A failed conversion costs the job nothing but a warning: the photo prints in its original
    // red. With the swapped profile red becomes green, whose grey is 0.7152 * 255 = 182; red
    // itself would give 54. The blank path at the end asks for no conversion and logs no line.
    const struct {
        std::string path;
        const char* mode;
        std::vector<std::string> lines;  // the conversion's lines
        std::array<int, 3> printed;
    } cases[] = {
        {swap.string(), "color", {converting(swap), "Color conversion completed successfully"}, {0, 255, 0}},
        // The path is trimmed once, for the blank test and for opening it.
        {" \t" + swap.string() + " \n", "color", {converting(swap), "Color conversion completed successfully"}, {0, 255, 0}},
        // Colour conversion comes before grey: green's luma, not red's.
        {swap.string(), "grayscale", {converting(swap), "Color conversion completed successfully"}, {182, 182, 182}},
        {grey.string(), "color", {converting(grey), failed("Failed to create color transform: ObjectCreationError")}, {255, 0, 0}},
        {cmyk.string(), "color", {converting(cmyk), failed("Failed to create color transform: ObjectCreationError")}, {255, 0, 0}},
        {text.string(), "color", {converting(text), failed("Failed to load printer ICC profile from " + text.string() + ": other error")}, {255, 0, 0}},
        {(bench.dir / "gone.icc").string(), "color",
         {converting(bench.dir / "gone.icc"), failed("Printer ICC profile not found at " + (bench.dir / "gone.icc").string())}, {255, 0, 0}},
        {bench.dir.string(), "color",
         {converting(bench.dir), failed("Failed to load printer ICC profile from " + bench.dir.string() + ": Is a directory (os error 21)")}, {255, 0, 0}},
        // Neither blocks nor reads without end.
        {fifo.string(), "color",
         {converting(fifo), failed("Failed to load printer ICC profile from " + fifo.string() + ": " + fifo.string() + " is not a regular file")}, {255, 0, 0}},
        {"/dev/zero", "color",
         {converting("/dev/zero"), failed("Failed to load printer ICC profile from /dev/zero: /dev/zero is not a regular file")}, {255, 0, 0}},
        {" \t ", "color", {}, {255, 0, 0}},
    };
    for (const auto& c : cases) {
        auto s = settings("Small", 50.8f, 50.8f);
        s.printer_icc_path = c.path;
        s.color_mode = c.mode;
        const auto o = print(bench, red, s);
        ASSERT_TRUE(o.result) << c.path << ": " << o.error();
        // The conversion's lines stand between "Loaded image" and "Printing to printer".
        ASSERT_GE(o.lines.size(), 4u);
        // The first two lines are the decoded size and "Loaded image", hence the 2. For the blank
        // path the range is empty and the printer line follows at once.
        EXPECT_EQ(std::vector<std::string>(o.lines.begin() + 2, o.lines.begin() + 2 + c.lines.size()), c.lines) << c.path;
        EXPECT_EQ(o.lines[2 + c.lines.size()], "Printing to printer: Small") << c.path;
        expect_near(centre_of_page(bench), c.printed, 3, c.path);
    }
}

TEST(PrintJob, InputChecksComeFirstAndInOrder) {
    PrintBench bench(Json::array({small_printer()}));
    const std::string png = b64(solid(20, 20, {10, 20, 30, 255}));
    const std::string jpeg = solid(64, 64, {10, 20, 30, 255}, "jpg");
    // 24-bit BMP header of 10,000,001 x 1 pixels and its 30 MB of pixel rows: a side
    // longer than the image library can address.
    std::string too_long_bmp = "BM";
    // File size, reserved, pixel offset, header size, width and height. The values are copied as
    // they lie in memory, so this builds a valid header on little-endian machines.
    for (const uint32_t v : {30'000'058u, 0u, 54u, 40u, 10'000'001u, 1u}) too_long_bmp.append(reinterpret_cast<const char*>(&v), 4);
    for (const uint16_t v : {1, 24}) too_long_bmp.append(reinterpret_cast<const char*>(&v), 2);
    // A row takes 10,000,001 * 3 = 30,000,003 bytes, padded to a multiple of four: 30,000,004.
    // With the 54 header bytes the file has 30,000,058.
    for (const uint32_t v : {0u, 30'000'004u, 2835u, 2835u, 0u, 0u}) too_long_bmp.append(reinterpret_cast<const char*>(&v), 4);
    // Filled up to the size the header states, so the file is not refused for being cut short.
    too_long_bmp.resize(30'000'058);
    // Comparisons with NaN are false, so a test for "zero or less" would let it through; the check
    // has to demand a size above zero.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Several inputs are wrong in more than one way to fix the order: printer name, then paper
    // size, then base64, then the image. One data URL prefix is removed, so a second one is left
    // to fail as base64. Names holding NUL characters are given with their length, because the
    // literal would otherwise end at the first NUL.
    const struct {
        std::string name;
        float width, height;
        std::string image;
        std::string error;  // a prefix of the answer; empty: success
    } cases[] = {
        {" \t", 0, 50.8f, "!!", "Printer name is required"},
        {std::string("\0\0", 2), 50.8f, 50.8f, png, "Printer name is required"},
        {"Small", 50.8f, 0, "!!", "Paper size must be greater than zero"},
        {"Small", -1, 50.8f, "!!", "Paper size must be greater than zero"},
        {"Small", nan, 50.8f, "!!", "Paper size must be greater than zero"},
        {"Small", 50.8f, 50.8f, "data:image/png;base64" + png, "Failed to decode base64 image: "},
        {"Small", 50.8f, 50.8f, png.substr(0, 8) + "\n" + png.substr(8), "Failed to decode base64 image: "},
        {"Small", 50.8f, 50.8f, png.substr(0, 8) + " " + png.substr(8), "Failed to decode base64 image: "},
        {"Small", 50.8f, 50.8f, b64("plain text, no image"), "Failed to load image: unrecognised image format"},
        {"Small", 50.8f, 50.8f, b64(jpeg.substr(0, jpeg.size() / 2)), "Failed to load image: "},
        {"Small", 50.8f, 50.8f, b64(too_long_bmp), "Failed to load image: image of 10000001 x 1 pixels: "},
        {"Small", 50.8f, 50.8f, "data:image/png;base64," + png, ""},
        {"Small", 50.8f, 50.8f, "data:,data:," + png, "Failed to decode base64 image: "},
        {std::string("Small\0\0", 7), 50.8f, 50.8f, png, ""},
        {std::string(" Small \t\0\0", 10), 50.8f, 50.8f, png, ""},
        // NUL characters before the blanks stay part of the name.
        {std::string("Small\0 ", 7), 50.8f, 50.8f, png,
         "Printing failed: Failed to create printer device context (error 1801)"},
    };
    for (const auto& c : cases) {
        const auto o = print(bench, c.image, settings(c.name, c.width, c.height));
        if (c.error.empty()) {
            EXPECT_TRUE(o.result) << c.name << ": " << o.error();
            EXPECT_TRUE(contains(o.lines, "Printing to printer: Small")) << c.name;
        } else {
            ASSERT_FALSE(o.result) << c.name;
            // Just the beginning is compared, since the rest of a message may come from the
            // decoder.
            EXPECT_EQ(o.error().substr(0, c.error.size()), c.error) << o.error();
        }
        for (const auto& p : bench.pages()) fs::remove(p);
    }
    // Nothing reached the spooler before the checks passed: the failing inputs
    // above started no document, the three good ones one each.
    int documents = 0;
    for (const auto& call : bench.calls()) documents += call["call"] == "start_doc";
    EXPECT_EQ(documents, 3);
}

TEST(PrintJob, PaperFormMatchCustomSizesAndOrientation) {
    // One printer with close-lying forms, and three that each fail at a different step of making
    // the settings.
    PrintBench bench(Json::array({
        Json{{"name", "Forms"},
             {"forms",
              {{{"id", 1}, {"width", 2159}, {"height", 2794}},
               {{"id", 9}, {"width", 2100}, {"height", 2970}},
               {{"id", 30}, {"width", 1000}, {"height", 1490}},
               {{"id", 31}, {"width", 1000}, {"height", 1510}}}}},
        Json{{"name", "Broken"}, {"fail", {{"open_printer", 5}}}},
        Json{{"name", "NoDefaults"}, {"fail", {{"default_settings", 13}}}},
        Json{{"name", "NoMerge"}, {"fail", {{"merge_settings", {{"code", 87}, {"ret", -1}}}}}},
    }));
    // A form 1.5 mm off still matches and one 2 mm off does not. A sheet wider than high has its
    // sides swapped and is marked landscape, so 297 x 210 finds A4 with orientation 2; a square
    // stays portrait. Custom sizes are held between 1 and 32767 tenths: 4000 mm would be 40000 and
    // becomes 32767, while 0.001 mm becomes 1.
    const struct {
        const char* printer;
        float w, h;
        std::string line;  // logged by configure_devmode
        int16_t paper_size, paper_width, paper_length, orientation;
    } cases[] = {
        {"Forms", 210, 297.5f, "Using printer paper form 9 for 210.0x297.5mm (error 0.50mm)", 9, 0, 0, 1},
        {"Forms", 211.5f, 297, "Using printer paper form 9 for 211.5x297.0mm (error 1.50mm)", 9, 0, 0, 1},
        {"Forms", 210, 299, "No matching paper form; requesting custom size 210.0x299.0mm", 256, 2100, 2990, 1},
        {"Forms", 297, 210, "Using printer paper form 9 for 210.0x297.0mm (error 0.00mm)", 9, 0, 0, 2},
        {"Forms", 200, 200, "No matching paper form; requesting custom size 200.0x200.0mm", 256, 2000, 2000, 1},
        {"Forms", 4000, 2, "No matching paper form; requesting custom size 2.0x4000.0mm", 256, 20, 32767, 2},
        // Two forms 1.0 mm off: the earlier in the driver's list.
        {"Forms", 100, 150, "Using printer paper form 30 for 100.0x150.0mm (error 1.00mm)", 30, 0, 0, 1},
        {"Forms", 0.001f, 0.001f, "No matching paper form; requesting custom size 0.0x0.0mm", 256, 1, 1, 1},
        {"Forms", std::numeric_limits<float>::infinity(), 1e30f,
         "No matching paper form; requesting custom size 1000000015047466219876688855040.0xinfmm", 256, 32767, 32767, 2},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        auto dm = configure_devmode(*bench.spooler, c.printer, c.w, c.h);
        const auto lines = lines_of(::testing::internal::GetCapturedStdout());
        ASSERT_TRUE(dm) << c.line << ": " << dm.error();
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        EXPECT_EQ(dm->paper_size, c.paper_size) << c.line;
        EXPECT_EQ(dm->orientation, c.orientation) << c.line;
        // The two lengths matter for a custom size; for a form the table holds zeros that are not
        // compared.
        if (c.paper_size == pp::kPaperUser) {
            EXPECT_EQ(dm->paper_width, c.paper_width) << c.line;
            EXPECT_EQ(dm->paper_length, c.paper_length) << c.line;
        }
        // What was asked of the printer, before its corrections.
        const auto calls = bench.calls();
        // Merging is the last spooler call of configure_devmode, so the final log entry holds the
        // request.
        ASSERT_EQ(calls.back()["call"], "merge_settings");
        const Json& in = calls.back()["in"];
        // A custom size sets four field bits, a matched form two. A value whose bit is missing
        // would be ignored by the printer.
        EXPECT_EQ(in["fields"], c.paper_size == pp::kPaperUser ? 0xF : 0x3) << c.line;
        EXPECT_EQ(in["paper_size"], c.paper_size) << c.line;
    }

    // These steps have nothing to fall back on, so configure_devmode returns an error. A detail
    // from the spooler follows the code after a colon.
    const struct {
        const char* printer;
        std::string outcome;
    } failures[] = {
        {"Broken", "OpenPrinter failed (error 5)"},
        {"Nobody", "OpenPrinter failed (error 1801): no printer named Nobody"},
        {"NoDefaults", "DocumentProperties (get defaults) failed (error 13)"},
    };
    for (const auto& f : failures) {
        ::testing::internal::CaptureStdout();
        auto dm = configure_devmode(*bench.spooler, f.printer, 210, 297);
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(dm) << f.printer;
        EXPECT_EQ(dm.error(), f.outcome);
    }
    // A merge that fails leaves the settings as the job made them.
    ::testing::internal::CaptureStdout();
    // 299 mm is too far from A4, so a custom size is requested; its width of 2100 shows that the
    // request outlived the failed merge.
    auto unmerged = configure_devmode(*bench.spooler, "NoMerge", 210, 299);
    const auto lines = lines_of(::testing::internal::GetCapturedStdout());
    ASSERT_TRUE(unmerged);
    EXPECT_EQ(unmerged->paper_width, 2100);
    EXPECT_EQ(lines.back(), "Warning: DocumentProperties (merge) returned -1 (error 87); using unmerged DEVMODE");
}

TEST(PrintJob, PrinterDefaultsServeWhenTheSettingsCannotBeMade) {
    // Opening the printer fails, but creating a device context does not, so the job can go on
    // without settings.
    PrintBench bench(Json::array({small_printer({{"open_printer", 5}})}));
    const auto o = print(bench, b64(solid(20, 20, {1, 2, 3, 255})), settings("Small", 50.8f, 50.8f));
    ASSERT_TRUE(o.result) << o.error();
    EXPECT_TRUE(contains(o.lines, "Warning: could not configure paper size/orientation via DEVMODE: OpenPrinter failed "
                                  "(error 5). Using printer defaults."));
    const auto calls = bench.calls();
    // The failed open_printer is call 0 and create_dc follows directly: defaults, forms and
    // merging are skipped.
    ASSERT_EQ(calls[1]["call"], "create_dc");
    // Null settings tell the device context to use the printer's own defaults.
    EXPECT_TRUE(calls[1]["settings"].is_null());
}

TEST(PrintJob, PlacementOnThePhysicalPage) {
    // The figures are resolution, physical size, printable size and offset, each as x then y. The
    // printable area is 200 pixels smaller both ways, and the unequal offsets would reveal swapped
    // axes.
    const DeviceFigures a4{600, 600, 4960, 7016, 4760, 6816, 100, 120};
    const DeviceFigures letter{600, 600, 5100, 6600, 5100, 6600, 0, 0};
    // Positions count from the printable corner, so the offset is taken off after centring. The
    // 3000 x 8000 image is bound by height: 7016 * 3 / 8 = 2631 wide. On Letter the requested 4961
    // x 7016 stays the target and is centred even where it overhangs: (5100 - 4961) / 2 = 69 and
    // (6600 - 7016) / 2 = -208. Huge papers stop at 2147483647 pixels, the largest 32-bit value.
    const struct {
        DeviceFigures device;
        float w, h;
        uint32_t iw, ih;
        Placement at;
        std::vector<std::string> lines;
    } cases[] = {
        // Within the tolerance (49 and 70 pixels) the physical page is the target.
        {a4, 210, 297, 4961, 7016, {-100, -120, 4960, 7016}, {}},
        {a4, 210, 297, 4000, 3000, {-100, 1648 - 120, 4960, 3720},
         {"Warning: image aspect 1.3333 != paper aspect 0.7070; fitting image inside paper"}},
        {a4, 210, 297, 3000, 8000, {(4960 - 2631) / 2 - 100, -120, 2631, 7016},
         {"Warning: image aspect 0.3750 != paper aspect 0.7070; fitting image inside paper"}},
        {letter, 210, 297, 4961, 7016, {69, -208, 4961, 7016},
         {"Warning: physical page 5100x6600 differs from requested paper 4961x7016 px; image will be centered"}},
        // A paper of no pixels has no aspect to fit to.
        {letter, 0.001f, 0.001f, 100, 100, {2550, 3300, 0, 0},
         {"Warning: physical page 5100x6600 differs from requested paper 0x0 px; image will be centered"}},
        {letter, 1e30f, 1e30f, 100, 50, {-1073739273, -536867612, 2147483647, 1073741824},
         {"Warning: physical page 5100x6600 differs from requested paper 2147483647x2147483647 px; image will be "
          "centered",
          "Warning: image aspect 2.0000 != paper aspect 1.0000; fitting image inside paper"}},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        const Placement at = place_image(c.device, c.w, c.h, c.iw, c.ih);
        const auto lines = lines_of(::testing::internal::GetCapturedStdout());
        EXPECT_EQ(lines, c.lines) << c.iw << "x" << c.ih;
        // Compared as vectors so that a mismatch prints all four numbers at once.
        EXPECT_EQ(std::vector<int32_t>({at.x, at.y, at.width, at.height}),
                  std::vector<int32_t>({c.at.x, c.at.y, c.at.width, c.at.height}))
            << c.iw << "x" << c.ih;
    }
}

TEST(PrintJob, BandsHoldAtMost48MiBAndCoverTheTarget) {
    // Flattens a band to first source row, source rows, device row and device height, the order of
    // the numbers below.
    auto rows = [](const std::vector<Band>& bands) {
        std::vector<std::array<int64_t, 4>> out;
        for (const auto& b : bands) out.push_back({b.first_row, b.rows, b.dest_y, b.dest_height});
        return out;
    };
    using R = std::vector<std::array<int64_t, 4>>;
    // The arguments are source rows, bytes per row and device height. 48 MiB is 50,331,648 bytes,
    // which holds 3355 whole rows of 15000; the last band takes the 3290 left over.
    EXPECT_EQ(rows(plan_bands(10000, 15000, 10000)), (R{{0, 3355, 0, 3355}, {3355, 3355, 3355, 3355}, {6710, 3290, 6710, 3290}}));
    // The edges are scaled and rounded, not the heights: 3355 / 2 = 1677.5 becomes 1678, and 6710
    // / 2 is 3355. A band therefore starts where the one before ended, and the last ends at 5000
    // without gaps.
    EXPECT_EQ(rows(plan_bands(10000, 15000, 5000)), (R{{0, 3355, 0, 1678}, {3355, 3355, 1678, 1677}, {6710, 3290, 3355, 1645}}));
    // A row longer than a band: one row per band.
    EXPECT_EQ(rows(plan_bands(3, PRINT_BAND_BYTES + 4, 3)), (R{{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 1, 2, 1}}));
    // Bands that map to less than a device row are still drawn one row high.
    EXPECT_EQ(rows(plan_bands(10000, 15000, 2)), (R{{0, 3355, 0, 1}, {3355, 3355, 1, 1}, {6710, 3290, 1, 1}}));
    // Zero bytes per row must not be divided by; the single row becomes one band over the full
    // height.
    EXPECT_EQ(rows(plan_bands(1, 0, 7016)), (R{{0, 1, 0, 7016}}));
}

TEST(PrintJob, FailuresAfterTheDocumentStartedAbortIt) {
    // 4096 x 4200 RGB: a DIB of 12288-byte rows, drawn as 4096 + 104 rows.
    const std::string big = b64(solid(4096, 4200, {0, 0, 255, 255}, "jpg"));
    const std::string small = b64(solid(20, 20, {0, 0, 255, 255}));
    // How a job is undone depends on how far it came. Without a device context there is nothing to
    // release. If start_doc fails there is no document to abort, so the context is just deleted.
    // Once the document is open a failure aborts it first, except after end_doc, which has already
    // closed it. The "at" of 2 lets the first band through and fails the second.
    const struct {
        Json fail;
        const std::string* image;
        std::string error;
        std::vector<std::string> calls;  // from create_dc on
    } cases[] = {
        {{{"draw", {{"code", 31}, {"ret", 0}, {"at", 2}}}},
         &big,
         "Printing failed: Failed to draw image to printer device (rows 4096..4200, return 0, error 31)",
         {"create_dc", "set_stretch_mode", "start_doc", "start_page", "draw", "draw", "abort_doc", "delete_dc"}},
        {{{"draw", {{"code", 6}, {"ret", -1}, {"detail", "lost"}}}},
         &small,
         "Printing failed: Failed to draw image to printer device (rows 0..20, return -1, error 6): lost",
         {"create_dc", "set_stretch_mode", "start_doc", "start_page", "draw", "abort_doc", "delete_dc"}},
        {{{"start_doc", 5}},
         &small,
         "Printing failed: Failed to start print document (error 5)",
         {"create_dc", "set_stretch_mode", "start_doc", "delete_dc"}},
        {{{"start_page", 8}},
         &small,
         "Printing failed: Failed to start print page (error 8)",
         {"create_dc", "set_stretch_mode", "start_doc", "start_page", "abort_doc", "delete_dc"}},
        {{{"end_page", 31}},
         &small,
         "Printing failed: Failed to end print page (error 31)",
         {"create_dc", "set_stretch_mode", "start_doc", "start_page", "draw", "end_page", "abort_doc", "delete_dc"}},
        {{{"end_doc", 29}},
         &small,
         "Printing failed: Failed to end print document (error 29)",
         {"create_dc", "set_stretch_mode", "start_doc", "start_page", "draw", "end_page", "end_doc", "delete_dc"}},
        {{{"create_dc", 1801}}, &small, "Printing failed: Failed to create printer device context (error 1801)",
         {"create_dc"}},
    };
    for (const auto& c : cases) {
        // A new bench per case keeps the page folder and the log free of what other cases did.
        PrintBench bench(Json::array({small_printer(c.fail)}));
        auto s = settings("Small", 50.8f, 50.8f);
        // Both ways out are tried, the printer's page folder and a named file, as neither may
        // receive a partial page.
        for (const bool to_file : {false, true}) {
            s.output_path = to_file ? std::optional<std::string>((bench.dir / "out.png").string()) : std::nullopt;
            const auto o = print(bench, *c.image, s);
            ASSERT_FALSE(o.result) << c.error;
            EXPECT_EQ(o.error(), c.error);
            EXPECT_FALSE(contains(o.lines, "Print job submitted successfully"));
            auto calls = PrintBench::names(bench.calls());
            // Drops the calls that made the settings, which are the same in these cases and tested
            // elsewhere.
            calls.erase(calls.begin(), std::find(calls.begin(), calls.end(), "create_dc"));
            EXPECT_EQ(calls, c.calls) << c.error;
            // Nothing half-printed reaches the printer or the file.
            EXPECT_TRUE(bench.pages().empty()) << c.error;
            EXPECT_FALSE(fs::exists(bench.dir / "out.png")) << c.error;
        }
    }
}

TEST(PrintJob, OutputFileAndBlankOutputPath) {
    PrintBench bench(Json::array({small_printer()}));
    const std::string image = b64(solid(20, 20, {0, 200, 0, 255}));
    auto s = settings("Small", 50.8f, 50.8f);
    // The blanks are trimmed before the file is opened, but the log line repeats the path as it
    // was given.
    s.output_path = "  " + (bench.dir / "out.png").string() + " ";
    auto o = print(bench, image, s);
    ASSERT_TRUE(o.result) << o.error();
    EXPECT_TRUE(contains(o.lines, "Print output redirected to file: " + *s.output_path));
    // Call 6 is start_doc, where the output path is handed over.
    EXPECT_EQ(bench.calls()[6]["output"], (bench.dir / "out.png").string());
    EXPECT_TRUE(bench.pages().empty());
    // The square image is scaled up to the whole 200 x 200 page, so its middle pixel must be
    // green.
    expect_near(read_page(bench.dir / "out.png").at(100, 100), {0, 200, 0}, 1, "output file");

    s.output_path = " ";
    o = print(bench, image, s);
    ASSERT_TRUE(o.result) << o.error();
    EXPECT_TRUE(contains(o.lines, "Print output redirected to file:  "));
    // A blank path counts as no path: the line about redirection is still logged, but the page
    // goes to the printer. calls() returns this job's calls alone, so index 6 is start_doc again.
    EXPECT_TRUE(bench.calls()[6]["output"].is_null());
    EXPECT_EQ(bench.pages().size(), 1u);
}

TEST(PrintJob, AnOutputPathThatIsNotOnePlainFileIsRefused) {
    PrintBench bench(Json::array({small_printer()}));
    const std::string image = b64(solid(20, 20, {0, 200, 0, 255}));
    auto s = settings("Small", 50.8f, 50.8f);
    const fs::path target = bench.dir / "target.txt";
    std::ofstream(target) << "keep";
    const fs::path link = bench.dir / "link.png", fifo = bench.dir / "fifo.png", linked = bench.dir / "linked.png";
    // The link and the hard link both lead to target.txt, so writing through either would destroy
    // its "keep".
    fs::create_symlink(target, link);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_hard_link(target, linked);
    // The directory stands for a path that exists but is no file at all.
    for (const fs::path& p : {link, fifo, linked, bench.dir}) {
        s.output_path = p.string();
        auto o = print(bench, image, s);
        ASSERT_FALSE(o.result) << p;
        // The refusal comes from start_doc, before a page is drawn.
        EXPECT_EQ(o.error().rfind("Printing failed: Failed to start print document (error ", 0), 0u) << o.error();
        EXPECT_NE(o.error().find("cannot write " + p.string()), std::string::npos) << o.error();
    }
    // Refusing has to leave things as they were: neither link nor pipe may be replaced by a new
    // file, and the target keeps its two names and its text.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(fs::hard_link_count(target), 2u);
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");

    // A plain file is replaced and keeps its permission bits.
    const fs::path own = bench.dir / "own.png";
    std::ofstream(own) << "old";
    // Owner-only access differs from what a newly created file usually gets, so lost permission
    // bits would show.
    fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write);
    s.output_path = own.string();
    auto o = print(bench, image, s);
    ASSERT_TRUE(o.result) << o.error();
    EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    expect_near(read_page(own).at(10, 10), {0, 200, 0}, 1, "replaced file");
}

TEST(PrintJob, CustomPaperThePrinterCannotTakeIsCentredOnItsDefaultPaper) {
    // Letter (the default) and A4 only: 100 x 150 mm is asked for as a custom size,
    // the printer puts it on Letter, and the whole photo is centred there.
    PrintBench bench(Json::array({Json{{"name", "Fixed"}, {"dpi", {100, 100}}, {"custom_sizes", false}}}));
    // 100 x 150 mm at 100 dpi is 393.7 x 590.6, rounded to 394 x 591. The image has that very
    // size, so it is placed without scaling.
    auto o = print(bench, b64(solid(394, 591, {0, 0, 200, 255})), settings("Fixed", 100, 150));
    ASSERT_TRUE(o.result) << o.error();
    EXPECT_TRUE(contains(o.lines, "No matching paper form; requesting custom size 100.0x150.0mm"));
    EXPECT_TRUE(contains(o.lines, "Warning: physical page 850x1100 differs from requested paper 394x591 px; "
                                  "image will be centered"));
    // Centred on Letter at 100 dpi: (850 - 394) / 2 = 228, and (1100 - 591) / 2 = 254.5, cut to
    // 254.
    EXPECT_TRUE(contains(o.lines, "Image 394x591 -> device rect (228, 254) 394x591"));
}

TEST(PrintJob, PathologicalPaperSizesNeitherCrashNorAllocate) {
    PrintBench bench(Json::array({Json{{"name", "Plain"}, {"dpi", {600, 600}}}}));
    const std::string image = b64(solid(30, 20, {9, 9, 9, 255}));
    // 1e39 mm reads as infinity: the largest custom size, a page the device
    // context refuses to compose.
    auto huge = print(bench, image, settings("Plain", std::numeric_limits<float>::infinity(), static_cast<float>(std::stod("1e39"))));
    ASSERT_FALSE(huge.result);
    // The largest size, 32767 tenths of a millimetre, is 3276.7 / 25.4 * 600 = 77402 pixels a
    // side. The page is refused when it starts, before memory is taken for it.
    const std::string refused = "Printing failed: Failed to start print page (error 8): the page of 77402x77402 pixels";
    EXPECT_EQ(huge.error().substr(0, refused.size()), refused);
    // 0.001 mm: the smallest custom size, a page of a few device pixels.
    auto tiny = print(bench, image, settings("Plain", 0.001f, 0.001f));
    // A page this small is odd but valid, so the job has to succeed.
    EXPECT_TRUE(tiny.result) << tiny.error();
    EXPECT_TRUE(contains(tiny.lines, "No matching paper form; requesting custom size 0.0x0.0mm"));
}

namespace {

// A spooler whose driver throws.
class ThrowingSpooler final : public pp::Spooler {
public:
    pp::Result<std::vector<pp::PrinterEntry>> enumerate() override { return std::vector<pp::PrinterEntry>{}; }
    std::optional<std::string> default_printer() override { return std::nullopt; }
    // This and create_dc throw instead of returning an error, so the fault leaves the job as an
    // exception and is not turned into a warning or a "Printing failed" answer.
    pp::Result<std::unique_ptr<pp::Printer>> open_printer(const std::string&) override {
        throw std::runtime_error("driver fault");
    }
    pp::Result<std::unique_ptr<pp::DeviceContext>> create_dc(const std::string&, const pp::DevMode*) override {
        throw std::runtime_error("driver fault");
    }
    std::string preferences_url(const std::string&) override { return {}; }
};

}  // namespace

TEST(PrintCommand, RunsTheJobOnTheBlockingPoolAndAnswersItsText) {
    PrintBench bench(Json::array({small_printer()}));
    // The application gets the bench's spooler, so the command prints to the test folder.
    korvale::testing::AppFixture f({}, 4, bench.spooler);
    Json s = record::encode(settings("Small", 50.8f, 50.8f));
    auto r = f.call("print_photo_cross_platform", {{"imageBase64", b64(solid(10, 10, {1, 1, 1, 255}))}, {"settings", s}});
    EXPECT_TRUE(r.ok) << r.json;
    // The command has no value to return, so success is a JSON null.
    EXPECT_EQ(r.json, "null");
    s["printer_name"] = " ";
    // "x" is no image either, but the printer name is checked first and decides the answer.
    r = f.call("print_photo_cross_platform", {{"imageBase64", "x"}, {"settings", s}});
    EXPECT_EQ(r.text(), "Printer name is required");

    // A fault escaping the job is answered with the command's phrase.
    korvale::testing::AppFixture broken({}, 4, std::make_shared<ThrowingSpooler>());
    // The name is restored because a blank one would be answered before the spooler is reached.
    s["printer_name"] = "Small";
    r = broken.call("print_photo_cross_platform", {{"imageBase64", b64(solid(10, 10, {1, 1, 1, 255}))}, {"settings", s}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text(), "Print task panicked or was cancelled: driver fault");
}

TEST(PrintJob, DecodedLayoutsBecomeEightBitSamplesOverWhite) {
    using L = photo_db::PixelLayout;
    // These helpers give the samples as bytes in the machine's own order, the form in which the
    // decoded image holds them.
    auto u16 = [](std::initializer_list<uint16_t> v) {
        std::vector<uint8_t> out(v.size() * 2);
        std::memcpy(out.data(), std::data(v), out.size());
        return out;
    };
    auto f32 = [](std::initializer_list<float> v) {
        std::vector<uint8_t> out(v.size() * 4);
        std::memcpy(out.data(), std::data(v), out.size());
        return out;
    };
    // Alpha is blended over white and then dropped, so one or three channels remain. Black at
    // alpha 51 gives 255 - 51 = 204. 16-bit samples are divided by 257 and rounded: 384 is 1.49
    // and becomes 1, 65406 is 254.498 and becomes 254. Floats are clamped to 0..1 first, so 2.0
    // gives 255 and -1.0 gives 0; 0.5 is 127.5 and becomes 128.
    const struct {
        L layout;
        std::vector<uint8_t> in;  // two pixels
        unsigned channels;
        std::vector<uint8_t> out;
    } cases[] = {
        {L::Grey8, {7, 250}, 1, {7, 250}},
        {L::GreyAlpha8, {0, 0, 0, 255}, 1, {255, 0}},
        {L::Rgba8, {10, 20, 30, 255, 0, 0, 0, 51}, 3, {10, 20, 30, 204, 204, 204}},
        {L::Grey16, u16({0x0101 * 7, 65535}), 1, {7, 255}},
        {L::GreyAlpha16, u16({0, 32768, 65535, 0}), 1, {127, 255}},
        {L::Rgb16, u16({128, 384, 65535, 0, 257, 65406}), 3, {0, 1, 255, 0, 1, 254}},
        {L::Rgba16, u16({65535, 0, 0, 65535, 0, 0, 0, 0}), 3, {255, 0, 0, 255, 255, 255}},
        {L::Grey32F, f32({0.5f, 2.0f}), 1, {128, 255}},
        {L::Rgb32F, f32({-1.0f, 0.25f, 1.0f, 0.0f, 0.0f, 0.0f}), 3, {0, 64, 255, 0, 0, 0}},
        {L::Rgba32F, f32({0, 0, 0, 0.5f, 1, 1, 1, 1}), 3, {128, 128, 128, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        auto img = photo_db::DecodedImage::from_pixels(2, 1, c.layout, c.in);
        ASSERT_TRUE(img) << layout_name(c.layout);
        // With no encoded bytes given, the page is made from the decoded pixels and not by reading
        // a JPEG.
        auto page = page_image_of(*img, {});
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->channels, c.channels) << layout_name(c.layout);
        EXPECT_EQ(std::vector<uint8_t>(page->pixels.begin(), page->pixels.end()), c.out) << layout_name(c.layout);
    }

    // DIB rows: blue, green, red, padded with zeros; grey spread to all three.
    PageImage rgb{3, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}};
    // Filled with 0xEE so that padding left unwritten would be seen.
    std::vector<uint8_t> dib(2 * 12, 0xEE);
    // Writes two rows starting at row 0, each 12 bytes apart: 3 pixels take 9 bytes and 3 zeros
    // follow.
    write_dib_rows(rgb, 0, 2, 12, dib.data());
    EXPECT_EQ(dib, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0, 12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0}));
    PageImage grey{2, 2, 1, {1, 2, 3, 4}};
    std::vector<uint8_t> one(8, 0xEE);
    // Starts at source row 1, yet writes to the beginning of the buffer. Two grey pixels become 6
    // bytes, padded to 8.
    write_dib_rows(grey, 1, 1, 8, one.data());
    EXPECT_EQ(one, (std::vector<uint8_t>{3, 3, 3, 4, 4, 4, 0, 0}));
}

TEST(PrintJob, JpegPagesConvertWhileTheyAreRead) {
    PrintBench bench(Json::array({small_printer()}));
    write_profile(Profile::SwapRedGreen, bench.dir / "swap.icc");
    auto transform = IccTransform::open((bench.dir / "swap.icc").string());
    ASSERT_TRUE(transform) << transform.error();

    // A page of several row chunks: read and converted row by row, it equals
    // the page read whole and converted afterwards.
    const std::string jpeg = encode_image(1000, 1200, 3, [](int x, int y) {
        return Rgba{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(x ^ y), static_cast<uint8_t>(y * 3), 255};
    }, "jpg");
    auto image = photo_db::decode_image(photo_db::bytes_of(jpeg));
    ASSERT_TRUE(image);
    bool converted = false;
    // Given the JPEG bytes and a transform, the page is converted while it is read. The flag tells
    // the caller that no conversion is left to do.
    auto streamed = page_image_of(*image, photo_db::bytes_of(jpeg), &*transform, &converted);
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_TRUE(converted);
    auto whole = page_image_of(*image, {});  // through the image pipeline
    ASSERT_TRUE(whole);
    auto plain = page_image_of(*image, photo_db::bytes_of(jpeg));
    ASSERT_TRUE(plain);
    // The comparison with the converted whole page rests on this: if the two readers differed, it
    // would say nothing about the conversion.
    EXPECT_TRUE(plain->pixels == whole->pixels) << "libjpeg and the image pipeline read the same pixels";
    // Converts whole in place, so it has to come after the comparison with the plain page.
    convert_rgb_in_bands(*whole, *transform);
    EXPECT_TRUE(streamed->pixels == whole->pixels);

    // Through the job: a grey JPEG stays one channel unless it is converted.
    const struct {
        std::string image;
        // A grey photo keeps its colour under the swapped profile, as exchanging equal red and
        // green changes nothing. The job must still log the conversion, and "L8" names the layout
        // before it.
        bool icc;
        std::string loaded;
        std::array<int, 3> printed;
    } cases[] = {
        {solid(64, 64, {255, 0, 0, 255}, "jpg"), true, "Loaded image: 64x64, color type: Rgb8", {0, 255, 0}},
        {encode_image(64, 64, 1, [](int, int) { return Rgba{90, 0, 0, 0}; }, "jpg"), false,
         "Loaded image: 64x64, color type: L8", {90, 90, 90}},
        {encode_image(64, 64, 1, [](int, int) { return Rgba{90, 0, 0, 0}; }, "jpg"), true,
         "Loaded image: 64x64, color type: L8", {90, 90, 90}},
    };
    for (const auto& c : cases) {
        auto s = settings("Small", 50.8f, 50.8f);
        if (c.icc) s.printer_icc_path = (bench.dir / "swap.icc").string();
        const auto o = print(bench, b64(c.image), s);
        ASSERT_TRUE(o.result) << o.error();
        EXPECT_EQ(o.lines[1], c.loaded);
        EXPECT_EQ(contains(o.lines, "Color conversion completed successfully"), c.icc);
        expect_near(centre_of_page(bench), c.printed, 3, c.loaded);
    }
}

TEST(PageJpeg, StripsEncodedInParallelDecodeLikeOneImage) {
    // Sizes around the strip and block boundaries, with edges that are not
    // whole blocks; the smallest ones are encoded in one piece.
    const int sizes[][2] = {{2501, 1703}, {2048, 1030}, {1501, 1999}, {640, 480}};
    for (const auto& [w, h] : sizes) {
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
        // A multiplicative hash gives repeatable noise, so a block that is lost or moved changes
        // the decoded pixels.
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
        // For large images the strips are encoded separately and joined into one JPEG with restart
        // markers; the decoder must not notice the seams.
        auto joined = pp::cups::encode_rgb_jpeg(rgb.data(), w, h, 95);
        ASSERT_TRUE(joined) << joined.error();
        // The same pixels as one image encoded whole by TurboJPEG.
        tjhandle c = tjInitCompress();
        unsigned char* one = nullptr;
        unsigned long one_size = 0;
        // Full chroma resolution, quality 95 and the accurate DCT have to agree with
        // encode_rgb_jpeg, or the pixels would differ for reasons that have nothing to do with
        // joining. With a null pointer and size 0 TurboJPEG allocates the output, which tjFree
        // releases.
        ASSERT_EQ(tjCompress2(c, rgb.data(), w, w * 3, h, TJPF_RGB, &one, &one_size, TJSAMP_444, 95, TJFLAG_ACCURATEDCT), 0);
        tjDestroy(c);
        // Both files go through the same decoder with the same flags, so a difference can come
        // from the encoded data alone.
        auto decode = [&](const unsigned char* data, unsigned long size) {
            std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
            tjhandle d = tjInitDecompress();
            const int rc = tjDecompress2(d, data, size, out.data(), w, 0, h, TJPF_RGB, 0);
            tjDestroy(d);
            EXPECT_EQ(rc, 0) << w << "x" << h;
            return out;
        };
        const auto a = decode(reinterpret_cast<const unsigned char*>(joined->data()), joined->size());
        const auto b = decode(one, one_size);
        tjFree(one);
        // Compared as one bool, because printing millions of differing bytes would bury the
        // message.
        EXPECT_TRUE(a == b) << w << "x" << h;
        // FF DD is the marker that defines the restart interval. Inside the coded data an FF byte
        // is followed by 00 or a restart marker, so it cannot appear there by chance.
        const bool has_restarts = joined->find("\xFF\xDD") != std::string::npos;
        // The threshold is 2,097,152 pixels: 2048 x 1030 has 2,109,440 and is just split, 640 x
        // 480 has 307,200 and is encoded in one piece.
        EXPECT_EQ(has_restarts, w * h >= (1 << 21)) << w << "x" << h;
    }
}

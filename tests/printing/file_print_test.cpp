// The FilePrint spooler and, through it, the composing device context.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json.hpp"
#include "platform/print.hpp"
#include "support/temp_dir.hpp"

using namespace korvale;
using namespace korvale::platform::print;
namespace fs = std::filesystem;

namespace {

class FilePrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = (dir / "printers.json").string();
    }

    void write_config(const Json& j) {
        std::ofstream(config) << json::dump(j);
        spooler = make_file_print_spooler(config);
    }
    std::vector<Json> log() const {
        std::vector<Json> lines;
        std::ifstream in(config + ".log");
        std::string line;
        while (std::getline(in, line)) lines.push_back(*json::parse(line));
        return lines;
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> names;
        for (const auto& l : log()) names.push_back(l["call"].get<std::string>());
        return names;
    }

    korvale::testing::TempDir temp{"korvale-fileprint"};
    fs::path dir = temp.path;
    std::string config;
    std::shared_ptr<Spooler> spooler;
};

// Width and height from a PNG file's header.
std::pair<uint32_t, uint32_t> png_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
               (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
    };
    return {be32(16), be32(20)};
}

const Json kPhotoPrinter = {
    {"name", "Photo"},
    {"dpi", {100, 100}},
    {"forms", {{{"id", 9}, {"name", "A4"}, {"width", 2100}, {"height", 2970}},
               {{"id", 300}, {"name", "10x15"}, {"width", 1016}, {"height", 1524}}}},
    {"default_form", 9},
    {"margins", {30, 40, 50, 60}},
};

}  // namespace

TEST_F(FilePrintTest, ListsPrintersAndTheDefaultFromTheFileAsItIsNow) {
    write_config({{"default", "b"}, {"printers", {{{"name", "a"}, {"status", 0x400}, {"location", "hall"}}, {{"name", "b"}}}}});
    auto list = spooler->enumerate();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].status, 0x400u);
    EXPECT_EQ((*list)[0].location, "hall");
    EXPECT_EQ(spooler->default_printer(), "b");
    write_config({{"enumerate_error", {{"code", 1722}, {"detail", "spooler down"}}}});
    auto failed = spooler->enumerate();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, 1722u);
    EXPECT_EQ(failed.error().detail, "spooler down");
    EXPECT_EQ(spooler->default_printer(), std::nullopt);
    std::ofstream(config) << "{not json";
    auto broken = spooler->enumerate();
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().detail.find("printers.json"), std::string::npos);
}

TEST_F(FilePrintTest, DeviceCapsFollowFormsMarginsAndOrientation) {
    write_config({{"printers", {kPhotoPrinter}}});
    auto dc = spooler->create_dc("Photo", nullptr);
    ASSERT_TRUE(dc);
    // A4 at 100 dpi: 827 x 1169; margins 3/4/5/6 mm -> 12, 16, 20, 24 px.
    EXPECT_EQ((*dc)->caps(Cap::PhysicalWidth), 827);
    EXPECT_EQ((*dc)->caps(Cap::PhysicalHeight), 1169);
    EXPECT_EQ((*dc)->caps(Cap::PhysicalOffsetX), 12);
    EXPECT_EQ((*dc)->caps(Cap::PhysicalOffsetY), 16);
    EXPECT_EQ((*dc)->caps(Cap::HorzRes), 827 - 12 - 20);
    EXPECT_EQ((*dc)->caps(Cap::VertRes), 1169 - 16 - 24);

    auto printer = spooler->open_printer("Photo");
    ASSERT_TRUE(printer);
    auto forms = (*printer)->paper_forms(nullptr);
    ASSERT_TRUE(forms);
    ASSERT_EQ(forms->size(), 2u);
    EXPECT_EQ((*forms)[1].id, 300);
    EXPECT_EQ((*forms)[1].width, 1016);
    auto dm = (*printer)->default_settings();
    ASSERT_TRUE(dm);
    EXPECT_EQ(dm->paper_size, 9);
    dm->paper_size = 300;
    dm->orientation = kOrientLandscape;
    auto merged = (*printer)->merge_settings(*dm);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->form_name, "10x15");
    auto landscape = spooler->create_dc("Photo", &*merged);
    ASSERT_TRUE(landscape);
    EXPECT_EQ((*landscape)->caps(Cap::PhysicalWidth), 600);   // 152.4 mm
    EXPECT_EQ((*landscape)->caps(Cap::PhysicalHeight), 400);  // 101.6 mm
    EXPECT_EQ((*landscape)->caps(Cap::PhysicalOffsetX), 24);  // the sheet's bottom margin
    EXPECT_EQ((*landscape)->caps(Cap::PhysicalOffsetY), 12);  // the sheet's left margin

    auto unknown = spooler->create_dc("photo", nullptr);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, code::kInvalidPrinterName);
}

TEST_F(FilePrintTest, PrintsPagesAsPngAndLogsEveryCall) {
    write_config({{"printers", {kPhotoPrinter}}});
    auto dc = std::move(spooler->create_dc("Photo", nullptr)).value();
    std::vector<uint8_t> bits(dib_stride(2) * 2, 0);
    const BitmapInfo info{2, -2, 1, 24, 0, 0};
    dc->set_stretch_mode(StretchMode::Halftone);
    ASSERT_TRUE(dc->start_doc({"Korvale Photo Print", std::nullopt}));
    ASSERT_TRUE(dc->start_page());
    ASSERT_TRUE(dc->stretch_dib({-12, -16, 827, 1169}, {0, 0, 2, 2}, bits.data(), info));
    ASSERT_TRUE(dc->end_page());
    ASSERT_TRUE(dc->end_doc());
    dc.reset();
    const auto lines = log();
    EXPECT_EQ(calls(), (std::vector<std::string>{"create_dc", "set_stretch_mode", "start_doc", "start_page", "draw",
                                                 "end_page", "end_doc", "delete_dc"}));
    const Json& end = lines[6];
    ASSERT_EQ(end["files"].size(), 1u);
    const std::string page = end["files"][0].get<std::string>();
    EXPECT_EQ(fs::path(page).parent_path(), dir);
    EXPECT_EQ(png_size(page), (std::pair<uint32_t, uint32_t>{795, 1129}));
    EXPECT_EQ(lines[4]["dst"], Json({-12, -16, 827, 1169}));
}

TEST_F(FilePrintTest, OutputFileReceivesTheDocumentAndABadFolderFailsAtStart) {
    write_config({{"printers", {kPhotoPrinter}}});
    auto dc = std::move(spooler->create_dc("Photo", nullptr)).value();
    auto refused = dc->start_doc({"doc", (dir / "missing" / "out.png").string()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::kPathNotFound);
    EXPECT_NE(refused.error().detail.find("missing"), std::string::npos);
    const std::string out = (dir / "out.png").string();
    ASSERT_TRUE(dc->start_doc({"doc", out}));
    ASSERT_TRUE(dc->start_page());
    ASSERT_TRUE(dc->end_doc());  // ends the open page itself
    EXPECT_EQ(png_size(out).first, 795u);
}

TEST_F(FilePrintTest, AbortAndDestructionPrintNothing) {
    write_config({{"printers", {kPhotoPrinter}}});
    const std::string out = (dir / "aborted.png").string();
    {
        auto dc = std::move(spooler->create_dc("Photo", nullptr)).value();
        ASSERT_TRUE(dc->start_doc({"doc", out}));
        ASSERT_TRUE(dc->start_page());
        ASSERT_TRUE(dc->abort_doc());
        EXPECT_FALSE(dc->end_doc());  // nothing left to end
        ASSERT_TRUE(dc->start_doc({"doc", out}));
        ASSERT_TRUE(dc->start_page());
    }  // destroyed inside its document
    EXPECT_FALSE(fs::exists(out));
    auto names = calls();
    EXPECT_EQ(names[names.size() - 2], "abort_doc");
    EXPECT_EQ(log()[names.size() - 2]["by"], "delete");
}

TEST_F(FilePrintTest, OrderOfCallsIsEnforced) {
    write_config({{"printers", {kPhotoPrinter}}});
    auto dc = std::move(spooler->create_dc("Photo", nullptr)).value();
    std::vector<uint8_t> bits(dib_stride(1), 0);
    EXPECT_FALSE(dc->start_page());
    EXPECT_FALSE(dc->end_page());
    EXPECT_FALSE(dc->stretch_dib({0, 0, 1, 1}, {0, 0, 1, 1}, bits.data(), {1, -1, 1, 24, 0, 0}));
    ASSERT_TRUE(dc->start_doc({"doc", std::nullopt}));
    EXPECT_FALSE(dc->start_doc({"doc", std::nullopt}));
    EXPECT_FALSE(dc->end_page());
    auto bad = [&] {
        EXPECT_TRUE(dc->start_page());
        return dc->stretch_dib({0, 0, 1, 1}, {0, 0, 1, 1}, bits.data(), {1, 1, 1, 24, 0, 0});
    }();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, code::kInvalidParameter);
    EXPECT_EQ(bad.error().ret, 0);
}

TEST_F(FilePrintTest, InjectedFailuresCarryTheirCodes) {
    Json printer = kPhotoPrinter;
    printer["fail"] = {{"draw", {{"code", 8}, {"ret", -1}, {"at", 2}}}, {"end_doc", 63}};
    Json refusing = kPhotoPrinter;
    refusing["name"] = "Refusing";
    refusing["fail"] = {{"create_dc", 5}, {"open_printer", 1801}};
    write_config({{"printers", {printer, refusing}}});

    auto refused = spooler->create_dc("Refusing", nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 5u);
    EXPECT_FALSE(spooler->open_printer("Refusing"));

    auto dc = std::move(spooler->create_dc("Photo", nullptr)).value();
    std::vector<uint8_t> bits(dib_stride(1), 0);
    const BitmapInfo info{1, -1, 1, 24, 0, 0};
    ASSERT_TRUE(dc->start_doc({"doc", std::nullopt}));
    ASSERT_TRUE(dc->start_page());
    EXPECT_TRUE(dc->stretch_dib({0, 0, 1, 1}, {0, 0, 1, 1}, bits.data(), info));
    auto second = dc->stretch_dib({0, 1, 1, 1}, {0, 0, 1, 1}, bits.data(), info);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, 8u);
    EXPECT_EQ(second.error().ret, -1);
    EXPECT_TRUE(dc->stretch_dib({0, 2, 1, 1}, {0, 0, 1, 1}, bits.data(), info));
    ASSERT_TRUE(dc->end_page());
    auto ended = dc->end_doc();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().code, 63u);
    EXPECT_TRUE(log().back()["files"].is_null());
    EXPECT_FALSE(dc->end_doc());  // the failed document is gone
}

TEST_F(FilePrintTest, CapsCanBeReplaced) {
    Json printer = kPhotoPrinter;
    printer["caps"] = {{"logpixelsx", 0}, {"physicalwidth", -1}};
    write_config({{"printers", {printer}}});
    auto dc = std::move(spooler->create_dc("Photo", nullptr)).value();
    EXPECT_EQ(dc->caps(Cap::LogPixelsX), 0);
    EXPECT_EQ(dc->caps(Cap::PhysicalWidth), -1);
    EXPECT_EQ(dc->caps(Cap::LogPixelsY), 100);
}

TEST_F(FilePrintTest, PreferencesAddressEncodesTheName) {
    write_config({{"preferences_url", "http://printers.test:631"}});
    EXPECT_EQ(spooler->preferences_url("a b/\"c\""), "http://printers.test:631/printers/a%20b%2F%22c%22");
    EXPECT_EQ(spooler->preferences_url(""), "http://printers.test:631/printers/");
}

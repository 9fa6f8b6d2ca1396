// The printer commands over FilePrint, the recording launcher and the scripted dialogs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace korvale;
namespace fs = std::filesystem;

namespace {

// Writes a JSON description of the printers to a temporary directory and starts the app on a
// file-backed spooler reading it, so each test states its printers and failures as data.
struct PrinterFixture {
    explicit PrinterFixture(const Json& config) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path reaches the spooler.
        std::ofstream(dir / "printers.json") << json::dump(config);
        f = std::make_unique<korvale::testing::AppFixture>(SplashTimings{}, 4,
                                                  platform::print::make_file_print_spooler((dir / "printers.json").string()));
    }
    ~PrinterFixture() { f.reset(); }
    korvale::testing::Reply call(const std::string& cmd, Json args = Json::object()) { return f->call(cmd, std::move(args)); }

    // Declaration order matters: dir is initialised from temp, and f comes last so that the app is
    // destroyed while the directory still exists.
    korvale::testing::TempDir temp{"korvale-printer-cmds"};
    fs::path dir = temp.path;
    std::unique_ptr<korvale::testing::AppFixture> f;
};

}  // namespace

TEST(PrinterCommands, ListDefaultAvailabilityAndResolution) {
    PrinterFixture p(Json{{"default", "Office"},
                      {"printers",
                       {{{"name", "Office"}, {"dpi", {600, 1200}}},
                        {{"name", "Label"}, {"status", 0x1}},
                        {{"name", "Broken"}, {"caps", {{"logpixelsy", 0}}}},
                        {{"name", "Gone"}, {"fail", {{"create_dc", 1801}}}}}}});
    auto list = p.call("get_printers_cross_platform");
    ASSERT_TRUE(list.ok) << list.json;
    EXPECT_EQ(json::parse(list.json)->at(0)["name"], "Office");
    EXPECT_EQ(p.call("get_default_printer_cross_platform").json, "\"Office\"");

    // Names are compared exactly, so a leading space or a different case gives false. Label is
    // configured but has a nonzero status, so it is false too. None of these is an error.
    const struct {
        const char* name;
        const char* answer;
    } available[] = {{"Office", "true"}, {"Label", "false"}, {" Office", "false"}, {"office", "false"}, {"", "false"}};
    for (const auto& c : available) {
        auto r = p.call("is_printer_available_cross_platform", {{"printerName", c.name}});
        EXPECT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.json, c.answer) << c.name;
    }

    // Unlike the availability check, the DPI lookup trims the name, including Unicode spaces:
    // U+2003 in front and the tab and newline behind are dropped, leaving Office.
    EXPECT_EQ(p.call("get_printer_dpi_cross_platform", {{"printerName", "\xE2\x80\x83Office\t\n"}}).json, "[600,1200]");
    const struct {
        const char* name;
        // A name of only spaces, here including U+3000, trims to empty and gets its own message.
        // Spooler detail is appended after a colon only when there is some, as Nobody shows
        // against Gone.
        const char* error;
    } dpi_errors[] = {
        {" \xE3\x80\x80 ", "Printer name is required"},
        {"Broken", "Failed to get printer DPI"},
        {"Gone", "Failed to create printer device context (error 1801)"},
        {"Nobody", "Failed to create printer device context (error 1801): no printer named Nobody"},
    };
    for (const auto& c : dpi_errors) {
        auto r = p.call("get_printer_dpi_cross_platform", {{"printerName", c.name}});
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.text(), c.error);
    }
    EXPECT_EQ(p.call("get_printer_dpi_cross_platform").text(),
              "command get_printer_dpi_cross_platform missing required key printerName");
}

TEST(PrinterCommands, NoPrintersAndAFailingSpooler) {
    PrinterFixture empty(Json{{"printers", Json::array()}});
    EXPECT_EQ(empty.call("get_printers_cross_platform").json, "[]");
    EXPECT_EQ(empty.call("get_default_printer_cross_platform").json, "null");
    EXPECT_EQ(empty.call("is_printer_available_cross_platform", {{"printerName", "x"}}).json, "false");

    // A failed enumeration must surface as an error from the availability check as well, not as
    // false, which would read as a missing printer.
    PrinterFixture down(Json{{"default", "x"}, {"enumerate_error", {{"code", 1722}, {"detail", "down"}}}});
    for (const char* cmd : {"get_printers_cross_platform", "is_printer_available_cross_platform"}) {
        auto r = down.call(cmd, {{"printerName", "x"}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text(), "Failed to enumerate printers (error 1722): down");
    }
}

TEST(PrinterCommands, PrinterSettingsOpenTheSchedulersPage) {
    PrinterFixture p(Json{{"preferences_url", "http://localhost:631"}});
    EXPECT_EQ(p.call("open_printer_settings", {{"printerName", "  Office Jet \"2\" $(id)\t"}}).json, "null");
    // A blank name is accepted here, unlike in the DPI command, and opens the general printers
    // page.
    EXPECT_EQ(p.call("open_printer_settings", {{"printerName", " \t "}}).json, "null");
    // The launcher logs one JSON object per line in call order, so the first line belongs to the
    // named printer.
    std::ifstream in(p.f->launch_log);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    // The outer whitespace is trimmed before percent-encoding, so only inner spaces become %20;
    // quotes become %22 and $( becomes %24%28.
    EXPECT_EQ(first, R"({"open_url":"http://localhost:631/printers/Office%20Jet%20%222%22%20%24%28id%29"})");
    EXPECT_EQ(second, R"({"open_url":"http://localhost:631/printers/"})");
}

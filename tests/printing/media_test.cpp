/*
 * Checks how a printer description and DEVMODE-style settings turn into paper forms, device
 * geometry and a resolved page. Apart from the locale test, the tests start from the printer built
 * by model() and change a copy where they need another default paper or custom size range.
 * Settings pass through merge_settings, which replaces what the printer cannot take, or go
 * straight to resolve_page, which must reach the same paper by itself. Media sizes are in
 * hundredths of a millimetre, while forms and DevMode sizes are in tenths.
 */
#include <gtest/gtest.h>

#include "platform/page/media.hpp"
#include "support/scoped_locale.hpp"

using namespace korvale::platform::print;

namespace {

// A4 with 4 mm side margins and 5/6 mm top/bottom, Letter borderless; 600 x 300 dpi.
PrinterModel model() {
    PrinterModel m;
    m.dpi_x = 600;
    m.dpi_y = 300;
    // After the name come width, length and the left, right, top and bottom margins, in hundredths
    // of a millimetre: 21000 is 210 mm and 600 is 6 mm.
    m.media = {{form_id_at(0), "iso_a4_210x297mm", 21000, 29700, 400, 400, 500, 600},
               {form_id_at(1), "na_letter_8.5x11in", 21590, 27940, 0, 0, 0, 0}};
    // The default is also the first listed paper, so a fallback shows up as form id 1.
    m.default_media = m.media[0];
    return m;
}

}  // namespace

TEST(PageSetup, FormIdsSkipTheCustomPaperId) {
    EXPECT_EQ(form_id_at(0), 1);
    // An id is the index plus one up to 255; 256 marks a custom size, so index 255 moves on to
    // 257.
    EXPECT_EQ(form_id_at(254), 255);
    EXPECT_EQ(form_id_at(255), 257);
    auto forms = paper_forms_of(model());
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(forms[0].id, 1);
    // Forms are in tenths of a millimetre: 21000 hundredths become 2100.
    EXPECT_EQ(forms[0].width, 2100);
    EXPECT_EQ(forms[0].height, 2970);
    EXPECT_EQ(forms[1].name, "na_letter_8.5x11in");
}

TEST(PageSetup, GeometryInBothOrientations) {
    const PrinterModel m = model();
    // Portrait: 210 mm at 600 dpi = 4961 px, 297 mm at 300 dpi = 3508 px.
    Geometry p = geometry_of(m, {m.media[0], false});
    EXPECT_EQ(p.dpi_x, 600);
    EXPECT_EQ(p.dpi_y, 300);
    EXPECT_EQ(p.physical_width, 4961);
    EXPECT_EQ(p.physical_height, 3508);
    EXPECT_EQ(p.offset_x, 94);   // 4 mm at 600 dpi
    EXPECT_EQ(p.offset_y, 59);   // 5 mm at 300 dpi
    EXPECT_EQ(p.printable_width, 4961 - 94 - 94);
    // The bottom margin is 6 mm at 300 dpi, 70.9 px, so 71.
    EXPECT_EQ(p.printable_height, 3508 - 59 - 71);
    // Landscape swaps axes and resolutions; the page's left edge is the
    // sheet's bottom edge and its top edge the sheet's left edge.
    Geometry l = geometry_of(m, {m.media[0], true});
    EXPECT_EQ(l.dpi_x, 300);
    EXPECT_EQ(l.dpi_y, 600);
    EXPECT_EQ(l.physical_width, 3508);
    EXPECT_EQ(l.physical_height, 4961);
    // The 6 mm bottom margin now lies on the left, still measured at the sheet's 300 dpi.
    EXPECT_EQ(l.offset_x, 71);
    EXPECT_EQ(l.offset_y, 94);
    EXPECT_EQ(l.printable_width, p.printable_height);
    EXPECT_EQ(l.printable_height, p.printable_width);
    // cap() answers by index from the same figures, so it must follow the swap too.
    EXPECT_EQ(l.cap(Cap::PhysicalOffsetX), 71);
    EXPECT_EQ(l.cap(Cap::LogPixelsY), 600);
}

TEST(PageSetup, MergeKeepsKnownValuesAndFallsBackOtherwise) {
    const PrinterModel m = model();
    struct Case {
        const char* what;
        DevMode in;
        int16_t paper_size;
        int16_t orientation;
        std::string form;
    };
    // The DevMode values are field bits, orientation, paper size, length, width and form name.
    // Length comes before width: 1480, 1000 is a sheet 100 mm wide and 148 mm long.
    const Case cases[] = {
        {"letter landscape", {kDmOrientation | kDmPaperSize, kOrientLandscape, 2, 0, 0, {}}, 2, kOrientLandscape,
         "na_letter_8.5x11in"},
        {"unknown form", {kDmPaperSize, kOrientPortrait, 77, 0, 0, {}}, 1, kOrientPortrait, "iso_a4_210x297mm"},
        {"paper size without its field bit", {kDmOrientation, kOrientPortrait, 2, 0, 0, {}}, 1, kOrientPortrait,
         "iso_a4_210x297mm"},
        {"bad orientation", {kDmOrientation, 7, 0, 0, 0, {}}, 1, kOrientPortrait, "iso_a4_210x297mm"},
        {"custom", {0xF, kOrientPortrait, kPaperUser, 1480, 1000, {}}, kPaperUser, kOrientPortrait,
         "custom_100x148mm_100x148mm"},
        {"custom without sizes", {kDmPaperSize, kOrientPortrait, kPaperUser, 0, 0, {}}, 1, kOrientPortrait,
         "iso_a4_210x297mm"},
    };
    for (const auto& c : cases) {
        // A value counts when its field bit is set and the printer knows it. Otherwise the default
        // steps in for that value alone.
        DevMode out = merge_settings(m, c.in);
        EXPECT_EQ(out.paper_size, c.paper_size) << c.what;
        EXPECT_EQ(out.orientation, c.orientation) << c.what;
        EXPECT_EQ(out.form_name, c.form) << c.what;
    }

    // A custom size the printer does not take becomes its default paper.
    const DevMode custom{0xF, kOrientLandscape, kPaperUser, 1500, 1000, {}};
    // The range holds least and greatest width, then least and greatest length. The request is
    // 10000 x 15000 in these units, so a limit of 14999 or a minimum of 10001 misses it by one
    // step.
    const struct {
        const char* what;
        std::optional<SizeRange> range;
        int16_t paper_size;
    } takes[] = {
        {"only its listed papers", std::nullopt, 1},
        {"within its range", SizeRange{5000, 12000, 5000, 20000}, kPaperUser},
        {"longer than its range", SizeRange{5000, 12000, 5000, 14999}, 1},
        {"narrower than its range", SizeRange{10001, 12000, 5000, 20000}, 1},
    };
    for (const auto& t : takes) {
        PrinterModel limited = m;
        limited.custom_sizes = t.range;
        const DevMode out = merge_settings(limited, custom);
        EXPECT_EQ(out.paper_size, t.paper_size) << t.what;
        EXPECT_EQ(out.orientation, kOrientLandscape) << t.what;
        // resolve_page gets the raw request here, not the merged settings, so it has to apply the
        // same fallback.
        EXPECT_EQ(resolve_page(limited, &custom).media.key,
                  t.paper_size == 1 ? "iso_a4_210x297mm" : "custom_100x150mm_100x150mm")
            << t.what;
    }
}

TEST(PageSetup, CustomPaperTakesTheDefaultMargins) {
    const PrinterModel m = model();
    DevMode dm{0xF, kOrientLandscape, kPaperUser, 1500, 1000, {}};
    PageSetup page = resolve_page(m, &dm);
    EXPECT_TRUE(page.landscape);
    // Width and length stay those of the upright sheet; landscape is carried by the flag alone.
    EXPECT_EQ(page.media.width, 10000);
    EXPECT_EQ(page.media.length, 15000);
    EXPECT_EQ(page.media.left, 400);
    EXPECT_EQ(page.media.bottom, 600);
    EXPECT_EQ(page.media.key, "custom_100x150mm_100x150mm");
    EXPECT_EQ(resolve_page(m, nullptr).media.key, "iso_a4_210x297mm");
}

TEST(PageSetup, DefaultPaperOutsideTheListIsACustomSize) {
    PrinterModel m = model();
    // Id 0 and sizes slightly off the listed A4 keep this paper from matching a form.
    m.default_media = {0, "iso_a4_210x297mm", 20990, 29704, 0, 0, 0, 0};
    DevMode dm = default_settings_of(m);
    EXPECT_EQ(dm.paper_size, kPaperUser);
    EXPECT_EQ(dm.paper_width, 2099);
    // Tenths cannot hold 297.04 mm, so the settings carry 2970.
    EXPECT_EQ(dm.paper_length, 2970);
    // The defaults resolve to the default paper itself, not a rounded copy.
    PageSetup page = resolve_page(m, &dm);
    EXPECT_EQ(page.media.key, "iso_a4_210x297mm");
    EXPECT_EQ(page.media.length, 29704);
}

TEST(PageSetup, CustomPaperNamesKeepThePointUnderADecimalCommaLocale) {
    // The locale has to stay in force while the names are formatted, so the object lives until the
    // test ends.
    korvale::testing::ScopedLocale de(korvale::testing::kDecimalCommaLocale);
    if (!de.ok()) GTEST_SKIP() << korvale::testing::kDecimalCommaLocale << " is not installed";
    const struct {
        int32_t width, length;
        const char* key;
    } cases[] = {
        {10000, 15000, "custom_100x150mm_100x150mm"},
        {10050, 14805, "custom_100.5x148.05mm_100.5x148.05mm"},
    };
    // Trailing zeros are dropped: 10050 gives 100.5 and 14805 gives 148.05.
    for (const auto& c : cases) EXPECT_EQ(custom_media_key(c.width, c.length), c.key);
}

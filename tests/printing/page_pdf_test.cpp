/*
 * Checks that a printed page lands at the right place on its sheet and that the PDF written around
 * it is well formed. place_page turns device pixels into points measured from the bottom left
 * corner, and write_pdf puts the resulting pages, their JPEG data and the title into one document.
 * The documents made here go through expect_consistent_xref, which follows the file's own offsets
 * back to its objects. The last test covers the step before, encoding a canvas as JPEG.
 */
#include <gtest/gtest.h>

#include <regex>

#include "platform/cups/page_pdf.hpp"
#include "support/scoped_locale.hpp"

using namespace korvale::platform::print;
using namespace korvale::platform::print::cups;

namespace {

// Checks that every xref entry points at its object and startxref at the table.
void expect_consistent_xref(const std::string& pdf) {
    // Searched from the end, because image data before it could hold the same text. The 10 added
    // below is the length of the keyword and its line break.
    const size_t startxref = pdf.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    const size_t xref = std::stoul(pdf.substr(startxref + 10));
    ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    size_t pos = pdf.find('\n', xref + 5);
    // The table opens with "xref", a line break and "0 ", 7 bytes in all, so the entry count
    // starts there.
    const size_t count = std::stoul(pdf.substr(xref + 7, pos - xref - 7));
    pos += 1 + 20;  // the free entry
    // Entries are exactly 20 bytes long, which lets pos step through them without searching for
    // line ends.
    for (size_t n = 1; n < count; ++n, pos += 20) {
        const size_t offset = std::stoul(pdf.substr(pos, 10));
        // Compares the number plus the 6 characters of " 0 obj", so an offset that is off by one
        // byte fails.
        EXPECT_EQ(pdf.compare(offset, std::to_string(n).size() + 6, std::to_string(n) + " 0 obj"), 0) << n;
    }
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
}

}  // namespace

TEST(PagePdf, PlacesThePrintableAreaOnThePaper) {
    // A4 sheet at 100 dpi with offsets (12, 16) and a printable area of 795 x 1129.
    const Media a4{1, "iso_a4_210x297mm", 21000, 29700, 300, 500, 400, 600};
    const Geometry portrait{100, 100, 827, 1169, 795, 1129, 12, 16};
    PdfPage p = place_page("jpeg", portrait, a4, false);
    EXPECT_NEAR(p.sheet_width, 595.2756, 1e-3);
    EXPECT_NEAR(p.sheet_height, 841.8898, 1e-3);
    // One pixel at 100 dpi is 72 / 100 = 0.72 points.
    EXPECT_NEAR(p.x, 12 * 0.72, 1e-9);
    EXPECT_NEAR(p.width, 795 * 0.72, 1e-9);
    // PDF measures y upwards from the bottom edge, so the top offset and the height are both taken
    // off the sheet height.
    EXPECT_NEAR(p.y, p.sheet_height - 16 * 0.72 - 1129 * 0.72, 1e-9);
    // Landscape: the page is as high as the sheet is wide.
    const Geometry landscape{100, 100, 1169, 827, 1129, 795, 24, 12};
    PdfPage l = place_page("jpeg", landscape, a4, true);
    EXPECT_NEAR(l.y, l.sheet_width - 12 * 0.72 - 795 * 0.72, 1e-9);
    EXPECT_EQ(l.pixel_width, 1129);
}

TEST(PagePdf, WritesAValidDocumentWithTheImageAndTitle) {
    PdfPage page;
    // The parentheses must reach the file unescaped, since this is stream data and not a PDF
    // string. The 28 bytes return below as /Length 28.
    page.jpeg = std::string("\xFF\xD8 fake jpeg with ( and ) \xFF\xD9", 28);
    page.pixel_width = 40;
    page.pixel_height = 30;
    page.sheet_width = 288;
    page.sheet_height = 432;
    page.x = 7.2;
    page.y = 10;
    page.width = 273.6;
    page.height = 410.4;
    PdfPage turned = page;
    turned.landscape = true;
    const std::string pdf = write_pdf({page, turned}, "Photo (1) \\ print");
    expect_consistent_xref(pdf);
    EXPECT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0u);
    EXPECT_NE(pdf.find("/Count 2"), std::string::npos);
    EXPECT_NE(pdf.find("/MediaBox [0 0 288 432]"), std::string::npos);
    EXPECT_NE(pdf.find("/Width 40 /Height 30 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length 28"),
              std::string::npos);
    EXPECT_NE(pdf.find(page.jpeg), std::string::npos);
    EXPECT_NE(pdf.find("q\n273.6 0 0 410.4 7.2 10 cm\n/Im0 Do\nQ\n"), std::string::npos);
    // The first matrix sends (x, y) to (288 - y, x): a quarter turn, moved back onto the sheet by
    // its width of 288. The sheet itself keeps its upright MediaBox.
    EXPECT_NE(pdf.find("q\n0 1 -1 0 288 0 cm\n273.6 0 0 410.4 7.2 10 cm\n/Im0 Do\nQ\n"), std::string::npos);
    EXPECT_NE(pdf.find("/Title (Photo \\(1\\) \\\\ print)"), std::string::npos);
    // A title beyond ASCII is written as UTF-16 with a byte order mark.
    const std::string unicode = write_pdf({page}, "Fot\xC3\xB3 \xF0\x9F\x96\xA8");
    // U+1F5A8 lies beyond 16 bits and becomes the surrogate pair D83D DDA8.
    EXPECT_NE(unicode.find("/Title <FEFF0046006F007400F30020D83DDDA8>"), std::string::npos);
    expect_consistent_xref(unicode);
}

TEST(PagePdf, NumbersKeepThePointUnderADecimalCommaLocale) {
    korvale::testing::ScopedLocale de(korvale::testing::kDecimalCommaLocale);
    if (!de.ok()) GTEST_SKIP() << korvale::testing::kDecimalCommaLocale << " is not installed";
    const Media a4{1, "iso_a4_210x297mm", 21000, 29700, 300, 500, 400, 600};
    PdfPage p = place_page("jpeg", {100, 100, 827, 1169, 795, 1129, 12, 16}, a4, false);
    p.pixel_width = 795;
    p.pixel_height = 1129;
    const std::string pdf = write_pdf({p}, "A4");
    expect_consistent_xref(pdf);
    EXPECT_NE(pdf.find("/MediaBox [0 0 595.2756 841.8898]"), std::string::npos) << pdf;
    // 795 and 1129 pixels times 0.72 give 572.4 and 812.88; y is 841.8898 - 11.52 - 812.88 =
    // 17.4898. A decimal comma would break these operands.
    EXPECT_NE(pdf.find("q\n572.4 0 0 812.88 8.64 17.4898 cm\n"), std::string::npos) << pdf;
}

TEST(PagePdf, EncodesTheCanvasAsJpeg) {
    PageCanvas canvas(64, 48);
    auto jpeg = encode_jpeg(canvas, 95);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(jpeg->substr(jpeg->size() - 2), "\xFF\xD9");
    // A canvas without width has nothing to encode and must give no result instead of an empty
    // JPEG.
    EXPECT_FALSE(encode_jpeg(PageCanvas(0, 10), 95));
}

// The printer's papers and defaults read from IPP attribute sets built in memory.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <memory>
#include <vector>

#include "platform/cups/printer_model.hpp"

using namespace korvale::platform::print;

namespace {

using IppPtr = std::unique_ptr<ipp_t, decltype(&ippDelete)>;

// The deleter is part of the pointer's type, so a message is freed with ippDelete even when a
// failed ASSERT leaves a test early.
IppPtr new_ipp() { return IppPtr(ippNew(), ippDelete); }

// One entry of media-col-database. Sizes and margins are in hundredths of a millimetre, the unit
// IPP uses, so 21000 by 29700 is 210 x 297 mm.
struct Paper {
    int width, length;  // 0: a range (custom sizes)
    int left, right, top, bottom;
    const char* name;   // media-size-name, or null
};

// Builds the two nested collections IPP expects, media-size inside the media-col. Adding a
// collection takes a reference of its own, so the local size may go out of scope here and the
// caller may drop the returned column after adding it.
IppPtr media_col(const Paper& p) {
    IppPtr size = new_ipp();
    if (p.width > 0) {
        ippAddInteger(size.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", p.width);
        ippAddInteger(size.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", p.length);
    } else {
        // The attribute names are the same as for a fixed size; just the value type differs, a
        // range instead of an integer. A width of 0 selects this branch and the length is then
        // ignored.
        ippAddRange(size.get(), IPP_TAG_ZERO, "x-dimension", 7620, 21590);
        ippAddRange(size.get(), IPP_TAG_ZERO, "y-dimension", 12700, 35560);
    }
    IppPtr col = new_ipp();
    ippAddCollection(col.get(), IPP_TAG_ZERO, "media-size", size.get());
    ippAddInteger(col.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-left-margin", p.left);
    ippAddInteger(col.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-right-margin", p.right);
    ippAddInteger(col.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-margin", p.top);
    ippAddInteger(col.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-bottom-margin", p.bottom);
    if (p.name) ippAddString(col.get(), IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, p.name);
    return col;
}

// The first paper creates the attribute and each later one is set at index i, one past the current
// end, which appends it. The address of db is passed because growing an attribute can move it. An
// empty list adds no attribute.
void add_database(ipp_t* attrs, const std::vector<Paper>& papers) {
    ipp_attribute_t* db = nullptr;
    for (size_t i = 0; i < papers.size(); ++i) {
        IppPtr col = media_col(papers[i]);
        if (!db) db = ippAddCollection(attrs, IPP_TAG_PRINTER, "media-col-database", col.get());
        else ippSetCollection(attrs, &db, static_cast<int>(i), col.get());
    }
}

void add_keywords(ipp_t* attrs, const char* name, const std::vector<const char*>& words) {
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name, static_cast<int>(words.size()), nullptr, words.data());
}

// The part of a Media the tests compare. Of the margins it holds left and top.
struct Expected {
    const char* key;
    uint16_t id;
    int32_t width, length, left, top;
};

// Uses EXPECT rather than ASSERT, so one run reports each field that differs, labelled with the
// paper or case it belongs to.
void expect_media(const Media& m, const Expected& e, const char* what) {
    EXPECT_EQ(m.key, e.key) << what;
    EXPECT_EQ(m.id, e.id) << what;
    EXPECT_EQ(m.width, e.width) << what;
    EXPECT_EQ(m.length, e.length) << what;
    EXPECT_EQ(m.left, e.left) << what;
    EXPECT_EQ(m.top, e.top) << what;
}

}  // namespace

TEST(PrinterModel, PapersComeFromTheMediaDatabaseWithTheirMargins) {
    IppPtr attrs = new_ipp();
    // The resolution is given per centimetre and must come out per inch, rounded to the nearest:
    // 118 x 2.54 = 299.72 gives 300, and 236 x 2.54 = 599.44 gives 599. Cutting off the fraction
    // would give 299 for the first.
    ippAddResolution(attrs.get(), IPP_TAG_PRINTER, "printer-resolution-default", IPP_RES_PER_CM, 118, 236);
    // Five entries leave three papers. The second A4 entry replaces the margins of the first but
    // keeps its place and id, and neither it nor the range uses up an id, so the last size gets id
    // 3.
    add_database(attrs.get(), {
                                  {21000, 29700, 0, 0, 0, 0, "iso_a4_210x297mm"},     // borderless first
                                  {21590, 27940, 0, 0, 0, 0, nullptr},                // named by its size
                                  {0, 0, 0, 0, 0, 0, nullptr},                        // custom range: no paper
                                  {21000, 29700, 300, 300, 400, 500, "iso_a4_210x297mm"},  // margins win
                                  {12345, 17000, 0, 0, 0, 0, nullptr},
                              });
    // The default has no name either, so it has to be matched to the listed Letter by its
    // dimensions, which is how it comes to carry id 2.
    IppPtr def = media_col({21590, 27940, 0, 0, 0, 0, nullptr});
    ippAddCollection(attrs.get(), IPP_TAG_PRINTER, "media-col-default", def.get());
    ippAddInteger(attrs.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "orientation-requested-default", IPP_ORIENT_LANDSCAPE);

    const PrinterModel m = cups::printer_model_of(attrs.get());
    EXPECT_EQ(m.dpi_x, 300);
    EXPECT_EQ(m.dpi_y, 599);
    // ASSERT, because the lines below index the list and would read past its end if a paper were
    // missing.
    ASSERT_EQ(m.media.size(), 3u);
    expect_media(m.media[0], {"iso_a4_210x297mm", 1, 21000, 29700, 300, 400}, "A4");
    expect_media(m.media[1], {"na_letter_8.5x11in", 2, 21590, 27940, 0, 0}, "Letter");
    // With no standard name for the size, the key is built from the dimensions: 12345 becomes
    // 123.45 and 17000 becomes 170, without trailing zeros.
    expect_media(m.media[2], {"custom_123.45x170mm_123.45x170mm", 3, 12345, 17000, 0, 0}, "no standard size");
    expect_media(m.default_media, {"na_letter_8.5x11in", 2, 21590, 27940, 0, 0}, "default");
    EXPECT_EQ(m.default_orientation, kOrientLandscape);
    // The range entry is the custom sizes the printer takes.
    ASSERT_TRUE(m.custom_sizes);
    EXPECT_EQ(m.custom_sizes->min_width, 7620);
    EXPECT_EQ(m.custom_sizes->max_width, 21590);
    EXPECT_EQ(m.custom_sizes->min_length, 12700);
    EXPECT_EQ(m.custom_sizes->max_length, 35560);
}

// Without a media-col-database the sizes come from the keywords themselves. The keyword that names
// no size is dropped before ids are given, so Letter is 2 and not 3.
TEST(PrinterModel, KeywordsOnlyTakeTheLargestSupportedMargins) {
    IppPtr attrs = new_ipp();
    add_keywords(attrs.get(), "media-supported", {"iso_a4_210x297mm", "not-a-paper", "na_letter_8.5x11in"});
    // The largest value stands in the middle, so taking the first or the last one would fail the
    // test. The result, 423, applies to each paper listed.
    const int lefts[] = {0, 423, 300};
    ippAddIntegers(attrs.get(), IPP_TAG_PRINTER, IPP_TAG_INTEGER, "media-left-margin-supported", 3, lefts);
    ippAddInteger(attrs.get(), IPP_TAG_PRINTER, IPP_TAG_INTEGER, "media-top-margin-supported", 500);
    add_keywords(attrs.get(), "media-default", {"na_letter_8.5x11in"});
    ippAddInteger(attrs.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_STOPPED);

    const PrinterModel m = cups::printer_model_of(attrs.get());
    // No resolution attribute was added, so this is the fallback. The portrait orientation below
    // is a fallback too.
    EXPECT_EQ(m.dpi_x, 300);
    ASSERT_EQ(m.media.size(), 2u);
    expect_media(m.media[0], {"iso_a4_210x297mm", 1, 21000, 29700, 423, 500}, "A4");
    expect_media(m.media[1], {"na_letter_8.5x11in", 2, 21590, 27940, 423, 500}, "Letter");
    expect_media(m.default_media, {"na_letter_8.5x11in", 2, 21590, 27940, 423, 500}, "default");
    EXPECT_EQ(m.default_orientation, kOrientPortrait);
    EXPECT_FALSE(m.custom_sizes);  // papers listed, no custom range: only those
    EXPECT_EQ(cups::printer_state_of(attrs.get()), IPP_PSTATE_STOPPED);

    // custom_min_ and custom_max_ keywords give the range.
    ippDeleteAttribute(attrs.get(), ippFindAttribute(attrs.get(), "media-supported", IPP_TAG_ZERO));
    // The old attribute had to go first: adding another of the same name would leave two in the
    // message, and ippFindAttribute returns the first.
    add_keywords(attrs.get(), "media-supported", {"iso_a4_210x297mm", "custom_min_50x80mm", "custom_max_300x500mm"});
    const PrinterModel custom = cups::printer_model_of(attrs.get());
    ASSERT_TRUE(custom.custom_sizes);
    // The keywords give millimetres, the model hundredths: 50 mm is 5000 and 500 mm is 50000.
    EXPECT_EQ(custom.custom_sizes->min_width, 5000);
    EXPECT_EQ(custom.custom_sizes->max_length, 50000);
}

// A default whose name gives a size is kept even when unlisted, with id 0 to show it has no place
// in the list. A name that gives no size falls back to the first listed paper, and an empty list
// to A4, again with id 0.
TEST(PrinterModel, TheDefaultPaperFallsBackInOrder) {
    struct Case {
        const char* what;
        std::vector<const char*> supported;
        const char* media_default;  // or null
        Expected expected;
    };
    const Case cases[] = {
        {"a default outside the list is kept as a custom paper", {"iso_a4_210x297mm"}, "iso_a5_148x210mm",
         {"iso_a5_148x210mm", 0, 14800, 21000, 0, 0}},
        {"an unknown default gives the first paper", {"na_letter_8.5x11in", "iso_a4_210x297mm"}, "bogus",
         {"na_letter_8.5x11in", 1, 21590, 27940, 0, 0}},
        {"no papers at all give A4", {}, nullptr, {"iso_a4_210x297mm", 0, 21000, 29700, 0, 0}},
    };
    for (const auto& c : cases) {
        IppPtr attrs = new_ipp();
        // The attribute is left out rather than added empty, since ippAddStrings needs at least
        // one value.
        if (!c.supported.empty()) add_keywords(attrs.get(), "media-supported", c.supported);
        if (c.media_default) add_keywords(attrs.get(), "media-default", {c.media_default});
        const PrinterModel m = cups::printer_model_of(attrs.get());
        expect_media(m.default_media, c.expected, c.what);
        // None of the cases sets printer-state, and a missing state reads as idle.
        EXPECT_EQ(cups::printer_state_of(attrs.get()), IPP_PSTATE_IDLE) << c.what;
    }
}

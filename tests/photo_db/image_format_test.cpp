// Stored format tokens, content signatures, the JPEG marker walk and thumbnail sizes.
#include <gtest/gtest.h>

#include "image_test_support.hpp"

using namespace korvale::photo_db;
using namespace korvale::photo_db::test;

namespace {

// Eight signature bytes and four of filler; a match looks at the leading bytes only.
const ByteVec kPng = bytes("\x89PNG\r\n\x1a\n....");
const ByteVec kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0};

// The first usable source wins: a listed hint, then the name's extension, then the content, and
// jpg if none decides. Case is ignored and long forms shrink, Tiff to tif. So heic with
// holiday.PNG and JPEG content gives png. Content of a recognised kind with no stored token, such
// as PNM or QOI, also ends as jpg.
TEST(NormalizeFormat, HintThenNameThenContent) {
    struct Case {
        std::string hint, name;
        ByteVec content;
        std::string expected;
    } cases[] = {
        {"JPEG", "x.png", kPng, "jpg"},
        {"Tiff", "", {}, "tif"},
        {"webp", "", {}, "webp"},
        {"jpg", "", kPng, "jpg"},                // the hint wins over the content
        {"heic", "holiday.PNG", kJpeg, "png"},    // unlisted hint falls to the name
        {"image/jpeg", "photo.Jpeg", kPng, "jpg"},
        {"", ".jpg", kPng, "png"},               // a leading dot only: no extension
        {"", "photo.", kPng, "png"},             // empty extension
        {"", "C:\\pics\\scan.TIFF", {}, "tif"},   // either separator
        {"", "dir.png/photo", kJpeg, "jpg"},     // the extension of the last component only
        {"", "photos/..", kPng, "png"},
        {"", "photo", bytes("RIFF\0\0\0\0WAVE"), "webp"},  // bytes 8 to 11 are not examined
        {"", "photo", bytes("GIF89a"), "gif"},
        {"", "photo", bytes(std::string_view("MM\0*", 4)), "tif"},
        {"", "photo", bytes("BM"), "bmp"},
        {"", "scan.pnm", bytes("P6\n2 2\n255\n"), "jpg"},
        {"", "x.dds", bytes("DDS \x7c"), "jpg"},
        {"", "x.qoi", bytes("qoif"), "jpg"},
        {"", "notes.txt", bytes("hello"), "jpg"},
        {"", "", {}, "jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_format(c.hint, c.name, c.content), c.expected) << "hint '" << c.hint << "' name '" << c.name << "'";
}

TEST(SniffImageKind, MatchesLeadingBytesOnly) {
    // Signatures with a zero byte are given as a string_view with its length, since one built from
    // a bare literal ends at the first zero. The size byte and ftyp are separate literals because
    // the hex escape would otherwise take in the f as a digit.
    struct Case {
        ByteVec bytes;
        std::optional<ImageKind> kind;
    } cases[] = {
        {kPng, ImageKind::Png},
        {bytes("\x89PNG\r\n\x1a"), std::nullopt},  // a signature longer than the data never matches
        {{0xFF, 0xD8, 0xFF}, ImageKind::Jpeg},
        {{0xFF, 0xD8}, std::nullopt},
        {bytes("GIF87a"), ImageKind::Gif},
        {bytes("GIF88a"), std::nullopt},
        {bytes("RIFF"), ImageKind::WebP},
        {bytes(std::string_view("II*\0", 4)), ImageKind::Tiff},
        {bytes(std::string_view("MM*\0", 4)), std::nullopt},
        {bytes("BM"), ImageKind::Bmp},
        {bytes("P7"), ImageKind::Pnm},
        {bytes("P8"), std::nullopt},
        {bytes(std::string_view("\0\0\1\0", 4)), ImageKind::Ico},
        {bytes("#?RADIANCE\n"), ImageKind::Hdr},
        {bytes("v/1\x01"), ImageKind::OpenExr},
        {bytes("farbfeld"), ImageKind::Farbfeld},
        {bytes(std::string_view("\0\0\0\x1c" "ftypavif", 12)), ImageKind::Avif},
        {bytes(std::string_view("\0\0\0\x20" "ftypavif", 12)), ImageKind::Avif},
        {bytes(std::string_view("\0\0\0\x18" "ftypavif", 12)), std::nullopt},
        {bytes(std::string_view("\0\0\0\x1c" "ftypheic", 12)), std::nullopt},
        {bytes("qoif"), ImageKind::Qoi},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sniff_image_kind(c.bytes), c.kind) << std::string(c.bytes.begin(), c.bytes.end());
}

// Trailing separators and a single dot are dropped to reach the last real component, so a/./ gives
// a. A path that ends in .. or is only a root has no name.
TEST(FileNameOf, LastComponentWithEitherSeparator) {
    struct Case {
        std::string path;
        std::optional<std::string> name;
    } cases[] = {
        {"C:\\pics\\IMG_0001.JPG", "IMG_0001.JPG"}, {"/tmp/a.png", "a.png"}, {"a/b\\c", "c"},
        {"photo.png/", "photo.png"}, {"a/./", "a"}, {"x/..", std::nullopt}, {"/", std::nullopt},
        {"", std::nullopt}, {"..", std::nullopt}, {".jpg", ".jpg"},
    };
    for (const auto& c : cases) {
        auto got = file_name_of(c.path);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.name) << c.path;
    }
}

TEST(FindApp1Segment, WalksMarkersAsSpecified) {
    // APP0 starts at 2; its length 0x10 counts its own two bytes and the 14 that follow, so the
    // next marker is at 2 + 2 + 16 = 20.
    const ByteVec app0_then_app1 = ByteVec{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10} + ByteVec(14, 0xAA) + ByteVec{0xFF, 0xE1};
    struct Case {
        const char* what;
        ByteVec bytes;
        // Position of the marker's 0xFF byte. At least three bytes must follow the marker: it is
        // found at 20 with 25 bytes in all, but not with 24. A restart marker has no length, so
        // the walk goes on two bytes later, at 4.
        std::optional<std::size_t> offset;
    } cases[] = {
        {"six bytes", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10}, std::nullopt},
        {"app1 first", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 0x00}, 2},
        {"after app0", app0_then_app1 + ByteVec{1, 2, 3}, 20},
        {"after app0, two bytes left", app0_then_app1 + ByteVec{1, 2}, std::nullopt},
        {"no marker at 2", {0xFF, 0xD8, 0x00, 0xE1, 0x00, 0x10, 0x00}, std::nullopt},
        {"no SOI", {0xFF, 0xD9, 0xFF, 0xE1, 0x00, 0x10, 0x00}, std::nullopt},
        {"fill bytes are not skipped", {0xFF, 0xD8, 0xFF, 0xFF, 0xE1, 0x00, 0x10, 0, 0, 0, 0}, std::nullopt},
        {"RST has no length", {0xFF, 0xD8, 0xFF, 0xD0, 0xFF, 0xE1, 0, 0, 0, 0}, 4},
        {"a length past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0, 0, 0, 0}, std::nullopt},
        {"SOS is read with a length", ByteVec{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xE1, 0, 0, 0}, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(find_app1_segment(c.bytes), c.offset) << c.what;
}

TEST(ThumbnailSize, FloatArithmeticNeverEnlarges) {
    struct Case {
        std::uint32_t w, h, max;
        // Exact halves show the float arithmetic. 287 * 128 / 10496 is 3.5 and 1145 * 1500 / 1832
        // is 937.5, yet 3 and 937 are expected, because rounding in the scale leaves the product
        // just under the half; exact arithmetic would give 4 and 938. 256 x 5 has the exact scale
        // 0.5, and 2.5 rounds up to 3. A side never drops below 1, even for a maximum of 0.
        Size expected;
    } cases[] = {
        {4000, 3000, 128, {128, 96}}, {3000, 4000, 128, {96, 128}}, {1000, 333, 128, {128, 43}},
        {256, 5, 128, {128, 3}},       {5000, 1, 128, {128, 1}},    {128, 90, 128, {128, 90}},
        {100, 80, 128, {100, 80}},     {4000, 3000, 1500, {1500, 1125}}, {10496, 287, 128, {128, 3}},
        {1832, 1145, 1500, {1500, 937}}, {2160, 90, 1500, {1500, 62}}, {6000, 4000, 1500, {1500, 1000}},
        {300, 200, 0, {1, 1}},          {4294967295u, 1, 128, {128, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thumbnail_size(c.w, c.h, c.max), c.expected) << c.w << "x" << c.h << " at " << c.max;
}

}  // namespace

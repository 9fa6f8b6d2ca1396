// The EXIF reader: where the block is found, the orientation's type rules, the
// thumbnail location, and malformed blocks that must read as absent.
#include <gtest/gtest.h>

#include "image_test_support.hpp"
#include "photo_db/exif.hpp"

using namespace korvale::photo_db;
using namespace korvale::photo_db::test;

namespace {

// Valid orientations run from 1 to 8. read_exif_orientation gives 1 for a missing or unusable
// value, so cases that must be read store something else.
constexpr std::uint16_t kOrientation = 0x0112;

ByteVec small_jpeg() { return jpeg_of(8, 8, solid_rgb(8, 8, {10, 20, 30})); }

// BYTE, SHORT and LONG are accepted and only 1 to 8 count; other types, an empty value and a tag
// in IFD1 alone give 1. Three SHORTs take 6 bytes, too many for an entry's 4-byte value field, so
// the 7 is reached through an offset.
TEST(ReadExifOrientation, TypeRules) {
    using T = ExifBlock;
    struct Case {
        const char* what;
        ExifBlock block;
        int expected;
    } cases[] = {
        {"SHORT 6", T().ifd0(kOrientation, T::Short, {6}), 6},
        {"SHORT 8 big-endian", T(false).ifd0(kOrientation, T::Short, {8}), 8},
        {"BYTE 3", T().ifd0(kOrientation, T::Byte, {3}), 3},
        {"LONG 5", T(false).ifd0(kOrientation, T::Long, {5}), 5},
        {"LONG 9", T().ifd0(kOrientation, T::Long, {9}), 1},
        {"SHORT 0", T().ifd0(kOrientation, T::Short, {0}), 1},
        {"ASCII", T().ifd0_ascii(kOrientation, "6"), 1},
        {"RATIONAL", T().ifd0(kOrientation, T::Rational, {6}), 1},
        {"no values", T().ifd0(kOrientation, T::Short, {}), 1},
        {"first of several, out of line", T().ifd0(kOrientation, T::Short, {7, 1, 1}), 7},
        {"among other tags", T().ifd0(0x010F, T::Short, {1}).ifd0(kOrientation, T::Short, {2}), 2},
        {"only in IFD1", T().ifd0(0x010F, T::Short, {1}).ifd1(kOrientation, T::Short, {6}), 1},
        {"no tag", T().ifd0(0x010F, T::Short, {6}), 1},
    };
    const ByteVec jpeg = small_jpeg();
    for (const auto& c : cases)
        EXPECT_EQ(read_exif_orientation(with_segments(jpeg, exif_app1(c.block.build()))), c.expected) << c.what;
}

// Stores the same block, orientation 6, by several routes. An APP1 with another identifier must
// not end the search, and a block placed after the JPEG's image data must not be found. A bare
// block is itself a TIFF file. WebP may carry the block with or without the JPEG identifier.
TEST(ReadExifOrientation, FindsTheBlockInEachContainer) {
    const ByteVec block = ExifBlock().ifd0(kOrientation, ExifBlock::Short, {6}).build();
    const ByteVec jpeg = small_jpeg();
    const ByteVec png = fixture("rgb8.png"), webp = fixture("lossy.webp");
    const ByteVec xmp = segment(0xE1, bytes("http://ns.adobe.com/xap/1.0/\0<x/>"));
    struct Case {
        const char* what;
        ByteVec bytes;
        int expected;
    } cases[] = {
        {"JPEG APP1", with_segments(jpeg, exif_app1(block)), 6},
        {"JPEG, XMP APP1 first", with_segments(jpeg, xmp + exif_app1(block)), 6},
        {"JPEG, after APP0", with_segments(jpeg, segment(0xE0, bytes("JFIF\0")) + exif_app1(block)), 6},
        {"JPEG, APP1 without the identifier", with_segments(jpeg, segment(0xE1, block)), 1},
        {"JPEG, block after the scan", jpeg + exif_app1(block), 1},
        {"TIFF file", block, 6},
        {"PNG eXIf", png_with_exif(png, block), 6},
        {"PNG without EXIF", png, 1},
        {"WebP EXIF", webp_with_exif(webp, block), 6},
        {"WebP EXIF with the JPEG identifier", webp_with_exif(webp, bytes(std::string_view("Exif\0\0", 6)) + block), 6},
        {"GIF", fixture("anim.gif"), 1},
        {"empty", {}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(read_exif_orientation(c.bytes), c.expected) << c.what;
}

TEST(ReadExifOrientation, MalformedBlocksReadAsAbsent) {
    // Layout the offsets below rely on: byte order at 0, magic 42 at 2, IFD0's offset at 4, the
    // entry count at 8, then 12-byte entries from 10. Cutting at 15 thus ends five bytes into the
    // first entry.
    const ByteVec good = ExifBlock().ifd0(kOrientation, ExifBlock::Short, {6}).ifd0(0x010F, ExifBlock::Short, {1, 2, 3}).build();
    // Works on a copy, so good stays intact for the next case. With the offset 0xFFFFFFFE, adding
    // the two bytes of the entry count wraps to 0 in 32-bit arithmetic, which a bounds check has
    // to withstand.
    auto patched = [&](std::size_t at, std::vector<std::uint8_t> v) {
        ByteVec b = good;
        std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    struct Case {
        const char* what;
        ByteVec block;
    } cases[] = {
        {"IFD0 offset past the end", patched(4, {0xF0, 0xFF, 0xFF, 0xFF})},
        {"IFD0 offset near 4 GiB", patched(4, {0xFE, 0xFF, 0xFF, 0xFF})},
        {"IFD0 offset zero", patched(4, {0, 0, 0, 0})},
        {"entry count beyond the block", patched(8, {0xFF, 0xFF})},
        {"wrong magic", patched(2, {43, 0})},
        {"header only", ByteVec(good.begin(), good.begin() + 8)},
        {"cut inside the first entry", ByteVec(good.begin(), good.begin() + 15)},
        {"too short", ByteVec(good.begin(), good.begin() + 5)},
    };
    for (const auto& c : cases) {
        // exif::orientation tells an absent value from a stored 1; read_exif_orientation turns
        // both into 1.
        EXPECT_EQ(exif::orientation(c.block), std::nullopt) << c.what;
        EXPECT_EQ(read_exif_orientation(with_segments(small_jpeg(), exif_app1(c.block))), 1) << c.what;
    }
    // An entry whose out-of-line values lie past the end is no value either.
    const ByteVec several = ExifBlock().ifd0(kOrientation, ExifBlock::Short, {6, 6, 6}).build();
    // Only the last of three values is cut off. The first 6 is still there, but the entry is
    // refused as a whole.
    ByteVec cut(several.begin(), several.end() - 2);
    EXPECT_EQ(exif::orientation(cut), std::nullopt);
    EXPECT_EQ(exif::orientation(several), 6);
}

TEST(ExifThumbnailLocation, BothTagsLongInIfd1) {
    const ByteVec thumb = ByteVec(100, 0x55);
    using T = ExifBlock;
    {
        const ByteVec block = T().ifd0(kOrientation, T::Short, {1}).thumbnail(thumb).build();
        auto loc = exif::thumbnail_location(block);
        ASSERT_TRUE(loc);
        EXPECT_EQ(loc->length, 100u);
        // The offset counts from the start of the block.
        EXPECT_EQ(ByteVec(block.begin() + loc->offset, block.begin() + loc->offset + loc->length), thumb);
    }
    // Tag 0x0201 holds the offset and 0x0202 the length; both are needed, each as a LONG with a
    // value. SHORT is refused here although the orientation accepts it.
    struct Case {
        const char* what;
        ByteVec block;
    } absent[] = {
        {"SHORT values", T().ifd0(kOrientation, T::Short, {1}).thumbnail(thumb, T::Short).build()},
        {"no IFD1", T().ifd0(kOrientation, T::Short, {1}).build()},
        {"offset only", T().ifd0(kOrientation, T::Short, {1}).ifd1(0x0201, T::Long, {40}).build()},
        {"length only", T().ifd0(kOrientation, T::Short, {1}).ifd1(0x0202, T::Long, {40}).build()},
        {"empty offset value", T().ifd0(kOrientation, T::Short, {1}).ifd1(0x0201, T::Long, {}).ifd1(0x0202, T::Long, {4}).build()},
    };
    for (const auto& c : absent) EXPECT_EQ(exif::thumbnail_location(c.block).has_value(), false) << c.what;
}

}  // namespace

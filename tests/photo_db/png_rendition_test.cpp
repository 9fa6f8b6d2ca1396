// create_png_rendition: every sample depth and channel count survives a round trip
// through PNG exactly, upright, and float samples arrive as 8-bit RGB.
#include <gtest/gtest.h>

#include <cstring>

#include "image_test_support.hpp"

using namespace korvale::photo_db;
using namespace korvale::photo_db::test;

TEST(PngRendition, RoundTripsEveryIntegerLayoutUpright) {
    // Orientations 5 to 8 swap the sides, so those cases expect 30 by 40; 1 and 3 leave 40 by 30.
    // The layout is that of the decoded PNG: 16-bit samples must not be narrowed to 8.
    struct Case {
        const char* file;
        int orientation;
        PixelLayout layout;
        std::uint32_t width, height;
    } cases[] = {
        {"rgb.tif", 1, PixelLayout::Rgb8, 40, 30},
        {"rgb16_mm.tif", 1, PixelLayout::Rgba16, 40, 30},
        {"rgb8.png", 6, PixelLayout::Rgb8, 30, 40},
        {"rgb.tif", 8, PixelLayout::Rgb8, 30, 40},
        {"rgb16.png", 3, PixelLayout::Rgb16, 40, 30},
        {"grey16.png", 1, PixelLayout::Grey16, 40, 30},
        {"palette_trns.png", 1, PixelLayout::Rgba8, 40, 30},
        {"grey.jpg", 1, PixelLayout::Grey8, 40, 30},
        {"rgba32.bmp", 5, PixelLayout::Rgba8, 30, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " orientation " + std::to_string(c.orientation));
        auto decoded = decode_image(fixture(c.file));
        ASSERT_TRUE(decoded) << decoded.error();
        const DecodedImage upright = apply_orientation(*decoded, c.orientation);
        auto png = create_png_rendition(upright);
        ASSERT_TRUE(png) << png.error();
        ASSERT_EQ(sniff_image_kind(*png), ImageKind::Png);

        auto back = decode_image(*png);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->width(), c.width);
        EXPECT_EQ(back->height(), c.height);
        EXPECT_EQ(back->layout(), c.layout);
        // The reference is the image after turning, since that is what was encoded. Both reads can
        // fail, so they are checked before being dereferenced.
        auto want = upright.pixels();
        auto got = back->pixels();
        ASSERT_TRUE(want && got);
        EXPECT_TRUE(*want == *got);
    }
}

TEST(PngRendition, FloatSamplesBecomeEightBitRgb) {
    const float samples[] = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, 0.25f};  // two pixels, clamped to 0..1
    // from_pixels takes raw bytes, so the six floats are copied over in the machine's own byte
    // order: 6 * 4 = 24 bytes.
    std::vector<std::uint8_t> raw(sizeof samples);
    std::memcpy(raw.data(), samples, sizeof samples);
    auto image = DecodedImage::from_pixels(2, 1, PixelLayout::Rgb32F, raw);
    ASSERT_TRUE(image) << image.error();
    auto png = create_png_rendition(apply_orientation(*image, 6));
    ASSERT_TRUE(png) << png.error();
    auto back = decode_image(*png);
    ASSERT_TRUE(back) << back.error();
    // Orientation 6 turns the 2 by 1 image into 1 by 2.
    EXPECT_EQ(back->width(), 1u);
    EXPECT_EQ(back->height(), 2u);
    EXPECT_EQ(back->layout(), PixelLayout::Rgb8);
    // Each sample is clamped, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 0.25 gives
    // 63.75 and so 64, 2.0 becomes 255 and -1.0 becomes 0.
    auto px = back->pixels();
    ASSERT_TRUE(px);
    // Turned a quarter clockwise: the first pixel on top.
    EXPECT_EQ(*px, (std::vector<std::uint8_t>{0, 128, 255, 255, 0, 64}));
}

// Orientation, the 8-bit RGB conversion, thumbnails and the choice of the embedded
// EXIF thumbnail.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "image_test_support.hpp"

using namespace korvale::photo_db;
using namespace korvale::photo_db::test;

namespace {

// Each pair of these differs by 255 in at least one channel, so the loose tolerances that lossy
// JPEG needs still cannot take one colour for another.
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};

// Callers pass tightly packed rows, w * h * bytes per pixel in all. The bytes are taken by value
// and moved on, so a test can keep its own copy for comparison.
DecodedImage image_of(std::uint32_t w, std::uint32_t h, PixelLayout layout, ByteVec px) {
    return DecodedImage::from_pixels(w, h, layout, std::move(px)).value();
}

// Where pixel (x, y) of a w x h image goes, straight from the orientation table.
std::array<std::uint32_t, 2> table_position(int o, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    // For 5 to 8 the result is h wide and w high, so the first coordinate is built from y and the
    // second from x. With w = 3, h = 2 and o = 6, pixel (0, 0) goes to (1, 0), the top right
    // corner. The default covers 1 and also values outside 1 to 8, which must leave the image as
    // it is.
    switch (o) {
        case 2: return {w - 1 - x, y};
        case 3: return {w - 1 - x, h - 1 - y};
        case 4: return {x, h - 1 - y};
        case 5: return {y, x};
        case 6: return {h - 1 - y, x};
        case 7: return {h - 1 - y, w - 1 - x};
        case 8: return {y, w - 1 - x};
        default: return {x, y};
    }
}

TEST(ApplyOrientation, MovesEveryPixelAsTheTableSays) {
    constexpr std::uint32_t w = 3, h = 2;
    ByteVec px(w * h);
    // Distinct values from 10 to 15: any misplaced pixel shows, and none can pass for the zeros
    // that `expected` starts with.
    for (std::uint8_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(10 + i);
    const DecodedImage source = image_of(w, h, PixelLayout::Grey8, px);
    // 0 and 9 lie just outside the table on purpose and must act like 1.
    for (int o = 0; o <= 9; ++o) {
        SCOPED_TRACE(o);
        const DecodedImage turned = apply_orientation(source, o);
        const bool swap = o >= 5 && o <= 8;
        const std::uint32_t ow = swap ? h : w;
        EXPECT_EQ(turned.width(), ow);
        EXPECT_EQ(turned.height(), swap ? w : h);
        ByteVec expected(px.size());
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const auto p = table_position(o, x, y, w, h);
                // The row length here is that of the turned image. For o = 6, pixel (2, 1) has the
                // value 15 and goes to (0, 2); with ow = 2 that is index 2 * 2 + 0 = 4.
                expected[p[1] * ow + p[0]] = px[y * w + x];
            }
        EXPECT_EQ(turned.pixels().value(), expected);
    }
}

// Runs all 64 pairs. A second orientation applied to an image that already has one must give the
// same bytes as turning the finished pixels of the first step with orient_pixels.
TEST(ApplyOrientation, TwoTurnsAreOneTurnOfTheirProduct) {
    constexpr std::uint32_t w = 3, h = 2;
    ByteVec px(w * h * 3);
    for (std::uint8_t i = 0; i < px.size(); ++i) px[i] = i;
    const DecodedImage source = image_of(w, h, PixelLayout::Rgb8, px);
    for (int a = 1; a <= 8; ++a)
        for (int b = 1; b <= 8; ++b) {
            const DecodedImage once = apply_orientation(source, a);
            // The sizes must be those after the first turn: for a = 6 the 3 x 2 source is 2 x 3
            // here, and passing w and h would cut the rows in the wrong places. The 3 is the
            // number of bytes per pixel.
            const ByteVec step = orient_pixels(once.pixels().value(), once.width(), once.height(), 3, b);
            EXPECT_EQ(apply_orientation(once, b).pixels().value(), step) << a << " then " << b;
        }
}

TEST(ToRgb8, ConversionRules) {
    // Copies the samples byte for byte, so they reach the image in the byte order of the machine.
    auto f32 = [](std::vector<float> v) {
        ByteVec b(v.size() * 4);
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    auto u16 = [](std::vector<std::uint16_t> v) {
        ByteVec b(v.size() * 2);
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    // The images are one row high, so w is the pixel count. The 16-bit inputs sit on both sides of
    // a step: 128 gives 256 / 257 = 0 and 129 gives 257 / 257 = 1; 65406 gives 65534 / 257 = 254.
    // Among the floats, 0.5 * 255 = 127.5 goes up to 128, 0.002 * 255 = 0.51 to 1 and 0.001 * 255
    // = 0.255 to 0. Alpha is 0 in several cases, so blending or premultiplying would change the
    // colours.
    struct Case {
        const char* what;
        std::uint32_t w;
        PixelLayout layout;
        ByteVec in, out;
    } cases[] = {
        {"grey copied", 2, PixelLayout::Grey8, {7, 200}, {7, 7, 7, 200, 200, 200}},
        {"grey alpha dropped", 1, PixelLayout::GreyAlpha8, {90, 0}, {90, 90, 90}},
        {"alpha dropped, no blending", 2, PixelLayout::Rgba8, {255, 0, 0, 0, 1, 2, 3, 128}, {255, 0, 0, 1, 2, 3}},
        {"16-bit (v + 128) / 257", 6, PixelLayout::Grey16, u16({0, 128, 129, 32896, 65406, 65535}),
         {0, 0, 0, 0, 0, 0, 1, 1, 1, 128, 128, 128, 254, 254, 254, 255, 255, 255}},
        {"16-bit RGBA", 1, PixelLayout::Rgba16, u16({65535, 385, 386, 0}), {255, 1, 2}},
        {"float clamped and rounded half away", 2, PixelLayout::Rgb32F,
         f32({-0.5f, 0.5f, 1.5f, 0.002f, 0.001f, 127.5f / 255}), {0, 128, 255, 1, 0, 128}},
        {"float RGBA", 1, PixelLayout::Rgba32F, f32({1.0f, 0.0f, 0.2f, 0.0f}), {255, 0, 51}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t h = 1;
        const DecodedImage img = image_of(c.w, h, c.layout, c.in);
        // Calls the conversion directly, without a thumbnail around it, so the bytes can be
        // compared exactly and not through lossy JPEG.
        auto stored = open_stored(img.impl(), VIPS_ACCESS_RANDOM);
        ASSERT_TRUE(stored);
        auto rgb = to_rgb8(*stored);
        ASSERT_TRUE(rgb);
        EXPECT_EQ(to_memory(*rgb).value(), c.out);
    }
}

// The markers before the first scan of a JPEG.
std::vector<std::uint8_t> markers_of(const ByteVec& jpeg) {
    std::vector<std::uint8_t> out;
    // Starts after the two-byte start-of-image marker. The bound keeps the marker and its two
    // length bytes readable, so an empty or cut-off file ends the walk.
    for (std::size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF;) {
        out.push_back(jpeg[i + 1]);
        // Compressed data follows the start of scan and has no segment lengths to step by.
        if (jpeg[i + 1] == 0xDA) break;
        // The big-endian length counts its own two bytes but not the marker, hence the extra 2: a
        // segment FF E0 00 10 is 2 + 16 = 18 bytes long.
        i += 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    }
    return out;
}

TEST(CreateThumbnail, SizesOrientationAndContainer) {
    // w and h are the stored size, before orientation; tw and th are the expected size after it.
    // 1600 x 1200 with orientation 6 is 1200 x 1600 upright, and 1200 * 1500 / 1600 = 1125. For
    // 256 x 5 the height is 5 * 128 / 256 = 2.5, rounded up to 3. 100 x 80 stays as it is, since
    // small images are not enlarged.
    struct Case {
        std::uint32_t w, h;
        int orientation;
        std::uint32_t max;
        std::uint32_t tw, th;
    } cases[] = {
        {400, 300, 1, 128, 128, 96}, {300, 400, 1, 128, 96, 128}, {400, 300, 6, 128, 96, 128},
        {400, 300, 8, 128, 96, 128}, {400, 300, 3, 128, 128, 96}, {256, 5, 1, 128, 128, 3},
        {128, 90, 1, 128, 128, 90}, {100, 80, 1, 128, 100, 80}, {90, 128, 5, 128, 128, 90},
        {1600, 1200, 6, 1500, 1125, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " o" << c.orientation << " max " << c.max);
        const DecodedImage img =
            apply_orientation(image_of(c.w, c.h, PixelLayout::Rgb8, quadrants_rgb(c.w, c.h, kRed, kGreen, kBlue, kYellow)),
                              c.orientation);
        auto jpeg = create_thumbnail(img, c.max, 80);
        ASSERT_TRUE(jpeg) << jpeg.error().text;
        // JFIF first, no APP1 (EXIF) anywhere before the scan.
        const auto markers = markers_of(*jpeg);
        ASSERT_FALSE(markers.empty());
        EXPECT_EQ(markers.front(), 0xE0);
        EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE1), 0);
        const Pixels px = decode_jpeg(*jpeg);
        EXPECT_EQ(px.width, int(c.tw));
        EXPECT_EQ(px.height, int(c.th));
        // The 128 x 3 result is too thin for the colour check: row 1 is the middle one, where the
        // upper and lower colours mix.
        if (c.tw < 8 || c.th < 8) continue;
        // The corners follow the pixels: compare with the upright source.
        const ByteVec upright = img.pixels().value();
        // Indexes with the width after orientation, as `upright` holds the turned pixels.
        auto source_at = [&](std::uint32_t x, std::uint32_t y) {
            const std::size_t i = (std::size_t(y) * img.width() + x) * 3;
            return Rgb{upright[i], upright[i + 1], upright[i + 2]};
        };
        // Sampled one pixel in from two opposite corners, well inside a quadrant in both images,
        // so no scaling of coordinates is needed.
        EXPECT_TRUE(near(px.at(1, 1), source_at(1, 1), 40));
        EXPECT_TRUE(near(px.at(px.width - 2, px.height - 2), source_at(img.width() - 2, img.height() - 2), 40));
    }
}

TEST(CreateThumbnail, TransparentPixelsKeepTheirStoredColour) {
    ByteVec px(64 * 64 * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 200, px[i + 1] = 30, px[i + 2] = 60, px[i + 3] = 0;
    // 32 takes the resize path and 128 only re-encodes the 64 x 64 image. A resize that multiplied
    // colour by the alpha of 0 would lose the colour and give black.
    for (std::uint32_t max : {32u, 128u}) {
        auto jpeg = create_thumbnail(image_of(64, 64, PixelLayout::Rgba8, px), max, 90);
        ASSERT_TRUE(jpeg);
        EXPECT_TRUE(near(decode_jpeg(*jpeg).at(5, 5), {200, 30, 60}, 6)) << max;
    }
}

TEST(CreateThumbnail, QualityAndFailures) {
    ByteVec noise(200 * 200 * 3);
    // A fixed seed gives the same noise on every run. Noise compresses badly, which makes the file
    // size depend strongly on the quality.
    std::uint32_t seed = 1;
    for (auto& b : noise) b = std::uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    const DecodedImage img = image_of(200, 200, PixelLayout::Rgb8, noise);
    // The limit equals the image size, so nothing is resized and only the quality differs.
    EXPECT_GT(create_thumbnail(img, 200, 95).value().size(), 2 * create_thumbnail(img, 200, 10).value().size());

    // Damage that only reading the pixels finds is a decoding failure, on the resize
    // path and on the re-encode path alike.
    ByteVec png = fixture("rgb8.png");
    png[60] ^= 0xFF;  // inside the compressed image data
    auto damaged = decode_image(png);
    // Decoding must still succeed here: the pixels are not read until a thumbnail needs them, and
    // the damage shows only then.
    ASSERT_TRUE(damaged);
    // The fixture is 40 pixels wide, so 16 makes it shrink and 128 leaves its size alone.
    for (std::uint32_t max : {16u, 128u}) {
        auto t = create_thumbnail(*damaged, max, 70);
        ASSERT_FALSE(t) << max;
        EXPECT_TRUE(t.error().decoding) << t.error().text;
        EXPECT_NE(t.error().text.find("libpng read error"), std::string::npos) << t.error().text;
    }

    // Wider than JPEG allows, and not to be resized.
    auto wide = create_thumbnail(image_of(70000, 1, PixelLayout::Grey8, ByteVec(70000, 9)), 70000, 70);
    ASSERT_FALSE(wide);
    // The source pixels were fine and the encoder refused, so the error must not be blamed on
    // decoding.
    EXPECT_FALSE(wide.error().decoding);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(wide.error().text.rfind("Failed to encode thumbnail: ", 0), 0u) << wide.error().text;
}

TEST(CreateThumbnail, LargeJpegShrinksOnLoadToTheSameResult) {
    const ByteVec big = jpeg_of(3200, 2400, quadrants_rgb(3200, 2400, kRed, kGreen, kBlue, kYellow), 90);
    auto img = decode_image(big);
    ASSERT_TRUE(img);
    for (std::uint32_t max : {128u, 1500u}) {
        auto jpeg = create_thumbnail(apply_orientation(*img, 6), max, 90);
        ASSERT_TRUE(jpeg) << jpeg.error().text;
        const Pixels px = decode_jpeg(*jpeg);
        // Takes the upright size, with the sides already swapped by orientation 6: 96 x 128 for
        // the smaller limit and 1125 x 1500 for the larger.
        const Size expected = thumbnail_size(2400, 3200, max);
        EXPECT_EQ(px.width, int(expected.width));
        EXPECT_EQ(px.height, int(expected.height));
        // Orientation 6 puts the stored bottom-left (blue) at the top left.
        EXPECT_TRUE(near(px.at(2, 2), kBlue, 30));
        EXPECT_TRUE(near(px.at(px.width - 3, 2), kRed, 30));
        EXPECT_TRUE(near(px.at(2, px.height - 3), kYellow, 30));
        EXPECT_TRUE(near(px.at(px.width - 3, px.height - 3), kGreen, 30));
    }
}

// A camera-like JPEG: main image in one colour, an embedded thumbnail in another.
struct Camera {
    // The defaults describe a usable camera file: both images are 4:3, and the embedded one is
    // larger than the 128 pixels asked for.
    std::uint32_t w = 400, h = 300;
    int orientation = 1;
    std::uint32_t tw = 160, th = 120;
    ExifBlock::Type type = ExifBlock::Long;
    // Set only to put a false offset or length into the EXIF block in place of the usable values.
    std::optional<std::uint32_t> offset{}, length{};
    bool garbage_thumbnail = false;

    // The main image is blue and the embedded one red, so the colour of a result tells which of
    // them it was made from.
    ByteVec build() const {
        const ByteVec main = jpeg_of(w, h, solid_rgb(w, h, kBlue));
        const ByteVec thumb = garbage_thumbnail ? bytes("not a jpeg at all") : jpeg_of(tw, th, solid_rgb(tw, th, kRed));
        const ByteVec block = ExifBlock()
                                  .ifd0(0x0112, ExifBlock::Short, {std::uint32_t(orientation)})
                                  .thumbnail(thumb, type, offset, length)
                                  .build();
        return with_segments(main, exif_app1(block));
    }
};

TEST(CreatePhotoThumbnail, EmbeddedThumbnailOnlyWhenUsable) {
    // Each row departs from the defaults in one respect; `embedded` says whether red is expected.
    // A length of 0xFFFFFFFF added to an offset in 32 bits would wrap to a small number and seem
    // to fit. 450 x 300 has the ratio 1.5 against 1.33, so it is refused. 404 x 300 has 1.347 and
    // passes; its height of 96 is that of the embedded thumbnail, as the main image would give 300
    // * 128 / 404 = 95.
    struct Case {
        const char* what;
        Camera camera;
        bool is_jpeg;
        bool embedded;
        std::uint32_t w, h;
    } cases[] = {
        {"160 x 120 used", {}, true, true, 128, 96},
        {"160 x 120 with main orientation 6", {.orientation = 6}, true, true, 96, 128},
        {"not a JPEG by its hint", {}, false, false, 128, 96},
        {"120 x 90 too small", {.tw = 120, .th = 90}, true, false, 128, 96},
        {"128 on its larger side is enough", {.tw = 128, .th = 96}, true, true, 128, 96},
        {"SHORT values", {.type = ExifBlock::Short}, true, false, 128, 96},
        {"offset past the end", {.offset = 0x7FFFFFF0}, true, false, 128, 96},
        {"length past the end", {.length = 0xFFFFFFFF}, true, false, 128, 96},
        {"not an image", {.garbage_thumbnail = true}, true, false, 128, 96},
        {"letterboxed 4:3 thumbnail of a 3:2 photo", {.w = 450, .h = 300}, true, false, 128, 85},
        {"1% off the photo's shape", {.w = 404, .h = 300}, true, true, 128, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ByteVec file = c.camera.build();
        auto decoded = decode_image(file);
        ASSERT_TRUE(decoded);
        // The orientation of the main image also governs the embedded thumbnail, which is stored
        // unturned: the row with orientation 6 expects 96 x 128 in red.
        const DecodedImage upright = apply_orientation(*decoded, read_exif_orientation(file));
        auto jpeg = create_photo_thumbnail(file, upright, c.is_jpeg);
        ASSERT_TRUE(jpeg) << jpeg.error().text;
        const Pixels px = decode_jpeg(*jpeg);
        EXPECT_EQ(px.width, int(c.w));
        EXPECT_EQ(px.height, int(c.h));
        EXPECT_TRUE(near(px.at(px.width / 2, px.height / 2), c.embedded ? kRed : kBlue)) << "centre colour";
    }
}

// The hint alone must not decide. The PNG offers no embedded thumbnail to use, so the image itself
// is encoded, at its own width of 40.
TEST(CreatePhotoThumbnail, PngWithAJpegHintUsesTheImage) {
    const ByteVec png = fixture("rgb8.png");
    auto img = decode_image(png);
    ASSERT_TRUE(img);
    auto jpeg = create_photo_thumbnail(png, *img, true);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(decode_jpeg(*jpeg).width, 40);
}

TEST(ImagePipeline, SafeOnManyThreadsAtOnce) {
    // Mixes an embedded thumbnail, several decoders and a damaged PNG that fails late, so that
    // errors are raised on some threads while others succeed.
    const std::vector<ByteVec> files = {Camera{}.build(), fixture("rgb16.png"), fixture("lossy.webp"),
                                        fixture("rgb.tif"), fixture("rle8.bmp"), [] {
                                            ByteVec png = fixture("rgb8.png");
                                            png[60] ^= 0xFF;
                                            return png;
                                        }()};
    // Reduces the outcome to a string, so successes and failures compare alike. On success the
    // byte count stands for the whole JPEG.
    auto run = [&](const ByteVec& f) -> std::string {
        auto img = decode_image(f);
        if (!img) return "decode: " + img.error();
        auto t = create_photo_thumbnail(f, apply_orientation(*img, read_exif_orientation(f)), true);
        // libvips keeps one error text for all threads: compare failures by their own words only.
        return t ? std::to_string(t->size()) : "thumb: " + t.error().text.substr(0, t.error().text.find(':'));
    };
    std::vector<std::string> expected;
    // The single-threaded results are the reference, so they are taken before any thread starts.
    for (const auto& f : files) expected.push_back(run(f));
    // Sized in full before the threads start: the elements never move, and each thread appends
    // only to its own.
    std::vector<std::vector<std::string>> got(8);
    std::vector<std::thread> threads;
    for (auto& g : got)
        threads.emplace_back([&] {
            for (int round = 0; round < 4; ++round)
                for (const auto& f : files) g.push_back(run(f));
        });
    // Joining first makes the results readable without a lock and keeps the checks on the main
    // thread.
    for (auto& t : threads) t.join();
    // Each round appends one result per file in order: with six files, result 7 belongs to file 1
    // of the second round.
    for (const auto& g : got)
        for (std::size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i], expected[i % files.size()]);
}

}  // namespace

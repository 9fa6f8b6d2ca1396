// decode_image: every stored kind through its own decoder, our BMP decoder, the
// allocation limit, and damaged input that must fail cleanly.
#include <gtest/gtest.h>

#include "image_test_support.hpp"
#include "photo_db/bmp.hpp"

using namespace korvale::photo_db;
using namespace korvale::photo_db::test;

namespace {

// Each fixture has red top left, green top right, blue bottom left and yellow bottom right. A
// flipped or mirrored decode therefore shows: a BMP whose rows were not turned over would have
// blue where red belongs.
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};

// The stored pixels as 8-bit RGB, exactly as the thumbnail path converts them.
Pixels rgb8_of(const DecodedImage& image) {
    auto stored = open_stored(image.impl(), VIPS_ACCESS_RANDOM);
    EXPECT_TRUE(stored) << stored.error();
    auto rgb = to_rgb8(*stored);
    auto px = to_memory(*rgb);
    EXPECT_TRUE(px) << px.error();
    return Pixels{(*rgb)->Xsize, (*rgb)->Ysize, *px};
}

TEST(DecodeImage, EveryStoredKindWithItsCornersInPlace) {
    struct Case {
        const char* file;
        ImageKind kind;
        PixelLayout layout;
        // How far a corner may be from its pure colour. 0 wants an exact match, 40 leaves room for
        // lossy compression, and a negative value marks a grey fixture, for which no colour is
        // compared.
        int tolerance;
    } cases[] = {
        {"rgb8.png", ImageKind::Png, PixelLayout::Rgb8, 0},
        {"rgb16.png", ImageKind::Png, PixelLayout::Rgb16, 0},
        {"palette_trns.png", ImageKind::Png, PixelLayout::Rgba8, 0},
        {"grey16.png", ImageKind::Png, PixelLayout::Grey16, -1},
        {"rgb.jpg", ImageKind::Jpeg, PixelLayout::Rgb8, 40},
        {"grey.jpg", ImageKind::Jpeg, PixelLayout::Grey8, -1},
        {"anim.gif", ImageKind::Gif, PixelLayout::Rgb8, 0},
        {"still.gif", ImageKind::Gif, PixelLayout::Rgb8, 0},
        {"lossy.webp", ImageKind::WebP, PixelLayout::Rgb8, 40},
        {"lossless.webp", ImageKind::WebP, PixelLayout::Rgb8, 0},
        {"anim.webp", ImageKind::WebP, PixelLayout::Rgb8, 8},
        {"rgb.tif", ImageKind::Tiff, PixelLayout::Rgb8, 0},
        {"rgb16_mm.tif", ImageKind::Tiff, PixelLayout::Rgba16, 0},
        {"rgb24.bmp", ImageKind::Bmp, PixelLayout::Rgb8, 0},
        {"rgba32.bmp", ImageKind::Bmp, PixelLayout::Rgba8, 0},
        {"rle8.bmp", ImageKind::Bmp, PixelLayout::Rgb8, 0},
        {"os2.bmp", ImageKind::Bmp, PixelLayout::Rgb8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto img = decode_image(fixture(c.file));
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ(img->width(), 40u);
        EXPECT_EQ(img->height(), 30u);
        EXPECT_EQ(img->kind(), c.kind);
        EXPECT_EQ(img->layout(), c.layout);
        const Pixels px = rgb8_of(*img);
        ASSERT_EQ(px.rgb.size(), 40u * 30 * 3);
        if (c.tolerance < 0) {  // grey: the four quadrants keep their order of brightness
            // From dark to light the corners run blue, red, green, yellow. One channel is enough,
            // as grey carries the same value in all three.
            EXPECT_LT(px.at(2, 27)[0], px.at(2, 2)[0]);
            EXPECT_LT(px.at(2, 2)[0], px.at(37, 2)[0]);
            EXPECT_LT(px.at(37, 2)[0], px.at(37, 27)[0]);
            continue;
        }
        EXPECT_TRUE(near(px.at(2, 2), kRed, c.tolerance));
        EXPECT_TRUE(near(px.at(37, 2), kGreen, c.tolerance));
        EXPECT_TRUE(near(px.at(2, 27), kBlue, c.tolerance));
        EXPECT_TRUE(near(px.at(37, 27), kYellow, c.tolerance));
    }
}

TEST(DecodeImage, PaletteTransparencyAndCmyk) {
    auto img = decode_image(fixture("palette_trns.png"));
    ASSERT_TRUE(img);
    auto px = img->pixels();
    ASSERT_TRUE(px);
    // Four bytes a pixel with alpha last, so the top-right pixel's alpha is at 39 * 4 + 3 = 159.
    // Its left neighbour must stay opaque.
    EXPECT_EQ((*px)[39 * 4 + 3], 0);  // pixel (39, 0)
    EXPECT_EQ((*px)[38 * 4 + 3], 255);

    // CMYK goes through a colour profile: the corners keep their hue.
    auto cmyk = decode_image(fixture("cmyk.jpg"));
    ASSERT_TRUE(cmyk);
    EXPECT_EQ(cmyk->layout(), PixelLayout::Rgb8);
    const Pixels c = rgb8_of(*cmyk);
    // Index of the largest channel: 0 red, 1 green, 2 blue, with ties going to the lower index.
    // Exact values are not compared because the profile conversion shifts them.
    auto dominant = [](Rgb p) { return p[0] >= p[1] && p[0] >= p[2] ? 0 : p[1] >= p[2] ? 1 : 2; };
    EXPECT_EQ(dominant(c.at(2, 2)), 0);
    EXPECT_EQ(dominant(c.at(37, 2)), 1);
    EXPECT_EQ(dominant(c.at(2, 27)), 2);
    // Yellow has red and green about equally strong, so dominant could give either; a high green
    // value is tested instead.
    EXPECT_GT(c.at(37, 27)[1], 200);
}

// A Windows BMP with a 40-byte header; the palette and pixel bytes as given.
ByteVec bmp(std::int32_t w, std::int32_t h, std::uint16_t bpp, std::uint32_t compression, const ByteVec& extra,
            const ByteVec& pixels) {
    // The low n bytes of v, lowest first: le(40, 4) gives 40, 0, 0, 0. A negative height arrives
    // as its unsigned 32-bit pattern, so -2 is written as FE FF FF FF.
    auto le = [](std::uint64_t v, int n) {
        ByteVec b;
        for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
        return b;
    };
    // Pixels follow both headers and extra, which holds the palette or the colour masks. A palette
    // of four entries takes 16 bytes and puts them at 70.
    const std::uint32_t data_at = 14 + 40 + static_cast<std::uint32_t>(extra.size());
    // Both size fields come from the pixel bytes passed in, not from w, h and bpp, so a case can
    // hand over fewer bytes than its dimensions need.
    return bytes("BM") + le(data_at + pixels.size(), 4) + le(0, 4) + le(data_at, 4) + le(40, 4) +
           le(static_cast<std::uint32_t>(w), 4) + le(static_cast<std::uint32_t>(h), 4) + le(1, 2) + le(bpp, 2) +
           le(compression, 4) + le(pixels.size(), 4) + le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4) + extra + pixels;
}

TEST(DecodeImage, BmpVariants) {
    // Entries are stored blue, green, red, unused, so the first one, index 0, is red.
    const ByteVec palette = {0, 0, 255, 0, /*1 green*/ 0, 255, 0, 0, /*2 blue*/ 255, 0, 0, 0, /*3 white*/ 255, 255, 255, 0};
    // Rows are padded to four bytes, and packed pixels start at the high bits: 0b10100000 is
    // indices 1, 0, 1, and 0x23 is 2, 3. In the RLE8 case 2, 1 draws two green pixels, 0, 2, 1, 0
    // moves one to the right, and 0, 3 copies the next three indices, followed by a padding byte.
    // Pixels the data skips are black, not palette entry 0, which is red.
    struct Case {
        const char* what;
        ByteVec file;
        std::uint32_t w, h;
        ByteVec rgb;  // top row first
    } cases[] = {
        // 2 x 2, 24 bits, bottom-up: the first stored row is the bottom one.
        {"24-bit", bmp(2, 2, 24, 0, {}, {255, 0, 0, 0, 255, 0, 0, 0, /*top*/ 0, 0, 255, 255, 255, 255, 0, 0}), 2, 2,
         {255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0}},
        {"24-bit top-down", bmp(1, -2, 24, 0, {}, {0, 0, 255, 0, /*row 2*/ 255, 0, 0, 0}), 1, 2, {255, 0, 0, 0, 0, 255}},
        {"1-bit", bmp(3, 1, 1, 0, palette, {0b10100000, 0, 0, 0}), 3, 1, {0, 255, 0, 255, 0, 0, 0, 255, 0}},
        {"4-bit", bmp(2, 1, 4, 0, palette, {0x23, 0, 0, 0}), 2, 1, {0, 0, 255, 255, 255, 255}},
        {"16-bit 5-5-5", bmp(2, 1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}), 2, 1, {255, 0, 0, 0, 0, 255}},
        {"16-bit 5-6-5 bit fields",
         bmp(2, 1, 16, 3, {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}, {0xE0, 0x07, 0x00, 0xF8}), 2, 1,
         {0, 255, 0, 255, 0, 0}},
        {"32-bit, fourth byte unused", bmp(1, 1, 32, 0, {}, {10, 20, 30, 0}), 1, 1, {30, 20, 10}},
        {"RLE8: run, delta, absolute, end of line",
         bmp(4, 2, 8, 1, palette, {2, 1, 0, 2, 1, 0, 0, 0, /*top row*/ 0, 3, 3, 2, 1, 0, 0, 1}), 4, 2,
         {255, 255, 255, 0, 0, 255, 0, 255, 0, 0, 0, 0,
          0, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0}},
        {"RLE4", bmp(3, 1, 4, 2, palette, {3, 0x12, 0, 1}), 3, 1, {0, 255, 0, 0, 0, 255, 0, 255, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto img = decode_image(c.file);
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ(img->width(), c.w);
        EXPECT_EQ(img->height(), c.h);
        // The stored bytes without conversion, so the comparison also covers the channel count:
        // the plain 32-bit file must give three bytes a pixel, not four.
        auto px = img->pixels();
        ASSERT_TRUE(px);
        EXPECT_EQ(*px, c.rgb);
    }
}

TEST(DecodeImage, BmpAlphaFromItsMask) {
    // Four little-endian masks: red 0x00FF0000, green 0x0000FF00, blue 0x000000FF, alpha
    // 0xFF000000. The pixel bytes 11 22 33 80 form 0x80332211, which yields 33, 22, 11 and alpha
    // 80.
    const ByteVec masks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF};
    auto img = decode_image(bmp(1, 1, 32, 6, masks, {0x11, 0x22, 0x33, 0x80}));
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->layout(), PixelLayout::Rgba8);
    EXPECT_EQ(img->pixels().value(), (ByteVec{0x33, 0x22, 0x11, 0x80}));
}

// A PNG whose IHDR claims this size; its one IDAT holds nothing useful.
ByteVec png_claiming(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour_type) {
    auto chunk = [](const char* type, const ByteVec& data) {
        // PNG's checksum covers the type and the data but not the length, while the length counts
        // the data alone. Both are written high byte first.
        ByteVec body = bytes(type) + data;
        const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
        const auto n = data.size();
        return ByteVec{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)} + body +
               ByteVec{std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)};
    };
    const ByteVec ihdr = {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w),
                          std::uint8_t(h >> 24), std::uint8_t(h >> 16), std::uint8_t(h >> 8), std::uint8_t(h),
                          depth, colour_type, 0, 0, 0};
    // The IDAT is a well-formed zlib stream that unpacks to zero bytes, so the file has a sound
    // header and no pixel rows at all.
    return bytes("\x89PNG\r\n\x1a\n") + chunk("IHDR", ihdr) + chunk("IDAT", {0x78, 0x9C, 0x03, 0, 0, 0, 0, 1}) +
           chunk("IEND", {});
}

TEST(DecodeImage, AllocationLimitCheckedFromTheHeader) {
    // 11585 x 11585 RGBA needs 536,848,900 bytes: within the limit (only the header is read here).
    auto under = decode_image(png_claiming(11585, 11585, 8, 6));
    ASSERT_TRUE(under) << under.error();
    EXPECT_EQ(under->layout(), PixelLayout::Rgba8);
    // One pixel more on each side takes RGBA over the limit: 11586 x 11586 x 4 is 536,941,584. The
    // 16-bit grey case needs 20000 x 20000 x 2 = 800,000,000 bytes, and RLE8 at even one byte a
    // pixel needs 900,000,000, however small the file is.
    struct Case {
        const char* what;
        ByteVec file;
    } over[] = {
        {"PNG 30000 x 30000 RGBA", png_claiming(30000, 30000, 8, 6)},
        {"PNG 11586 x 11586 RGBA", png_claiming(11586, 11586, 8, 6)},
        {"PNG 16-bit grey", png_claiming(20000, 20000, 16, 0)},
        {"BMP RLE8 30000 x 30000", bmp(30000, 30000, 8, 1, {0, 0, 0, 0}, {0, 1})},
    };
    for (const auto& c : over) {
        auto r = decode_image(c.file);
        ASSERT_FALSE(r) << c.what;
        // These files hold no real pixel data, so ASSERT_FALSE alone could pass for another
        // reason; the text proves that the size was refused.
        EXPECT_NE(r.error().find("more than the decoding limit of 536870912 bytes"), std::string::npos) << r.error();
    }
    // Small enough, but a side longer than the image library can address (its own
    // loaders refuse such headers; the BMP decoder is ours).
    auto too_long = decode_image(bmp(10'000'001, 1, 24, 0, {}, ByteVec(30'000'004)));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "image of 10000001 x 1 pixels: a side longer than 10000000 pixels cannot be decoded");
    // Exactly 10,000,000 is still accepted. RLE with an immediate end-of-bitmap code gives this
    // width with two bytes of pixel data.
    auto longest = decode_image(bmp(10'000'000, 1, 8, 1, {0, 0, 0, 0}, {0, 1}));
    ASSERT_TRUE(longest) << longest.error();
    EXPECT_EQ(longest->width(), 10'000'000u);
}

TEST(DecodeImage, UnreadableBytesFailWithTheDecodersText) {
    const ByteVec jpeg = fixture("rgb.jpg");
    ByteVec odd_header = bmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
    odd_header[14] = 20;
    // Numbers behind some cases: a 4 x 4 image at 24 bits needs 48 bytes and gets 20; the RLE8
    // data draws one row and stops with no end code; the mask 0x0101 has bits 0 and 8 set with
    // zeros between.
    struct Case {
        const char* what;
        ByteVec bytes;
        std::string error;  // a part of the error text
    } cases[] = {
        {"text", bytes("hello, world"), "unrecognised image format"},
        {"empty", {}, "unrecognised image format"},
        {"DDS", bytes("DDS |\0\0\0"), "unsupported image format: DDS"},
        {"QOI", bytes("qoif\0\0\0\1"), "unsupported image format: QOI"},
        {"farbfeld", bytes("farbfeld"), "unsupported image format: farbfeld"},
        {"JPEG without its end", ByteVec(jpeg.begin(), jpeg.end() - 40), "JPEG data is truncated"},
        {"JPEG signature only", {0xFF, 0xD8, 0xFF}, "JPEG"},
        {"PNG signature only", bytes("\x89PNG\r\n\x1a\n"), "PNG data is truncated"},
        {"PNG without IEND", [&] {
             const ByteVec png = fixture("rgb8.png");
             // An IEND chunk is 12 bytes: length, type and checksum, with no data. The pixels stay
             // whole, yet the file must count as truncated.
             return ByteVec(png.begin(), png.end() - 12);
         }(), "PNG data is truncated"},
        {"BMP with a 20-byte header", odd_header, "unsupported header size 20"},
        {"BMP 3 bits per pixel", bmp(1, 1, 3, 0, {}, {0, 0, 0, 0}), "unsupported bit count 3"},
        {"BMP of width 0", bmp(0, 1, 24, 0, {}, {}), "empty image"},
        {"BMP pixels cut short", bmp(4, 4, 24, 0, {}, ByteVec(20, 0)), "pixel data is truncated"},
        {"BMP RLE8 cut short", bmp(4, 4, 8, 1, {0, 0, 0, 0}, {4, 0, 0, 0}), "RLE data is truncated"},
        {"BMP RLE top-down", bmp(4, -4, 8, 1, {0, 0, 0, 0}, {0, 1}), "top-down image with RLE"},
        {"BMP JPEG compression", bmp(4, 4, 24, 4, {}, {0, 1}), "unsupported compression 4"},
        {"BMP mask with a gap", bmp(1, 1, 16, 3, {0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}), "not contiguous"},
    };
    for (const auto& c : cases) {
        auto r = decode_image(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    }
    // Bytes after the end marker are no damage.
    EXPECT_TRUE(decode_image(jpeg + ByteVec(100, 0)));
}

TEST(DecodeImage, OtherRecognisedKindsThroughTheirOwnDecoders) {
    auto pnm = decode_image(bytes("P6\n2 1\n255\n") + ByteVec{255, 0, 0, 0, 0, 255});
    ASSERT_TRUE(pnm) << pnm.error();
    EXPECT_EQ(pnm->kind(), ImageKind::Pnm);
    EXPECT_EQ(pnm->pixels().value(), (ByteVec{255, 0, 0, 0, 0, 255}));
    // A maximum above 255 makes each sample two bytes, high byte first, so these four bytes are
    // two grey pixels.
    auto grey = decode_image(bytes("P5\n2 1\n65535\n") + ByteVec{0xFF, 0xFF, 0x00, 0x80});
    ASSERT_TRUE(grey) << grey.error();
    EXPECT_EQ(grey->layout(), PixelLayout::Grey16);
}

// Prefixes and single-byte changes all along every fixture: decoding and making a
// thumbnail fail or succeed, never crash or read out of bounds (the sanitizer build
// runs this too). A file cut in its first three quarters (an animation: before its
// first frame ends) never succeeds.
TEST(DecodeImage, DamagedFilesFailCleanly) {
    // The animations' first frame lies in their first half.
    const std::pair<const char*, int> files[] = {
        {"rgb8.png", 75}, {"rgb16.png", 75}, {"palette_trns.png", 75}, {"rgb.jpg", 75}, {"cmyk.jpg", 75},
        {"still.gif", 75}, {"anim.gif", 40}, {"lossy.webp", 75}, {"lossless.webp", 75}, {"anim.webp", 40},
        {"rgb.tif", 75}, {"rgb16_mm.tif", 75}, {"rgb24.bmp", 75}, {"rgba32.bmp", 75}, {"rle8.bmp", 75}, {"os2.bmp", 75}};
    // Decoding alone may read no more than the header, as the limit test shows, so the thumbnail
    // is made to force the pixels through the decoder as well.
    auto run = [](const ByteVec& b) {
        auto img = decode_image(b);
        if (!img) return false;
        return create_thumbnail(*img, 16, 70).ok();
    };
    for (const auto& [f, must_fail_below] : files) {
        SCOPED_TRACE(f);
        const ByteVec whole = fixture(f);
        ASSERT_TRUE(run(whole));
        // About 25 positions a file; 1000 bytes give a step of 40. The minimum of 1 keeps the
        // loops from standing still on a file under 25 bytes.
        const std::size_t step = std::max<std::size_t>(1, whole.size() / 25);
        for (std::size_t n = 0; n < whole.size(); n += step) {
            // The prefix gets a vector of its own, so a read past the cut leaves the allocation
            // and the sanitizer can see it.
            const bool ok = run(ByteVec(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
            // Integer form of n / size <= percent / 100: of 1000 bytes at 75, cuts up to 750 must
            // fail. Beyond that either result is accepted.
            if (n * 100 <= whole.size() * must_fail_below) {
                EXPECT_FALSE(ok) << "cut at " << n;
            }
        }
        for (std::size_t at = 0; at < whole.size(); at += step) {
            ByteVec b = whole;
            // XOR with a non-zero value is sure to change the byte. No result is expected, since
            // one altered byte can leave a decodable image.
            b[at] ^= 0xA5;
            (void)run(b);
        }
    }
}

}  // namespace

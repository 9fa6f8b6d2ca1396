/*
 * Checks QR drawing at three depths: the module grid that render_qr() draws, the PNG inside the
 * data URL, and the errors passed on when there is nothing to encode. The grid is read through
 * at() and dark_module(), while decode_png() unpacks the PNG with libpng so that its pixels can be
 * compared with the drawn image. The last test covers the filter on local addresses.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <string>
#include <vector>

#include "common/base64.hpp"
#include "http_server/qr.hpp"

using namespace korvale::http_server;

namespace {

// The defaults are values a good read replaces, so a field left untouched fails its comparison.
struct Decoded {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int color_type = -1, bit_depth = 0, interlace = -1;
    std::vector<uint8_t> pixels;
};

Decoded decode_png(const std::string& bytes) {
    Decoded d;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The raw header bytes below are indexed unchecked, so they may be read only after libpng has
    // accepted the header.
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return d;
    d.width = image.width;
    d.height = image.height;
    // The format has to be set before PNG_IMAGE_SIZE, which works from it: one grey byte per pixel
    // makes width times height bytes.
    image.format = PNG_FORMAT_GRAY;
    d.pixels.resize(PNG_IMAGE_SIZE(image));
    d.ok = png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr) != 0;
    // The header fields as written (the simplified reader converts).
    d.bit_depth = static_cast<uint8_t>(bytes[24]);
    // 8 signature bytes, 4 of chunk length, 4 of chunk type, 4 of width and 4 of height put the
    // bit depth at 24 and the colour type at 25.
    d.color_type = static_cast<uint8_t>(bytes[25]);
    d.interlace = static_cast<uint8_t>(bytes[28]);
    return d;
}

uint8_t at(const QrImage& img, int x, int y) { return img.pixels[static_cast<size_t>(y) * img.side + x]; }

// Module (c, r) of the image, checked to be one solid 8 x 8 block.
bool dark_module(const QrImage& img, int c, int r) {
    const uint8_t v = at(img, c * 8, r * 8);
    for (int y = r * 8; y < r * 8 + 8; ++y)
        for (int x = c * 8; x < c * 8 + 8; ++x) EXPECT_EQ(at(img, x, y), v);
    return v == 0;
}

}  // namespace

TEST(QrCode, DrawsTheSmallestLevelMSymbolWithEightPixelModulesAndNoQuietZone) {
    // 24 characters: too long for version 1 at level M, so version 2 (25 modules).
    auto img = render_qr("http://192.168.1.23:9181");
    ASSERT_TRUE(img) << img.error();
    // 25 modules of 8 pixels make 200, so there is no room for a margin.
    ASSERT_EQ(img->side, 200);
    for (uint8_t v : img->pixels) ASSERT_TRUE(v == 0 || v == 255);
    for (int x = 0; x < 56; ++x) EXPECT_EQ(at(*img, x, 0), 0) << "row 0 is black over the finder pattern";
    // Finder pattern: a dark ring, a light ring, a dark 3 x 3 centre, a light separator.
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            // Distance in rings from the centre module (3, 3): 0 and 1 are the centre, 2 the light
            // ring, 3 the dark ring, 4 the separator. Module (1, 3) has ring 2 and is light.
            const int ring = std::max(std::abs(r - 3), std::abs(c - 3));
            const bool expected_dark = ring != 2 && ring != 4;
            EXPECT_EQ(dark_module(*img, c, r), expected_dark) << "module " << c << "," << r;
        }
    }
    // The server address with its token still fits a small symbol.
    auto with_token = render_qr("http://192.168.100.200:65535/?t=AbCdEfGhIjKlMnOpQrStUv");
    ASSERT_TRUE(with_token);
    EXPECT_EQ(with_token->side % 8, 0);
    EXPECT_LE(with_token->side, 37 * 8);
}

TEST(QrCode, TextTooLongForAnySymbolIsTheEncodersError) {
    auto img = render_qr(std::string(4000, 'x'));
    ASSERT_FALSE(img);
    EXPECT_NE(img.error().find("(os error"), std::string::npos) << img.error();
    auto url = qr_png_data_url(std::string(4000, 'x'));
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().rfind("Failed to generate QR code: ", 0), 0u) << url.error();
}

TEST(QrCode, DataUrlHoldsAGreyEightBitPngOfTheImage) {
    const std::string text = "http://10.1.2.3:9181/?t=abc";
    auto url = qr_png_data_url(text);
    ASSERT_TRUE(url) << url.error();
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(url->rfind(prefix, 0), 0u);
    auto png = korvale::base64::decode(url->substr(prefix.size()));
    ASSERT_TRUE(png);
    auto d = decode_png(*png);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.color_type, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(d.interlace, PNG_INTERLACE_NONE);
    auto img = render_qr(text);
    ASSERT_TRUE(img);
    EXPECT_EQ(d.width, static_cast<uint32_t>(img->side));
    EXPECT_EQ(d.height, static_cast<uint32_t>(img->side));
    EXPECT_EQ(d.pixels, img->pixels);
    EXPECT_EQ(*url, *qr_png_data_url(text)) << "the same text gives the same image";
}

TEST(QrCode, EncodingAnImageWithoutPixelsFails) {
    QrImage bad;
    // The side promises 256 pixels while the pixel vector stays empty.
    bad.side = 16;
    EXPECT_FALSE(encode_grey_png(bad));
}

TEST(LocalAddress, RefusesUnspecifiedAndLoopbackSources) {
    EXPECT_FALSE(usable_local_address(0));
    EXPECT_FALSE(usable_local_address(0x7f000001));
    EXPECT_FALSE(usable_local_address(0x7fffffff));
    EXPECT_TRUE(usable_local_address(0xc0a80117));  // 192.168.1.23
    EXPECT_TRUE(usable_local_address(0x0a000001));
    EXPECT_TRUE(usable_local_address(0x80000001));  // 128.0.0.1
}

/*
 * Checks how bitmaps are drawn onto a page canvas: placing, clipping, scaling in two modes, and
 * the refusal of arguments that cannot be drawn. make_dib builds a source bitmap from a function
 * of the coordinates, stretch draws part of it, and rgb reads single canvas pixels back. Bitmap
 * pixels are stored blue first and canvas pixels red first, so the tests that use only the red
 * channel read index 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/page/canvas.hpp"

using namespace korvale::platform::print;

namespace {

// A top-down 24-bit DIB whose pixel (x, y) is (blue, green, red) = f(x, y).
struct Dib {
    int32_t width, height;
    std::vector<uint8_t> bits;
    // The negative height marks the rows as running from the top down; size_image is the full
    // buffer with its row padding.
    BitmapInfo info() const { return {width, -height, 1, 24, 0, static_cast<uint32_t>(bits.size())}; }
};

template <class F>
Dib make_dib(int32_t w, int32_t h, F f) {
    // Rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes and a stride of 12.
    Dib d{w, h, std::vector<uint8_t>(dib_stride(w) * h, 0xEE)};  // padding bytes must never show
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            auto [b, g, r] = f(x, y);
            uint8_t* p = d.bits.data() + y * dib_stride(w) + x * 3;
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    // Rows start at multiples of the stride, so the filler in the padding stays in place and would
    // show as a wrong colour if a reader stepped by width * 3.
    return d;
}

std::array<uint8_t, 3> rgb(const PageCanvas& c, int x, int y) {
    const uint8_t* p = c.row(y) + x * 3;
    return {p[0], p[1], p[2]};
}

using Px = std::array<uint8_t, 3>;

}  // namespace

TEST(PageCanvas, StartsWhite) {
    PageCanvas c(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(rgb(c, x, y), (Px{255, 255, 255}));
}

TEST(PageCanvas, SameSizeCopiesPixelsInEitherModeAndSwapsToRgb) {
    // Width 3: each row has 3 bytes of padding.
    auto dib = make_dib(3, 2, [](int x, int y) { return std::tuple<uint8_t, uint8_t, uint8_t>(x, y, 100 + x + 10 * y); });
    // Without scaling, averaging and picking must agree to the byte. The three channels differ, so
    // swapped red and blue would show.
    for (auto mode : {StretchMode::ColorOnColor, StretchMode::Halftone}) {
        PageCanvas c(5, 4);
        c.stretch({1, 1, 3, 2}, {0, 0, 3, 2}, dib.bits.data(), dib_stride(3), mode);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(rgb(c, 1 + x, 1 + y), (Px{uint8_t(100 + x + 10 * y), uint8_t(y), uint8_t(x)}));
        EXPECT_EQ(rgb(c, 0, 0), (Px{255, 255, 255}));
        EXPECT_EQ(rgb(c, 4, 3), (Px{255, 255, 255}));
    }
}

TEST(PageCanvas, ClipsToTheCanvasAndHonoursTheSourceRectangle) {
    auto dib = make_dib(4, 4, [](int x, int y) { return std::tuple<uint8_t, uint8_t, uint8_t>(0, 0, 16 * y + x); });
    PageCanvas c(2, 2);
    // Source (1,1) 3x3 drawn at (-1,-1): canvas (0,0) shows source (2,2).
    c.stretch({-1, -1, 3, 3}, {1, 1, 3, 3}, dib.bits.data(), dib_stride(4), StretchMode::ColorOnColor);
    // Red is 16 * y + x, so the value names the source pixel: 34 is (2, 2), and 51 below is (3,
    // 3).
    EXPECT_EQ(rgb(c, 0, 0)[0], 16 * 2 + 2);
    EXPECT_EQ(rgb(c, 1, 1)[0], 16 * 3 + 3);
    // Entirely outside: nothing changes, nothing breaks.
    PageCanvas d(2, 2);
    d.stretch({5, -9, 3, 3}, {0, 0, 4, 4}, dib.bits.data(), dib_stride(4), StretchMode::Halftone);
    EXPECT_EQ(rgb(d, 1, 1), (Px{255, 255, 255}));
}

TEST(PageCanvas, HalftoneAveragesAreasAndColorOnColorPicksPixels) {
    // 4x2 checkerboard of 0 and 200 in red; halved to 2x1.
    auto dib = make_dib(4, 2, [](int x, int y) { return std::tuple<uint8_t, uint8_t, uint8_t>(0, 0, (x + y) % 2 ? 200 : 0); });
    PageCanvas half(2, 1);
    // Each target pixel covers a 2 x 2 block holding two zeros and two 200s: 400 / 4 = 100.
    half.stretch({0, 0, 2, 1}, {0, 0, 4, 2}, dib.bits.data(), dib_stride(4), StretchMode::Halftone);
    EXPECT_EQ(rgb(half, 0, 0)[0], 100);
    EXPECT_EQ(rgb(half, 1, 0)[0], 100);
    PageCanvas picked(2, 1);
    picked.stretch({0, 0, 2, 1}, {0, 0, 4, 2}, dib.bits.data(), dib_stride(4), StretchMode::ColorOnColor);
    // Either source value will do, since the test does not fix which pixel is picked; an average
    // of 100 would fail.
    EXPECT_TRUE(rgb(picked, 0, 0)[0] == 0 || rgb(picked, 0, 0)[0] == 200);
    // Enlarged three times, each source pixel covers three device pixels.
    auto one_row = make_dib(2, 1, [](int x, int) { return std::tuple<uint8_t, uint8_t, uint8_t>(0, 0, x ? 90 : 30); });
    PageCanvas big(6, 1);
    // Each target pixel lies wholly inside one source pixel, so even the averaging mode must leave
    // a hard edge between x = 2 and x = 3.
    big.stretch({0, 0, 6, 1}, {0, 0, 2, 1}, one_row.bits.data(), dib_stride(2), StretchMode::Halftone);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(rgb(big, x, 0)[0], x < 3 ? 30 : 90) << x;
}

TEST(PageCanvas, RefusesBitmapsItCannotDraw) {
    auto dib = make_dib(2, 2, [](int, int) { return std::tuple<uint8_t, uint8_t, uint8_t>(1, 2, 3); });
    const BitmapInfo ok = dib.info();
    // The check answers with something that tests true when it refuses, so false means that the
    // arguments are accepted. This baseline makes sure that each case below fails for its own
    // reason.
    EXPECT_FALSE(check_stretch_args({0, 0, 2, 2}, {0, 0, 2, 2}, dib.bits.data(), ok));
    struct Case {
        const char* what;
        Rect dst, src;
        BitmapInfo info;
        bool null_bits;
    };
    BitmapInfo bottom_up = ok, bits32 = ok, small = ok, packed = ok;
    bottom_up.height = 2;
    bits32.bit_count = 32;
    // Two pixels take 6 bytes, padded to 8, so two rows need 16; 8 covers only the first.
    small.size_image = 8;
    packed.compression = 1;
    // Each case changes one thing in the accepted call. The source rectangles past an edge keep
    // their 2 x 2 size and move by one: 1 + 2 = 3 is beyond the width or height of 2.
    const Case cases[] = {
        {"bottom-up", {0, 0, 2, 2}, {0, 0, 2, 2}, bottom_up, false},
        {"32-bit", {0, 0, 2, 2}, {0, 0, 2, 2}, bits32, false},
        {"compressed", {0, 0, 2, 2}, {0, 0, 2, 2}, packed, false},
        {"short buffer", {0, 0, 2, 2}, {0, 0, 2, 2}, small, false},
        {"no bits", {0, 0, 2, 2}, {0, 0, 2, 2}, ok, true},
        {"empty destination", {0, 0, 0, 2}, {0, 0, 2, 2}, ok, false},
        {"mirrored destination", {0, 0, 2, -2}, {0, 0, 2, 2}, ok, false},
        {"source past the right edge", {0, 0, 2, 2}, {1, 0, 2, 2}, ok, false},
        {"source past the last row", {0, 0, 2, 2}, {0, 1, 2, 2}, ok, false},
        {"negative source origin", {0, 0, 2, 2}, {-1, 0, 2, 2}, ok, false},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(check_stretch_args(c.dst, c.src, c.null_bits ? nullptr : dib.bits.data(), c.info)) << c.what;
}

#include "printing_win/page_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace korvale::printing {
namespace {

using photo_db::PixelLayout;

constexpr unsigned kMaxThreads = 8;

// Sample readers for the stored formats, as 8-bit values. Alpha is read at
// the source's precision and composited there.
struct Read8 {
    using T = uint8_t;
    static uint8_t over_white(T c, T a) {
        return static_cast<uint8_t>((uint32_t{c} * a + 255u * (255u - a) + 127u) / 255u);
    }
    static uint8_t plain(T c) { return c; }
};

struct Read16 {
    using T = uint16_t;
    static uint8_t to8(uint32_t v) { return static_cast<uint8_t>((v + 128u) / 257u); }
    static uint8_t over_white(T c, T a) {
        const uint64_t v = (uint64_t{c} * a + 65535ull * (65535u - a) + 32767u) / 65535u;
        return to8(static_cast<uint32_t>(v));
    }
    static uint8_t plain(T c) { return to8(c); }
};

struct ReadF {
    using T = float;
    static float unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }
    static uint8_t to8(float v) { return static_cast<uint8_t>(std::floor(unit(v) * 255.0f + 0.5f)); }
    static uint8_t over_white(T c, T a) {
        const float alpha = unit(a);
        return to8(unit(c) * alpha + (1.0f - alpha));
    }
    static uint8_t plain(T c) { return to8(c); }
};

// in: channels_in samples per pixel (colour channels, then alpha when has_alpha).
template <class R>
void convert_rows(const uint8_t* in_bytes, uint8_t* out, size_t first_pixel, size_t pixels, unsigned colour,
                  bool has_alpha) {
    using T = typename R::T;
    const unsigned step = colour + (has_alpha ? 1 : 0);
    const uint8_t* in = in_bytes + first_pixel * step * sizeof(T);
    auto sample = [&](unsigned i) {
        T v;
        std::memcpy(&v, in + i * sizeof(T), sizeof(T));
        return v;
    };
    out += first_pixel * colour;
    for (size_t p = 0; p < pixels; ++p, in += step * sizeof(T), out += colour) {
        if (has_alpha) {
            const T a = sample(colour);
            for (unsigned c = 0; c < colour; ++c) out[c] = R::over_white(sample(c), a);
        } else {
            for (unsigned c = 0; c < colour; ++c) out[c] = R::plain(sample(c));
        }
    }
}

}  // namespace

void for_row_bands(uint32_t rows, uint32_t min_rows_per_band, const std::function<void(uint32_t, uint32_t)>& body) {
    if (rows == 0) return;
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const uint32_t by_size = std::max<uint32_t>(1, rows / std::max<uint32_t>(1, min_rows_per_band));
    const uint32_t bands = std::min<uint32_t>({hw, kMaxThreads, by_size});
    if (bands <= 1) {
        body(0, rows);
        return;
    }
    std::vector<std::jthread> threads;
    threads.reserve(bands - 1);
    const uint32_t per = rows / bands, extra = rows % bands;
    uint32_t start = 0;
    uint32_t first_end = 0;
    for (uint32_t b = 0; b < bands; ++b) {
        const uint32_t n = per + (b < extra ? 1 : 0);
        if (b == 0) {
            first_end = n;
        } else {
            threads.emplace_back([&body, start, n] { body(start, start + n); });
        }
        start += n;
    }
    body(0, first_end);
    // The threads join as the vector goes.
}

uint32_t rows_for_bytes(size_t row_bytes, size_t bytes) {
    return static_cast<uint32_t>(std::clamp<size_t>(bytes / std::max<size_t>(row_bytes, 1), 1, UINT32_MAX));
}

Result<PageImage> page_image_of(const photo_db::DecodedImage& image) {
    auto stored = image.pixels();
    if (!stored) return err(std::move(stored).error());
    const PixelLayout layout = image.layout();
    const unsigned channels = photo_db::channels_of(layout);
    const bool has_alpha = channels == 2 || channels == 4;
    const unsigned colour = channels >= 3 ? 3 : 1;

    PageImage out;
    out.width = image.width();
    out.height = image.height();
    out.channels = colour;
    if (layout == PixelLayout::Rgb8 || layout == PixelLayout::Grey8) {
        out.pixels = std::move(stored).value();
        return out;
    }
    const std::vector<uint8_t>& in = *stored;
    out.pixels.resize(size_t{out.width} * out.height * colour);
    const size_t row = out.width;
    auto run = [&](auto reader) {
        using R = decltype(reader);
        for_row_bands(out.height, rows_for_bytes(row * channels * sizeof(typename R::T), 1 << 20),
                      [&](uint32_t a, uint32_t b) {
                          convert_rows<R>(in.data(), out.pixels.data(), size_t{a} * row, size_t{b - a} * row, colour,
                                          has_alpha);
                      });
    };
    switch (photo_db::sample_bytes_of(layout)) {
        case 1: run(Read8{}); break;
        case 2: run(Read16{}); break;
        default: run(ReadF{}); break;
    }
    return out;
}

void write_dib_rows(const PageImage& image, uint32_t first, uint32_t count, size_t stride, uint8_t* out) {
    const size_t w = image.width;
    const size_t row_in = w * image.channels;
    for_row_bands(count, rows_for_bytes(stride, 1 << 20), [&](uint32_t a, uint32_t b) {
        for (uint32_t y = a; y < b; ++y) {
            const uint8_t* s = image.pixels.data() + (size_t{first} + y) * row_in;
            uint8_t* d = out + size_t{y} * stride;
            if (image.channels == 3) {
                for (size_t x = 0; x < w; ++x, s += 3, d += 3) {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                }
            } else {
                for (size_t x = 0; x < w; ++x, ++s, d += 3) d[0] = d[1] = d[2] = *s;
            }
            std::memset(d, 0, stride - w * 3);
        }
    });
}

const char* layout_name(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Grey8: return "L8";
        case PixelLayout::GreyAlpha8: return "La8";
        case PixelLayout::Rgb8: return "Rgb8";
        case PixelLayout::Rgba8: return "Rgba8";
        case PixelLayout::Grey16: return "L16";
        case PixelLayout::GreyAlpha16: return "La16";
        case PixelLayout::Rgb16: return "Rgb16";
        case PixelLayout::Rgba16: return "Rgba16";
        case PixelLayout::Grey32F: return "L32F";
        case PixelLayout::GreyAlpha32F: return "La32F";
        case PixelLayout::Rgb32F: return "Rgb32F";
        case PixelLayout::Rgba32F: return "Rgba32F";
    }
    return "Unknown";
}

}  // namespace korvale::printing

/*
 * Scales a 24-bit bitmap onto a page in two passes, rows then columns. stretch clips the
 * destination, make_taps lists the weighted source pixels for each visible column and row, and
 * each destination row is summed into a float accumulator before the column weights are applied.
 * Bands of rows can run in parallel because each writes its own pixels and its own touched_
 * entries. Those entries record which rows already have a white surround, so the remaining rows
 * are whitened when the pixels are first read. check_stretch_args states what stretch takes for
 * granted.
 */
#include "platform/page/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/row_bands.hpp"

namespace korvale::platform::print {
namespace {

struct Tap {
    int32_t index;  // source pixel, relative to the source rectangle
    float weight;
};

// For each destination pixel in [first, last) (relative to the destination
// rectangle) the source pixels it takes and their weights.
struct Taps {
    // Pixel first + i owns the taps from start[i] up to start[i + 1].
    std::vector<uint32_t> start;  // into taps, one more entry than pixels
    std::vector<Tap> taps;
};

// Sizes are those of the whole rectangles, both positive, and only the range is clipped, so
// clipping does not shift the picture. Example for area averaging: 3 source pixels onto 2 give a
// scale of 1.5. Pixel 0 covers 0 to 1.5 and takes source 0 with weight 0.667 and source 1 with
// 0.333; pixel 1 takes source 1 with 0.333 and source 2 with 0.667.
Taps make_taps(int32_t dst_size, int32_t src_size, int32_t first, int32_t last, StretchMode mode) {
    Taps t;
    t.start.reserve(static_cast<size_t>(last - first) + 1);
    const double scale = static_cast<double>(src_size) / dst_size;
    for (int32_t u = first; u < last; ++u) {
        t.start.push_back(static_cast<uint32_t>(t.taps.size()));
        if (mode == StretchMode::ColorOnColor) {
            // Takes the source pixel under the destination pixel's centre: from 4 pixels to 2,
            // pixel 0 gives floor(0.5 * 2) = 1 and pixel 1 gives 3.
            auto s = static_cast<int32_t>(std::floor((u + 0.5) * scale));
            t.taps.push_back({std::clamp(s, 0, src_size - 1), 1.0f});
            continue;
        }
        // Area average: the source span under this destination pixel, with
        // partly covered source pixels weighted by their coverage.
        const double a = u * scale, b = (u + 1) * scale;
        const auto i0 = static_cast<int32_t>(std::floor(a));
        const auto i1 = std::min(src_size, static_cast<int32_t>(std::ceil(b)));
        const size_t before = t.taps.size();
        for (int32_t i = std::max(0, i0); i < i1; ++i) {
            const double cover = std::min(b, i + 1.0) - std::max(a, static_cast<double>(i));
            // Drops slivers that come from rounding, which would otherwise add a tap with almost
            // no weight.
            if (cover > 1e-9) t.taps.push_back({i, static_cast<float>(cover / (b - a))});
        }
        // Each pixel must have at least one tap: stretch reads the first one unconditionally and
        // relies on it to reset the row accumulator.
        if (t.taps.size() == before) t.taps.push_back({std::clamp(i0, 0, src_size - 1), 1.0f});
    }
    // The closing entry gives the last pixel an end like the others.
    t.start.push_back(static_cast<uint32_t>(t.taps.size()));
    return t;
}

}  // namespace

// Negative sizes become 0. The later initialisers use the clamped members, which works because
// width_ and height_ are declared first.
PageCanvas::PageCanvas(int32_t width, int32_t height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<uint8_t*>(allocate_pixel_memory(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3))),
      touched_(static_cast<size_t>(height_), 0) {}

void PageCanvas::whiten_untouched_rows() const {
    if (whole_) return;
    const size_t row = static_cast<size_t>(width_) * 3;
    for_row_bands(static_cast<uint32_t>(height_), rows_for_bytes(row, 4 << 20), [&](uint32_t a, uint32_t b) {
        for (uint32_t y = a; y < b; ++y)
            if (!touched_[y]) {
                std::memset(pixels_.get() + y * row, 0xFF, row);
                // One byte per row, not a packed bit, so bands can mark neighbouring rows at the
                // same time.
                touched_[y] = 1;
            }
    });
    whole_ = true;
}

std::optional<std::string> check_stretch_args(const Rect& dst, const Rect& src, const uint8_t* bits,
                                              const BitmapInfo& info) {
    if (info.planes != 1 || info.bit_count != 24 || info.compression != 0)
        return "only uncompressed 24-bit bitmaps can be drawn";
    if (info.width <= 0 || info.height >= 0) return "only top-down bitmaps with a positive width can be drawn";
    if (!bits) return "the bitmap has no pixels";
    // Widened before negating, since the lowest 32-bit height has no positive 32-bit counterpart.
    const int64_t rows = -static_cast<int64_t>(info.height);
    const uint64_t needed = static_cast<uint64_t>(rows) * dib_stride(info.width);
    // A size of 0 means the header gives none, which is accepted for uncompressed bitmaps.
    if (info.size_image != 0 && info.size_image < needed) return "the bitmap is smaller than its header says";
    if (dst.width <= 0 || dst.height <= 0) return "the destination rectangle is empty";
    if (src.width <= 0 || src.height <= 0 || src.x < 0 || src.y < 0 ||
        static_cast<int64_t>(src.x) + src.width > info.width || static_cast<int64_t>(src.y) + src.height > rows)
        return "the source rectangle is not inside the bitmap";
    return std::nullopt;
}

void PageCanvas::stretch(const Rect& dst, const Rect& src, const uint8_t* bits, size_t stride, StretchMode mode) {
    // Destination pixels on the canvas, relative to the destination rectangle.
    const int64_t u0 = std::max<int64_t>(0, -static_cast<int64_t>(dst.x));
    // Example: on a canvas 100 wide, a destination at x = -10 with width 50 has visible columns 10
    // to 50. The 64-bit arithmetic keeps extreme positions from overflowing.
    const int64_t u1 = std::min<int64_t>(dst.width, static_cast<int64_t>(width_) - dst.x);
    const int64_t v0 = std::max<int64_t>(0, -static_cast<int64_t>(dst.y));
    const int64_t v1 = std::min<int64_t>(dst.height, static_cast<int64_t>(height_) - dst.y);
    if (u0 >= u1 || v0 >= v1) return;

    const Taps cols = make_taps(dst.width, src.width, static_cast<int32_t>(u0), static_cast<int32_t>(u1), mode);
    const Taps rows = make_taps(dst.height, src.height, static_cast<int32_t>(v0), static_cast<int32_t>(v1), mode);
    // Only the source columns that some visible destination column reads.
    const int32_t c0 = cols.taps[cols.start.front()].index;
    // Tap indices do not decrease from one column to the next, so the first and last taps bound
    // the source columns needed.
    const int32_t c1 = cols.taps[cols.start.back() - 1].index + 1;
    const size_t span = static_cast<size_t>(c1 - c0) * 3;
    // Scales from half size up take at most two neighbouring source columns:
    // those columns get a loop without the general tap list.
    struct Pair {
        uint32_t at;    // first column's samples in the row accumulator
        uint32_t next;  // offset of the second column's samples (0: none)
        float w0, w1;
    };
    std::vector<Pair> pairs;
    pairs.reserve(static_cast<size_t>(u1 - u0));
    for (size_t cu = 0; cu + 1 < cols.start.size(); ++cu) {
        const uint32_t k0 = cols.start[cu], n = cols.start[cu + 1] - k0;
        const Tap& t0 = cols.taps[k0];
        if (n == 1) {
            // With one tap, next is 0 and the second weight is 0, so the loop below adds zero
            // times the same sample and needs no branch.
            pairs.push_back({static_cast<uint32_t>(t0.index - c0) * 3, 0, t0.weight, 0.0f});
        } else if (n == 2 && cols.taps[k0 + 1].index == t0.index + 1) {
            pairs.push_back({static_cast<uint32_t>(t0.index - c0) * 3, 3, t0.weight, cols.taps[k0 + 1].weight});
        } else {
            // A single column with a wider span empties the list, and the whole drawing then uses
            // the general loop.
            pairs.clear();
            break;
        }
    }

    // Destination rows are independent: bands of them go to a few threads.
    auto band = [&](int64_t first, int64_t last) {
        // Each band has its own accumulator, so threads share no scratch space.
        std::vector<float> acc(span);
        for (int64_t v = first; v < last; ++v) {
            const size_t rv = static_cast<size_t>(v - v0);
            const uint32_t k0 = rows.start[rv], k1 = rows.start[rv + 1];
            for (uint32_t k = k0; k < k1; ++k) {
                const Tap tap = rows.taps[k];
                const uint8_t* s = bits + static_cast<size_t>(src.y + tap.index) * stride +
                                   static_cast<size_t>(src.x + c0) * 3;
                float* a = acc.data();
                // The first source row overwrites the accumulator, clearing what the previous
                // destination row left; later ones add to it.
                if (k == k0) {
                    for (size_t i = 0; i < span; ++i) a[i] = tap.weight * s[i];
                } else {
                    for (size_t i = 0; i < span; ++i) a[i] += tap.weight * s[i];
                }
            }
            const size_t y = static_cast<size_t>(dst.y + v);
            uint8_t* line = pixels_.get() + y * static_cast<size_t>(width_) * 3;
            if (!touched_[y]) {  // white around the drawing; the drawing follows
                // Only the parts left and right of the drawing need white. On a canvas 100 wide
                // with drawing from 20 to 70, that is the first 60 and the last 90 bytes. A row
                // already touched keeps what earlier drawings put there.
                std::memset(line, 0xFF, static_cast<size_t>(dst.x + u0) * 3);
                std::memset(line + static_cast<size_t>(dst.x + u1) * 3, 0xFF,
                            static_cast<size_t>(width_ - (dst.x + u1)) * 3);
                touched_[y] = 1;
            }
            uint8_t* out = line + static_cast<size_t>(dst.x + u0) * 3;
            // Weights are positive and sum to 1: the sums stay within 0..255 up to rounding.
            auto to8 = [](float x) { return static_cast<uint8_t>(std::min(x + 0.5f, 255.0f)); };
            if (!pairs.empty()) {
                const float* a = acc.data();
                for (const Pair& p : pairs) {
                    const float* x = a + p.at;
                    const float* y = x + p.next;
                    // The accumulator holds blue, green, red; the canvas stores red first, hence
                    // the reversed offsets.
                    out[0] = to8(p.w0 * x[2] + p.w1 * y[2]);
                    out[1] = to8(p.w0 * x[1] + p.w1 * y[1]);
                    out[2] = to8(p.w0 * x[0] + p.w1 * y[0]);
                    out += 3;
                }
                continue;
            }
            for (int64_t u = u0; u < u1; ++u, out += 3) {
                const size_t cu = static_cast<size_t>(u - u0);
                float b = 0, g = 0, r = 0;
                for (uint32_t k = cols.start[cu]; k < cols.start[cu + 1]; ++k) {
                    const Tap tap = cols.taps[k];
                    const float* p = acc.data() + static_cast<size_t>(tap.index - c0) * 3;
                    b += tap.weight * p[0];
                    g += tap.weight * p[1];
                    r += tap.weight * p[2];
                }
                out[0] = to8(r);
                out[1] = to8(g);
                out[2] = to8(b);
            }
        }
    };
    // About 2^18 destination pixels for each thread.
    for_row_bands(static_cast<uint32_t>(v1 - v0), rows_for_bytes(static_cast<size_t>(u1 - u0), size_t{1} << 18),
                  [&](uint32_t first, uint32_t last) { band(v0 + first, v0 + last); });
}

}  // namespace korvale::platform::print

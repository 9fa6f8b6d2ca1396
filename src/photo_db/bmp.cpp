/*
 * Decodes a BMP file held in memory into 8-bit RGB or RGBA rows, top row first. parse turns the
 * headers, masks and palette into an Info, and both entry points start with it: read_header stops
 * there, while decode checks the memory needed and goes on to decode_rle or decode_plain. Both
 * paint into a Canvas that starts zeroed, so pixels the file leaves out stay black. Failures come
 * back as texts starting with "Invalid BMP: ".
 */
#include "photo_db/bmp.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

namespace korvale::photo_db::bmp {
namespace {

using Bytes = std::span<const std::uint8_t>;

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

// Assembles the value byte by byte, so the host's byte order does not matter. There is no bounds
// check: at and the byte after it must lie inside b, and le32 needs four bytes.
std::uint32_t le16(Bytes b, std::uint64_t at) { return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8; }
std::uint32_t le32(Bytes b, std::uint64_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// One channel of a bit-field pixel: its mask, shifted down and scaled to 0..255.
struct Channel {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint64_t max = 0;

    // Accepts a mask only if its set bits form one run. 0x07E0 gives shift 5 and bits 0x3F, and
    // 0x3F & 0x40 is 0, so max is 63. 0x0500 gives bits 5, and 5 & 6 is 4, so it is refused. A
    // zero mask is valid and means the channel is absent.
    static std::optional<Channel> of(std::uint32_t mask) {
        Channel c{mask, 0, 0};
        if (mask == 0) return c;
        c.shift = static_cast<unsigned>(std::countr_zero(mask));
        // Held in 64 bits so that bits + 1 does not wrap for a mask of all 32 bits.
        const std::uint64_t bits = std::uint64_t{mask} >> c.shift;
        if ((bits & (bits + 1)) != 0) return std::nullopt;  // not one run of ones
        c.max = bits;
        return c;
    }
    std::uint8_t operator()(std::uint32_t px) const {
        if (max == 0) return 0;
        const std::uint64_t v = (px & mask) >> shift;
        // Adding max / 2 rounds to nearest. For a five-bit channel, 16 becomes (4080 + 15) / 31 =
        // 132 and 31 becomes 255.
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

struct Info {
    Header header;
    bool top_down = false;
    std::uint32_t bpp = 0;
    std::uint32_t compression = kRgb;
    std::array<Channel, 4> channels{};  // r, g, b, a (16 and 32 bits)
    std::vector<std::array<std::uint8_t, 3>> palette;  // r, g, b
    std::uint64_t data_at = 0;
};

Err<std::string> fail(const std::string& why) { return err("Invalid BMP: " + why); }

Result<Info> parse(Bytes b) {
    // 18 bytes are the 14-byte file header and the four-byte header size read just below.
    if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return fail("file header is truncated");
    Info info;
    info.data_at = le32(b, 10);
    const std::uint32_t hs = le32(b, 14);
    if (hs != 12 && hs != 40 && hs != 52 && hs != 56 && hs != 64 && hs != 108 && hs != 124)
        return fail("unsupported header size " + std::to_string(hs));
    if (14ull + hs > b.size()) return fail("header is truncated");

    std::int64_t width = 0, height = 0;
    std::uint64_t palette_at = 14ull + hs;
    unsigned entry = 4;
    std::uint32_t colours_used = 0;
    std::array<std::uint32_t, 4> masks{};
    // The 12-byte header has unsigned 16-bit sizes, no compression field and palette entries of
    // three bytes instead of four.
    if (hs == 12) {
        width = le16(b, 18);
        height = le16(b, 20);
        info.bpp = le16(b, 24);
        entry = 3;
    } else {
        width = static_cast<std::int32_t>(le32(b, 18));
        height = static_cast<std::int32_t>(le32(b, 22));
        info.bpp = le16(b, 28);
        info.compression = le32(b, 30);
        colours_used = le32(b, 46);
        // With the 64-byte header the bit-field compression values are not taken as such, so they
        // end in the unsupported compression failure.
        const bool os2 = hs == 64;
        const bool fields = !os2 && (info.compression == kBitfields || info.compression == kAlphaBitfields);
        if (fields) {
            const unsigned n = info.compression == kAlphaBitfields ? 4 : 3;
            std::uint64_t at = 54;
            if (hs == 40) {  // the masks follow the header
                if (at + 4ull * n > b.size()) return fail("bit field masks are truncated");
                palette_at += 4ull * n;
            }
            for (unsigned i = 0; i < n; ++i) masks[i] = le32(b, at + 4ull * i);
            // Headers of 56 bytes and more have room for an alpha mask at offset 66, and it is
            // honoured even when the compression value announces three masks.
            if (hs >= 56 && n == 3) masks[3] = le32(b, 66);
        }
        const bool ok = info.compression == kRgb || (info.compression == kRle8 && info.bpp == 8) ||
                        (info.compression == kRle4 && info.bpp == 4) ||
                        (fields && (info.bpp == 16 || info.bpp == 32));
        if (!ok) return fail("unsupported compression " + std::to_string(info.compression) + " at " +
                             std::to_string(info.bpp) + " bits per pixel");
    }
    if (info.bpp != 1 && info.bpp != 2 && info.bpp != 4 && info.bpp != 8 && info.bpp != 16 && info.bpp != 24 &&
        info.bpp != 32)
        return fail("unsupported bit count " + std::to_string(info.bpp));
    // A negative height means the rows are stored top first. Negating in 64 bits keeps even the
    // lowest 32-bit value from overflowing.
    if (height < 0) {
        info.top_down = true;
        height = -height;
    }
    if (width <= 0 || height <= 0) return fail("empty image");
    if (info.top_down && (info.compression == kRle4 || info.compression == kRle8))
        return fail("top-down image with RLE compression");
    info.header.width = static_cast<std::uint32_t>(width);
    info.header.height = static_cast<std::uint32_t>(height);

    // Uncompressed pixels use fixed masks: five bits per channel at 16 bits, and eight at 32 bits
    // with the fourth byte ignored.
    if (info.compression == kRgb) {
        if (info.bpp == 16) masks = {0x7C00, 0x03E0, 0x001F, 0};
        if (info.bpp == 32) masks = {0xFF0000, 0xFF00, 0xFF, 0};
    }
    for (unsigned i = 0; i < 4; ++i) {
        auto c = Channel::of(masks[i]);
        if (!c) return fail("bit field mask is not contiguous");
        info.channels[i] = *c;
    }
    // Decides between three and four channels, both for the Canvas and for the memory check in
    // decode.
    info.header.alpha = info.bpp >= 16 && info.channels[3].max != 0;

    if (info.bpp <= 8) {
        // The count is the smallest of what the depth allows, what the header states and what fits
        // in the file. At 4 bits with 10 colours stated and room for 7, it is 7; pixels with a
        // higher index stay black through put_index.
        std::uint64_t count = std::uint64_t{1} << info.bpp;
        if (colours_used != 0 && colours_used < count) count = colours_used;
        if (palette_at > b.size()) return fail("palette is truncated");
        count = std::min<std::uint64_t>(count, (b.size() - palette_at) / entry);
        if (count == 0) return fail("palette is missing");
        info.palette.resize(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t at = palette_at + i * entry;
            // Entries are stored blue, green, red, so the order is reversed here.
            info.palette[i] = {b[at + 2], b[at + 1], b[at]};
        }
    }
    // decode_plain subtracts data_at from the file size in unsigned arithmetic and relies on this
    // check.
    if (info.data_at >= b.size()) return fail("pixel data offset lies beyond the file");
    return info;
}

class Canvas {
public:
    // Allocates the whole picture at once, which is why decode compares the size with max_bytes
    // before either decoder runs.
    Canvas(const Info& info) : w_(info.header.width), h_(info.header.height), ch_(info.header.alpha ? 4 : 3),
                               px_(std::uint64_t{w_} * h_ * ch_, 0) {}
    // Row y counted in file order (bottom-up unless top_down).
    std::uint8_t* row(std::uint64_t file_row, bool top_down) {
        // In a bottom-up picture of height 3, file row 0 lands in output row 2.
        const std::uint64_t y = top_down ? file_row : h_ - 1 - file_row;
        return px_.data() + y * w_ * ch_;
    }
    unsigned channels() const { return ch_; }
    std::vector<std::uint8_t> take() { return std::move(px_); }

private:
    std::uint32_t w_, h_;
    unsigned ch_;
    std::vector<std::uint8_t> px_;
};

void put_index(const Info& info, std::uint8_t* px, std::uint32_t index) {
    if (index < info.palette.size()) {
        px[0] = info.palette[index][0];
        px[1] = info.palette[index][1];
        px[2] = info.palette[index][2];
    }  // else left black
}

Result<std::vector<std::uint8_t>> decode_plain(Bytes b, const Info& info) {
    const std::uint64_t w = info.header.width, h = info.header.height;
    // Rows are padded to four bytes: 10 pixels at 24 bits are 30 bytes, and (240 + 31) / 32 * 4
    // gives 32.
    const std::uint64_t stride = (w * info.bpp + 31) / 32 * 4;
    // The product fits in 64 bits, since the stride stays below 2^33 and the height is at most
    // 2^31.
    if (stride * h > b.size() - info.data_at) return fail("pixel data is truncated");
    Canvas canvas(info);
    const unsigned ch = canvas.channels();
    for (std::uint64_t r = 0; r < h; ++r) {
        const std::uint8_t* src = b.data() + info.data_at + r * stride;
        std::uint8_t* dst = canvas.row(r, info.top_down);
        for (std::uint64_t x = 0; x < w; ++x, dst += ch) {
            switch (info.bpp) {
                case 1: case 2: case 4: case 8: {
                    const std::uint64_t bit = x * info.bpp;
                    // The leftmost pixel sits in the highest bits. At 2 bits per pixel, x = 5
                    // starts at bit 10, so it is read from byte 1 with a shift of 4.
                    const unsigned shift = 8 - info.bpp - static_cast<unsigned>(bit % 8);
                    put_index(info, dst, (src[bit / 8] >> shift) & ((1u << info.bpp) - 1));
                    break;
                }
                case 24:
                    dst[0] = src[3 * x + 2];
                    dst[1] = src[3 * x + 1];
                    dst[2] = src[3 * x];
                    break;
                default: {
                    const std::uint32_t px = info.bpp == 16 ? le16(Bytes(src, stride), 2 * x)
                                                            : le32(Bytes(src, stride), 4 * x);
                    // The channels stand in output order, so with ch = 3 the loop simply leaves
                    // alpha out.
                    for (unsigned c = 0; c < ch; ++c) dst[c] = info.channels[c](px);
                }
            }
        }
    }
    return canvas.take();
}

Result<std::vector<std::uint8_t>> decode_rle(Bytes b, const Info& info) {
    const std::uint64_t w = info.header.width, h = info.header.height;
    const bool four = info.compression == kRle4;
    Canvas canvas(info);
    // y counts rows from the bottom; parse has refused top-down RLE pictures, so the rows are
    // always flipped.
    std::uint64_t x = 0, y = 0, i = info.data_at;
    const std::uint64_t n = b.size();
    // Pixels outside the picture are dropped, but x still advances, so the position stays in step
    // with the data. RLE pictures have no alpha, hence 3 bytes per pixel.
    auto put = [&](std::uint32_t index) {
        if (x < w && y < h) put_index(info, canvas.row(y, false) + x * 3, index);
        ++x;
    };
    while (y < h) {
        if (i + 2 > n) return fail("RLE data is truncated");
        const std::uint32_t count = b[i], value = b[i + 1];
        i += 2;
        if (count > 0) {  // a run
            // Only the visible part of a run is painted. With width 10, x = 8 and count 5, two
            // pixels are put and the remaining 3 are added, leaving x at 13.
            const std::uint64_t todo = std::min<std::uint64_t>(count, x < w ? w - x : 0);
            // At 4 bits the two halves of the byte alternate, high half first: 0x3A paints 3, 10,
            // 3 and so on.
            for (std::uint64_t k = 0; k < todo; ++k) put(four ? (k % 2 ? value & 15 : value >> 4) : value);
            x += count - todo;
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            if (i + 2 > n) return fail("RLE data is truncated");
            // The pixels jumped over stay black. A jump past the last row ends the loop through
            // its condition.
            x += b[i];
            y += b[i + 1];
            i += 2;
        } else {  // absolute run of `value` pixels, padded to 16 bits
            // At 4 bits, 5 pixels take 3 bytes, and the odd count adds one padding byte, so i
            // moves on by 4.
            const std::uint64_t bytes = four ? (value + 1) / 2 : value;
            if (i + bytes > n) return fail("RLE data is truncated");
            for (std::uint64_t k = 0; k < value; ++k)
                put(four ? (k % 2 ? b[i + k / 2] & 15 : b[i + k / 2] >> 4) : b[i + k]);
            i += bytes + (bytes & 1);
        }
    }
    return canvas.take();
}

}  // namespace

Result<Header> read_header(Bytes file) {
    auto info = parse(file);
    if (!info) return err(std::move(info).error());
    return info->header;
}

Result<std::vector<std::uint8_t>> decode(Bytes file, std::uint64_t max_bytes) {
    auto info = parse(file);
    if (!info) return err(std::move(info).error());
    const std::uint64_t need = std::uint64_t{info->header.width} * info->header.height * (info->header.alpha ? 4 : 3);
    // Checked before anything the size of the picture is allocated, because a tiny file can state
    // huge dimensions.
    if (need > max_bytes) return fail("image needs " + std::to_string(need) + " bytes");
    if (info->compression == kRle8 || info->compression == kRle4) return decode_rle(file, *info);
    return decode_plain(file, *info);
}

}  // namespace korvale::photo_db::bmp
